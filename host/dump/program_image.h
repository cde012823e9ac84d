// What the dump writer needs of the program's ELF, read in one pass.
#pragma once

#include "host/dump/core_dump.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rimuhost {

struct ProgramFacts {
    std::vector<DumpRegion> ramRegions; // as programRamRegions gives them
    DumpIdentity identity;
    uint32_t elfFlags = 0; // e_flags: the ABI version and float ABI GDB reads from the core
};

bool readProgramFacts(const std::string &programPath, ProgramFacts *out, std::string *error);
// The same from the program's image read already (named by its path), with the same lines.
bool readProgramFacts(const ElfImage &program, ProgramFacts *out, std::string *error);

} // namespace rimuhost
