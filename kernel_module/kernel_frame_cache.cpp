// The per-stop cache of the tasks' saved contexts, which a host asks for in OsaInit.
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
    for (uint32_t i = 0; i < cache->count; ++i)
        OsaMemFree(ctx, cache->entries[i].frame);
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
