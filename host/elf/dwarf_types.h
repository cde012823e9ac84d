// The C types of a program's DWARF turned into the host's type model, with the compiler's own
// layout: member offsets, sizes, bit-field positions and enumerator values as DWARF gives them.
#pragma once

#include "host/program/types.h"

#include <elfutils/libdw.h>

#include <string>
#include <unordered_map>

namespace rimuhost {

class DwarfTypes {
  public:
    DwarfTypes(TypeTable &types, bool bigEndian) : types_(types), bigEndian_(bigEndian) {}

    // The type a DIE's DW_AT_type names (void when it names none).
    const CType *typeOf(Dwarf_Die *die);
    // The type a type DIE describes; each DIE is converted once.
    const CType *convert(Dwarf_Die *typeDie);
    // The function type of a subprogram or subroutine type DIE.
    const CType *functionType(Dwarf_Die *die);

  private:
    const CType *convertNew(Dwarf_Die *die);
    const CType *baseType(Dwarf_Die *die);
    const CType *aggregateType(Dwarf_Die *die, bool isUnion);
    const CType *arrayType(Dwarf_Die *die);
    const CType *enumerationType(Dwarf_Die *die);
    void addMember(CType *aggregate, Dwarf_Die *member, bool isUnion);

    TypeTable &types_;
    bool bigEndian_;
    std::unordered_map<Dwarf_Off, const CType *> converted_;
};

// An unsigned constant attribute of a DIE (following DW_AT_specification and
// DW_AT_abstract_origin); false when it is absent.
bool dieUnsigned(Dwarf_Die *die, unsigned name, uint64_t *out);
// A flag the DIE itself carries (DW_AT_declaration, DW_AT_prototyped).
bool dieFlag(Dwarf_Die *die, unsigned name);

} // namespace rimuhost
