// The task handlers: arguments handed to the slots and whole result texts.
#include <cstring>

#include "handler_fixture.h"
#include "base/gen.h"

namespace {

// The doubles answer the bits 0x1122334455667788 (low half 0x55667788) and the text "txt".
const HandlerCase kTaskSuccess[] = {
    {"memory access setup, count cut to its low 32 bits", HandlerOf(OsaSlot::TaskMemoryAccessSetup),
     R"({"context":5,"taskId":7,"memorySpace":1,"address":4096,"count":4294967297,"size":4,)"
     R"("read":1})",
     "TaskMemoryAccessSetup(task=7, space=1, address=0x1000, count=1, size=4, read=1)\n",
     R"({ "return" : 0 })"},
    {"memory access restore", HandlerOf(OsaSlot::TaskMemoryAccessRestore),
     R"({"context":5,"taskId":-1,"memorySpace":0,"address":-2,"count":8,"size":-1,"read":0})",
     "TaskMemoryAccessRestore(task=18446744073709551615, space=0, address=0xfffffffffffffffe, "
     "count=8, size=-1, read=0)\n",
     R"({ "return" : 0 })"},
    {"register read", HandlerOf(OsaSlot::TaskRegisterRead),
     R"({"context":5,"taskId":7,"register":15})",
     "TaskRegisterRead(task=7, register=15, preset=0)\n",
     R"({ "value" : 1234605616436508552, "return" : 0 })"},
    {"register write", HandlerOf(OsaSlot::TaskRegisterWrite),
     R"({"context":5,"taskId":7,"register":15,"value":-1})",
     "TaskRegisterWrite(task=7, register=15, value=0xffffffffffffffff)\n", R"({ "return" : 0 })"},
    {"address translate, defaults", HandlerOf(OsaSlot::TaskAddressTranslate),
     R"({"context":5,"taskId":7,"memorySpace":1,"address":4096})",
     "TaskAddressTranslate(task=7, space=1, address=0x1000, toTask=0, preset=7, "
     "wantPhysical=0)\n",
     R"({ "memorySpace" : 2, "address" : 8192, "return" : 0 })"},
    {"address translate, to the task, physical", HandlerOf(OsaSlot::TaskAddressTranslate),
     R"({"context":5,"taskId":7,"memorySpace":1,"address":4096,"fromTask":0,)"
     R"("wantPhysicalAddress":1})",
     "TaskAddressTranslate(task=7, space=1, address=0x1000, toTask=1, preset=7, "
     "wantPhysical=1)\n",
     R"({ "memorySpace" : 2, "address" : 8192, "return" : 0 })"},
    {"name", HandlerOf(OsaSlot::TaskNameGet), R"({"context":5,"taskId":7})",
     "TaskNameGet(id=7, preset=0)\n", R"({ "name" : "txt", "return" : 0 })"},
    {"status", HandlerOf(OsaSlot::TaskStatusGet), R"({"context":5,"taskId":7})",
     "TaskStatusGet(id=7, preset=0)\n", R"({ "status" : "txt", "return" : 0 })"},
    {"executable", HandlerOf(OsaSlot::TaskExecGet), R"({"context":5,"taskId":7})",
     "TaskExecGet(id=7, preset=0)\n", R"({ "executable" : "txt", "return" : 0 })"},
    {"cpu as text", HandlerOf(OsaSlot::TaskCpuGet), R"({"context":5,"taskId":7})",
     "TaskCpuGet(id=7, preset=0)\n", R"({ "cpu" : "txt", "return" : 0 })"},
    {"cpu as integer", HandlerOf(OsaSlot::TaskCpuGet), R"({"context":5,"taskId":7,"valueType":1})",
     "TaskCpuGet(id=7, preset=11)\n", R"({ "cpu" : 1234605616436508552, "return" : 0 })"},
    {"address space name", HandlerOf(OsaSlot::TaskAddressSpaceGet),
     R"({"context":5,"taskId":7,"wantName":1})", "TaskAddressSpaceGet(id=7, preset=0)\n",
     R"({ "addressSpace" : "txt", "return" : 0 })"},
    {"address space id", HandlerOf(OsaSlot::TaskAddressSpaceGet),
     R"({"context":5,"taskId":7,"wantName":0})", "TaskAddressSpaceGet(id=7, preset=11)\n",
     R"({ "addressSpace" : 1234605616436508552, "return" : 0 })"},
    {"in kernel", HandlerOf(OsaSlot::TaskInKernelCheck), R"({"context":5,"taskId":7})",
     "TaskInKernelCheck(id=7, preset=6)\n", R"({ "result" : 1432778632, "return" : 0 })"},
    {"in current address space", HandlerOf(OsaSlot::TaskInCurrentAddressSpaceCheck),
     R"({"context":5,"taskId":7})", "TaskInCurrentAddressSpaceCheck(id=7, preset=6)\n",
     R"({ "result" : 1432778632, "return" : 0 })"},
    {"hidden", HandlerOf(OsaSlot::TaskIsHiddenCheck), R"({"context":5,"taskId":7})",
     "TaskIsHiddenCheck(id=7, preset=6)\n", R"({ "result" : 1432778632, "return" : 0 })"},
    {"local-storage offset, attribute defaults to 0", HandlerOf(OsaSlot::TaskLsoGet),
     R"({"context":5,"taskId":7})", "TaskLsoGet(task=7, attribute=0, preset=10)\n",
     R"({ "offset" : 1234605616436508552, "return" : 0 })"},
    {"tksa with an attribute", HandlerOf(OsaSlot::TaskTksaGet),
     R"({"context":5,"taskId":7,"taskAttribute":3})",
     "TaskTksaGet(task=7, attribute=3, preset=10)\n",
     R"({ "value" : 1234605616436508552, "return" : 0 })"},
    {"address space name by id", HandlerOf(OsaSlot::AddressSpaceNameGet),
     R"({"context":5,"addressSpaceId":3})", "AddressSpaceNameGet(id=3, preset=0)\n",
     R"({ "name" : "txt", "return" : 0 })"},
    {"poll", HandlerOf(OsaSlot::Poll), R"({"context":5})", "Poll()\n", R"({ "return" : 0 })"},
    {"current task on the named core", HandlerOf(OsaSlot::CurrentTaskGet),
     R"({"context":5,"checkInKernel":1,"coreId":2,"hostCoreId":4})",
     "CurrentTaskGet(core=0x1, preset=0, skipInKernelCheck=0)\n",
     R"({ "taskId" : 536871168, "return" : 0 })"},
    {"current task on the host core", HandlerOf(OsaSlot::CurrentTaskGet),
     R"({"context":5,"checkInKernel":0,"hostCoreId":4})",
     "CurrentTaskGet(core=0x3, preset=0, skipInKernelCheck=1)\n",
     R"({ "taskId" : 536871168, "return" : 0 })"},
    {"current task on no core", HandlerOf(OsaSlot::CurrentTaskGet),
     R"({"context":5,"checkInKernel":1})",
     "CurrentTaskGet(core=0xffffffffffffffff, preset=0, skipInKernelCheck=0)\n",
     R"({ "taskId" : 536871168, "return" : 0 })"},
    {"relocatable sections", HandlerOf(OsaSlot::TaskRelocatableGet), R"({"context":5,"taskId":7})",
     "TaskRelocatableGet(task=7, presets=7/7/7/7/7)\n",
     R"({ "text" : 4096, "rodata" : 8192, "data" : 12288, "bss" : 16384, "extra" : 20480, )"
     R"("return" : 0 })"},
};

// Each lacks one required member (or names it with the wrong kind): no slot call.
const HandlerCase kTaskMissing[] = {
    {"memory access setup without read", HandlerOf(OsaSlot::TaskMemoryAccessSetup),
     R"({"context":5,"taskId":7,"memorySpace":1,"address":4096,"count":1,"size":4})", "",
     R"({ "return" : 1 })"},
    {"memory access restore with a text count", HandlerOf(OsaSlot::TaskMemoryAccessRestore),
     R"({"context":5,"taskId":7,"memorySpace":1,"address":4096,"count":"1","size":4,"read":1})", "",
     R"({ "return" : 1 })"},
    {"register read without register", HandlerOf(OsaSlot::TaskRegisterRead),
     R"({"context":5,"taskId":7})", "", R"({ "return" : 1 })"},
    {"register write without value", HandlerOf(OsaSlot::TaskRegisterWrite),
     R"({"context":5,"taskId":7,"register":1})", "", R"({ "return" : 1 })"},
    {"address translate without address", HandlerOf(OsaSlot::TaskAddressTranslate),
     R"({"context":5,"taskId":7,"memorySpace":1})", "", R"({ "return" : 1 })"},
    {"name without task", HandlerOf(OsaSlot::TaskNameGet), R"({"context":5})", "",
     R"({ "return" : 1 })"},
    {"status with a boolean task", HandlerOf(OsaSlot::TaskStatusGet),
     R"({"context":5,"taskId":true})", "", R"({ "return" : 1 })"},
    {"executable without task", HandlerOf(OsaSlot::TaskExecGet), R"({"context":5})", "",
     R"({ "return" : 1 })"},
    {"cpu without task", HandlerOf(OsaSlot::TaskCpuGet), R"({"context":5,"valueType":1})", "",
     R"({ "return" : 1 })"},
    {"address space without wantName", HandlerOf(OsaSlot::TaskAddressSpaceGet),
     R"({"context":5,"taskId":7})", "", R"({ "return" : 1 })"},
    {"in kernel without task", HandlerOf(OsaSlot::TaskInKernelCheck), R"({"context":5})", "",
     R"({ "return" : 1 })"},
    {"in current address space without task", HandlerOf(OsaSlot::TaskInCurrentAddressSpaceCheck),
     R"({"context":5})", "", R"({ "return" : 1 })"},
    {"hidden without task", HandlerOf(OsaSlot::TaskIsHiddenCheck), R"({"context":5})", "",
     R"({ "return" : 1 })"},
    {"lso without task", HandlerOf(OsaSlot::TaskLsoGet), R"({"context":5,"taskAttribute":1})", "",
     R"({ "return" : 1 })"},
    {"tksa without task", HandlerOf(OsaSlot::TaskTksaGet), R"({"context":5})", "",
     R"({ "return" : 1 })"},
    {"address space name without id", HandlerOf(OsaSlot::AddressSpaceNameGet),
     R"({"context":5,"taskId":3})", "", R"({ "return" : 1 })"},
    {"current task without checkInKernel", HandlerOf(OsaSlot::CurrentTaskGet),
     R"({"context":5,"coreId":1})", "", R"({ "return" : 1 })"},
    {"relocatable without task", HandlerOf(OsaSlot::TaskRelocatableGet), R"({"context":5})", "",
     R"({ "return" : 1 })"},
    {"symbol table without task", HandlerOf(OsaSlot::TaskSymTabGet), R"({"context":5})", "",
     R"({ "return" : 1 })"},
};

// Every slot empty: "return" 0 and the presets.
const HandlerCase kTaskEmptySlot[] = {
    {"memory access setup", HandlerOf(OsaSlot::TaskMemoryAccessSetup),
     R"({"context":5,"taskId":7,"memorySpace":1,"address":4096,"count":1,"size":4,"read":1})", "",
     R"({ "return" : 0 })"},
    {"memory access restore", HandlerOf(OsaSlot::TaskMemoryAccessRestore),
     R"({"context":5,"taskId":7,"memorySpace":1,"address":4096,"count":1,"size":4,"read":1})", "",
     R"({ "return" : 0 })"},
    {"register read", HandlerOf(OsaSlot::TaskRegisterRead),
     R"({"context":5,"taskId":7,"register":15})", "", R"({ "value" : 0, "return" : 0 })"},
    {"register write", HandlerOf(OsaSlot::TaskRegisterWrite),
     R"({"context":5,"taskId":7,"register":15,"value":1})", "", R"({ "return" : 0 })"},
    {"address translate", HandlerOf(OsaSlot::TaskAddressTranslate),
     R"({"context":5,"taskId":7,"memorySpace":1,"address":4096})", "",
     R"({ "memorySpace" : 1, "address" : 0, "return" : 0 })"},
    {"name", HandlerOf(OsaSlot::TaskNameGet), R"({"context":5,"taskId":7})", "",
     R"({ "name" : "", "return" : 0 })"},
    {"status", HandlerOf(OsaSlot::TaskStatusGet), R"({"context":5,"taskId":7})", "",
     R"({ "status" : "", "return" : 0 })"},
    {"executable", HandlerOf(OsaSlot::TaskExecGet), R"({"context":5,"taskId":7})", "",
     R"({ "executable" : "", "return" : 0 })"},
    {"cpu as text", HandlerOf(OsaSlot::TaskCpuGet), R"({"context":5,"taskId":7})", "",
     R"({ "cpu" : "", "return" : 0 })"},
    {"cpu as integer", HandlerOf(OsaSlot::TaskCpuGet), R"({"context":5,"taskId":7,"valueType":11})",
     "", R"({ "cpu" : 0, "return" : 0 })"},
    {"address space", HandlerOf(OsaSlot::TaskAddressSpaceGet),
     R"({"context":5,"taskId":7,"wantName":0})", "", R"({ "addressSpace" : 0, "return" : 0 })"},
    {"in kernel", HandlerOf(OsaSlot::TaskInKernelCheck), R"({"context":5,"taskId":7})", "",
     R"({ "result" : 0, "return" : 0 })"},
    {"in current address space", HandlerOf(OsaSlot::TaskInCurrentAddressSpaceCheck),
     R"({"context":5,"taskId":7})", "", R"({ "result" : 0, "return" : 0 })"},
    {"hidden", HandlerOf(OsaSlot::TaskIsHiddenCheck), R"({"context":5,"taskId":7})", "",
     R"({ "result" : 0, "return" : 0 })"},
    {"lso", HandlerOf(OsaSlot::TaskLsoGet), R"({"context":5,"taskId":7})", "",
     R"({ "offset" : 0, "return" : 0 })"},
    {"tksa", HandlerOf(OsaSlot::TaskTksaGet), R"({"context":5,"taskId":7})", "",
     R"({ "value" : 0, "return" : 0 })"},
    {"address space name", HandlerOf(OsaSlot::AddressSpaceNameGet),
     R"({"context":5,"addressSpaceId":3})", "", R"({ "name" : "", "return" : 0 })"},
    {"poll", HandlerOf(OsaSlot::Poll), R"({"context":5})", "", R"({ "return" : 0 })"},
    {"current task", HandlerOf(OsaSlot::CurrentTaskGet), R"({"context":5,"checkInKernel":1})", "",
     R"({ "taskId" : 0, "return" : 0 })"},
    {"relocatable", HandlerOf(OsaSlot::TaskRelocatableGet), R"({"context":5,"taskId":7})", "",
     R"({ "text" : 0, "rodata" : 0, "data" : 0, "bss" : 0, "extra" : 0, "return" : 0 })"},
    {"symbol table", HandlerOf(OsaSlot::TaskSymTabGet), R"({"context":5,"taskId":7})", "",
     R"({ "count" : 0, "fileName" : [  ], "mask" : [  ], "text" : [  ], "rodata" : [  ], )"
     R"("data" : [  ], "bss" : [  ], "extra" : [  ], "return" : 0 })"},
};

// Adds nothing to the shared fixture; the derived name only groups these tests under a suite of
// their own.
class TaskHandlers : public HandlerTest {};

TEST_F(TaskHandlers, SuccessAnswers) {
    // The success rows expect recorded slot calls, so they run with the flag true. Both the call
    // text and the response are compared whole, which means a changed argument order, number base
    // or member order in a handler shows up here.
    ExpectCases(kTaskSuccess, std::size(kTaskSuccess), true);
}

TEST_F(TaskHandlers, MissingMemberAnswersOneWithoutCallingTheSlot) {
    // The flag stays true although these rows expect an empty call text. With the slots filled,
    // the absence of a call proves that the handler turned the request down, and not that there
    // was nothing to call. The answer is "return" 1 with no other member.
    ExpectCases(kTaskMissing, std::size(kTaskMissing), true);
}

TEST_F(TaskHandlers, EmptySlotAnswersThePresets) {
    // The flag is false here, so the handlers meet empty slots and must answer from what they
    // prepared themselves. For example, address translate gives back "memorySpace" 1 from the
    // request next to a preset "address" of 0, and text members come back as empty strings rather
    // than being left out.
    ExpectCases(kTaskEmptySlot, std::size(kTaskEmptySlot), false);
}

// A failing slot's status goes back alone; texts it handed over are freed all the same.
TEST_F(TaskHandlers, FailingSlotAnswersItsStatusAlone) {
    // Only the handler and the parameters of each success row are used; its expected calls and
    // response are ignored. A row added to that table is therefore checked for the failure path as
    // well, and it must reach its slot for the status 3 to appear.
    for (const HandlerCase &c : kTaskSuccess) {
        SCOPED_TRACE(c.label);
        InstallAllDoubles();
        // Start from a default script, then set the status. In the opposite order the reset would
        // wipe the 3 and the handlers would answer success.
        g_script = SlotScript{};
        g_script.status = 3;
        // The whole text is compared, so a value the double wrote before failing must not leak
        // out. Register read, for instance, may not answer "value" beside the status.
        EXPECT_EQ(Run(c.handler, c.params), R"({ "return" : 3 })");
    }
}

// The cpu handler chooses how to encode its answer from the type code found after the call, not
// from the one it preset. The name handler is the contrast: its answer is a text whatever the
// script says about types.
TEST_F(TaskHandlers, TypeCodeTheSlotLeavesDecidesOnlyWhereTheMethodSaysSo) {
    // The first two rows cross the requested kind with the returned one. In the first, "valueType"
    // 1 presets code 11, the double leaves 0, and the answer is the text "core1". In the second,
    // no "valueType" presets 0, the double leaves 11, and the answer is the 64-bit number.
    const struct {
        const char *label;
        Handler handler;
        const char *params;
        // Type code the scripted double leaves in the value: in these rows 0 goes with a text
        // answer and 11 with a 64-bit integer answer.
        int32_t leaveType;
        // Text the double hands back. The integer row has none, since its answer comes from the
        // double's fixed bits, 0x1122334455667788, printed in decimal. The name row also has none
        // and expects an empty string, so a null text must not drop the member or fail the
        // request.
        const char *text;
        const char *response;
    } cases[] = {
        {"cpu asked as integer, text handed back", HandlerOf(OsaSlot::TaskCpuGet),
         R"({"context":5,"taskId":7,"valueType":1})", 0, "core1",
         R"({ "cpu" : "core1", "return" : 0 })"},
        {"cpu asked as text, integer handed back", HandlerOf(OsaSlot::TaskCpuGet),
         R"({"context":5,"taskId":7})", 11, nullptr,
         R"({ "cpu" : 1234605616436508552, "return" : 0 })"},
        {"name stays a text", HandlerOf(OsaSlot::TaskNameGet), R"({"context":5,"taskId":7})", -1,
         nullptr, R"({ "name" : "", "return" : 0 })"},
    };
    // The slots can stay installed for the whole loop because the rows differ only in the script,
    // which is replaced on each pass.
    InstallAllDoubles();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Without this reset a setting from the previous row would carry over into the next one.
        g_script = SlotScript{};
        g_script.leaveType = c.leaveType;
        g_script.text = c.text;
        EXPECT_EQ(Run(c.handler, c.params), c.response);
    }
}

// With "wantName" set the value travels as a text even when the slot changed the type code.
int32_t AddressSpaceRetyped(Ctx *, KInfo *, void *, uint64_t, OSA_Value *value) {
    // The type now says integer while the value holds a text pointer. A handler that went by the
    // type, as the cpu one does, would answer a number here instead of "as1".
    value->type = OSA_VALUE_UINT64;
    // The text comes from NewText because the handler frees what a slot hands over; a string
    // literal here would be passed to a free.
    value->value.text = NewText("as1");
    return 0;
}

TEST_F(TaskHandlers, AddressSpaceNameStaysATextWhenTheSlotRetypes) {
    // Only this slot is set, straight into the table, since the standard double cannot put an
    // integer type on a text value in the same way.
    OSA_ClientOpsTable.TaskAddressSpaceGet = AddressSpaceRetyped;
    EXPECT_EQ(
        Run(HandlerOf(OsaSlot::TaskAddressSpaceGet), R"({"context":5,"taskId":7,"wantName":1})"),
        R"({ "addressSpace" : "as1", "return" : 0 })");
}

// Three requests share one context and their order matters. The first sets the flag, the second
// shows that leaving the member out clears it again, and the third shows that a rejected request
// keeps whatever was there.
TEST_F(TaskHandlers, TranslateKeepsWantPhysicalAddressForTheModule) {
    InstallAllDoubles();
    // The 2 shows that any value of this kind other than zero is meant to count as true, not just
    // 1. The answer text is of no interest here, so it is dropped.
    Run(HandlerOf(OsaSlot::TaskAddressTranslate),
        R"({"context":5,"taskId":7,"memorySpace":1,"address":0,"wantPhysicalAddress":2})");
    EXPECT_TRUE(context->wantPhysicalAddress);
    // This request is complete but does not name "wantPhysicalAddress". The default must be stored
    // as false; otherwise the true from the previous request would still apply to this one.
    Run(HandlerOf(OsaSlot::TaskAddressTranslate),
        R"({"context":5,"taskId":7,"memorySpace":1,"address":0})");
    EXPECT_FALSE(context->wantPhysicalAddress);
    // A request that lacks a required member stores nothing.
    context->wantPhysicalAddress = true;
    // Both "memorySpace" and "address" are absent, while "wantPhysicalAddress" 0 is present and
    // would clear the flag. The flag staying true shows that the required members are checked
    // before anything is written to the context.
    Run(HandlerOf(OsaSlot::TaskAddressTranslate),
        R"({"context":5,"taskId":7,"wantPhysicalAddress":0})");
    EXPECT_TRUE(context->wantPhysicalAddress);
}

// Each request leaves the core's user-mode value in the context's cache, keyed by the same core
// number that the slot receives. The entries build up over the loop, because nothing clears the
// cache between the rows.
TEST_F(TaskHandlers, CurrentTaskStoresTheCoreModeInTheCache) {
    InstallAllDoubles();
    // Core ids in requests count from 1 and the stored ones from 0: "coreId" 2 becomes core 1 and
    // "hostCoreId" 1 becomes core 0. With neither given, the key is OSA_NO_CORE, so even a request
    // without a core gets an entry.
    const struct {
        const char *params;
        uint64_t core;
        // Stored as the plain integer from the request: 7 comes back as 7, not as 1, and a request
        // without "coreInUserMode" stores 0.
        int32_t inUserMode;
    } cases[] = {
        {R"({"context":5,"checkInKernel":1,"coreId":2})", 1, 0},
        {R"({"context":5,"checkInKernel":1,"coreId":2,"coreInUserMode":1})", 1, 1},
        {R"({"context":5,"checkInKernel":1,"coreInUserMode":1})", OSA_NO_CORE, 1},
        {R"({"context":5,"checkInKernel":1,"hostCoreId":1,"coreInUserMode":7})", 0, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params);
        Run(HandlerOf(OsaSlot::CurrentTaskGet), c.params);
        // A start value that no row expects. If the lookup reported a hit without writing the
        // mode, the comparison below would fail instead of passing on a leftover.
        int32_t mode = -5;
        EXPECT_TRUE(OsaCpuModeCacheGet(context, c.core, &mode));
        EXPECT_EQ(mode, c.inUserMode);
    }
    // Four requests leave three entries because the first two both name core 1. The second one
    // replaces the stored 0 with 1 rather than adding a duplicate.
    EXPECT_EQ(context->CpuModeCache.count, 3u); // cores 1, none and 0
}

// A request without "checkInKernel" must be turned down before the handler touches the flags or
// the cache, both of which outlive the request.
TEST_F(TaskHandlers, CurrentTaskWithoutCheckInKernelLeavesTheContextAlone) {
    InstallAllDoubles();
    // The flag starts out set so that a handler clearing it too early would be noticed; starting
    // from zero would hide that.
    context->flags = OSA_FLAG_SKIP_IN_KERNEL_CHECK;
    EXPECT_EQ(Run(HandlerOf(OsaSlot::CurrentTaskGet), R"({"context":5,"coreId":1})"),
              R"({ "return" : 1 })");
    // The whole flags word is compared, so no other bit may have been added either. The cast gives
    // both sides the same unsigned type.
    EXPECT_EQ(context->flags, uint32_t(OSA_FLAG_SKIP_IN_KERNEL_CHECK));
    // "coreId" 1 was present and would have given a valid key, core 0, yet no entry may appear.
    EXPECT_EQ(context->CpuModeCache.count, 0u);
}

// ---- TaskSymTabGet ----

// What the symbol-table double hands back, built in the shared allocator as a module would.
struct SymTabPlan {
    // Number of files, and so the length of each per-file array. Zero is a valid plan: the double
    // still asks the allocator for arrays of no elements, and the answer holds empty lists.
    int32_t count;
    // When false, the double leaves the three named-section pointers untouched, and the answer has
    // no "namedSection" members at all, which differs from having them empty.
    bool namedSections;
    bool dropSecondFileNames; // file 1 claims named sections but hands no names
    // Returned only after all arrays are built, so a nonzero status still leaves the handler with
    // everything to free.
    int32_t status;
};

// The slot's signature has no room for test data, so each case puts its plan here before it runs
// the request.
SymTabPlan g_plan;

// Builds a full symbol table as g_plan describes it. The outer arrays, the inner arrays and each
// text are separate allocations, and all of them pass to the handler on return. The values follow
// simple patterns, so a swapped section or a shifted index gives a visibly different answer.
int32_t SymTabDouble(Ctx *, KInfo *, void *, uint64_t task, const char *kernelExec,
                     OSA_SymTabInfo *info) {
    // A null kernelExec is logged as "absent", which keeps a request without "kernelExecName"
    // apart from one that sends an empty name.
    Record("TaskSymTabGet(task=%llu, kernelExec=%s)", (unsigned long long)task,
           kernelExec ? kernelExec : "absent");
    int32_t n = g_plan.count;
    info->count = n;
    info->fileName = static_cast<char **>(gen_alloc(size_t(n), sizeof(char *)));
    info->mask = static_cast<int32_t *>(gen_alloc(size_t(n), sizeof(int32_t)));
    // With a count of 2 this gives the files "f0.elf" and "f1.elf" with the masks -1 and 31. The
    // -1 checks that masks are encoded as signed numbers and not as 4294967295.
    for (int32_t i = 0; i < n; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "f%d.elf", i);
        info->fileName[i] = NewText(name);
        info->mask[i] = i == 0 ? -1 : 31;
    }
    // NewValues counts up from its first argument: 0x100 with two files gives 256 and 257. Each
    // section starts in its own range, up to 0x500 (1280) for extra, so values from two sections
    // cannot be mistaken for each other.
    info->text = NewValues(0x100, n, OSA_VALUE_WORDS64);
    info->rodata = NewValues(0x200, n, OSA_VALUE_WORDS64);
    info->data = NewValues(0x300, n, OSA_VALUE_WORDS64);
    info->bss = NewValues(0x400, n, OSA_VALUE_WORDS64);
    info->extra = NewValues(0x500, n, OSA_VALUE_WORDS64);
    // Named sections have a second level: one count per file, then per file an array of names and
    // an array of offsets, both of that count's length.
    if (g_plan.namedSections) {
        info->namedSectionCounts = static_cast<int32_t *>(gen_alloc(size_t(n), sizeof(int32_t)));
        info->namedSectionNames = static_cast<char ***>(gen_alloc(size_t(n), sizeof(char **)));
        info->namedSectionOffsets =
            static_cast<OSA_Value **>(gen_alloc(size_t(n), sizeof(OSA_Value *)));
        for (int32_t i = 0; i < n; i++) {
            // File 0 gets two sections, file 1 gets one and later files get none, so a count of 3
            // covers several, one and zero in a single answer.
            int32_t sections = i == 0 ? 2 : (i == 1 ? 1 : 0);
            info->namedSectionCounts[i] = sections;
            // The count is already stored at this point. Skipping a file with no sections is
            // consistent, while skipping file 1 under dropSecondFileNames leaves it claiming one
            // section with neither names nor offsets allocated.
            if (sections == 0 || (i == 1 && g_plan.dropSecondFileNames)) {
                continue;
            }
            info->namedSectionNames[i] =
                static_cast<char **>(gen_alloc(size_t(sections), sizeof(char *)));
            for (int32_t j = 0; j < sections; j++) {
                char name[32];
                // The name carries the file index and then the section index: ".s01" is the second
                // section of file 0.
                std::snprintf(name, sizeof name, ".s%d%d", i, j);
                info->namedSectionNames[i][j] = NewText(name);
            }
            // Each file starts at its own multiple of 16, so file 0 has offsets 16 and 17 and file
            // 1 has 32. That makes offsets filed under the wrong file show up.
            info->namedSectionOffsets[i] =
                NewValues(0x10 * uint64_t(i + 1), sections, OSA_VALUE_WORDS64);
        }
    }
    return g_plan.status;
}

// Covers the answer's shape from no files to nested lists. When file 1 claims a section without
// handing one over, the encoding stops there: both nested lists hold file 0 in full and an empty
// list for file 1, file 2 is left out, and "return" is 1. The parts encoded earlier stay in the
// answer, unlike with a failing slot, which answers its status alone.
TEST_F(TaskHandlers, SymbolTableAnswers) {
    const struct {
        const char *label;
        // The braces in the rows give count, namedSections, dropSecondFileNames and status, in
        // that order.
        SymTabPlan plan;
        const char *params;
        const char *calls;
        const char *response;
    } cases[] = {
        {"no files",
         {0, false, false, 0},
         R"({"context":5,"taskId":7})",
         "TaskSymTabGet(task=7, kernelExec=absent)\n",
         R"({ "count" : 0, "fileName" : [  ], "mask" : [  ], "text" : [  ], "rodata" : [  ], )"
         R"("data" : [  ], "bss" : [  ], "extra" : [  ], "return" : 0 })"},
        {"two files without named sections",
         {2, false, false, 0},
         R"({"context":5,"taskId":7,"kernelExecName":"k.elf"})",
         "TaskSymTabGet(task=7, kernelExec=k.elf)\n",
         R"({ "count" : 2, "fileName" : [ "f0.elf", "f1.elf" ], "mask" : [ -1, 31 ], )"
         R"("text" : [ 256, 257 ], "rodata" : [ 512, 513 ], "data" : [ 768, 769 ], )"
         R"("bss" : [ 1024, 1025 ], "extra" : [ 1280, 1281 ], "return" : 0 })"},
        {"three files with named sections",
         {3, true, false, 0},
         R"({"context":5,"taskId":7})",
         "TaskSymTabGet(task=7, kernelExec=absent)\n",
         R"({ "count" : 3, "fileName" : [ "f0.elf", "f1.elf", "f2.elf" ], )"
         R"("mask" : [ -1, 31, 31 ], "text" : [ 256, 257, 258 ], "rodata" : [ 512, 513, 514 ], )"
         R"("data" : [ 768, 769, 770 ], "bss" : [ 1024, 1025, 1026 ], )"
         R"("extra" : [ 1280, 1281, 1282 ], "namedSectionCounts" : [ 2, 1, 0 ], )"
         R"("namedSectionNames" : [ [ ".s00", ".s01" ], [ ".s10" ], [  ] ], )"
         R"("namedSectionOffsets" : [ [ 16, 17 ], [ 32 ], [  ] ], "return" : 0 })"},
        {"a file that claims sections it does not hand over",
         {3, true, true, 0},
         R"({"context":5,"taskId":7})",
         "TaskSymTabGet(task=7, kernelExec=absent)\n",
         R"({ "count" : 3, "fileName" : [ "f0.elf", "f1.elf", "f2.elf" ], )"
         R"("mask" : [ -1, 31, 31 ], "text" : [ 256, 257, 258 ], "rodata" : [ 512, 513, 514 ], )"
         R"("data" : [ 768, 769, 770 ], "bss" : [ 1024, 1025, 1026 ], )"
         R"("extra" : [ 1280, 1281, 1282 ], "namedSectionCounts" : [ 2, 1, 0 ], )"
         R"("namedSectionNames" : [ [ ".s00", ".s01" ], [  ] ], )"
         R"("namedSectionOffsets" : [ [ 16, 17 ], [  ] ], "return" : 1 })"},
        {"a failing slot: nothing encoded, everything freed",
         {3, true, false, 2},
         R"({"context":5,"taskId":7})",
         "TaskSymTabGet(task=7, kernelExec=absent)\n",
         R"({ "return" : 2 })"},
    };
    OSA_ClientOpsTable.TaskSymTabGet = SymTabDouble;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The plan has to be in place before Run, because the double reads it during the call.
        g_plan = c.plan;
        // The log is emptied for each row so that the comparison below sees only this request's
        // call and would also catch a second one.
        g_calls.clear();
        EXPECT_EQ(Run(HandlerOf(OsaSlot::TaskSymTabGet), c.params), c.response);
        EXPECT_EQ(g_calls, c.calls);
    }
}

} // namespace
