// Sparse 32-bit target memory: mapped regions kept sorted by base address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace rimuhost {

class Memory {
  public:
    // Maps [base, base + size) filled with zeros. Fails when it overlaps a mapped region or
    // leaves the 32-bit address space.
    bool map(uint64_t base, uint64_t size);
    bool isMapped(uint64_t addr, size_t n) const;
    // Both fail, touching nothing, when any byte of the range is not mapped. A range may run
    // over adjacent regions.
    bool read(uint64_t addr, size_t n, uint8_t *out) const;
    bool write(uint64_t addr, size_t n, const uint8_t *in);

    struct Region {
        uint64_t base;
        uint64_t size;
    };
    std::vector<Region> regions() const;

  private:
    std::map<uint64_t, std::vector<uint8_t>> regions_;
};

} // namespace rimuhost
