// The per-stop caches a host asks for in OsaInit: the tasks' saved contexts and the places and
// sizes of structure members.
#include <cstring>

#include "kernel_module/kernel_target.h"
#include "os_aware/host_services/osa_services.h"

KernelFrameEntry *KernelFrameCacheEntry(OSA_ServiceCntx *ctx, KernelFrameCache **place,
                                        uint32_t task) {
    if (*place == nullptr) {
        void *block = nullptr;
        if (OsaMemAlloc(ctx, sizeof(KernelFrameCache), &block) != 0)
            return nullptr;
        *place = static_cast<KernelFrameCache *>(block);
    }
    KernelFrameCache *cache = *place;
    for (uint32_t i = 0; i < cache->count; ++i) {
        if (cache->entries[i].task == task)
            return &cache->entries[i];
    }
    if (cache->count == cache->capacity) {
        uint32_t capacity = cache->capacity == 0 ? 16 : cache->capacity * 2;
        void *block = nullptr;
        if (OsaMemAlloc(ctx, uint64_t{capacity} * sizeof(KernelFrameEntry), &block) != 0)
            return nullptr;
        auto *entries = static_cast<KernelFrameEntry *>(block);
        for (uint32_t i = 0; i < cache->count; ++i)
            entries[i] = cache->entries[i];
        OsaMemFree(ctx, cache->entries);
        cache->entries = entries;
        cache->capacity = capacity;
    }
    KernelFrameEntry &entry = cache->entries[cache->count++];
    entry = KernelFrameEntry{};
    entry.task = task;
    return &entry;
}

void KernelFrameCacheEmpty(OSA_ServiceCntx *ctx, KernelFrameCache *cache) {
    if (cache == nullptr)
        return;
    for (uint32_t i = 0; i < cache->count; ++i) {
        OsaMemFree(ctx, cache->entries[i].frame);
        OsaMemFree(ctx, cache->entries[i].fpFrame);
    }
    cache->count = 0;
}

void KernelFrameCacheDestroy(OSA_ServiceCntx *ctx, KernelFrameCache **place) {
    if (*place == nullptr)
        return;
    KernelFrameCacheEmpty(ctx, *place);
    OsaMemFree(ctx, (*place)->entries);
    OsaMemFree(ctx, *place);
    *place = nullptr;
}

// Member texts whose place is the structure's address plus a constant: names, dots and
// constant indexes. Anything else ("a->b", "p[i]") is evaluated every time.
static bool KernelMemberIsFixed(const char *member) {
    for (const char *p = member; *p != '\0'; ++p) {
        char c = *p;
        bool fixed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '.' || c == '[' || c == ']';
        if (!fixed)
            return false;
    }
    return true;
}

const KernelMemberEntry *KernelMemberCacheFind(const KernelMemberCache *cache, const char *typeName,
                                               const char *member) {
    if (cache == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < cache->count; ++i) {
        const KernelMemberEntry &e = cache->entries[i];
        if (std::strcmp(e.member, member) == 0 && std::strcmp(e.typeName, typeName) == 0)
            return &e;
    }
    return nullptr;
}

void KernelMemberCacheStore(OSA_ServiceCntx *ctx, KernelMemberCache **place, const char *typeName,
                            const char *member, uint32_t offset, uint32_t size) {
    if (!KernelMemberIsFixed(member))
        return;
    if (*place == nullptr) {
        void *block = nullptr;
        if (OsaMemAlloc(ctx, sizeof(KernelMemberCache), &block) != 0)
            return;
        *place = static_cast<KernelMemberCache *>(block);
    }
    KernelMemberCache *cache = *place;
    if (cache->count == cache->capacity) {
        uint32_t capacity = cache->capacity == 0 ? 32 : cache->capacity * 2;
        void *block = nullptr;
        if (OsaMemAlloc(ctx, uint64_t{capacity} * sizeof(KernelMemberEntry), &block) != 0)
            return;
        auto *entries = static_cast<KernelMemberEntry *>(block);
        for (uint32_t i = 0; i < cache->count; ++i)
            entries[i] = cache->entries[i];
        OsaMemFree(ctx, cache->entries);
        cache->entries = entries;
        cache->capacity = capacity;
    }
    char *typeCopy = OsaStrDup(ctx, typeName);
    char *memberCopy = OsaStrDup(ctx, member);
    if (typeCopy == nullptr || memberCopy == nullptr) {
        OsaMemFree(ctx, typeCopy);
        OsaMemFree(ctx, memberCopy);
        return;
    }
    cache->entries[cache->count++] = KernelMemberEntry{typeCopy, memberCopy, offset, size};
}

void KernelMemberCacheDestroy(OSA_ServiceCntx *ctx, KernelMemberCache **place) {
    if (*place == nullptr)
        return;
    for (uint32_t i = 0; i < (*place)->count; ++i) {
        OsaMemFree(ctx, (*place)->entries[i].typeName);
        OsaMemFree(ctx, (*place)->entries[i].member);
    }
    OsaMemFree(ctx, (*place)->entries);
    OsaMemFree(ctx, *place);
    *place = nullptr;
}
