// Per-task answers: name, status, current task and local-storage offset with its cache.
#include <gtest/gtest.h>

#include "kernel_systems.h"

using rimuhost::RimuKernelOptions;
using rimuhost::RimuSystemBuilder;
using rimuhost::RimuTaskSpec;

namespace {

std::string TaskMember(uint32_t address) {
    return "\"taskId\":" + std::to_string(address);
}

} // namespace

TEST(KernelTasks, NamesAndStatusesAsTheHostShowsThem) {
    RimuSystemBuilder builder;
    struct TaskCase {
        std::string name;
        uint8_t status;
        std::string shownName;
        std::string shownStatus;
    };
    const std::string longName(140, 'n');
    const TaskCase cases[] = {
        {"main", rimuhost::kTaskReady, "main", "Running"},
        {"idle", rimuhost::kTaskReady, "idle", "Ready"},
        {"", rimuhost::kTaskExited, "", "Exited"},
        {longName, rimuhost::kTaskHalted, longName.substr(0, 127), "Halted"},
        {"sleeper", rimuhost::kTaskSleep, "sleeper", "Pended (sleep)"},
        {"reader", rimuhost::kTaskQueue, "reader", "Pended (queue)"},
        {"taker", rimuhost::kTaskSemaphore, "taker", "Pended (semaphore)"},
        {"flagger", rimuhost::kTaskEventFlags, "flagger", "Pended (event flags)"},
        {"blocker", rimuhost::kTaskBlockPool, "blocker", "Pended (block pool)"},
        {"locker", rimuhost::kTaskMutex, "locker", "Pended (mutex)"},
        {"allocator", rimuhost::kTaskMemoryPool, "allocator", "Pended (malloc pool)"},
        {"odd", 12, "odd", "Unknown"},
    };
    for (const TaskCase &c : cases) {
        RimuTaskSpec desc = KernelTask(c.name);
        desc.status = c.status;
        builder.addTask(desc);
    }
    KernelSession session(KernelBuild(builder));
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    EXPECT_REPLY(session, session.call("OSA_Client_CurrentTaskGet", "\"checkInKernel\":0"),
                 KernelNumberAnswer("taskId", builder.taskAddress(0)));
    for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string task = TaskMember(builder.taskAddress(i));
        EXPECT_REPLY(session, session.call("OSA_Client_TaskNameGet", task),
                     KernelTextAnswer("name", cases[i].shownName));
        EXPECT_REPLY(session, session.call("OSA_Client_TaskStatusGet", task),
                     KernelTextAnswer("status", cases[i].shownStatus));
        EXPECT_EQ(session.messages(), std::vector<std::string>{});
    }
}

TEST(KernelTasks, LocalStorageOffsetsAreComputedOnceUntilTheNextFullRefresh) {
    RimuKernelOptions options;
    options.tls = true;
    RimuSystemBuilder builder(options);
    RimuTaskSpec desc = KernelTask("system");
    desc.onSystemStack = true;
    builder.addTask(desc);
    desc = KernelTask("system, lower priority");
    desc.onSystemStack = true;
    desc.staticPriority = 3;
    builder.addTask(desc);
    builder.addTask(KernelTask("own stack"));
    KernelSession session(KernelBuild(builder));
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    rimuhost::Inferior &target = session.target();
    uint64_t imageStart = KernelEvaluate(target, "__zarn_tls_rw_start");
    auto stackEnd = [&](uint32_t task) {
        std::string base = "((RIMU_TASK *)" + std::to_string(builder.taskAddress(task)) + ")->";
        return KernelEvaluate(target, base + "stack_start") +
               KernelEvaluate(target, base + "stack_size");
    };
    // The task at the highest priority on the linker's stack uses the image itself.
    const uint64_t expected[] = {0, stackEnd(1) - imageStart, stackEnd(2) - imageStart};
    for (uint32_t task = 0; task < 3; ++task) {
        SCOPED_TRACE(task);
        std::string members = TaskMember(builder.taskAddress(task));
        EXPECT_REPLY(session, session.call("OSA_Client_TaskLsoGet", members),
                     KernelNumberAnswer("offset", expected[task]));
        EXPECT_FALSE(session.pluginRequests().empty());
        EXPECT_REPLY(session, session.call("OSA_Client_TaskLsoGet", members),
                     KernelNumberAnswer("offset", expected[task]));
        EXPECT_TRUE(session.pluginRequests().empty());
    }
    std::string own = TaskMember(builder.taskAddress(2));
    session.call("OSA_Client_TargetNotify", "\"notice\":3");
    session.call("OSA_Client_TaskLsoGet", own);
    EXPECT_TRUE(session.pluginRequests().empty());
    session.call("OSA_Client_TargetNotify", "\"notice\":0");
    EXPECT_REPLY(session, session.call("OSA_Client_TaskLsoGet", own),
                 KernelNumberAnswer("offset", expected[2]));
    EXPECT_FALSE(session.pluginRequests().empty());

    // The local-storage attribute of the task list gives the same offset as text.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(expected[2]));
    session.call("OSA_Client_ObjectListInit", "\"objTypeId\":1");
    for (int step = 0; step < 3; ++step) {
        std::string id = session.call("OSA_Client_ObjectListAttribute",
                                      "\"objTypeId\":1,\"objAtrId\":0,\"valueType\":11");
        if (id == session.reply(KernelNumberAnswer("objAtrValue", builder.taskAddress(2))))
            break;
        session.call("OSA_Client_ObjectListNext", "\"objTypeId\":1");
    }
    EXPECT_REPLY(session,
                 session.call("OSA_Client_ObjectListAttribute",
                              "\"objTypeId\":1,\"objAtrId\":22,\"valueType\":0"),
                 KernelTextAnswer("objAtrValue", text));
}

TEST(KernelTasks, WithoutThreadLocalStorageEveryOffsetIsZeroWithoutAsking) {
    RimuSystemBuilder builder;
    builder.addTask(KernelTask("main"));
    KernelSession session(KernelBuild(builder));
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    EXPECT_REPLY(session, session.call("OSA_Client_TaskLsoGet", TaskMember(builder.taskAddress(0))),
                 KernelNumberAnswer("offset", 0));
    EXPECT_TRUE(session.pluginRequests().empty());
}
