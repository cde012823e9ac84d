// The program's code and read-only data from its ELF file, served in place of the target's
// copy once every byte of it has been found equal to the target's.
#include "rimu_gdbserver/code_image.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

namespace rimugdb {

bool CodeImage::load(const std::string &elfPath, std::string *error) {
    sections_.clear();
    matches_.clear();
    verified_ = false;
    if (elf_version(EV_CURRENT) == EV_NONE) {
        *error = "libelf cannot be used";
        return false;
    }
    int fd = ::open(elfPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = elfPath + ": " + std::strerror(errno);
        return false;
    }
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    size_t names = 0;
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || elf_getshdrstrndx(elf, &names) != 0) {
        *error = elfPath + ": not an ELF file";
        if (elf != nullptr) {
            elf_end(elf);
        }
        ::close(fd);
        return false;
    }
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr || header.sh_type != SHT_PROGBITS ||
            (header.sh_flags & SHF_ALLOC) == 0 || (header.sh_flags & SHF_WRITE) != 0 ||
            header.sh_size == 0) {
            continue;
        }
        Elf_Data *data = elf_getdata(scn, nullptr);
        if (data == nullptr || data->d_buf == nullptr || data->d_size != header.sh_size) {
            continue;
        }
        const char *name = elf_strptr(elf, names, header.sh_name);
        Section section;
        section.name = name != nullptr ? name : "?";
        section.address = header.sh_addr;
        const auto *bytes = static_cast<const uint8_t *>(data->d_buf);
        section.bytes.assign(bytes, bytes + data->d_size);
        sections_.push_back(std::move(section));
    }
    elf_end(elf);
    ::close(fd);
    matches_.assign(sections_.size(), false);
    return true;
}

void CodeImage::verify(const ReadTarget &read, std::string *mismatch) {
    mismatch->clear();
    std::vector<uint8_t> copy;
    for (size_t i = 0; i < sections_.size(); ++i) {
        const Section &s = sections_[i];
        copy.assign(s.bytes.size(), 0);
        matches_[i] = read(s.address, copy.size(), copy.data()) && copy == s.bytes;
        if (!matches_[i] && mismatch->empty()) {
            *mismatch = s.name;
        }
    }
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
        if (matches_[i] && addr >= s.address && addr + n <= s.address + s.bytes.size()) {
            std::memcpy(out, s.bytes.data() + (addr - s.address), n);
            ++served_;
            return true;
        }
    }
    return false;
}

} // namespace rimugdb
