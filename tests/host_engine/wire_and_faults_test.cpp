// Hex texts, fault plans and spoilt answer texts (framing: tests/plugin_process/framing_test.cpp).
#include "host/link/faults.h"
#include "host/view/os_view.h"
#include "host/wire/wire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace rimuhost {
namespace {

// Decoding is bounded by the size passed in, and the byte count comes back through the last
// argument.
TEST(HexText, EncodesLowercaseAndDecodesEitherCase) {
    const uint8_t bytes[] = {0x00, 0xab, 0x7f, 0xff};
    std::string text;
    hexEncode(bytes, sizeof bytes, text);
    EXPECT_EQ(text, "00ab7fff");
    uint8_t out[4] = {};
    size_t count = 0;
    ASSERT_TRUE(hexDecode("00AB7fFf", out, sizeof out, &count));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(0, std::memcmp(out, bytes, sizeof bytes));
    // Three refusals: an odd number of digits, a character that is no hex digit, and five bytes of
    // text for a buffer of four.
    EXPECT_FALSE(hexDecode("abc", out, sizeof out, &count));
    EXPECT_FALSE(hexDecode("zz", out, sizeof out, &count));
    EXPECT_FALSE(hexDecode("0011223344", out, sizeof out, &count));
}

// The fields are mode, first answer and count, split by colons. A left-out first is 1 and a
// left-out count is 0. A failed parse must leave the plan at mode None, 1 and 0.
TEST(FaultPlans, ParseModeFirstAndCount) {
    const struct {
        const char *text;
        bool ok;
        FaultMode mode;
        int64_t first, count;
        const char *error;
    } cases[] = {
        {"error", true, FaultMode::Error, 1, 0, ""},
        {"split:3", true, FaultMode::Split, 3, 0, ""},
        {"wrong-type:2:5", true, FaultMode::WrongType, 2, 5, ""},
        {"loud", false, FaultMode::None, 1, 0, "unknown fault mode \"loud\""},
        {"close:0", false, FaultMode::None, 1, 0,
         "the first faulty answer must be a number from 1: \"close:0\""},
        {"delay:1:x", false, FaultMode::None, 1, 0,
         "the count of faulty answers must be a number: \"delay:1:x\""},
    };
    for (const auto &c : cases) {
        FaultPlan plan;
        std::string error;
        EXPECT_EQ(parseFaultPlan(c.text, &plan, &error), c.ok) << c.text;
        EXPECT_EQ(plan.mode, c.mode) << c.text;
        EXPECT_EQ(plan.first, c.first) << c.text;
        EXPECT_EQ(plan.count, c.count) << c.text;
        // The error is compared on success too, so a good plan has to leave it empty.
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// With first 2 and count 2, answers 2 and 3 are spoilt and the fourth is normal again.
TEST(FaultPlans, SpoilOnlyTheAnswersInRange) {
    FaultInjector injector;
    FaultPlan plan;
    plan.mode = FaultMode::Missing;
    plan.first = 2;
    plan.count = 2;
    injector.setPlan(plan);
    std::string seen;
    for (int i = 0; i < 5; ++i) {
        // Each call moves the injector on by one answer, so it is called exactly once per turn of
        // the loop.
        seen += injector.nextAnswer() == FaultMode::None ? '.' : 'x';
    }
    EXPECT_EQ(seen, ".xx..");
    EXPECT_EQ(injector.faultsInjected(), 2);
}

// WrongType swaps string and number but keeps the id. Truncated keeps 30 of the 61 characters,
// then closes the open string and both braces, which balances the text without making it valid
// JSON. Split returns the text unchanged.
TEST(FaultTexts, SpoilTheWholeAnswer) {
    Json answer = Json::parse(R"({"jsonrpc":"2.0","result":{"value":"0a0b","return":0},"id":3})");
    const struct {
        FaultMode mode;
        const char *text;
    } cases[] = {
        {FaultMode::Error,
         R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"injected fault"},"id":3})"},
        {FaultMode::Missing, R"({"jsonrpc":"2.0","result":{},"id":3})"},
        {FaultMode::WrongType, R"({"jsonrpc":"2.0","result":{"value":0,"return":"0"},"id":3})"},
        {FaultMode::NonJson, "{ this is not JSON }"},
        {FaultMode::Truncated, R"({"jsonrpc":"2.0","result":{"va"}})"},
        {FaultMode::Split, R"({"jsonrpc":"2.0","result":{"value":"0a0b","return":0},"id":3})"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(spoilAnswer(c.mode, answer), c.text) << faultModeName(c.mode);
    }
}

TEST(FaultTexts, TruncationNeverLeavesAnEscapedClosingQuote) {
    // Seven of the 15 characters end on the backslash. Were it kept, the added quote would be
    // escaped and the string would stay open, so it is dropped.
    EXPECT_EQ(truncateBalanced(R"({"a":"\"xyzwv"})"), R"({"a":""})");
}

TEST(OsView, TablesAreAlignedWithoutTrailingBlanks) {
    // Columns are as wide as their longest cell plus two blanks. The empty name still takes its
    // four, which puts eight blanks before Ready, while the last column gets no padding.
    EXPECT_EQ(formatTable({"Id", "Name", "Status"},
                          {{"0x20000100", "main", "Running"}, {"0x20000200", "", "Ready"}}),
              "Id          Name  Status\n"
              "0x20000100  main  Running\n"
              "0x20000200        Ready\n");
}

} // namespace
} // namespace rimuhost
