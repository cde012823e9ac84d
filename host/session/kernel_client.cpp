// The persistent plugin session: OsaInit once, TargetInit or TargetNotify at each stop, the
// task list, the current task and task registers on demand.
#include "host/session/kernel_client.h"

#include "host/view/kernel_checks.h"
#include "host/view/object_types.h"
#include "host/view/wait_graph.h"
#include "host/program/target.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace rimuhost {

namespace {

// Object-list statuses of the plugin.
constexpr int64_t kListEmpty = 1;
constexpr int64_t kListEnd = 2;
// No kernel has more tasks than this; a longer walk is a broken ring.
constexpr size_t kMaxTasks = 1024;

// The task table's attributes the thread list shows.
enum TaskAttribute : int32_t {
    kAttrId = 0,
    kAttrName = 1,
    kAttrStatus = 2,
    kAttrPriority = 3,
    kAttrPendedOn = 5,
    kAttrStackSize = 8,
    kAttrStackStart = 10,
    kAttrOwner = 22, // of a mutex
};

bool parseHexId(const std::string &text, uint64_t *value) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    char *end = nullptr;
    *value = std::strtoull(text.c_str() + 2, &end, 16);
    return end != text.c_str() + 2 && (*end == '\0' || *end == ' ');
}

} // namespace

KernelClient::KernelClient(PluginLink &link, const Target &target, int64_t context)
    : link_(&link), target_(target), context_(context) {}

KernelClient::~KernelClient() = default;

Json KernelClient::params() const {
    Json p = Json::object();
    p["context"] = context_;
    return p;
}

bool KernelClient::ask(const char *method, const Json &p, Json *result, int64_t *status) {
    *status = -1;
    if (broken_) {
        return false;
    }
    ++requests_;
    std::string error;
    CallOutcome outcome = link_->call(method, p, result, &error);
    if (outcome == CallOutcome::Misbehaved) {
        broken_ = true;
        failure_ = link_->misbehaviour().empty() ? std::string(method) + ": " + error
                                                 : link_->misbehaviour();
        return false;
    }
    if (outcome == CallOutcome::ErrorAnswer) {
        failure_ = error;
        return false;
    }
    if (!getInteger(*result, "return", status)) {
        failure_ = std::string(method) + ": the result has no integer \"return\"";
        return false;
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
    CallOutcome outcome = link_->call(method, p.text(), answer, &error);
    if (outcome == CallOutcome::Misbehaved) {
        broken_ = true;
        failure_ = link_->misbehaviour().empty() ? std::string(method) + ": " + error
                                                : link_->misbehaviour();
        return false;
    }
    if (outcome == CallOutcome::ErrorAnswer) {
        failure_ = error;
        return false;
    }
    if (!(*answer)->result.integer("return", status)) {
        failure_ = std::string(method) + ": the result has no integer \"return\"";
        return false;
    }
    return true;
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
    if (!ask("OSA_Client_OsaInit", p, &result, &status)) {
        return false;
    }
    if (status != 0) {
        failure_ = "OsaInit answered " + std::to_string(status);
        return false;
    }
    opened_ = true;
    return true;
}

bool KernelClient::initTarget() {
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
    Json result;
    int64_t status = 0;
    if (!ask("OSA_Client_TargetInit", p, &result, &status)) {
        return false;
    }
    if (status != 0) {
        failure_ = "TargetInit answered " + std::to_string(status);
        return false;
    }
    targetReady_ = true;
    return true;
}

bool KernelClient::refresh() {
    tasks_.clear();
    registers_.clear();
    currentTask_ = 0;
    failure_.clear();
    if (!opened_ || broken_) {
        if (failure_.empty()) {
            failure_ = broken_ ? "the plugin no longer answers" : "the plugin is not open";
        }
        return false;
    }
    if (!targetReady_) {
        if (!initTarget()) {
            return false;
        }
    } else {
        renotify_ = false;
        Json p = params();
        p["notice"] = 0;
        Json result;
        int64_t status = 0;
        if (!ask("OSA_Client_TargetNotify", p, &result, &status)) {
            return false;
        }
    }
    if (!walkTasks() || !readCurrentTask() || !walkHolders()) {
        tasks_.clear();
        currentTask_ = 0;
        return false;
    }
    return true;
}

// Where a task is pended on a mutex, the mutex's owner: the mutex list's Id and Owner (the
// owning task's object header), walked only when some task waits on a mutex.
bool KernelClient::walkHolders() {
    std::vector<std::pair<KernelTask *, uint64_t>> waiting; // the task, its mutex
    for (KernelTask &task : tasks_) {
        uint64_t mutex = 0;
        if (pendedTableOf(task.status) == ownedTableKey() && parseHexId(task.pendedOn, &mutex)) {
            waiting.emplace_back(&task, mutex);
        }
    }
    FieldInfo core;
    if (waiting.empty() || !target_.structFieldFind("RIMU_TASK", "core", &core)) {
        return true;
    }
    int32_t typeId = 0;
    for (size_t t = 0; t < kObjectTypeCount && typeId == 0; ++t) {
        if (kObjectTypes[t].key != ownedTableKey()) {
            continue;
        }
        Json check = params();
        check["objTypeName"] = kObjectTypes[t].title;
        check["objTypeId"] = kObjectTypes[t].typeId;
        check["visible"] = 1;
        Json result;
        int64_t status = 0;
        int64_t shown = 0;
        if (ask("OSA_Client_GuiObjectCheck", check, &result, &status) && status == 0 &&
            getInteger(result, "visible", &shown) && shown != 0) {
            typeId = kObjectTypes[t].typeId;
        }
    }
    if (typeId == 0) {
        return !broken_;
    }
    Json p = params();
    p["objTypeId"] = typeId;
    p["showAllObjects"] = 0;
    Json result;
    int64_t status = 0;
    std::map<uint64_t, uint64_t> owners; // mutex -> the owner's object header
    ask("OSA_Client_ObjectListInit", p, &result, &status);
    while (status == 0 && owners.size() < kMaxTasks) {
        bool ok = true;
        uint64_t id = 0;
        uint64_t owner = 0;
        if (parseHexId(attribute(typeId, kAttrId, &ok), &id) &&
            parseHexId(attribute(typeId, kAttrOwner, &ok), &owner) &&
            !owners.emplace(id, owner).second) {
            break; // the ring came back
        }
        Json q = params();
        q["objTypeId"] = typeId;
        if (broken_ || !ask("OSA_Client_ObjectListNext", q, &result, &status)) {
            break;
        }
    }
    Json q = params();
    q["objTypeId"] = typeId;
    ask("OSA_Client_ObjectListCleanup", q, &result, &status);
    for (auto &[task, mutex] : waiting) {
        auto owner = owners.find(mutex);
        const KernelTask *holder =
            owner == owners.end() ? nullptr : findTask(owner->second - core.offset);
        if (holder != nullptr) {
            char id[24];
            std::snprintf(id, sizeof id, "0x%08llx", static_cast<unsigned long long>(holder->id));
            task->holder = holder->name.empty() ? id : holder->name;
        }
    }
    return !broken_;
}

std::string KernelClient::attribute(int32_t typeId, int32_t attributeId, bool *ok) {
    ParamsText p(context_);
    p.integer("objTypeId", typeId).integer("objAtrId", attributeId).integer("valueType", 0);
    const FlatRequest *answer = nullptr;
    int64_t status = 0;
    *ok = ask("OSA_Client_ObjectListAttribute", p, &answer, &status);
    if (!*ok || status != 0) {
        return {};
    }
    const FlatMember *value = answer->result.member("objAtrValue");
    if (value == nullptr) {
        return {};
    }
    if (value->kind == FlatMember::Text) {
        return value->text;
    }
    // Anything else as compact JSON, written the way the host writes it.
    Json other;
    parseStrict(value->raw, &other);
    return dumpCompact(other);
}

bool KernelClient::walkTasks() {
    // The kernel build says which of the two task views it wants: the first one it shows.
    int32_t typeId = 1;
    for (size_t t = 0; t < kObjectTypeCount; ++t) {
        if (!isTaskType(kObjectTypes[t].typeId)) {
            continue;
        }
        Json check = params();
        check["objTypeName"] = kObjectTypes[t].title;
        check["objTypeId"] = kObjectTypes[t].typeId;
        check["visible"] = 1;
        Json result;
        int64_t status = 0;
        int64_t shown = 0;
        if (ask("OSA_Client_GuiObjectCheck", check, &result, &status) && status == 0 &&
            getInteger(result, "visible", &shown) && shown != 0) {
            typeId = kObjectTypes[t].typeId;
            break;
        }
        if (broken_) {
            return false;
        }
    }
    Json p = params();
    p["objTypeId"] = typeId;
    p["showAllObjects"] = 0;
    Json result;
    int64_t status = 0;
    if (!ask("OSA_Client_ObjectListInit", p, &result, &status)) {
        return false;
    }
    std::set<uint64_t> seen;
    bool walked = true;
    while (status == 0) {
        KernelTask task;
        bool ok = true;
        std::string id = attribute(typeId, kAttrId, &ok);
        if (!ok || !parseHexId(id, &task.id)) {
            failure_ = "the task list gave a task without an Id";
            walked = false;
            break;
        }
        // A row whose object cannot be read is no task: the ring is broken there.
        if (const char *rule = unreadableObjectRule(target_, true, task.id)) {
            char at[24];
            std::snprintf(at, sizeof at, "0x%08llx", static_cast<unsigned long long>(task.id));
            failure_ = ruleText(rule, {{"type", "task"},
                                       {"objects", tasks_.size() == 1 ? "task" : "tasks"},
                                       {"count", std::to_string(tasks_.size())},
                                       {"id", at}});
            walked = false;
            break;
        }
        if (!seen.insert(task.id).second || tasks_.size() >= kMaxTasks) {
            failure_ = "the task ring is broken after " + std::to_string(tasks_.size()) + " tasks";
            walked = false;
            break;
        }
        task.name = attribute(typeId, kAttrName, &ok);
        task.status = attribute(typeId, kAttrStatus, &ok);
        task.priority = attribute(typeId, kAttrPriority, &ok);
        task.pendedOn = attribute(typeId, kAttrPendedOn, &ok);
        task.stackStart = attribute(typeId, kAttrStackStart, &ok);
        task.stackSize = attribute(typeId, kAttrStackSize, &ok);
        if (broken_) {
            return false;
        }
        tasks_.push_back(std::move(task));
        ParamsText q(context_);
        q.integer("objTypeId", typeId);
        const FlatRequest *next = nullptr;
        if (!ask("OSA_Client_ObjectListNext", q, &next, &status)) {
            walked = false;
            break;
        }
    }
    if (walked && status != kListEnd && status != kListEmpty && status != 0) {
        failure_ = "the task list ended with status " + std::to_string(status);
        walked = false;
    }
    Json q = params();
    q["objTypeId"] = typeId;
    int64_t cleanupStatus = 0;
    ask("OSA_Client_ObjectListCleanup", q, &result, &cleanupStatus);
    return walked && !broken_;
}

bool KernelClient::readCurrentTask() {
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
    if (status == 0 && getInteger(result, "taskId", &id)) {
        currentTask_ = static_cast<uint64_t>(id);
    }
    return true;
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
    if (renotify_) {
        renotify_ = false;
        Json n = params();
        n["notice"] = 0;
        Json result;
        int64_t status = 0;
        ask("OSA_Client_TargetNotify", n, &result, &status);
    }
    ParamsText p(context_);
    p.unsignedInteger("taskId", taskId).integer("register", hostRegNo);
    const FlatRequest *answer = nullptr;
    int64_t status = 0;
    int64_t read = 0;
    bool ok = ask("OSA_Client_TaskRegisterRead", p, &answer, &status) && status == 0 &&
              answer->result.integer("value", &read);
    *value = ok ? static_cast<uint32_t>(read) : 0;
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
    Json result;
    int64_t status = 0;
    if (targetReady_) {
        ask("OSA_Client_TargetCleanup", params(), &result, &status);
        targetReady_ = false;
    }
    if (opened_) {
        ask("OSA_Client_OsaCleanup", params(), &result, &status);
        opened_ = false;
    }
    if (exitPlugin) {
        ask("OSA_Client_Exit", params(), &result, &status);
    }
    tasks_.clear();
    registers_.clear();
}

} // namespace rimuhost
