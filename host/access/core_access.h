// A stop saved as an ELF core file, as GDB's gcore or our dump writer lays one out: memory from
// its PT_LOAD segments, threads and registers from its notes (NT_PRSTATUS, NT_ARM_VFP and our
// thread records with the threads' names), the target description GDB stored (NT_GDB_TDESC).
#pragma once

#include "host/access/dump_access.h"
#include "host/dump/core_notes.h"
#include "host/dump/elf_image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rimuhost {

class CoreAccess final : public DumpAccess {
  public:
    // False with one line naming the file and what is wrong: not an ELF core, truncated,
    // overlapping segments, no NT_PRSTATUS, a note of the wrong size.
    bool open(const std::string &path, std::string *error);

    // Every NT_PRSTATUS in file order, with its floating-point registers, name and known
    // registers; the first is the CPU's, whose registers this access gives.
    const std::vector<DumpThreadInfo> &threads() const { return notes_.threads; }
    // The NT_GDB_TDESC text, empty when there is none.
    std::string description() const { return notes_.description.value_or(""); }
    const ElfImage &image() const { return image_; }

  protected:
    std::optional<DumpIdentity> identity() const override { return notes_.identity; }
    std::string_view copiedBuildId() const override { return image_.buildIdBytes(); }

  private:
    ElfImage image_;
    CoreNotes notes_;
};

} // namespace rimuhost
