// The command registry: initialisation, the OsaInit handshake and Exit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os_aware/jsonrpc/jr_dispatch.h"
#include "os_aware/jsonrpc/jr_client.h"
#include "os_aware/command_registry/osa_commands.h"
#include "os_aware/service_context/osa_context.h"
#include "os_aware/command_registry/osa_ops.h"
#include "tests/support/rpc_texts.h"

namespace {

// This callback and SecondHostCall behave alike; they exist only as two distinct addresses, so a
// test can tell which one the service kept.
const char *FirstHostCall(const char *) {
    return nullptr;
}
const char *SecondHostCall(const char *) {
    return nullptr;
}

// Status that TestOsaInitSlot returns. SetUp puts it back to 0, so a test that needs a failure
// sets it after that.
int32_t osaInitStatus = 0;
// Compare this only with null: it keeps a request's parameters from inside the slot call, and the
// context drops its own pointer once OsaInit has been answered.
JsonValue *requestSeenBySlot = nullptr;

// The current request has to be captured here, during the call, because the context no longer
// holds it afterwards.
int32_t TestOsaInitSlot(OSA_ServiceCntx *context, OSA_KernelInfo *info) {
    requestSeenBySlot = context->currentRequest;
    info->version = 2;
    return osaInitStatus;
}

// One common pointer type for filling any slot by index. A slot filled this way must not be
// called, as its real signature differs.
typedef int32_t (*AnySlot)();
int32_t NeverCalledSlot() {
    return 99;
}

// Puts a filled slot at this index of the table.
void FillSlot(OSA_ClientOps *ops, int slot) {
    // Treats the table as a row of equally sized function pointers: with 8-byte pointers, slot 3
    // starts at byte 24. Copying bytes avoids assigning between unrelated function types. The
    // index is not checked, so it must lie within the table.
    AnySlot pointer = NeverCalledSlot;
    std::memcpy(reinterpret_cast<char *>(ops) + size_t(slot) * sizeof pointer, &pointer,
                sizeof pointer);
}

// Pastes its arguments into the request unescaped, so params must already be JSON text such as
// "{}" or "null". The default id matches the one in Result, which lets most tests leave it out.
std::string Dispatch(const std::string &method, const std::string &params, int id = 1) {
    std::string request = "{\"jsonrpc\":\"2.0\",\"method\":\"" + method +
                          "\",\"params\":" + params + ",\"id\":" + std::to_string(id) + "}";
    return OSA_Client_CmdParser(request.c_str());
}

std::string Result(const std::string &members, int id = 1) {
    return RpcResult(members, id);
}

// The count is not derived from the command text, so callers must keep the two in step.
std::string OsaInitAnswer(int treat, int fix, const std::string &commands, int count) {
    return Result(OsaInitMembers(treat, fix, commands, count));
}

// What an entirely empty slot table still supports, in the order the answer lists it.
const char *const THREE_COMMANDS =
    "\"OSA_Client_OsaCleanup\", \"OSA_Client_HistoryLogDump\", \"OSA_Client_Exit\"";

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Runs for each test, but only the first call in the process takes effect. It comes before
        // the table is saved, so saved_ holds the state after initialisation.
        OSA_Client_CmdInit(0, nullptr, FirstHostCall);
        saved_ = OSA_ClientOpsTable;
        std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
        osaInitStatus = 0;
        requestSeenBySlot = nullptr;
    }
    void TearDown() override {
        OSA_ClientOpsTable = saved_;
        // These are the context ids the tests use, 0 being the one for requests that name none.
        // Contexts outlive a test, so a new test with another id must add it here. The loop
        // repeats until no context with that id is found.
        for (uint64_t id : {0, 7, 12345}) {
            while (OSA_ServiceCntx *context = OsaContextFind(id)) {
                OsaContextDestroy(context);
            }
        }
    }
    // The slots the rimu kernel module fills.
    void InstallKernelSlots() {
        using namespace OsaSlot;
        // These 17 slots and OsaInit make 18; HistoryLogDump and Exit are supported without a
        // slot, which gives the 20 commands the OsaInit tests expect.
        for (int slot : {OsaCleanup, TargetInit, TargetCleanup, ObjectListInit, ObjectListCleanup,
                         ObjectListNext, ObjectListAttribute, TaskRegisterRead, TaskRegisterWrite,
                         TaskNameGet, TaskStatusGet, CurrentTaskGet, TaskLsoGet, Poll, TargetNotify,
                         OsaCmd_Execute, GuiObjectCheck}) {
            FillSlot(&OSA_ClientOpsTable, slot);
        }
        // Set by name with a function of the right signature, since this slot really is called;
        // the others only need to be non-null.
        OSA_ClientOpsTable.OsaInit = TestOsaInitSlot;
    }
    OSA_ClientOps saved_;
};

TEST_F(RegistryTest, TableRowsAndSlots) {
    int rows = 0;
    bool slotSeen[OSA_SLOT_COUNT] = {};
    for (const CommandEntry *row = OsaCommandTable.data(); row->method != nullptr; ++row, ++rows) {
        EXPECT_NE(row->handler, nullptr) << row->method;
        // These two checks must stop the test, because the slot is used as an array index just
        // below.
        ASSERT_GE(row->slot, 0);
        ASSERT_LT(row->slot, OSA_SLOT_COUNT);
        EXPECT_FALSE(slotSeen[row->slot]) << row->method;
        slotSeen[row->slot] = true;
    }
    // With each slot seen at most once, the matching total also rules out a lost or doubled row.
    // The closing row with a null method is not counted.
    EXPECT_EQ(rows, OSA_COMMAND_COUNT);
    // The host's list puts these before methods of lower slots.
    EXPECT_STREQ(OsaCommandTable[18].method, "OSA_Client_TaskSymTabGet");
    EXPECT_EQ(OsaCommandTable[18].slot, OsaSlot::TaskSymTabGet);
    EXPECT_STREQ(OsaCommandTable[19].method, "OSA_Client_TaskRelocatableGet");
    EXPECT_STREQ(OsaCommandTable[23].method, "OSA_Client_AddressSpaceNameGet");
    EXPECT_EQ(OsaCommandTable[23].slot, OsaSlot::AddressSpaceNameGet);
    EXPECT_STREQ(OsaCommandTable[24].method, "OSA_Client_TaskIsHiddenCheck");
}

TEST_F(RegistryTest, SecondInitChangesNothing) {
    FillSlot(&OSA_ClientOpsTable, OsaSlot::TaskExecGet);
    OSA_Client_CmdInit(0, nullptr, SecondHostCall);
    // The first callback is kept, and the filled slot below shows that a repeated init does not
    // reset the table either.
    EXPECT_EQ(JrServiceRecord.send, FirstHostCall);
    EXPECT_TRUE(OsaSlotFilled(&OSA_ClientOpsTable, OsaSlot::TaskExecGet));
}

TEST_F(RegistryTest, SupportedSlots) {
    // The slot found by index is the member of that name: filled through the layout, seen by name.
    FillSlot(&OSA_ClientOpsTable, OsaSlot::TaskExecGet);
    EXPECT_NE(OSA_ClientOpsTable.TaskExecGet, nullptr);
    // Filled and supported differ on purpose: OsaCleanup, HistoryLogDump and Exit count as
    // supported while their slots are empty.
    for (int slot = 0; slot < OSA_SLOT_COUNT; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(OsaSlotFilled(&OSA_ClientOpsTable, slot), slot == OsaSlot::TaskExecGet);
        EXPECT_EQ(OsaSlotSupported(&OSA_ClientOpsTable, slot),
                  slot == OsaSlot::OsaCleanup || slot == OsaSlot::TaskExecGet ||
                      slot == OsaSlot::HistoryLogDump || slot == OsaSlot::Exit);
    }
    EXPECT_FALSE(OsaSlotFilled(&OSA_ClientOpsTable, OSA_SLOT_COUNT));
    EXPECT_FALSE(OsaSlotFilled(&OSA_ClientOpsTable, -1));
}

TEST_F(RegistryTest, OsaInitAnswers) {
    struct Case {
        const char *name;
        bool kernelSlots;
        const char *params;
        std::string response;
    };
    // Absent settings default to 1 for treatMasterProcessAsKernel and 0 for fixOsaMemSpc, even
    // when the parameters are no object. Any nonzero number is answered as 1, as the 5 shows.
    const Case cases[] = {
        {"no kernel slots", false, "{\"context\":7}", OsaInitAnswer(1, 0, THREE_COMMANDS, 3)},
        {"the kernel module's slots", true, "{\"context\":7}",
         OsaInitAnswer(1, 0, kKernelCommands, 20)},
        {"flags from the request", true,
         "{\"context\":7,\"treatMasterProcessAsKernel\":0,\"fixOsaMemSpc\":5}",
         OsaInitAnswer(0, 1, kKernelCommands, 20)},
        {"params not an object", false, "null", OsaInitAnswer(1, 0, THREE_COMMANDS, 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last row expects an empty table but follows rows that filled it, so the table is
        // cleared on each pass.
        std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
        if (c.kernelSlots) {
            InstallKernelSlots();
        }
        EXPECT_EQ(Dispatch("OSA_Client_OsaInit", c.params), c.response);
    }
}

TEST_F(RegistryTest, OsaInitStoresTheHostSettingsInTheNewContext) {
    InstallKernelSlots();
    Dispatch("OSA_Client_OsaInit",
             "{\"context\":7,\"versionRequired\":3,\"sharedLibPath\":\"a\",\"realSharedLibPath\":"
             "\"b\",\"tarnDir\":\"c\",\"showHiddenTasks\":1}");
    OSA_ServiceCntx *context = OsaContextFind(7);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->kernelInfo.versionRequired, 3);
    EXPECT_STREQ(context->sharedLibPath, "a");
    EXPECT_STREQ(context->realSharedLibPath, "b");
    EXPECT_STREQ(context->tarnDir, "c");
    EXPECT_TRUE(context->showHiddenTasks);
    EXPECT_EQ(context->currentRequest, nullptr);
    // The slot saw the request's parameters as the context's current request.
    EXPECT_NE(requestSeenBySlot, nullptr);
}

TEST_F(RegistryTest, OsaInitWithAFailingSlotAnswersTheStatusAndKeepsTheContext) {
    InstallKernelSlots();
    osaInitStatus = 4;
    EXPECT_EQ(Dispatch("OSA_Client_OsaInit", "{}"), Result("\"return\" : 4"));
    // The request named no context, so the new one is filed under id 0 and stays there despite the
    // failure.
    EXPECT_NE(OsaContextFind(0), nullptr);
}

// A nested OsaCleanup during the OsaInit slot's host calls must not free the context under it.
int32_t SlotCleaningItsOwnContext(OSA_ServiceCntx *context, OSA_KernelInfo *) {
    // The success status makes the handler go on to build its full answer after its context was
    // destroyed.
    OsaContextDestroy(context);
    return 0;
}

TEST_F(RegistryTest, OsaInitSurvivesItsContextBeingCleanedUpMeanwhile) {
    OSA_ClientOpsTable.OsaInit = SlotCleaningItsOwnContext;
    EXPECT_EQ(Dispatch("OSA_Client_OsaInit", "{\"context\":7}"),
              OsaInitAnswer(1, 0, "\"OSA_Client_OsaInit\", " + std::string(THREE_COMMANDS), 4));
    // The cleanup is put off, not lost: once the answer is out, the context can no longer be
    // found.
    EXPECT_EQ(OsaContextFind(7), nullptr);
}

TEST_F(RegistryTest, ExitAnswersAndRequestsTheEnd) {
    // The flag is global to the process, so it is cleared before the test to make the result
    // meaningful and again afterwards for later tests.
    PluginExitRequested = false;
    EXPECT_EQ(Dispatch("OSA_Client_Exit", "{}", 9), Result("\"exitCode\" : 0, \"return\" : 0", 9));
    EXPECT_TRUE(PluginExitRequested);
    PluginExitRequested = false;
}

TEST_F(RegistryTest, EveryMethodIsBoundButOnlyWithItsExactName) {
    // -32601 is the JSON-RPC code for a method that does not exist.
    const std::string unknown = RpcError(-32601, "unknown message", 1);
    for (const CommandEntry *row = OsaCommandTable.data(); row->method != nullptr; ++row) {
        SCOPED_TRACE(row->method);
        if (std::strcmp(row->method, "OSA_Client_Exit") == 0) {
            continue; // would end a plugin process; answered above
        }
        // Any answer other than "unknown message" will do, errors included; only the binding of
        // the name is tested.
        EXPECT_NE(Dispatch(row->method, "{\"context\":12345}"), unknown);
    }
    // Differs from a real method only in the case of one letter, so names must be matched
    // case-sensitively.
    EXPECT_EQ(Dispatch("OSA_Client_osaInit", "{}"), unknown);
    PluginExitRequested = false;
}

} // namespace
