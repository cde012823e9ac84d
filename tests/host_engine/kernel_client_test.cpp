// The one plugin session a debugger keeps across stops, against the real plugin in process:
// what a stop gives a thread list agrees with the whole view of the same target.
#include "host/link/in_process_link.h"
#include "host/session/kernel_client.h"
#include "host/service/service_engine.h"
#include "host/session/session.h"
#include "tarnsim/model/targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace rimuhost {
namespace {

// Checks KernelClient against runSession, which takes the whole view of the same target, with the
// real plugin in process. Each test takes the whole view first, through a link that is gone before
// the client's link is activated, then opens the client, refreshes it and compares. columnOf finds
// the table column for a key; for an unknown key it returns the column count, which is past the
// end of a row, so its callers must pass keys that the table has.
size_t columnOf(const ObjectTable &table, const char *key) {
    for (size_t c = 0; c < table.type->columnCount; ++c) {
        if (std::strcmp(table.type->columns[c].key, key) == 0) {
            return c;
        }
    }
    return table.type->columnCount;
}

// Goes through three targets, each with its own engine, and compares the tasks, the current task
// and the saved stack pointers.
TEST(KernelClient, AStopGivesTheTasksOfTheWholeView) {
    for (const char *name : {"demo", "list64", "idle"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<Inferior> target = buildTarget(name);
        ASSERT_TRUE(target);
        ServiceEngine engine(target.get());
        SessionReport whole;
        {
            // This link lives just for the whole view; the report is declared outside the block
            // because it is needed afterwards.
            InProcessLink link(&engine, linkedPluginEntries());
            link.activate("kernel_client_test");
            ASSERT_TRUE(runSession(link, *target, SessionOptions(), &whole));
        }
        ASSERT_FALSE(whole.tables.empty());
        const ObjectTable &tasks = whole.tables.front();
        ASSERT_EQ(tasks.title, "Tasks");

        InProcessLink link(&engine, linkedPluginEntries());
        link.activate("kernel_client_test");
        KernelClient kernel(link, *target, 2);
        ASSERT_TRUE(kernel.open("kernel_client_test")) << kernel.failure();
        // Must follow open, and has to succeed before the tasks can be compared.
        ASSERT_TRUE(kernel.refresh()) << kernel.failure();
        // Stops here on a difference, since the loop below indexes the client's tasks by the
        // table's rows.
        ASSERT_EQ(kernel.tasks().size(), tasks.rows.size());
        // These keys and the fields in the array below are paired by position, so a change to one
        // needs the same change in the other.
        const char *const keys[] = {"name",      "status",      "priority",
                                    "pended_on", "stack_start", "stack_size"};
        for (size_t r = 0; r < tasks.rows.size(); ++r) {
            const KernelTask &task = kernel.tasks()[r];
            const std::vector<std::string> &row = tasks.rows[r];
            const std::string given[] = {task.name,     task.status,     task.priority,
                                         task.pendedOn, task.stackStart, task.stackSize};
            for (size_t k = 0; k < std::size(keys); ++k) {
                // Row r is compared with task r, so the client must also list the tasks in the
                // table's order.
                EXPECT_EQ(given[k], row[columnOf(tasks, keys[k])]) << keys[k] << " of row " << r;
            }
        }
        // A task pended on a mutex names the mutex's owner, a task of the list.
        size_t holders = 0;
        for (const KernelTask &task : kernel.tasks()) {
            if (!task.holder.empty()) {
                ++holders;
                EXPECT_TRUE(
                    std::any_of(kernel.tasks().begin(), kernel.tasks().end(),
                                [&](const KernelTask &owner) { return owner.name == task.holder; }))
                    << task.holder;
            }
        }
        // The loop above passes when no task has a holder at all, so the demo target is required
        // to have at least one.
        if (std::strcmp(name, "demo") == 0) {
            EXPECT_GT(holders, 0u);
        }
        EXPECT_EQ(kernel.currentTask(), whole.currentTask.id);
        // The stack pointer that the whole view found for a task must also be what the client
        // reads as that task's register.
        for (const auto &[id, sp] : whole.savedStackPointers) {
            uint32_t value = 0;
            EXPECT_TRUE(kernel.readRegister(id, kRegSp, &value));
            EXPECT_EQ(value, sp);
        }
        // A second stop asks the same again: TargetNotify, not TargetInit.
        int64_t before = kernel.requests();
        ASSERT_TRUE(kernel.refresh()) << kernel.failure();
        int64_t firstStop = kernel.requests() - before;
        before = kernel.requests();
        ASSERT_TRUE(kernel.refresh());
        EXPECT_EQ(kernel.requests() - before, firstStop);
        kernel.close(true);
        EXPECT_EQ(link.misbehaviour(), "");
    }
}

// The task ring overwritten after its third task (created.next back at the second): a stop
// gives no tasks, and says why in the words of the whole view.
TEST(KernelClient, AStopOverABrokenTaskRingSaysWhereItBreaks) {
    std::unique_ptr<Inferior> target = buildTarget("demo");
    ASSERT_TRUE(target);
    // Evaluates an expression in the target and returns its number. A failure is reported but does
    // not stop the test.
    auto value = [&](const std::string &expression) {
        EvalValue v;
        std::string error;
        EXPECT_TRUE(target->evaluate(expression, &v, &error)) << expression << ": " << error;
        return v.value;
    };
    // Builds the expression for one step along the ring without evaluating it. For the header 4096
    // it gives ((struct RIMU_OBJECT_STRUCT *)4096)->created.next, and with an & in front it names
    // the field's address.
    auto next = [](uint64_t header) {
        return "((struct RIMU_OBJECT_STRUCT *)" + std::to_string(header) + ")->created.next";
    };
    uint64_t first = value("rimu_kernel_object_list[1]");
    uint64_t second = value(next(first));
    uint64_t third = value(next(second));
    // Overwrites the third header's 4-byte next pointer. The walk then goes first, second, third,
    // second and so on, and does not come back to the list head.
    ASSERT_TRUE(target->writeUnsigned(value("&" + next(third)), 4, second));

    ServiceEngine engine(target.get());
    SessionReport whole;
    {
        InProcessLink link(&engine, linkedPluginEntries());
        link.activate("kernel_client_test");
        ASSERT_TRUE(runSession(link, *target, SessionOptions(), &whole));
    }
    ASSERT_FALSE(whole.tables.empty());
    // The whole view still succeeds; its first table carries the words that say where the ring
    // breaks.
    ASSERT_FALSE(whole.tables.front().broken.empty());

    InProcessLink link(&engine, linkedPluginEntries());
    link.activate("kernel_client_test");
    KernelClient kernel(link, *target);
    ASSERT_TRUE(kernel.open("kernel_client_test"));
    // The refresh fails because of the target's data while broken() stays false, so the session
    // can still be closed in the normal way.
    EXPECT_FALSE(kernel.refresh());
    EXPECT_FALSE(kernel.broken());
    EXPECT_EQ(kernel.failure(), whole.tables.front().broken);
    EXPECT_TRUE(kernel.tasks().empty());
    kernel.close(true);
}

} // namespace
} // namespace rimuhost
