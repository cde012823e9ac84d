// The parser of a core's notes.
#include "host/dump/core_notes.h"
#include "host/dump/elf32.h"

#include <map>

namespace rimuhost {

namespace {

// Does no bounds check: the caller must have made sure that four bytes remain at offset.
uint32_t wordAt(std::string_view desc, size_t offset) {
    return readLe32(reinterpret_cast<const uint8_t *>(desc.data() + offset));
}

// The registers a standard note gives, all known; the thread record narrows them down.
void readPrStatus(std::string_view desc, DumpThreadInfo *thread) {
    thread->id = wordAt(desc, kPrStatusPid);
    // Host register numbers serve as word indexes into pr_reg, so r15 is read at 72 + 4 * 15 = 132
    // and xpsr from the cpsr slot after it.
    for (int r = kRegR0; r <= kRegXpsr; ++r) {
        thread->registers[static_cast<size_t>(r)] =
            wordAt(desc, kPrStatusRegisters + 4 * static_cast<size_t>(r));
    }
}

// s(2n) is the low half of d(n), s(2n+1) the high half; d16-d31 have no host numbers.
void readArmVfp(std::string_view desc, DumpThreadInfo *thread) {
    // For example, s5 is read at byte 20, the upper half of d2, which fills bytes 16 to 23.
    for (int s = 0; s <= kRegS31 - kRegS0; ++s) {
        thread->registers[static_cast<size_t>(kRegS0) + static_cast<size_t>(s)] =
            wordAt(desc, 4 * static_cast<size_t>(s));
    }
    thread->registers[kRegFpscr] = wordAt(desc, kArmVfpFpscr);
}

void applyThreadRecord(std::string_view desc, DumpThreadInfo *thread) {
    // Bit r of the mask stands for host register r, low word first. The second word is widened
    // before the shift, as shifting a 32-bit value by 32 is undefined.
    const uint64_t known =
        wordAt(desc, kThreadRecordMask) | uint64_t{wordAt(desc, kThreadRecordMask + 4)} << 32;
    // Six words from offset 12 end at 36, where the name begins.
    for (int r = kRegMsp; r < kRegCount; ++r) {
        thread->registers[static_cast<size_t>(r)] =
            wordAt(desc, kThreadRecordSystem + 4 * static_cast<size_t>(r - kRegMsp));
    }
    // Must run after the system registers are stored, so that zeros standing in for unknown
    // values, there or in the standard notes, become empty slots.
    for (int r = 0; r < kRegCount; ++r) {
        if ((known >> r & 1) == 0) {
            thread->registers[static_cast<size_t>(r)].reset();
        }
    }
    thread->name = std::string(desc.substr(kThreadRecordName));
}

// Always returns false, so a caller can record the fault and fail in one statement.
bool refuse(CoreNotesFault *fault, CoreNotesProblem problem, size_t size) {
    fault->problem = problem;
    fault->size = size;
    return false;
}

} // namespace

bool readCoreNotes(const std::vector<ElfNote> &notes, CoreNotes *out, CoreNotesFault *fault) {
    *out = CoreNotes{};
    *fault = CoreNotesFault{};
    // Thread records are collected first and applied after the loop, so their place among the
    // notes does not matter. A later record with the same id replaces the earlier one.
    std::map<uint32_t, std::string_view> records;
    for (const ElfNote &note : notes) {
        if (note.name == kNoteNameCore && note.type == kNotePrStatus) {
            if (note.desc.size() < kPrStatusSize) {
                return refuse(fault, CoreNotesProblem::ShortRegisters, note.desc.size());
            }
            out->threads.emplace_back();
            readPrStatus(note.desc, &out->threads.back());
        } else if (note.name == kNoteNameLinux && note.type == kNoteArmVfp &&
                   !out->threads.empty()) {
            // A VFP note ahead of every NT_PRSTATUS belongs to no thread and is skipped, not
            // refused.
            if (note.desc.size() < kArmVfpSize) {
                return refuse(fault, CoreNotesProblem::ShortFloat, note.desc.size());
            }
            readArmVfp(note.desc, &out->threads.back()); // a thread's VFP note follows its own
        } else if (note.name == kNoteNameGdb && note.type == kNoteGdbTargetDescription) {
            // Stops at the first zero byte; without one, find returns npos and the whole note is
            // taken.
            out->description = std::string(note.desc.substr(0, note.desc.find('\0')));
        } else if (note.name == kNoteNameRimu && note.type == kNoteRimuThread &&
                   note.desc.size() >= kThreadRecordName) {
            // A record too short to reach the name offset is ignored, leaving that thread's
            // registers all known. One of exactly 36 bytes gives an empty name.
            records[wordAt(note.desc, kThreadRecordId)] = note.desc;
        } else if (note.name == kNoteNameRimu && note.type == kNoteRimuIdentity &&
                   note.desc.size() >= kIdentityBytes) {
            DumpIdentity identity;
            identity.kind = static_cast<DumpIdentityKind>(wordAt(note.desc, kIdentityKind));
            const std::string_view bytes = note.desc.substr(kIdentityBytes);
            identity.bytes.assign(bytes.begin(), bytes.end());
            out->identity = identity;
        }
    }
    if (out->threads.empty()) {
        return refuse(fault, CoreNotesProblem::NoRegisters, 0);
    }
    for (DumpThreadInfo &thread : out->threads) {
        // Matched by the id from NT_PRSTATUS. A thread without a record, as in a gcore core, keeps
        // an empty name.
        const auto record = records.find(thread.id);
        if (record != records.end()) {
            applyThreadRecord(record->second, &thread);
        }
    }
    return true;
}

} // namespace rimuhost
