// Internal to the rimu system builder: the memory map, the kernel's types, the layout helpers
// and the state one build passes between its steps.
#pragma once

#include "tarnsim/model/rimu_builder.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace rimuhost {

namespace rimu_layout {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashSize = 0x40000;
constexpr uint32_t kResetSectionEnd = 0x08000200; // reset section: vector table and reset code
constexpr uint32_t kBootTextEnd = 0x08000400;     // boot text: C start-up
constexpr uint32_t kConstBase = 0x08030000;       // names, the register map
constexpr uint32_t kRamBase = 0x20000000;
constexpr uint32_t kRamSize = 0x100000;
constexpr uint32_t kSystemStackSize = 0x1000; // the linker's stack section (main stack)
constexpr uint32_t kFunctionSize = 0x80;
constexpr uint32_t kXpsrThumb = 0x01000000;
constexpr uint32_t kXpsrAligned = 0x200;

struct ObjectStatus {
    uint32_t type;
    uint8_t status;
};
// The task status of a task waiting on each kind of object that tasks can wait on.
extern const ObjectStatus kPendStatus[6];

inline uint32_t alignUp(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

// The name of a task's entry function: the one its RimuTaskSpec names, else one made from the
// task's name.
std::string entryName(const RimuTaskSpec &desc, uint32_t index);

// The kernel's types, built for one set of options.
struct KernelTypes {
    const CType *byte, *u16, *u32, *charPtr, *voidPtr, *fnPtr;
    const CType *waitList;
    CType *object, *pendMask, *pendList, *pendUnion, *createdLink;
    CType *timerLink, *timerNode, *pendNode;
    CType *task, *timer, *mutex, *sem, *queue, *eflags, *bpool, *mpool;
    CType *timerInfo, *schedInfo;
    const CType *taskT, *taskPtr, *objectPtr;
};

// Everything one build() works with.
class Layout {
  public:
    Layout(const RimuKernelOptions &o, Inferior &t) : o_(o), t_(t), ty_(t.types()) {}

    uint32_t ram(uint32_t size, uint32_t align = 8) {
        uint32_t a = alignUp(ramNext_, align);
        ramNext_ = a + (size ? size : 1);
        return a;
    }
    bool ramFits() const { return ramNext_ <= kRamBase + kRamSize; }
    uint32_t text(const std::string &s) {
        if (s.empty()) {
            return 0;
        }
        uint32_t a = constNext_;
        t_.writeMemory(a, s.size() + 1, reinterpret_cast<const uint8_t *>(s.c_str()));
        constNext_ = alignUp(a + static_cast<uint32_t>(s.size()) + 1, 4);
        return a;
    }
    uint32_t constBlock(uint32_t size) {
        uint32_t a = constNext_;
        constNext_ = alignUp(a + size, 4);
        return a;
    }
    uint32_t function(const std::string &name, uint32_t at = 0) {
        auto it = functions_.find(name);
        if (it != functions_.end()) {
            return it->second;
        }
        uint32_t a = at;
        if (!a) {
            a = codeNext_;
            codeNext_ += kFunctionSize;
        }
        t_.addFunction(name, a, kFunctionSize);
        functions_.emplace(name, a);
        return a;
    }
    uint32_t variable(const char *name, const CType *type) {
        uint32_t a = ram(static_cast<uint32_t>(type->size), std::max<uint32_t>(type->align, 4));
        t_.addVariable(name, type, a);
        return a;
    }
    void put(uint32_t base, const CType *agg, std::string_view path, uint64_t value) {
        uint64_t off = 0;
        const CMember *m = memberPathFind(agg, path, &off);
        if (!m) {
            return; // an optional member this build lacks
        }
        t_.writeUnsigned(base + off, static_cast<size_t>(typeResolve(m->type)->size), value);
    }
    static uint32_t offsetOf(const CType *agg, std::string_view path) {
        uint64_t off = 0;
        return memberPathFind(agg, path, &off) ? static_cast<uint32_t>(off) : 0;
    }
    void w32(uint32_t addr, uint32_t v) { t_.writeUnsigned(addr, 4, v); }
    // Writes a task mask: word k holds bits 32k to 32k + 31 of the mask number.
    void putMask(uint32_t addr, const std::vector<uint32_t> &words) {
        if (o_.waitListBytes % 4 != 0 && o_.waitListBytes != 0) {
            return;
        }
        for (size_t k = 0; k < words.size(); ++k) {
            w32(addr + static_cast<uint32_t>(4 * k), words[k]);
        }
    }

    KernelTypes k{};
    const RimuKernelOptions &o_;
    Inferior &t_;
    TypeTable &ty_;
    uint32_t ramNext_ = kRamBase;
    uint32_t constNext_ = kConstBase;
    uint32_t codeNext_ = kBootTextEnd;
    std::map<std::string, uint32_t> functions_;
};

// Bytes of a task wait mask: one bit per task unless the options set the size.
inline uint32_t waitListSize(const RimuKernelOptions &o) {
    return o.waitListBytes ? o.waitListBytes : o.maxTasks / 8;
}

inline uint32_t maskWords(const RimuKernelOptions &o) {
    return std::max<uint32_t>(1, waitListSize(o) / 4);
}

// Slot i of the static task array is bit 32W - 1 - i of the mask number (slot 0 on top).
inline void maskSet(std::vector<uint32_t> &words, uint32_t slot) {
    uint32_t bit = static_cast<uint32_t>(words.size()) * 32 - 1 - slot;
    words[bit / 32] |= 1u << (bit % 32);
}

// Declares the kernel's types for L's options into L.k.
void declareTypes(Layout &L);

// The object header's pend-list members, as member paths relative to the header.
inline std::string pendPath(const RimuKernelOptions &o, const char *member) {
    return std::string(o.pendInUnion ? "u.pending." : "pending.") + member;
}

} // namespace rimu_layout

// What one build() works with, passed between its steps.
struct RimuSystemBuilder::BuildState {
    using Layout = rimu_layout::Layout;
    using KernelTypes = rimu_layout::KernelTypes;
    BuildState(const RimuKernelOptions &o, Inferior &target) : t(target), L(o, target), k(L.k) {}
    Inferior &t;
    Layout L;
    KernelTypes &k;
    uint32_t words = 1;      // 32-bit words of a task mask
    uint32_t coreOffset = 0; // of the object header inside RIMU_TASK
    size_t counts[kObjListCount] = {};
    std::vector<uint32_t> entries;        // entry function of each task
    std::vector<uint32_t> timerFunctions; // expiration function pointer of each timer
    uint32_t vObjList = 0, vRunning = 0, vTimerInfo = 0, vFpTask = 0, vSched = 0;
    uint32_t systemStack = 0;
    std::vector<uint8_t> status;  // of each task, after its waits are known
    std::vector<uint32_t> parent; // header each task waits on, 0 for none
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> waiters; // per object
    std::vector<uint32_t> ownedCount;
    std::vector<std::vector<uint32_t>> ownerWaiters; // mutex_waiters_mask of each task
    bool systemStackUsed = false;
    uint32_t liveSp = 0;
};

} // namespace rimuhost
