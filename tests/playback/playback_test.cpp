// Record playback: record-line syntax, replays through the executable and with host calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "os_aware/command_registry/osa_commands.h"
#include "os_aware/transport/osa_playback.h"
#include "tests/support/child_process.h"
#include "tests/support/rpc_texts.h"

namespace {

// Request and response share id 1, so the pair forms a complete two-line exchange that needs no
// host call.
const std::string EXIT_REQUEST =
    "{\"jsonrpc\":\"2.0\",\"method\":\"OSA_Client_Exit\",\"params\":{},\"id\":1}";
const std::string EXIT_RESPONSE = RpcResult("\"exitCode\" : 0, \"return\" : 0", 1);
// A message with a result but no method, arriving while nothing waits for an answer. The expected
// reply is an error that carries the same id, 3, which gives the records a second kind of
// exchange.
const std::string STRAY_ANSWER = "{\"jsonrpc\":\"2.0\",\"result\":{},\"id\":3}";
const std::string STRAY_RESPONSE = RpcError(-32600, "missing message name", 3);

// The directory is made on the first call and kept in a static, so later names land in the same
// place. mkdtemp writes the generated name over the X characters, so the pattern has to be a
// writable array and not a string literal.
std::string RecordPath(const char *name) {
    static std::string directory;
    if (directory.empty()) {
        char pattern[] = "/tmp/rimu_playback_XXXXXX";
        directory = mkdtemp(pattern);
    }
    return directory + "/" + name + ".txt";
}

// Opening with "wb" empties an existing file, so the cases of a loop can reuse one name as long as
// the previous child has finished. Binary mode keeps the carriage returns and missing final line
// feeds that some records depend on.
std::string WriteRecord(const char *name, const std::string &text) {
    std::string path = RecordPath(name);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return path;
}

// Checks the line parser alone, without a file or a replay. A null message marks a row where a
// refusal is expected and the message's position is not examined.
TEST(RecordLine, Parse) {
    struct Case {
        const char *line;
        bool fromHost;
        int32_t result;
        const char *message;
    };
    // The label is matched without regard to case, after an optional time stamp. "TARNISH: {}"
    // begins with the label, so it fails for the missing colon, whereas "TAR" and "x TARN: {}"
    // fail on the label itself. Blanks around the message are dropped but those inside stay, so
    // "\t{ } \t\r" gives "{ }". Nothing after the colon is still a message, an empty one.
    const Case cases[] = {
        {"TARN: {}", true, PLAYBACK_LINE_MESSAGE, "{}"},
        {"tArN:{}", true, PLAYBACK_LINE_MESSAGE, "{}"},
        {"12:30:01.5 \tTARN \t: \t{ } \t\r", true, PLAYBACK_LINE_MESSAGE, "{ }"},
        {"PLUGIN\f\r\n:{}", false, PLAYBACK_LINE_MESSAGE, "{}"},
        {"TARNISH: {}", true, PLAYBACK_LINE_NO_COLON, nullptr},
        {"TARN {}", true, PLAYBACK_LINE_NO_COLON, nullptr},
        {"TARN", true, PLAYBACK_LINE_NO_COLON, nullptr},
        {"TARN:", true, PLAYBACK_LINE_MESSAGE, ""},
        {"TARN:   ", true, PLAYBACK_LINE_MESSAGE, ""},
        {"PLUGIN: {}", true, PLAYBACK_LINE_WRONG_LABEL, nullptr},
        {"TARN: {}", false, PLAYBACK_LINE_WRONG_LABEL, nullptr},
        {"x TARN: {}", true, PLAYBACK_LINE_WRONG_LABEL, nullptr},
        {"TAR", true, PLAYBACK_LINE_WRONG_LABEL, nullptr},
        {"", true, PLAYBACK_LINE_WRONG_LABEL, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        size_t start = 0, length = 0;
        EXPECT_EQ(PlaybackParseLine(c.line, std::strlen(c.line), c.fromHost, &start, &length),
                  c.result);
        // start and length describe a slice of the original line, so the message is checked
        // without a copy made by the parser. For "TARN: {}" the slice is "{}", at start 6 with
        // length 2.
        if (c.message != nullptr) {
            EXPECT_EQ(std::string(c.line + start, length), c.message);
        }
    }
}

// One replay: the record's text, the options it runs with, and the output and exit code it must
// give. Expected output holds %P because the record's path is known only once the temporary
// directory exists.
struct RunCase {
    const char *name;
    std::string record;
    std::vector<std::string> options;
    // Filled in with the record's path at %P.
    std::string out;
    int code;
};

// Each round searches from the beginning again, so the path must not itself contain %P, or the
// loop would not end. Text without the mark comes back unchanged.
std::string FillPath(std::string text, const std::string &path) {
    for (size_t at; (at = text.find("%P")) != std::string::npos;) {
        text.replace(at, 2, path);
    }
    return text;
}

// Waits for the child playing the case's record at path: its whole output, no error text,
// and the case's exit code.
void ExpectRunResult(ChildProcess *child, const RunCase &c, const std::string &path) {
    ChildResult result = ChildFinish(child);
    EXPECT_EQ(result.out, FillPath(c.out, path));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.code, c.code);
}

// Runs the plugin executable on each record. Exit code 3 stands for a line that can't open an
// exchange, and 4 for a response that differs from the record or has no plugin line to be compared
// with.
TEST(PlaybackProcess, ExitCodesAndTexts) {
    const RunCase cases[] = {
        {"one request and its response",
         "TARN: " + EXIT_REQUEST + "\nPLUGIN: " + EXIT_RESPONSE + "\n",
         {},
         "Successfully played back all 2 lines from %P.\n",
         0},
        {"lower-case labels, time stamps, carriage returns, no final line feed",
         "12:30:01.250 tarn : " + EXIT_REQUEST + " \r\n 12:30:01.251\tPlugin:" + EXIT_RESPONSE +
             "\r\n1.2 TARN:" + STRAY_ANSWER + "\r\nplugin\t:\t" + STRAY_RESPONSE,
         {},
         "Successfully played back all 4 lines from %P.\n",
         0},
        {"empty record", "", {}, "Successfully played back all 0 lines from %P.\n", 0},
        {"label without a colon",
         "TARN " + EXIT_REQUEST + "\n",
         {},
         "Invalid syntax at line 1\n",
         3},
        {"plugin line where a host line belongs",
         "PLUGIN: " + EXIT_RESPONSE + "\n",
         {},
         "Expect a message from TARN at line 1\n",
         3},
        {"record ends after a host request",
         "TARN: " + EXIT_REQUEST + "\n",
         {},
         "Expect a message from PLUGIN at line 2\nGot different result to TARN on line 1:\n" +
             EXIT_RESPONSE + "\n",
         4},
        {"host line where the plugin's response belongs",
         "TARN: " + EXIT_REQUEST + "\nTARN: " + EXIT_RESPONSE + "\n",
         {},
         "Expect a message from PLUGIN at line 2\nGot different result to TARN on line 2:\n" +
             EXIT_RESPONSE + "\n",
         4},
        {"response differing in one blank",
         "TARN: " + EXIT_REQUEST + "\nPLUGIN: " + EXIT_RESPONSE.substr(1) + "{\n",
         {},
         "Got different result to TARN on line 2:\n" + EXIT_RESPONSE + "\n",
         4},
        {"a result mismatch stops even when errors are ignored",
         "TARN: " + STRAY_ANSWER + "\nPLUGIN: {}\nTARN: " + EXIT_REQUEST + "\nPLUGIN: {}\n",
         {"-ignore_error"},
         "Got different result to TARN on line 2:\n" + STRAY_RESPONSE + "\n",
         4},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = WriteRecord("process", c.record);
        // Options are placed before -file and its path, so a case without options runs with
        // exactly those two arguments.
        std::vector<std::string> arguments = c.options;
        arguments.push_back("-file");
        arguments.push_back(path);
        ChildProcess child;
        ASSERT_TRUE(ChildSpawnPlugin(&child, arguments));
        ExpectRunResult(&child, c, path);
    }
}

// A path that opens but is no regular file is refused like one that cannot be opened: a
// folder's first read would otherwise end it as an empty record, a success.
TEST(PlaybackProcess, PathsThatAreNoRecordFile) {
    // RecordPath only builds the name, so the folder is created here, inside the shared temporary
    // directory and with the usual .txt ending.
    const std::string folder = RecordPath("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The three paths are a folder, a device that opens and reads as empty, and a name that does
    // not exist. All must give the same text and exit code 2, which keeps them apart from the
    // empty record that succeeds with 0.
    for (const std::string &path : {folder, std::string("/dev/null"), folder + "/missing"}) {
        SCOPED_TRACE(path);
        ChildProcess child;
        ASSERT_TRUE(ChildSpawnPlugin(&child, {"-file", path}));
        ChildResult result = ChildFinish(&child);
        EXPECT_EQ(result.out, "Cannot open file to read: " + path + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.code, 2);
    }
}

// Playback in a forked copy of the plugin that knows Test_HostCall, which makes a host call.
std::string forkedRecordPath;
// These settings reach the child through the fork, which copies the parent's memory, so a test has
// to assign them before calling ChildFork. Changing them afterwards has no effect on a child
// already running.
bool forkedIgnoreErrors = false;
// The replays that must read their whole record run with -1. Other values are byte offsets into
// the record, counted from 0.
int64_t forkedFailReadAt = -1;

int PlaybackWithHostCalls() {
    OsaCommandsInit(0, nullptr, PlaybackHostCall);
    JrBindMethod(TEST_HOST_CALL_METHOD, TestHostCallHandler);
    PlaybackIgnoreErrors = forkedIgnoreErrors;
    PlaybackTestFailReadAt(forkedFailReadAt);
    return PlaybackRun(forkedRecordPath.c_str());
}

// Adds exactly one line feed, so the nth Line in a record is line n in the expected messages.
std::string Line(const char *label, const std::string &message) {
    return std::string(label) + ": " + message + "\n";
}

// Replays in which the plugin sends its own request in the middle of handling one. The record then
// holds four lines per exchange: host request, plugin request, host answer, plugin response.
TEST(PlaybackHostCalls, RequestsAnswersAndNestedHostRequests) {
    const std::string answer0 = "{ \"v\" : 10 }";
    const std::string answer1 = "{ \"v\" : 11 }";
    // Two id sequences run side by side: the host's request has id 5, which returns in the final
    // response, and the plugin's own request has id 0, which returns in the answer. The answer's
    // 10 becomes the "v" of the response.
    const std::string oneCall =
        Line("TARN", TestHostCallRequest(0, 5)) + Line("PLUGIN", TestEchoRequest(0, 0)) +
        Line("TARN", EchoAnswer(10, 0)) + Line("PLUGIN", HostCallResponse(0, answer0, 5));
    // The client's ids go on counting in the second exchange.
    const std::string secondCall =
        Line("TARN", TestHostCallRequest(0, 6)) + Line("PLUGIN", TestEchoRequest(0, 1)) +
        Line("TARN", EchoAnswer(10, 1)) + Line("PLUGIN", HostCallResponse(0, answer0, 6));
    const RunCase cases[] = {
        {"one host call", oneCall, {}, "Successfully played back all 4 lines from %P.\n", 0},
        {"a host request while the plugin waits",
         Line("TARN", TestHostCallRequest(0, 5)) + Line("PLUGIN", TestEchoRequest(0, 0)) +
             Line("TARN", TestHostCallRequest(1, 6)) + Line("PLUGIN", TestEchoRequest(1, 1)) +
             Line("TARN", EchoAnswer(11, 1)) + Line("PLUGIN", HostCallResponse(1, answer1, 6)) +
             Line("TARN", STRAY_ANSWER.substr(0, STRAY_ANSWER.size() - 1) + ",\"x\":1}") +
             Line("PLUGIN", HostCallResponse(0, "{  }", 5)),
         {},
         "Successfully played back all 8 lines from %P.\n",
         0},
        {"a plugin request differing from the record still gets the recorded answer",
         Line("TARN", TestHostCallRequest(0, 5)) + Line("PLUGIN", TestEchoRequest(0, 99)) +
             Line("TARN", EchoAnswer(10, 0)) + Line("PLUGIN", HostCallResponse(0, answer0, 5)) +
             secondCall + Line("TARN", EXIT_REQUEST) + Line("PLUGIN", "{}"),
         {},
         "Got different request to TARN on line 2:\n" + TestEchoRequest(0, 0) + "\n",
         4},
        {"with errors ignored playback goes on to the next result mismatch",
         Line("TARN", TestHostCallRequest(0, 5)) + Line("PLUGIN", TestEchoRequest(0, 99)) +
             Line("TARN", EchoAnswer(10, 0)) + Line("PLUGIN", HostCallResponse(0, answer0, 5)) +
             secondCall + Line("TARN", EXIT_REQUEST) + Line("PLUGIN", "{}"),
         {"ignore"},
         "Got different request to TARN on line 2:\n" + TestEchoRequest(0, 0) +
             "\nGot different result to TARN on line 10:\n" + EXIT_RESPONSE + "\n",
         4},
        {"a nested response differing from the record",
         Line("TARN", TestHostCallRequest(0, 5)) + Line("PLUGIN", TestEchoRequest(0, 0)) +
             Line("TARN", EXIT_REQUEST) + Line("PLUGIN", "{}") + Line("TARN", EchoAnswer(10, 0)) +
             Line("PLUGIN", HostCallResponse(0, answer0, 5)),
         {},
         "Got different request to TARN on line 4:\n" + EXIT_RESPONSE + "\n",
         4},
        {"record ends while the plugin waits for an answer",
         Line("TARN", TestHostCallRequest(0, 5)) + Line("PLUGIN", TestEchoRequest(0, 0)),
         {},
         "Expect a message from TARN at line 3\nExpect a message from PLUGIN at line 3\n"
         "Got different result to TARN on line 2:\n" +
             HostCallResponse(0, "", 5) + "\n",
         4},
        {"record has no line for the plugin's request",
         Line("TARN", TestHostCallRequest(0, 5)),
         {},
         "Expect a message from PLUGIN at line 2\nGot different request to TARN on line 1:\n" +
             TestEchoRequest(0, 0) +
             "\nExpect a message from TARN at line 2\nExpect a message from PLUGIN at line 2\n"
             "Got different result to TARN on line 1:\n" +
             HostCallResponse(0, "", 5) + "\n",
         4},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        forkedRecordPath = WriteRecord("hostcalls", c.record);
        // Here only the presence of an option counts: its text is not passed on, unlike in the
        // executable's cases, where the options are real arguments.
        forkedIgnoreErrors = !c.options.empty();
        ChildProcess child;
        ASSERT_TRUE(ChildFork(&child, PlaybackWithHostCalls));
        ExpectRunResult(&child, c, forkedRecordPath);
    }
}

// A read of the record that fails part-way is never the end of the recording: it is reported
// once, with the line it broke off in, and the replay ends with 3 (errors ignored or not).
TEST(PlaybackHostCalls, ARecordThatBreaksOffIsARecordProblem) {
    // Two exchanges, the first with a host call and the second without, so a read can be made to
    // fail at each point where playback expects a line. The record itself is correct, and any
    // complaint must come from the failed read.
    const std::vector<std::string> lines = {
        Line("TARN", TestHostCallRequest(0, 5)),
        Line("PLUGIN", TestEchoRequest(0, 0)),
        Line("TARN", EchoAnswer(10, 0)),
        Line("PLUGIN", HostCallResponse(0, "{ \"v\" : 10 }", 5)),
        Line("TARN", EXIT_REQUEST),
        Line("PLUGIN", EXIT_RESPONSE)};
    std::string record;
    std::vector<int64_t> lineStarts;
    for (const std::string &line : lines) {
        lineStarts.push_back(int64_t(record.size()));
        record += line;
    }
    const struct {
        const char *name;
        int64_t failAt;
        bool ignoreErrors;
        int brokenLine;
    } cases[] = {
        {"before the first byte", 0, false, 1},
        {"where the answer of a host call begins", lineStarts[2], false, 3},
        {"inside the plugin's response", lineStarts[3] + 9, false, 4},
        {"between two requests, errors ignored", lineStarts[4], true, 5},
        {"inside the last line", lineStarts[5] + 1, false, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        forkedRecordPath = WriteRecord("broken", record);
        forkedIgnoreErrors = c.ignoreErrors;
        forkedFailReadAt = c.failAt;
        ChildProcess child;
        ASSERT_TRUE(ChildFork(&child, PlaybackWithHostCalls));
        ChildResult result = ChildFinish(&child);
        // The whole output is compared, so the failure must appear once and no mismatch or
        // missing-line text may follow, even when the plugin was waiting for an answer. The reason
        // is the system's text for EIO.
        EXPECT_EQ(result.out, "Cannot read line " + std::to_string(c.brokenLine) + " from " +
                                  forkedRecordPath + ": " + std::strerror(EIO) + "\n");
        EXPECT_EQ(result.err, "");
        // The code is 3 even where the plugin's response could not be compared, which sets a
        // failed read apart from a record that simply ends there and gives 4.
        EXPECT_EQ(result.code, 3);
    }
    // Puts back the value for undisturbed reading, since the variable outlives this test and a
    // later fork would copy the last offset.
    forkedFailReadAt = -1;
}

} // namespace
