// The local-storage offset cache: an ordered map from task address to offset.
#include <cstring>

#include "kernel_module/kernel_target.h"
#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"

// The position of the first entry whose task is not below the one asked for.
static uint32_t LsoCacheLowerBound(const LsoCache *cache, uint64_t task) {
    uint32_t low = 0;
    uint32_t high = cache->count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (cache->entries[middle].task < task)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

bool LsoCacheFind(const LsoCache *cache, uint64_t task, uint64_t *offset) {
    if (cache == nullptr)
        return false;
    uint32_t at = LsoCacheLowerBound(cache, task);
    if (at == cache->count || cache->entries[at].task != task)
        return false;
    *offset = cache->entries[at].offset;
    return true;
}

void LsoCacheStore(OSA_ServiceCntx *ctx, LsoCache **place, uint64_t task, uint64_t offset) {
    if (*place == nullptr) {
        void *block = nullptr;
        if (OsaMemAlloc(ctx, sizeof(LsoCache), &block) != 0)
            return;
        *place = static_cast<LsoCache *>(block);
    }
    LsoCache *cache = *place;
    uint32_t at = LsoCacheLowerBound(cache, task);
    if (at < cache->count && cache->entries[at].task == task) {
        cache->entries[at].offset = offset;
        return;
    }
    if (cache->count == cache->capacity) {
        uint32_t capacity = cache->capacity == 0 ? 8 : cache->capacity * 2;
        cache->entries = static_cast<LsoCacheEntry *>(
            gen_realloc(cache->entries, int64_t(capacity) * int64_t(sizeof(LsoCacheEntry))));
        cache->capacity = capacity;
    }
    std::memmove(&cache->entries[at + 1], &cache->entries[at],
                 (cache->count - at) * sizeof(LsoCacheEntry));
    cache->entries[at] = LsoCacheEntry{task, offset};
    cache->count++;
}

void LsoCacheEmpty(LsoCache *cache) {
    if (cache != nullptr)
        cache->count = 0;
}

void LsoCacheDestroy(OSA_ServiceCntx *ctx, LsoCache **place) {
    LsoCache *cache = *place;
    if (cache == nullptr)
        return;
    LsoCacheEmpty(cache);
    gen_free(cache->entries);
    OsaMemFree(ctx, cache);
    *place = nullptr;
}
