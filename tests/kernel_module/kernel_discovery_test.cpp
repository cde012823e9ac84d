// Kernel discovery: TargetInit on every kernel build the module tells apart, its refusals, and
// the refresh of the running-task facts.
#include <gtest/gtest.h>

#include "kernel_systems.h"

using rimuhost::RimuKernelOptions;
using rimuhost::RimuStopState;
using rimuhost::RimuSystemBuilder;
using rimuhost::RimuTaskSpec;

namespace {

// Goes with status 2 in the cases below; the refusals with status 1 each have a text of their own.
const char kNotInitialized[] = "Error: Cannot start OSA before data and bss are initialized.\n";

// One build and stop state with the outcome expected of TargetInit: status 0 for success, 1 for a
// kernel the module cannot serve and 2 for a stop too early in startup. The messages list must
// match completely, so an empty one means that nothing may be printed.
struct TargetInitCase {
    const char *name;
    RimuKernelOptions options;
    RimuStopState stop;
    int32_t status;
    std::vector<std::string> messages;
};

// Starts from the default options and applies one change, which lets a table row name just what it
// varies. The parameter is a plain function pointer, so the lambdas passed here cannot capture
// anything.
RimuKernelOptions Options(void (*change)(RimuKernelOptions &)) {
    RimuKernelOptions options;
    change(options);
    return options;
}

// The same helper for the stop state.
RimuStopState Stop(void (*change)(RimuStopState &)) {
    RimuStopState stop;
    change(stop);
    return stop;
}

// The builder is local and gone on return, so the caller has to state in advance what it wants
// changed and gets a finished target that it owns.
std::unique_ptr<rimuhost::Inferior> OneTaskSystem(const RimuKernelOptions &options,
                                               const RimuStopState &stop) {
    RimuSystemBuilder builder(options);
    builder.addTask(KernelTask("main"));
    builder.setStopState(stop);
    return KernelBuild(builder);
}

} // namespace

TEST(KernelDiscovery, TargetInitAcceptsEveryKernelBuildAndRefusesWhatItCannotServe) {
    // The first seven rows are builds that must be accepted. The next three are refused for the
    // kernel itself, by its interface version, by the size of its wait mask and by a missing
    // register map. In the last five the kernel is fine but the program has stopped in startup
    // code, recognized by the procedure, by an outer frame or by the section that holds the pc.
    const TargetInitCase cases[] = {
        {"32 tasks, mask pend lists", {}, {}, 0, {}},
        {"64 tasks", Options([](RimuKernelOptions &o) { o.maxTasks = 64; }), {}, 0, {}},
        {"list pend lists in the union",
         Options([](RimuKernelOptions &o) { o.pendAsList = o.pendInUnion = true; }),
         {},
         0,
         {}},
        {"mask pend lists in the union",
         Options([](RimuKernelOptions &o) { o.pendInUnion = true; }),
         {},
         0,
         {}},
        {"no FP owner, no TLS, no pendsv",
         Options([](RimuKernelOptions &o) { o.hasFpTask = o.hasPendsv = o.tls = false; }),
         {},
         0,
         {}},
        {"thread-local storage", Options([](RimuKernelOptions &o) { o.tls = true; }), {}, 0, {}},
        {"big-endian target", Options([](RimuKernelOptions &o) { o.bigEndian = true; }), {}, 0, {}},
        {"interface version 2",
         Options([](RimuKernelOptions &o) { o.osaVersion = 2; }),
         {},
         1,
         {"Error: OSA kernel version on target is not supported.\n"
          "       The OSA module requires target OSA kernel version 1.\n"}},
        {"a 16-task wait mask",
         Options([](RimuKernelOptions &o) { o.waitListBytes = 2; }),
         {},
         1,
         {"Error: RIMU_MAX_TASKS must be 32 or 64\n"}},
        {"no register map",
         Options([](RimuKernelOptions &o) { o.hasRegisterMap = false; }),
         {},
         1,
         {"Error: Unable to find kernel register map\n"}},
        {"stopped at _start",
         {},
         Stop([](RimuStopState &s) { s.procedure = "_start"; }),
         2,
         {kNotInitialized}},
        {"stopped at entRESET with one more underscore",
         {},
         Stop([](RimuStopState &s) { s.procedure = "_entRESET"; }),
         2,
         {kNotInitialized}},
        {"outer frame in __zarn_ind_crt0",
         {},
         Stop([](RimuStopState &s) {
             // The innermost procedure is an ordinary one, so the refusal has to come from looking
             // at its caller too.
             s.procedure = "init_board";
             s.outerProcedure = "__zarn_ind_crt0";
         }),
         2,
         {kNotInitialized}},
        {"pc in ROM_reset",
         {},
         Stop([](RimuStopState &s) { s.bootSection = "ROM_reset"; }),
         2,
         {kNotInitialized}},
        {"pc in ROM_boottext named with three underscores",
         {},
         Stop([](RimuStopState &s) {
             // The boundary symbols of a boot section can carry an additional underscore, and both
             // spellings must be found.
             s.bootSection = "ROM_boottext";
             s.bootSectionTripleUnderscore = true;
         }),
         2,
         {kNotInitialized}},
    };
    for (const TargetInitCase &c : cases) {
        SCOPED_TRACE(c.name);
        KernelSession session(OneTaskSystem(c.options, c.stop));
        EXPECT_REPLY(session, session.targetInit(), TargetInitMembers(c.status));
        // Compared as a whole list, so a refusal prints its one message and no second one after
        // it.
        EXPECT_EQ(session.messages(), c.messages);
        // Only a successful TargetInit leaves a record for the slots that need one.
        uint64_t running = KernelEvaluate(session.target(), "rimu_kernel_running_task");
        // A request that needs the kernel record shows from outside whether TargetInit kept one:
        // after status 0 it returns the running task, after 1 or 2 it answers 1.
        EXPECT_REPLY(session, session.call("OSA_Client_CurrentTaskGet", "\"checkInKernel\":1"),
                     c.status == 0 ? KernelNumberAnswer("taskId", running) : KernelStatusOnly(1));
    }
}

TEST(KernelDiscovery, ARequiredKernelValueTheHostCannotGiveRefusesWithItsMessageAndAsksNoMore) {
    // Each row pairs an expression that the module asks the host to evaluate with the message for
    // its failure. The expression must match the module's request letter for letter, because the
    // test searches for it.
    const struct {
        const char *expression;
        const char *message;
    } cases[] = {
        {"rimu_kernel_osa_version", "Error: Unable to find OSA kernel version.  OSA requires\n"
                                    "       the kernel to be built with symbol information.\n"},
        {"&((RIMU_TASK *)0)->core", "Error: Unable to parse kernel objects.  OSA requires\n"
                                    "       the kernel to be built with symbol information.\n"},
        {"rimu_kernel_max_priorities", "Error: Unable to find task priority count\n"},
        {"sizeof(struct RIMU_WAIT_LIST_STRUCT)*sizeof(RIMU_BYTE)",
         "Error: Unable to find task count\n"},
        {"rimu_kernel_reg_stack_size", "Error: Unable to find task register context size\n"},
    };
    // A run without faults comes first, to learn at which position each expression is asked for.
    // The positions are looked up and not written down, so a new request in TargetInit does not
    // break the test.
    KernelSession undisturbed(OneTaskSystem({}, {}));
    ASSERT_REPLY(undisturbed, undisturbed.targetInit(), TargetInitMembers(0));
    // Copied, because the sessions in the loop are compared against this one recording.
    const std::vector<std::string> asked = undisturbed.pluginRequests();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        // Where the value is asked for; the host answers that request with an error.
        const std::string member = std::string("\"expression\":\"") + c.expression + "\"";
        // Finds the first request with this expression. The quotes on both sides are part of the
        // search text, so a longer expression that begins the same way does not match.
        size_t index = 0;
        while (index < asked.size() && asked[index].find(member) == std::string::npos) {
            ++index;
        }
        // An expression that is not asked for at all would leave index at the end; the test stops
        // here and does not plan a fault that cannot happen.
        ASSERT_LT(index, asked.size());
        KernelSession session(OneTaskSystem({}, {}));
        // The fault plan counts requests from 1 and index counts from 0. An expression found at
        // index 4 is the fifth request, and that single request fails.
        session.setFaultPlan({rimuhost::FaultMode::Error, int64_t(index) + 1, 1});
        EXPECT_REPLY(session, session.targetInit(), TargetInitMembers(1));
        EXPECT_EQ(session.messages(), std::vector<std::string>{c.message});
        // The requests up to the failed one, then the message: nothing after it is asked.
        EXPECT_EQ(session.pluginRequests().size(), index + 2);
    }
}

// A boot section is a half-open range: its begin address belongs to it, its end address is already
// the next code.
TEST(KernelDiscovery, APcAtTheEndOfABootSectionIsNotRefused) {
    for (const char *symbol : {"__zarnend_ROM_reset", "__zarnbegin_ROM_reset"}) {
        SCOPED_TRACE(symbol);
        std::unique_ptr<rimuhost::Inferior> target =
            OneTaskSystem({}, Stop([](RimuStopState &s) { s.bootSection = "ROM_reset"; }));
        // Building with bootSection set provides the section's two symbols; the pc is then moved
        // onto one of them. This has to happen before the target is moved into the session.
        ASSERT_TRUE(target->writeRegister(rimuhost::kRegPc, KernelEvaluate(*target, symbol)));
        KernelSession session(std::move(target));
        // The begin symbol serves as a check on the test itself, since it must still give the
        // refusal with status 2.
        bool atBegin = std::string(symbol) == "__zarnbegin_ROM_reset";
        EXPECT_REPLY(session, session.targetInit(), TargetInitMembers(atBegin ? 2 : 0));
    }
}

TEST(KernelDiscovery, SlotsThatNeedTheTargetRecordAnswerOneBeforeTargetInit) {
    KernelSession session(OneTaskSystem({}, {}));
    // Most of these arguments would be acceptable after TargetInit, so the status 1 is due to the
    // missing record.
    const std::pair<const char *, const char *> requests[] = {
        {"OSA_Client_TargetNotify", "\"notice\":0"},
        {"OSA_Client_TaskNameGet", "\"taskId\":4096"},
        {"OSA_Client_TaskRegisterRead", "\"taskId\":4096,\"register\":0"},
        {"OSA_Client_OsaCmd_Execute", "\"command\":\"get_task_table\""},
        {"OSA_Client_GuiObjectCheck", "\"objTypeName\":\"Task\",\"objTypeId\":1,\"visible\":1"},
    };
    for (const auto &[method, members] : requests) {
        SCOPED_TRACE(method);
        EXPECT_REPLY(session, session.call(method, members), KernelStatusOnly(1));
        // The check for the record comes first, so a slot called too early does not ask the host
        // for anything.
        EXPECT_TRUE(session.pluginRequests().empty());
    }
    // This slot still fills in showObjectNumber when it fails, so its answer is not the bare
    // status of the others.
    EXPECT_REPLY(session, session.call("OSA_Client_ObjectListInit", "\"objTypeId\":1"),
                 "\"showObjectNumber\" : 1, \"return\" : 1");
    // Poll does not depend on the record and succeeds at any time.
    EXPECT_REPLY(session, session.call("OSA_Client_Poll"), KernelStatusOnly(0));
    // An unknown command gets 0 even without a record, while the lower-case name in the table
    // above gets 1. The command name is therefore compared before the record is looked at.
    EXPECT_REPLY(session,
                 session.call("OSA_Client_OsaCmd_Execute", "\"command\":\"GET_TASK_TABLE\""),
                 KernelStatusOnly(0));
}

TEST(KernelDiscovery, TargetNotifyRereadsTheRunningTask) {
    RimuSystemBuilder builder;
    builder.addTask(KernelTask("first"));
    builder.addTask(KernelTask("second"));
    std::unique_ptr<rimuhost::Inferior> target = KernelBuild(builder);
    KernelSession session(std::move(target));
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    // The builder outlives the target it made, so it can still give the address of the second
    // task.
    uint32_t second = builder.taskAddress(1);
    uint64_t runningVariable = KernelEvaluate(session.target(), "&rimu_kernel_running_task");
    // Changes the kernel's variable behind the module's back, as a task switch on the running
    // target would.
    ASSERT_TRUE(session.target().writeUnsigned(runningVariable, 4, second));
    // The module answers from the facts of the last refresh until the host notifies it.
    EXPECT_REPLY(session, session.call("OSA_Client_CurrentTaskGet", "\"checkInKernel\":1"),
                 KernelNumberAnswer("taskId", builder.taskAddress(0)));
    // The notification is what makes the module read the target again; the same question has a new
    // answer after it.
    EXPECT_REPLY(session, session.call("OSA_Client_TargetNotify", "\"notice\":3"),
                 KernelStatusOnly(0));
    EXPECT_REPLY(session, session.call("OSA_Client_CurrentTaskGet", "\"checkInKernel\":1"),
                 KernelNumberAnswer("taskId", second));
}

// Detaching without TargetCleanup must not leave the kernel record's blocks (register map,
// local-storage cache) behind; the sanitizer build's leak check fails the suite when it does.
TEST(KernelDiscovery, OsaCleanupWithoutTargetCleanupReleasesTheKernelRecord) {
    RimuSystemBuilder builder;
    builder.addTask(KernelTask("only"));
    KernelSession session(KernelBuild(builder));
    // TargetInit has to succeed, since otherwise there would be no record to release.
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    // The status alone cannot show a leak, so this line just checks that the cleanup is accepted
    // in this order.
    EXPECT_REPLY(session, session.call("OSA_Client_OsaCleanup"), KernelStatusOnly(0));
}
