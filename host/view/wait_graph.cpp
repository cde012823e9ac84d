// Who waits on whom: the wait-for graph of a view's tables, its chains, deadlocks and inversions.
#include "host/view/wait_graph.h"

#include "host/view/kernel_checks.h"
#include "host/view/object_types.h"
#include "host/view/view_cells.h"
#include "host/program/hex_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace rimuhost {

// Turns the tables of a finished session into a graph of pended tasks, the objects they wait on
// and the owners of mutexes, and renders that graph as JSON, plain text or DOT. Builder indexes
// ids to rows, then starts one chain at each pended task: linkOf resolves a single task's wait and
// caches it, chainOf strings those links together. The passes for cycles, inversions and long
// chains read the finished chains, so they run after them and add their findings to the same
// graph. Which statuses mean pended, which table has owners and the wording of the texts come from
// a JSON text parsed on first use. Chains, edges and cycles refer to nodes by index, so the order
// of graph.nodes must not change once they exist.
extern const char kKernelChecksJson[];

namespace {

// The "waits" part of kernel_checks.json.
struct WaitData {
    // The key must equal the whole status cell, since pendedTable looks the cell's text up as it
    // stands. A status without an entry means that the task is not pended.
    std::map<std::string, std::string> pendStatuses; // status -> table key
    // Key of the one table whose objects have an owner to follow; a wait on an object of another
    // table ends the chain there.
    std::string ownedTable;
    // Statuses that make a task a candidate for the "ready" list of a priority inversion.
    std::set<std::string> readyStatuses;
    std::string exitedStatus;
    std::map<std::string, std::string> releases; // table key (or key_empty/_full) -> text
    // Phrase key -> pattern with {NAME} placeholders, read through phrase().
    std::map<std::string, std::string> texts;
};

// Keeps the string members of a JSON object and drops members of other types. A null pointer or a
// value that is not an object gives an empty map, so callers can pass findMember's result
// unchecked.
std::map<std::string, std::string> textMap(const Json *object) {
    std::map<std::string, std::string> out;
    if (object != nullptr && object->is_object()) {
        for (const auto &[key, value] : object->items()) {
            if (value.is_string()) {
                out[key] = value.get<std::string>();
            }
        }
    }
    return out;
}

// A document that does not parse, or has no "waits", gives empty data. No status then means
// pended, so the graph has no chains and the text view shows the "none" phrase.
WaitData loadWaitData() {
    WaitData data;
    Json doc;
    if (!parseStrict(kKernelChecksJson, &doc)) {
        return data; // the build writes the file it checked
    }
    const Json *waits = findMember(doc, "waits");
    if (waits == nullptr) {
        return data;
    }
    data.pendStatuses = textMap(findMember(*waits, "pendStatuses"));
    getText(*waits, "ownedTable", &data.ownedTable);
    getText(*waits, "exitedStatus", &data.exitedStatus);
    if (const Json *ready = findMember(*waits, "readyStatuses"); ready && ready->is_array()) {
        for (const Json &status : *ready) {
            if (status.is_string()) {
                data.readyStatuses.insert(status.get<std::string>());
            }
        }
    }
    data.releases = textMap(findMember(*waits, "releases"));
    data.texts = textMap(findMember(*waits, "texts"));
    return data;
}

// Parsed at the first call and kept for the rest of the program. pendedTable hands out pointers
// into this data and ownedTableKey a reference, so it must stay unchanged after loading.
const WaitData &waitData() {
    static const WaitData data = loadWaitData();
    return data;
}

// A key without a text is used as its own pattern, so a gap in the data shows up as the bare key
// in the output instead of as a blank.
std::string phrase(const char *key, const std::map<std::string, std::string> &values) {
    auto found = waitData().texts.find(key);
    return fillPlaceholders(found != waitData().texts.end() ? found->second : key, values);
}

// A cell the plugin answered, or null.
const std::string *answered(const ObjectTable &table, size_t row, long column) {
    // A column of -1, which columnOf returns for an unknown key, counts as not answered, so
    // callers can pass its result straight in. A row shorter than the header is caught here too.
    if (column < 0 || row >= table.rows.size() ||
        static_cast<size_t>(column) >= table.rows[row].size()) {
        return nullptr;
    }
    auto c = static_cast<size_t>(column);
    // A cell beyond the recorded statuses counts as answered; a recorded status other than 0 hides
    // the cell, whose text may then be an error note such as "(error)" and not a value.
    if (row < table.cellStatus.size() && c < table.cellStatus[row].size() &&
        table.cellStatus[row][c] != 0) {
        return nullptr;
    }
    return &table.rows[row][c];
}

// On false, *out keeps its earlier value. timeoutOf and priorityOf build on that: the first
// presets a default, the second tries another column with the same variable.
bool answeredNumber(const ObjectTable &table, size_t row, const char *key, int64_t *out) {
    const std::string *cell = answered(table, row, columnOf(table, key));
    return cell != nullptr && cellNumber(*cell, out);
}

// An unanswered cell and an empty one both come back as an empty string; use answered() where the
// difference matters.
std::string answeredText(const ObjectTable &table, size_t row, const char *key) {
    const std::string *cell = answered(table, row, columnOf(table, key));
    return cell != nullptr ? *cell : std::string();
}

// A reference cell's name: "0x20000404 (sem_empty)" -> "sem_empty", else the cell.
std::string referenceBrief(const std::string &cell) {
    // In "0x20000404 (sem_empty)" the " (" is at 10 and the size is 22, so substr(12, 9) gives the
    // name. The size test asks for at least one character between the parentheses; "0x20000404 ()"
    // is returned whole.
    size_t open = cell.find(" (");
    if (open != std::string::npos && cell.size() > open + 3 && cell.back() == ')') {
        return cell.substr(open + 2, cell.size() - open - 3);
    }
    return cell;
}

std::string joined(const std::vector<std::string> &items, const std::string &separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i ? separator : std::string()) + items[i];
    }
    return out;
}

// Builds one graph from one report. The report is held by reference and must outlive the Builder.
// The caches by task row rely on its tables staying the same size throughout.
class Builder {
  public:
    explicit Builder(const SessionReport &report) : report_(report) {}

    // May be called once, because it moves the graph out. The order of the passes is also the
    // order of the findings: those of the single waits in task row order, then deadlocks,
    // inversions and owners that wait.
    WaitGraph build() {
        index();
        // Without a task table there is nothing to start a chain from, and tasks() would index
        // with -1. The graph stays empty.
        if (taskTable_ < 0) {
            return std::move(graph_);
        }
        const ObjectTable &tasks = report_.tables[static_cast<size_t>(taskTable_)];
        for (size_t row = 0; row < tasks.rows.size(); ++row) {
            if (pendedTable(row) != nullptr) {
                chainOf(row);
            }
        }
        collectCycles();
        collectInversions();
        collectLongChains();
        return std::move(graph_);
    }

  private:
    const ObjectTable &tasks() const { return report_.tables[static_cast<size_t>(taskTable_)]; }

    void index() {
        for (size_t t = 0; t < report_.tables.size(); ++t) {
            const ObjectTable &table = report_.tables[t];
            if (table.type == nullptr) {
                continue;
            }
            // emplace keeps the first entry: of two tables with the same key the earlier one is
            // used, and of two rows with the same id in one table the earlier row.
            tableByKey_.emplace(table.type->key, t);
            if (isTaskType(table.typeId) && taskTable_ < 0) {
                taskTable_ = static_cast<long>(t);
            }
            for (size_t row = 0; row < table.rows.size(); ++row) {
                int64_t id = 0;
                // Column 0 is taken as the id in every typed table. A row whose id was not
                // answered or does not read as a number gets no entry, so a link to it is treated
                // as leading to no listed object.
                const std::string *cell = answered(table, row, 0);
                if (cell != nullptr && cellNumber(*cell, &id)) {
                    rowById_[t].emplace(static_cast<uint64_t>(id), row);
                }
            }
        }
    }

    // The table key a task's status says it is pended on, or null when it is not pended.
    const std::string *pendedTable(size_t row) const {
        // The result points into waitData(), not into the report, and stays valid after the call.
        auto found = waitData().pendStatuses.find(answeredText(tasks(), row, "status"));
        return found == waitData().pendStatuses.end() ? nullptr : &found->second;
    }

    // Returns the index of the node for a table row and creates it on first use, so a row has one
    // node however many chains reach it. Creating a node can move graph_.nodes in memory: a
    // reference to a node must not be held across a call to this, which is why several callers
    // copy the WaitNode.
    size_t node(size_t table, size_t row) {
        // The map entry takes the current size as the index before the node exists. That holds
        // because the node is pushed below, with no other node created in between.
        auto [at, fresh] = nodeAt_.emplace(std::make_pair(table, row), graph_.nodes.size());
        if (fresh) {
            const ObjectTable &t = report_.tables[table];
            WaitNode n;
            n.table = table;
            n.row = row;
            int64_t id = 0;
            const std::string *cell = answered(t, row, 0);
            if (cell != nullptr && cellNumber(*cell, &id)) {
                n.id = static_cast<uint64_t>(id);
            }
            n.idText = hex32(n.id);
            n.name = answeredText(t, row, "name");
            n.shown = n.idText + (n.name.empty() ? "" : " (" + n.name + ")");
            // shown carries both address and name for findings ("0x20000404 (sem_empty)"); brief
            // is the name alone, or the address when there is no name, for chain texts and graph
            // labels.
            n.brief = n.name.empty() ? n.idText : n.name;
            n.type = t.type->singular;
            // Status and priority are filled in for tasks alone. The DOT output relies on this: it
            // takes a node with a status for a task.
            if (isTaskType(t.typeId)) {
                n.status = answeredText(t, row, "status");
                n.hasPriority = priorityOf(row, &n.priority);
            }
            graph_.nodes.push_back(std::move(n));
        }
        return at->second;
    }

    // Adds an edge between two nodes once. Two tasks that wait on the same mutex both reach its
    // owner, and without the check the "owned by" edge would appear twice.
    void edge(size_t from, size_t to, bool ownedBy, int64_t timeout) {
        if (edgesSeen_.emplace(from, to).second) {
            graph_.edges.push_back(WaitEdge{from, to, ownedBy, timeout});
        }
    }

    // Whether an object's waiter count (where the view shows one) is the number of listed
    // tasks pended on it.
    bool waitersAgree(size_t table, size_t row, uint64_t id) {
        int64_t waiters = 0;
        if (!answeredNumber(report_.tables[table], row, "waiters", &waiters)) {
            return true;
        }
        // Counted over the whole task table at the first need and kept. A row counts when its
        // pended_on cell reads as a number, whatever its status says.
        if (pendedCount_.empty()) {
            for (size_t t = 0; t < tasks().rows.size(); ++t) {
                int64_t object = 0;
                if (cellNumber(answeredText(tasks(), t, "pended_on"), &object)) {
                    ++pendedCount_[static_cast<uint64_t>(object)];
                }
            }
        }
        // An object shown with 2 waiters while one listed task points at it gives 1 == 2, so
        // false, and linkOf then ends the chain instead of trusting the link.
        auto found = pendedCount_.find(id);
        return static_cast<int64_t>(found == pendedCount_.end() ? 0 : found->second) == waiters;
    }

    // -1 stands for no usable timeout: not answered, not a number or negative. 0 is a real value
    // and is shown as 0 ticks.
    int64_t timeoutOf(size_t row) const {
        int64_t ticks = -1;
        return answeredNumber(tasks(), row, "timeout", &ticks) && ticks >= 0 ? ticks : -1;
    }

    // The priority a task runs at: its active one when the view shows it, else its own.
    bool priorityOf(size_t row, int64_t *out) const {
        // The order matters where the kernel raises a mutex owner: the active priority then
        // differs from the task's own, and the inversion test must compare what the scheduler goes
        // by.
        return answeredNumber(tasks(), row, "active", out) ||
               answeredNumber(tasks(), row, "priority", out);
    }

    // The text for a task in a chain, with its remaining ticks when timeoutOf finds some. The node
    // reference is safe here because no further node is created while it is used.
    std::string taskItem(size_t row) {
        const WaitNode &n = graph_.nodes[node(static_cast<size_t>(taskTable_), row)];
        int64_t ticks = timeoutOf(row);
        if (ticks >= 0) {
            return phrase("taskTimeout", {{"task", n.brief}, {"ticks", std::to_string(ticks)}});
        }
        return phrase("task", {{"task", n.brief}});
    }

    // Says what would end a wait on an object without an owner. The text is chosen by table key,
    // refined by fill level where the row has a message count.
    std::string releaseText(size_t table, size_t row) {
        const ObjectTable &t = report_.tables[table];
        std::string key = t.type->key;
        std::map<std::string, std::string> values = {
            {"object", graph_.nodes[node(table, row)].brief}};
        // Offers each column of the row as a placeholder under its key. An unanswered cell is
        // entered as empty text, since fillPlaceholders would otherwise leave the raw {key} in the
        // output.
        for (size_t c = 0; c < t.type->columnCount; ++c) {
            const std::string *cell = answered(t, row, static_cast<long>(c));
            values[t.type->columns[c].key] = cell != nullptr ? *cell : std::string();
        }
        int64_t messages = 0;
        int64_t capacity = 0;
        // With 0 messages the key gets "_empty"; with 4 messages and a capacity of 4 it gets
        // "_full". With 2 of 4, or without a readable capacity, it stays plain.
        if (answeredNumber(t, row, "messages", &messages)) {
            if (messages == 0) {
                key += "_empty";
            } else if (answeredNumber(t, row, "capacity", &capacity) && messages >= capacity) {
                key += "_full";
            }
        }
        // Falls back in steps: the key with its suffix, then the plain table key, then a generic
        // phrase with the object's type and name. A table without entries in the data thus still
        // gets a text.
        auto found = waitData().releases.find(key);
        if (found == waitData().releases.end()) {
            found = waitData().releases.find(t.type->key);
        }
        if (found == waitData().releases.end()) {
            return phrase("object", {{"type", t.type->singular}, {"object", values["object"]}});
        }
        return fillPlaceholders(found->second, values);
    }

    void linkFinding(const char *rule, const std::map<std::string, std::string> &values) {
        graph_.findings.push_back(linkFindingOf(rule, values));
    }

    // Row and column keep their defaults, so the finding marks no cell and stands for the view as
    // a whole. Static, because linkOf stores such findings in a Link and does not add them to the
    // graph at once.
    static Finding linkFindingOf(const char *rule,
                                 const std::map<std::string, std::string> &values) {
        Finding f;
        f.rule = rule;
        f.text = ruleText(rule, values);
        return f;
    }

    // One pended task's own wait, worked out once however many chains pass through it: the
    // object, its owner, what the chain shows for them and where the chain goes on.
    struct Link {
        // Set once the link is worked out; a default Link in links_ is a task not looked at yet.
        bool done = false;
        ChainEnd end = ChainEnd::Released;
        bool leadsOn = false; // the owner is pended itself: the chain goes on from ownerRow
        // What the wait adds to the chain after the waiter itself: nothing for an unusable link,
        // the object alone, or the mutex and its owner.
        std::vector<size_t> nodes;
        std::vector<std::string> items;
        // Row in the task table; meaningful once the owner has been found there and is not the
        // waiter itself. chainOf reads it when leadsOn is set.
        size_t ownerRow = 0;
        std::vector<Finding> finding; // reported with the task's own chain
    };

    // Resolves the wait of one pended task and caches it. The row must be pended, because the
    // result of pendedTable is dereferenced unchecked; build() tests this for the first task, and
    // leadsOn is set for pended owners alone. The tests run from the link to the object to its
    // owner, and the first that fails decides how the chain ends.
    const Link &linkOf(size_t current) {
        // Sized for the whole task table at once. The vector does not grow again, so the Link
        // pointers and item pointers that chainOf collects stay valid.
        if (links_.size() < tasks().rows.size()) {
            links_.resize(tasks().rows.size());
        }
        Link &out = links_[current];
        if (out.done) {
            return out;
        }
        out.done = true;
        const size_t taskTable = static_cast<size_t>(taskTable_);
        // A copy, since the calls to node() further down can reallocate graph_.nodes.
        const WaitNode waiter = graph_.nodes[node(taskTable, current)];
        const std::string &key = *pendedTable(current);
        std::string status = answeredText(tasks(), current, "status");
        std::string link = answeredText(tasks(), current, "pended_on");
        int64_t objectId = 0;
        auto table = tableByKey_.find(key);
        // The status names a table the view does not have, or pended_on gives no number. The
        // type's name is then looked up among the known object types, with the bare key as the
        // last resort, and no finding is made: the data is absent rather than contradictory.
        if (table == tableByKey_.end() || !cellNumber(link, &objectId)) {
            out.end = ChainEnd::Unknown;
            const ObjectType *type = nullptr;
            for (size_t t = 0; t < kObjectTypeCount; ++t) {
                type = key == kObjectTypes[t].key ? &kObjectTypes[t] : type;
            }
            out.items.push_back(phrase("object", {{"type", type ? type->singular : key},
                                                  {"object", referenceBrief(link)}}));
            return out;
        }
        const ObjectTable &objects = report_.tables[table->second];
        auto row = rowById_[table->second].find(static_cast<uint64_t>(objectId));
        // The table is there but lists no such object, so the task's status and its link
        // contradict each other. This is reported as a finding.
        if (row == rowById_[table->second].end()) {
            out.end = ChainEnd::Broken;
            out.items.push_back(phrase(
                "broken", {{"object", referenceBrief(link)}, {"type", objects.type->singular}}));
            out.finding.push_back(linkFindingOf("pend_link_broken",
                                                {{"task", waiter.shown},
                                                 {"status", status},
                                                 {"object", hex32(static_cast<uint64_t>(objectId))},
                                                 {"type", objects.type->singular}}));
            return out;
        }
        if (!waitersAgree(table->second, row->second, static_cast<uint64_t>(objectId))) {
            // The checks report the count; a link into such an object leads nowhere.
            out.end = ChainEnd::Broken;
            out.items.push_back(phrase("miscounted", {{"type", objects.type->singular},
                                                      {"object", referenceBrief(link)}}));
            return out;
        }
        size_t object = node(table->second, row->second);
        // Node and edge are added after the link has passed the tests above, so an unusable link
        // leaves no object in the graph.
        edge(node(taskTable, current), object, false, timeoutOf(current));
        out.nodes.push_back(object);
        const std::string objectShown = graph_.nodes[object].shown;
        // Semaphores, queues and the like have no owner to go on to. Released here means that the
        // chain ends at an object somebody has to release or fill, not that the wait is over.
        if (key != waitData().ownedTable) {
            out.end = ChainEnd::Released;
            out.items.push_back(releaseText(table->second, row->second));
            return out;
        }
        out.items.push_back(phrase("mutex", {{"object", graph_.nodes[object].brief}}));
        std::string ownerCell = answeredText(objects, row->second, "owner");
        int64_t ownerId = 0;
        // An owner of 0 and an unreadable owner cell are handled alike: there is a waiter, but
        // nobody is known who could release the mutex.
        if (!cellNumber(ownerCell, &ownerId) || ownerId == 0) {
            out.end = ChainEnd::NoOwner;
            out.items.push_back(phrase("noOwner", {}));
            out.finding.push_back(linkFindingOf("mutex_without_owner",
                                                {{"task", waiter.shown}, {"object", objectShown}}));
            return out;
        }
        auto owner = rowById_[taskTable].find(static_cast<uint64_t>(ownerId));
        if (owner == rowById_[taskTable].end()) {
            out.end = ChainEnd::OwnerNotTask;
            std::string shown = hex32(static_cast<uint64_t>(ownerId));
            out.items.push_back(phrase("ownerNotTask", {{"owner", shown}}));
            out.finding.push_back(
                linkFindingOf("owner_not_task",
                              {{"task", waiter.shown}, {"object", objectShown}, {"owner", shown}}));
            return out;
        }
        size_t ownerNode = node(taskTable, owner->second);
        // The timeout belongs to the wait, not to the ownership, so this edge gets -1, which the
        // outputs show as none.
        edge(object, ownerNode, true, -1);
        const WaitNode holder = graph_.nodes[ownerNode];
        // Tested before the general case, as a task that owns the mutex it waits on would
        // otherwise come out as a cycle of one. The owner is not added to out.nodes, so the chain
        // stops at the mutex.
        if (owner->second == current) {
            out.end = ChainEnd::OwnMutex;
            out.items.push_back(phrase("ownMutex", {{"task", holder.brief}}));
            out.finding.push_back(linkFindingOf("waits_on_own_mutex",
                                                {{"task", waiter.shown}, {"object", objectShown}}));
            return out;
        }
        out.nodes.push_back(ownerNode);
        out.ownerRow = owner->second;
        std::string ownerStatus = answeredText(tasks(), owner->second, "status");
        // Must come before the pended test: a task that has exited is not pended either, and would
        // otherwise be shown as an ordinary holder that can still release the mutex.
        if (ownerStatus == waitData().exitedStatus) {
            out.end = ChainEnd::OwnerExited;
            out.items.push_back(phrase("ownerExited", {{"task", holder.brief}}));
            out.finding.push_back(linkFindingOf(
                "owner_exited",
                {{"task", waiter.shown}, {"object", objectShown}, {"owner", holder.shown}}));
            return out;
        }
        // The owner waits for nothing, so it can run on and release the mutex; its status goes
        // into the text to show whether it is running, ready or something else.
        if (pendedTable(owner->second) == nullptr) {
            out.end = ChainEnd::Holder;
            out.items.push_back(
                phrase("holder", {{"task", holder.brief}, {"status", ownerStatus}}));
            return out;
        }
        out.leadsOn = true; // the owner's item is its own task item, or the cycle's end
        return out;
    }

    // An empty string marks an item not made yet. As with links_, the vector gets its full size at
    // the first call, so the returned references stay valid while chainOf holds pointers to them.
    const std::string &taskItemOf(size_t row) {
        if (taskItems_.size() < tasks().rows.size()) {
            taskItems_.resize(tasks().rows.size());
        }
        if (taskItems_[row].empty()) {
            taskItems_[row] = taskItem(row);
        }
        return taskItems_[row];
    }

    // Follows one pended task's waits: every step either ends the chain or moves on to a task
    // not yet in it, so the chain is never longer than the task list.
    void chainOf(size_t start) {
        const size_t taskTable = static_cast<size_t>(taskTable_);
        WaitChain chain;
        // Pointers to the cached texts, not copies; they are put together at the end, when the
        // total length is known.
        std::vector<const std::string *> &items = items_;
        items.clear();
        std::string cycleItem;
        // Task row -> its position in chain.nodes (kNowhere when not in it), set back after.
        if (position_.size() < tasks().rows.size()) {
            position_.assign(tasks().rows.size(), kNowhere);
        }
        std::vector<size_t> &inChain = inChain_;
        inChain.assign(1, start);
        size_t current = start;
        chain.nodes.push_back(node(taskTable, start));
        items.push_back(&taskItemOf(start));
        position_[start] = 0;
        std::vector<const Link *> &steps = steps_;
        steps.clear();
        size_t nodes = 1;
        for (;;) {
            // The first walk finds the links and counts the nodes, so that chain.nodes can be
            // reserved in one go. It stops where a task does not lead on or leads to an owner
            // already in the chain.
            const Link &link = linkOf(current);
            steps.push_back(&link);
            nodes += link.nodes.size();
            if (!link.leadsOn || position_[link.ownerRow] != kNowhere) {
                break;
            }
            // The owner is the last node its link adds. From a start at 0, a link with mutex and
            // owner makes 3 nodes, so the owner stands at 2; the second walk arrives at the same
            // number.
            position_[link.ownerRow] = nodes - 1;
            inChain.push_back(link.ownerRow);
            current = link.ownerRow;
        }
        // The marks must be cleared before the second walk, or the first owner would already look
        // visited and be taken for a cycle. Resetting just the rows of this chain avoids a pass
        // over the whole task table.
        for (size_t row : inChain) {
            position_[row] = kNowhere;
        }
        // The same walk again, now filling the chain.
        inChain.assign(1, start);
        current = start;
        position_[start] = 0;
        chain.nodes.reserve(nodes);
        for (const Link *step : steps) {
            const Link &link = *step;
            // The finding of a wait is reported with the chain that starts at its task. Chains
            // that merely pass through the task would repeat it.
            if (step == steps.front()) {
                graph_.findings.insert(graph_.findings.end(), link.finding.begin(),
                                       link.finding.end());
            }
            chain.nodes.insert(chain.nodes.end(), link.nodes.begin(), link.nodes.end());
            for (const std::string &item : link.items) {
                items.push_back(&item);
            }
            chain.end = link.end;
            if (!link.leadsOn) {
                break;
            }
            // The owner is already in the chain, so the waits close on themselves. For A, m1, B,
            // m2, A the owner's position is 0; if C waits on a mutex of A, the chain is C, m3, A,
            // m1, B, m2, A and cycleStart is 2. The repeated task stays as the last node, which
            // collectCycles counts on.
            if (position_[link.ownerRow] != kNowhere) {
                chain.end = ChainEnd::Cycle;
                chain.cycleStart = position_[link.ownerRow];
                cycleItem = phrase("cycle", {{"task", graph_.nodes[chain.nodes.back()].brief}});
                items.push_back(&cycleItem);
                break;
            }
            position_[link.ownerRow] = chain.nodes.size() - 1;
            inChain.push_back(link.ownerRow);
            items.push_back(&taskItemOf(link.ownerRow));
            current = link.ownerRow;
        }
        for (size_t row : inChain) {
            position_[row] = kNowhere;
        }
        const std::string &arrow = arrow_.empty() ? arrow_ = phrase("arrow", {}) : arrow_;
        size_t size = 0;
        for (const std::string *item : items) {
            size += item->size() + arrow.size();
        }
        chain.endText.reserve(size);
        for (size_t i = 0; i < items.size(); ++i) {
            if (i != 0) {
                chain.endText += arrow;
            }
            chain.endText += *items[i];
        }
        graph_.chains.push_back(std::move(chain));
    }

    // Reduces the chains that end in a cycle to the distinct deadlocks. A deadlock of two tasks is
    // met at least twice, once from each member, and again from each task that waits on it from
    // outside.
    void collectCycles() {
        std::map<std::set<size_t>, size_t> known; // the cycle's tasks -> its index
        for (const WaitChain &chain : graph_.chains) {
            if (chain.end != ChainEnd::Cycle) {
                continue;
            }
            WaitCycle cycle;
            // The cycle's tasks stand at even offsets from its start, the last one again at
            // the end of the chain.
            for (size_t i = chain.cycleStart; i + 2 < chain.nodes.size(); i += 2) {
                // tasks[i] waits on mutexes[i], which tasks[i + 1] owns, the last one going back
                // to tasks[0]. For A, m1, B, m2, A the loop takes i = 0 and 2, giving A, B and m1,
                // m2.
                cycle.tasks.push_back(chain.nodes[i]);
                cycle.mutexes.push_back(chain.nodes[i + 1]);
            }
            auto lowest = std::min_element(
                cycle.tasks.begin(), cycle.tasks.end(),
                [this](size_t a, size_t b) { return graph_.nodes[a].row < graph_.nodes[b].row; });
            // Turns both lists by the same amount, so that the pairs stay together and the lowest
            // task row comes first, whichever chain found the cycle.
            size_t turn = static_cast<size_t>(lowest - cycle.tasks.begin());
            std::rotate(cycle.tasks.begin(), cycle.tasks.begin() + static_cast<long>(turn),
                        cycle.tasks.end());
            std::rotate(cycle.mutexes.begin(), cycle.mutexes.begin() + static_cast<long>(turn),
                        cycle.mutexes.end());
            // The set of tasks is enough to identify a cycle, because a task waits on at most one
            // object and so belongs to at most one cycle.
            std::set<size_t> members(cycle.tasks.begin(), cycle.tasks.end());
            auto [at, fresh] = known.emplace(members, graph_.cycles.size());
            if (fresh) {
                graph_.cycles.push_back(std::move(cycle));
            }
            // A start above 0 means that the chain's first task is outside the cycle and just runs
            // into it. It is stuck as well and gets a finding of its own.
            if (chain.cycleStart > 0) {
                graph_.cycles[at->second].waiting.push_back(chain.nodes[0]);
            }
        }
        for (const WaitCycle &cycle : graph_.cycles) {
            std::vector<std::string> steps;
            std::vector<std::string> members;
            for (size_t i = 0; i < cycle.tasks.size(); ++i) {
                steps.push_back(graph_.nodes[cycle.tasks[i]].shown);
                steps.push_back(
                    phrase("mutex", {{"object", graph_.nodes[cycle.mutexes[i]].shown}}));
                members.push_back(graph_.nodes[cycle.tasks[i]].shown);
            }
            // Names the first task again, so that the text reads as a closed loop.
            steps.push_back(graph_.nodes[cycle.tasks[0]].shown);
            linkFinding("deadlock", {{"count", std::to_string(cycle.tasks.size())},
                                     {"cycle", joined(steps, phrase("arrow", {}))}});
            for (size_t waiter : cycle.waiting) {
                // The search must succeed: waiting holds first nodes of chains, and a pended task
                // starts exactly one. That chain's node 1 is the mutex the task itself waits on.
                const WaitChain &chain =
                    *std::find_if(graph_.chains.begin(), graph_.chains.end(),
                                  [waiter](const WaitChain &c) { return c.nodes[0] == waiter; });
                const WaitNode &object = graph_.nodes[chain.nodes[1]];
                linkFinding("deadlock_waiter",
                            {{"task", graph_.nodes[waiter].shown},
                             {"type", report_.tables[object.table].type->singular},
                             {"object", object.shown},
                             {"tasks", joined(members, phrase("listSeparator", {}))}});
            }
        }
    }

    // A lower number is a higher priority here. Looks at the first mutex of a chain and its direct
    // owner; owners further along are judged in the chains of the tasks that wait on them.
    void collectInversions() {
        for (const WaitChain &chain : graph_.chains) {
            // Node 2 is the owner, so a shorter chain has none to compare. An exited owner has its
            // own finding, and its priority no longer matters.
            if (chain.nodes.size() < 3 || chain.end == ChainEnd::OwnerExited) {
                continue;
            }
            // A copy, because node() below can add ready tasks and move the vector.
            const WaitNode mutex = graph_.nodes[chain.nodes[1]];
            if (report_.tables[mutex.table].type->key != waitData().ownedTable) {
                continue;
            }
            size_t waiter = graph_.nodes[chain.nodes[0]].row;
            size_t owner = graph_.nodes[chain.nodes[2]].row;
            WaitInversion inversion;
            // Without both priorities nothing can be said. With the waiter at 5 and the owner at
            // 20 there is an inversion; an owner whose active priority has been raised to 5 no
            // longer counts.
            if (!priorityOf(waiter, &inversion.priority) ||
                !priorityOf(owner, &inversion.ownerPriority) ||
                inversion.ownerPriority <= inversion.priority) {
                continue;
            }
            inversion.task = chain.nodes[0];
            inversion.mutex = chain.nodes[1];
            inversion.owner = chain.nodes[2];
            std::vector<std::string> ready;
            for (size_t row = 0; row < tasks().rows.size(); ++row) {
                int64_t priority = 0;
                if (row == waiter || row == owner ||
                    waitData().readyStatuses.count(answeredText(tasks(), row, "status")) == 0 ||
                    !priorityOf(row, &priority) || priority < inversion.priority ||
                    priority >= inversion.ownerPriority) {
                    continue;
                }
                // Lists ready tasks that can keep the owner from running: for a waiter at 5 and an
                // owner at 20, priorities 5 to 19. Such a task may enter the graph here for the
                // first time, as a node without an edge.
                size_t n = node(static_cast<size_t>(taskTable_), row);
                inversion.ready.emplace_back(n, priority);
                ready.push_back(phrase("readyTask", {{"task", graph_.nodes[n].shown},
                                                     {"priority", std::to_string(priority)}}));
            }
            // Reported even when no ready task is in between; the text then uses the "none_ready"
            // phrase.
            linkFinding("priority_inversion",
                        {{"task", graph_.nodes[inversion.task].shown},
                         {"priority", std::to_string(inversion.priority)},
                         {"object", mutex.shown},
                         {"owner", graph_.nodes[inversion.owner].shown},
                         {"owner_priority", std::to_string(inversion.ownerPriority)},
                         {"ready", ready.empty() ? phrase("none_ready", {})
                                                 : joined(ready, phrase("listSeparator", {}))}});
            graph_.inversions.push_back(std::move(inversion));
        }
    }

    // Mutexes whose owner is pended itself, outside a deadlock: the longest chain of waits
    // from one of their waiters to its end.
    void collectLongChains() {
        // Sized after the inversions have been collected, since they can add nodes. 0 means that
        // the mutex's owner does not wait, or that the mutex was met in cycles alone.
        std::vector<size_t> longest(graph_.nodes.size(), 0); // by mutex node: waits
        for (const WaitChain &chain : graph_.chains) {
            if (chain.end == ChainEnd::Cycle) {
                continue;
            }
            // Mutexes stand at odd positions. The bound asks for a node after the owner, which
            // means the owner has a wait of its own that led to an object.
            for (size_t k = 1; k + 2 < chain.nodes.size(); k += 2) {
                // Counts the waits from this mutex to the end of the chain. For A, m1, B, m2, C
                // and k = 1 it is (5 - 1 + 1) / 2 = 2: A on m1 and B on m2.
                size_t waits = (chain.nodes.size() - k + 1) / 2;
                longest[chain.nodes[k]] = std::max(longest[chain.nodes[k]], waits);
            }
        }
        std::vector<std::pair<size_t, size_t>> ordered;
        for (size_t n = 0; n < longest.size(); ++n) {
            if (longest[n] != 0) {
                ordered.emplace_back(n, longest[n]);
            }
        }
        // Orders the findings as the mutexes are listed in their table, independent of which chain
        // met them first.
        std::sort(ordered.begin(), ordered.end(), [this](const auto &a, const auto &b) {
            return graph_.nodes[a.first].row < graph_.nodes[b.first].row;
        });
        for (const auto &[mutex, waits] : ordered) {
            const WaitNode m = graph_.nodes[mutex];
            int64_t ownerId = 0;
            // Neither this result nor the lookup below is tested: a mutex gets here with a task
            // after it in the chain, so linkOf has already read this owner and found it in the
            // task table.
            cellNumber(answeredText(report_.tables[m.table], m.row, "owner"), &ownerId);
            auto owner =
                rowById_[static_cast<size_t>(taskTable_)].find(static_cast<uint64_t>(ownerId));
            linkFinding("owner_waits",
                        {{"object", m.shown},
                         {"owner",
                          graph_.nodes[node(static_cast<size_t>(taskTable_), owner->second)].shown},
                         {"length", std::to_string(waits)}});
        }
    }

    const SessionReport &report_;
    WaitGraph graph_;
    long taskTable_ = -1;
    std::map<std::string, size_t> tableByKey_;
    std::map<size_t, std::map<uint64_t, size_t>> rowById_; // table -> id -> row
    // (table, row) -> index in graph_.nodes.
    std::map<std::pair<size_t, size_t>, size_t> nodeAt_;
    std::set<std::pair<size_t, size_t>> edgesSeen_;
    std::map<uint64_t, size_t> pendedCount_; // object id -> listed tasks pended on it
    std::vector<Link> links_;                // by task row
    std::vector<std::string> taskItems_;     // by task row
    std::string arrow_;
    // Largest size_t, which cannot be a real position in a chain.
    static constexpr size_t kNowhere = ~size_t{0};
    // Holds kNowhere throughout between calls; chainOf must undo each mark it sets, or the next
    // chain would see a false cycle. This and the three vectors below are members so that their
    // memory is reused.
    std::vector<size_t> position_;           // chainOf's, by task row
    std::vector<const std::string *> items_; // chainOf's
    std::vector<const Link *> steps_;        // chainOf's
    std::vector<size_t> inChain_;            // chainOf's
};

// The words are picked by the numeric value of ChainEnd, so they must stand in the order of its
// enumerators; a new enumerator needs its word at the same place.
const char *endWord(ChainEnd end) {
    static const char *const kWords[] = {"released",     "holder",         "cycle",
                                         "owner_exited", "owner_not_task", "no_owner",
                                         "own_mutex",    "broken",         "unknown"};
    return kWords[static_cast<size_t>(end)];
}

Json refJson(const WaitNode &n) {
    Json j = Json::object();
    j["id"] = n.idText;
    j["name"] = n.name.empty() ? Json(nullptr) : Json(n.name);
    return j;
}

// A quoted DOT string. Quotes and backslashes are escaped, and a line break becomes the two
// characters \n, which Graphviz draws as a new line in a label.
std::string dotText(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out + "\"";
}

} // namespace

// An empty result means that the status is not a pended one.
std::string pendedTableOf(const std::string &status) {
    auto found = waitData().pendStatuses.find(status);
    return found == waitData().pendStatuses.end() ? std::string() : found->second;
}

const std::string &ownedTableKey() {
    return waitData().ownedTable;
}

WaitGraph buildWaitGraph(const SessionReport &report) {
    return Builder(report).build();
}

// Appends and does not look for earlier entries, so a second call on the same report would add the
// findings twice. The graph is built completely before the report is changed.
void addWaitFindings(SessionReport *report) {
    WaitGraph graph = buildWaitGraph(*report);
    for (Finding &f : graph.findings) {
        report->findings.push_back(std::move(f));
    }
}

// Node indices are resolved to the id texts here, so a reader joins edges and paths to "nodes" by
// id and does not depend on array positions. Missing names, statuses, priorities and timeouts
// become null, not empty strings or -1.
Json waitGraphJson(const WaitGraph &graph) {
    Json out = Json::object();
    Json nodes = Json::array();
    for (const WaitNode &n : graph.nodes) {
        Json j = refJson(n);
        j["type"] = n.type;
        j["status"] = n.status.empty() ? Json(nullptr) : Json(n.status);
        j["priority"] = n.hasPriority ? Json(n.priority) : Json(nullptr);
        nodes.push_back(std::move(j));
    }
    out["nodes"] = std::move(nodes);
    Json edges = Json::array();
    for (const WaitEdge &e : graph.edges) {
        Json j = Json::object();
        j["from"] = graph.nodes[e.from].idText;
        j["to"] = graph.nodes[e.to].idText;
        j["kind"] = e.ownedBy ? "owned_by" : "waits_on";
        j["timeout"] = e.timeout < 0 ? Json(nullptr) : Json(e.timeout);
        edges.push_back(std::move(j));
    }
    out["edges"] = std::move(edges);
    Json chains = Json::array();
    for (const WaitChain &c : graph.chains) {
        Json j = Json::object();
        j["task"] = refJson(graph.nodes[c.nodes[0]]);
        Json path = Json::array();
        for (size_t n : c.nodes) {
            path.push_back(graph.nodes[n].idText);
        }
        j["path"] = std::move(path);
        j["end"] = endWord(c.end);
        j["text"] = c.endText;
        chains.push_back(std::move(j));
    }
    out["chains"] = std::move(chains);
    Json cycles = Json::array();
    for (const WaitCycle &c : graph.cycles) {
        Json j = Json::object();
        // The three lists share one type, vectors of node indices, which lets a single loop write
        // them under their keys.
        for (const auto &[key, list] :
             {std::pair{"tasks", &c.tasks}, std::pair{"mutexes", &c.mutexes},
              std::pair{"waiting", &c.waiting}}) {
            Json refs = Json::array();
            for (size_t n : *list) {
                refs.push_back(refJson(graph.nodes[n]));
            }
            j[key] = std::move(refs);
        }
        cycles.push_back(std::move(j));
    }
    out["cycles"] = std::move(cycles);
    Json inversions = Json::array();
    for (const WaitInversion &i : graph.inversions) {
        Json j = Json::object();
        j["task"] = refJson(graph.nodes[i.task]);
        j["priority"] = i.priority;
        j["mutex"] = refJson(graph.nodes[i.mutex]);
        j["owner"] = refJson(graph.nodes[i.owner]);
        j["owner_priority"] = i.ownerPriority;
        Json ready = Json::array();
        for (const auto &[n, priority] : i.ready) {
            Json r = refJson(graph.nodes[n]);
            r["priority"] = priority;
            ready.push_back(std::move(r));
        }
        j["ready"] = std::move(ready);
        inversions.push_back(std::move(j));
    }
    out["inversions"] = std::move(inversions);
    Json findings = Json::array();
    for (const Finding &f : graph.findings) {
        Json j = Json::object();
        j["rule"] = f.rule;
        j["text"] = f.text;
        // Findings of the graph mark no cell; both members are still written, so that these have
        // the same shape as a table's findings.
        j["row"] = nullptr;
        j["column"] = nullptr;
        findings.push_back(std::move(j));
    }
    out["findings"] = std::move(findings);
    return out;
}

// Returning early when there are no chains loses no finding, as every finding of the graph is
// derived from a chain.
std::string waitGraphText(const WaitGraph &graph) {
    if (graph.chains.empty()) {
        return phrase("none", {}) + "\n";
    }
    std::string out = phrase("title", {{"count", std::to_string(graph.chains.size())},
                                       {"tasks", graph.chains.size() == 1 ? "task" : "tasks"}}) +
                      "\n";
    for (const WaitChain &c : graph.chains) {
        out += c.endText + "\n";
    }
    for (const Finding &f : graph.findings) {
        out += kernelCheckData().mark + " " + f.text + "\n";
    }
    return out;
}

// Writes a Graphviz digraph with the id texts as node names. Edges of a deadlock are red,
// ownership is dashed, and dotted orange arrows come from the inversions rather than from
// graph.edges.
std::string waitGraphDot(const WaitGraph &graph) {
    std::set<std::pair<size_t, size_t>> inCycle;
    for (const WaitCycle &c : graph.cycles) {
        for (size_t i = 0; i < c.tasks.size(); ++i) {
            inCycle.emplace(c.tasks[i], c.mutexes[i]);
            // The modulo closes the loop: with two tasks the pairs are A to m1, m1 to B, B to m2
            // and, as (1 + 1) % 2 is 0, m2 to A.
            inCycle.emplace(c.mutexes[i], c.tasks[(i + 1) % c.tasks.size()]);
        }
    }
    std::string out = "digraph waits {\n  rankdir=LR;\n  node [fontname=\"Helvetica\"];\n"
                      "  edge [fontname=\"Helvetica\", fontsize=10];\n";
    for (const WaitNode &node : graph.nodes) {
        // Only task nodes are given a status, so a status is what tells a box from an ellipse.
        bool task = !node.status.empty();
        std::string label =
            task ? node.brief + "\n" + node.status +
                       (!node.hasPriority ? std::string()
                                          : ", priority " + std::to_string(node.priority))
                 : node.type + " " + node.brief;
        out += "  " + dotText(node.idText) + " [label=" + dotText(label) +
               (task ? ", shape=box" : ", shape=ellipse") + "];\n";
    }
    for (const WaitEdge &e : graph.edges) {
        // A negative timeout means none is known, so the label is plain "waits"; 0 still gives
        // "waits, 0 ticks left".
        std::string label = e.ownedBy       ? "owned by"
                            : e.timeout < 0 ? "waits"
                                            : "waits, " + std::to_string(e.timeout) + " ticks left";
        out += "  " + dotText(graph.nodes[e.from].idText) + " -> " +
               dotText(graph.nodes[e.to].idText) + " [label=" + dotText(label) +
               (e.ownedBy ? ", style=dashed" : "") +
               (inCycle.count({e.from, e.to}) ? ", color=red, fontcolor=red" : "") + "];\n";
    }
    // A priority inversion: the ready tasks that run while the owner cannot.
    for (const WaitInversion &i : graph.inversions) {
        for (const auto &[ready, priority] : i.ready) {
            out += "  " + dotText(graph.nodes[ready].idText) + " -> " +
                   dotText(graph.nodes[i.owner].idText) +
                   " [label=\"runs before\", style=dotted, color=orange, fontcolor=orange];\n";
        }
    }
    return out + "}\n";
}

} // namespace rimuhost
