// A stop saved as an ELF core file, as GDB's gcore writes one for this target: memory from its
// PT_LOAD segments, registers from its notes (NT_PRSTATUS, NT_ARM_VFP), the target
// description GDB stored (NT_GDB_TDESC).
#pragma once

#include "host/access/dump_access.h"
#include "host/access/elf_image.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rimuhost {

// One thread's registers as the core holds them.
struct CoreThread {
    uint32_t id = 0;                 // pr_pid
    std::array<uint32_t, 17> core{}; // r0 to r15, then xPSR (the cpsr slot)
    bool hasFloat = false;
    std::array<uint64_t, 32> d{};    // d0 to d31
    uint32_t fpscr = 0;
};

class CoreAccess final : public DumpAccess {
  public:
    // False with one line naming the file and what is wrong: not an ELF core, truncated,
    // overlapping segments, no NT_PRSTATUS, a note of the wrong size.
    bool open(const std::string &path, std::string *error);

    // Every NT_PRSTATUS with the NT_ARM_VFP after it, in file order; the first is the CPU's,
    // whose registers this access gives.
    const std::vector<CoreThread> &threads() const { return threads_; }
    // The NT_GDB_TDESC text, empty when there is none.
    const std::string &description() const { return description_; }
    const ElfImage &image() const { return image_; }

  protected:
    std::string buildId() const override { return image_.buildId(); }

  private:
    ElfImage image_;
    std::vector<CoreThread> threads_;
    std::string description_;
};

} // namespace rimuhost
