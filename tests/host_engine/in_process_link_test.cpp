// The in-process driver and its host-call function, against a fake pair of plugin entries.
#include "host/link/in_process_link.h"
#include "host/link/recorder.h"
#include "host/service/service_engine.h"
#include "host/program/inferior.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace rimuhost {
namespace {

// The fake plugin: every request makes it read two bytes through the host, and it answers
// with the host's answer text (or "(absent)") in "answer".
const char *(*fakeHostCall)(const char *) = nullptr;
// Owns the text whose address fakeParser returns, so the pointer stays good after the function is
// left.
std::string fakeResponse;
const char kFakeMemoryRead[] =
    R"({"jsonrpc":"2.0","method":"OSA_Service_MemoryRead","params":{"context":1,"memorySpace":4,"address":4096,"count":2},"id":0})";

// Keeps the first function it is given. That pointer then serves the links of later tests too, so
// it must not depend on the link that handed it over.
void fakeInit(int, char **, const char *(*hostCallFunction)(const char *)) {
    if (fakeHostCall == nullptr) {
        fakeHostCall = hostCallFunction;
    }
}

// Calls back into the host before it answers, so a host call made while it runs can enter it
// again. Its working values are therefore local, and the shared slot is filled last.
const char *fakeParser(const char *request) {
    Json parsed = Json::parse(request);
    const char *answer = fakeHostCall(kFakeMemoryRead);
    Json response = Json::object();
    response["jsonrpc"] = "2.0";
    response["result"] = Json::object();
    response["result"]["answer"] = answer != nullptr ? answer : "(absent)";
    response["result"]["return"] = 0;
    response["id"] = parsed["id"];
    std::string text = response.dump();
    fakeResponse = text; // kept until the next call, like the plugin's own response slot
    return fakeResponse.c_str();
}

// The bytes be ef as hex text, with the id 0 of the memory read and not the id of the host's own
// request.
const char kAnswer[] = R"({"jsonrpc":"2.0","result":{"value":"beef","return":0},"id":0})";

class InProcessTest : public ::testing::Test {
  protected:
    // Maps and fills address 0x1000, which is the 4096 in the memory read, before the link is made
    // current.
    void SetUp() override {
        ASSERT_TRUE(target.memory().map(0x1000, 0x10));
        uint8_t bytes[] = {0xbe, 0xef};
        ASSERT_TRUE(target.writeMemory(0x1000, 2, bytes));
        link.activate();
    }

    // Takes any PluginLink so that an injection hook can use it on the link it is given. It
    // returns what the host told the plugin, not what the plugin told the host.
    std::string answerOfPoll(PluginLink &l) {
        Json result;
        std::string error;
        EXPECT_EQ(l.call("OSA_Client_Poll", Json::parse(R"({"context":1})"), &result, &error),
                  CallOutcome::Answered)
            << error;
        std::string text;
        getText(result, "answer", &text);
        return text;
    }

    // The engine points to the target and the link to the engine, so the order of declaration
    // keeps each alive for as long as it is used.
    Inferior target;
    ServiceEngine engine{&target};
    InProcessLink link{&engine, PluginEntries{&fakeInit, &fakeParser}};
};

TEST_F(InProcessTest, AnswersThePluginsHostCallsAndRecordsThem) {
    // The process id keeps test programs that run at the same time from sharing a file.
    std::string path = ::testing::TempDir() + "tarnsim_inproc_" + std::to_string(::getpid());
    Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(path, false, &error));
    link.setRecorder(&recorder);
    EXPECT_EQ(answerOfPoll(link), kAnswer);
    // Closed before the file is read back, so that the record is complete.
    recorder.close();
    std::ifstream in(path);
    std::stringstream record;
    record << in.rdbuf();
    Json response = Json::object();
    response["jsonrpc"] = "2.0";
    response["result"] = {{"answer", kAnswer}, {"return", 0}};
    response["id"] = 1;
    // One Poll leaves four lines: the request, the plugin's memory read, the host's answer to it,
    // and the plugin's answer. The read's id 0 and the host's id 1 come from separate counts.
    EXPECT_EQ(record.str(),
              std::string("TARN: ") +
                  R"({"jsonrpc":"2.0","method":"OSA_Client_Poll","params":{"context":1},"id":1})" +
                  "\nPLUGIN: " + kFakeMemoryRead + "\nTARN: " + kAnswer +
                  "\nPLUGIN: " + response.dump() + "\n");
    std::remove(path.c_str());
    EXPECT_EQ(engine.requestsServed(), 1);
}

// With no pipe in between, some faults take another form here: Close reaches the plugin as a null
// answer, and Split changes nothing. The faults are the host's own, so none of them counts as
// misbehaviour of the plugin.
TEST_F(InProcessTest, AnswerFaultsReachThePlugin) {
    const struct {
        FaultMode mode;
        const char *answer;
    } cases[] = {
        {FaultMode::Close, "(absent)"},
        {FaultMode::Missing, R"({"jsonrpc":"2.0","result":{},"id":0})"},
        {FaultMode::NonJson, "{ this is not JSON }"},
        {FaultMode::Split, kAnswer},
    };
    for (const auto &c : cases) {
        FaultPlan plan;
        plan.mode = c.mode;
        link.setFaultPlan(plan);
        EXPECT_EQ(answerOfPoll(link), c.answer) << faultModeName(c.mode);
    }
    EXPECT_EQ(link.misbehaviour(), "");
}

TEST_F(InProcessTest, InjectedRequestsNestInsideTheHostCall) {
    std::vector<std::string> nested;
    link.setInjectionHook([&](PluginLink &l, const Json &) {
        // The nested Poll makes the plugin read memory again, which runs this hook again at depth
        // 2. Without the check it would go on nesting without end.
        if (l.depth() == 1) {
            nested.push_back(answerOfPoll(l));
        }
    });
    EXPECT_EQ(answerOfPoll(link), kAnswer);
    EXPECT_EQ(nested, std::vector<std::string>{kAnswer});
    EXPECT_EQ(link.maxDepth(), 2);
    // Two memory reads, one for the outer Poll and one for the nested one.
    EXPECT_EQ(engine.requestsServed(), 2);
}

// The inner block destroys the active link. After that no link may be current, and a late host
// call must get null and not reach the dead link.
TEST(InProcessHostCall, IsAbsentWithoutACurrentLink) {
    Inferior target;
    ServiceEngine engine(&target);
    {
        InProcessLink gone(&engine, PluginEntries{&fakeInit, &fakeParser});
        gone.activate();
    }
    EXPECT_EQ(InProcessLink::current(), nullptr);
    EXPECT_EQ(hostCall(kFakeMemoryRead), nullptr);
}

} // namespace
} // namespace rimuhost
