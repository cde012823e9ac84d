// Laying out where the target stopped: the processor's registers, the call stack, and the
// running and floating-point task variables.
#include "tarnsim/model/rimu_frames.h"
#include "tarnsim/model/rimu_builder_layout.h"

namespace rimuhost {

using namespace rimu_layout;

// True when the processor holds the running task's registers (at task level, not in start-up).
bool RimuSystemBuilder::runningTaskIsLive() const {
    return stop_.runningTask >= 0 && stop_.interruptLevel == 0 && stop_.procedure.empty() &&
           stop_.bootSection.empty();
}

// The processor's registers and the call stack for where the target is stopped, and the
// running and floating-point task variables.
void RimuSystemBuilder::layoutProcessor(BuildState &b) const {
    Inferior &t = b.t;
    Layout &L = b.L;
    const int32_t running = stop_.runningTask;
    L.w32(b.vRunning, running >= 0 ? taskAddresses_[static_cast<uint32_t>(running)] : 0);
    if (b.vFpTask) {
        L.w32(b.vFpTask,
              stop_.fpTask >= 0 ? taskAddresses_[static_cast<uint32_t>(stop_.fpTask)] : 0);
    }
    const uint32_t isrContext = 0xEE; // the register pattern of the interrupt handler
    uint32_t msp = b.systemStack + kSystemStackSize - 0x40;
    for (int r = 0; r < kRegCount; ++r) {
        t.writeRegister(r, 0);
    }
    if (stop_.fpTask >= 0) {
        const std::vector<uint32_t> &fr = taskRegisters_[static_cast<uint32_t>(stop_.fpTask)];
        for (int r = kRegS0; r <= kRegFpscr; ++r) {
            t.writeRegister(r, fr[static_cast<size_t>(r)]);
        }
    }
    t.writeRegister(kRegMsp, msp);
    std::vector<StackFrame> frames;
    if (!stop_.procedure.empty() || !stop_.bootSection.empty()) {
        uint32_t pc =
            stop_.bootSection.empty() ? L.function(stop_.procedure) + 0x8 : bootSectionPc(b);
        std::string proc = stop_.procedure;
        SymbolInfo fn;
        uint64_t offset = 0;
        if (proc.empty() && t.symbolFromAddress(pc, &fn, &offset)) {
            proc = fn.name;
        }
        frames.push_back({proc, pc});
        if (!stop_.outerProcedure.empty()) {
            frames.push_back({stop_.outerProcedure, L.function(stop_.outerProcedure) + 0x10});
        }
        t.writeRegister(kRegSp, msp);
        t.writeRegister(kRegXpsr, kXpsrThumb);
    } else if (runningTaskIsLive()) {
        uint32_t r = static_cast<uint32_t>(running);
        const std::vector<uint32_t> &rr = taskRegisters_[r];
        for (int reg = 0; reg <= kRegXpsr; ++reg) {
            t.writeRegister(reg, rr[static_cast<size_t>(reg)]);
        }
        t.writeRegister(kRegSp, b.liveSp);
        t.writeRegister(kRegPsp, b.liveSp);
        t.writeRegister(kRegControl, stop_.fpTask == running ? 6 : 2); // PSP, FPCA when FP
        frames.push_back({entryName(tasks_[r], r), rr[kRegPc]});
        frames.push_back({"rimu_task_shell", L.function("rimu_task_shell") + 0x10});
        // The running task's special registers are the processor's too.
        for (int reg = kRegMsp; reg <= kRegControl; ++reg) {
            uint64_t v = 0;
            t.readRegister(reg, &v);
            taskRegisters_[r][static_cast<size_t>(reg)] = static_cast<uint32_t>(v);
            taskRegisterKnown_[r][static_cast<size_t>(reg)] = true;
        }
    } else if (stop_.interruptLevel != 0) {
        for (int r = 0; r <= kRegR12; ++r) {
            t.writeRegister(r, registerValue(isrContext, r));
        }
        uint32_t pc = L.function("rimu_cpu_systick_handler") + 0x0C;
        t.writeRegister(kRegSp, msp);
        t.writeRegister(kRegLr, kExcReturnNoFp);
        t.writeRegister(kRegPc, pc);
        t.writeRegister(kRegXpsr, kXpsrThumb | 15); // exception number 15: SysTick
        frames.push_back({"rimu_cpu_systick_handler", pc});
        if (running >= 0) {
            uint32_t r = static_cast<uint32_t>(running);
            frames.push_back({entryName(tasks_[r], r), taskRegisters_[r][kRegPc]});
            t.writeRegister(kRegPsp, taskRegisters_[r][kRegSp]);
        }
    } else {
        uint32_t pc = L.function("rimu_kernel_idle_loop") + 0x06;
        t.writeRegister(kRegSp, msp);
        t.writeRegister(kRegLr, L.function("rimu_kernel_start") + 0x21);
        t.writeRegister(kRegPc, pc);
        t.writeRegister(kRegXpsr, kXpsrThumb);
        frames.push_back({"rimu_kernel_idle_loop", pc});
        frames.push_back({"rimu_kernel_start", L.function("rimu_kernel_start") + 0x20});
        frames.push_back({"main", L.function("main") + 0x30});
    }
    t.setCallStack(std::move(frames));
}

// A pc inside the stop state's boot section. The reset and boot text sections exist in every
// program; any other section (or a three-underscore spelling) gets its labels here.
uint32_t RimuSystemBuilder::bootSectionPc(BuildState &b) const {
    const std::string &sec = stop_.bootSection;
    const Inferior::Symbol *begin =
        stop_.bootSectionTripleUnderscore ? nullptr : b.t.findSymbol("__zarnbegin_" + sec);
    if (begin && sec == "boottext") {
        return b.L.function("rimu_boot_copy") + 0x8;
    }
    if (begin) {
        return static_cast<uint32_t>(begin->address) + 0x10;
    }
    std::string prefix = stop_.bootSectionTripleUnderscore ? "___zarn" : "__zarn";
    uint32_t start = kFlashBase + 0x38000;
    b.t.addLabel(prefix + "begin_" + sec, start);
    b.t.addLabel(prefix + "end_" + sec, start + 0x100);
    b.L.function("rimu_boot_" + sec, start);
    return start + 0x10;
}

} // namespace rimuhost
