// Post-mortem dumps of a stopped target as ELF core files: the writer, the reader and the check
// that a dump belongs to the program it is served with.
//
// The file is the core format GDB reads for an ARM target, so that a plain
// `gdb-multiarch app.elf app.core` opens it (every thread a thread, `bt`, `info registers`,
// `p $d0`, globals):
//   - ELF32 little-endian, ET_CORE, EM_ARM, EI_OSABI ARM, the program's e_flags;
//   - one PT_NOTE, then one read-write PT_LOAD per saved RAM range (code is read from the ELF);
//   - notes, in this order:
//       "GDB"  0xff000000  the target description (M-profile core registers with xpsr, the
//                          VFP registers d0-d15 and fpscr), without which GDB shows cpsr and no
//                          floating point;
//       "RIMU" 0x524d0001  the program's identity (kDumpIdentity*);
//     and per thread, the CPU's thread first:
//       "CORE" 1 (NT_PRSTATUS, 148 bytes)  pr_pid @24 = thread id, pr_reg @72 = r0-r15,
//                          xpsr in the cpsr slot, 0 in orig_r0;
//       "LINUX" 0x400 (NT_ARM_VFP, 260 bytes)  d0-d31 (d16-d31 zero), fpscr @256; left out
//                          for a thread other than the CPU's that has no floating-point
//                          register, which GDB then shows as unavailable;
//       "RIMU" 0x524d0002  the thread's record: id, which host registers are known (two words
//                          of a bit mask by host register number), msp, psp, primask, basepri,
//                          faultmask, control, then the thread's name (the rest of the note).
//   Registers a source could not give are 0 in the standard notes; only the thread record says
//   they are unknown, and readers here report them as absent.
//
// Host register numbers are those of host/program/inferior.h.
#pragma once

#include "host/program/inferior.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rimuhost {

class ElfImage;

struct DumpRegion {
    uint64_t address = 0;
    uint64_t size = 0;
    bool operator==(const DumpRegion &) const = default;
};

// A register set by host register number; an empty slot is a register the source lacks.
using DumpRegisters = std::array<std::optional<uint32_t>, kRegCount>;

struct DumpThread {
    uint32_t id = 0; // GDB shows it as "LWP <id>"; 0 is refused
    std::string name;
    DumpRegisters registers;
};

struct CoreDumpRequest {
    std::string programPath; // the ELF the target runs
    // The same program read already (its name programPath), shared with the caller's other
    // readers; null: the writer reads programPath. Not owned.
    const ElfImage *program = nullptr;
    std::string corePath;
    // Memory and the CPU's registers. Not owned.
    MachineAccess *source = nullptr;
    // Saved besides the program's RAM (programRamRegions); overlaps are merged.
    std::vector<DumpRegion> extraRegions;
    // The thread the CPU's registers belong to (the running task, or the CPU itself).
    uint32_t cpuThreadId = 1;
    std::string cpuThreadName;
    // Further threads with registers of their own (switched-out tasks), after the CPU's.
    std::vector<DumpThread> otherThreads;
    int signalNumber = 5; // what GDB says the program "terminated with" (5 SIGTRAP)
    bool overwrite = false; // replace an existing corePath
};

struct CoreDumpResult {
    std::vector<DumpRegion> saved;      // the PT_LOAD ranges written, by address
    std::vector<DumpRegion> unreadable; // parts of the wanted ranges the source could not read
    std::vector<std::string> warnings;  // one line each: unreadable ranges, stacks not saved
    std::string identity;               // dumpIdentityText of the program
    uint64_t fileSize = 0;
};

// Writes the dump. The file appears whole or not at all: it is written to a temporary file in
// the same folder and moved into place; an existing corePath is kept (and the dump fails)
// unless overwrite is set. Memory is read in pieces of 2 KiB; a piece that fails is split in
// halves down to words, and what the source cannot read is left out and reported (a piece
// whose first and last words both fail counts as unreadable whole). A source that stops
// answering (AccessFailure::PeerLost) fails the dump. On failure, one line naming the file that
// could not be read or written.
bool writeCoreDump(const CoreDumpRequest &request, CoreDumpResult *result, std::string *error);

// The RAM of the program: its writable allocated sections (.data, .bss, stacks, heaps) and its
// writable loadable segments, merged and sorted.
bool programRamRegions(const std::string &programPath, std::vector<DumpRegion> *out,
                       std::string *error);

// Sorts regions and merges those that overlap or touch.
std::vector<DumpRegion> mergeDumpRegions(std::vector<DumpRegion> regions);

// "ADDRESS:SIZE", each decimal or 0x-hexadecimal; the range must be non-empty and inside the
// 32-bit address space.
bool parseDumpRegion(const std::string &text, DumpRegion *out, std::string *error);

// What names a program: its GNU build id, or for a program without one the SHA-256 of its
// loadable sections (each section's address, size and bytes).
enum DumpIdentityKind : uint32_t {
    DUMP_IDENTITY_BUILD_ID = 1,
    DUMP_IDENTITY_SECTIONS_SHA256 = 2,
};
struct DumpIdentity {
    DumpIdentityKind kind = DUMP_IDENTITY_BUILD_ID;
    std::vector<uint8_t> bytes;
    bool operator==(const DumpIdentity &) const = default;
};
bool programIdentity(const std::string &programPath, DumpIdentity *out, std::string *error);
// The same for a program already read; fails only when a section runs past the file's end.
bool programIdentity(const ElfImage &program, DumpIdentity *out, std::string *error);
// "build id 3f2a..." or "sections sha256 9b1c...".
std::string dumpIdentityText(const DumpIdentity &identity);

struct DumpSegment {
    uint32_t address = 0;
    uint32_t size = 0;       // bytes of memory
    uint32_t fileOffset = 0; // where they start in the file
    uint32_t fileSize = 0;   // bytes present (the rest reads as zero)
};

struct DumpThreadInfo {
    uint32_t id = 0;
    std::string name; // empty when the dump has no name for it
    DumpRegisters registers;
};

struct CoreDumpContents {
    std::vector<DumpSegment> segments;  // by address; no two overlap
    std::vector<DumpThreadInfo> threads; // in the file's order: the CPU's first
    std::optional<DumpIdentity> identity;
    bool hasTargetDescription = false;
};

// Reads and checks a core file: an ARM ELF core, whole, no overlapping memory, at least one
// register note. Cores written by GDB's gcore are read too (no names, no identity; every
// register of their notes known). Fails with one line: "PATH is empty", "PATH is truncated: ...",
// "PATH has overlapping memory regions ...", "PATH holds no register note (NT_PRSTATUS)", ...
bool readCoreDump(const std::string &corePath, CoreDumpContents *out, std::string *error);

// Whether the dump at corePath was made from the program at programPath. A dump that names
// another program fails: "CORE was made from another program (build id X, PROGRAM has build id
// Y)". A dump that names none is accepted with a warning; warning is left empty otherwise. A
// dump or program that cannot be read fails with readCoreDump's or programIdentity's line.
bool checkDumpMatchesProgram(const std::string &corePath, const std::string &programPath,
                             std::string *warning, std::string *error);
// The check itself, for every reader of a dump: named is the identity the dump records (none:
// it names no program), program the identity of the program it is served with.
bool checkDumpIdentity(const std::optional<DumpIdentity> &named, const DumpIdentity &program,
                       const std::string &dumpName, const std::string &programPath,
                       std::string *warning, std::string *error);
// The same for contents already read from corePath.
bool checkDumpMatchesProgram(const CoreDumpContents &contents, const std::string &corePath,
                             const std::string &programPath, std::string *warning,
                             std::string *error);

} // namespace rimuhost
