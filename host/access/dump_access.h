// A stop saved in files: memory from the dump's regions, then from the program's read-only
// bytes, and the registers the dump holds. Nothing can be written.
#pragma once

#include "host/access/access_base.h"
#include "host/dump/core_dump.h"
#include "host/dump/elf_image.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rimuhost {

class DumpAccess : public AccessBase {
  public:
    // Memory outside every region fails with Unavailable; a read may span regions.
    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override;
    bool writeMemory(uint64_t addr, size_t n, const uint8_t *in) override;
    bool readRegister(int hostRegNo, uint64_t *out) override;
    bool writeRegister(int hostRegNo, uint64_t value) override;

    // The program's read-only bytes (code, constants, the initial data in flash) answer for
    // addresses the dump does not hold. False with one line when the dump does not belong to
    // the program: it names another program (checkDumpIdentity), carries another build id, or
    // holds read-only bytes that differ. what (ByteRegion) names the file and the part of it.
    bool addProgram(const ElfImage &program, std::string *error);

    const std::vector<ByteRegion> &regions() const { return regions_; }
    // The name of the dump, for messages.
    const std::string &name() const { return name_; }

  protected:
    // Forgets the dump's regions and registers (opening again).
    void clearDump();
    // A region of the dump; false with a line when it overlaps one already there.
    bool addRegion(uint64_t addr, std::string_view bytes, std::string what, std::string *error);
    void setRegister(int hostRegNo, uint32_t value);
    // The program the dump says it was made from, when it says so.
    virtual std::optional<DumpIdentity> identity() const { return std::nullopt; }
    // A build id GDB copied from the program into the dump, when there is one.
    virtual std::string_view copiedBuildId() const { return {}; }

    std::string name_;

  private:
    const ByteRegion *find(uint64_t addr, const std::vector<ByteRegion> &in) const;

    std::vector<ByteRegion> regions_;        // the dump's, sorted by address
    std::vector<ByteRegion> programRegions_; // the program's, sorted by address
    std::deque<std::string> programBytes_;   // what programRegions_ points into
    std::array<uint32_t, kRegCount> registers_{};
    std::array<bool, kRegCount> hasRegister_{};
};

} // namespace rimuhost
