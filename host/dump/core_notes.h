// The notes of a dump's core file: their layouts, shared by the writer and the readers, and the
// one parser of them every reader of a core uses (GDB's gcore cores and ours).
#pragma once

#include "host/dump/core_dump.h"
#include "host/dump/elf_image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rimuhost {

inline constexpr std::string_view kNoteNameCore = "CORE";
inline constexpr std::string_view kNoteNameLinux = "LINUX";
inline constexpr std::string_view kNoteNameGdb = "GDB";
inline constexpr std::string_view kNoteNameGnu = "GNU";
// Our own notes: GDB and binutils leave notes of a name they do not know alone, and the types
// are chosen apart from every type they know under any name.
inline constexpr std::string_view kNoteNameRimu = "RIMU";

inline constexpr uint32_t kNotePrStatus = 1;
inline constexpr uint32_t kNoteArmVfp = 0x400;
inline constexpr uint32_t kNoteGdbTargetDescription = 0xff000000;
inline constexpr uint32_t kNoteGnuBuildId = 3;
inline constexpr uint32_t kNoteRimuIdentity = 0x524d0001;
inline constexpr uint32_t kNoteRimuThread = 0x524d0002;

// NT_PRSTATUS of 32-bit ARM Linux.
inline constexpr size_t kPrStatusSize = 148;
inline constexpr size_t kPrStatusSignal = 0;         // si_signo
inline constexpr size_t kPrStatusCurrentSignal = 12; // pr_cursig, 16 bits
inline constexpr size_t kPrStatusPid = 24;
inline constexpr size_t kPrStatusRegisters = 72; // r0-r15, cpsr, orig_r0
inline constexpr size_t kPrStatusRegisterCount = 18;

// NT_ARM_VFP: d0-d31 then fpscr.
inline constexpr size_t kArmVfpSize = 260;
inline constexpr size_t kArmVfpFpscr = 256;

// Our thread record: id, known-register mask (two words), the six system registers, the name.
inline constexpr size_t kThreadRecordId = 0;
inline constexpr size_t kThreadRecordMask = 4;
inline constexpr size_t kThreadRecordSystem = 12;
inline constexpr size_t kThreadRecordName = 36;

// The identity note: the kind (DumpIdentityKind), then its bytes.
inline constexpr size_t kIdentityKind = 0;
inline constexpr size_t kIdentityBytes = 4;

// What a core's notes say.
struct CoreNotes {
    // One per NT_PRSTATUS, in the file's order (the CPU's first), with the NT_ARM_VFP that
    // follows it and our thread record of the same id: its name and which registers are known.
    // Without a record every register of the standard notes is known.
    std::vector<DumpThreadInfo> threads;
    std::optional<DumpIdentity> identity;   // our identity note
    std::optional<std::string> description; // the NT_GDB_TDESC text
};

enum class CoreNotesProblem {
    None,
    NoRegisters,    // no NT_PRSTATUS
    ShortRegisters, // an NT_PRSTATUS of fewer than kPrStatusSize bytes (size)
    ShortFloat,     // an NT_ARM_VFP of fewer than kArmVfpSize bytes (size)
};
struct CoreNotesFault {
    CoreNotesProblem problem = CoreNotesProblem::None;
    size_t size = 0;
};

// False with the fault when the notes hold no usable registers or a note is too short.
bool readCoreNotes(const std::vector<ElfNote> &notes, CoreNotes *out, CoreNotesFault *fault);

} // namespace rimuhost
