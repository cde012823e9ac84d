// An ELF file opened for reading with libelf and libdw: its handles, closed together, and the
// checks that turn a file that is no usable program into one line naming the file.
#pragma once

#include <elfutils/libdw.h>
#include <gelf.h>
#include <libelf.h>

#include <string>

namespace rimuhost {

class ElfFile {
  public:
    ElfFile() = default;
    ElfFile(const ElfFile &) = delete;
    ElfFile &operator=(const ElfFile &) = delete;
    ~ElfFile();

    // Opens the file and its DWARF. False with one line ("PATH: what is wrong") for a file
    // that cannot be read, is no ELF, is cut short, or carries no DWARF the reader knows.
    bool open(const std::string &path, std::string *error);

    Elf *elf() const { return elf_; }
    Dwarf *dwarf() const { return dwarf_; }
    const std::string &path() const { return path_; }
    bool bigEndian() const { return bigEndian_; }
    uint64_t entry() const { return entry_; }

  private:
    bool fail(std::string *error, const std::string &what) const;

    std::string path_;
    int fd_ = -1;
    Elf *elf_ = nullptr;
    Dwarf *dwarf_ = nullptr;
    bool bigEndian_ = false;
    uint64_t entry_ = 0;
};

} // namespace rimuhost
