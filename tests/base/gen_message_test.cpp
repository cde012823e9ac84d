// Tests of the message printer, the assertion report and the fatal exit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/gen.h"
#include "base/gen_internal.h"

namespace {

struct MessageCase {
    int code;
    int systemError;
    const char *message;
    const char *printed;
};

const MessageCase kMessageCases[] = {
    {GEN_NONE, 0, "plain", "plain\n"},
    {GEN_DISASTER, 0, "boom", "disaster: boom\n"},
    {GEN_FATAL, 0, "stop", "fatal: stop\n"},
    {GEN_ERROR, 0, "bad", "error: bad\n"},
    {GEN_WARNING, 0, "careful\n", "warning: careful\n"},
    {GEN_INFO, 0, "", "info: \n"},
    {GEN_PLAIN, 0, "raw", "raw\n"},
    {42, 0, "odd code", "odd code\n"},
    {100 + GEN_ERROR, ENOENT, "open x", "error: open x: No such file or directory\n"},
    {100 + GEN_WARNING, ENOENT, "ends\n", "warning: ends\n: No such file or directory\n"},
    {100 + GEN_ERROR, 0, "no error", "error: no error\n"},
};

class GenOut : public testing::TestWithParam<MessageCase> {};

TEST_P(GenOut, PrintsTheSeverityWordAndTheMessage) {
    const MessageCase &c = GetParam();
    testing::internal::CaptureStderr();
    errno = c.systemError;
    genout(c.code, "%s", c.message);
    int errno_after = errno;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    EXPECT_EQ(errno_after, c.systemError);
}

INSTANTIATE_TEST_SUITE_P(Codes, GenOut, testing::ValuesIn(kMessageCases));

TEST(GenOut, FormatsItsArgumentsWithI64) {
    testing::internal::CaptureStderr();
    genout(GEN_INFO, "read %I64d bytes at 0x%I64x", int64_t{4096}, int64_t{0x20000000});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "info: read 4096 bytes at 0x20000000\n");
}

struct AssertCase {
    const char *name;
    const char *expression;
    const char *file;
    int line;
    int number;
    const char *printed;
};

const AssertCase kAssertCases[] = {
    {"x_expression", "x", "f", 12, 0, "Assertion failed in 'f' on line 12\n"},
    {"absent_expression", nullptr, "f", 3, 0, "Assertion failed in 'f' on line 3\n"},
    {"with_expression", "a == b", "src/g.cpp", 7, 0,
     "Assertion (a == b) failed in 'src/g.cpp' on line 7\n"},
    {"with_number", "p", "h", 1, 5, "Assertion (p) [5] failed in 'h' on line 1\n"},
    {"x_with_number", "x", "h", 2, -1, "Assertion [-1] failed in 'h' on line 2\n"},
};

class GenAssert : public testing::TestWithParam<AssertCase> {};

TEST_P(GenAssert, FailedConditionReportsAndExitsWith1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AssertCase &c = GetParam();
    EXPECT_EXIT(gen_assert(false, c.expression, c.file, c.line, c.number),
                testing::ExitedWithCode(1), testing::Eq(std::string(c.printed)));
}

INSTANTIATE_TEST_SUITE_P(Reports, GenAssert, testing::ValuesIn(kAssertCases),
                         [](const testing::TestParamInfo<AssertCase> &info) {
                             return info.param.name;
                         });

TEST(GenAssert, HoldingConditionDoesNothing) {
    testing::internal::CaptureStderr();
    gen_assert(true, "fine", "f", 1, 0);
    GEN_ASSERT(1 + 1 == 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(GenExit, RunsExitHandlersWithTheCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            atexit([] { fputs("handler ran\n", stderr); });
            gen_exit(4);
        },
        testing::ExitedWithCode(4), testing::Eq(std::string("handler ran\n")));
}

TEST(GenExit, SecondExitFromAHandlerEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            atexit([] { fputs("never\n", stderr); }); // registered first, so it would run last
            atexit([] { gen_exit(7); });
            gen_exit(4);
        },
        testing::ExitedWithCode(7), testing::Eq(std::string("")));
}

TEST(GenExit, FreeingStopsOnceExiting) {
    if (GEN_LEAK_CHECKED)
        GTEST_SKIP() << "leak-checked builds keep freeing while exiting";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exit handler that frees a block twice would be caught by the heap checks; once the
    // exit has begun, freeing does nothing, so the handler is harmless.
    static void *block = nullptr;
    EXPECT_EXIT(
        {
            block = gen_alloc(1, 32);
            atexit([] {
                gen_free(block);
                gen_free(block);
                fputs("done\n", stderr);
            });
            gen_exit(5);
        },
        testing::ExitedWithCode(5), testing::Eq(std::string("done\n")));
}

// The printed text goes to the installed sink on the channel of its severity, cut to 4,095
// bytes; without a sink it is only printed.
std::vector<std::pair<std::string, std::string>> sunk;

TEST(GenOut, MirrorsEachMessageToTheInstalledSink) {
    gen_set_message_sink(
        [](const char *channel, const char *text) { sunk.emplace_back(channel, text); });
    testing::internal::CaptureStderr();
    genout(GEN_WARNING, "careful %d", 1);
    genout(42, "odd");
    genout(GEN_INFO, "%s", std::string(5000, 'm').c_str());
    gen_set_message_sink(nullptr);
    genout(GEN_ERROR, "not mirrored");
    testing::internal::GetCapturedStderr();
    const std::string longText = "info: " + std::string(5000, 'm');
    EXPECT_EQ(sunk, (std::vector<std::pair<std::string, std::string>>{
                        {"warning", "warning: careful 1\n"},
                        {"DOMESSAGE Unknown Code", "odd\n"},
                        {"info", longText.substr(0, 4095)},
                    }));
}

} // namespace
