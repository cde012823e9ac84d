// Task registers as the host reads and writes them: from the processor for the live task and
// the FP owner, from the saved contexts on the task stacks for every other task.
#include <gtest/gtest.h>

#include "kernel_systems.h"

using tarnsim::RimuKernelOptions;
using tarnsim::RimuStopState;
using tarnsim::RimuSystemBuilder;
using tarnsim::RimuTaskSpec;

namespace {

// Tasks in every frame shape: with and without FP part, with the alignment word, and the FP owner.
struct RegisterSystem {
    // Kept next to the options it was built from, because the tests ask it for task addresses and
    // expected register values after the target has been made.
    RimuSystemBuilder builder;
    explicit RegisterSystem(const RimuKernelOptions &options, const RimuStopState &stop)
        : builder(options) {
        // The order of the addTask calls fixes the task numbers used below: 0 is the running task,
        // 1 has an FP frame, 2 the alignment word, 3 both, 4 is the FP owner and 5 is plain. A
        // task inserted in between would shift the numbers in StopAt and in the write test.
        builder.addTask(KernelTask("running"));
        RimuTaskSpec spec = KernelTask("fp frame");
        spec.fpFrame = true;
        builder.addTask(spec);
        // Starting from a new spec clears fpFrame, so this task has the alignment word alone.
        spec = KernelTask("aligned");
        spec.alignWord = true;
        builder.addTask(spec);
        spec = KernelTask("aligned fp");
        spec.alignWord = true;
        spec.fpFrame = true;
        builder.addTask(spec);
        builder.addTask(KernelTask("fp owner"));
        builder.addTask(KernelTask("plain"));
        builder.setStopState(stop);
    }
};

// Tasks 0 and 4 are the "running" and "fp owner" tasks of RegisterSystem. Giving the FP registers
// to a task that is not running makes the module find one task's core registers and another task's
// FP registers in the processor.
RimuStopState StopAt(uint32_t interruptLevel) {
    RimuStopState stop;
    stop.runningTask = 0;
    stop.fpTask = 4;
    stop.interruptLevel = interruptLevel;
    return stop;
}

// Reads every host register of every task and compares with what the builder put there.
void KernelCheckAllRegisters(const RimuKernelOptions &options, const RimuStopState &stop) {
    // The stop state is passed to the builder as well, so its expected values already take into
    // account which registers are live in the processor.
    RegisterSystem system(options, stop);
    KernelSession session(KernelBuild(system.builder));
    // Nothing below makes sense without the kernel record, so a failed TargetInit ends the check
    // here.
    ASSERT_REPLY(session, session.targetInit(), KernelTargetInitReply(0));
    // Six is the number of tasks RegisterSystem adds; a task added there needs this bound raised
    // to be covered.
    for (uint32_t task = 0; task < 6; ++task) {
        uint32_t address = system.builder.taskAddress(task);
        for (int reg = 0; reg < tarnsim::kRegCount; ++reg) {
            SCOPED_TRACE("task " + std::to_string(task) + ", register " + std::to_string(reg));
            std::string response = session.call("OSA_Client_TaskRegisterRead",
                                                "\"taskId\":" + std::to_string(address) +
                                                    ",\"register\":" + std::to_string(reg));
            uint32_t expected = 0;
            // The builder returns true when it knows a value for this task and register, and the
            // answer must then match it exactly. Registers from kRegMsp on for which it has none
            // must be refused with status 1.
            if (system.builder.savedRegister(task, reg, &expected)) {
                EXPECT_EQ(response, session.reply(KernelNumberAnswer("value", expected)));
            } else if (reg >= tarnsim::kRegMsp) {
                EXPECT_EQ(response, session.reply(KernelStatusOnly(1)));
            }
            // A refused read is reported by its status alone and prints no message to the user.
            EXPECT_EQ(session.messages(), std::vector<std::string>{});
        }
    }
}

} // namespace

TEST(KernelRegisters, EveryRegisterOfEveryTaskAtTaskLevel) {
    KernelCheckAllRegisters({}, StopAt(0));
}

// Differs from the test before it just in the interrupt level, 2 instead of 0; the tasks and the
// owner of the FP registers stay the same.
TEST(KernelRegisters, EveryRegisterOfEveryTaskInAnInterrupt) {
    KernelCheckAllRegisters({}, StopAt(2));
}

TEST(KernelRegisters, EveryRegisterWithoutTheExceptionReturnOffsetOrThePendsvTest) {
    // Both kernel symbols are taken away together, and the answers must still equal what the
    // builder saved.
    RimuKernelOptions options;
    options.hasExcReturnOffset = false;
    options.hasPendsv = false;
    KernelCheckAllRegisters(options, StopAt(0));
}

TEST(KernelRegisters, EveryRegisterOnABigEndianTarget) {
    RimuKernelOptions options;
    options.bigEndian = true;
    KernelCheckAllRegisters(options, StopAt(0));
}

TEST(KernelRegisters, WritesGoToTheProcessorOrToTheSavedContext) {
    // The system is rebuilt for each byte order, so the writes of the first pass cannot affect the
    // second.
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        RimuKernelOptions options;
        options.bigEndian = bigEndian;
        RegisterSystem system(options, StopAt(0));
        KernelSession session(KernelBuild(system.builder));
        ASSERT_REPLY(session, session.targetInit(), KernelTargetInitReply(0));
        tarnsim::Target &target = session.target();

        uint32_t running = system.builder.taskAddress(0);
        EXPECT_REPLY(
            session,
            session.call("OSA_Client_TaskRegisterWrite", "\"taskId\":" + std::to_string(running) +
                                                             ",\"register\":4,\"value\":305419896"),
            KernelStatusOnly(0));
        // Read back from the processor itself and not through the module, so a write that went to
        // the task's stack would be noticed. 305419896 is 0x12345678.
        uint64_t processor = 0;
        ASSERT_TRUE(target.readRegister(4, &processor));
        EXPECT_EQ(processor, 305419896u);

        // A switched-out task: exactly its saved r4 changes on its stack, in target byte order.
        uint32_t plain = system.builder.taskAddress(5);
        // The whole stack area is copied before and after the write, because a comparison of all
        // of it also shows bytes changed by mistake outside the saved r4.
        uint64_t start =
            KernelEvaluate(target, "((RIMU_TASK *)" + std::to_string(plain) + ")->stack_start");
        uint64_t size =
            KernelEvaluate(target, "((RIMU_TASK *)" + std::to_string(plain) + ")->stack_size");
        std::vector<uint8_t> before(size), after(size);
        ASSERT_TRUE(target.readMemory(start, size, before.data()));
        std::string task = "\"taskId\":" + std::to_string(plain);
        EXPECT_REPLY(session,
                     session.call("OSA_Client_TaskRegisterWrite",
                                  task + ",\"register\":4,\"value\":287454020"),
                     KernelStatusOnly(0));
        ASSERT_TRUE(target.readMemory(start, size, after.data()));
        // Collects the offsets of the bytes that differ, in rising order, so changed[0] is the
        // lowest address of the written word.
        std::vector<size_t> changed;
        for (size_t i = 0; i < size; ++i) {
            if (before[i] != after[i])
                changed.push_back(i);
        }
        // 287454020 is 0x11223344, whose four bytes all differ. The count is 4 only if each of
        // them also differs from the byte that r4 held before at the same place.
        ASSERT_EQ(changed.size(), 4u);
        uint64_t word = 0;
        // readUnsigned decodes in the target's byte order, so a word stored the wrong way round
        // would come back as 0x44332211.
        ASSERT_TRUE(target.readUnsigned(start + changed[0], 4, &word));
        EXPECT_EQ(word, 287454020u);
        EXPECT_REPLY(session, session.call("OSA_Client_TaskRegisterRead", task + ",\"register\":4"),
                     KernelNumberAnswer("value", 287454020u));

        // The stack pointer of a switched-out task is computed and cannot be written.
        EXPECT_REPLY(
            session,
            session.call("OSA_Client_TaskRegisterWrite", task + ",\"register\":13,\"value\":4096"),
            KernelStatusOnly(1));
        // The buffer for the old contents is reused for a new copy. Being equal to the copy made
        // after the r4 write proves that the refused write left the stack alone.
        ASSERT_TRUE(target.readMemory(start, size, before.data()));
        EXPECT_EQ(before, after);
        EXPECT_TRUE(session.pluginRequests().size() > 0);
    }
}

// Sets the map entry of kRegMsp to 0 and expects the word at stack_last itself, with no offset
// added, whether or not the frame has an FP part.
TEST(KernelRegisters, CodeZeroReadsWordZeroInBothFrameLayouts) {
    for (bool fpFrame : {false, true}) {
        SCOPED_TRACE(fpFrame ? "frame with FP part" : "frame without FP part");
        RimuSystemBuilder builder;
        // The first task takes the processor, so the second one is read from its saved context.
        builder.addTask(KernelTask("running"));
        RimuTaskSpec spec = KernelTask("switched out");
        spec.fpFrame = fpFrame;
        builder.addTask(spec);
        // Without this entry the register would be one that the module refuses for a switched-out
        // task; the map alone makes it readable.
        builder.setRegisterMapEntry(tarnsim::kRegMsp, 0);
        KernelSession session(KernelBuild(builder));
        ASSERT_REPLY(session, session.targetInit(), KernelTargetInitReply(0));
        uint32_t task = builder.taskAddress(1);
        uint64_t stackLast = KernelEvaluate(
            session.target(), "((RIMU_TASK *)" + std::to_string(task) + ")->stack_last");
        // The expected value is taken from target memory at stack_last, so the test does not
        // depend on what the builder stores there.
        uint64_t word = 0;
        ASSERT_TRUE(session.target().readUnsigned(stackLast, 4, &word));
        EXPECT_REPLY(session,
                     session.call("OSA_Client_TaskRegisterRead",
                                  "\"taskId\":" + std::to_string(task) +
                                      ",\"register\":" + std::to_string(tarnsim::kRegMsp)),
                     KernelNumberAnswer("value", word));
    }
}
