// The shared allocator: zero-filled heap blocks, resizing, freeing and the out-of-memory exit.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "shared/gen.h"
#include "shared/gen_internal.h"

namespace {
// Negative means "never fail"; otherwise the number of allocations still allowed to succeed.
std::atomic<int64_t> g_allocations_before_failure{-1};
std::atomic<uint64_t> g_allocation_count{0};

// True when this allocation must fail for a test; one relaxed load in the normal case.
bool test_failure_due() {
    if (g_allocations_before_failure.load(std::memory_order_relaxed) < 0)
        return false;
    int64_t left = g_allocations_before_failure.fetch_sub(1, std::memory_order_relaxed);
    if (left != 0)
        return false;
    g_allocations_before_failure.store(-1, std::memory_order_relaxed);
    return true;
}
} // namespace

void gen_test_fail_allocation_after(int64_t n) {
    g_allocations_before_failure.store(n < 0 ? -1 : n, std::memory_order_relaxed);
}

uint64_t gen_test_allocation_count() {
    return g_allocation_count.load(std::memory_order_relaxed);
}

void *gen_alloc(size_t count, size_t size) {
    if (count == 0)
        return nullptr;
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        genout(GEN_FATAL, "Attempt to allocate %#zx * %#zx bytes\n", count, size);
        gen_exit(3);
    }
    void *block = test_failure_due() ? nullptr : calloc(total == 0 ? 1 : total, 1);
    if (block == nullptr)
        gen_out_of_memory(total);
    g_allocation_count.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void *gen_realloc(void *block, int64_t size) {
    if (size <= 0) {
        gen_free(block);
        return nullptr;
    }
    if (block == nullptr)
        return gen_alloc(1, static_cast<size_t>(size));
    void *resized = test_failure_due() ? nullptr : realloc(block, static_cast<size_t>(size));
    if (resized == nullptr)
        gen_out_of_memory(static_cast<size_t>(size));
    g_allocation_count.fetch_add(1, std::memory_order_relaxed);
    return resized;
}

void gen_free(void *block) {
    if (block == nullptr || gen_is_exiting())
        return;
    free(block);
}
