// Context blocks and texts, target and request facts, host version and debug mode.
#include <cstring>
#include <string>

#include "simple_json/json.h"
#include "scripted_host.h"
#include "base/gen.h"

namespace {
using scripted::Request;

// Checks the functions that tell the rest of the program about the host, the target and the
// request being handled. A test sets context fields directly, or scripts the host's replies with
// Answer, then calls one function and compares its result. Where the host may be asked, Sent() is
// compared with the full request texts, so the number, order and ids of the requests count as much
// as the result. Replies must be scripted before the call that uses them, in the order the
// commands go out. Request facts come from parsed JSON that the fixture owns and the context
// merely points to.
class HostFactsTest : public scripted::ServicesTest {
  protected:
    // The context's pointer is cleared before the request is freed, so it does not dangle when the
    // base teardown runs. The base goes last because this body still writes through context.
    void TearDown() override {
        context->currentRequest = nullptr;
        json_free(request_);
        scripted::ServicesTest::TearDown();
    }
    // Makes the parsed params the request being handled.
    void Handling(const char *params) {
        // A test may call this more than once. The earlier request is freed here, so texts fetched
        // from it must not be used after the next call.
        json_free(request_);
        JsonOutput error{};
        request_ = json_parse(params, &error);
        json_output_free(&error);
        ASSERT_NE(request_, nullptr);
        context->currentRequest = request_;
    }
    // Builds the expected request for one number the host is asked to print: with "$_TARGET_OS"
    // the command is tprintf("%d", $_TARGET_OS), its quotes escaped for JSON. The second raw
    // string needs its own delimiter because its text begins with a parenthesis and a quote, which
    // would end a plain one.
    static std::string Print(int id, const char *what) {
        return Request(id, "OSA_Service_CommandExec",
                       std::string(R"("command" : "tprintf(\"%d\", )") + what +
                           R"x()", "outputMask" : 1, "allowBpOps" : 0, "searchFlag" : 0)x");
    }
    // Owned by the fixture. It stays null in tests that never call Handling, so json_free is also
    // called with null.
    JsonValue *request_ = nullptr;
};

// A major number other than 0 in the context counts as known, so all three numbers come from there
// and the host is sent nothing.
TEST_F(HostFactsTest, HostVersionFromTargetInitIsNotAskedFor) {
    context->tarnMajor = 7;
    context->tarnMinor = 2;
    context->tarnMicro = 1;
    int32_t minor = 0, micro = 0;
    EXPECT_EQ(OsaHostVersionGet(context, &minor, &micro), 7);
    EXPECT_EQ(minor, 2);
    EXPECT_EQ(micro, 1);
    EXPECT_TRUE(Sent().empty());
}

// The output alone decides whether a number is taken: the minor number counts although its return
// is 5, and the micro number although it has no return at all. Output may be hexadecimal, as "0x1"
// gives 1.
TEST_F(HostFactsTest, HostVersionIsAskedForOnceItIsKnown) {
    Answer(R"("output" : "7", "return" : 0)");
    Answer(R"("output" : "2", "return" : 5)");
    Answer(R"("output" : "0x1")");
    int32_t minor = -1, micro = -1;
    EXPECT_EQ(OsaHostVersionGet(context, &minor, &micro), 7);
    EXPECT_EQ(minor, 2);
    EXPECT_EQ(micro, 1);
    // The second call finds the numbers stored, so the request list below still ends at id 2. A
    // null pointer for the minor number is allowed.
    EXPECT_EQ(OsaHostVersionGet(context, nullptr, &micro), 7);
    EXPECT_EQ(Sent(), (std::vector<std::string>{Print(0, "_TARN_MAJOR_VERSION"),
                                                Print(1, "_TARN_MINOR_VERSION"),
                                                Print(2, "_TARN_MICRO_VERSION")}));
}

// Major 0 means not known yet. The first call gets no major number and returns 0, yet keeps the
// minor 3 it did get, and the next call sends all three commands again.
TEST_F(HostFactsTest, HostVersionWithoutOutputIsAskedForAgain) {
    Answer(R"("return" : 1)");
    Answer(R"("output" : "3", "return" : 0)");
    Answer(R"("return" : 1)");
    int32_t minor = -1, micro = -1;
    EXPECT_EQ(OsaHostVersionGet(context, &minor, &micro), 0);
    EXPECT_EQ(minor, 3);
    EXPECT_EQ(micro, 0);
    Answer(R"("output" : "8", "return" : 0)");
    Answer(R"("return" : 1)");
    Answer(R"("return" : 1)");
    EXPECT_EQ(OsaHostVersionGet(context, &minor, &micro), 8);
    // The second round gave no minor output, so the 3 stored by the first round survives.
    EXPECT_EQ(minor, 3);
    EXPECT_EQ(Sent().size(), 6u);
}

// A stored mode of -1 means not known. The rows show the rule: the mode is 1 when the target OS is
// 5 and either the version is not 0 or the dump flag is set. The flag is asked for on host major 7
// but not on 6. Output must be a number to its last character, so "12 " and "5x" give -1, stop the
// remaining commands and leave -1 stored, which lets a later call try again.
TEST_F(HostFactsTest, DebugModeFromTheHostsNumbers) {
    struct Case {
        const char *name;
        int32_t storedMode;
        int32_t hostMajor;
        std::vector<const char *> outputs; // in the order the commands are sent
        std::vector<const char *> asked;
        int32_t mode;
        int32_t stored;
    };
    const Case cases[] = {
        {"known from TargetInit", 0, 6, {}, {}, 0, 0},
        {"server version 3 on target OS 5",
         -1,
         6,
         {"3", "5"},
         {"$_BRISK_VER", "$_TARGET_OS"},
         1,
         1},
        {"version 0 on an older host asks no dump flag",
         -1,
         6,
         {"0", "5"},
         {"$_BRISK_VER", "$_TARGET_OS"},
         0,
         0},
        {"version 0 with a system dump",
         -1,
         7,
         {"0", "5", "1"},
         {"$_BRISK_VER", "$_TARGET_OS", "$_IS_SYSTEM_DUMP"},
         1,
         1},
        {"another target OS",
         -1,
         7,
         {"3", "4", "1"},
         {"$_BRISK_VER", "$_TARGET_OS", "$_IS_SYSTEM_DUMP"},
         0,
         0},
        {"trailing blank", -1, 7, {"12 "}, {"$_BRISK_VER"}, -1, -1},
        {"no output", -1, 7, {nullptr}, {"$_BRISK_VER"}, -1, -1},
        {"empty output", -1, 7, {""}, {"$_BRISK_VER"}, -1, -1},
        {"bad target OS", -1, 7, {"1", "5x"}, {"$_BRISK_VER", "$_TARGET_OS"}, -1, -1},
        {"bad dump flag",
         -1,
         7,
         {"1", "5", "y"},
         {"$_BRISK_VER", "$_TARGET_OS", "$_IS_SYSTEM_DUMP"},
         -1,
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the request ids at 0, which the expected texts below count from in each row.
        JrServiceInit(&JrServiceRecord, &scripted::HostCall);
        scripted::g_requests.clear();
        context->debugMode = c.storedMode;
        context->tarnMajor = c.hostMajor;
        for (const char *output : c.outputs) {
            // A null output scripts a reply without the member, which is a different case from an
            // output that is present but empty.
            if (output == nullptr)
                Answer(R"("return" : 0)");
            else
                Answer(std::string("\"output\" : \"") + output + "\", \"return\" : 0");
        }
        EXPECT_EQ(OsaDebugModeGet(context), c.mode);
        EXPECT_EQ(context->debugMode, c.stored);
        std::vector<std::string> expected;
        for (const char *what : c.asked)
            expected.push_back(Print(static_cast<int>(expected.size()), what));
        EXPECT_EQ(Sent(), expected);
    }
}

// The host version is looked up only when it is needed to decide about the dump flag, so its three
// commands fall between the target OS and the flag. The outputs are in that order: version 0, OS
// 5, host 7.0.0, flag 1, which gives mode 1.
TEST_F(HostFactsTest, DebugModeOnAHostOfUnknownVersionAsksTheVersionFirst) {
    const char *outputs[] = {"0", "5", "7", "0", "0", "1"};
    for (const char *output : outputs)
        Answer(std::string("\"output\" : \"") + output + "\", \"return\" : 0");
    EXPECT_EQ(OsaDebugModeGet(context), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          Print(0, "$_BRISK_VER"), Print(1, "$_TARGET_OS"),
                          Print(2, "_TARN_MAJOR_VERSION"), Print(3, "_TARN_MINOR_VERSION"),
                          Print(4, "_TARN_MICRO_VERSION"), Print(5, "$_IS_SYSTEM_DUMP")}));
}

TEST_F(HostFactsTest, StrAppendJoinsAndTakesOverTheText) {
    char *fresh = OsaStrAppend(context, nullptr, ".", "x");
    EXPECT_STREQ(fresh, "x");
    EXPECT_EQ(OsaStrAppend(context, nullptr, ".", nullptr), nullptr);
    // Appending null hands back the same pointer, so this text is still freed just once, at the
    // end.
    EXPECT_EQ(OsaStrAppend(context, fresh, ".", nullptr), fresh);
    char *a = OsaStrDup(context, "a");
    // The old text belongs to OsaStrAppend from here on, so a is neither used nor freed
    // afterwards. Only the last pointer returned is freed.
    char *joined = OsaStrAppend(context, a, ".", "b");
    EXPECT_STREQ(joined, "a.b");
    joined = OsaStrAppend(context, joined, nullptr, "c");
    EXPECT_STREQ(joined, "a.bc");
    EXPECT_EQ(OsaStrDup(context, nullptr), nullptr);
    OsaMemFree(context, joined);
    OsaMemFree(context, fresh);
    EXPECT_EQ(OsaMemFree(context, nullptr), 0);
}

TEST_F(HostFactsTest, MemAllocGivesZeroFilledBlocks) {
    void *block = nullptr;
    ASSERT_EQ(OsaMemAlloc(context, 16, &block), 0);
    const uint8_t zeros[16] = {};
    EXPECT_EQ(memcmp(block, zeros, sizeof zeros), 0);
    OsaMemFree(context, block);
    // Preset to a known address to show that a refused size of 0 leaves the output pointer as it
    // was.
    void *none = &block;
    EXPECT_EQ(OsaMemAlloc(context, 0, &none), 1);
    EXPECT_EQ(none, &block);
}

TEST_F(HostFactsTest, CoreFacts) {
    EXPECT_EQ(OsaCoreIndexGet(context, 1), -1);
    // The list holds each core id plus one: core 1 is found as the 2 at index 1, and core 4 as the
    // 5 at index 0. Core 0 would need a 1, so it is not found.
    uint64_t list[] = {5, 2};
    context->coreIdList = static_cast<uint64_t *>(gen_alloc(2, sizeof(uint64_t)));
    memcpy(context->coreIdList, list, sizeof list);
    context->coreCount = 2;
    struct Case {
        uint64_t core;
        int64_t index;
    };
    const Case cases[] = {{1, 1}, {4, 0}, {0, -1}, {OSA_NO_CORE, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(OsaCoreIndexGet(context, c.core), c.index) << c.core;
    uint64_t count = 0;
    EXPECT_EQ(OsaCoreListGet(context, &count), context->coreIdList);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(OsaCoreCountGet(context), 2u);

    // Each pair is the stored host core and the expected result. A stored -1 gives the fallback
    // passed in, here 9, while 0 is a real core.
    const int64_t hostCores[][2] = {{0, 0}, {-1, 9}, {3, 3}};
    for (const auto &h : hostCores) {
        context->hostCore = h[0];
        EXPECT_EQ(OsaHostCoreIdGet(context, 9), static_cast<uint64_t>(h[1])) << h[0];
    }
}

// Only an address with bit 31 set and nothing above it is extended. 0x180000000 also has bit 31
// set, but is already wider than 4 bytes and stays as it is.
TEST_F(HostFactsTest, AddressSignExtend) {
    struct Case {
        int32_t on;
        uint64_t address;
        uint64_t result;
    };
    const Case cases[] = {
        {1, 0x80001000u, 0xFFFFFFFF80001000u}, {1, 0x7FFFFFFFu, 0x7FFFFFFFu},
        {1, 0x180000000u, 0x180000000u},       {1, 0xFFFFFFFF80000000u, 0xFFFFFFFF80000000u},
        {0, 0x80001000u, 0x80001000u},
    };
    for (const Case &c : cases) {
        context->signExtendAddressFrom4BytesTo8Bytes = c.on;
        EXPECT_EQ(OsaAddressSignExtend(context, c.address), c.result) << std::hex << c.address;
    }
}

TEST_F(HostFactsTest, CpuFamilyCheckUsesTheMinorTypeTables) {
    // Family lists end at 0, so 0 cannot be a family itself.
    const int32_t familyTwo[] = {2, 0};
    const int32_t familyOneOrFour[] = {1, 4, 0};
    const int32_t unknown[] = {9, 0};
    EXPECT_FALSE(OsaCpuFamilyCheck(context, 10, familyTwo)); // no minor types yet
    context->majorCpuType = 10;
    context->minorCpuTypeArray = static_cast<int32_t *>(gen_alloc(10, sizeof(int32_t)));
    const int32_t minors[10] = {7, 3, -1, 0, -1, -1, -1, -1, -1, -1};
    memcpy(context->minorCpuTypeArray, minors, sizeof minors);
    EXPECT_TRUE(OsaCpuFamilyCheck(context, 10, familyTwo));
    EXPECT_FALSE(OsaCpuFamilyCheck(context, 10, familyOneOrFour)); // minor 0 lies beyond the end
    EXPECT_FALSE(OsaCpuFamilyCheck(context, 10, unknown));
    EXPECT_FALSE(OsaCpuFamilyCheck(context, 10, nullptr));
    EXPECT_FALSE(OsaCpuFamilyCheck(context, 3, familyTwo));
    context->majorCpuType = 7;
    EXPECT_FALSE(OsaCpuFamilyCheck(context, 7, familyTwo)); // no table for this major type

    EXPECT_EQ(OsaMinorCpuTypeGet(context, 1), 3);
    EXPECT_EQ(OsaMinorCpuTypeGet(context, 10), -1);
    EXPECT_EQ(OsaMinorCpuTypeGet(context, -1), -1);
    gen_free(context->minorCpuTypeArray);
    // Without the array the getter falls back to cpuMinor whatever CPU is asked for, hence 12 for
    // CPU 4.
    context->minorCpuTypeArray = nullptr;
    context->cpuMinor = 12;
    EXPECT_EQ(OsaMinorCpuTypeGet(context, 4), 12);
}

TEST_F(HostFactsTest, RequestMembersOfTheRequestBeingHandled) {
    const char *text = nullptr;
    // Starts at 0 so that the check for OSA_NO_CORE proves the function wrote it.
    uint64_t core = 0;
    EXPECT_FALSE(OsaRequestStringGet(context, "name", &text));
    EXPECT_EQ(OsaRequestTaskGet(context, &core), 0u);
    EXPECT_EQ(core, OSA_NO_CORE);
    EXPECT_FALSE(OsaSingleOsaEntryCheck(context));

    // The number n is 2^32 + 5, so the 64-bit getters return it whole and the 32-bit ones keep the
    // low half, 5. A task id of -1 comes back with all bits set.
    Handling(R"({ "context" : 7, "taskId" : -1, "coreId" : 2, "name" : "idle", "n" : 4294967301,
                  "flag" : true, "singleOsaEntry" : 1 })");
    EXPECT_EQ(OsaRequestTaskGet(context, &core), ~uint64_t(0));
    EXPECT_EQ(core, 2u);
    EXPECT_EQ(OsaRequestTaskGet(context, nullptr), ~uint64_t(0));
    EXPECT_TRUE(OsaRequestStringGet(context, "name", &text));
    EXPECT_STREQ(text, "idle");
    EXPECT_FALSE(OsaRequestStringGet(context, "n", &text));
    EXPECT_FALSE(OsaRequestStringGet(context, nullptr, &text));
    uint64_t u64 = 0;
    int64_t i64 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    EXPECT_TRUE(OsaRequestUint64Get(context, "n", &u64));
    EXPECT_TRUE(OsaRequestInt64Get(context, "n", &i64));
    EXPECT_TRUE(OsaRequestInt32Get(context, "n", &i32));
    EXPECT_TRUE(OsaRequestUint32Get(context, "n", &u32));
    EXPECT_EQ(u64, 4294967301u);
    EXPECT_EQ(i64, 4294967301);
    EXPECT_EQ(i32, 5);
    EXPECT_EQ(u32, 5u);
    // A member of another type counts as absent: neither a boolean nor a text is converted to a
    // number.
    EXPECT_FALSE(OsaRequestInt32Get(context, "flag", &i32));
    EXPECT_FALSE(OsaRequestInt32Get(context, "name", &i32));
    EXPECT_FALSE(OsaRequestInt32Get(context, "missing", &i32));
    EXPECT_TRUE(OsaSingleOsaEntryCheck(context));

    // The same setting as text "1" does not switch it on, since only a number is accepted.
    Handling(R"({ "context" : 7, "singleOsaEntry" : "1" })");
    EXPECT_FALSE(OsaSingleOsaEntryCheck(context));
}

TEST_F(HostFactsTest, SettingFlagsAndTheCpuModeCache) {
    context->showAllObjects = false;
    EXPECT_FALSE(OsaShowHiddenCheck(context));
    context->showHiddenTasks = true;
    EXPECT_TRUE(OsaShowHiddenCheck(context));
    context->firstCoreIdOffset = -2;
    EXPECT_EQ(OsaFirstCoreIdOffsetGet(context), -2);
    context->unifiedMcOsa = true;
    context->wantPhysicalAddress = true;
    EXPECT_TRUE(OsaUnifiedMcOsaCheck(context));
    EXPECT_FALSE(OsaMcIsFrozenCheck(context));
    EXPECT_TRUE(OsaPhysicalAddressWanted(context));

    // Set, then cleared, so the failed lookup shows that clearing drops an entry that was really
    // there.
    OsaCpuModeCacheSet(context, 1, 1);
    OsaCpuModeCacheClear(context);
    int32_t mode = 0;
    EXPECT_FALSE(OsaCpuModeCacheGet(context, 1, &mode));
    OsaCpuModeCacheSet(context, 1, 1);
    EXPECT_TRUE(OsaCpuModeCacheGet(context, 1, &mode));
    EXPECT_EQ(mode, 1);
}

} // namespace
