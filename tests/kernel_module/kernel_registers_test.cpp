// Task registers as the host reads and writes them: from the processor for the live task and
// the FP owner, from the saved contexts on the task stacks for every other task.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "kernel_systems.h"

using rimuhost::RimuKernelOptions;
using rimuhost::RimuStopState;
using rimuhost::RimuSystemBuilder;
using rimuhost::RimuTaskSpec;

namespace {

// A task whose saved context has the given frame shape.
RimuTaskSpec FrameTask(const char *name, bool fpFrame, bool alignWord) {
    RimuTaskSpec desc = KernelTask(name);
    desc.fpFrame = fpFrame;
    desc.alignWord = alignWord;
    return desc;
}

// Tasks in every frame shape: with and without FP part, with the alignment word, and the FP owner.
struct RegisterSystem {
    RimuSystemBuilder builder;
    explicit RegisterSystem(const RimuKernelOptions &options, const RimuStopState &stop)
        : builder(options) {
        builder.addTask(KernelTask("running"));
        builder.addTask(FrameTask("fp frame", true, false));
        builder.addTask(FrameTask("aligned", false, true));
        builder.addTask(FrameTask("aligned fp", true, true));
        builder.addTask(KernelTask("fp owner"));
        builder.addTask(KernelTask("plain"));
        builder.setStopState(stop);
    }
};

RimuStopState StopAt(uint32_t interruptLevel) {
    RimuStopState stop;
    stop.runningTask = 0;
    stop.fpTask = 4;
    stop.interruptLevel = interruptLevel;
    return stop;
}

// The OsaInit member by which a host asks for the stop cache.
const char kStopCache[] = "\"stopCache\":1";

// Reads every host register of every task and compares with what the builder put there, with
// and without the host's stop cache; *hostRequests counts the plugin's requests of the reads.
void KernelCheckRegistersOnce(const RimuKernelOptions &options, const RimuStopState &stop,
                              bool stopCache, size_t *hostRequests) {
    RegisterSystem system(options, stop);
    KernelSession session(KernelBuild(system.builder), stopCache ? kStopCache : "");
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    *hostRequests = 0;
    for (uint32_t task = 0; task < 6; ++task) {
        uint32_t address = system.builder.taskAddress(task);
        for (int reg = 0; reg < rimuhost::kRegCount; ++reg) {
            SCOPED_TRACE("task " + std::to_string(task) + ", register " + std::to_string(reg));
            std::string response = session.call("OSA_Client_TaskRegisterRead",
                                                "\"taskId\":" + std::to_string(address) +
                                                    ",\"register\":" + std::to_string(reg));
            uint32_t expected = 0;
            if (system.builder.savedRegister(task, reg, &expected)) {
                EXPECT_EQ(response, session.reply(KernelNumberAnswer("value", expected)));
            } else if (reg >= rimuhost::kRegMsp) {
                EXPECT_EQ(response, session.reply(KernelStatusOnly(1)));
            }
            EXPECT_EQ(session.messages(), std::vector<std::string>{});
            *hostRequests += session.pluginRequests().size();
        }
    }
}

void KernelCheckAllRegisters(const RimuKernelOptions &options, const RimuStopState &stop) {
    size_t asked = 0, cached = 0;
    {
        SCOPED_TRACE("without the stop cache");
        KernelCheckRegistersOnce(options, stop, false, &asked);
    }
    {
        SCOPED_TRACE("with the stop cache");
        KernelCheckRegistersOnce(options, stop, true, &cached);
    }
    // Each switched-out task's context is found once, not once per register.
    EXPECT_LT(cached * 4, asked);
}

} // namespace

TEST(KernelRegisters, EveryRegisterOfEveryTaskAtTaskLevel) {
    KernelCheckAllRegisters({}, StopAt(0));
}

TEST(KernelRegisters, EveryRegisterOfEveryTaskInAnInterrupt) {
    KernelCheckAllRegisters({}, StopAt(2));
}

TEST(KernelRegisters, EveryRegisterWithoutTheExceptionReturnOffsetOrThePendsvTest) {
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
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        RimuKernelOptions options;
        options.bigEndian = bigEndian;
        RegisterSystem system(options, StopAt(0));
        KernelSession session(KernelBuild(system.builder));
        ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
        rimuhost::Inferior &target = session.target();

        uint32_t running = system.builder.taskAddress(0);
        EXPECT_REPLY(
            session,
            session.call("OSA_Client_TaskRegisterWrite", "\"taskId\":" + std::to_string(running) +
                                                             ",\"register\":4,\"value\":305419896"),
            KernelStatusOnly(0));
        uint64_t processor = 0;
        ASSERT_TRUE(target.readRegister(4, &processor));
        EXPECT_EQ(processor, 305419896u);

        // A switched-out task: exactly its saved r4 changes on its stack, in target byte order.
        uint32_t plain = system.builder.taskAddress(5);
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
        std::vector<size_t> changed;
        for (size_t i = 0; i < size; ++i) {
            if (before[i] != after[i])
                changed.push_back(i);
        }
        ASSERT_EQ(changed.size(), 4u);
        uint64_t word = 0;
        ASSERT_TRUE(target.readUnsigned(start + changed[0], 4, &word));
        EXPECT_EQ(word, 287454020u);
        EXPECT_REPLY(session, session.call("OSA_Client_TaskRegisterRead", task + ",\"register\":4"),
                     KernelNumberAnswer("value", 287454020u));

        // The stack pointer of a switched-out task is computed and cannot be written.
        EXPECT_REPLY(
            session,
            session.call("OSA_Client_TaskRegisterWrite", task + ",\"register\":13,\"value\":4096"),
            KernelStatusOnly(1));
        ASSERT_TRUE(target.readMemory(start, size, before.data()));
        EXPECT_EQ(before, after);
        EXPECT_TRUE(session.pluginRequests().size() > 0);
    }
}

// With the host's stop cache, a saved context read once serves the stop: a register write
// and a TargetNotify (a new stop) read it again.
TEST(KernelRegisters, TheStopCacheLastsUntilAWriteOrTheNextStop) {
    RegisterSystem system({}, StopAt(0));
    KernelSession session(KernelBuild(system.builder), kStopCache);
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    rimuhost::Inferior &target = session.target();
    uint32_t plain = system.builder.taskAddress(5);
    std::string task = "\"taskId\":" + std::to_string(plain);
    uint64_t stackLast =
        KernelEvaluate(target, "((RIMU_TASK *)" + std::to_string(plain) + ")->stack_last");
    auto r4 = [&] { return session.call("OSA_Client_TaskRegisterRead", task + ",\"register\":4"); };
    uint32_t saved = 0;
    ASSERT_TRUE(system.builder.savedRegister(5, 4, &saved));
    EXPECT_REPLY(session, r4(), KernelNumberAnswer("value", saved));
    EXPECT_GT(session.pluginRequests().size(), 1u);
    EXPECT_REPLY(session, r4(), KernelNumberAnswer("value", saved));
    EXPECT_EQ(session.pluginRequests().size(), 0u);

    // The target's memory changes behind the plugin's back: the stop keeps its answer ...
    uint64_t r4Address = 0;
    for (uint64_t a = stackLast; a < stackLast + 64 && r4Address == 0; a += 4) {
        uint64_t word = 0;
        if (target.readUnsigned(a, 4, &word) && word == saved)
            r4Address = a;
    }
    ASSERT_NE(r4Address, 0u);
    ASSERT_TRUE(target.writeUnsigned(r4Address, 4, 0x0badf00d));
    EXPECT_REPLY(session, r4(), KernelNumberAnswer("value", saved));
    // ... until the next stop is notified.
    EXPECT_REPLY(session, session.call("OSA_Client_TargetNotify", "\"notice\":0"),
                 KernelStatusOnly(0));
    EXPECT_REPLY(session, r4(), KernelNumberAnswer("value", 0x0badf00du));

    // A write through the plugin is seen at once.
    EXPECT_REPLY(session, r4(), KernelNumberAnswer("value", 0x0badf00du));
    EXPECT_REPLY(session,
                 session.call("OSA_Client_TaskRegisterWrite", task + ",\"register\":4,\"value\":7"),
                 KernelStatusOnly(0));
    EXPECT_REPLY(session, r4(), KernelNumberAnswer("value", 7u));
}

TEST(KernelRegisters, CodeZeroReadsWordZeroInBothFrameLayouts) {
    for (bool fpFrame : {false, true}) {
        SCOPED_TRACE(fpFrame ? "frame with FP part" : "frame without FP part");
        RimuSystemBuilder builder;
        builder.addTask(KernelTask("running"));
        builder.addTask(FrameTask("switched out", fpFrame, false));
        builder.setRegisterMapEntry(rimuhost::kRegMsp, 0);
        KernelSession session(KernelBuild(builder));
        ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
        uint32_t task = builder.taskAddress(1);
        uint64_t stackLast = KernelEvaluate(
            session.target(), "((RIMU_TASK *)" + std::to_string(task) + ")->stack_last");
        uint64_t word = 0;
        ASSERT_TRUE(session.target().readUnsigned(stackLast, 4, &word));
        EXPECT_REPLY(session,
                     session.call("OSA_Client_TaskRegisterRead",
                                  "\"taskId\":" + std::to_string(task) +
                                      ",\"register\":" + std::to_string(rimuhost::kRegMsp)),
                     KernelNumberAnswer("value", word));
    }
}

namespace {

// The whole request texts the plugin is expected to send, numbered on from a first id.
struct HostRequests {
    uint64_t context;
    int64_t id;
    std::vector<std::string> texts;

    void add(const std::string &method, const std::string &params) {
        texts.push_back("{\"jsonrpc\":\"2.0\",\"method\":\"OSA_Service_" + method +
                        "\",\"params\":{\"context\":" + std::to_string(context) + "," + params +
                        "},\"id\":" + std::to_string(id++) + "}");
    }
    void eval(const std::string &expression) {
        add("ExpressionEval",
            "\"expression\":\"" + expression + "\",\"valueType\":11,\"searchFlag\":0");
    }
    void read(uint64_t address, uint32_t bytes) {
        add("MemoryRead", "\"memorySpace\":4,\"address\":" + std::to_string(address) +
                              ",\"count\":" + std::to_string(bytes));
    }
    // A kernel variable read: its address, then its bytes.
    void var(const rimuhost::Inferior &target, const std::string &expression, uint32_t bytes) {
        eval(expression);
        read(KernelEvaluate(target, expression), bytes);
    }
};

// The id the plugin gave its first request of the last call.
int64_t FirstRequestId(const KernelSession &session) {
    if (session.pluginRequests().empty())
        return -1;
    const std::string &first = session.pluginRequests().front();
    return std::atoll(first.c_str() + first.rfind("\"id\":") + 5);
}

} // namespace

// The host requests of register reads, in the order the plugin makes them: the saved context
// is found from stack_last and, when the kernel has the offset, the saved exception return
// value; a frame without FP part also reads skip and count; the stack pointer checks the
// saved xPSR for an alignment word; FP registers come from the top of the task's stack.
TEST(KernelRegisters, ReadsAskTheHostInTheirOrder) {
    RimuSystemBuilder builder;
    builder.addTask(KernelTask("running"));
    builder.addTask(FrameTask("aligned", false, true));
    builder.addTask(FrameTask("fp frame", true, false));
    KernelSession session(KernelBuild(builder));
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    const rimuhost::Inferior &target = session.target();
    auto member = [&](uint32_t task, const char *name) {
        return "&((RIMU_TASK *)" + std::to_string(builder.taskAddress(task)) + ")->" + name;
    };
    auto word = [&](uint64_t address) {
        uint64_t value = 0;
        EXPECT_TRUE(target.readUnsigned(address, 4, &value));
        return value;
    };
    auto savedContext = [&](HostRequests &expected, uint32_t task) {
        uint64_t sp = word(KernelEvaluate(target, member(task, "stack_last")));
        expected.var(target, member(task, "stack_last"), 4);
        expected.eval("&rimu_cpu_reg_offset_exc_return");
        expected.var(target, "&rimu_cpu_reg_offset_exc_return", 4);
        expected.read(sp + 4 * KernelEvaluate(target, "rimu_cpu_reg_offset_exc_return"), 4);
        return sp;
    };
    const uint64_t skip = KernelEvaluate(target, "rimu_cpu_reg_offset_novfp_skip");
    const uint64_t count = KernelEvaluate(target, "rimu_cpu_reg_offset_novfp_count");
    const uint64_t contextSize = KernelEvaluate(target, "rimu_kernel_reg_stack_size");

    struct ReadCase {
        const char *name;
        uint32_t task;
        int reg;
        std::function<void(HostRequests &)> expect;
    };
    const ReadCase cases[] = {
        {"live register", 0, 4,
         [&](HostRequests &e) {
             e.add("RegisterRead", "\"register\":4,\"width\":-1,\"fromDebugger\":0");
         }},
        {"stack pointer of a frame without FP part, with alignment word", 1, rimuhost::kRegSp,
         [&](HostRequests &e) {
             uint64_t sp = savedContext(e, 1);
             e.var(target, "&rimu_cpu_reg_offset_novfp_skip", 1);
             e.var(target, "&rimu_cpu_reg_offset_novfp_count", 1);
             e.read(sp + 4 * count - 4, 4);
         }},
        {"r4 of a frame without FP part", 1, 4,
         [&](HostRequests &e) {
             uint64_t sp = savedContext(e, 1);
             e.var(target, "&rimu_cpu_reg_offset_novfp_skip", 1);
             e.var(target, "&rimu_cpu_reg_offset_novfp_count", 1);
             e.read(sp + 4 * (17 - skip), 4);
         }},
        {"stack pointer of a full frame", 2, rimuhost::kRegSp,
         [&](HostRequests &e) {
             uint64_t sp = savedContext(e, 2);
             e.read(sp + contextSize - 4, 4);
         }},
        {"r4 of a full frame", 2, 4,
         [&](HostRequests &e) {
             uint64_t sp = savedContext(e, 2);
             e.read(sp + 4 * 17, 4);
         }},
        {"s0 of a task that does not own the FP registers", 2, rimuhost::kRegS0,
         [&](HostRequests &e) {
             uint64_t start = word(KernelEvaluate(target, member(2, "stack_start")));
             uint64_t size = word(KernelEvaluate(target, member(2, "stack_size")));
             e.var(target, member(2, "stack_start"), 4);
             e.var(target, member(2, "stack_size"), 4);
             e.read(start + size - 4, 4);
         }},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        session.call("OSA_Client_TaskRegisterRead",
                     "\"taskId\":" + std::to_string(builder.taskAddress(c.task)) +
                         ",\"register\":" + std::to_string(c.reg));
        HostRequests expected{session.context(), FirstRequestId(session), {}};
        c.expect(expected);
        EXPECT_EQ(session.pluginRequests(), expected.texts);
    }
}
