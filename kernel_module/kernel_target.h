// The rimu module's per-target record and its local-storage offset cache.
#pragma once

#include <cstdint>

struct OSA_ServiceCntx;

// Object type ids as the host numbers them: 0 to 11. Ids 9 to 11 are second views of the task,
// timer and mutex lists, which the host shows for kernels with list-based pend lists.
enum KernelObjectType : int32_t {
    KERNEL_OBJ_NONE = 0,
    KERNEL_OBJ_TASK = 1,
    KERNEL_OBJ_TIMER = 2,
    KERNEL_OBJ_MUTEX = 3,
    KERNEL_OBJ_SEMAPHORE = 4,
    KERNEL_OBJ_QUEUE = 5,
    KERNEL_OBJ_EVENT_FLAGS = 6,
    KERNEL_OBJ_BLOCK_POOL = 7,
    KERNEL_OBJ_MEMORY_POOL = 8,
    KERNEL_OBJ_TASK_LISTED = 9,
    KERNEL_OBJ_TIMER_LISTED = 10,
    KERNEL_OBJ_MUTEX_LISTED = 11,
    KERNEL_OBJECT_TYPE_COUNT = 12,
};

// Ordered map from task address to local-storage offset, kept as a sorted array.
struct LsoCacheEntry {
    uint64_t task;
    uint64_t offset;
};

struct LsoCache {
    LsoCacheEntry *entries; // sorted by task; from the shared allocator
    uint32_t count;
    uint32_t capacity;
};

// What this stop found of a task's stack: its saved integer context, the words of it read in
// one go, and the top of the stack its floating-point registers are saved below. Kept only
// when the host asked for it in OsaInit ("stopCache"), emptied at every TargetNotify and every
// register write. Without it every register read asks the host again.
struct KernelFrameEntry {
    uint32_t task;
    bool found;      // sp, skip and count hold the saved context
    uint32_t sp;     // the task's stack_last
    uint32_t skip;   // as KernelSavedContext
    uint32_t count;  // as KernelSavedContext
    uint32_t words;  // words of frame, read from sp; 0 when they could not be read at once
    uint32_t *frame; // from the shared allocator, or absent
    bool fpTopFound;
    uint32_t fpTop;    // stack_start + stack_size
    uint32_t fpStart;  // the lowest FP register's word below fpTop
    uint32_t fpWords;  // words of fpFrame, read from fpStart; 0 when not read at once
    uint32_t *fpFrame; // from the shared allocator, or absent
};

struct KernelFrameCache {
    KernelFrameEntry *entries; // from the shared allocator
    uint32_t count;
    uint32_t capacity;
};

// Where a member of a structure lies and how big it is, as the program says; with the host's
// stop cache the first object of a type tells it for every other one of the stop.
struct KernelMemberEntry {
    char *typeName;  // from the shared allocator
    char *member;    // from the shared allocator
    uint32_t offset; // from the structure's address
    uint32_t size;
};

struct KernelMemberCache {
    KernelMemberEntry *entries; // from the shared allocator
    uint32_t count;
    uint32_t capacity;
};

// What TargetInit learnt about the kernel, plus the running-task facts of the last refresh
// and the state of the object-list walks. Allocated zero-filled with OsaMemAlloc. The members
// keep the names the module's description gives them, in the kernel's own style.
// NOLINTBEGIN(readability-identifier-naming)
struct KernelTarget {
    uint32_t task_core_offset; // offset of the object header `core` inside RIMU_TASK
    uint32_t max_priorities;
    uint32_t wait_list_words; // 1 for 32 tasks, 2 for 64
    uint32_t running_task;
    uint32_t fp_task;         // 0 when no task owns the floating-point registers
    uint32_t interrupt_level; // 0 at task level
    uint32_t current_tick;
    int32_t reg_stack_size;
    uint32_t reg_map_count;
    uint32_t *reg_map; // reg_map_count codes 0 to 255, one per host register number
    bool pend_is_list; // pend lists are a head and a count, not a task bit mask
    bool mpool_has_core;
    bool pend_in_union; // pend-list members live in union `u` of the object header
    bool has_pendsv;
    uint32_t list_head[KERNEL_OBJECT_TYPE_COUNT];
    uint32_t list_cursor[KERNEL_OBJECT_TYPE_COUNT];
    uint64_t tls_rw_start; // 0 when the target has no thread-local storage
    uint64_t stack_section_begin;
    uint64_t stack_section_end;
    LsoCache *lso_cache;             // absent until the first store
    KernelFrameCache *frame_cache;   // absent until the first store
    KernelMemberCache *member_cache; // absent until the first store
};
// NOLINTEND(readability-identifier-naming)

// An absent cache finds nothing.
bool LsoCacheFind(const LsoCache *cache, uint64_t task, uint64_t *offset);
// Creates the cache when absent, then inserts or overwrites.
void LsoCacheStore(OSA_ServiceCntx *ctx, LsoCache **cache, uint64_t task, uint64_t offset);
// Removes every entry and keeps the cache.
void LsoCacheEmpty(LsoCache *cache);
// Empties and frees the cache, leaving the place absent.
void LsoCacheDestroy(OSA_ServiceCntx *ctx, LsoCache **cache);

// The entry of a task, made empty when there is none yet (the cache created when absent);
// absent only when no memory is left for it.
KernelFrameEntry *KernelFrameCacheEntry(OSA_ServiceCntx *ctx, KernelFrameCache **cache,
                                        uint32_t task);
// Frees every entry and keeps the cache.
void KernelFrameCacheEmpty(OSA_ServiceCntx *ctx, KernelFrameCache *cache);
void KernelFrameCacheDestroy(OSA_ServiceCntx *ctx, KernelFrameCache **cache);

const KernelMemberEntry *KernelMemberCacheFind(const KernelMemberCache *cache, const char *typeName,
                                               const char *member);
// Keeps the place of a member whose text names a fixed place (no "->", no variable index).
void KernelMemberCacheStore(OSA_ServiceCntx *ctx, KernelMemberCache **cache, const char *typeName,
                            const char *member, uint32_t offset, uint32_t size);
void KernelMemberCacheDestroy(OSA_ServiceCntx *ctx, KernelMemberCache **cache);
