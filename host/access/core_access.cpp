// A stop saved as an ELF core file.
#include "host/access/core_access.h"

#include <elf.h>

#include <cstring>

namespace rimuhost {

namespace {

// The ARM Linux layouts GDB writes: struct elf_prstatus (148 bytes, pr_pid at 24, pr_reg at
// 72: r0 to r15, cpsr, orig_r0) and the VFP note (d0 to d31, then fpscr).
constexpr size_t kPrstatusSize = 148;
constexpr size_t kPidOffset = 24;
constexpr size_t kRegOffset = 72;
constexpr size_t kVfpSize = 260;
constexpr size_t kFpscrOffset = 256;
constexpr uint32_t kNoteArmVfp = 0x400;
constexpr uint32_t kNoteGdbTdesc = 0xff000000;

template <typename T> T readAt(std::string_view bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

} // namespace

bool CoreAccess::open(const std::string &path, std::string *error) {
    name_ = path;
    clearDump();
    threads_.clear();
    description_.clear();
    if (!image_.open(path, error)) {
        return false;
    }
    if (image_.type() != ET_CORE) {
        *error = path + ": is not a core file (ELF type " + std::to_string(image_.type()) + ")";
        return false;
    }
    const std::vector<ElfSegment> &segments = image_.segments();
    for (size_t i = 0; i < segments.size(); ++i) {
        const ElfSegment &seg = segments[i];
        if (seg.type == PT_LOAD &&
            !addRegion(seg.vaddr, image_.fileBytes(seg.offset, seg.fileSize),
                       "segment " + std::to_string(i), error)) {
            return false;
        }
    }
    for (const ElfNote &note : image_.notes()) {
        if (note.name == "CORE" && note.type == NT_PRSTATUS) {
            if (note.desc.size() < kPrstatusSize) {
                *error = path + ": its NT_PRSTATUS note has " + std::to_string(note.desc.size()) +
                         " bytes, not " + std::to_string(kPrstatusSize);
                return false;
            }
            CoreThread thread;
            thread.id = readAt<uint32_t>(note.desc, kPidOffset);
            for (size_t r = 0; r < thread.core.size(); ++r) {
                thread.core[r] = readAt<uint32_t>(note.desc, kRegOffset + 4 * r);
            }
            threads_.push_back(thread);
        } else if (note.name == "LINUX" && note.type == kNoteArmVfp && !threads_.empty()) {
            if (note.desc.size() < kVfpSize) {
                *error = path + ": its NT_ARM_VFP note has " + std::to_string(note.desc.size()) +
                         " bytes, not " + std::to_string(kVfpSize);
                return false;
            }
            CoreThread &thread = threads_.back();
            thread.hasFloat = true;
            for (size_t r = 0; r < thread.d.size(); ++r) {
                thread.d[r] = readAt<uint64_t>(note.desc, 8 * r);
            }
            thread.fpscr = readAt<uint32_t>(note.desc, kFpscrOffset);
        } else if (note.name == "GDB" && note.type == kNoteGdbTdesc) {
            std::string_view text = note.desc;
            description_ = std::string(text.substr(0, text.find('\0')));
        }
    }
    if (threads_.empty()) {
        *error = path + ": holds no registers (no NT_PRSTATUS note)";
        return false;
    }
    const CoreThread &cpu = threads_.front();
    for (int r = 0; r <= kRegPc; ++r) {
        setRegister(r, cpu.core[static_cast<size_t>(r)]);
    }
    setRegister(kRegXpsr, cpu.core[16]);
    if (cpu.hasFloat) {
        // s(2n) is the low half of d(n), s(2n+1) the high half.
        for (int s = 0; s <= kRegS31 - kRegS0; ++s) {
            uint64_t d = cpu.d[static_cast<size_t>(s / 2)];
            setRegister(kRegS0 + s, static_cast<uint32_t>(s % 2 ? d >> 32 : d));
        }
        setRegister(kRegFpscr, cpu.fpscr);
    }
    return true;
}

} // namespace rimuhost
