// The source file and line of a code address from the program's DWARF line table, and the lines
// of source around it when the file can be read.
#pragma once

#include "host/elf/elf_file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rimuhost {

struct SourcePlace {
    std::string file; // as the line table names it (absolute when the compiler recorded it so)
    int line = 0;     // 0: the program has no line for the address
};

struct SourceLine {
    int number = 0;
    std::string text;
};

class SourceLines {
  public:
    // Opens the program's DWARF; false with one line when the file is no usable program.
    bool open(const std::string &elfPath, std::string *error);
    // The same from the program's file opened already, which must outlive these lines.
    void open(const ElfFile &file) { file_ = &file; }

    // The place of the instruction at pc; an empty place when the line table has none.
    SourcePlace place(uint64_t pc) const;

    // The lines from line - around to line + around of file, as far as the file has them;
    // empty when the file cannot be read. Files read once are kept.
    std::vector<SourceLine> around(const std::string &file, int line, int around) const;

  private:
    std::unique_ptr<ElfFile> owned_; // the file open(path) opened
    const ElfFile *file_ = nullptr;
    mutable std::map<std::string, std::vector<std::string>> texts_;
};

} // namespace rimuhost
