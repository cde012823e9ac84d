// The service context: lookup, per-request settings, nesting and restoration, deferred destroy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os_aware/service_context/osa_context.h"
#include "simple_json/json.h"
#include "base/gen.h"

namespace {

// The caller owns the tree. The error text is freed whether or not parsing failed, after the check
// has had its chance to print it.
JsonValue *Parse(const char *text) {
    JsonOutput error{};
    JsonValue *value = json_parse(text, &error);
    EXPECT_NE(value, nullptr) << json_output_text(&error);
    json_output_free(&error);
    return value;
}

void DestroyAll(uint64_t id) {
    // Ends only because a destroyed context is gone from lookup at once, even while a guard still
    // holds it.
    while (OSA_ServiceCntx *context = OsaContextFind(id)) {
        OsaContextDestroy(context);
    }
}

// Parameter trees that stay alive for one test and are freed with it.
class ContextTest : public ::testing::Test {
  protected:
    JsonValue *Params(const char *text) {
        // A context keeps the params pointer itself as currentRequest, so a tree must outlive the
        // requests made with it; the fixture owns it until TearDown.
        trees_.push_back(Parse(text));
        return trees_.back();
    }
    void TearDown() override {
        // Contexts go before the trees they may still point to. Only 5 and 6 are swept: a test
        // that creates another id has to destroy it itself or add it here.
        for (uint64_t id : {5, 6}) {
            DestroyAll(id);
        }
        for (JsonValue *tree : trees_) {
            json_free(tree);
        }
        EXPECT_EQ(OsaContextNestingDepth(), 0);
    }
    std::vector<JsonValue *> trees_;
};

// Zeroed memory is not enough for a new context: hostCore and debugMode start at -1 and
// showAllObjects at true.
TEST_F(ContextTest, CreatedWithInitialValues) {
    OSA_ServiceCntx *context = OsaContextCreate(5);
    EXPECT_EQ(context->id, 5u);
    EXPECT_EQ(context->flags, 0u);
    EXPECT_EQ(context->hostCore, -1);
    EXPECT_TRUE(context->showAllObjects);
    EXPECT_EQ(context->debugMode, -1);
    EXPECT_EQ(context->coreCount, 0);
    EXPECT_EQ(context->currentRequest, nullptr);
    EXPECT_EQ(context->kernelInfo.version, 0);
}

TEST_F(ContextTest, EnterAppliesThePerRequestSettings) {
    struct Case {
        const char *params;
        bool found;
        uint32_t flags;
        int64_t hostCore;
        bool unifiedMcOsa;
        bool mcIsFrozen;
    };
    const uint32_t userAbortValidation =
        OSA_FLAG_IN_USER_MODE | OSA_FLAG_ABORT_ACTION | OSA_FLAG_TARN_IN_VALIDATION;
    // hostCoreId counts from one and hostCore from zero: 3 gives 2, while 0 gives -1, the same as
    // leaving it out. Values 2 and -1 set a flag just as 1 does. The order of rows matters: those
    // not found expect 0 and -1 because the row before them left these values and a failed entry
    // changes nothing.
    const Case cases[] = {
        {"{\"context\":5}", true, 0, -1, false, false},
        {"{\"context\":5,\"hostCoreId\":1}", true, 0, 0, false, false},
        {"{\"context\":5,\"hostCoreId\":3}", true, 0, 2, false, false},
        {"{\"context\":5,\"hostCoreId\":0}", true, 0, -1, false, false},
        {"{\"context\":5,\"inUserMode\":1,\"abortAction\":2,\"tarnInValidation\":-1,"
         "\"unifiedMcOsa\":1,\"mcIsFrozen\":1}",
         true, userAbortValidation, -1, true, true},
        // Each request sets its own: a member left out clears what the last one set.
        {"{\"context\":5}", true, 0, -1, false, false},
        {"{\"context\":5,\"inUserMode\":1,\"hostCoreId\":2}", true, OSA_FLAG_IN_USER_MODE, 1, false,
         false},
        {"{\"context\":5,\"inUserMode\":0}", true, 0, -1, false, false},
        {"{\"context\":\"5\",\"inUserMode\":1}", false, 0, -1, false, false},
        {"{\"context\":9,\"inUserMode\":1}", false, 0, -1, false, false},
        {"{\"inUserMode\":1}", false, 0, -1, false, false},
    };
    OSA_ServiceCntx *context = OsaContextCreate(5);
    // Bits that the request entry does not own survive it.
    context->flags = OSA_FLAG_BIG_ENDIAN_TARGET;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        JsonValue *params = Params(c.params);
        // No guard is used, so the request of the last row found is still current and must move to
        // previousRequest; for the first row it is null.
        JsonValue *before = context->currentRequest;
        OSA_ServiceCntx *entered = OsaContextEnter(params, nullptr);
        EXPECT_EQ(entered, c.found ? context : nullptr);
        if (c.found) {
            EXPECT_EQ(context->currentRequest, params);
            EXPECT_EQ(context->previousRequest, before);
        } else {
            EXPECT_EQ(context->currentRequest, before);
        }
        EXPECT_EQ(context->flags & ~OSA_FLAG_BIG_ENDIAN_TARGET, c.flags);
        EXPECT_TRUE(context->flags & OSA_FLAG_BIG_ENDIAN_TARGET);
        EXPECT_EQ(context->hostCore, c.hostCore);
        EXPECT_EQ(context->unifiedMcOsa, c.unifiedMcOsa);
        EXPECT_EQ(context->mcIsFrozen, c.mcIsFrozen);
    }
}

// Contexts may share an identifier; the older one hides the newer until it is destroyed. Once
// first is gone, 5 finds second, and 6 is unaffected throughout.
TEST_F(ContextTest, LookupFindsTheEarliestContextWithTheIdentifier) {
    OSA_ServiceCntx *first = OsaContextCreate(5);
    OSA_ServiceCntx *other = OsaContextCreate(6);
    OSA_ServiceCntx *second = OsaContextCreate(5);
    EXPECT_EQ(OsaContextFind(5), first);
    EXPECT_EQ(OsaContextFind(6), other);
    EXPECT_EQ(OsaContextFind(7), nullptr);
    OsaContextDestroy(first);
    EXPECT_EQ(OsaContextFind(5), second);
    OsaContextDestroy(second);
    EXPECT_EQ(OsaContextFind(5), nullptr);
    EXPECT_EQ(OsaContextFind(6), other);
}

TEST_F(ContextTest, NestedRequestOnTheSameContextHandsTheOuterOneItsSettingsBack) {
    OSA_ServiceCntx *context = OsaContextCreate(5);
    JsonValue *outer = Params("{\"context\":5,\"inUserMode\":1,\"hostCoreId\":2}");
    JsonValue *outerResponse = Params("{}");
    JsonValue *inner = Params("{\"context\":5}");
    JsonValue *innerResponse = Params("{}");
    testing::internal::CaptureStderr();
    {
        // The guard hands settings back when it goes out of scope, so the braces decide when a
        // request ends. A restoration that finds another context under the identifier reports it
        // on stderr, so the empty capture below means it found the same one.
        ContextGuard outerGuard(OsaContextEnter(outer, outerResponse));
        EXPECT_EQ(OsaContextNestingDepth(), 1);
        {
            ContextGuard innerGuard(OsaContextEnter(inner, innerResponse));
            EXPECT_EQ(OsaContextNestingDepth(), 2);
            EXPECT_FALSE(context->flags & OSA_FLAG_IN_USER_MODE);
            EXPECT_EQ(context->hostCore, -1);
            EXPECT_EQ(context->currentRequest, inner);
            EXPECT_EQ(context->currentResponse, innerResponse);
            // OsaContextEnter puts the outer request in previousRequest and the guard takes it
            // over, so the field is null again while the inner request runs.
            EXPECT_EQ(context->previousRequest, nullptr);
        }
        EXPECT_EQ(OsaContextNestingDepth(), 1);
        EXPECT_TRUE(context->flags & OSA_FLAG_IN_USER_MODE);
        EXPECT_EQ(context->hostCore, 1);
        EXPECT_EQ(context->currentRequest, outer);
        EXPECT_EQ(context->currentResponse, outerResponse);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // With the last guard gone no request or response pointer remains, so the context does not
    // point at trees that are about to be freed.
    EXPECT_EQ(context->currentRequest, nullptr);
    EXPECT_EQ(context->previousRequest, nullptr);
    EXPECT_EQ(context->currentResponse, nullptr);
    EXPECT_EQ(context->previousResponse, nullptr);
}

TEST_F(ContextTest, NestedRequestOnAnotherContextRestoresNothing) {
    OSA_ServiceCntx *five = OsaContextCreate(5);
    OSA_ServiceCntx *six = OsaContextCreate(6);
    JsonValue *outer = Params("{\"context\":5,\"inUserMode\":1}");
    JsonValue *inner = Params("{\"context\":6,\"hostCoreId\":4}");
    testing::internal::CaptureStderr();
    {
        ContextGuard outerGuard(OsaContextEnter(outer, nullptr));
        {
            ContextGuard innerGuard(OsaContextEnter(inner, nullptr));
            EXPECT_EQ(six->hostCore, 3);
            EXPECT_EQ(five->currentRequest, outer);
        }
        // Six had no request before the inner one, so it goes back to null, while five keeps the
        // request and the flag it had all along.
        EXPECT_EQ(six->currentRequest, nullptr);
        EXPECT_EQ(five->currentRequest, outer);
        EXPECT_TRUE(five->flags & OSA_FLAG_IN_USER_MODE);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ContextTest, GuardWithoutContextChangesNothing) {
    {
        // No context 5 exists here, so the entry returns null. The guard must accept that and
        // count no level.
        ContextGuard guard(OsaContextEnter(Params("{\"context\":5}"), nullptr));
        EXPECT_EQ(OsaContextNestingDepth(), 0);
    }
    EXPECT_EQ(OsaContextNestingDepth(), 0);
}

// OsaCleanup enters its context without a guard and destroys it; nested inside a request that
// still runs on the context, the destroy waits for that request to end.
void NestedCleanup(JsonValue *params) {
    OsaContextDestroy(OsaContextEnter(params, nullptr));
}

TEST_F(ContextTest, CleanupNestedInARequestOnTheContextWaitsForIt) {
    OSA_ServiceCntx *context = OsaContextCreate(5);
    context->kernelData = gen_alloc(1, 16);
    // Takes over identifier 5 once the first context is destroyed, so a restoration that went by
    // identifier alone would show up as a change to this one.
    OSA_ServiceCntx *later = OsaContextCreate(5);
    JsonValue *outer = Params("{\"context\":5,\"inUserMode\":1}");
    JsonValue *cleanup = Params("{\"context\":5}");
    testing::internal::CaptureStderr();
    {
        ContextGuard guard(OsaContextEnter(outer, nullptr));
        NestedCleanup(cleanup);
        // Gone for later requests, still whole for the one that holds it.
        EXPECT_EQ(OsaContextFind(5), later);
        // Entering for the cleanup put in its own params and cleared user mode; the destroy has to
        // hand both back, as the outer request is still running.
        EXPECT_EQ(context->currentRequest, outer);
        EXPECT_TRUE(context->flags & OSA_FLAG_IN_USER_MODE);
        EXPECT_NE(context->kernelData, nullptr);
        EXPECT_EQ(later->currentRequest, nullptr);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The first context went with the outer guard, so only later may be read from here on.
    EXPECT_EQ(later->currentRequest, nullptr);
    EXPECT_EQ(OsaContextFind(5), later);
}

TEST_F(ContextTest, CleanupTwoLevelsDeepRestoresOnlyTheContextItDestroys) {
    OSA_ServiceCntx *context = OsaContextCreate(5);
    OSA_ServiceCntx *later = OsaContextCreate(5);
    JsonValue *outer = Params("{\"context\":5,\"inUserMode\":1}");
    JsonValue *middle = Params("{\"context\":5,\"hostCoreId\":2}");
    JsonValue *cleanup = Params("{\"context\":5}");
    testing::internal::CaptureStderr();
    {
        ContextGuard outerGuard(OsaContextEnter(outer, nullptr));
        {
            ContextGuard middleGuard(OsaContextEnter(middle, nullptr));
            NestedCleanup(cleanup);
            EXPECT_EQ(context->currentRequest, middle);
            EXPECT_EQ(context->hostCore, 1);
        }
        // The outer request's context is no longer the one its identifier names.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Got different OSA_ServiceCntx at restoration.\n");
        // The message does not stop the restoration: the middle guard still gives the outer
        // settings back to the context it holds, and leaves later alone although 5 now finds that
        // one.
        EXPECT_EQ(context->currentRequest, outer);
        EXPECT_TRUE(context->flags & OSA_FLAG_IN_USER_MODE);
        EXPECT_EQ(later->currentRequest, nullptr);
        EXPECT_FALSE(later->flags & OSA_FLAG_IN_USER_MODE);
    }
    EXPECT_EQ(OsaContextFind(5), later);
}

TEST_F(ContextTest, CleanupOfAContextNobodyHoldsFreesItAtOnce) {
    OSA_ServiceCntx *context = OsaContextCreate(5);
    // The context owns what these fields point to and releases it when destroyed, so they get
    // allocated memory and not a literal. The cache entry gives the destroy one more thing to
    // release.
    context->sharedLibPath = gen_strdup("lib");
    context->coreIdList = static_cast<uint64_t *>(gen_alloc(2, sizeof(uint64_t)));
    context->minorCpuTypeArray = static_cast<int32_t *>(gen_alloc(10, sizeof(int32_t)));
    OsaCpuModeCacheSet(context, 0, 1);
    // Entering without a guard does not count as holding the context, so nothing delays the free
    // and the pointer must not be used after this line.
    NestedCleanup(Params("{\"context\":5}"));
    EXPECT_EQ(OsaContextFind(5), nullptr);
}

TEST_F(ContextTest, CpuModeCacheKeepsOneEntryPerCore) {
    OSA_ServiceCntx *context = OsaContextCreate(5);
    int32_t mode = -7;
    // A miss returns false and leaves the output alone, which the odd starting value makes
    // visible.
    EXPECT_FALSE(OsaCpuModeCacheGet(context, 0, &mode));
    EXPECT_EQ(mode, -7);
    OsaCpuModeCacheSet(context, 0, 1);
    OsaCpuModeCacheSet(context, OSA_NO_CORE, 0);
    for (uint64_t core = 1; core < 10; ++core) {
        OsaCpuModeCacheSet(context, core, int32_t(core));
    }
    // Core 0 goes from 1 to 0 in place. One entry for core 0, one for OSA_NO_CORE and nine for
    // cores 1 to 9 make 11; a second entry for core 0 would make 12.
    OsaCpuModeCacheSet(context, 0, 0);
    EXPECT_EQ(context->CpuModeCache.count, 11u);
    ASSERT_TRUE(OsaCpuModeCacheGet(context, 0, &mode));
    EXPECT_EQ(mode, 0);
    ASSERT_TRUE(OsaCpuModeCacheGet(context, OSA_NO_CORE, &mode));
    EXPECT_EQ(mode, 0);
    ASSERT_TRUE(OsaCpuModeCacheGet(context, 9, &mode));
    EXPECT_EQ(mode, 9);
}

} // namespace
