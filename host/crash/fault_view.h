// The fault view of a stopped or dumped target: the fault status registers, the faulting task
// and its backtrace from the faulting instruction.
#pragma once

#include "host/elf/call_stack.h"
#include "host/wire/host_json.h"
#include "host/session/session.h"
#include "host/program/inferior.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rimuhost {

// One fault status register as read through the target's memory.
struct FaultStatusRegister {
    const char *name = "";             // "CFSR"
    uint64_t address = 0;              // its System Control Block address
    bool read = false;                 // false when the source holds no memory there
    uint32_t value = 0;
    std::vector<std::string> bitNames; // the bits set, by their architectural names
    std::vector<std::string> meanings; // what each of them says, in the same order
};

struct FaultReport {
    MProfile profile = MProfile::Unknown; // the program's architecture (its ELF's attributes)
    bool cpuRead = false;                 // the CPU's xPSR could be read
    uint32_t exception = 0;               // the active exception number (IPSR), 0 in thread mode
    std::string exceptionName;
    std::vector<FaultStatusRegister> status; // CFSR, HFSR, MMFAR, BFAR (none on Armv6-M)
    bool stackOverflow = false; // Armv8-M's STKOF: a stack pointer went below its limit
    CurrentTask task;           // the task the kernel ran when the fault was taken
    std::vector<std::pair<int, uint64_t>> taskRegisters; // its saved context, from the plugin
    std::vector<StackFrame> frames; // its backtrace from the faulting instruction
    std::vector<std::string> notes; // what could not be shown, and why
};

// The fault view: the fault status registers the program's architecture has (read through
// target's memory: a dump holds them only if it saved that range; Armv6-M has none, its
// faults are all HardFault; STKOF only on Armv8-M, a stack overflow of the faulting task),
// the exception the CPU is in, the current task as the plugin
// named it (current) with the registers the plugin gives for it, and that task's backtrace
// from its saved pc, unwound through its own context. Nothing is asked of the plugin here.
FaultReport analyseFault(const Inferior &target, const CallFrameUnwinder &unwinder,
                         const CurrentTask &current,
                         const std::vector<std::pair<int, uint64_t>> &taskRegisters);

// A task's backtrace from its registers as the plugin gave them (a saved context, or the CPU's
// for the running task): memory from the target, at most maxFrames frames, newest first.
std::vector<StackFrame> unwindTaskContext(const Inferior &target, const CallFrameUnwinder &unwinder,
                                          const std::vector<std::pair<int, uint64_t>> &registers,
                                          size_t maxFrames);

// The registers of one task as a session's registers table gives them (runSession with
// allRegisters): (host register number, value) for each the plugin answered.
std::vector<std::pair<int, uint64_t>> taskRegistersOf(const SessionReport &report,
                                                      uint64_t taskId);

// The fault view as text and as one JSON document ({"architecture", "exception",
// "fault_status", "stack_overflow", "task", "registers", "backtrace", "notes"}).
std::string faultText(const FaultReport &report);
Json faultJson(const FaultReport &report);

} // namespace rimuhost
