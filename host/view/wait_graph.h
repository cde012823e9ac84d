// Who waits on whom: the wait-for graph of a view's tables, its chains, deadlocks and inversions.
#pragma once

#include "host/wire/host_json.h"
#include "host/view/session_report.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rimuhost {

// One task or object of the graph: where the view lists it.
struct WaitNode {
    size_t table = 0; // index in SessionReport::tables
    size_t row = 0;
    uint64_t id = 0;
    std::string idText;       // the Id as the JSON view gives it: "0x20000680"
    std::string name;         // empty for an unnamed object
    std::string shown;        // as the checks name it: "0x20000680 (pi_low)"
    std::string brief;        // as a chain names it: the name, else the Id
    std::string type;         // "task", "mutex", "semaphore": the table's singular
    std::string status;       // a task's status, empty for objects
    bool hasPriority = false; // a task whose priority the view shows
    int64_t priority = 0;     // that priority as it runs (its active one)
};

// How a chain of waits ends.
enum class ChainEnd {
    Released,     // an object without an owner: the text says what would release the task
    Holder,       // a mutex whose owner is not pended itself
    Cycle,        // the owner is already in the chain: a deadlock
    OwnerExited,  // the owner has exited
    OwnerNotTask, // the owner is none of the listed tasks
    NoOwner,      // a mutex with a waiter but no owner
    OwnMutex,     // the task waits on a mutex it owns itself
    Broken,       // the object the status names is not in its table
    Unknown       // the view lacks the object's table
};

// One pended task's chain: task, object, owner, object, ... and how it ends.
struct WaitChain {
    std::vector<size_t> nodes; // indices in WaitGraph::nodes, a task first, then object, task...
    ChainEnd end = ChainEnd::Released;
    std::string endText;   // the chain's last words as the text view shows them
    size_t cycleStart = 0; // with Cycle: the position in nodes of the task the cycle comes back to
};

struct WaitEdge {
    size_t from = 0;
    size_t to = 0;
    bool ownedBy = false; // an object owned by a task, else a task waiting on an object
    int64_t timeout = -1; // ticks left on the wait, -1 for none
};

struct WaitCycle {
    std::vector<size_t> tasks;   // in the order of the waits, the lowest row first
    std::vector<size_t> mutexes; // mutexes[i] is what tasks[i] waits on
    std::vector<size_t> waiting; // tasks outside the cycle whose chains lead into it
};

struct WaitInversion {
    size_t task = 0;
    int64_t priority = 0;
    size_t mutex = 0;
    size_t owner = 0;
    int64_t ownerPriority = 0;
    std::vector<std::pair<size_t, int64_t>> ready; // ready tasks between the two, their priority
};

struct WaitGraph {
    std::vector<WaitNode> nodes;
    std::vector<WaitEdge> edges;
    std::vector<WaitChain> chains; // one per pended task, in task table order
    std::vector<WaitCycle> cycles;
    std::vector<WaitInversion> inversions;
    std::vector<Finding> findings; // the kernel-check findings of the waits
};

// The table key ("mutexes") of the objects a task with this status is pended on, empty when
// the status is no wait on an object.
std::string pendedTableOf(const std::string &status);
// The table whose objects have an owner ("mutexes").
const std::string &ownedTableKey();

// The graph of a view's tables (the task table, and the tables of the objects the tasks wait
// on). Every walk is bounded by the task count: broken links end a chain, never loop it.
WaitGraph buildWaitGraph(const SessionReport &report);

// Adds the findings of the waits to the view's findings (called by the kernel checks).
void addWaitFindings(SessionReport *report);

// {"nodes", "edges", "chains", "cycles", "inversions", "findings"}: the "waits" member of the
// JSON view.
Json waitGraphJson(const WaitGraph &graph);

// The waits command's text: a title, one line per chain, one "! " line per finding.
std::string waitGraphText(const WaitGraph &graph);

// The graph for Graphviz: tasks as boxes, objects as ellipses, a cycle's edges in red.
std::string waitGraphDot(const WaitGraph &graph);

} // namespace rimuhost
