// Every replaceable global operator new and delete, routed through the shared allocator.
#include <cstdint>
#include <new>

#include "base/gen.h"
#include "base/gen_internal.h"

namespace {
void *Allocate(size_t size) {
    return gen_alloc(1, size == 0 ? 1 : size);
}

// Over-aligned blocks: the shared allocator gives only the usual alignment, so take more and
// keep the start of the real block just below the aligned address.
void *AllocateAligned(size_t size, std::align_val_t alignment) {
    size_t align = static_cast<size_t>(alignment);
    if (align < sizeof(void *))
        align = sizeof(void *);
    size_t total = 0;
    if (__builtin_add_overflow(size, align + sizeof(void *), &total))
        total = SIZE_MAX;
    char *raw = static_cast<char *>(gen_alloc(1, total));
    uintptr_t aligned =
        (reinterpret_cast<uintptr_t>(raw) + sizeof(void *) + align - 1) & ~(uintptr_t{align} - 1);
    reinterpret_cast<void **>(aligned)[-1] = raw;
    return reinterpret_cast<void *>(aligned);
}

void ReleaseAligned(void *block) {
    if (block != nullptr)
        gen_free(static_cast<void **>(block)[-1]);
}
} // namespace

void gen_operator_new_link_anchor() {}

void *operator new(size_t size) {
    return Allocate(size);
}
void *operator new[](size_t size) {
    return Allocate(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return Allocate(size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return Allocate(size);
}
void *operator new(size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void *operator new[](size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return AllocateAligned(size, alignment);
}
void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return AllocateAligned(size, alignment);
}

void operator delete(void *block) noexcept {
    gen_free(block);
}
void operator delete[](void *block) noexcept {
    gen_free(block);
}
void operator delete(void *block, size_t) noexcept {
    gen_free(block);
}
void operator delete[](void *block, size_t) noexcept {
    gen_free(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
    gen_free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
    gen_free(block);
}
void operator delete(void *block, std::align_val_t) noexcept {
    ReleaseAligned(block);
}
void operator delete[](void *block, std::align_val_t) noexcept {
    ReleaseAligned(block);
}
void operator delete(void *block, size_t, std::align_val_t) noexcept {
    ReleaseAligned(block);
}
void operator delete[](void *block, size_t, std::align_val_t) noexcept {
    ReleaseAligned(block);
}
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    ReleaseAligned(block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    ReleaseAligned(block);
}
