// The "get_task_table" command and the object types the host's windows show.
#include <gtest/gtest.h>

#include "kernel_systems.h"

using rimuhost::RimuKernelOptions;
using rimuhost::RimuSystemBuilder;

// The answer has one number for each slot the kernel was built with, not one for each existing
// task, so the host can rely on its length.
TEST(KernelCommands, GetTaskTableListsEveryTaskSlot) {
    for (uint32_t maxTasks : {32u, 64u}) {
        SCOPED_TRACE(maxTasks);
        RimuKernelOptions options;
        // With 32 slots and two tasks the expected table holds two addresses and 30 zeros, with 64
        // slots two addresses and 62 zeros.
        options.maxTasks = maxTasks;
        RimuSystemBuilder builder(options);
        builder.addTask(KernelTask("first"));
        builder.addTask(KernelTask("second"));
        KernelSession session(KernelBuild(builder));
        ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
        std::string table = "\"task_table\" : [ " + std::to_string(builder.taskAddress(0)) + ", " +
                            std::to_string(builder.taskAddress(1));
        for (uint32_t slot = 2; slot < maxTasks; ++slot)
            table += ", 0";
        table += " ], \"return\" : 0";
        EXPECT_REPLY(session,
                     session.call("OSA_Client_OsaCmd_Execute", "\"command\":\"get_task_table\""),
                     table);
        // One host request for each slot, empty ones included: the table is read entry by entry,
        // and its length is already known from TargetInit.
        EXPECT_EQ(session.pluginRequests().size(), maxTasks);
        // Command names are case sensitive. An unknown command is answered with status 0 and no
        // table, and the target is not touched.
        EXPECT_REPLY(session,
                     session.call("OSA_Client_OsaCmd_Execute", "\"command\":\"Get_Task_Table\""),
                     KernelStatusOnly(0));
        EXPECT_TRUE(session.pluginRequests().empty());
    }
}

TEST(KernelCommands, GuiObjectTypesFollowThePendListLayoutAndTheMemoryPools) {
    struct GuiCase {
        const char *name;
        bool pendAsList;
        bool pendInUnion;
        bool mpoolHasCore;
        // The answer for ids 1, 2, 3, 4, 8, 9, 10, 11 asked as "Host" and visible.
        std::vector<std::pair<const char *, int>> shown;
    };
    // Runs parallel to the shown list of each case: shown[i] is the answer for ids[i], so the two
    // must keep the same order and length.
    const int32_t ids[] = {1, 2, 3, 4, 8, 9, 10, 11};
    // Ids 1 to 3 and 9 to 11 are two views of the same types. Mask pend lists show the first three
    // and hide the others. List pend lists in the union do the reverse, and the host's type name
    // is replaced by Task, Timer or Mutex. Id 4 stays visible in both cases, and id 8 is hidden
    // when memory pools have no core.
    const GuiCase cases[] = {
        {"mask pend lists",
         false,
         false,
         true,
         {{"Host", 1},
          {"Host", 1},
          {"Host", 1},
          {"Host", 1},
          {"Host", 1},
          {"Host", 0},
          {"Host", 0},
          {"Host", 0}}},
        {"list pend lists in the union, memory pools without core",
         true,
         true,
         false,
         {{"Host", 0},
          {"Host", 0},
          {"Host", 0},
          {"Host", 1},
          {"Host", 0},
          {"Task", 1},
          {"Timer", 1},
          {"Mutex", 1}}},
    };
    for (const GuiCase &c : cases) {
        SCOPED_TRACE(c.name);
        RimuKernelOptions options;
        options.pendAsList = c.pendAsList;
        options.pendInUnion = c.pendInUnion;
        options.mpoolHasCore = c.mpoolHasCore;
        RimuSystemBuilder builder(options);
        builder.addTask(KernelTask("main"));
        KernelSession session(KernelBuild(builder));
        ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
        for (size_t i = 0; i < c.shown.size(); ++i) {
            SCOPED_TRACE(ids[i]);
            // The name sent is "Host" for each id, so a different name in the answer can only have
            // come from the module.
            EXPECT_REPLY(
                session,
                session.call("OSA_Client_GuiObjectCheck",
                             "\"objTypeName\":\"Host\",\"objTypeId\":" + std::to_string(ids[i]) +
                                 ",\"visible\":1"),
                "\"objTypeName\" : \"" + std::string(c.shown[i].first) +
                    "\", \"visible\" : " + std::to_string(c.shown[i].second) + ", \"return\" : 0");
            // No request reaches the host, so the module decides from what TargetInit has already
            // learned about the kernel.
            EXPECT_TRUE(session.pluginRequests().empty());
        }
    }
}
