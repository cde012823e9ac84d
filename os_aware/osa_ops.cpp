// The process-wide OS operations table and the questions asked about its slots.
#include "os_aware/osa_ops.h"

#include <cstring>

OSA_ClientOps OSA_ClientOpsTable;

namespace {

typedef int32_t (*AnySlot)();
static_assert(sizeof(OSA_ClientOps) == OSA_SLOT_COUNT * sizeof(AnySlot),
              "the table is exactly one pointer per slot, in slot order");

enum : int32_t {
    SLOT_OSA_CLEANUP = 1,
    SLOT_HISTORY_LOG_DUMP = 36,
    SLOT_EXIT = 37,
};

} // namespace

bool OsaSlotFilled(const OSA_ClientOps *ops, int32_t slot) {
    if (ops == nullptr || slot < 0 || slot >= OSA_SLOT_COUNT) {
        return false;
    }
    AnySlot pointer = nullptr;
    std::memcpy(&pointer, reinterpret_cast<const char *>(ops) + size_t(slot) * sizeof pointer,
                sizeof pointer);
    return pointer != nullptr;
}

bool OsaSlotSupported(const OSA_ClientOps *ops, int32_t slot) {
    // The command layer handles these itself, with or without the kernel module.
    return slot == SLOT_OSA_CLEANUP || slot == SLOT_HISTORY_LOG_DUMP || slot == SLOT_EXIT ||
           OsaSlotFilled(ops, slot);
}
