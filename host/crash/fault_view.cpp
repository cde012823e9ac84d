// The fault view of a stopped or dumped target: the fault status registers, the faulting task
// and its backtrace from the faulting instruction.
#include "host/crash/fault_view.h"
#include "host/program/cortex_m.h"
#include "host/program/hex_text.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace rimuhost {

namespace {

// The System Control Block's fault status and address registers (Armv7-M and Armv8-M
// Mainline; Armv6-M has none).
struct StatusRegisterPlace {
    const char *name;
    uint64_t address;
};
// CFSR must stay first, because analyseFault appends its entries in this order and looks for the
// stack overflow bit in report.status[0]. The names also tie each register to its rows in
// kFaultBits.
constexpr StatusRegisterPlace kStatusRegisters[] = {
    {"CFSR", 0xE000ED28}, {"HFSR", 0xE000ED2C}, {"MMFAR", 0xE000ED34}, {"BFAR", 0xE000ED38}};

// One flag of a status register. reg is matched by its text against StatusRegisterPlace::name, so
// a misspelt name would silently never match.
struct FaultBit {
    const char *reg;
    uint32_t mask;
    const char *name;
    const char *meaning;
    bool armv8Only = false; // a bit Armv7-M reserves
};
// CFSR is read as one 32-bit word that packs three registers: MemManage in bits 0-7, BusFault in
// bits 8-15 and UsageFault from bit 16, so UsageFault's own bit 9 (divide by zero) is bit 25 here.
// MMFAR and BFAR have no rows because they hold addresses, not flags. The order of the rows is the
// order in which a report lists the bits.
constexpr FaultBit kFaultBits[] = {
    {"CFSR", 1U << 0, "IACCVIOL", "instruction fetch from a location the MPU forbids"},
    {"CFSR", 1U << 1, "DACCVIOL", "data access to a location the MPU forbids"},
    {"CFSR", 1U << 3, "MUNSTKERR", "MemManage fault on unstacking for an exception return"},
    {"CFSR", 1U << 4, "MSTKERR", "MemManage fault on stacking for exception entry"},
    {"CFSR", 1U << 5, "MLSPERR", "MemManage fault during lazy floating-point state saving"},
    {"CFSR", 1U << 7, "MMARVALID", "MMFAR holds the faulting address"},
    {"CFSR", 1U << 8, "IBUSERR", "bus error on an instruction fetch"},
    {"CFSR", 1U << 9, "PRECISERR", "precise data bus error: the stacked pc is the instruction"},
    {"CFSR", 1U << 10, "IMPRECISERR", "imprecise data bus error: the stacked pc is later"},
    {"CFSR", 1U << 11, "UNSTKERR", "bus fault on unstacking for an exception return"},
    {"CFSR", 1U << 12, "STKERR", "bus fault on stacking for exception entry"},
    {"CFSR", 1U << 13, "LSPERR", "bus fault during lazy floating-point state saving"},
    {"CFSR", 1U << 15, "BFARVALID", "BFAR holds the faulting address"},
    {"CFSR", 1U << 16, "UNDEFINSTR", "undefined instruction"},
    {"CFSR", 1U << 17, "INVSTATE", "invalid state (the Thumb bit clear)"},
    {"CFSR", 1U << 18, "INVPC", "invalid pc load on exception return"},
    {"CFSR", 1U << 19, "NOCP", "coprocessor access with the coprocessor off"},
    {"CFSR", 1U << 20, "STKOF", "stack overflow: a stack pointer went below its limit", true},
    {"CFSR", 1U << 24, "UNALIGNED", "unaligned access"},
    {"CFSR", 1U << 25, "DIVBYZERO", "divide by zero"},
    {"HFSR", 1U << 1, "VECTTBL", "bus fault on a vector table read"},
    {"HFSR", 1U << 30, "FORCED", "a configurable fault escalated to HardFault"},
    {"HFSR", 1U << 31, "DEBUGEVT", "a debug event"},
};

// Must remain the same bit as the STKOF row above: the row supplies the text, this constant
// supplies FaultReport::stackOverflow.
constexpr uint32_t kStackOverflowBit = 1U << 20; // CFSR's STKOF (Armv8-M)

// Memory from the target, registers from a task's saved context: the unwinder then walks the
// task's stack as if the CPU ran it.
class TaskContextAccess final : public MachineAccess {
  public:
    // Keeps references only, so both the target and the register map must outlive this object.
    TaskContextAccess(const Inferior &target, const std::map<int, uint64_t> &registers)
        : target_(target), registers_(registers) {}
    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override {
        return target_.readMemory(addr, n, out);
    }
    // Writes are refused here and in writeRegister, so a walk through this object cannot change
    // the target.
    bool writeMemory(uint64_t, size_t, const uint8_t *) override { return false; }
    // A register the context lacks is reported as a failed read rather than as 0, which the
    // unwinder could otherwise take for a real value.
    bool readRegister(int hostRegNo, uint64_t *out) override {
        auto found = registers_.find(hostRegNo);
        if (found == registers_.end()) {
            return false;
        }
        *out = found->second;
        return true;
    }
    bool writeRegister(int, uint64_t) override { return false; }
    const std::vector<StackFrame> &callStack() override { return none_; }

  private:
    const Inferior &target_;
    const std::map<int, uint64_t> &registers_;
    std::vector<StackFrame> none_;
};

std::string taskText(const CurrentTask &task) {
    return hex32(task.id) + (task.name.empty() ? "" : " (" + task.name + ")");
}

} // namespace

// Works in stages: the active exception, the status registers, then the task and its backtrace. A
// stage that lacks its data adds a note instead of failing the report, so the caller gets whatever
// was filled in before an early return.
FaultReport analyseFault(const Inferior &target, const CallFrameUnwinder &unwinder,
                         const CurrentTask &current,
                         const std::vector<std::pair<int, uint64_t>> &taskRegisters) {
    FaultReport report;
    report.profile = unwinder.core().profile;
    uint64_t xpsr = 0;
    if (target.readRegister(kRegXpsr, &xpsr)) {
        report.cpuRead = true;
        // The low nine bits of xPSR are the exception number and the rest are flags and execution
        // state. For example, 0x61000003 & 0x1ff gives 3, HardFault.
        report.exception = static_cast<uint32_t>(xpsr & 0x1ff);
        report.exceptionName = report.exception == 0 ? "" : exceptionName(report.exception);
    } else {
        report.notes.push_back("the CPU's xpsr cannot be read: which exception is active is "
                               "not known");
    }
    bool anyStatus = false;
    const bool armv6 = report.profile == MProfile::V6M;
    for (const StatusRegisterPlace &place : kStatusRegisters) {
        // Leaving before the first read keeps report.status empty on Armv6-M, and the stack
        // overflow test below checks for that.
        if (armv6) {
            break;
        }
        // The entry is appended whether or not the read succeeds, so positions in report.status
        // match kStatusRegisters and the output can show which register was absent.
        FaultStatusRegister reg;
        reg.name = place.name;
        reg.address = place.address;
        uint64_t value = 0;
        if (target.readUnsigned(place.address, 4, &value)) {
            reg.read = true;
            anyStatus = true;
            reg.value = static_cast<uint32_t>(value);
            for (const FaultBit &bit : kFaultBits) {
                // Both names are C strings, so one is wrapped in std::string to compare text and
                // not pointers. As an example, a CFSR of 0x8200 has bits 9 and 15 set and yields
                // PRECISERR, then BFARVALID. Bit 20 is passed over unless the profile is Armv8-M,
                // since Armv7-M reserves it.
                if (std::string(bit.reg) == place.name && (reg.value & bit.mask) != 0 &&
                    (!bit.armv8Only || isArmv8M(report.profile))) {
                    reg.bitNames.emplace_back(bit.name);
                    reg.meanings.emplace_back(bit.meaning);
                }
            }
        }
        report.status.push_back(std::move(reg));
    }
    if (armv6) {
        report.notes.push_back("Armv6-M has no fault status registers (no CFSR, HFSR, MMFAR or "
                               "BFAR): every fault is a HardFault");
    } else if (!anyStatus) {
        // Added only if none of the four could be read. When just some are absent, their own
        // entries say so.
        report.notes.push_back(
            "the fault status registers (CFSR, HFSR, MMFAR, BFAR at 0xe000ed28 to 0xe000ed3b) "
            "are not in this memory source: a dump holds them only when it saved that range");
    }
    // The emptiness test has to come before status[0], which is CFSR. The read flag matters too:
    // an unread register keeps the value 0, which says nothing about the stack.
    report.stackOverflow = isArmv8M(report.profile) && !report.status.empty() &&
                           report.status[0].read &&
                           (report.status[0].value & kStackOverflowBit) != 0;
    // Stored before the check so that faultText and faultJson can apply the same test, answered
    // with a non-zero id, to decide whether there is a task to show.
    report.task = current;
    if (!current.answered || current.id == 0) {
        report.notes.push_back("the plugin names no running task: the fault was not taken "
                               "in a task, or the kernel is not up");
        return report;
    }
    // Copied before pc and sp are looked for, so the registers still reach the JSON when no
    // backtrace can be made.
    report.taskRegisters = taskRegisters;
    std::map<int, uint64_t> registers(taskRegisters.begin(), taskRegisters.end());
    if (registers.count(kRegPc) == 0 || registers.count(kRegSp) == 0) {
        report.notes.push_back("the plugin gives no pc or sp for the task " + taskText(current) +
                               ": no backtrace");
        return report;
    }
    // The limit of 32 frames bounds the walk and the length of the report. The result may be
    // empty, in which case faultText leaves out the backtrace heading.
    report.frames = unwindTaskContext(target, unwinder, taskRegisters, 32);
    return report;
}

std::vector<StackFrame> unwindTaskContext(const Inferior &target, const CallFrameUnwinder &unwinder,
                                          const std::vector<std::pair<int, uint64_t>> &registers,
                                          size_t maxFrames) {
    // The pc and sp check is repeated here because this function can be called without
    // analyseFault. Both are needed to start: pc selects the first frame's code and sp locates its
    // stack. This map must live until unwind returns, as context refers to it.
    std::map<int, uint64_t> known(registers.begin(), registers.end());
    if (known.count(kRegPc) == 0 || known.count(kRegSp) == 0) {
        return {};
    }
    TaskContextAccess context(target, known);
    return unwinder.unwind(target, context, maxFrames);
}

// Reads the table by its header: column 1 holds the task id in hexadecimal, and from column 2 on a
// header that equals a host register name marks that register's values. Other columns are ignored,
// and an unknown task gives an empty list.
std::vector<std::pair<int, uint64_t>> taskRegistersOf(const SessionReport &report,
                                                      uint64_t taskId) {
    std::vector<std::pair<int, uint64_t>> out;
    const ObjectTable &regs = report.registers;
    for (size_t r = 0; r < regs.rows.size(); ++r) {
        const std::vector<std::string> &row = regs.rows[r];
        if (row.size() < 2 || std::strtoull(row[1].c_str(), nullptr, 16) != taskId) {
            continue;
        }
        // Bounded by the header and by the row, since a row may be shorter than the header.
        for (size_t c = 2; c < regs.header.size() && c < row.size(); ++c) {
            // A status of 0 means the cell was answered. A cell without a status entry counts as
            // answered too, and the two size checks keep the lookup within cellStatus.
            bool answered = r >= regs.cellStatus.size() || c >= regs.cellStatus[r].size() ||
                            regs.cellStatus[r][c] == 0;
            // An unanswered cell stops this loop before its first pass, so the register is left
            // out instead of being given as 0.
            for (int n = kRegR0; n < kRegCount && answered; ++n) {
                if (hostRegisterName(n) == regs.header[c]) {
                    out.emplace_back(n, std::strtoull(row[c].c_str(), nullptr, 16));
                }
            }
        }
    }
    return out;
}

std::string faultText(const FaultReport &report) {
    std::string out;
    if (!report.cpuRead) {
        out += "Exception: not known\n";
    } else if (report.exception == 0) {
        out += "Exception: none (the CPU runs in thread mode)\n";
    } else {
        out += "Exception: " + report.exceptionName + " (exception " +
               std::to_string(report.exception) + ")\n";
    }
    for (const FaultStatusRegister &reg : report.status) {
        char line[64];
        // Padding the name to six characters lines the values up: CFSR gets two spaces after it,
        // MMFAR one.
        std::snprintf(line, sizeof line, "%-6s", reg.name);
        out += line;
        if (!reg.read) {
            out += "not in this memory source\n";
            continue;
        }
        out += hex32(reg.value);
        for (size_t i = 0; i < reg.bitNames.size(); ++i) {
            // bitNames and meanings are filled in pairs by analyseFault, so one index serves both.
            out += (i == 0 ? "  " : ", ") + reg.bitNames[i] + " (" + reg.meanings[i] + ")";
        }
        out += "\n";
    }
    // Can be set with no task, because the bit comes from CFSR before the task is looked at. Hence
    // the two wordings.
    if (report.stackOverflow) {
        out += "Stack overflow: " +
               (report.task.answered && report.task.id != 0
                    ? "the task " + taskText(report.task) + " went below its stack limit"
                    : std::string("a stack pointer went below its limit (no task ran)")) +
               "\n";
    }
    if (report.task.answered && report.task.id != 0) {
        out += "Faulting task: " + taskText(report.task) + "\n";
        std::map<int, uint64_t> registers(report.taskRegisters.begin(),
                                          report.taskRegisters.end());
        // The pc comes from the saved registers, so this line appears even without a backtrace.
        // Only the function name depends on frame 0, the newest.
        if (auto pc = registers.find(kRegPc); pc != registers.end()) {
            out += "Faulting instruction: " + hex32(pc->second) +
                   (report.frames.empty() || report.frames[0].procedure.empty()
                        ? std::string()
                        : " in " + report.frames[0].procedure) +
                   "\n";
        }
        if (!report.frames.empty()) {
            out += "Backtrace of the task from the faulting instruction:\n";
            for (size_t f = 0; f < report.frames.size(); ++f) {
                const StackFrame &frame = report.frames[f];
                out += "#" + std::to_string(f) + "  " + hex32(frame.pc) + " in " +
                       (frame.procedure.empty() ? std::string("??") : frame.procedure) + "\n";
            }
        }
    }
    for (const std::string &note : report.notes) {
        out += "(" + note + ")\n";
    }
    return out;
}

Json faultJson(const FaultReport &report) {
    // The top-level keys are the same for every report, with null or an empty container where
    // something is not known, so a consumer need not test for missing keys.
    Json out = Json::object();
    const char *architecture = profileName(report.profile);
    out["architecture"] = *architecture ? Json(architecture) : Json(nullptr);
    if (!report.cpuRead) {
        // Null means xPSR could not be read. Thread mode is different: an object with number 0 and
        // a null name.
        out["exception"] = nullptr;
    } else {
        Json e = Json::object();
        e["number"] = report.exception;
        e["name"] = report.exception == 0 ? Json(nullptr) : Json(report.exceptionName);
        out["exception"] = std::move(e);
    }
    Json status = Json::object();
    for (const FaultStatusRegister &reg : report.status) {
        if (!reg.read) {
            // An unread register stays in the object as null, whereas on Armv6-M the whole object
            // is empty.
            status[reg.name] = nullptr;
            continue;
        }
        Json r = Json::object();
        r["value"] = hex32(reg.value);
        r["bits"] = reg.bitNames;
        status[reg.name] = std::move(r);
    }
    out["fault_status"] = std::move(status);
    out["stack_overflow"] = report.stackOverflow;
    if (report.task.answered && report.task.id != 0) {
        Json task = Json::object();
        task["id"] = hex32(report.task.id);
        task["name"] = report.task.name.empty() ? Json(nullptr) : Json(report.task.name);
        out["task"] = std::move(task);
    } else {
        out["task"] = nullptr;
    }
    Json regs = Json::object();
    // Empty when no task was found, because analyseFault returns before copying the registers.
    for (const auto &[number, value] : report.taskRegisters) {
        regs[std::string(hostRegisterName(number))] = hex32(value);
    }
    out["registers"] = std::move(regs);
    Json frames = Json::array();
    for (const StackFrame &frame : report.frames) {
        Json f = Json::object();
        f["pc"] = hex32(frame.pc);
        f["function"] = frame.procedure.empty() ? Json(nullptr) : Json(frame.procedure);
        frames.push_back(std::move(f));
    }
    out["backtrace"] = std::move(frames);
    out["notes"] = report.notes;
    return out;
}

} // namespace rimuhost
