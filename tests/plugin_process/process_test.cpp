// The plugin process seen from the host: framing, request loop, host calls, exits, command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os_aware/command_registry/osa_commands.h"
#include "os_aware/transport/osa_process.h"
#include "os_aware/transport/osa_stdio.h"
#include "os_aware/platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/rpc_texts.h"

namespace {

const std::string EXIT_REQUEST =
    "{\"jsonrpc\":\"2.0\",\"method\":\"OSA_Client_Exit\",\"params\":{},\"id\":1}";
const std::string EXIT_RESPONSE = RpcResult("\"exitCode\" : 0, \"return\" : 0", 1);

// Hands the chunks to ChildFinish, which returns both streams and the exit code. The spawn is
// checked with EXPECT_TRUE because gtest's ASSERT macros cannot stand in a function that returns a
// value.
ChildResult RunPlugin(const std::vector<std::string> &chunks,
                      const std::vector<std::string> &arguments = {}) {
    ChildProcess child;
    EXPECT_TRUE(ChildSpawnPlugin(&child, arguments));
    return ChildFinish(&child, chunks);
}

struct StreamCase {
    const char *name;
    std::vector<std::string> chunks;
    std::string out;
    std::string err;
    int code;
};

TEST(RequestLoop, FramesAndAnswersWhatTheHostWrites) {
    // Has no closing brace, so input ends with text in hand. The plugin quotes that text on
    // stderr, whereas an end of input with nothing read is silent; both end with code 0.
    const std::string partial = "{\"jsonrpc\":\"2.0\"";
    // 70010 bytes: 8 up to the value's opening quote, 70000 of padding and 2 to close. The error
    // quotes the first 65535 only, so the closing brace is never among them.
    const std::string big = "{\"pad\":\"" + std::string(70000, 'x') + "\"}";
    // Chunk borders fall where a framer could lose its place: inside a method name, and inside a
    // string just after a brace that must not count. The id in the escaped quote row holds braces
    // and a quote too, and must come back escaped as it went in.
    const StreamCase cases[] = {
        {"split over many reads",
         {"{\"jsonrpc\":", "\"2.0\",\"method\":\"OSA_Cl", "ient_Exit\",\"params\":{}",
          ",\"id\":1}"},
         EXIT_RESPONSE,
         "",
         0},
        {"leading blanks, tabs and line feeds",
         {" \t\n\n  \t" + EXIT_REQUEST},
         EXIT_RESPONSE,
         "",
         0},
        {"leading carriage return never completes",
         {"\r" + EXIT_REQUEST},
         "",
         "OSA plugin: Failed to get valid request: \r" + EXIT_REQUEST + " (err 0)\n",
         0},
        {"brace inside a string does not end the object",
         {"{\"note\":\"}", "\",\"jsonrpc\":\"2.0\",\"method\":\"OSA_Client_Exit\",\"params\":{},"
                           "\"id\":1}"},
         EXIT_RESPONSE,
         "",
         0},
        {"escaped quote inside a string does not end it",
         {"{\"note\":\"\\\"}", "\",\"jsonrpc\":\"2.0\",\"method\":\"OSA_Client_Exit\",\"params\":"
                               "{},\"id\":\"a}\\\"{\"}"},
         RpcResult("\"exitCode\" : 0, \"return\" : 0", "\"a}\\\"{\""),
         "",
         0},
        {"end of input before any message", {}, "", "", 0},
        {"end of input in the middle of a message",
         {partial},
         "",
         "OSA plugin: Failed to get valid request: " + partial + " (err 0)\n",
         0},
        {"a request larger than the buffer",
         {big},
         "",
         "OSA plugin: Failed to get valid request: " + big.substr(0, 65535) + " (err 0)\n",
         0},
        {"a stray answer gets the error for a message without a method, then end of input",
         {"{\"jsonrpc\":\"2.0\",\"result\":{},\"id\":3}"},
         RpcError(-32600, "missing message name", 3),
         "",
         0},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult result = RunPlugin(c.chunks);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.code, c.code);
    }
}

// The response is read before the input is finished, so the plugin must not wait for more. The
// second exit request is bait: a loop that read on would answer it, and rest.out would not be
// empty.
TEST(RequestLoop, ExitWritesItsResponseThenEndsWithoutReadingFurther) {
    ChildProcess child;
    ASSERT_TRUE(ChildSpawnPlugin(&child, {}));
    ChildWrite(&child, EXIT_REQUEST);
    EXPECT_EQ(ChildReadMessage(&child), EXIT_RESPONSE);
    ChildResult rest = ChildFinish(&child, {EXIT_REQUEST});
    EXPECT_EQ(rest.out, "");
    EXPECT_EQ(rest.err, "");
    EXPECT_EQ(rest.code, 0);
}

TEST(RequestLoop, FailedResponseWriteEndsWithCodeThree) {
    ChildProcess child;
    ASSERT_TRUE(ChildSpawnPlugin(&child, {}));
    // The host stops listening: the response cannot be written.
    close(child.output);
    // With no reader left the write fails with EPIPE, provided SIGPIPE does not end the process
    // first. The close must come before the request, or the response could still fit in the pipe.
    // /dev/null gives ChildFinish a valid descriptor that reads as ended at once.
    child.output = open("/dev/null", O_RDONLY);
    ChildResult result = ChildFinish(&child, {EXIT_REQUEST});
    EXPECT_EQ(result.err, "OSA plugin: Failed to send response: " + EXIT_RESPONSE + " (err " +
                              std::to_string(EPIPE) + ")");
    EXPECT_EQ(result.code, 3);
}

// Outcomes differ by stream as well as code: usage that was asked for goes to stdout with 0, usage
// after a bad command line to stderr with 1, and a file that cannot be opened to stdout with 2.
struct CommandLineCase {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int code;
};

TEST(CommandLine, OptionsUsageAndSyntaxErrors) {
    const std::string usage =
        std::string(RIMU_OSA_EXE) + " [-help | [-ignore_error] -file <JsonRecordPlaybackFile>]\n";
    const std::string missing = "/nonexistent/record.txt";
    // Options match in either case and may be shortened, as -h and -F show. They are taken left to
    // right: -Help before -bogus succeeds, -bogus before -help is an error. -ignore_error alone
    // fails because it needs a file with it.
    const CommandLineCase cases[] = {
        {{"-help"}, usage, "", 0},
        {{"-h"}, usage, "", 0},
        {{"-HELP"}, usage, "", 0},
        {{"-Help", "-bogus"}, usage, "", 0},
        {{"-bogus", "-help"}, "", usage, 1},
        {{"help"}, "", usage, 1},
        {{"-file"}, "", usage, 1},
        {{"-ignore_error", "-f"}, "", usage, 1},
        {{"-file", "a", "-file", "b"}, "", "Only one playback file is allowed.\n" + usage, 1},
        {{"-ignore_error"}, "", usage, 1},
        {{"-FILE", missing}, "Cannot open file to read: " + missing + "\n", "", 2},
        {{"-Ignore_Error", "-F", missing}, "Cannot open file to read: " + missing + "\n", "", 2},
    };
    for (const CommandLineCase &c : cases) {
        std::string name;
        for (const std::string &argument : c.arguments) {
            name += argument + " ";
        }
        SCOPED_TRACE(name);
        ChildResult result = RunPlugin({}, c.arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.code, c.code);
    }
}

// A copy of the plugin with one more method, Test_HostCall, which makes a host call.
int HostCallingPlugin() {
    PlatformStreamsSetUp();
    OsaCommandsInit(0, nullptr, PluginHostCall);
    JrBindMethod(TEST_HOST_CALL_METHOD, TestHostCallHandler);
    // Each unanswered host call keeps its frames on the stack until its answer comes, so the stack
    // size bounds the nesting that the two hundred level test reaches. What PluginServe returns
    // becomes the exit code the tests check.
    return PlatformRunWithStack(
        size_t(OSA_PROCESS_STACK_BYTES), [](void *) -> int32_t { return PluginServe(); }, nullptr);
}

TEST(HostCall, HostRequestsWhileWaitingAreAnsweredInOrderBeforeTheAnswer) {
    ChildProcess child;
    ASSERT_TRUE(ChildFork(&child, HostCallingPlugin));
    // Ids from 50 up belong to the host's requests and the small numbers to the plugin's own
    // calls, so a response sent for the wrong request shows.
    ChildWrite(&child, TestHostCallRequest(0, 50));
    EXPECT_EQ(ChildReadMessage(&child), TestEchoRequest(0, 0));
    // Two host requests before the answer: each is handled on the spot (each makes a host
    // call of its own, answered at once).
    for (int i = 1; i <= 2; ++i) {
        ChildWrite(&child, TestHostCallRequest(i, 50 + i));
        EXPECT_EQ(ChildReadMessage(&child), TestEchoRequest(i, i));
        ChildWrite(&child, EchoAnswer(i, i));
        EXPECT_EQ(ChildReadMessage(&child),
                  HostCallResponse(i, "{ \"v\" : " + std::to_string(i) + " }", 50 + i));
    }
    // The answer itself, split over two reads.
    ChildWrite(&child, "{\"jsonrpc\":\"2.0\",\"res");
    // The pause makes it likely that the first half is read alone; without it both writes may
    // arrive in one read and the split would go untried.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ChildWrite(&child, "ult\":{\"v\":0},\"id\":0}");
    EXPECT_EQ(ChildReadMessage(&child), HostCallResponse(0, "{ \"v\" : 0 }", 50));
    ChildResult rest = ChildFinish(&child);
    EXPECT_EQ(rest.out, "");
    EXPECT_EQ(rest.err, "");
    EXPECT_EQ(rest.code, 0);
}

TEST(HostCall, TwoHundredNestedLevels) {
    const int levels = 200;
    ChildProcess child;
    ASSERT_TRUE(ChildFork(&child, HostCallingPlugin));
    for (int level = 0; level < levels; ++level) {
        ChildWrite(&child, TestHostCallRequest(level, 1000 + level));
        // Nothing is answered in this loop, so each request opens one more wait inside the last,
        // with ids 1000 to 1199. ASSERT stops at the first mismatch, since later reads would be
        // out of step.
        ASSERT_EQ(ChildReadMessage(&child), TestEchoRequest(level, level));
    }
    // The innermost wait is the one reading, so answers must go in from level 199 down to 0. Each
    // closes one level and releases the response with id 1000 + level.
    for (int level = levels - 1; level >= 0; --level) {
        ChildWrite(&child, EchoAnswer(level, level));
        ASSERT_EQ(
            ChildReadMessage(&child),
            HostCallResponse(level, "{ \"v\" : " + std::to_string(level) + " }", 1000 + level));
    }
    ChildResult rest = ChildFinish(&child);
    EXPECT_EQ(rest.err, "");
    EXPECT_EQ(rest.code, 0);
}

TEST(HostCall, UnusableAnswers) {
    struct Case {
        const char *name;
        std::vector<std::string> afterRequest; // what the host writes once the plugin asked
        std::string out;                       // everything the plugin writes afterwards
        std::string err;
    };
    const Case cases[] = {
        // Taken as the answer unchanged; the client then fails on it.
        {"brace-balanced text that is not JSON", {"{not json}"}, HostCallResponse(0, "", 7), ""},
        // The failed call still gets its response; then the loop meets the end of input.
        {"end of input while waiting",
         {},
         HostCallResponse(0, "", 7),
         "OSA plugin: Failed to get valid resonse: "},
        {"end of input in the middle of the answer",
         {"{\"result\":"},
         HostCallResponse(0, "", 7),
         "OSA plugin: Failed to get valid resonse: {\"result\":"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child;
        ASSERT_TRUE(ChildFork(&child, HostCallingPlugin));
        ChildWrite(&child, TestHostCallRequest(0, 7));
        // Reading the echo request first keeps it out of rest.out and shows that the plugin has
        // already made its host call when the text or the end of input arrives.
        EXPECT_EQ(ChildReadMessage(&child), TestEchoRequest(0, 0));
        ChildResult rest = ChildFinish(&child, c.afterRequest);
        EXPECT_EQ(rest.out, c.out);
        EXPECT_EQ(rest.err, c.err);
        EXPECT_EQ(rest.code, 0);
    }
}

TEST(HostCall, RequestThatCannotBeWrittenFailsTheCall) {
    ChildProcess child;
    ASSERT_TRUE(ChildFork(&child, HostCallingPlugin));
    close(child.output);
    child.output = open("/dev/null", O_RDONLY);
    ChildResult result = ChildFinish(&child, {TestHostCallRequest(0, 7)});
    const std::string error = " (err " + std::to_string(EPIPE) + ")";
    // Two failures in a row: the host call's request cannot go, so the call fails, and then the
    // response reporting that cannot go either, which ends the loop with code 3. The first message
    // has no line end, so the second follows it directly.
    EXPECT_EQ(result.err, "OSA plugin: Failed to send " + TestEchoRequest(0, 0) +
                              "OSA plugin: Failed to send response: " + HostCallResponse(0, "", 7) +
                              error);
    EXPECT_EQ(result.code, 3);
}

} // namespace
