// The reader: accepted texts as written back, rejected texts with their whole error texts.
#include <gtest/gtest.h>

#include <string>

#include "json_test_util.h"

namespace {
// Feeds texts to the JSON reader and compares the result with one string, which is either the tree
// written back or the complete error text. Fixed inputs sit in a table that drives a parameterized
// test, while deeply nested inputs are built at run time. ParseOutcome joins both kinds of result
// and also reports a tree that comes with an error text, or a failure without one. The last test
// calls the reader directly to check reuse of the error output and null arguments.
struct ReaderCase {
    const char *input;
    // Error lines run from the innermost failure outwards, joined by a newline with none at the
    // end.
    const char *expected; // written tree, or the whole error text
};

const ReaderCase kReaderCases[] = {
    // Values and spacing.
    {" \t\r\n 7", "7"},
    {"007", "7"},
    {"-0", "0"},
    {"null", "null"},
    {"[]", "[  ]"},
    {"{}", "{  }"},
    {"{\"a\":1}", "{ \"a\" : 1 }"},
    {"{ \"a\" : [1,{\"b\":null}], \"c\":true, \"d\":false }",
     "{ \"a\" : [ 1, { \"b\" : null } ], \"c\" : true, \"d\" : false }"},
    {"truex", "true"},
    {"{} trailing [ junk", "{  }"},
    {"{\"a\":1,\"b\":2,\"a\":3}", "{ \"a\" : 3, \"b\" : 2 }"},
    // Integer range.
    {"18446744073709551615", "-1"},
    {"18446744073709551616", "Error: integer value out of range"},
    {"99999999999999999999999", "Error: integer value out of range"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"-9223372036854775809", "Error: negative integer value out of range"},
    {"-", "Error: expected a digit after '-', got ''"},
    {"[-x]", "Error: expected a digit after '-', got 'x]'"},
    {"{\"a\":-}", "Error: expected a digit after '-', got '}'\n"
                  "Error: failed to set 'a' property in object"},
    {"[1.5]", "Error: unexpected '.' after value in array contents, got '.5]'"},
    // Strings and escapes.
    {"\"\\u00e9\"", "\"\\u00e9\""},
    {"\"\\u4e2d\"", "\"-\""},
    {"\"\\u00E9\"", "\"\\u00e9\""},
    {"\"a\\u12\"", "\"au12\""},
    {"\"a\\u0000b\"", "\"a\""},
    {"\"\\/\\\"\\\\\\b\\f\\n\\r\\t\\q\"", "\"/\\\"\\\\\\b\\f\\n\\r\\tq\""},
    {"\"raw\ttab\x01\"", "\"raw\\ttab\\u0001\""},
    {"{\"a\\nb\":1}", "{ \"a\\nb\" : 1 }"},
    {"\"abc", "Error: unterminated string constant"},
    {"\"abc\\", "Error: unterminated string constant"},
    {"\"abc\\n", "Error: unterminated string constant"},
    // Words.
    {"tru", "Error: unable to parse Boolean, got 'tru'"},
    {"fals", "Error: unable to parse Boolean, got 'fals'"},
    {"nul", "Error: unable to parse null, got 'nul'"},
    {"", "Error: unexpected end of input, expected a value"},
    {"@x", "Error: unexpected character '@', expected a value, got: '@x'"},
    // Arrays.
    {"[", "Error: unexpected end of input while parsing array"},
    {"[1", "Error: unexpected end of input while parsing array"},
    {"[1,]", "Error: unexpected ']' after comma in array contents, got ']'"},
    {"[1,,2]", "Error: unexpected ',' after comma in array contents, got ',2]'"},
    {"[,1]", "Error: unexpected ',' at beginning of array contents, got ',1]'"},
    {"[1 2]", "Error: unexpected '2' after value in array contents, got '2]'"},
    {"[truex]", "Error: unexpected 'x' after value in array contents, got 'x]'"},
    {"[[1 x]", "Error: unexpected 'x' after value in array contents, got 'x]'\n"
               "Error: unexpected 'x' after value in array contents, got 'x]'"},
    // Objects.
    {"{", "Error: unexpected end of input while parsing object"},
    {"{\"a\"", "Error: unexpected end of input while parsing object"},
    {"{\"ab", "Error: unterminated string constant\n"
              "Error: unexpected end of input while parsing object"},
    {"{\"a\":1,}", "Error: unexpected '}' after comma in object contents, got '}'"},
    {"{\"a\":1,2}", "Error: unexpected '2' after comma in object contents, got '2}'"},
    {"{1:2}", "Error: unexpected '1' at beginning of object contents, got '1:2}'"},
    {"{\"a\" 1}", "Error: expected ':' after name in object contents, got '1}'"},
    {"{\"a\":}", "Error: unexpected '}' after colon in object contents, got '}'"},
    {"{\"a\":1 2}", "Error: unexpected '2' after value in object contents, got '2}'"},
    {"{\"a\":x}", "Error: unexpected character 'x', expected a value, got: 'x}'\n"
                  "Error: failed to set 'a' property in object\n"
                  "Error: unexpected 'x' after value in object contents, got 'x}'"},
    {"{\"a\\\"b\":x}", "Error: unexpected character 'x', expected a value, got: 'x}'\n"
                       "Error: failed to set 'a\"b' property in object\n"
                       "Error: unexpected 'x' after value in object contents, got 'x}'"},
    {"{\"a\":\"abc", "Error: unterminated string constant\n"
                     "Error: failed to set 'a' property in object\n"
                     "Error: unexpected end of input while parsing object"},
    // The object sees the end itself before it asks for a value.
    {"{\"a\":", "Error: unexpected end of input while parsing object"},
    {"{\"a\":{\"b\":x}}", "Error: unexpected character 'x', expected a value, got: 'x}}'\n"
                          "Error: failed to set 'b' property in object\n"
                          "Error: unexpected 'x' after value in object contents, got 'x}}'\n"
                          "Error: unexpected 'x' after value in object contents, got 'x}}'"},
};

class ReaderCaseTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCaseTest, GivesTreeOrWholeErrorText) {
    // The input is added to the message because a failing row is otherwise known by its index.
    EXPECT_EQ(ParseOutcome(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

// A new table row becomes a test of its own without further code. Rows are numbered by position,
// so inserting one in the middle shifts the test names after it.
INSTANTIATE_TEST_SUITE_P(Texts, ReaderCaseTest, testing::ValuesIn(kReaderCases));

std::string Repeat(const std::string &piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The limit must stop the reader before it reports anything else, and the enclosing levels must
// not add lines of their own as they do for "[[1 x]".
TEST(Reader, NestingIsBoundedWithOneErrorLine) {
    const std::string kTooDeep = "Error: nesting deeper than 1000 levels";
    // Level 1000 is still accepted: 999 outer arrays are written around one empty "[  ]". Level
    // 1001 fails for arrays and objects alike. The 100000 open brackets show that the depth error
    // comes before the missing end is noticed. Repeating {"a":[ 600 times gives 1200 levels with
    // 600 of either kind, so it fails only if both kinds share one count.
    struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {Repeat("[", 1000) + Repeat("]", 1000), Repeat("[ ", 999) + "[  ]" + Repeat(" ]", 999)},
        {Repeat("[", 1001) + Repeat("]", 1001), kTooDeep},
        {Repeat("[", 100000), kTooDeep},
        {Repeat("{\"a\":", 1001) + "1" + Repeat("}", 1001), kTooDeep},
        {Repeat("{\"a\":[", 600), kTooDeep},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseOutcome(c.input.c_str()), c.expected) << c.input.substr(0, 40);
}

TEST(Reader, SuccessEmptiesAnEarlierErrorTextAndAbsentPlacesAreAccepted) {
    JsonOutput error{};
    // Old text is placed in the output so that a successful parse has something to clear.
    json_output_append_text(&error, "old");
    JsonValue *value = json_parse("[1]", &error);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(json_output_text(&error), "");
    json_free(value);
    json_output_free(&error);

    // Without an error output, the null result is the sole sign of failure.
    EXPECT_EQ(json_parse("x", nullptr), nullptr);
    // A null text gives the same error as an empty one. The output was freed just before, so this
    // also relies on a freed output being usable again.
    value = json_parse(nullptr, &error);
    EXPECT_EQ(value, nullptr);
    EXPECT_STREQ(json_output_text(&error), "Error: unexpected end of input, expected a value");
    json_output_free(&error);
}
} // namespace
