// The process-wide OS operations table and the questions asked about its slots.
#include "os_aware/command_registry/osa_ops.h"

OSA_ClientOps OSA_ClientOpsTable;

namespace {

typedef int32_t (*AnySlot)();
static_assert(sizeof(OSA_ClientOps) == OSA_SLOT_COUNT * sizeof(AnySlot),
              "the table is exactly one pointer per slot, in slot order");

} // namespace

bool OsaSlotFilled(const OSA_ClientOps *ops, int32_t slot) {
    if (ops == nullptr) {
        return false;
    }
    switch (slot) {
#define OSA_SLOT(name, type, row)                                                                  \
    case OsaSlot::name:                                                                            \
        return ops->name != nullptr;
#include "os_aware/command_registry/osa_methods.def"
    }
    return false;
}

bool OsaSlotSupported(const OSA_ClientOps *ops, int32_t slot) {
    // The command layer handles these itself, with or without the kernel module.
    return slot == OsaSlot::OsaCleanup || slot == OsaSlot::HistoryLogDump ||
           slot == OsaSlot::Exit || OsaSlotFilled(ops, slot);
}
