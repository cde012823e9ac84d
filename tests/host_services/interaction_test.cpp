// Message, question, configuration-file, target-status and CPU-mode services.
#include "scripted_host.h"

namespace {
using scripted::Request;

// Drives the host-facing calls for messages, choices, file search, target status and CPU mode, and
// checks both the request text sent and what comes back. A test queues its answers first, then
// makes the call, then compares Sent() with whole request texts, so member order and spacing count
// as well. Answers are used up in queue order, so a call that asks the host unexpectedly takes the
// answer meant for a later one. TearDown in the base class fails a test that leaves answers in the
// queue.
class InteractionTest : public scripted::ServicesTest {};

TEST_F(InteractionTest, MessageDisplaySendsTheFormattedText) {
    // A null format is expected to succeed without asking the host, which is why no answer is
    // queued yet.
    EXPECT_EQ(OSA_Service_MessageDisplay(context, 2, nullptr), 0);
    EXPECT_TRUE(Sent().empty());
    Answer(R"("return" : 0)");
    // This answer has no "return" member, so the second display must give 1 although the host did
    // reply.
    Answer(R"("done" : 1)");
    // The quotes and the newline must reach the host as JSON escapes, and %I64x must take the full
    // 64-bit argument, giving 1234 without leading zeros.
    EXPECT_EQ(OSA_Service_MessageDisplay(context, 2, "Error: Unable to read %s at 0x%I64x\n",
                                         "\"name\"", uint64_t(0x1234)),
              0);
    EXPECT_EQ(OSA_Service_MessageDisplay(context, 1, "plain"), 1);
    EXPECT_EQ(
        Sent(),
        (std::vector<std::string>{
            Request(
                0, "OSA_Service_MessageDisplay",
                R"("messageType" : 2, "message" : "Error: Unable to read \"name\" at 0x1234\n")"),
            Request(1, "OSA_Service_MessageDisplay", R"("messageType" : 1, "message" : "plain")"),
        }));
}

TEST_F(InteractionTest, YesNoChooseSendsTheChoiceAsDefaultAndNeedsTheAnswer) {
    // Serves both ways: its value goes out as "default", and the host's "choice" is written back
    // into it.
    int32_t choice = 1;
    EXPECT_EQ(OSA_Service_YesNoChoose(context, &choice, nullptr), 0);
    EXPECT_EQ(OSA_Service_YesNoChoose(context, nullptr, "Go?"), 1);
    EXPECT_TRUE(Sent().empty());

    // Without a "choice" member the call gives 1 and leaves choice at 1, so the next request again
    // sends 1 as its default.
    Answer(R"("return" : 0)");
    EXPECT_EQ(OSA_Service_YesNoChoose(context, &choice, "Stop %d tasks?", 3), 1);
    EXPECT_EQ(choice, 1);
    Answer(R"("choice" : 0, "return" : 0)");
    EXPECT_EQ(OSA_Service_YesNoChoose(context, &choice, "Go?"), 0);
    EXPECT_EQ(choice, 0);
    EXPECT_EQ(
        Sent(),
        (std::vector<std::string>{
            Request(0, "OSA_Service_YesNoChoose", R"("default" : 1, "message" : "Stop 3 tasks?")"),
            Request(1, "OSA_Service_YesNoChoose", R"("default" : 1, "message" : "Go?")"),
        }));
}

TEST_F(InteractionTest, ConfigFileSearchCopiesThePathBeforeReadingTheStatus) {
    struct Case {
        const char *name;
        const char *answer;
        int32_t status;
        const char *path;
    };
    const Case cases[] = {
        {"found", R"("filePath" : "/opt/rimu.cfg", "return" : 0)", 0, "/opt/rimu.cfg"},
        {"path kept when return is missing", R"("filePath" : "/opt/rimu.cfg")", 1, "/opt/rimu.cfg"},
        {"no path", R"("return" : 0)", 1, nullptr},
    };
    // Clearing g_requests does not restart the request numbers, so the expected id runs on across
    // the cases.
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::g_requests.clear();
        Answer(c.answer);
        // Starts as null so that the case without a "filePath" shows the place was left alone.
        char *path = nullptr;
        EXPECT_EQ(OSA_Service_ConfigFileSearch(context, "rimu.cfg", 4, 1, &path), c.status);
        EXPECT_STREQ(path, c.path);
        // The path belongs to the caller even when the status is 1, as in the second case, so it
        // is released whatever the status.
        OsaMemFree(context, path);
        EXPECT_EQ(Sent(),
                  std::vector<std::string>{Request(
                      id++, "OSA_Service_ConfigFileSearch",
                      R"("fileName" : "rimu.cfg", "permission" : 4, "onlySearchDistDir" : 1)")});
    }
    EXPECT_EQ(OSA_Service_ConfigFileSearch(context, "rimu.cfg", 4, 1, nullptr), 1);
}

TEST_F(InteractionTest, TargetStatusNeedsStatusAndReturn) {
    struct Case {
        const char *answer;
        int32_t result;
        int32_t status;
    };
    // The status is stored before "return" is looked for: the second row fails with 1 yet leaves 3
    // behind, while the third never overwrites the -1.
    const Case cases[] = {{R"("status" : 3, "return" : 0)", 0, 3},
                          {R"("status" : 3)", 1, 3},
                          {R"("return" : 0)", 1, -1}};
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        scripted::g_requests.clear();
        Answer(c.answer);
        int32_t status = -1;
        EXPECT_EQ(OSA_Service_TargetStatus(context, &status), c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Sent(), std::vector<std::string>{Request(id++, "OSA_Service_TargetStatus", "")});
    }
}

TEST_F(InteractionTest, CpuModeWithoutACoreOrUnifiedViewIsTheRequestsFlag) {
    const uint64_t cores[] = {OSA_NO_CORE, 0, 3};
    for (uint64_t core : cores) {
        // True only for OSA_NO_CORE, so each round lacks one of the two things a host query needs:
        // a core or the unified view. The answer must then follow OSA_FLAG_IN_USER_MODE.
        context->unifiedMcOsa = core == OSA_NO_CORE;
        context->flags |= OSA_FLAG_IN_USER_MODE;
        EXPECT_EQ(OSA_Service_CpuModeGet(context, core), 1);
        context->flags &= ~uint32_t(OSA_FLAG_IN_USER_MODE);
        EXPECT_EQ(OSA_Service_CpuModeGet(context, core), 0);
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(InteractionTest, CpuModeAsksTheHostOncePerCore) {
    context->unifiedMcOsa = true;
    // A cached 0 must count as known, not as an empty entry, so core 0 is answered without a
    // request.
    OsaCpuModeCacheSet(context, 0, 0);
    EXPECT_EQ(OSA_Service_CpuModeGet(context, 0), 0);
    EXPECT_TRUE(Sent().empty());

    // Any nonzero mode is expected as 1, here from 5, and no "return" is needed. The repeated call
    // has no answer queued and must come from the cache.
    Answer(R"("inUserMode" : 5)");
    EXPECT_EQ(OSA_Service_CpuModeGet(context, 2), 1);
    EXPECT_EQ(OSA_Service_CpuModeGet(context, 2), 1);
    // The 7 in "return" does not matter once "inUserMode" is present. A mode of 0 from the host is
    // cached too, and core 1 travels as coreId 2.
    Answer(R"("inUserMode" : 0, "return" : 7)");
    EXPECT_EQ(OSA_Service_CpuModeGet(context, 1), 0);
    EXPECT_EQ(OSA_Service_CpuModeGet(context, 1), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          Request(0, "OSA_Service_CpuModeGet", R"("coreId" : 3)"),
                          Request(1, "OSA_Service_CpuModeGet", R"("coreId" : 2)"),
                      }));
}

TEST_F(InteractionTest, FailedCpuModeIsReportedOnlyWithCommunicationLogging) {
    context->unifiedMcOsa = true;
    // With "inUserMode" missing the mode falls back to 0, and without the logging flag no message
    // follows.
    Answer(R"("return" : 0)");
    EXPECT_EQ(OSA_Service_CpuModeGet(context, 4), 0);
    context->flags |= OSA_FLAG_LOG_COMMUNICATION;
    // The failure above was not cached, so core 4 is asked again and takes this silent reply. The
    // answer queued next is for the message request that the failure sets off.
    NoAnswer();
    Answer(R"("return" : 0)");
    EXPECT_EQ(OSA_Service_CpuModeGet(context, 4), 0);
    EXPECT_EQ(
        Sent(),
        (std::vector<std::string>{
            Request(0, "OSA_Service_CpuModeGet", R"("coreId" : 5)"),
            Request(1, "OSA_Service_CpuModeGet", R"("coreId" : 5)"),
            Request(
                2, "OSA_Service_MessageDisplay",
                R"("messageType" : 2, "message" : "OSA plugin: Failed to find CPU mode information for core 4 (0-based).\n")"),
        }));
}

} // namespace
