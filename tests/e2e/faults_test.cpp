// Every kind of spoilt host answer, injected once during the task-list walk of the demo session:
// the plugin survives it, fails only the request the answer belonged to, answers every other
// request as in the plain session, and leaves the documented lines on standard error.
#include <gtest/gtest.h>

#include "e2e_sessions.h"
#include "tests/support/rpc_texts.h"

namespace {

using e2e::Exchange;
using e2e::Session;
using e2e::SessionResult;

// The answer spoilt: the 300th the host gives, while the plugin reads the wait timer of a task
// for the "Timeout" column.
constexpr size_t kSpoiltAnswer = 300;

const std::string kFailed = RpcResult("\"return\" : 1", "%ID%");
const std::string kAnswered = RpcResult("\"objAtrValue\" : \"\", \"return\" : 0", "%ID%");
const char kSizeUnparsed[] = "Error: Unable to parse kernel object size\n";

struct FaultCase {
    const char *name;
    std::vector<std::string> faultArgs;
    std::string spoiltResponse; // the response to the request whose answer was spoilt
    std::vector<std::string> messages;
    std::string pluginErr;
    bool sessionGoesOn; // false when the host hangs up: the record stops at the fault
};

const std::vector<FaultCase> kFaults = {
    {"error", {"--fault", "error:300:1"}, kFailed, {kSizeUnparsed}, "", true},
    {"missing", {"--fault", "missing:300:1"}, kFailed, {kSizeUnparsed}, "", true},
    {"wrong_type", {"--fault", "wrong-type:300:1"}, kFailed, {kSizeUnparsed}, "", true},
    {"non_json", {"--fault", "non-json:300:1"}, kFailed, {kSizeUnparsed}, "", true},
    {"truncated", {"--fault", "truncated:300:1"}, kFailed, {kSizeUnparsed}, "", true},
    // The answers of TargetInit and of the walk's start one byte per write: nothing changes.
    {"split", {"--fault", "split:1:400"}, kAnswered, {}, "", true},
    {"delay", {"--fault", "delay:300:2", "--fault-delay", "300"}, kAnswered, {}, "", true},
    // Half an answer, then end of input: this host call fails, the next one finds the input
    // already ended, and the request loop then ends quietly with exit code 0.
    {"close",
     {"--fault", "close:300:1"},
     kFailed,
     {kSizeUnparsed},
     "OSA plugin: Failed to get valid resonse: {\"jsonrpc\":\"2.0\",\"result\":{\"o"
     "OSA plugin: Failed to get valid resonse: ",
     false},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const FaultCase &c, std::ostream *out) {
    *out << c.name;
}

std::string SessionName(const FaultCase &c) {
    return std::string("fault-") + c.name;
}

class Faults : public ::testing::TestWithParam<FaultCase> {
  protected:
    static void SetUpTestSuite() {
        std::vector<e2e::SessionSpec> descs = {e2e::kDemoSession};
        for (const FaultCase &c : kFaults) {
            std::vector<std::string> args = {"--target", "demo"};
            args.insert(args.end(), c.faultArgs.begin(), c.faultArgs.end());
            descs.push_back({SessionName(c), args});
        }
        e2e::RunSessions(descs);
    }
};

TEST_P(Faults, OnlyTheSpoiltRequestFails) {
    const FaultCase &c = GetParam();
    const SessionResult &plain = Session(e2e::kDemoSession.name);
    const SessionResult &r = Session(SessionName(c));
    ASSERT_FALSE(r.tarnsim.timedOut);
    EXPECT_EQ(r.tarnsim.exitCode, 0) << r.tarnsim.output;
    EXPECT_EQ(r.pluginExit, 0);
    EXPECT_EQ(r.pluginErr, c.pluginErr);
    EXPECT_EQ(r.record.messages, c.messages);

    ASSERT_GT(r.record.answerOwner.size(), kSpoiltAnswer);
    int spoilt = r.record.answerOwner[kSpoiltAnswer];
    ASSERT_GE(spoilt, 0);
    const Exchange &hit = r.record.exchanges[static_cast<size_t>(spoilt)];
    EXPECT_EQ(hit.method, "OSA_Client_ObjectListAttribute");
    EXPECT_EQ(hit.response, e2e::WithId(c.spoiltResponse, hit.id));

    // Before the fault and, when the session goes on, after it: the plain session's texts.
    size_t compared = c.sessionGoesOn ? r.record.exchanges.size() : static_cast<size_t>(spoilt);
    if (c.sessionGoesOn) {
        EXPECT_TRUE(r.record.wellFormed);
        EXPECT_EQ(r.record.exchanges.size(), plain.record.exchanges.size());
    }
    for (size_t i = 0; i < compared && i < plain.record.exchanges.size(); ++i) {
        if (i == static_cast<size_t>(spoilt)) {
            continue;
        }
        const Exchange &mine = r.record.exchanges[i], &theirs = plain.record.exchanges[i];
        ASSERT_EQ(mine.request, theirs.request) << "exchange " << i;
        EXPECT_EQ(mine.response, theirs.response) << "exchange " << i;
    }
    if (c.sessionGoesOn) {
        EXPECT_EQ(r.playback.exitCode, 0);
        EXPECT_EQ(r.playback.output, e2e::PlaybackSuccessLine(r.recordPath));
    }
}

INSTANTIATE_TEST_SUITE_P(Injected, Faults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
