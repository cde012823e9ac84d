// Tests of the text copies, joins and comparisons, absent texts included.
#include <gtest/gtest.h>

#include <cstring>

#include "base/gen.h"

namespace {

// A result of absent is written as nullptr in the tables.
void expect_text(char *actual, const char *expected) {
    if (expected == nullptr) {
        EXPECT_EQ(actual, nullptr);
    } else {
        ASSERT_NE(actual, nullptr);
        EXPECT_STREQ(actual, expected);
    }
}

TEST(GenStrdup, CopiesOrGivesAbsent) {
    const char *source = "copy me";
    char *copy = gen_strdup(source);
    EXPECT_NE(copy, source);
    EXPECT_STREQ(copy, source);
    gen_free(copy);
    EXPECT_EQ(gen_strdup(nullptr), nullptr);
}

struct JoinCase {
    const char *first;
    char separator;
    const char *second;
    const char *expected;
};

const JoinCase kJoinCases[] = {
    {"a", 0, "b", "ab"},
    {"a", 0, "", "a"},
    {"a", 0, nullptr, "a"},
    {"", 0, "b", "b"},
    {nullptr, 0, "", ""},
    {nullptr, 0, nullptr, nullptr},
    {"", 0, nullptr, nullptr},
    {"a", '/', "b", "a/b"},
    {"a", '/', "", "a/"},
    {"", '/', "b", "/b"},
    {"a", '/', nullptr, "a"},
    {nullptr, '/', "b", "b"},
    {nullptr, '/', nullptr, nullptr},
};

class GenJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(GenJoin, AllThreeJoins) {
    const JoinCase &c = GetParam();
    if (c.separator == 0) {
        char *joined = gen_strjoin(c.first, c.second);
        expect_text(joined, c.expected);
        gen_free(joined);
    }
    char *with_char = gen_strjoin_char(c.first, c.separator, c.second);
    expect_text(with_char, c.expected);
    gen_free(with_char);
    char *joined_and_freed = gen_strjoin_char_free(gen_strdup(c.first), c.separator, c.second);
    expect_text(joined_and_freed, c.expected);
    gen_free(joined_and_freed);
}

INSTANTIATE_TEST_SUITE_P(Texts, GenJoin, testing::ValuesIn(kJoinCases));

TEST(GenJoin, ResultIsAlwaysANewText) {
    const char *first = "only";
    char *joined = gen_strjoin(first, "");
    EXPECT_NE(joined, first);
    gen_free(joined);
}

TEST(GenStrreplace, ReplacesFreesAndToleratesItself) {
    char *place = gen_strdup("old");
    gen_strreplace(&place, "new text");
    EXPECT_STREQ(place, "new text");
    char *same = place;
    gen_strreplace(&place, place);
    EXPECT_EQ(place, same);
    gen_strreplace(&place, place + 4); // a text inside the old one
    EXPECT_STREQ(place, "text");
    gen_strreplace(&place, nullptr);
    EXPECT_EQ(place, nullptr);
    gen_strreplace(&place, "back");
    EXPECT_STREQ(place, "back");
    gen_free(place);
}

struct CompareCase {
    const char *a;
    const char *b;
    bool equal;
    bool caseEqual;
    bool casePrefix; // a begins with b, ignoring case
};

const CompareCase kCompareCases[] = {
    {"ABC", "abc", false, true, true},     {"abc", "abc", true, true, true},
    {"ab", "abc", false, false, false},    {"abc", "ab", false, false, true},
    {nullptr, nullptr, true, true, true},  {"a", nullptr, false, false, true},
    {nullptr, "a", false, false, false},   {"", "", true, true, true},
    {"-FILE", "-f", false, false, true},   {"-f", "-FILE", false, false, false},
    {"[", "{", false, false, false}, // only A to Z fold
    {"\xC4", "\xE4", false, false, false},
};

class GenCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(GenCompare, EqualityAndPrefix) {
    const CompareCase &c = GetParam();
    EXPECT_EQ(gen_strequal(c.a, c.b), c.equal);
    EXPECT_EQ(gen_strcaseequal(c.a, c.b), c.caseEqual);
    EXPECT_EQ(gen_strcaseprefix(c.a, c.b), c.casePrefix);
}

INSTANTIATE_TEST_SUITE_P(Texts, GenCompare, testing::ValuesIn(kCompareCases));

TEST(GenIsspace, ExactlyTheFiveBlanks) {
    for (int c = -1; c < 256; ++c) {
        bool expected = c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
        EXPECT_EQ(gen_isspace(c), expected) << c;
    }
}

} // namespace
