// Tests of the shared allocator, the operator new routing and the out-of-memory exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "base/gen.h"

namespace {

TEST(GenAlloc, CountZeroIsAbsentAndSizeZeroIsABlock) {
    EXPECT_EQ(gen_alloc(0, 16), nullptr);
    void *block = gen_alloc(1, 0);
    EXPECT_NE(block, nullptr);
    gen_free(block);
    gen_free(nullptr);
}

TEST(GenAlloc, BlocksAreZeroFilled) {
    unsigned char *block = static_cast<unsigned char *>(gen_alloc(100, 3));
    for (size_t i = 0; i < 300; ++i)
        ASSERT_EQ(block[i], 0u) << i;
    gen_free(block);
}

TEST(GenRealloc, SizesAndContents) {
    EXPECT_EQ(gen_realloc(nullptr, 0), nullptr);
    EXPECT_EQ(gen_realloc(nullptr, -5), nullptr);

    char *block = static_cast<char *>(gen_realloc(nullptr, 8));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(block[i], 0) << i;
    memcpy(block, "abcdefg", 8);
    block = static_cast<char *>(gen_realloc(block, 100000));
    EXPECT_STREQ(block, "abcdefg");
    block = static_cast<char *>(gen_realloc(block, 3));
    EXPECT_EQ(memcmp(block, "abc", 3), 0);
    EXPECT_EQ(gen_realloc(block, 0), nullptr); // freed
}

// An optimiser may drop a new-expression whose block is never used; a block kept in a volatile
// place is an allocation it must make.
char *volatile g_keptBlock = nullptr;

// Grown arrays keep what they held, double from the first count and give zero elements.
TEST(GenGrowZeroed, KeepsContentsDoublesAndZeroesTheRest) {
    size_t count = 0;
    auto *values =
        static_cast<uint32_t *>(gen_grow_zeroed(nullptr, &count, 3, 4, sizeof(uint32_t)));
    ASSERT_EQ(count, 4u);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(values[i], 0u);
    values[3] = 0xdeadbeef;
    EXPECT_EQ(gen_grow_zeroed(values, &count, 4, 4, sizeof(uint32_t)), values); // enough already
    EXPECT_EQ(count, 4u);
    values = static_cast<uint32_t *>(gen_grow_zeroed(values, &count, 9, 4, sizeof(uint32_t)));
    ASSERT_EQ(count, 16u);
    EXPECT_EQ(values[3], 0xdeadbeefu);
    for (size_t i = 4; i < count; ++i)
        EXPECT_EQ(values[i], 0u);
    gen_free(values);
}

TEST(GenAlloc, CountsEveryBlockRequest) {
    uint64_t before = gen_test_allocation_count();
    void *a = gen_alloc(1, 10);
    a = gen_realloc(a, 20);
    g_keptBlock = new char[5];
    EXPECT_EQ(gen_test_allocation_count() - before, 3u);
    delete[] g_keptBlock;
    gen_free(a);
    EXPECT_EQ(gen_test_allocation_count() - before, 3u); // freeing hands out nothing
}

TEST(GenAllocOrNull, FailureGivesAbsentInsteadOfTheExit) {
    gen_test_fail_allocation_after(1);
    void *first = gen_alloc_or_null(1, 8);
    void *second = gen_alloc_or_null(1, 8);
    void *third = gen_alloc_or_null(1, 8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr); // only the one allocation fails
    EXPECT_EQ(gen_alloc_or_null(SIZE_MAX, 2), nullptr);
    gen_free(first);
    gen_free(third);
}

TEST(GenOperatorNew, OverAlignedBlocks) {
    struct alignas(256) Wide {
        char bytes[300];
    };
    for (int round = 0; round < 4; ++round) {
        Wide *one = new Wide;
        Wide *many = new Wide[3];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 256, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(many) % 256, 0u);
        delete one;
        delete[] many;
    }
    void *nothrow = ::operator new (64, std::align_val_t{128}, std::nothrow);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(nothrow) % 128, 0u);
    ::operator delete (nothrow, std::align_val_t{128}, std::nothrow);
}

// Each way a block can fail ends the process with code 3 and the exact text on standard error.
struct ExhaustionCase {
    const char *name;
    int64_t succeedingFirst; // allocations the request makes before the one that fails
    void (*request)();
    const char *stderrText;
};

const ExhaustionCase kExhaustionCases[] = {
    {"alloc", 0, [] { gen_alloc(1, 255); },
     "fatal: Out of memory (0x00000000000000FF bytes requested)\n"},
    {"alloc_product", 0, [] { gen_alloc(16, 0x1000); },
     "fatal: Out of memory (0x0000000000010000 bytes requested)\n"},
    {"realloc_grow", 1, [] { gen_realloc(gen_alloc_or_null(1, 1), 0x123456789AB); },
     "fatal: Out of memory (0x00000123456789AB bytes requested)\n"},
    {"operator_new", 0,
     [] {
         g_keptBlock = new char[300];
         delete[] g_keptBlock;
     },
     "fatal: Out of memory (0x000000000000012C bytes requested)\n"},
    {"strdup", 0, [] { gen_strdup("abc"); },
     "fatal: Out of memory (0x0000000000000004 bytes requested)\n"},
};

class GenExhaustion : public testing::TestWithParam<ExhaustionCase> {};

TEST_P(GenExhaustion, EndsWithCode3AndTheExactText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ExhaustionCase &c = GetParam();
    EXPECT_EXIT(
        {
            gen_test_fail_allocation_after(c.succeedingFirst);
            c.request();
        },
        testing::ExitedWithCode(3), testing::Eq(std::string(c.stderrText)));
}

INSTANTIATE_TEST_SUITE_P(Requests, GenExhaustion, testing::ValuesIn(kExhaustionCases),
                         [](const testing::TestParamInfo<ExhaustionCase> &info) {
                             return info.param.name;
                         });

TEST(GenAlloc, SizeProductOverflowIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        gen_alloc(SIZE_MAX, 2), testing::ExitedWithCode(3),
        testing::Eq(std::string("fatal: Attempt to allocate 0xffffffffffffffff * 0x2 bytes\n")));
}

} // namespace
