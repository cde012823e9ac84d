// A stop saved as an ELF core file.
#include "host/access/core_access.h"

#include <elf.h>

namespace rimuhost {

// Opening again starts afresh: the old regions, registers and notes go first. Memory is added
// before the notes are read, and the regions are views, so image_ has to keep its bytes for as
// long as this access is read.
bool CoreAccess::open(const std::string &path, std::string *error) {
    name_ = path;
    clearDump();
    notes_ = CoreNotes{};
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
        // Only the bytes stored in the file become a region. Where memSize is larger than
        // fileSize, the rest is not filled with zeros and the dump does not hold it. A segment
        // without file bytes adds nothing and is no error.
        if (seg.type == PT_LOAD && !addRegion(seg.vaddr, image_.fileBytes(seg.offset, seg.fileSize),
                                              "segment " + std::to_string(i), error)) {
            return false;
        }
    }
    CoreNotesFault fault;
    if (!readCoreNotes(image_.notes(), &notes_, &fault)) {
        switch (fault.problem) {
        case CoreNotesProblem::ShortRegisters:
            *error = path + ": its NT_PRSTATUS note has " + std::to_string(fault.size) +
                     " bytes, not " + std::to_string(kPrStatusSize);
            break;
        case CoreNotesProblem::ShortFloat:
            *error = path + ": its NT_ARM_VFP note has " + std::to_string(fault.size) +
                     " bytes, not " + std::to_string(kArmVfpSize);
            break;
        case CoreNotesProblem::None:
        case CoreNotesProblem::NoRegisters:
            *error = path + ": holds no registers (no NT_PRSTATUS note)";
            break;
        }
        return false;
    }
    const DumpRegisters &cpu = notes_.threads.front().registers;
    for (int r = 0; r < kRegCount; ++r) {
        // A register without a value is left unset, so readRegister fails for it instead of giving
        // a zero that looks real.
        if (const std::optional<uint32_t> value = cpu[static_cast<size_t>(r)]) {
            setRegister(r, *value);
        }
    }
    return true;
}

} // namespace rimuhost
