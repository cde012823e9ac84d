// The threads GDB sees after a stop: the kernel's tasks, and the CPU itself where no task
// stands for it; their ids on the wire, names and extra texts.
#include "rimu_gdbserver/thread_table.h"

#include "host/view/kernel_checks.h"
#include "host/program/cortex_m.h"
#include "host/program/inferior.h"

#include <cstdio>
#include <cstdlib>

namespace rimugdb {

namespace {

// "sem_empty" from "0x20000404 (sem_empty)"; the text itself when it names nothing.
std::string pendedName(const std::string &cell) {
    size_t open = cell.find(" (");
    // For "0x20000404 (sem_empty)" the " (" is at 10 and the size is 22, so the cut takes 9
    // characters from 12. Empty parentheses fail the size test and the whole cell comes back.
    if (open != std::string::npos && cell.size() > open + 3 && cell.back() == ')') {
        return cell.substr(open + 2, cell.size() - open - 3);
    }
    return cell;
}

} // namespace

// An empty cell leaves out its whole phrase; only the status has words for being missing.
// "Pended", "0x20000404 (mtx)", holder "main" and priority "5" give "Pended on mtx, owned by main,
// priority 5".
std::string taskExtraText(const rimuhost::KernelTask &task) {
    std::string text = task.status.empty() ? "status unknown" : task.status;
    if (!task.pendedOn.empty()) {
        text += " on " + pendedName(task.pendedOn);
    }
    if (!task.holder.empty()) {
        text += ", owned by " + task.holder;
    }
    if (!task.priority.empty()) {
        text += ", priority " + task.priority;
    }
    return text;
}

void ThreadTable::setCpuOnly(std::string why) {
    // The members are set by position, so this must follow the order of fields in GdbThread. The
    // single entry also keeps the table from being empty, which stopThread() needs for its index.
    threads_.assign(1, GdbThread{kCpuThreadId, "CPU", std::move(why), true, 0, false, {}});
    stopIndex_ = 0;
}

// Rebuilds the table from nothing, so findings from an earlier stop go too. The stop thread
// becomes either the current task or an extra entry for the CPU put in front.
void ThreadTable::setTasks(const std::vector<rimuhost::KernelTask> &tasks, uint64_t currentTask,
                           const CpuState &cpu) {
    threads_.clear();
    stopIndex_ = 0;
    // An unknown CPU state counts as thread mode, so the current task is still taken as the one on
    // the CPU.
    bool handler = cpu.known && cpu.exception != 0;
    bool taskIsCpu = false;
    for (const rimuhost::KernelTask &task : tasks) {
        // Ids that cannot be thread ids on the wire: 0 (any), all ones (all), the CPU's own
        // id, and anything wider than 32 bits.
        if (task.id == 0 || task.id >= 0xffffffffu || task.id == kCpuThreadId) {
            continue;
        }
        GdbThread thread;
        thread.id = static_cast<uint32_t>(task.id);
        thread.name = task.name;
        thread.extra = taskExtraText(task);
        thread.taskId = task.id;
        thread.isCpu = !handler && task.id == currentTask;
        if (thread.isCpu) {
            // Taken before the push, so the size is the index this thread is about to get.
            stopIndex_ = threads_.size();
            taskIsCpu = true;
        }
        threads_.push_back(std::move(thread));
    }
    // Reached in handler mode, and in thread mode when the current task is not in the list or was
    // skipped above for its id.
    if (!taskIsCpu) {
        GdbThread cpuThread{kCpuThreadId, handler ? "Handler mode" : "CPU", "", true, 0, false, {}};
        cpuThread.extra = handler ? rimuhost::exceptionName(cpu.exception) : "no task runs";
        // The insert moves the tasks up by one. stopIndex_ needs no shift, because no task has
        // claimed it on this path.
        threads_.insert(threads_.begin(), std::move(cpuThread));
        stopIndex_ = 0;
    }
}

bool GdbThread::showsRegister(int hostRegNo) const {
    return !suspectRegisters || rimuhost::shownWhenSuspect(hostRegNo);
}

namespace {

// A cell of the plugin's as a number ("0x20002590", "640").
bool cellValue(const std::string &cell, uint64_t *out) {
    if (cell.empty()) {
        return false;
    }
    char *end = nullptr;
    *out = std::strtoull(cell.c_str(), &end, 0);
    // A space may end the number, as in "640 bytes", but "640x" and a cell that starts with no
    // number are refused. *out may have been written even then, so it counts only on true.
    return end != cell.c_str() && (*end == '\0' || *end == ' ');
}

std::string taskName(const rimuhost::KernelTask &task) {
    // "0x", at most 16 digits of a 64-bit id and the closing zero take 19 bytes.
    char id[24];
    std::snprintf(id, sizeof id, "0x%08llx", static_cast<unsigned long long>(task.id));
    return task.name.empty() ? std::string(id) : std::string(id) + " (" + task.name + ")";
}

// Appends to both the list and the text, so checking the same table twice would show each finding
// twice; setTasks gives a fresh start.
void addFinding(GdbThread &thread, const std::string &text) {
    thread.findings.push_back(text);
    thread.extra += " " + rimuhost::kernelCheckData().mark + " " + text;
}

} // namespace

void ThreadTable::checkTasks(rimuhost::KernelClient &kernel) {
    const rimuhost::Inferior &target = kernel.target();
    rimuhost::Finding map;
    // Looked up once, since the description belongs to the target and not to a task; the loop
    // copies the finding to each switched-out task.
    bool mapBroken = rimuhost::registerMapFinding(target, &map);
    for (GdbThread &thread : threads_) {
        const rimuhost::KernelTask *task =
            thread.taskId != 0 ? kernel.findTask(thread.taskId) : nullptr;
        // The CPU's own thread, with task id 0, stops here, as does a task the kernel client no
        // longer finds.
        if (task == nullptr) {
            continue;
        }
        std::string name = taskName(*task);
        for (const rimuhost::Finding &f :
             rimuhost::taskPriorityFindings(target, name, task->priority)) {
            addFinding(thread, f.text);
        }
        if (thread.isCpu) {
            continue; // the CPU's own registers
        }
        rimuhost::TaskRegisters saved;
        saved.task = name;
        saved.stackKnown = cellValue(task->stackStart, &saved.stackStart) &&
                           cellValue(task->stackSize, &saved.stackSize);
        for (int r : {rimuhost::kRegSp, rimuhost::kRegPc, rimuhost::kRegXpsr}) {
            uint32_t value = 0;
            // A register that cannot be read gets no entry, so the check is not handed a zero that
            // looks like a saved value.
            if (kernel.readRegister(task->id, r, &value)) {
                saved.values[r] = value;
            }
        }
        std::vector<rimuhost::Finding> found = rimuhost::taskRegisterFindings(saved);
        if (mapBroken) {
            found.push_back(map);
        }
        for (const rimuhost::Finding &f : found) {
            addFinding(thread, f.text);
        }
        // Only register and description findings count here. A priority finding was added above
        // without going into found, so it leaves the registers visible.
        thread.suspectRegisters = !found.empty();
    }
    // A current task that is none of the tasks: the CPU's thread says so.
    uint64_t current = kernel.currentTask();
    // With the same tasks and current id as setTasks had, no task was matched to the CPU, so
    // stopIndex_ is the CPU's own entry.
    if (current != 0 && kernel.findTask(current) == nullptr && !threads_.empty()) {
        char id[24];
        std::snprintf(id, sizeof id, "0x%08llx", static_cast<unsigned long long>(current));
        addFinding(
            threads_[stopIndex_],
            rimuhost::ruleText("current_unknown",
                               {{"id", id}, {"count", std::to_string(kernel.tasks().size())}}));
    }
}

// The pointer is into threads_, so it holds only until the next setTasks or setCpuOnly.
const GdbThread *ThreadTable::find(uint32_t id) const {
    for (const GdbThread &thread : threads_) {
        if (thread.id == id) {
            return &thread;
        }
    }
    return nullptr;
}

std::string ThreadTable::xml() const {
    std::string out = "<?xml version=\"1.0\"?>\n<threads>\n";
    char id[16];
    for (const GdbThread &thread : threads_) {
        std::snprintf(id, sizeof id, "%x", thread.id);
        out += "<thread id=\"p1.";
        out += id;
        out += "\" core=\"0\"";
        if (!thread.name.empty()) {
            out += " name=\"" + xmlEscape(thread.name) + "\"";
        }
        out += ">" + xmlEscape(thread.extra) + "</thread>\n";
    }
    out += "</threads>\n";
    return out;
}

std::optional<ThreadRef> parseThreadId(std::string_view text) {
    if (!text.empty() && text[0] == 'p') {
        size_t dot = text.find('.');
        if (dot == std::string_view::npos) {
            // "pPID" alone: every thread of the process.
            return ThreadRef{ThreadRef::All, 0};
        }
        text.remove_prefix(dot + 1);
    }
    bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    // Eight hex digits fill 32 bits, so this limit keeps the sum below from overflowing. "p1." and
    // "-" leave nothing and are refused here too.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 16u;
        if (digit > 15) {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    if (negative) {
        if (value == 1) {
            return ThreadRef{ThreadRef::All, 0};
        }
        // A negative 32-bit number goes down to -0x80000000, so a larger size cannot have come
        // from one.
        if (value == 0 || value > 0x80000000u) {
            return std::nullopt;
        }
        // "-7fffeeb0" becomes 0x80001150, the id that GDB was given in the thread list.
        value = 0u - value; // the same 32 bits GDB read as a negative number
    }
    if (value == 0) {
        return ThreadRef{ThreadRef::Any, 0};
    }
    return ThreadRef{ThreadRef::One, value};
}

std::string threadIdText(uint32_t id, bool multiprocess) {
    char text[24];
    std::snprintf(text, sizeof text, multiprocess ? "p1.%x" : "%x", id);
    return text;
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Control bytes have no place in XML 1.0 text.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                out += ' ';
            } else {
                out += c;
            }
        }
    }
    return out;
}

} // namespace rimugdb
