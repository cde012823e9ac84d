// Tests of the formatters: the I64 length modifier, truncation, long results, the absent format.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "base/gen.h"

namespace {

struct Int64FormatCase {
    const char *format;
    int64_t value;
    const char *expected;
};

const Int64FormatCase kInt64FormatCases[] = {
    {"%I64d", INT64_MAX, "9223372036854775807"},
    {"%I64d", INT64_MIN, "-9223372036854775808"},
    {"%I64u", -1, "18446744073709551615"},
    {"%I64x", INT64_MAX, "7fffffffffffffff"},
    {"%#I64X", 0xABCDEF0123LL, "0XABCDEF0123"},
    {"[%-8I64d]", 42, "[42      ]"},
    {"[%08I64x]", 255, "[000000ff]"},
    {"%lld and %%I64d", 7, "7 and %I64d"},
    {"I64 stays text: %I64d", 5, "I64 stays text: 5"},
    {"%zd", 12, "12"},
};

class GenFormatInt64 : public testing::TestWithParam<Int64FormatCase> {};

TEST_P(GenFormatInt64, AllocatingAndBoundedFormattersAgree) {
    const Int64FormatCase &c = GetParam();
    char *text = gen_asprintf(c.format, c.value);
    EXPECT_STREQ(text, c.expected);
    gen_free(text);
    char buffer[64];
    EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, c.format, c.value),
              static_cast<int>(strlen(c.expected)));
    EXPECT_STREQ(buffer, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, GenFormatInt64, testing::ValuesIn(kInt64FormatCases));

TEST(GenFormat, MixedArgumentsAroundI64) {
    char *text = gen_asprintf("%s=%I64d,%d,%*I64x", "n", int64_t{-3}, 9, 6, int64_t{0xbeef});
    EXPECT_STREQ(text, "n=-3,9,  beef");
    gen_free(text);
}

TEST(GenFormat, BoundedFormatterReportsTheFullLength) {
    char buffer[4];
    EXPECT_EQ(gen_snprintf(buffer, sizeof buffer, "%I64d", int64_t{123456}), 6);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(gen_snprintf(nullptr, 0, "%s", "abcdef"), 6);
}

TEST(GenFormat, LongResultsComeBackWhole) {
    for (size_t length : {1023u, 1024u, 5000u, 70000u}) {
        std::string fill(length, 'q');
        char *text = gen_asprintf("%s", fill.c_str());
        EXPECT_EQ(std::string(text), fill) << length;
        gen_free(text);
    }
}

TEST(GenFormat, LongFormatWithI64) {
    std::string format(600, '-');
    format += "%I64d";
    char *text = gen_asprintf(format.c_str(), INT64_MAX);
    EXPECT_EQ(std::string(text), std::string(600, '-') + "9223372036854775807");
    gen_free(text);
}

TEST(GenFormat, AbsentFormatIsReportedAndGivesAbsent) {
    testing::internal::CaptureStderr();
    char *text = gen_asprintf(nullptr);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(printed, "error: [gen_asprintf]: Format was NULL (illegal).\n");
}

} // namespace
