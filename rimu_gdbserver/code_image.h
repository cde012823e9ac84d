// The program's code and read-only data from its ELF file, served in place of the target's
// copy once every byte of it has been found equal to the target's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rimuhost {
class ElfFile;
class ElfImage;
} // namespace rimuhost

namespace rimugdb {

class CodeImage {
  public:
    struct Section {
        std::string name;
        uint64_t address = 0;
        std::vector<uint8_t> bytes;
    };

    // The program's bytes that do not change while it runs (.text, .rodata, the initial data
    // in flash), from its file opened once for all its readers. False with *error (as
    // ElfImage::open words it) for a file that cannot be read as a 32-bit little-endian ELF.
    bool load(const rimuhost::ElfFile &program, std::string *error);

    using ReadTarget = std::function<bool(uint64_t addr, size_t n, uint8_t *out)>;
    // Reads every section from the target and compares. A section whose copy differs (or
    // cannot be read) is not served; *mismatch names the first such section.
    void verify(const ReadTarget &read, std::string *mismatch);
    // After a write into the program's read-only range (flash programming): verify again.
    void forget() { verified_ = false; }
    bool verified() const { return verified_; }
    // Whether [addr, addr + n) lies in the read-only range at all (verified or not).
    bool overlaps(uint64_t addr, size_t n) const;

    // The bytes from the file, when the whole range lies in one verified section.
    bool read(uint64_t addr, size_t n, uint8_t *out) const;

    const std::vector<Section> &sections() const { return sections_; }
    uint64_t servedReads() const { return served_; }

  private:
    void load(const rimuhost::ElfImage &image);

    std::vector<Section> sections_;
    std::vector<bool> matches_;
    bool verified_ = false;
    mutable uint64_t served_ = 0;
};

} // namespace rimugdb
