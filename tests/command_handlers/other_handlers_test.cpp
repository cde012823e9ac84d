// Notification, command, GUI, object-query, page-table, message, region and log-dump handlers,
// the answer without a context, and the two array conventions.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "handler_fixture.h"
#include "os_aware/event_log/event_log.h"
#include "os_aware/command_handlers/osa_handler_common.h"
#include "base/gen.h"

namespace {

// Checks the remaining handlers as whole exchanges: a JSON request goes in, and both the logged
// slot calls and the full answer text are compared. Tables of cases run through ExpectCases or a
// similar loop, with slots doubled, left empty, failing, or reporting entries they do not deliver.
// Small replacement slots cover what the scripted doubles cannot do, and are put into
// OSA_ClientOpsTable by the test that needs them. The last tests call the array helpers directly
// and need no context.
class OtherHandlers : public HandlerTest {};

TEST_F(OtherHandlers, Answers) {
    // Where a required member is missing or of the wrong kind, such as a command given as 7, the
    // expected call log is empty and the answer is 1: the handler must stop before the slot.
    // Optional members show their defaults in the log instead, such as type=-1 and id=0. An objId
    // of -1 reaches the slot as 18446744073709551615, the same 64 bits read as unsigned.
    const HandlerCase cases[] = {
        {"notify with no flags", HandlerOf(OsaSlot::TargetNotify), R"({"context":5,"notice":3})",
         "TargetNotify(notice=3, explorer=0, traec=0, halted=0)\n", R"({ "return" : 0 })"},
        {"notify with all flags", HandlerOf(OsaSlot::TargetNotify),
         R"({"context":5,"notice":1,"explorerIsActive":1,"traecIsActive":2,"wholeTargetHalted":1})",
         "TargetNotify(notice=1, explorer=1, traec=1, halted=1)\n", R"({ "return" : 0 })"},
        {"notify without notice", HandlerOf(OsaSlot::TargetNotify),
         R"({"context":5,"explorerIsActive":1})", "", R"({ "return" : 1 })"},
        {"module command adds its member before return", HandlerOf(OsaSlot::OsaCmd_Execute),
         R"({"context":5,"command":"get_task_table"})", "OsaCmd_Execute(command=get_task_table)\n",
         R"({ "task_table" : [ 536871168, 0 ], "return" : 0 })"},
        {"module command without command", HandlerOf(OsaSlot::OsaCmd_Execute),
         R"({"context":5,"command":7})", "", R"({ "return" : 1 })"},
        {"gui type renamed and hidden", HandlerOf(OsaSlot::GuiObjectCheck),
         R"({"context":5,"objTypeName":"Tasks","objTypeId":9,"visible":1})",
         "GuiObjectCheck(in={Tasks, 9, 1}, out={absent, 9, 1})\n",
         R"({ "objTypeName" : "txt", "visible" : 0, "return" : 0 })"},
        {"gui type without visible", HandlerOf(OsaSlot::GuiObjectCheck),
         R"({"context":5,"objTypeName":"Tasks","objTypeId":9})", "", R"({ "return" : 1 })"},
        {"gui type without name", HandlerOf(OsaSlot::GuiObjectCheck),
         R"({"context":5,"objTypeId":9,"visible":1})", "", R"({ "return" : 1 })"},
        {"object changed, no members", HandlerOf(OsaSlot::ObjectChangedCheck), R"({"context":5})",
         "ObjectChangedCheck(type=-1, id=0, sub=-1, preset=11)\n",
         R"({ "changeMask" : 1234605616436508552, "return" : 0 })"},
        {"object changed, all members", HandlerOf(OsaSlot::ObjectChangedCheck),
         R"({"context":5,"objTypeId":2,"objId":-1,"subObjTypeId":3})",
         "ObjectChangedCheck(type=2, id=18446744073709551615, sub=3, preset=11)\n",
         R"({ "changeMask" : 1234605616436508552, "return" : 0 })"},
        {"message", HandlerOf(OsaSlot::MessageInject),
         R"({"context":5,"objTypeId":1,"objId":5,"message":"hi"})",
         "MessageInject(type=1, id=5, message=hi)\n", R"({ "return" : 0 })"},
        {"message without text", HandlerOf(OsaSlot::MessageInject),
         R"({"context":5,"objTypeId":1,"objId":5})", "", R"({ "return" : 1 })"},
        {"message without object id", HandlerOf(OsaSlot::MessageInject),
         R"({"context":5,"objTypeId":1,"message":"hi"})", "", R"({ "return" : 1 })"},
    };
    // Runs with the default script, so "txt" and 1234605616436508552, which is 0x1122334455667788,
    // in the answers come from SlotScript.
    ExpectCases(cases, std::size(cases), true);
}

TEST_F(OtherHandlers, EmptySlotAnswers) {
    // With no slot to call, the handler answers from its own presets and still reports 0. The GUI
    // check gives back the name and visibility of the request, and the counting handlers give a
    // count of 0; all but the region handler add empty arrays too.
    const HandlerCase cases[] = {
        {"notify", HandlerOf(OsaSlot::TargetNotify), R"({"context":5,"notice":3})", "",
         R"({ "return" : 0 })"},
        {"module command", HandlerOf(OsaSlot::OsaCmd_Execute), R"({"context":5,"command":"x"})", "",
         R"({ "return" : 0 })"},
        {"gui type", HandlerOf(OsaSlot::GuiObjectCheck),
         R"({"context":5,"objTypeName":"Tasks","objTypeId":9,"visible":1})", "",
         R"({ "objTypeName" : "Tasks", "visible" : 1, "return" : 0 })"},
        {"object changed", HandlerOf(OsaSlot::ObjectChangedCheck), R"({"context":5})", "",
         R"({ "changeMask" : 0, "return" : 0 })"},
        {"life cycle", HandlerOf(OsaSlot::LifeCycleCountsGet), R"({"context":5})", "",
         R"({ "count" : 0, "lifeCycle" : [  ], "return" : 0 })"},
        {"page table", HandlerOf(OsaSlot::PageTableGet), R"({"context":5})", "",
         R"({ "count" : 0, "physLowArray" : [  ], "virtLowArray" : [  ], "regionSize" : [  ], )"
         R"("aidArray" : [  ], "return" : 0 })"},
        {"message", HandlerOf(OsaSlot::MessageInject),
         R"({"context":5,"objTypeId":1,"objId":5,"message":"")"
         R"(})",
         "", R"({ "return" : 0 })"},
        {"memory regions", HandlerOf(OsaSlot::KernelMemoryRegionsGet), R"({"context":5})", "",
         R"({ "numRegions" : 0, "return" : 0 })"},
    };
    // Passing false leaves all slots null, so the expected call texts are empty.
    ExpectCases(cases, std::size(cases), false);
}

// The slot table is still empty here, so any change of the flags is the handler's own work and not
// that of a slot.
TEST_F(OtherHandlers, NotifyFlagsAreWrittenOnlyOnceNoticeWasRead) {
    const uint32_t three =
        OSA_FLAG_EXPLORER_IS_ACTIVE | OSA_FLAG_TRAEC_IS_ACTIVE | OSA_FLAG_WHOLE_TARGET_HALTED;
    // Set directly on the fixture's context, which is the one the handler finds under id 5.
    context->flags = three;
    EXPECT_EQ(Run(HandlerOf(OsaSlot::TargetNotify), R"({"context":5,"wholeTargetHalted":0})"),
              R"({ "return" : 1 })");
    // The request did carry wholeTargetHalted, but without a notice it is refused as a whole and
    // no flag may change.
    EXPECT_EQ(context->flags, three);
    EXPECT_EQ(Run(HandlerOf(OsaSlot::TargetNotify), R"({"context":5,"notice":3})"),
              R"({ "return" : 0 })");
    // Flags missing from an accepted request count as 0, so all three bits are cleared and not
    // merely left alone.
    EXPECT_EQ(context->flags, 0u);
}

// Hands the request's own text back as the out name: it must not be freed.
int32_t GuiNameEchoed(Ctx *, KInfo *, void *, const OSA_GuiObjectType *in, OSA_GuiObjectType *out) {
    // Both structures now point at the same text, which belongs to the parsed request. The handler
    // has to notice this, or the text would be freed twice. Visible is not touched, so the answer
    // shows the 1 from the request.
    out->objTypeName = in->objTypeName;
    return 0;
}

// Goes through the three owners a name can have: no new name from the slot, a new allocated one,
// and the request's own text. The order matters because script and slot changes carry over from
// one step to the next.
TEST_F(OtherHandlers, GuiObjectNames) {
    InstallAllDoubles();
    const char request[] = R"({"context":5,"objTypeName":"Tasks","objTypeId":9,"visible":1})";
    // The double then sets no name, and the answer must fall back to the name in the request.
    g_script.text = nullptr;
    EXPECT_EQ(Run(HandlerOf(OsaSlot::GuiObjectCheck), request),
              R"({ "objTypeName" : "Tasks", "visible" : 0, "return" : 0 })");
    g_script.text = "Task";
    g_script.status = 5; // the new name is freed on failure too
    EXPECT_EQ(Run(HandlerOf(OsaSlot::GuiObjectCheck), request), R"({ "return" : 5 })");
    // This slot returns 0 by itself, so the status of 5 still in the script no longer matters.
    OSA_ClientOpsTable.GuiObjectCheck = GuiNameEchoed;
    EXPECT_EQ(Run(HandlerOf(OsaSlot::GuiObjectCheck), request),
              R"({ "objTypeName" : "Tasks", "visible" : 1, "return" : 0 })");
}

// The slots that hand arrays over: the count the double reports (script bits) and the answer.
TEST_F(OtherHandlers, ArraysHandedOver) {
    // Needs a loop of its own because every case sets the script's bits as a count, while
    // ExpectCases would reset them to the default. In the failing cases the slot does hand over
    // arrays, yet the answer may hold only the status.
    const struct {
        const char *label;
        Handler handler;
        const char *params;
        uint64_t count;
        int32_t status;
        const char *calls;
        const char *response;
    } cases[] = {
        {"life cycle of two", HandlerOf(OsaSlot::LifeCycleCountsGet),
         R"({"context":5,"objTypeId":1,"objId":2,"subObjTypeId":3})", 2, 0,
         "LifeCycleCountsGet(type=1, id=2, sub=3, preset=11, array=absent)\n",
         R"({ "count" : 2, "lifeCycle" : [ 10, 11 ], "return" : 0 })"},
        {"life cycle of none", HandlerOf(OsaSlot::LifeCycleCountsGet), R"({"context":5})", 0, 0,
         "LifeCycleCountsGet(type=-1, id=0, sub=-1, preset=11, array=absent)\n",
         R"({ "count" : 0, "lifeCycle" : [  ], "return" : 0 })"},
        {"life cycle failing", HandlerOf(OsaSlot::LifeCycleCountsGet), R"({"context":5})", 2, 3,
         "LifeCycleCountsGet(type=-1, id=0, sub=-1, preset=11, array=absent)\n",
         R"({ "return" : 3 })"},
        {"page table of two", HandlerOf(OsaSlot::PageTableGet), R"({"context":5,"domainId":4})", 2,
         0, "PageTableGet(domain=4, arrays=absent, preset=11)\n",
         R"({ "count" : 2, "physLowArray" : [ 256, 257 ], "virtLowArray" : [ 512, 513 ], )"
         R"("regionSize" : [ 768, 769 ], "aidArray" : [ 1024, 1025 ], "return" : 0 })"},
        {"page table of none", HandlerOf(OsaSlot::PageTableGet), R"({"context":5})", 0, 0,
         "PageTableGet(domain=0, arrays=absent, preset=11)\n",
         R"({ "count" : 0, "physLowArray" : [  ], "virtLowArray" : [  ], "regionSize" : [  ], )"
         R"("aidArray" : [  ], "return" : 0 })"},
        {"page table failing", HandlerOf(OsaSlot::PageTableGet), R"({"context":5})", 2, 3,
         "PageTableGet(domain=0, arrays=absent, preset=11)\n", R"({ "return" : 3 })"},
        {"two memory regions", HandlerOf(OsaSlot::KernelMemoryRegionsGet), R"({"context":5})", 2, 0,
         "KernelMemoryRegionsGet(count=0, regions=absent)\n",
         R"({ "numRegions" : 2, "beginArray" : [ 0, 65536 ], )"
         R"("physicalBeginArray" : [ 2147483648, 2147549184 ], "endArray" : [ 4096, 73728 ], )"
         R"("physicalEndArray" : [ 2147487744, 2147557376 ], "attributesArray" : [ 5, 5 ], )"
         R"("return" : 0 })"},
        {"no memory regions", HandlerOf(OsaSlot::KernelMemoryRegionsGet), R"({"context":5})", 0, 0,
         "KernelMemoryRegionsGet(count=0, regions=absent)\n",
         R"({ "numRegions" : 0, "return" : 0 })"},
        {"memory regions failing", HandlerOf(OsaSlot::KernelMemoryRegionsGet), R"({"context":5})",
         1, 3, "KernelMemoryRegionsGet(count=0, regions=absent)\n", R"({ "return" : 3 })"},
    };
    // Once is enough, as no case here changes the slot table.
    InstallAllDoubles();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The reset comes first, so that only count and status differ from the default script.
        g_script = SlotScript{};
        g_script.bits = c.count;
        g_script.status = c.status;
        g_calls.clear();
        EXPECT_EQ(Run(c.handler, c.params), c.response);
        EXPECT_EQ(g_calls, c.calls);
    }
}

// Slots that count entries they do not hand over: the arrays cannot be built, the status is 1.
int32_t LifeCycleWithoutArray(Ctx *, KInfo *, void *, int32_t, uint64_t, int32_t, OSA_Value *count,
                              OSA_Value **) {
    // The array pointer is left as the handler set it, so the count of 2 has nothing behind it.
    count->value.u64 = 2;
    // The slot reports success, so a 1 in the answer can only come from the handler.
    return 0;
}

int32_t PageTableWithoutArrays(Ctx *, KInfo *, void *, uint64_t, uint64_t **, uint64_t **,
                               OSA_Value **, uint64_t **, OSA_Value *count) {
    // None of the four array pointers is written, so building the first array already has to fail.
    count->value.u64 = 2;
    return 0;
}

// Same situation for the regions, where one block supplies all the arrays of the answer.
int32_t RegionsWithoutArray(Ctx *, KInfo *, void *, int32_t *regionCount, OSA_MemoryRegion **) {
    *regionCount = 2;
    return 0;
}

// The count is already in the answer when the arrays turn out to be missing, so it stays there
// next to the status of 1. No array member may appear, not even an empty one.
TEST_F(OtherHandlers, CountedEntriesThatAreNotHandedOverFail) {
    OSA_ClientOpsTable.LifeCycleCountsGet = LifeCycleWithoutArray;
    OSA_ClientOpsTable.PageTableGet = PageTableWithoutArrays;
    OSA_ClientOpsTable.KernelMemoryRegionsGet = RegionsWithoutArray;
    EXPECT_EQ(Run(HandlerOf(OsaSlot::LifeCycleCountsGet), R"({"context":5})"),
              R"({ "count" : 2, "return" : 1 })");
    EXPECT_EQ(Run(HandlerOf(OsaSlot::PageTableGet), R"({"context":5})"),
              R"({ "count" : 2, "return" : 1 })");
    EXPECT_EQ(Run(HandlerOf(OsaSlot::KernelMemoryRegionsGet), R"({"context":5})"),
              R"({ "numRegions" : 2, "return" : 1 })");
}

TEST_F(OtherHandlers, HistoryLogDumpAlwaysAnswersZero) {
    // Has to be a writable array, because mkdtemp replaces the six X characters in place.
    char folder[] = "/tmp/handlers_dumpXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Logged before the first request, so that the dump has at least one entry to write.
    EventLogText("OSA__Info", "something to dump");
    // The path is put into the JSON without escaping, which works because it holds no quotes or
    // backslashes.
    std::string withFolder = std::string(R"({"dirPath":")") + folder + R"("})";
    // Goes from an empty object through an unknown context and a negative size to a plain null.
    // Only the last request names the folder, which the file count below relies on.
    const char *const requests[] = {
        "{}",   R"({"bufferSize":1048576})", R"({"context":99,"bufferSize":-1})",
        "null", withFolder.c_str(),
    };
    for (const char *request : requests) {
        SCOPED_TRACE(request);
        // Even context 99, which is not open, gets 0, so this handler does not depend on a context
        // as the others do.
        EXPECT_EQ(Run(OsaHandleHistoryLogDump, request), R"({ "return" : 0 })");
    }
    int files = 0;
    DIR *dir = opendir(folder);
    // An ASSERT, because readdir must not be given a null directory.
    ASSERT_NE(dir, nullptr);
    while (dirent *entry = readdir(dir)) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It also skips the "." and ".." entries.
        if (std::string(entry->d_name).rfind("rimu_osa-", 0) == 0) {
            files++;
            // The files have to go first, since rmdir removes only an empty folder.
            unlink((std::string(folder) + "/" + entry->d_name).c_str());
        }
    }
    closedir(dir);
    rmdir(folder);
    // Exactly one, for the single request that named this folder. The check comes after the
    // clean-up, so a wrong count does not leave the folder behind.
    EXPECT_EQ(files, 1);
}

// ---- No context ----

TEST_F(OtherHandlers, WithoutAContextOnlyReturnOneAndNoSlotCall) {
    // The trace below names a handler by its index in this list, counted from 0, so "handler 3" is
    // ObjectListInit. Inserting an entry shifts the numbers after it.
    const Handler handlers[] = {
        OsaHandleOsaCleanup,
        OsaHandleTargetInit,
        OsaHandleTargetCleanup,
        HandlerOf(OsaSlot::ObjectListInit),
        HandlerOf(OsaSlot::ObjectListCleanup),
        HandlerOf(OsaSlot::ObjectListNext),
        HandlerOf(OsaSlot::ObjectListAttribute),
        HandlerOf(OsaSlot::TaskMemoryAccessSetup),
        HandlerOf(OsaSlot::TaskMemoryAccessRestore),
        HandlerOf(OsaSlot::TaskRegisterRead),
        HandlerOf(OsaSlot::TaskRegisterWrite),
        HandlerOf(OsaSlot::TaskAddressTranslate),
        HandlerOf(OsaSlot::TaskNameGet),
        HandlerOf(OsaSlot::TaskStatusGet),
        HandlerOf(OsaSlot::TaskExecGet),
        HandlerOf(OsaSlot::TaskCpuGet),
        HandlerOf(OsaSlot::TaskAddressSpaceGet),
        HandlerOf(OsaSlot::TaskRelocatableGet),
        HandlerOf(OsaSlot::TaskSymTabGet),
        HandlerOf(OsaSlot::CurrentTaskGet),
        HandlerOf(OsaSlot::TaskInKernelCheck),
        HandlerOf(OsaSlot::TaskInCurrentAddressSpaceCheck),
        HandlerOf(OsaSlot::TaskIsHiddenCheck),
        HandlerOf(OsaSlot::TaskLsoGet),
        HandlerOf(OsaSlot::TaskTksaGet),
        HandlerOf(OsaSlot::AddressSpaceNameGet),
        HandlerOf(OsaSlot::Poll),
        HandlerOf(OsaSlot::TargetNotify),
        HandlerOf(OsaSlot::OsaCmd_Execute),
        HandlerOf(OsaSlot::GuiObjectCheck),
        HandlerOf(OsaSlot::ObjectChangedCheck),
        HandlerOf(OsaSlot::LifeCycleCountsGet),
        HandlerOf(OsaSlot::PageTableGet),
        HandlerOf(OsaSlot::MessageInject),
        HandlerOf(OsaSlot::KernelMemoryRegionsGet),
    };
    // Every member each of them could want, under a context that is not open or not an integer.
    const char *const requests[] = {
        (R"({"context":9,"taskId":7,"objTypeId":1,"notice":1,"checkInKernel":1,"command":"x",)"
         R"("majorCpuType":3,"minorCpuType":7,"bigEndianTarget":0,"bigEndianHost":0})"),
        R"({"context":"5","taskId":7,"objTypeId":1,"notice":1,"checkInKernel":1,"command":"x"})",
        R"({"taskId":7})",
        "null",
    };
    // The slots must be filled here: with an empty table a handler that went on without a context
    // would leave no trace in g_calls.
    InstallAllDoubles();
    for (const char *request : requests) {
        for (size_t i = 0; i < std::size(handlers); i++) {
            SCOPED_TRACE(std::string(request) + " handler " + std::to_string(i));
            // Cleared before each run, so a stray call is reported for the handler that made it.
            g_calls.clear();
            EXPECT_EQ(Run(handlers[i], request), R"({ "return" : 1 })");
            EXPECT_EQ(g_calls, "");
        }
    }
    // The clean-up handlers ran as well, so this makes sure that none of them closed the fixture's
    // context for a request that did not name it.
    EXPECT_NE(OsaContextFind(kContextId), nullptr);
}

// ---- The array conventions ----

std::string Written(const JsonValue *value) {
    // Writes a value the way Run does, but the value stays with the caller, who must free it.
    JsonOutput out{};
    json_write(&out, value);
    std::string text = json_output_text(&out);
    json_output_free(&out);
    return text;
}

TEST(ArrayConventions, ReadingAnArrayMember) {
    // The result and the block are checked separately because they are independent. A count of 0
    // or below succeeds without a block, even if the member is missing. Too short an array fails
    // without one. A wrong kind among the first n fails but leaves a block with what was read so
    // far, here 1 and then 0, while entries after the first n are not looked at.
    const struct {
        const char *label;
        const char *object;
        int64_t n;
        bool ok;
        bool hasBlock;
        int32_t first, second;
    } cases[] = {
        {"first two of three", R"({"a":[1,2,3]})", 2, true, true, 1, 2},
        {"more than there are", R"({"a":[1,2,3]})", 4, false, false, 0, 0},
        {"a count of 0", R"({"a":[1]})", 0, true, false, 0, 0},
        {"a negative count, member missing", R"({})", -1, true, false, 0, 0},
        {"member missing", R"({})", 1, false, false, 0, 0},
        {"not an array", R"({"a":5})", 1, false, false, 0, 0},
        {"wrong kind among the first n", R"({"a":[1,"2",3]})", 3, false, true, 1, 0},
        {"wrong kind after the first n", R"({"a":[1,2,"3"]})", 2, true, true, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        JsonOutput error{};
        JsonValue *object = json_parse(c.object, &error);
        json_output_free(&error);
        // Starts as a non-null marker, so the cases without a block prove that the function itself
        // writes null. The marker must not be read or freed.
        int32_t *block = reinterpret_cast<int32_t *>(1);
        EXPECT_EQ(OsaArrayReadInt32s(object, "a", c.n, &block), c.ok);
        // Stops the test if a case without a block still has a pointer, before that pointer could
        // reach the reads or gen_free below.
        ASSERT_EQ(block != nullptr, c.hasBlock);
        if (block) {
            // Reading two entries is fine because every case with a block asks for at least two.
            EXPECT_EQ(block[0], c.first);
            EXPECT_EQ(block[1], c.second);
        }
        // The block belongs to the caller even when reading failed, as in the wrong-kind case.
        gen_free(block);
        json_free(object);
    }
}

TEST(ArrayConventions, AddingAnArrayMember) {
    // The second number has all 64 bits set and is written as -1, because the JSON integers are
    // signed. This is the reverse of an objId of -1 arriving as the largest unsigned number.
    const uint64_t values[] = {1, 18446744073709551615u};
    const char *const texts[] = {"a", "b"};
    const struct {
        const char *label;
        // One signature for all helpers, so that the cases fit in one table. Each lambda captures
        // nothing, which lets it convert to a plain function pointer, and passes on only the
        // arguments its helper takes.
        bool (*add)(JsonValue *, const uint64_t *, const char *const *, int64_t);
        int64_t n;
        bool ok;
        const char *object;
    } cases[] = {
        {"two integers",
         [](JsonValue *o, const uint64_t *v, const char *const *, int64_t n) {
             return OsaArrayAddUint64s(o, "a", v, n);
         },
         2, true, R"({ "a" : [ 1, -1 ] })"},
        {"two texts",
         [](JsonValue *o, const uint64_t *, const char *const *t, int64_t n) {
             return OsaArrayAddStrings(o, "a", t, n);
         },
         2, true, R"({ "a" : [ "a", "b" ] })"},
        {"a count of 0 without values",
         [](JsonValue *o, const uint64_t *, const char *const *, int64_t n) {
             return OsaArrayAddInt32s(o, "a", nullptr, n);
         },
         0, true, R"({ "a" : [  ] })"},
        {"a count without values",
         [](JsonValue *o, const uint64_t *, const char *const *, int64_t n) {
             return OsaArrayAddValues(o, "a", nullptr, n);
         },
         2, false, R"({  })"},
        {"a negative count",
         [](JsonValue *o, const uint64_t *v, const char *const *, int64_t n) {
             return OsaArrayAddUint64s(o, "a", v, n);
         },
         -1, false, R"({  })"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A new object for each case, so the expected text shows just what this one call added.
        JsonValue *object = json_new_object();
        EXPECT_EQ(c.add(object, values, texts, c.n), c.ok);
        // Checked after failures too: a refused count or missing values must leave the object
        // empty, without a half-built member. A count of 0 is no failure and adds an empty array,
        // even with null values.
        EXPECT_EQ(Written(object), c.object);
        json_free(object);
    }
}

} // namespace
