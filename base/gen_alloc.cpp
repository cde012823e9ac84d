// The shared allocator: zero-filled heap blocks, resizing, freeing and the out-of-memory exit.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/gen.h"
#include "base/gen_internal.h"

// Whoever links the allocator links the operator new replacements with it.
[[gnu::used]] void (*const kGOperatorNewAnchor)() = gen_operator_new_link_anchor;

namespace {
// Index of every block request so far; the hot path pays one relaxed add and one relaxed load.
std::atomic<uint64_t> requestCount{0};
// The request index that a test wants to fail; all ones when none should.
constexpr uint64_t kNoFailure = ~uint64_t{0};
std::atomic<uint64_t> failingRequest{kNoFailure};

// Counts the request and tells whether a test wants it to fail.
bool CountRequestAndCheckFailure() {
    uint64_t index = requestCount.fetch_add(1, std::memory_order_relaxed);
    return index == failingRequest.load(std::memory_order_relaxed);
}
} // namespace

void gen_test_fail_allocation_after(int64_t n) {
    uint64_t failing =
        n < 0 ? kNoFailure
              : requestCount.load(std::memory_order_relaxed) + static_cast<uint64_t>(n);
    failingRequest.store(failing, std::memory_order_relaxed);
}

uint64_t gen_test_allocation_count() {
    return requestCount.load(std::memory_order_relaxed);
}

void *gen_alloc_or_null(size_t count, size_t size) {
    if (count == 0)
        return nullptr;
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    if (CountRequestAndCheckFailure())
        return nullptr;
    // A request for 0 bytes still gets a block of its own.
    return calloc(total == 0 ? 1 : total, 1);
}

void *gen_alloc(size_t count, size_t size) {
    if (count == 0)
        return nullptr;
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        genout(GEN_FATAL, "Attempt to allocate %#zx * %#zx bytes\n", count, size);
        gen_exit(3);
    }
    void *block = gen_alloc_or_null(count, size);
    if (block == nullptr)
        gen_out_of_memory(total);
    return block;
}

void *gen_realloc(void *block, int64_t size) {
    if (size <= 0) {
        gen_free(block);
        return nullptr;
    }
    if (block == nullptr)
        return gen_alloc(1, static_cast<size_t>(size));
    void *resized =
        CountRequestAndCheckFailure() ? nullptr : realloc(block, static_cast<size_t>(size));
    if (resized == nullptr)
        gen_out_of_memory(static_cast<size_t>(size));
    return resized;
}

void *gen_grow_zeroed(void *array, size_t *count, size_t needed, size_t first, size_t elementSize) {
    if (needed <= *count)
        return array;
    size_t grown = *count == 0 ? first : *count * 2;
    while (grown < needed)
        grown *= 2;
    auto *bytes =
        static_cast<char *>(gen_realloc(array, static_cast<int64_t>(grown * elementSize)));
    memset(bytes + *count * elementSize, 0, (grown - *count) * elementSize);
    *count = grown;
    return bytes;
}

void gen_free(void *block) {
    if (block == nullptr || (gen_is_exiting() && !GEN_LEAK_CHECKED))
        return;
    free(block);
}
