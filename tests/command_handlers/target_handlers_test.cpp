// The target and object-list handlers: settings stored, slot arguments, whole result texts.
#include <cstring>

#include "handler_fixture.h"

namespace {

// Holds just the members TargetInit insists on, besides the context: the major type, one minor
// type and both byte orders. Everything else takes its default or keeps its stored value, so tests
// can use this text to see what a missing member does.
const char kMinimalTargetInit[] =
    R"({"context":5,"majorCpuType":3,"minorCpuType":7,"bigEndianTarget":0,"bigEndianHost":0})";

// Besides answers and logged calls, these tests look into the context itself, because TargetInit
// stores its settings there and later requests find them. State therefore carries over from one
// request to the next within a test, and several tests depend on the order of their requests.
class TargetHandlers : public HandlerTest {};

// A minorCpuTypeArray that is present wins over minorCpuType even when it cannot be used: nine
// entries, null, or a text among the first ten all fail the request, with no fallback to the
// single type. Each refused case has an empty call text, since the checks come before the slot.
TEST_F(TargetHandlers, TargetInitAnswers) {
    // The order of the first two cases matters: the first finds kernelData absent, and the record
    // its call leaves in the context makes it set for the second. The kernel flags 2 and 9 of the
    // second request are both reported as 1.
    const HandlerCase cases[] = {
        {"minimal request", OsaHandleTargetInit, kMinimalTargetInit,
         "TargetInit(kernelData=absent)\n",
         R"({ "osaKernelMajorVersion" : 1, "osaKernelMinorVersion" : 2, "pageSize" : 4096, )"
         R"("kernelInPhysicalAddress" : 0, "distinguishCpuModes" : 1, "fixOsaMemSpc" : 0, )"
         R"("noiceMask" : 3, "return" : 0 })"},
        {"kernel flags from the request", OsaHandleTargetInit,
         R"({"context":5,"majorCpuType":3,"minorCpuType":7,"bigEndianTarget":0,"bigEndianHost":0,)"
         R"("kernelInPhysicalAddress":2,"distinguishCpuModes":0,"fixOsaMemSpc":9})",
         "TargetInit(kernelData=set)\n",
         R"({ "osaKernelMajorVersion" : 1, "osaKernelMinorVersion" : 2, "pageSize" : 4096, )"
         R"("kernelInPhysicalAddress" : 1, "distinguishCpuModes" : 0, "fixOsaMemSpc" : 1, )"
         R"("noiceMask" : 3, "return" : 0 })"},
        {"without majorCpuType", OsaHandleTargetInit,
         R"({"context":5,"minorCpuType":7,"bigEndianTarget":0,"bigEndianHost":0})", "",
         R"({ "return" : 1 })"},
        {"without any minor type", OsaHandleTargetInit,
         R"({"context":5,"majorCpuType":3,"bigEndianTarget":0,"bigEndianHost":0})", "",
         R"({ "return" : 1 })"},
        {"minor type array of nine, single type present", OsaHandleTargetInit,
         R"({"context":5,"majorCpuType":3,"minorCpuTypeArray":[1,2,3,4,5,6,7,8,9],)"
         R"("minorCpuType":7,"bigEndianTarget":0,"bigEndianHost":0})",
         "", R"({ "return" : 1 })"},
        {"minor type array null", OsaHandleTargetInit,
         R"({"context":5,"majorCpuType":3,"minorCpuTypeArray":null,"minorCpuType":7,)"
         R"("bigEndianTarget":0,"bigEndianHost":0})",
         "", R"({ "return" : 1 })"},
        {"minor type array with a text among the first ten", OsaHandleTargetInit,
         R"({"context":5,"majorCpuType":3,"minorCpuTypeArray":[1,2,3,4,"5",6,7,8,9,10],)"
         R"("bigEndianTarget":0,"bigEndianHost":0})",
         "", R"({ "return" : 1 })"},
        {"without bigEndianTarget", OsaHandleTargetInit,
         R"({"context":5,"majorCpuType":3,"minorCpuType":7,"bigEndianHost":0})", "",
         R"({ "return" : 1 })"},
        {"without bigEndianHost", OsaHandleTargetInit,
         R"({"context":5,"majorCpuType":3,"minorCpuType":7,"bigEndianTarget":0})", "",
         R"({ "return" : 1 })"},
    };
    ExpectCases(cases, std::size(cases), true);
}

TEST_F(TargetHandlers, TargetInitReportsTheKernelInfoWhateverTheStatus) {
    const HandlerCase failing[] = {
        {"slot not ready", OsaHandleTargetInit, kMinimalTargetInit,
         "TargetInit(kernelData=absent)\n",
         R"({ "osaKernelMajorVersion" : 1, "osaKernelMinorVersion" : 2, "pageSize" : 4096, )"
         R"("kernelInPhysicalAddress" : 0, "distinguishCpuModes" : 1, "fixOsaMemSpc" : 0, )"
         R"("noiceMask" : 3, "return" : 2 })"},
    };
    // The last argument is the status the double returns. Here 2 shows up as return, with the
    // kernel info still in front of it.
    ExpectCases(failing, std::size(failing), true, 2);
    const HandlerCase empty[] = {
        {"empty slot", OsaHandleTargetInit, kMinimalTargetInit, "",
         R"({ "osaKernelMajorVersion" : 0, "osaKernelMinorVersion" : 0, "pageSize" : 0, )"
         R"("kernelInPhysicalAddress" : 0, "distinguishCpuModes" : 1, "fixOsaMemSpc" : 0, )"
         R"("noiceMask" : 0, "return" : 0 })"},
    };
    // The failing case above left versions, page size and mask in the context, and with an empty
    // slot nothing would overwrite them. After the reset they are reported as 0, while
    // distinguishCpuModes is still 1, because the handler sets that default itself.
    context->kernelInfo = OSA_KernelInfo{};
    ExpectCases(empty, std::size(empty), false);
}

// The first request sets nearly everything and the second sends only the minimum, which shows for
// each setting whether a missing member keeps the old value or falls back to a default. The minor
// type list has eleven entries and the core list three for a count of 2, so longer lists than
// needed are accepted.
TEST_F(TargetHandlers, TargetInitStoresEverySettingAndReadsThemAfreshEachTime) {
    InstallAllDoubles();
    Run(OsaHandleTargetInit,
        R"({"context":5,"tarnMajor":4,"tarnMinor":5,"tarnMicro":6,"debugMode":1,)"
        R"("firstCoreIdOffset":2,"majorCpuType":65539,"minorCpuTypeArray":[9,8,-1,0,0,0,0,0,0,0,99],)"
        R"("bigEndianTarget":1,"bigEndianHost":3,"logCommunication":1,"explorerIsActive":1,)"
        R"("traecIsActive":1,"tarnInValidation":1,"suppressErrMsg":1,"cpuAddressSize":4,)"
        R"("isSimulator":1,"coreCount":2,"coreIdList":[3,4,5],)"
        R"("signExtendAddressFrom4BytesTo8Bytes":1,"fixOsaMemSpc":1})");
    const uint32_t allFlags = OSA_FLAG_BIG_ENDIAN_TARGET | OSA_FLAG_BIG_ENDIAN_HOST |
                              OSA_FLAG_LOG_COMMUNICATION | OSA_FLAG_EXPLORER_IS_ACTIVE |
                              OSA_FLAG_TRAEC_IS_ACTIVE | OSA_FLAG_TARN_IN_VALIDATION |
                              OSA_FLAG_SUPPRESS_ERR_MSG | OSA_FLAG_IS_SIMULATOR;
    EXPECT_EQ(context->flags, allFlags);
    EXPECT_EQ(context->tarnMajor, 4);
    EXPECT_EQ(context->tarnMinor, 5);
    EXPECT_EQ(context->tarnMicro, 6);
    EXPECT_EQ(context->debugMode, 1);
    EXPECT_EQ(context->firstCoreIdOffset, 2);
    EXPECT_EQ(context->majorCpuType, 65539);
    // The sent 65539 is 65536 + 3: majorCpuType keeps the whole number, cpuMajor only the 3.
    EXPECT_EQ(context->cpuMajor, 3);
    // With an array in the request, its first entry becomes the minor type.
    EXPECT_EQ(context->cpuMinor, 9);
    ASSERT_NE(context->minorCpuTypeArray, nullptr);
    EXPECT_EQ(context->minorCpuTypeArray[1], 8);
    EXPECT_EQ(context->minorCpuTypeArray[2], -1);
    EXPECT_EQ(context->cpuAddressSize, 4);
    EXPECT_EQ(context->coreCount, 2);
    ASSERT_NE(context->coreIdList, nullptr);
    EXPECT_EQ(context->coreIdList[0], 3u);
    EXPECT_EQ(context->coreIdList[1], 4u);
    EXPECT_EQ(context->signExtendAddressFrom4BytesTo8Bytes, 1);
    EXPECT_EQ(context->kernelInfo.fixOsaMemSpc, 1u);

    Run(OsaHandleTargetInit, kMinimalTargetInit);
    // Only the members kept when missing survive; the rest fall back to their defaults.
    EXPECT_EQ(context->flags, uint32_t(OSA_FLAG_LOG_COMMUNICATION | OSA_FLAG_TRAEC_IS_ACTIVE));
    EXPECT_EQ(context->tarnMajor, 4);
    EXPECT_EQ(context->debugMode, 1);
    EXPECT_EQ(context->firstCoreIdOffset, 0);
    EXPECT_EQ(context->cpuMajor, 3);
    EXPECT_EQ(context->cpuMinor, 7);
    // A single minor type is stored as a list of its own, 7 and then -1, with zeros behind.
    // Comparing the whole array makes sure that nothing of the longer list from the first request,
    // such as the 8 or its -1 in third place, is left over.
    const int32_t minorList[OSA_MINOR_CPU_TYPE_SLOTS] = {7, -1};
    EXPECT_EQ(std::memcmp(context->minorCpuTypeArray, minorList, sizeof minorList), 0);
    EXPECT_EQ(context->cpuAddressSize, 0);
    EXPECT_EQ(context->coreCount, 1);
    ASSERT_NE(context->coreIdList, nullptr); // a count of 1 leaves the old list
    EXPECT_EQ(context->coreIdList[1], 4u);
    EXPECT_EQ(context->signExtendAddressFrom4BytesTo8Bytes, 0);
    // This 1 comes from the first request and was kept. The 1 of distinguishCpuModes below is the
    // default, since neither request sent that member.
    EXPECT_EQ(context->kernelInfo.fixOsaMemSpc, 1u);
    EXPECT_EQ(context->kernelInfo.distinguishCpuModes, 1u);
}

// Byte orders count by their lowest bit, so 2 leaves the flag clear and 3 sets it. A core list
// that is too short or holds a text is dropped without failing the request, while coreCount is
// stored as sent. The case that keeps a list comes last, because a request with a count of 1
// leaves an old list in place.
TEST_F(TargetHandlers, TargetInitFlagAndCoreRules) {
    const struct {
        const char *label;
        const char *params;
        uint32_t flags;
        int64_t coreCount;
        // A coreCount above 1 does not promise a list: three of the cases end with a count of 2 or
        // more and a null coreIdList, so code that walks the list has to check the pointer.
        bool hasCoreList;
    } cases[] = {
        {"only the lowest bit of the byte orders counts",
         R"({"context":5,"majorCpuType":3,"minorCpuType":7,"bigEndianTarget":2,"bigEndianHost":3})",
         OSA_FLAG_BIG_ENDIAN_HOST, 1, false},
        {"a core list shorter than the count is dropped",
         R"({"context":5,"majorCpuType":3,"minorCpuType":7,"bigEndianTarget":0,"bigEndianHost":0,)"
         R"("coreCount":2,"coreIdList":[1]})",
         0, 2, false},
        {"a core list with a text is dropped",
         R"({"context":5,"majorCpuType":3,"minorCpuType":7,"bigEndianTarget":0,"bigEndianHost":0,)"
         R"("coreCount":2,"coreIdList":[1,"2"]})",
         0, 2, false},
        {"a huge count with a short list asks for no memory",
         R"({"context":5,"majorCpuType":3,"minorCpuType":7,"bigEndianTarget":0,"bigEndianHost":0,)"
         R"("coreCount":9223372036854775807,"coreIdList":[1,2]})",
         0, 9223372036854775807, false},
        {"a full core list is kept",
         R"({"context":5,"majorCpuType":3,"minorCpuType":7,"bigEndianTarget":0,"bigEndianHost":0,)"
         R"("coreCount":2,"coreIdList":[1,2]})",
         0, 2, true},
    };
    InstallAllDoubles();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Run(OsaHandleTargetInit, c.params),
                  R"({ "osaKernelMajorVersion" : 1, "osaKernelMinorVersion" : 2, )"
                  R"("pageSize" : 4096, "kernelInPhysicalAddress" : 0, "distinguishCpuModes" : 1, )"
                  R"("fixOsaMemSpc" : 0, "noiceMask" : 3, "return" : 0 })");
        EXPECT_EQ(context->flags, c.flags);
        EXPECT_EQ(context->coreCount, c.coreCount);
        EXPECT_EQ(context->coreIdList != nullptr, c.hasCoreList);
    }
}

// Settings are stored while the request is read and are not rolled back. When bigEndianHost turns
// out to be missing, the CPU types read before it are already in the context, although the answer
// is only a return of 1.
TEST_F(TargetHandlers, TargetInitWithoutByteOrderKeepsTheCpuTypesStored) {
    EXPECT_EQ(Run(OsaHandleTargetInit,
                  R"({"context":5,"majorCpuType":3,"minorCpuType":7,"bigEndianTarget":0})"),
              R"({ "return" : 1 })");
    EXPECT_EQ(context->majorCpuType, 3);
    EXPECT_EQ(context->cpuMinor, 7);
}

// kernelData must be null afterwards in every case: whether the module freed its record, left it,
// failed, or has no cleanup slot at all. The handler frees what is left, and the slot's status
// only decides the return value.
TEST_F(TargetHandlers, TargetCleanupFreesWhatTheModuleLeft) {
    const struct {
        const char *label;
        bool doubles;
        bool moduleFrees;
        int32_t status;
        const char *calls;
        const char *response;
    } cases[] = {
        {"module leaves its record", true, false, 0, "TargetCleanup(kernelData=set)\n",
         R"({ "return" : 0 })"},
        {"module frees its record", true, true, 0, "TargetCleanup(kernelData=set)\n",
         R"({ "return" : 0 })"},
        {"module fails", true, false, 4, "TargetCleanup(kernelData=set)\n", R"({ "return" : 4 })"},
        {"empty slot", false, false, 0, "", R"({ "return" : 0 })"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
        // The doubles are needed even for the case with an empty slot, because it is the
        // TargetInit double that leaves the record to be freed. The table is emptied again only
        // after that call.
        InstallAllDoubles();
        Run(OsaHandleTargetInit, kMinimalTargetInit);
        ASSERT_NE(context->kernelData, nullptr);
        if (!c.doubles) {
            std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
        }
        // Set after TargetInit has run, so that the scripted status reaches only the cleanup.
        g_script.status = c.status;
        g_script.keepKernelData = !c.moduleFrees;
        // Drops the line logged by TargetInit, which the expected calls do not contain.
        g_calls.clear();
        EXPECT_EQ(Run(OsaHandleTargetCleanup, R"({"context":5})"), c.response);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(context->kernelData, nullptr);
        // The next round starts with TargetInit again, which must not run with the status scripted
        // for this cleanup.
        g_script = SlotScript{};
    }
}

// The slot's status is passed on as the answer, but even a failure of 4 does not keep the context
// alive. A second cleanup with the same id therefore finds nothing and answers 1.
TEST_F(TargetHandlers, OsaCleanupDestroysTheContextWhateverTheStatus) {
    const struct {
        const char *label;
        bool doubles;
        int32_t status;
        const char *calls;
        const char *response;
    } cases[] = {
        {"slot succeeds", true, 0, "OsaCleanup()\n", R"({ "return" : 0 })"},
        {"slot fails", true, 4, "OsaCleanup()\n", R"({ "return" : 4 })"},
        {"empty slot", false, 0, "", R"({ "return" : 0 })"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
        InstallAllDoubles();
        // The round before destroyed the context, so from the second round on a new one has to be
        // opened under the same id.
        if (!OsaContextFind(kContextId)) {
            OsaContextCreate(kContextId);
        }
        Run(OsaHandleTargetInit, kMinimalTargetInit); // leaves a module record to free
        if (!c.doubles) {
            std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
        }
        g_script.status = c.status;
        g_calls.clear();
        EXPECT_EQ(Run(OsaHandleOsaCleanup, R"({"context":5})"), c.response);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(OsaContextFind(kContextId), nullptr);
        EXPECT_EQ(Run(OsaHandleOsaCleanup, R"({"context":5})"), R"({ "return" : 1 })");
        g_script = SlotScript{};
    }
}

// Two contexts may share an id. The lookup gives the one that was there first, so one cleanup
// removes that one and the second takes its place. A cleanup for an id that is not open, here 9,
// answers 1 and leaves the remaining context alone.
TEST_F(TargetHandlers, OsaCleanupOfOneOfTwoContextsWithTheSameId) {
    InstallAllDoubles();
    OSA_ServiceCntx *second = OsaContextCreate(kContextId);
    EXPECT_EQ(Run(OsaHandleOsaCleanup, R"({"context":5})"), R"({ "return" : 0 })");
    EXPECT_EQ(OsaContextFind(kContextId), second);
    EXPECT_EQ(Run(OsaHandleOsaCleanup, R"({"context":9})"), R"({ "return" : 1 })");
    EXPECT_EQ(OsaContextFind(kContextId), second);
}

// ---- Object lists ----

TEST_F(TargetHandlers, ObjectListAnswers) {
    // A parentObjTypeId that is missing or -1 means no parent, and parentObjId is then not asked
    // for; any other type without an id is refused before the slot. Ids arrive unsigned, so -16
    // becomes 18446744073709551600, and a missing parentObjListId becomes -1. For attributes,
    // valueType picks the form of the answer: 0 and 8 give a text, 7 and 10 an integer.
    const HandlerCase cases[] = {
        {"init without parent; the module clears the number flag",
         HandlerOf(OsaSlot::ObjectListInit), R"({"context":5,"objTypeId":1})",
         "ObjectListInit(type=1, parent=none, showObjectNumber=1)\n",
         R"({ "showObjectNumber" : 0, "return" : 0 })"},
        {"init with a parent", HandlerOf(OsaSlot::ObjectListInit),
         R"({"context":5,"objTypeId":2,"parentObjTypeId":4,"parentObjId":-16})",
         "ObjectListInit(type=2, parent={id=18446744073709551600, type=4, list=-1}, "
         "showObjectNumber=1)\n",
         R"({ "showObjectNumber" : 0, "return" : 0 })"},
        {"init with parent type -1 names no parent", HandlerOf(OsaSlot::ObjectListInit),
         R"({"context":5,"objTypeId":2,"parentObjTypeId":-1})",
         "ObjectListInit(type=2, parent=none, showObjectNumber=1)\n",
         R"({ "showObjectNumber" : 0, "return" : 0 })"},
        {"init with a parent type but no parent id", HandlerOf(OsaSlot::ObjectListInit),
         R"({"context":5,"objTypeId":2,"parentObjTypeId":4})", "", R"({ "return" : 1 })"},
        {"init without object type", HandlerOf(OsaSlot::ObjectListInit), R"({"context":5})", "",
         R"({ "return" : 1 })"},
        {"next with a parent list", HandlerOf(OsaSlot::ObjectListNext),
         R"({"context":5,"objTypeId":3,"parentObjTypeId":1,"parentObjId":7,"parentObjListId":2})",
         "ObjectListNext(type=3, parent={id=7, type=1, list=2})\n", R"({ "return" : 0 })"},
        {"next without object type", HandlerOf(OsaSlot::ObjectListNext),
         R"({"context":5,"objTypeId":"3"})", "", R"({ "return" : 1 })"},
        {"cleanup", HandlerOf(OsaSlot::ObjectListCleanup), R"({"context":5,"objTypeId":3})",
         "ObjectListCleanup(type=3, parent=none)\n", R"({ "return" : 0 })"},
        {"cleanup with a parent type but no parent id", HandlerOf(OsaSlot::ObjectListCleanup),
         R"({"context":5,"objTypeId":3,"parentObjTypeId":1})", "", R"({ "return" : 1 })"},
        {"attribute as text", HandlerOf(OsaSlot::ObjectListAttribute),
         R"({"context":5,"objTypeId":1,"objAtrId":3,"valueType":8})",
         "ObjectListAttribute(type=1, parent=none, attribute=3, preset=0)\n",
         R"({ "objAtrValue" : "txt", "return" : 0 })"},
        {"attribute as integer", HandlerOf(OsaSlot::ObjectListAttribute),
         R"({"context":5,"objTypeId":1,"objAtrId":3,"valueType":10})",
         "ObjectListAttribute(type=1, parent=none, attribute=3, preset=11)\n",
         R"({ "objAtrValue" : 1234605616436508552, "return" : 0 })"},
        {"attribute of value type 7", HandlerOf(OsaSlot::ObjectListAttribute),
         R"({"context":5,"objTypeId":1,"objAtrId":3,"valueType":7,"parentObjTypeId":9,)"
         R"("parentObjId":1})",
         "ObjectListAttribute(type=1, parent={id=1, type=9, list=-1}, attribute=3, preset=11)\n",
         R"({ "objAtrValue" : 1234605616436508552, "return" : 0 })"},
        {"attribute of value type 0", HandlerOf(OsaSlot::ObjectListAttribute),
         R"({"context":5,"objTypeId":1,"objAtrId":3,"valueType":0})",
         "ObjectListAttribute(type=1, parent=none, attribute=3, preset=0)\n",
         R"({ "objAtrValue" : "txt", "return" : 0 })"},
        {"attribute without objAtrId", HandlerOf(OsaSlot::ObjectListAttribute),
         R"({"context":5,"objTypeId":1,"valueType":0})", "", R"({ "return" : 1 })"},
        {"attribute without valueType", HandlerOf(OsaSlot::ObjectListAttribute),
         R"({"context":5,"objTypeId":1,"objAtrId":3})", "", R"({ "return" : 1 })"},
    };
    ExpectCases(cases, std::size(cases), true);
}

// With empty slots the answers show the handler's presets: showObjectNumber stays 1, a text
// attribute is empty and an integer attribute is 0.
TEST_F(TargetHandlers, ObjectListEmptySlotsAndFailures) {
    const HandlerCase empty[] = {
        {"init", HandlerOf(OsaSlot::ObjectListInit), R"({"context":5,"objTypeId":1})", "",
         R"({ "showObjectNumber" : 1, "return" : 0 })"},
        {"next", HandlerOf(OsaSlot::ObjectListNext), R"({"context":5,"objTypeId":1})", "",
         R"({ "return" : 0 })"},
        {"cleanup", HandlerOf(OsaSlot::ObjectListCleanup), R"({"context":5,"objTypeId":1})", "",
         R"({ "return" : 0 })"},
        {"attribute as text", HandlerOf(OsaSlot::ObjectListAttribute),
         R"({"context":5,"objTypeId":1,"objAtrId":3,"valueType":8})", "",
         R"({ "objAtrValue" : "", "return" : 0 })"},
        {"attribute as integer", HandlerOf(OsaSlot::ObjectListAttribute),
         R"({"context":5,"objTypeId":1,"objAtrId":3,"valueType":11})", "",
         R"({ "objAtrValue" : 0, "return" : 0 })"},
    };
    ExpectCases(empty, std::size(empty), false);
    // On a status of 2 the handlers differ: init still reports showObjectNumber, with the 0 the
    // double wrote, while attribute drops objAtrValue and answers with return alone. Next passes
    // the 2 on as the end of the list.
    const HandlerCase failing[] = {
        {"init of an empty list still reports the number flag", HandlerOf(OsaSlot::ObjectListInit),
         R"({"context":5,"objTypeId":1})",
         "ObjectListInit(type=1, parent=none, showObjectNumber=1)\n",
         R"({ "showObjectNumber" : 0, "return" : 2 })"},
        {"end of the list", HandlerOf(OsaSlot::ObjectListNext), R"({"context":5,"objTypeId":1})",
         "ObjectListNext(type=1, parent=none)\n", R"({ "return" : 2 })"},
        {"attribute text freed on failure", HandlerOf(OsaSlot::ObjectListAttribute),
         R"({"context":5,"objTypeId":1,"objAtrId":3,"valueType":8})",
         "ObjectListAttribute(type=1, parent=none, attribute=3, preset=0)\n",
         R"({ "return" : 2 })"},
    };
    ExpectCases(failing, std::size(failing), true, 2);
}

// Unlike settings that survive a request without them, showAllObjects is written by every
// ObjectListInit here, and a missing member means false.
TEST_F(TargetHandlers, ObjectListInitSetsShowAllObjects) {
    const struct {
        const char *params;
        bool showAllObjects;
    } cases[] = {
        {R"({"context":5,"objTypeId":1,"showAllObjects":1})", true},
        {R"({"context":5,"objTypeId":1})", false},
        {R"({"context":5,"objTypeId":1,"showAllObjects":0})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params);
        // Starts from the opposite value, so a handler that left the field alone would fail in
        // each case, also where false is expected.
        context->showAllObjects = !c.showAllObjects;
        // The answer is ignored, because the setting shows only in the context.
        Run(HandlerOf(OsaSlot::ObjectListInit), c.params);
        EXPECT_EQ(context->showAllObjects, c.showAllObjects);
    }
}

} // namespace
