// Laying out one task: its stack, floating-point area, saved context and RIMU_TASK members.
#include "tarnsim/model/rimu_frames.h"
#include "tarnsim/model/rimu_builder_layout.h"

namespace rimuhost {

namespace {

struct TaskStatusFunction {
    uint8_t status;
    const char *function; // where a task in that status was switched out
};
const TaskStatusFunction kSwitchPoints[] = {
    {kTaskExited, "rimu_task_shell"},      {kTaskHalted, "rimu_task_suspend"},
    {kTaskSleep, "rimu_task_sleep"},       {kTaskQueue, "rimu_queue_receive"},
    {kTaskSemaphore, "rimu_sem_get"},      {kTaskEventFlags, "rimu_eflags_get"},
    {kTaskBlockPool, "rimu_bpool_alloc"},  {kTaskMutex, "rimu_mutex_get"},
    {kTaskMemoryPool, "rimu_mpool_alloc"},
};

} // namespace

using namespace rimu_layout;

// One task: its stack, floating-point area, saved context, and RIMU_TASK members.
void RimuSystemBuilder::layoutTask(BuildState &b, uint32_t i) const {
    const RimuKernelOptions &o = options_;
    Layout &L = b.L;
    KernelTypes &k = b.k;
    const RimuTaskSpec &s = tasks_[i];
    uint32_t a = taskAddresses_[i];
    uint32_t stackSize = alignUp(std::max<uint32_t>(s.stackSize, 512), 8);
    uint32_t stackStart;
    if (s.onSystemStack && !b.systemStackUsed) {
        b.systemStackUsed = true;
        stackStart = b.systemStack;
        stackSize = kSystemStackSize;
    } else {
        stackStart = L.ram(stackSize, 8);
    }
    uint32_t top = stackStart + stackSize;
    bool usesFp = s.fpFrame || stop_.fpTask == static_cast<int32_t>(i);
    bool fullFrame = s.fpFrame || !o.hasExcReturnOffset;
    uint32_t frameWords = fullFrame ? kFullFrameWords : kShortFrameWords;
    // Without rimu_cpu_pendsv_enter the kernel never stacks with an alignment word.
    bool align = s.alignWord && o.hasPendsv;
    uint32_t below = usesFp ? kFpAreaWords * 4 : 0;
    uint32_t sp = alignUp(top - below - std::min(s.stackUsed, stackSize / 2), 8) - 8;
    if (align) {
        sp -= 4; // an odd word: the exception entry inserts one to align the frame
    }
    uint32_t frameTop = align ? sp - 4 : sp;
    uint32_t stackLast = frameTop - frameWords * 4;

    std::vector<uint32_t> &regs = taskRegisters_[i];
    std::vector<bool> &known = taskRegisterKnown_[i];
    for (int r = 0; r <= kRegR12; ++r) {
        regs[static_cast<size_t>(r)] = registerValue(i, r);
        known[static_cast<size_t>(r)] = true;
    }
    const char *switchPoint = nullptr;
    for (const TaskStatusFunction &f : kSwitchPoints) {
        if (f.status == b.status[i]) {
            switchPoint = f.function;
        }
    }
    regs[kRegSp] = sp;
    regs[kRegLr] = b.entries[i] + 0x31;
    regs[kRegPc] = switchPoint ? L.function(switchPoint) + 0x1C : b.entries[i] + 0x24;
    regs[kRegXpsr] = kXpsrThumb | (align ? kXpsrAligned : 0);
    known[kRegSp] = known[kRegLr] = known[kRegPc] = known[kRegXpsr] = true;
    if (usesFp) {
        for (int r = kRegS0; r <= kRegFpscr; ++r) {
            regs[static_cast<size_t>(r)] = registerValue(i, r);
            known[static_cast<size_t>(r)] = true;
        }
        // The FPU owner's registers are in the processor; its stack area is out of date.
        bool stale = stop_.fpTask == static_cast<int32_t>(i);
        for (uint32_t n = 0; n <= 32; ++n) {
            uint32_t v =
                regs[static_cast<size_t>(n < 32 ? kRegS0 + static_cast<int>(n) : kRegFpscr)];
            L.w32(top - 4 * (n + 1), stale ? ~v : v);
        }
    }

    // The live task's context on its stack is an old one: its registers are in the processor.
    bool live = static_cast<int32_t>(i) == stop_.runningTask && runningTaskIsLive();
    std::vector<uint32_t> frame = savedFrameWords(regs, fullFrame, s.fpFrame, usesFp, live);
    for (uint32_t w = 0; w < frame.size(); ++w) {
        L.w32(stackLast + 4 * w, frame[w]);
    }
    if (live) {
        b.liveSp = sp;
    }

    L.put(a, k.task, "stack_last", stackLast);
    L.put(a, k.task, "run_count", 100 + 37 * i);
    L.put(a, k.task, "status", b.status[i]);
    L.put(a, k.task, "static_priority", s.staticPriority);
    L.put(a, k.task, "active_priority",
          s.activePriority < 0 ? s.staticPriority : static_cast<uint32_t>(s.activePriority));
    L.put(a, k.task, "preempt_threshold",
          s.preemptThreshold < 0 ? s.staticPriority : static_cast<uint32_t>(s.preemptThreshold));
    L.put(a, k.task, "stack_start", stackStart);
    L.put(a, k.task, "stack_size", stackSize);
    L.put(a, k.task, "entry", b.entries[i] | 1);
    L.put(a, k.task, "entry_input", i);
    L.put(a, k.task, "time_slice", s.timeSlice);
    L.put(a, k.task, "remaining_time_slice", s.remainingTimeSlice);
    L.put(a, k.task, "owned_mutex_count", b.ownedCount[i]);
    L.put(a, k.task, "slot", i);
    L.put(a, k.task, "terminated", s.terminated);
    L.putMask(a + Layout::offsetOf(k.task, "mutex_waiters_mask"), b.ownerWaiters[i]);
    L.put(a, k.task, "pending.parent", b.parent[i]);
    L.put(a, k.task, "exit_code", s.exitCode);
    L.w32(b.vSched + 4 * i, a);
}

} // namespace rimuhost
