// The out-of-process driver against a scripted fake plugin: records, nesting, misbehaviour,
// transport faults.
#include "fake_plugin.h"

#include "host/link/process_link.h"
#include "host/link/recorder.h"
#include "host/service/service_engine.h"
#include "host/program/inferior.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace rimuhost {
namespace {

// Drives ProcessLink against a child that plays a script, and checks both ends: what the call
// returns and the recorder writes, and what the child logged as received. A scripted answer
// carries a fixed id, so each script has to foresee the ids the host will use, which count up from
// 1 on a link. The table tests therefore make a new engine and link for each case, while the
// recording test carries one link through two runs. Logs are read after the child has been waited
// for.
const char kMemoryRead[] =
    R"({"jsonrpc":"2.0","method":"OSA_Service_MemoryRead","params":{"context":1,"memorySpace":4,"address":4096,"count":2},"id":0})";
// The two bytes that SetUp puts at 0x1000, which is the 4096 of the read, as hex text under the
// read's own id.
const char kMemoryAnswer[] = R"({"jsonrpc":"2.0","result":{"value":"beef","return":0},"id":0})";

// A missing file reads as empty text, so it shows up as a difference in the comparison.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProcessLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(target.memory().map(0x1000, 0x10));
        uint8_t bytes[] = {0xbe, 0xef};
        ASSERT_TRUE(target.writeMemory(0x1000, 2, bytes));
        // The process id and the test's name keep tests that run at the same time from using each
        // other's files.
        std::string base = ::testing::TempDir() + "tarnsim_link_" + std::to_string(::getpid()) +
                           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        logPath = base + ".log";
        recordPath = base + ".rec";
    }
    void TearDown() override {
        std::remove(logPath.c_str());
        std::remove(recordPath.c_str());
    }

    // A failed ASSERT here leaves this helper but not the test that called it.
    void start(const std::string &script) {
        std::string error;
        ASSERT_TRUE(link.start(fakePluginPath(), {},
                               {fakePluginScriptEnv(script), fakePluginLogEnv(logPath)}, &error))
            << error;
    }

    Json context() const { return Json::parse(R"({"context":1})"); }

    // What the fake plugin received, once it has ended.
    std::string received() {
        // Closing the input first lets a script that still waits in "read" see the end and go on
        // to its exit. Reading the log sooner could miss its last lines.
        link.process().closeInput();
        int status = 0;
        link.process().waitExit(5000, &status);
        return readFile(logPath);
    }

    // Each member points to the one before it, so this order keeps the target and the engine alive
    // until the link is gone.
    Inferior target;
    ServiceEngine engine{&target};
    ProcessLink link{&engine};
    std::string logPath, recordPath;
};

TEST_F(ProcessLinkTest, RecordsANestedConversationInTimeOrder) {
    // The host injects a Poll while the plugin waits for its memory read.
    link.setInjectionHook([this](PluginLink &l, const Json &) {
        Json result;
        std::string error;
        // Just a request made inside the host's outermost call gets a Poll, so the injected Polls
        // do not nest in turn.
        if (l.depth() == 1) {
            EXPECT_EQ(l.call("OSA_Client_Poll", context(), &result, &error), CallOutcome::Answered);
        }
    });
    // The second run starts a new child on the same link, whose ids go on: 1 and 2 in the first
    // run, 3 and 4 in the second.
    for (bool timeStamps : {false, true}) {
        SCOPED_TRACE(timeStamps ? "with time stamps" : "plain");
        Recorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.open(recordPath, timeStamps, &error));
        link.setRecorder(&recorder);
        int base = timeStamps ? 2 : 0; // the second run continues the host's ids
        // The steps cross over: the child reads the name request, asks for memory, and reads the
        // Poll where its memory answer would be. It answers the Poll under the higher id, then
        // reads the memory answer, and answers the name request last.
        std::string script =
            std::string("read\nwrite ") + kMemoryRead +
            "\nread\nwrite {\"jsonrpc\":\"2.0\",\"result\":{\"return\":0},\"id\":" +
            std::to_string(base + 2) +
            "}\nread\nwrite {\"jsonrpc\":\"2.0\",\"result\":{\"name\":\"idle\","
            "\"return\":0},\"id\":" +
            std::to_string(base + 1) + "}\nexit 0";
        start(script);
        Json p = context();
        p["taskId"] = 4096;
        Json result;
        ASSERT_EQ(link.call("OSA_Client_TaskNameGet", p, &result, &error), CallOutcome::Answered)
            << error;
        EXPECT_EQ(dumpCompact(result), R"({"name":"idle","return":0})");
        EXPECT_EQ(link.maxDepth(), 2);
        // Closed before the record is read back, so that it is complete.
        recorder.close();

        std::string id1 = std::to_string(base + 1), id2 = std::to_string(base + 2);
        std::string pollRequest =
            R"({"jsonrpc":"2.0","method":"OSA_Client_Poll","params":{"context":1},"id":)" + id2 +
            "}";
        std::string nameRequest =
            R"({"jsonrpc":"2.0","method":"OSA_Client_TaskNameGet","params":{"context":1,"taskId":4096},"id":)" +
            id1 + "}";
        // The Poll and its answer stand between the memory read and the host's answer to it,
        // because the hook runs before that answer is sent.
        std::string expected =
            "TARN: " + nameRequest + "\nPLUGIN: " + kMemoryRead + "\nTARN: " + pollRequest +
            "\nPLUGIN: {\"jsonrpc\":\"2.0\",\"result\":{\"return\":0},\"id\":" + id2 +
            "}\nTARN: " + kMemoryAnswer +
            "\nPLUGIN: {\"jsonrpc\":\"2.0\",\"result\":{\"name\":\"idle\",\"return\":0},\"id\":" +
            id1 + "}\n";
        std::string record = readFile(recordPath);
        if (timeStamps) {
            // Matches a stamp such as 12:34:56.000001 and the space after it. The multiline flag
            // lets it match at the start of each line, and with the stamps removed the same
            // expected text serves both runs.
            std::regex stamp("^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9]{6} ",
                             std::regex::multiline);
            EXPECT_EQ(std::regex_replace(record, stamp, ""), expected);
            // Three messages from each side, one line each.
            EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 6);
        } else {
            EXPECT_EQ(record, expected);
        }
        // The child's log holds just the host's three messages, in the order of the record. The
        // fake plugin opens its log for writing afresh, so the second run does not see the first
        // run's lines.
        EXPECT_EQ(received(), "got: " + nameRequest + "\ngot: " + pollRequest +
                                  "\ngot: " + kMemoryAnswer + "\n");
        EXPECT_EQ(link.misbehaviour(), "");
    }
}

// The outcome and the misbehaviour are separate: a call can be answered although the plugin did
// something wrong on the way. An empty text means that nothing was held against it.
struct MisbehaviourCase {
    const char *name;
    const char *script;
    CallOutcome outcome;
    const char *misbehaviour;
    // Long enough for a loaded machine to start and end the fake plugin, except where the
    // case is the timeout itself.
    int timeoutMs = 20000;
};

TEST_F(ProcessLinkTest, TellsMisbehaviourFromFailedAnswers) {
    // The sleeps after bad bytes keep the child alive, so the bytes decide the outcome and not its
    // end. In the hang case the child sleeps 3000 ms against a timeout of 300. After the invalid
    // request the script reads a reply and then answers the Poll, so that call succeeds with the
    // misbehaviour noted. A well-formed error answer is a failed call but no misbehaviour.
    const MisbehaviourCase cases[] = {
        {"answer that is not JSON", "read\nwrite { not json }\nsleep 3000", CallOutcome::Misbehaved,
         "the plugin sent a message that is not a JSON object: { not json }"},
        {"bytes that begin no message", "read\nwrite hello\nsleep 3000", CallOutcome::Misbehaved,
         "the plugin wrote bytes that cannot begin a message: hello"},
        {"crash", "read\nkill", CallOutcome::Misbehaved, "the plugin ended (signal 9)"},
        {"end without an answer", "read\nexit 0", CallOutcome::Misbehaved,
         "the plugin ended (exit code 0)"},
        {"hang", "read\nsleep 3000", CallOutcome::Misbehaved,
         "no message from the plugin within 300 ms", 300},
        {"wrong id", "read\nwrite {\"jsonrpc\":\"2.0\",\"result\":{\"return\":0},\"id\":9}",
         CallOutcome::Misbehaved,
         "OSA_Client_Poll: the answer's id 9 does not match the request's id 1"},
        {"no result", "read\nwrite {\"jsonrpc\":\"2.0\",\"id\":1}", CallOutcome::Misbehaved,
         "OSA_Client_Poll: the answer has neither \"result\" nor \"error\""},
        {"invalid request",
         "read\nwrite "
         "{\"jsonrpc\":\"2.0\",\"method\":\"OSA_Service_TargetStatus\",\"id\":0}\nread\nwrite "
         "{\"jsonrpc\":\"2.0\",\"result\":{\"return\":0},\"id\":1}",
         CallOutcome::Answered,
         "the plugin sent an invalid request: the request is not a JSON-RPC 2.0 request with "
         "\"method\", object \"params\" and an integer or string \"id\": "
         "{\"jsonrpc\":\"2.0\",\"method\":\"OSA_Service_TargetStatus\",\"id\":0}"},
        {"error answer",
         "read\nwrite {\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"unknown "
         "message\"},\"id\":1}",
         CallOutcome::ErrorAnswer, ""},
    };
    for (const MisbehaviourCase &c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so that the request has the id 1 that the scripts answer and no
        // earlier misbehaviour is left over.
        ServiceEngine freshEngine(&target);
        ProcessLink fresh(&freshEngine);
        // Set before the call, so that each case waits by its own limit.
        fresh.setTimeoutMs(c.timeoutMs);
        std::string error;
        ASSERT_TRUE(fresh.start(fakePluginPath(), {}, {fakePluginScriptEnv(c.script)}, &error));
        Json result;
        EXPECT_EQ(fresh.call("OSA_Client_Poll", context(), &result, &error), c.outcome);
        EXPECT_EQ(fresh.misbehaviour(), c.misbehaviour);
        if (c.outcome == CallOutcome::ErrorAnswer) {
            // The error text names the method and gives the plugin's own code and message.
            EXPECT_EQ(error, "OSA_Client_Poll: error -32601 \"unknown message\"");
        }
    }
}

struct TransportCase {
    FaultMode mode;
    std::string received; // what the plugin reads for its memory read
};

// Each fault spoils the host's answer to the memory read. The script answers the Poll whatever it
// read, so the first call succeeds in each mode and the difference shows in the child's log.
TEST_F(ProcessLinkTest, SpoilsAnswersOnTheWire) {
    // Split and Delay must leave the message whole. Close cuts it in half: the answer has 61
    // characters and sizeof also counts the ending zero, so 62 / 2 - 1 gives 30, and the child
    // gets the text up to "va before its input ends.
    const TransportCase cases[] = {
        {FaultMode::Split, std::string("got: ") + kMemoryAnswer},
        {FaultMode::Delay, std::string("got: ") + kMemoryAnswer},
        {FaultMode::Close,
         "eof: " + std::string(kMemoryAnswer).substr(0, sizeof kMemoryAnswer / 2 - 1)},
        {FaultMode::Error,
         R"(got: {"jsonrpc":"2.0","error":{"code":-32000,"message":"injected fault"},"id":0})"},
    };
    // The id 1 fits because each case uses a new link.
    const std::string script = std::string("read\nwrite ") + kMemoryRead +
                               "\nread\nwrite {\"jsonrpc\":\"2.0\",\"result\":{\"return\":0},"
                               "\"id\":1}\nexit 0";
    for (const TransportCase &c : cases) {
        SCOPED_TRACE(faultModeName(c.mode));
        ServiceEngine freshEngine(&target);
        ProcessLink fresh(&freshEngine);
        FaultPlan plan;
        plan.mode = c.mode;
        plan.delayMs = 20;
        fresh.setFaultPlan(plan);
        std::string error;
        ASSERT_TRUE(fresh.start(fakePluginPath(), {},
                                {fakePluginScriptEnv(script), fakePluginLogEnv(logPath)}, &error));
        Json result;
        EXPECT_EQ(fresh.call("OSA_Client_Poll", context(), &result, &error), CallOutcome::Answered)
            << error;
        EXPECT_EQ(fresh.misbehaviour(), "");
        // Waits for the child's end before its log is read; the status is not looked at.
        fresh.process().closeInput();
        int status = 0;
        fresh.process().waitExit(5000, &status);
        EXPECT_EQ(
            readFile(logPath),
            "got: " +
                std::string(
                    R"({"jsonrpc":"2.0","method":"OSA_Client_Poll","params":{"context":1},"id":1})") +
                "\n" + c.received + "\n");
        // Once the host has closed the input, no further request can reach the plugin. The next
        // call fails with an error that says so, but misbehaviour stays empty because the host did
        // the closing.
        if (c.mode == FaultMode::Close) {
            EXPECT_EQ(fresh.call("OSA_Client_Poll", context(), &result, &error),
                      CallOutcome::Misbehaved);
            EXPECT_EQ(error, "the host has closed the plugin's input");
            EXPECT_EQ(fresh.misbehaviour(), "");
        }
    }
}

// The answer says exit code 0 and the process ends with 3, so the test can tell that finish
// reports the process's own code. It returns true all the same and leaves the judgement of the
// code to the caller.
TEST_F(ProcessLinkTest, FinishReportsTheExitCode) {
    start("read\nwrite "
          "{\"jsonrpc\":\"2.0\",\"result\":{\"exitCode\":0,\"return\":0},\"id\":1}\nexit 3");
    Json result;
    std::string error;
    ASSERT_EQ(link.call("OSA_Client_Exit", context(), &result, &error), CallOutcome::Answered);
    // Starts at a value that the script does not exit with, so a code that was not filled in would
    // be noticed.
    int exitCode = -1;
    EXPECT_TRUE(link.finish(&exitCode, &error));
    EXPECT_EQ(exitCode, 3);
}

} // namespace
} // namespace rimuhost
