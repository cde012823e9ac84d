// Whole requests through the dispatcher, and requests nested inside a slot call on one context.
#include <string>

#include "handler_fixture.h"
#include "os_aware/jsonrpc/jr_dispatch.h"
#include "os_aware/command_registry/osa_commands.h"
#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"

namespace {

const char *NoHost(const char *) {
    return nullptr;
}

class DispatchedHandlers : public HandlerTest {
  protected:
    void SetUp() override {
        OSA_Client_CmdInit(0, nullptr, NoHost);
        HandlerTest::SetUp(); // empties the table the kernel module filled
    }
};

// The rows whose slot differs from their place in the command table, and an empty slot.
TEST_F(DispatchedHandlers, WholeResponses) {
    const struct {
        const char *label;
        bool doubles;
        const char *request;
        const char *response;
    } cases[] = {
        {"empty slot", false,
         R"({"jsonrpc":"2.0","id":1,"method":"OSA_Client_TaskExecGet",)"
         R"("params":{"context":5,"taskId":7}})",
         R"({ "jsonrpc" : "2.0", "result" : { "executable" : "", "return" : 0 }, "id" : 1 })"},
        {"relocatable sections", true,
         R"({"jsonrpc":"2.0","id":2,"method":"OSA_Client_TaskRelocatableGet",)"
         R"("params":{"context":5,"taskId":7}})",
         R"({ "jsonrpc" : "2.0", "result" : { "text" : 4096, "rodata" : 8192, "data" : 12288, )"
         R"("bss" : 16384, "extra" : 20480, "return" : 0 }, "id" : 2 })"},
        {"address space name", true,
         R"({"jsonrpc":"2.0","id":"3","method":"OSA_Client_AddressSpaceNameGet",)"
         R"("params":{"context":5,"addressSpaceId":3}})",
         R"({ "jsonrpc" : "2.0", "result" : { "name" : "txt", "return" : 0 }, "id" : "3" })"},
        {"hidden check", true,
         R"({"jsonrpc":"2.0","id":4,"method":"OSA_Client_TaskIsHiddenCheck",)"
         R"("params":{"context":5,"taskId":7}})",
         R"({ "jsonrpc" : "2.0", "result" : { "result" : 1432778632, "return" : 0 }, "id" : 4 })"},
        {"local-storage offset", true,
         R"({"jsonrpc":"2.0","id":5,"method":"OSA_Client_TaskLsoGet",)"
         R"("params":{"context":5,"taskId":7}})",
         R"({ "jsonrpc" : "2.0", "result" : { "offset" : 1234605616436508552, "return" : 0 }, )"
         R"("id" : 5 })"},
        {"module command", true,
         R"({"jsonrpc":"2.0","id":6,"method":"OSA_Client_OsaCmd_Execute",)"
         R"("params":{"context":5,"command":"get_task_table"}})",
         R"({ "jsonrpc" : "2.0", "result" : { "task_table" : [ 536871168, 0 ], "return" : 0 }, )"
         R"("id" : 6 })"},
        {"no context", true,
         R"({"jsonrpc":"2.0","id":7,"method":"OSA_Client_TaskSymTabGet","params":{"taskId":7}})",
         R"({ "jsonrpc" : "2.0", "result" : { "return" : 1 }, "id" : 7 })"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.doubles) {
            InstallAllDoubles();
        }
        EXPECT_EQ(std::string(OSA_Client_CmdParser(c.request)), c.response);
    }
}

std::string g_nestedResponse;

// While its host call waits, the host sends a request on the same context; afterwards the
// slot adds its member to the response being built, which must be the outer one again.
int32_t CommandWithNestedRequest(Ctx *context, KInfo *, void *, const char *) {
    g_nestedResponse =
        OSA_Client_CmdParser(R"({"jsonrpc":"2.0","id":9,"method":"OSA_Client_TaskNameGet",)"
                             R"("params":{"context":5,"taskId":7,"hostCoreId":2}})");
    json_object_add_int32(context->currentResponse, "core", int32_t(context->hostCore));
    return 0;
}

TEST_F(DispatchedHandlers, NestedRequestHandsTheOuterResponseBack) {
    InstallAllDoubles();
    OSA_ClientOpsTable.OsaCmd_Execute = CommandWithNestedRequest;
    EXPECT_EQ(std::string(OSA_Client_CmdParser(
                  R"({"jsonrpc":"2.0","id":8,"method":"OSA_Client_OsaCmd_Execute",)"
                  R"("params":{"context":5,"command":"x","hostCoreId":4}})")),
              R"({ "jsonrpc" : "2.0", "result" : { "core" : 3, "return" : 0 }, "id" : 8 })");
    EXPECT_EQ(g_nestedResponse,
              R"({ "jsonrpc" : "2.0", "result" : { "name" : "txt", "return" : 0 }, "id" : 9 })");
    EXPECT_EQ(context->currentResponse, nullptr);
    EXPECT_EQ(context->currentRequest, nullptr);
}

// Frees the module's record as this system's kernel module does when the host skipped
// TargetCleanup.
int32_t CleanupFreeingTheRecord(Ctx *context, KInfo *) {
    Record("OsaCleanup()");
    gen_free(context->kernelData);
    context->kernelData = nullptr;
    return 0;
}

const char kNestedCleanup[] =
    R"({"jsonrpc":"2.0","id":11,"method":"OSA_Client_OsaCleanup","params":{"context":5}})";

// The host cleans the context up while an outer request on it still runs in its slot, which
// goes on using the context and the module's record afterwards.
int32_t NameWithNestedCleanup(Ctx *context, KInfo *, void *kernelData, uint64_t, OSA_Value *value) {
    g_nestedResponse = OSA_Client_CmdParser(kNestedCleanup);
    static_cast<char *>(kernelData)[0] = 'k';
    value->value.text = NewText(OsaHostCoreIdGet(context, 0) == 1 ? "core1" : "lost");
    return 0;
}

// The cleanup's own slot makes a host call, during which the host sends the cleanup again.
int32_t CleanupWithNestedCleanup(Ctx *context, KInfo *info) {
    static bool nesting = false;
    if (!nesting) {
        nesting = true;
        g_nestedResponse = OSA_Client_CmdParser(kNestedCleanup);
        nesting = false;
    }
    return CleanupFreeingTheRecord(context, info);
}

TEST_F(DispatchedHandlers, NestedCleanupOfAContextInUseIsRefused) {
    const struct {
        const char *label;
        const char *request;
        const char *response;
        const char *calls;
        bool contextLeft;
    } cases[] = {
        {"inside a task request",
         R"({"jsonrpc":"2.0","id":10,"method":"OSA_Client_TaskNameGet",)"
         R"("params":{"context":5,"taskId":7,"hostCoreId":2}})",
         R"({ "jsonrpc" : "2.0", "result" : { "name" : "core1", "return" : 0 }, "id" : 10 })",
         "TargetInit(kernelData=absent)\n", true},
        {"inside the cleanup's own slot",
         R"({"jsonrpc":"2.0","id":10,"method":"OSA_Client_OsaCleanup","params":{"context":5}})",
         R"({ "jsonrpc" : "2.0", "result" : { "return" : 0 }, "id" : 10 })",
         "TargetInit(kernelData=absent)\nOsaCleanup()\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (!OsaContextFind(kContextId)) {
            OsaContextCreate(kContextId);
        }
        InstallAllDoubles();
        OSA_ClientOpsTable.TaskNameGet = NameWithNestedCleanup;
        OSA_ClientOpsTable.OsaCleanup = CleanupWithNestedCleanup;
        g_calls.clear();
        Run(OsaHandleTargetInit, R"({"context":5,"majorCpuType":3,"minorCpuType":7,)"
                                 R"("bigEndianTarget":0,"bigEndianHost":0})");
        EXPECT_EQ(std::string(OSA_Client_CmdParser(c.request)), c.response);
        EXPECT_EQ(g_nestedResponse,
                  R"({ "jsonrpc" : "2.0", "result" : { "return" : 1 }, "id" : 11 })");
        EXPECT_EQ(g_calls, c.calls);
        OSA_ServiceCntx *left = OsaContextFind(kContextId);
        ASSERT_EQ(left != nullptr, c.contextLeft);
        if (left) {
            // Nothing of the refused request stays behind; a later cleanup goes through.
            EXPECT_EQ(left->currentRequest, nullptr);
            OSA_ClientOpsTable.OsaCleanup = CleanupFreeingTheRecord;
            EXPECT_EQ(Run(OsaHandleOsaCleanup, R"({"context":5})"), R"({ "return" : 0 })");
            EXPECT_EQ(OsaContextFind(kContextId), nullptr);
        }
    }
}

const char *g_nestedRequest = nullptr;

// An outer request whose slot goes on using the module's record after the host's nested request.
int32_t NameWithNestedRequest(Ctx *, KInfo *, void *kernelData, uint64_t, OSA_Value *value) {
    g_nestedResponse = OSA_Client_CmdParser(g_nestedRequest);
    static_cast<char *>(kernelData)[0] = 'k';
    value->value.text = NewText("still here");
    return 0;
}

// Setting the target up again or cleaning it up would free the record under the outer slot.
TEST_F(DispatchedHandlers, NestedTargetSetUpOrCleanupOfAContextInUseIsRefused) {
    const char *nested[] = {
        R"({"jsonrpc":"2.0","id":11,"method":"OSA_Client_TargetCleanup","params":{"context":5}})",
        R"({"jsonrpc":"2.0","id":11,"method":"OSA_Client_TargetInit","params":{"context":5,)"
        R"("majorCpuType":3,"minorCpuType":7,"bigEndianTarget":0,"bigEndianHost":0}})",
    };
    for (const char *request : nested) {
        SCOPED_TRACE(request);
        InstallAllDoubles();
        OSA_ClientOpsTable.TaskNameGet = NameWithNestedRequest;
        g_nestedRequest = request;
        g_calls.clear();
        Run(OsaHandleTargetInit, R"({"context":5,"majorCpuType":3,"minorCpuType":7,)"
                                 R"("bigEndianTarget":0,"bigEndianHost":0})");
        EXPECT_EQ(std::string(OSA_Client_CmdParser(
                      R"({"jsonrpc":"2.0","id":10,"method":"OSA_Client_TaskNameGet",)"
                      R"("params":{"context":5,"taskId":7}})")),
                  R"({ "jsonrpc" : "2.0", "result" : { "name" : "still here", "return" : 0 }, )"
                  R"("id" : 10 })");
        EXPECT_EQ(g_nestedResponse,
                  R"({ "jsonrpc" : "2.0", "result" : { "return" : 1 }, "id" : 11 })");
        EXPECT_EQ(g_calls, "TargetInit(kernelData=absent)\n");
        // Once the outer request has ended the host may clean up.
        EXPECT_EQ(Run(OsaHandleTargetCleanup, R"({"context":5})"), R"({ "return" : 0 })");
    }
}

} // namespace
