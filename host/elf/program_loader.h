// Fills an Inferior from a real program: an ELF file's DWARF types, variables, functions and
// macros and its linker symbol table, read with libelf and libdw, answering as GDB answers.
#pragma once

#include "host/elf/elf_file.h"
#include "host/program/inferior.h"

#include <string>

namespace rimuhost {

// Loads the program into an empty target and switches it to GDB's rules (Dialect::Gdb, GDB's
// naming of addresses). False with one line naming the file and what is wrong: no such file,
// no ELF, a file cut short, no DWARF or DWARF of a version the reader does not know, a byte
// order other than the target's (make the Inferior with the ELF's: Inferior(true) for big-endian).
bool loadProgram(const std::string &elfPath, Inferior *target, std::string *error);
// The same from the program's file opened already (and shared with its other readers).
bool loadProgram(const ElfFile &file, Inferior *target, std::string *error);

} // namespace rimuhost
