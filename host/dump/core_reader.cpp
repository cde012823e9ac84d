// Reads a dump's core file back: its memory ranges, threads, names and registers and the
// program it names, refusing files that are not whole or not consistent.
#include "host/dump/core_dump.h"
#include "host/dump/core_notes.h"
#include "host/dump/elf32.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace rimuhost {

namespace {

std::string hex32(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

std::string rangeText(uint64_t address, uint64_t size) {
    return hex32(address) + "-" + hex32(address + size - 1);
}

// The registers a standard note gives, all known; the thread record narrows them down.
void readPrStatus(const ElfImage &core, const ElfNote &note, DumpThreadInfo *thread) {
    const uint8_t *desc = core.at(note.descOffset);
    thread->id = readLe32(desc + kPrStatusPid);
    for (int r = kRegR0; r <= kRegXpsr; ++r) {
        thread->registers[static_cast<size_t>(r)] =
            readLe32(desc + kPrStatusRegisters + 4 * static_cast<size_t>(r));
    }
}

void readArmVfp(const ElfImage &core, const ElfNote &note, DumpThreadInfo *thread) {
    const uint8_t *desc = core.at(note.descOffset);
    for (int s = 0; s < 32; ++s) {
        thread->registers[static_cast<size_t>(kRegS0 + s)] =
            readLe32(desc + 4 * static_cast<size_t>(s));
    }
    thread->registers[kRegFpscr] = readLe32(desc + kArmVfpFpscr);
}

void applyThreadRecord(const ElfImage &core, const ElfNote &note, DumpThreadInfo *thread) {
    const uint8_t *desc = core.at(note.descOffset);
    const uint64_t known = readLe32(desc + kThreadRecordMask) |
                           uint64_t{readLe32(desc + kThreadRecordMask + 4)} << 32;
    for (int r = kRegMsp; r < kRegCount; ++r) {
        thread->registers[static_cast<size_t>(r)] =
            readLe32(desc + kThreadRecordSystem + 4 * static_cast<size_t>(r - kRegMsp));
    }
    for (int r = 0; r < kRegCount; ++r) {
        if ((known >> r & 1) == 0) {
            thread->registers[static_cast<size_t>(r)].reset();
        }
    }
    thread->name.assign(reinterpret_cast<const char *>(desc + kThreadRecordName),
                        note.descSize - kThreadRecordName);
}

bool readNotes(const ElfImage &core, const std::string &path, CoreDumpContents *out,
               std::string *error) {
    std::vector<ElfNote> notes;
    for (const ElfSegment &s : core.segments) {
        if (s.type == kSegmentNote && !core.notesIn(s.offset, s.fileSize, &notes)) {
            *error = core.holds(s.offset, s.fileSize)
                         ? path + " has a broken note"
                         : path + " is truncated: its notes end at offset " +
                               std::to_string(uint64_t{s.offset} + s.fileSize) +
                               ", the file has " + std::to_string(core.bytes.size()) + " bytes";
            return false;
        }
    }
    std::map<uint32_t, const ElfNote *> records;
    for (const ElfNote &note : notes) {
        if (note.name == kNoteNameCore && note.type == kNotePrStatus) {
            if (note.descSize < kPrStatusSize) {
                *error = path + " has a register note (NT_PRSTATUS) of " +
                         std::to_string(note.descSize) + " bytes, not " +
                         std::to_string(kPrStatusSize);
                return false;
            }
            out->threads.emplace_back();
            readPrStatus(core, note, &out->threads.back());
        } else if (note.name == kNoteNameLinux && note.type == kNoteArmVfp &&
                   note.descSize >= kArmVfpSize && !out->threads.empty()) {
            readArmVfp(core, note, &out->threads.back()); // a thread's VFP note follows its own
        } else if (note.name == kNoteNameGdb && note.type == kNoteGdbTargetDescription) {
            out->hasTargetDescription = true;
        } else if (note.name == kNoteNameRimu && note.type == kNoteRimuThread &&
                   note.descSize >= kThreadRecordName) {
            records[readLe32(core.at(note.descOffset) + kThreadRecordId)] = &note;
        } else if (note.name == kNoteNameRimu && note.type == kNoteRimuIdentity &&
                   note.descSize >= kIdentityBytes) {
            const uint8_t *desc = core.at(note.descOffset);
            DumpIdentity identity;
            identity.kind = static_cast<DumpIdentityKind>(readLe32(desc + kIdentityKind));
            identity.bytes.assign(desc + kIdentityBytes, desc + note.descSize);
            out->identity = identity;
        }
    }
    if (out->threads.empty()) {
        *error = path + " holds no register note (NT_PRSTATUS)";
        return false;
    }
    for (DumpThreadInfo &thread : out->threads) {
        const auto record = records.find(thread.id);
        if (record != records.end()) {
            applyThreadRecord(core, *record->second, &thread);
        }
    }
    return true;
}

} // namespace

bool readCoreDump(const std::string &corePath, CoreDumpContents *out, std::string *error) {
    *out = CoreDumpContents{};
    ElfImage core;
    if (!readWholeFile(corePath, &core.bytes, error)) {
        return false;
    }
    std::string reason;
    if (!core.parse(&reason)) {
        *error = corePath + " " + reason;
        return false;
    }
    if (core.type != kElfTypeCore || core.machine != kElfMachineArm) {
        *error = corePath + " is not an ARM core file";
        return false;
    }
    for (const ElfSegment &s : core.segments) {
        if (s.type != kSegmentLoad || s.memorySize == 0) {
            continue;
        }
        const uint64_t fileSize = std::min(s.fileSize, s.memorySize);
        if (!core.holds(s.offset, fileSize)) {
            *error = corePath + " is truncated: the memory at " + hex32(s.address) +
                     " ends at offset " + std::to_string(uint64_t{s.offset} + fileSize) +
                     ", the file has " + std::to_string(core.bytes.size()) + " bytes";
            return false;
        }
        if (uint64_t{s.address} + s.memorySize > 0x100000000ULL) {
            *error = corePath + " has memory past the 32-bit address space at " + hex32(s.address);
            return false;
        }
        out->segments.push_back(
            {s.address, s.memorySize, s.offset, static_cast<uint32_t>(fileSize)});
    }
    std::sort(out->segments.begin(), out->segments.end(),
              [](const DumpSegment &a, const DumpSegment &b) { return a.address < b.address; });
    for (size_t i = 1; i < out->segments.size(); ++i) {
        const DumpSegment &a = out->segments[i - 1];
        const DumpSegment &b = out->segments[i];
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

bool checkDumpMatchesProgram(const CoreDumpContents &contents, const std::string &corePath,
                             const std::string &programPath, std::string *warning,
                             std::string *error) {
    warning->clear();
    if (!contents.identity) {
        *warning = corePath + " does not name the program it was made from: " + programPath +
                   " is taken on trust";
        return true;
    }
    DumpIdentity program;
    if (!programIdentity(programPath, &program, error)) {
        return false;
    }
    if (!(program == *contents.identity)) {
        *error = corePath + " was made from another program (" +
                 dumpIdentityText(*contents.identity) + ", " + programPath + " has " +
                 dumpIdentityText(program) + ")";
        return false;
    }
    return true;
}

bool checkDumpMatchesProgram(const std::string &corePath, const std::string &programPath,
                             std::string *warning, std::string *error) {
    CoreDumpContents contents;
    return readCoreDump(corePath, &contents, error) &&
           checkDumpMatchesProgram(contents, corePath, programPath, warning, error);
}

} // namespace rimuhost
