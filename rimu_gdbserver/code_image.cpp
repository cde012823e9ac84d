// The program's code and read-only data from its ELF file, served in place of the target's
// copy once every byte of it has been found equal to the target's.
#include "rimu_gdbserver/code_image.h"

#include "host/dump/elf_image.h"
#include "host/elf/elf_file.h"

#include <cstring>

namespace rimugdb {

// Copies the non-empty read-only regions of the ELF image into sections, compares each with the
// target's memory through the caller's reader, then answers reads from the copies that matched.
// Loading leaves the object unverified, so verify must run before read can succeed, and again
// after forget. sections_ and matches_ run in parallel: entry i of one belongs to entry i of the
// other.
bool CodeImage::load(const rimuhost::ElfFile &program, std::string *error) {
    if (!program.imageRead()) {
        *error = program.imageError();
        return false;
    }
    load(program.image());
    return true;
}

void CodeImage::load(const rimuhost::ElfImage &image) {
    sections_.clear();
    matches_.clear();
    verified_ = false;
    for (const rimuhost::ByteRegion &region : image.readOnlyRegions()) {
        if (region.bytes.empty()) {
            continue;
        }
        Section section;
        section.name = region.what;
        section.address = region.addr;
        section.bytes.assign(region.bytes.begin(), region.bytes.end());
        sections_.push_back(std::move(section));
    }
    matches_.assign(sections_.size(), false);
}

void CodeImage::verify(const ReadTarget &read, std::string *mismatch) {
    mismatch->clear();
    std::vector<uint8_t> copy;
    for (size_t i = 0; i < sections_.size(); ++i) {
        const Section &s = sections_[i];
        copy.assign(s.bytes.size(), 0);
        // A failed read counts as a mismatch, and the buffer is then not compared.
        matches_[i] = read(s.address, copy.size(), copy.data()) && copy == s.bytes;
        if (!matches_[i] && mismatch->empty()) {
            *mismatch = s.name;
        }
    }
    // Set even when sections differ: it says the comparison was made, while matches_ holds its
    // result.
    verified_ = true;
}

bool CodeImage::overlaps(uint64_t addr, size_t n) const {
    for (const Section &s : sections_) {
        if (addr < s.address + s.bytes.size() && s.address < addr + n) {
            return true;
        }
    }
    return false;
}

bool CodeImage::read(uint64_t addr, size_t n, uint8_t *out) const {
    if (!verified_) {
        return false;
    }
    for (size_t i = 0; i < sections_.size(); ++i) {
        const Section &s = sections_[i];
        // The end is exclusive: in a section of 0x100 bytes at 0x1000, 0x10 bytes from 0x10f0 end
        // at 0x1100 and are served, 0x11 bytes are not.
        if (matches_[i] && addr >= s.address && addr + n <= s.address + s.bytes.size()) {
            std::memcpy(out, s.bytes.data() + (addr - s.address), n);
            ++served_;
            return true;
        }
    }
    return false;
}

} // namespace rimugdb
