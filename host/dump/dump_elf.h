// Opening the ELF files the dump tools read (a program, a core) with their one-line messages:
// "PATH is truncated: ...", "cannot read PATH: ...".
#pragma once

#include "host/dump/elf_image.h"

#include <string>

namespace rimuhost {

// Reads and checks the file; false with the line. Any ELF type and machine.
bool openDumpElf(const std::string &path, ElfImage *elf, std::string *error);
// The same line for an image read elsewhere (its name the path): false with it when the image
// was refused.
bool checkDumpElf(const ElfImage &elf, std::string *error);

} // namespace rimuhost
