// The program's ELF file opened once for every reader: mapped once, read with libelf and libdw
// and as an ElfImage over the same bytes, and the checks that turn a file that is no usable
// program into one line naming the file.
#pragma once

#include "host/dump/elf_image.h"

#include <elfutils/libdw.h>
#include <gelf.h>
#include <libelf.h>

#include <memory>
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
    // The image below is read even then, for readers that word its refusals their own way.
    bool open(const std::string &path, std::string *error);

    // The same bytes as a 32-bit little-endian ELF (segments, sections, notes), what the dump
    // readers and the code image take; when the file is none, its problem() says why and
    // imageError() is the line ElfImage::open gives.
    const ElfImage &image() const { return image_; }
    bool imageRead() const { return imageRead_; }
    const std::string &imageError() const { return imageError_; }

    Elf *elf() const { return elf_; }
    Dwarf *dwarf() const { return dwarf_; }
    const std::string &path() const { return path_; }
    bool bigEndian() const { return bigEndian_; }
    uint64_t entry() const { return entry_; }

  private:
    bool fail(std::string *error, const std::string &what) const;

    std::string path_;
    std::shared_ptr<const MappedFile> bytes_;
    ElfImage image_;
    bool imageRead_ = false;
    std::string imageError_;
    Elf *elf_ = nullptr;
    Dwarf *dwarf_ = nullptr;
    bool bigEndian_ = false;
    uint64_t entry_ = 0;
};

} // namespace rimuhost
