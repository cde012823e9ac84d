// Tests of number conversion and byte-order reversal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gen.h"

namespace {

struct ConversionCase {
    const char *text;
    int base;
    unsigned long long wide; // gen_strtoull
    uint32_t narrow;         // gen_strtoul
    size_t consumed;
};

const ConversionCase kConversionCases[] = {
    {"123", 10, 123, 123, 3},
    {"0x1F zz", 0, 0x1F, 0x1F, 4},
    {"0x1FFFFFFFF", 0, 0x1FFFFFFFFULL, 0xFFFFFFFFu, 11},
    {"ffffffffffffffff", 16, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFu, 16},
    {"  42", 10, 42, 42, 4},
    {"017", 0, 15, 15, 3},
    {"junk", 10, 0, 0, 0},
};

class GenConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(GenConversion, WideAndNarrow) {
    const ConversionCase &c = GetParam();
    char *end = nullptr;
    EXPECT_EQ(gen_strtoull(c.text, &end, c.base), c.wide);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
    end = nullptr;
    EXPECT_EQ(gen_strtoul(c.text, &end, c.base), c.narrow);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
}

INSTANTIATE_TEST_SUITE_P(Texts, GenConversion, testing::ValuesIn(kConversionCases));

TEST(GenStrtoul, AbsentTextGivesZeroAndAbsentEnd) {
    char marker = 0;
    char *end = &marker;
    EXPECT_EQ(gen_strtoul(nullptr, &end, 10), 0u);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(gen_strtoul(nullptr, nullptr, 10), 0u);
}

TEST(GenStrtoull, AbsentTextIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(gen_strtoull(nullptr, nullptr, 10), testing::ExitedWithCode(1),
                testing::Eq(std::string("fatal: gen_strtoull(): str is NULL\n")));
}

struct EndianCase {
    std::vector<unsigned char> bytes;
    size_t unitSize;
    bool ok;
    std::vector<unsigned char> expected;
};

const EndianCase kEndianCases[] = {
    {{1, 2, 3, 4, 5, 6, 7, 8}, 4, true, {4, 3, 2, 1, 8, 7, 6, 5}},
    {{1, 2, 3, 4, 5, 6, 7, 8}, 8, true, {8, 7, 6, 5, 4, 3, 2, 1}},
    {{1, 2, 3, 4, 5, 6}, 2, true, {2, 1, 4, 3, 6, 5}},
    {{1, 2, 3}, 1, true, {1, 2, 3}},
    {{1, 2, 3, 4, 5, 6}, 4, false, {1, 2, 3, 4, 5, 6}},
    {{1, 2, 3, 4}, 0, false, {1, 2, 3, 4}},
};

class GenSwitchEndian : public testing::TestWithParam<EndianCase> {};

TEST_P(GenSwitchEndian, ReversesEveryUnitOrReports) {
    const EndianCase &c = GetParam();
    std::vector<unsigned char> bytes = c.bytes;
    testing::internal::CaptureStderr();
    bool ok = gen_switch_endian(bytes.data(), bytes.size(), c.unitSize);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(bytes, c.expected);
    EXPECT_EQ(
        printed,
        c.ok
            ? ""
            : "error: [gen_switch_endian] null buf or unit_size does not divide buf_size evenly\n");
}

INSTANTIATE_TEST_SUITE_P(Buffers, GenSwitchEndian, testing::ValuesIn(kEndianCases));

TEST(GenSwitchEndian, AbsentBufferIsReported) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gen_switch_endian(nullptr, 4, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: [gen_switch_endian] null buf or unit_size does not divide buf_size evenly\n");
}

} // namespace
