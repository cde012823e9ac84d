// The one plugin session: its requests in the order a debugger sends them, the object lists
// walked by the columns file, and the stop-level view a thread list needs.
#include "host/session/kernel_client.h"

#include "host/program/hex_text.h"
#include "host/view/kernel_checks.h"
#include "host/view/wait_graph.h"
#include "host/program/inferior.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rimuhost {

namespace {

// Object-list statuses of the plugin.
constexpr int64_t kListEmpty = 1;
constexpr int64_t kListEnd = 2;

// The task table's columns (by their keys in the columns file) a thread list shows, and the
// mutex table's that name a mutex's owner.
const char *const kThreadColumns[] = {"id",        "name",       "status",     "priority",
                                      "pended_on", "stack_size", "stack_start"};
const char *const kOwnerColumns[] = {"id", "owner"};

template <size_t N> bool listed(const char *const (&keys)[N], const char *key) {
    return std::any_of(std::begin(keys), std::end(keys),
                       [key](const char *k) { return std::strcmp(k, key) == 0; });
}

// The longest list walked; task lists end at the kernel's number of task slots.
size_t maxObjectsPerList() {
    return kernelCheckData().maxObjectsPerList;
}

// The kernel's number of task slots, one bit each in a task wait mask; the longest list when
// the program does not say.
size_t kernelTaskSlots(const Inferior &target) {
    uint64_t bytes = 0;
    if (!target.typeSize(kernelCheckData().taskSlotsType, &bytes) || bytes == 0) {
        return maxObjectsPerList();
    }
    return std::min<size_t>(static_cast<size_t>(bytes) * 8, maxObjectsPerList());
}

// A column's place in its table by its key; the column count when it has none.
size_t columnOf(const ObjectType &type, const char *key) {
    for (size_t c = 0; c < type.columnCount; ++c) {
        if (std::strcmp(type.columns[c].key, key) == 0) {
            return c;
        }
    }
    return type.columnCount;
}

// A cell the plugin answered, else empty.
std::string answeredCell(const ObjectTable &table, size_t row, size_t column) {
    if (column >= table.rows[row].size() || table.cellStatus[row][column] != 0) {
        return {};
    }
    return table.rows[row][column];
}

} // namespace

KernelClient::KernelClient(PluginLink &link, const Inferior &target, int64_t context)
    : link_(&link), target_(target), context_(context) {}

KernelClient::~KernelClient() = default;

Json KernelClient::params() const {
    Json p = Json::object();
    p["context"] = context_;
    return p;
}

void KernelClient::fail(const std::string &text) {
    failure_ = text;
    if (notes_ != nullptr) {
        notes_->push_back(text);
    }
}

bool KernelClient::answered(const char *method, CallOutcome outcome, const std::string &error) {
    if (outcome == CallOutcome::Misbehaved) {
        broken_ = true;
        // The plugin's own faults are reported by the link; this says where talk ended.
        if (link_->misbehaviour().empty()) {
            failure_ = std::string(method) + ": " + error;
            if (notes_ != nullptr) {
                notes_->push_back(failure_ + "; the session ends here");
            }
        } else {
            failure_ = link_->misbehaviour();
        }
        return false;
    }
    if (outcome == CallOutcome::ErrorAnswer) {
        fail(error);
        return false;
    }
    return true;
}

bool KernelClient::ask(const std::string &method, const Json &p, Json *result, int64_t *status) {
    *status = -1;
    if (broken_) {
        return false;
    }
    ++requests_;
    std::string error;
    if (!answered(method.c_str(), link_->call(method, p, result, &error), error)) {
        return false;
    }
    if (!getInteger(*result, "return", status)) {
        fail(method + ": the result has no integer \"return\"");
    }
    return true;
}

bool KernelClient::ask(const char *method, ParamsText &p, const FlatRequest **answer,
                       int64_t *status) {
    *status = -1;
    if (broken_) {
        return false;
    }
    ++requests_;
    std::string error;
    if (!answered(method, link_->call(method, p.text(), answer, &error), error)) {
        return false;
    }
    if (!(*answer)->result.integer("return", status)) {
        fail(std::string(method) + ": the result has no integer \"return\"");
    }
    return true;
}

void KernelClient::note(const std::string &method, int64_t status) {
    if (notes_ != nullptr) {
        notes_->push_back(method + " answered \"return\" " + std::to_string(status));
    }
}

void KernelClient::askNoting(const std::string &method, const Json &p) {
    Json result;
    int64_t status = 0;
    if (ask(method, p, &result, &status) && status != 0) {
        note(method, status);
    }
}

bool KernelClient::open(const std::string &pluginPath) {
    Json p = params();
    p["versionRequired"] = 2;
    p["sharedLibPath"] = pluginPath;
    p["showHiddenTasks"] = 0;
    if (stopCache_) {
        p["stopCache"] = 1;
    }
    Json result;
    int64_t status = 0;
    commands_.clear();
    osaInitSent_ = true;
    if (!ask("OSA_Client_OsaInit", p, &result, &status)) {
        return false;
    }
    if (status != 0) {
        note("OSA_Client_OsaInit", status);
        failure_ = "OsaInit answered " + std::to_string(status);
    }
    if (const Json *commands = findMember(result, "commands"); commands && commands->is_array()) {
        for (const Json &c : *commands) {
            if (c.is_string()) {
                commands_.push_back(c.get<std::string>());
            }
        }
    }
    opened_ = status == 0;
    return opened_;
}

bool KernelClient::initTarget(int64_t *status) {
    const TargetFacts &facts = target_.facts();
    Json p = params();
    p["tarnMajor"] = facts.tarnMajor;
    p["tarnMinor"] = facts.tarnMinor;
    p["tarnMicro"] = facts.tarnMicro;
    p["majorCpuType"] = facts.majorCpuType;
    p["minorCpuType"] = facts.minorCpuType;
    p["bigEndianTarget"] = target_.bigEndian() ? 1 : 0;
    p["bigEndianHost"] = 0;
    p["logCommunication"] = 0;
    p["cpuAddressSize"] = 4;
    p["coreCount"] = facts.coreCount;
    // The host counts cores from 1.
    if (facts.coreCount > 1) {
        Json ids = Json::array();
        for (uint32_t i = 1; i <= facts.coreCount; ++i) {
            ids.push_back(i);
        }
        p["coreIdList"] = ids;
    }
    Json result;
    if (!ask("OSA_Client_TargetInit", p, &result, status)) {
        return false;
    }
    if (*status != 0) {
        note("OSA_Client_TargetInit", *status);
        failure_ = "TargetInit answered " + std::to_string(*status);
    }
    targetReady_ = *status == 0;
    return true;
}

bool KernelClient::notifyStop() {
    renotify_ = false;
    Json p = params();
    p["notice"] = 0;
    Json result;
    int64_t status = 0;
    if (!ask("OSA_Client_TargetNotify", p, &result, &status)) {
        return false;
    }
    if (status != 0) {
        note("OSA_Client_TargetNotify", status);
    }
    return true;
}

void KernelClient::renotifyIfNeeded() {
    if (renotify_) {
        notifyStop();
    }
}

// One attribute of the current object as the table shows it; *status the plugin's status
// for it (-1 when no answer came).
std::string KernelClient::attributeCell(int32_t typeId, int32_t attributeId, int64_t *status) {
    ParamsText q = flatParams();
    q.integer("objTypeId", typeId).integer("objAtrId", attributeId).integer("valueType", 0);
    const FlatRequest *answer = nullptr;
    if (!ask("OSA_Client_ObjectListAttribute", q, &answer, status)) {
        *status = -1;
        return "(error)";
    }
    if (*status != 0) {
        return "(return " + std::to_string(*status) + ")";
    }
    const FlatMember *value = answer->result.member("objAtrValue");
    if (value == nullptr) {
        return {};
    }
    switch (value->kind) {
    case FlatMember::Text:
        return value->text;
    case FlatMember::Integer:
        // As the number's JSON text: negative ones signed, the others unsigned.
        return value->raw.front() == '-' ? std::to_string(value->integer)
                                         : std::to_string(static_cast<uint64_t>(value->integer));
    default: {
        Json other;
        parseStrict(value->raw, &other);
        return dumpCompact(other);
    }
    }
}

void KernelClient::walkList(const ObjectType &type, const ListFilter &filter, size_t maxTasks,
                            std::vector<ObjectTable> *tables) {
    ObjectTable table;
    table.typeId = type.typeId;
    table.type = &type;
    table.title = type.title;
    table.displayPosition = type.displayPosition;
    std::vector<bool> asked; // per column: whether the plugin is asked for it
    for (size_t c = 0; c < type.columnCount; ++c) {
        table.header.push_back(type.columns[c].header);
        table.dropRank.push_back(type.columns[c].dropRank);
        // A column the host computes is filled by the checks, never asked of the plugin.
        asked.push_back(type.columns[c].computed == nullptr &&
                        (!filter.columns || filter.columns(type.columns[c])));
    }
    Json p = params();
    p["objTypeId"] = type.typeId;
    p["showAllObjects"] = 0;
    Json result;
    int64_t status = 0;
    if (!ask("OSA_Client_ObjectListInit", p, &result, &status)) {
        return;
    }
    if (status != 0 && status != kListEmpty) {
        note("OSA_Client_ObjectListInit(" + std::to_string(type.typeId) + ")", status);
    }
    const size_t limit = isTaskType(type.typeId) ? maxTasks : maxObjectsPerList();
    std::vector<uint64_t> seen; // the Ids given so far: a ring that loops repeats one
    // A ring that does not end as it should: the rows before, and the line that says why.
    auto brokenRing = [&](const char *rule, const std::string &id) {
        bool endless =
            rule == std::string("ring_endless") || rule == std::string("ring_endless_tasks");
        size_t count = endless ? limit : table.rows.size();
        table.broken = ruleText(rule, {{"type", type.singular},
                                       {"types", type.plural},
                                       {"objects", count == 1 ? type.singular : type.plural},
                                       {"count", std::to_string(count)},
                                       {"id", id}});
        table.findings.push_back({rule, table.broken, -1, {}});
    };
    while (status == 0 && !broken_) {
        if (table.rows.size() == limit) {
            brokenRing(isTaskType(type.typeId) ? "ring_endless_tasks" : "ring_endless", {});
            break;
        }
        std::vector<std::string> row;
        std::vector<int64_t> statuses;
        for (size_t c = 0; c < type.columnCount; ++c) {
            int64_t cellStatus = 0;
            row.push_back(asked[c]
                              ? attributeCell(type.typeId, type.columns[c].attributeId, &cellStatus)
                              : std::string());
            statuses.push_back(cellStatus);
        }
        uint64_t id = 0;
        bool idAnswered = statuses[0] == 0 && parseHexId(row[0], &id);
        // A row whose object cannot be read is no object: the ring ends before it.
        if (const char *rule = unreadableObjectRule(target_, idAnswered, id)) {
            brokenRing(rule, hex32(id));
            break;
        }
        if (idAnswered) {
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
                brokenRing("ring_repeats", hex32(id));
                break;
            }
            seen.push_back(id);
            if (isTaskType(type.typeId)) {
                listedTasks_.push_back({id, row[1]});
            }
        }
        table.rows.push_back(std::move(row));
        table.cellStatus.push_back(std::move(statuses));
        ParamsText next = flatParams();
        next.integer("objTypeId", type.typeId);
        const FlatRequest *answer = nullptr;
        if (!ask("OSA_Client_ObjectListNext", next, &answer, &status)) {
            break;
        }
        if (status != 0 && status != kListEnd) {
            note("OSA_Client_ObjectListNext(" + std::to_string(type.typeId) + ")", status);
        }
    }
    table.endStatus = status;
    Json q = params();
    q["objTypeId"] = type.typeId;
    ask("OSA_Client_ObjectListCleanup", q, &result, &status);
    tables->push_back(std::move(table));
}

void KernelClient::walkLists(const ListFilter &filter, std::vector<ObjectTable> *tables) {
    renotifyIfNeeded();
    size_t maxTasks = kernelTaskSlots(target_);
    size_t first = tables->size();
    for (size_t t = 0; t < kObjectTypeCount && !broken_; ++t) {
        const ObjectType &type = kObjectTypes[t];
        if (filter.types && !filter.types(type)) {
            continue;
        }
        Json check = params();
        check["objTypeName"] = type.title;
        check["objTypeId"] = type.typeId;
        check["visible"] = 1;
        bool visible = type.shownByDefault;
        Json result;
        int64_t status = 0;
        if (ask("OSA_Client_GuiObjectCheck", check, &result, &status) && status == 0) {
            int64_t shown = 0;
            visible = getInteger(result, "visible", &shown) && shown != 0;
        }
        if (visible && !broken_) {
            walkList(type, filter, maxTasks, tables);
            if (firstListedTask_ == 0 && !listedTasks_.empty()) {
                firstListedTask_ = listedTasks_.front().id;
            }
            if (filter.firstShownOnly) {
                break;
            }
        }
    }
    std::stable_sort(tables->begin() + static_cast<std::ptrdiff_t>(first), tables->end(),
                     [](const ObjectTable &a, const ObjectTable &b) {
                         return a.displayPosition < b.displayPosition;
                     });
}

bool KernelClient::readCurrentTask(CurrentTask *current) {
    renotifyIfNeeded();
    Json p = params();
    p["checkInKernel"] = 1;
    p["coreId"] = target_.facts().currentCore + 1;
    p["coreInUserMode"] = 0;
    Json result;
    int64_t status = 0;
    if (!ask("OSA_Client_CurrentTaskGet", p, &result, &status)) {
        return false;
    }
    int64_t id = 0;
    if (status != 0) {
        note("OSA_Client_CurrentTaskGet", status);
    } else if (getInteger(result, "taskId", &id)) {
        current->answered = true;
        current->id = static_cast<uint64_t>(id);
        for (const TaskRef &task : listedTasks_) {
            if (task.id == current->id) {
                current->name = task.name;
            }
        }
    }
    return true;
}

RegisterAnswer KernelClient::readTaskRegister(uint64_t taskId, int hostRegNo) {
    renotifyIfNeeded();
    ParamsText p = flatParams();
    p.unsignedInteger("taskId", taskId).integer("register", hostRegNo);
    const FlatRequest *answer = nullptr;
    RegisterAnswer out;
    out.answered = ask("OSA_Client_TaskRegisterRead", p, &answer, &out.status);
    out.hasValue = out.answered && answer->result.integer("value", &out.value);
    return out;
}

void KernelClient::cleanUp() {
    Json result;
    int64_t status = 0;
    if (targetReady_) {
        ask("OSA_Client_TargetCleanup", params(), &result, &status);
        targetReady_ = false;
    }
    if (osaInitSent_) {
        ask("OSA_Client_OsaCleanup", params(), &result, &status);
        osaInitSent_ = false;
        opened_ = false;
    }
}

void KernelClient::dumpEventLog(const std::string &dirPath) {
    Json dump = Json::object();
    dump["dirPath"] = dirPath;
    askNoting("OSA_Client_HistoryLogDump", dump);
}

void KernelClient::exitPlugin() {
    Json result;
    int64_t status = 0;
    ask("OSA_Client_Exit", params(), &result, &status);
}

bool KernelClient::refresh() {
    tasks_.clear();
    registers_.clear();
    currentTask_ = 0;
    failure_.clear();
    forgetListedTasks();
    if (!opened_ || broken_) {
        failure_ = broken_ ? "the plugin no longer answers" : "the plugin is not open";
        return false;
    }
    if (!targetReady_) {
        int64_t status = -1;
        if (!initTarget(&status) || status != 0) {
            return false;
        }
    } else if (!notifyStop()) {
        return false;
    }
    CurrentTask current;
    if (!walkTasks() || !readCurrentTask(&current) || broken_) {
        tasks_.clear();
        return false;
    }
    currentTask_ = current.answered ? current.id : 0;
    return true;
}

bool KernelClient::walkTasks() {
    ListFilter threads{[](const ObjectType &type) { return isTaskType(type.typeId); },
                       [](const AttributeColumn &c) { return listed(kThreadColumns, c.key); },
                       true};
    std::vector<ObjectTable> tables;
    walkLists(threads, &tables);
    if (broken_) {
        return false;
    }
    for (const ObjectTable &table : tables) {
        if (!table.broken.empty()) {
            failure_ = table.broken;
            return false;
        }
        if (table.endStatus != 0 && table.endStatus != kListEnd && table.endStatus != kListEmpty) {
            failure_ = "the task list ended with status " + std::to_string(table.endStatus);
            return false;
        }
        const ObjectType &type = *table.type;
        const size_t name = columnOf(type, "name");
        const size_t status = columnOf(type, "status");
        const size_t priority = columnOf(type, "priority");
        const size_t pendedOn = columnOf(type, "pended_on");
        const size_t stackStart = columnOf(type, "stack_start");
        const size_t stackSize = columnOf(type, "stack_size");
        for (size_t r = 0; r < table.rows.size(); ++r) {
            KernelTask task;
            parseHexId(table.rows[r][0], &task.id);
            task.name = answeredCell(table, r, name);
            task.status = answeredCell(table, r, status);
            task.priority = answeredCell(table, r, priority);
            task.pendedOn = answeredCell(table, r, pendedOn);
            task.stackStart = answeredCell(table, r, stackStart);
            task.stackSize = answeredCell(table, r, stackSize);
            tasks_.push_back(std::move(task));
        }
    }
    // Where a task is pended on a mutex, the mutex's owner: walked only when some task waits
    // on one.
    bool waits = std::any_of(tasks_.begin(), tasks_.end(), [](const KernelTask &task) {
        return pendedTableOf(task.status) == ownedTableKey();
    });
    if (waits) {
        ListFilter owners{[](const ObjectType &type) { return ownedTableKey() == type.key; },
                          [](const AttributeColumn &c) { return listed(kOwnerColumns, c.key); },
                          true};
        std::vector<ObjectTable> mutexes;
        walkLists(owners, &mutexes);
        findHolders(mutexes);
    }
    return !broken_;
}

// The plugin names a mutex's owner by the owning task's object header (the task's address
// plus the offset of its `core` member).
void KernelClient::findHolders(const std::vector<ObjectTable> &mutexes) {
    FieldInfo core;
    if (!target_.structFieldFind("RIMU_TASK", "core", &core)) {
        return;
    }
    std::map<uint64_t, uint64_t> owners; // mutex -> the owner's object header
    for (const ObjectTable &table : mutexes) {
        const size_t ownerColumn = columnOf(*table.type, "owner");
        for (size_t r = 0; r < table.rows.size(); ++r) {
            uint64_t id = 0;
            uint64_t owner = 0;
            if (parseHexId(table.rows[r][0], &id) &&
                parseHexId(answeredCell(table, r, ownerColumn), &owner)) {
                owners.emplace(id, owner);
            }
        }
    }
    for (KernelTask &task : tasks_) {
        uint64_t mutex = 0;
        if (pendedTableOf(task.status) != ownedTableKey() || !parseHexId(task.pendedOn, &mutex)) {
            continue;
        }
        auto owner = owners.find(mutex);
        const KernelTask *holder =
            owner == owners.end() ? nullptr : findTask(owner->second - core.offset);
        if (holder != nullptr) {
            task.holder = holder->name.empty() ? hex32(holder->id) : holder->name;
        }
    }
}

const KernelTask *KernelClient::findTask(uint64_t id) const {
    for (const KernelTask &task : tasks_) {
        if (task.id == id) {
            return &task;
        }
    }
    return nullptr;
}

bool KernelClient::readRegister(uint64_t taskId, int hostRegNo, uint32_t *value) {
    auto key = std::make_pair(taskId, hostRegNo);
    if (auto it = registers_.find(key); it != registers_.end()) {
        *value = it->second.second;
        return it->second.first;
    }
    RegisterAnswer answer = readTaskRegister(taskId, hostRegNo);
    bool ok = answer.answered && answer.status == 0 && answer.hasValue;
    *value = ok ? static_cast<uint32_t>(answer.value) : 0;
    if (!broken_) {
        registers_[key] = {ok, *value};
    }
    return ok;
}

bool KernelClient::writeRegister(uint64_t taskId, int hostRegNo, uint32_t value) {
    Json p = params();
    p["taskId"] = taskId;
    p["register"] = hostRegNo;
    p["value"] = value;
    Json result;
    int64_t status = 0;
    bool ok = ask("OSA_Client_TaskRegisterWrite", p, &result, &status) && status == 0;
    // A write may move other registers too (the stack pointer a frame is found at).
    registers_.clear();
    return ok;
}

std::vector<DisplayedMessage> KernelClient::takeMessages() {
    const std::vector<DisplayedMessage> &all = link_->engine()->messages();
    std::vector<DisplayedMessage> fresh;
    if (messagesTaken_ > all.size()) {
        messagesTaken_ = 0;
    }
    fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(messagesTaken_), all.end());
    messagesTaken_ = all.size();
    return fresh;
}

void KernelClient::close(bool exitPlugin) {
    cleanUp();
    if (exitPlugin) {
        this->exitPlugin();
    }
    tasks_.clear();
    registers_.clear();
}

} // namespace rimuhost
