// Host requests injected while the plugin waits for its own answers, during the object walks:
// each nested request is answered in full, and every request of the host's own session gets the
// same answer as in the plain session.
#include <gtest/gtest.h>

#include <map>

#include "e2e_sessions.h"
#include "tests/support/rpc_texts.h"

namespace {

using e2e::Exchange;
using e2e::Session;
using e2e::SessionResult;

// Every 25th request of the plugin gets a Poll and, once the task list is known, the name of
// its first task, net_rx.
const e2e::SessionSpec kNested = {"nested", {"--target", "demo", "--nest", "25"}};

const std::map<std::string, std::string> kNestedResponses = {
    {"OSA_Client_Poll", RpcResult("\"return\" : 0", "%ID%")},
    {"OSA_Client_TaskNameGet", RpcResult("\"name\" : \"net_rx\", \"return\" : 0", "%ID%")},
};

class Nesting : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { e2e::RunSessions({e2e::kDemoSession, kNested}); }
};

TEST_F(Nesting, NestedRequestsLeaveTheOuterAnswersUnchanged) {
    const SessionResult &plain = Session(e2e::kDemoSession.name);
    const SessionResult &r = Session(kNested.name);
    ASSERT_FALSE(r.tarnsim.timedOut);
    EXPECT_EQ(r.tarnsim.exitCode, 0) << r.tarnsim.output;
    EXPECT_EQ(r.pluginExit, 0);
    EXPECT_EQ(r.pluginErr, "");
    EXPECT_TRUE(r.record.wellFormed);
    EXPECT_EQ(r.record.messages, plain.record.messages);

    std::vector<const Exchange *> outer;
    std::map<std::string, int> nestedIn; // outer method -> nested requests handled inside it
    for (const Exchange &e : r.record.exchanges) {
        if (e.depth == 0) {
            outer.push_back(&e);
            continue;
        }
        SCOPED_TRACE(e.request);
        EXPECT_EQ(e.depth, 1);
        auto expected = kNestedResponses.find(e.method);
        ASSERT_NE(expected, kNestedResponses.end());
        EXPECT_EQ(e.response, e2e::WithId(expected->second, e.id));
        ++nestedIn[r.record.exchanges[static_cast<size_t>(e.parent)].method];
    }
    EXPECT_GT(nestedIn["OSA_Client_ObjectListAttribute"], 0);
    EXPECT_GT(nestedIn["OSA_Client_ObjectListNext"], 0);

    // The host numbers its nested requests in the same series, so ids are left out.
    ASSERT_EQ(outer.size(), plain.record.exchanges.size());
    for (size_t i = 0; i < outer.size(); ++i) {
        const Exchange &theirs = plain.record.exchanges[i];
        ASSERT_EQ(e2e::WithoutId(outer[i]->request), e2e::WithoutId(theirs.request)) << i;
        EXPECT_EQ(e2e::WithoutId(outer[i]->response), e2e::WithoutId(theirs.response)) << i;
    }

    EXPECT_EQ(r.playback.exitCode, 0);
    EXPECT_EQ(r.playback.output, e2e::PlaybackSuccessLine(r.recordPath));
}

} // namespace
