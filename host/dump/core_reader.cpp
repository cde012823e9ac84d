// Reads a dump's core file back: its memory ranges, threads, names and registers and the
// program it names, refusing files that are not whole or not consistent.
#include "host/dump/core_dump.h"
#include "host/dump/core_notes.h"
#include "host/dump/dump_elf.h"
#include "host/dump/elf32.h"
#include "host/dump/elf_image.h"

#include <algorithm>
#include <cstdio>

namespace rimuhost {

namespace {

// Turns a core file back into CoreDumpContents and decides whether it belongs to a given program.
// readCoreDump lets openDumpElf check the file, takes the load segments, sorts them to find
// overlaps, and then has readNotes move the threads and identity over. Both
// checkDumpMatchesProgram overloads end in checkDumpIdentity; the one that takes a core path reads
// the dump first. A refusal returns false with one line in *error, while a dump that names no
// program passes with a warning.
std::string rangeText(uint64_t address, uint64_t size) {
    return hex32(address) + "-" + hex32(address + size - 1);
}

// Parses into a local CoreNotes and moves the results over only on success, so a failure here
// leaves *out as it was.
bool readNotes(const ElfImage &core, const std::string &path, CoreDumpContents *out,
               std::string *error) {
    CoreNotes notes;
    CoreNotesFault fault;
    if (!readCoreNotes(core.notes(), &notes, &fault)) {
        switch (fault.problem) {
        case CoreNotesProblem::ShortRegisters:
            *error = path + " has a register note (NT_PRSTATUS) of " + std::to_string(fault.size) +
                     " bytes, not " + std::to_string(kPrStatusSize);
            break;
        case CoreNotesProblem::ShortFloat:
            *error = path + " has a floating-point register note (NT_ARM_VFP) of " +
                     std::to_string(fault.size) + " bytes, not " + std::to_string(kArmVfpSize);
            break;
        case CoreNotesProblem::None:
        case CoreNotesProblem::NoRegisters:
            *error = path + " holds no register note (NT_PRSTATUS)";
            break;
        }
        return false;
    }
    // Of the target description only its presence is kept; its text goes away with the local
    // notes.
    out->threads = std::move(notes.threads);
    out->identity = std::move(notes.identity);
    out->hasTargetDescription = notes.description.has_value();
    return true;
}

} // namespace

bool readCoreDump(const std::string &corePath, CoreDumpContents *out, std::string *error) {
    *out = CoreDumpContents{};
    ElfImage core;
    if (!openDumpElf(corePath, &core, error)) {
        return false;
    }
    if (core.type() != kElfTypeCore || core.machine() != kElfMachineArm) {
        *error = corePath + " is not an ARM core file";
        return false;
    }
    // The reader has checked that every segment's file bytes lie inside the file.
    for (const ElfSegment &s : core.segments()) {
        // Empty segments are skipped: they hold nothing to read, and rangeText's size - 1 needs a
        // size of at least 1.
        if (s.type != kSegmentLoad || s.memSize == 0) {
            continue;
        }
        // A segment may end exactly at the top: 0xfffff000 with 0x1000 bytes gives 0x100000000 and
        // passes, one byte more is refused. The 32-bit casts below rely on this check.
        if (s.vaddr + s.memSize > 0x100000000ULL) {
            *error = corePath + " has memory past the 32-bit address space at " + hex32(s.vaddr);
            return false;
        }
        // The last value is how much of the region the file really holds. A segment of 0x1000
        // bytes in memory with 0x800 in the file keeps both numbers, and file bytes beyond the
        // memory size are ignored.
        out->segments.push_back({static_cast<uint32_t>(s.vaddr), static_cast<uint32_t>(s.memSize),
                                 static_cast<uint32_t>(s.offset),
                                 static_cast<uint32_t>(std::min(s.fileSize, s.memSize))});
    }
    // Once sorted by address, any overlap shows up between two neighbours, so the loop below
    // compares just those.
    std::sort(out->segments.begin(), out->segments.end(),
              [](const DumpSegment &a, const DumpSegment &b) { return a.address < b.address; });
    for (size_t i = 1; i < out->segments.size(); ++i) {
        const DumpSegment &a = out->segments[i - 1];
        const DumpSegment &b = out->segments[i];
        // Widened to 64 bits because a region ending at the top of memory would wrap to 0. Regions
        // that merely touch pass: 0x20000000 with 0x1000 bytes may be followed by one at
        // 0x20001000.
        if (uint64_t{a.address} + a.size > b.address) {
            *error = corePath + " has overlapping memory regions " + rangeText(a.address, a.size) +
                     " and " + rangeText(b.address, b.size);
            return false;
        }
    }
    if (!readNotes(core, corePath, out, error)) {
        *out = CoreDumpContents{};
        return false;
    }
    return true;
}

bool checkDumpIdentity(const std::optional<DumpIdentity> &named, const DumpIdentity &program,
                       const std::string &dumpName, const std::string &programPath,
                       std::string *warning, std::string *error) {
    // Cleared first so that a warning from an earlier call cannot be taken for this one's.
    warning->clear();
    if (!named) {
        *warning = dumpName + " does not name the program it was made from: " + programPath +
                   " is taken on trust";
        return true;
    }
    if (!(program == *named)) {
        *error = dumpName + " was made from another program (" + dumpIdentityText(*named) + ", " +
                 programPath + " has " + dumpIdentityText(program) + ")";
        return false;
    }
    return true;
}

bool checkDumpMatchesProgram(const CoreDumpContents &contents, const std::string &corePath,
                             const std::string &programPath, std::string *warning,
                             std::string *error) {
    warning->clear();
    DumpIdentity program; // read only when the dump names one
    // Without an identity in the dump the program file is not opened at all. The default-made
    // program is then passed on, but checkDumpIdentity returns before comparing it.
    if (contents.identity && !programIdentity(programPath, &program, error)) {
        return false;
    }
    return checkDumpIdentity(contents.identity, program, corePath, programPath, warning, error);
}

bool checkDumpMatchesProgram(const std::string &corePath, const std::string &programPath,
                             std::string *warning, std::string *error) {
    CoreDumpContents contents;
    return readCoreDump(corePath, &contents, error) &&
           checkDumpMatchesProgram(contents, corePath, programPath, warning, error);
}

} // namespace rimuhost
