// Per-thread lists of freed JSON blocks, bounded, handed out again before asking the allocator.
#include "simple_json/json_block_cache.h"

#include <cstdint>
#include <cstring>

#include "simple_json/json.h"
#include "base/gen.h"

namespace {
// Room for the member record and a name of up to 39 bytes: every protocol name fits.
constexpr size_t kMemberBlockBytes = 64;
// Room for the node and a text of up to 39 bytes: versions, names, short hexadecimal data.
constexpr size_t kStringBlockBytes = 64;
// Enough for the largest messages of a conversation; beyond it blocks go back to the heap.
constexpr uint32_t kMaxCachedPerClass = 4096;

// Under AddressSanitizer every block goes straight back to the allocator, so that a node used
// after it was freed is reported instead of quietly reading a recycled block.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycleBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRecycleBlocks = false;
#else
constexpr bool kRecycleBlocks = true;
#endif
#else
constexpr bool kRecycleBlocks = true;
#endif

constexpr size_t kBlockSizes[JSON_BLOCK_CLASSES] = {
    sizeof(JsonValue), 4 * sizeof(void *),       kMemberBlockBytes,
    kStringBlockBytes, kJsonOutputFirstCapacity,
};
static_assert(sizeof(JsonMember) < kMemberBlockBytes);

struct FreeBlock {
    FreeBlock *next;
};
static_assert(sizeof(FreeBlock) <= sizeof(JsonValue));

// Each thread keeps its own lists, so trees on different threads never share one. Plain data,
// so reaching it costs no initialisation check on every block; a reaper made with the first
// kept block gives the lists back to the heap when the thread ends.
struct BlockLists {
    FreeBlock *head[JSON_BLOCK_CLASSES];
    uint32_t count[JSON_BLOCK_CLASSES];
    bool reaperMade;
    bool retired; // the thread is ending: freed blocks go straight back to the heap
};
thread_local BlockLists threadLists;

struct BlockReaper {
    ~BlockReaper() {
        for (FreeBlock *&list : threadLists.head) {
            while (list != nullptr) {
                FreeBlock *next = list->next;
                gen_free(list);
                list = next;
            }
        }
        threadLists.retired = true;
    }
};

void MakeReaper(BlockLists &lists) {
    thread_local BlockReaper reaper;
    (void)reaper;
    lists.reaperMade = true;
}
} // namespace

size_t json_block_size(JsonBlockClass blockClass) {
    return kBlockSizes[blockClass];
}

void *json_block_alloc_unfilled(JsonBlockClass blockClass) {
    BlockLists &lists = threadLists;
    FreeBlock *block = lists.head[blockClass];
    if (block == nullptr)
        return gen_alloc(1, kBlockSizes[blockClass]);
    lists.head[blockClass] = block->next;
    lists.count[blockClass]--;
    return block;
}

void *json_block_alloc(JsonBlockClass blockClass) {
    void *block = json_block_alloc_unfilled(blockClass);
    memset(block, 0, kBlockSizes[blockClass]);
    return block;
}

void json_block_free(JsonBlockClass blockClass, void *block) {
    if (block == nullptr)
        return;
    BlockLists &lists = threadLists;
    if (!kRecycleBlocks || lists.retired || lists.count[blockClass] >= kMaxCachedPerClass) {
        gen_free(block);
        return;
    }
    if (!lists.reaperMade)
        MakeReaper(lists);
    FreeBlock *freed = static_cast<FreeBlock *>(block);
    freed->next = lists.head[blockClass];
    lists.head[blockClass] = freed;
    lists.count[blockClass]++;
}
