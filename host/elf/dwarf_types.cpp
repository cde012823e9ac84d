// DWARF type DIEs into the host's type model, laid out as the compiler laid them out.
#include "host/elf/dwarf_types.h"

#include <dwarf.h>

#include <algorithm>
#include <vector>

namespace rimuhost {

// Follows DW_AT_abstract_origin and DW_AT_specification through dwarf_attr_integrate, so a value
// held by the DIE this one completes is found too. On failure *out keeps what the caller put
// there; callers rely on that to preset a default, such as the enumeration size of 4.
bool dieUnsigned(Dwarf_Die *die, unsigned name, uint64_t *out) {
    Dwarf_Attribute attr;
    Dwarf_Word value = 0;
    if (!dwarf_attr_integrate(die, name, &attr) || dwarf_formudata(&attr, &value) != 0) {
        return false;
    }
    *out = value;
    return true;
}

bool dieFlag(Dwarf_Die *die, unsigned name) {
    // The DIE's own flag: a definition's DW_AT_specification leads to a declaration.
    Dwarf_Attribute attr;
    bool flag = false;
    return dwarf_attr(die, name, &attr) && dwarf_formflag(&attr, &flag) == 0 && flag;
}

// An anonymous structure, union or member has no DW_AT_name: libdw returns null, which becomes an
// empty string here.
static std::string dieName(Dwarf_Die *die) {
    const char *name = dwarf_diename(die);
    return name ? name : "";
}

// DWARF writes void by leaving DW_AT_type out, so a missing attribute is an ordinary case: the
// pointee of void *, or the result of a function that returns nothing. A reference that cannot be
// followed ends as void as well.
const CType *DwarfTypes::typeOf(Dwarf_Die *die) {
    Dwarf_Attribute attr;
    Dwarf_Die target;
    if (!dwarf_attr_integrate(die, DW_AT_type, &attr) || !dwarf_formref_die(&attr, &target)) {
        return types_.base("void");
    }
    return convert(&target);
}

// Memoizes by the DIE's offset, so a type reached by many paths is converted once. It is also what
// ends recursion: aggregateType enters its unfinished object in converted_ before it visits
// members, so a structure with a pointer to itself gets that object back here instead of
// descending forever.
const CType *DwarfTypes::convert(Dwarf_Die *die) {
    Dwarf_Off key = dwarf_dieoffset(die);
    auto it = converted_.find(key);
    if (it != converted_.end()) {
        return it->second;
    }
    // Qualifiers change no layout: the type model keeps the type they qualify.
    switch (dwarf_tag(die)) {
    case DW_TAG_const_type:
    case DW_TAG_volatile_type:
    case DW_TAG_restrict_type:
    case DW_TAG_atomic_type: {
        // For a qualifier DIE, typeOf gives the type it qualifies; a const without DW_AT_type is
        // const void and comes out as void. Stacked qualifiers unwrap one for each call.
        const CType *t = typeOf(die);
        converted_[key] = t;
        return t;
    }
    default:
        break;
    }
    const CType *t = convertNew(die);
    converted_[key] = t;
    return t;
}

const CType *DwarfTypes::convertNew(Dwarf_Die *die) {
    switch (dwarf_tag(die)) {
    case DW_TAG_base_type:
        return baseType(die);
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type:
    case DW_TAG_rvalue_reference_type:
        // References are stored as pointers. The pointee may still be an unfinished aggregate at
        // this point.
        return types_.pointerTo(typeOf(die));
    case DW_TAG_typedef: {
        std::string name = dieName(die);
        const CType *existing = types_.findNamed(name);
        if (existing && existing->kind == TypeKind::Typedef) {
            return existing;
        }
        // Taken before the target is converted: a structure that refers to itself through
        // the typedef finds it.
        const CType *target = typeOf(die);
        // Looked up again because typeOf may have created this very typedef. With typedef struct S
        // { T *next; } T, converting S reaches T through the member, finds S already in converted_
        // and makes T in the inner call; the outer call must return that one rather than make a
        // second.
        existing = types_.findNamed(name);
        if (existing && existing->kind == TypeKind::Typedef) {
            return existing;
        }
        return types_.typedefName(name, target);
    }
    case DW_TAG_structure_type:
    case DW_TAG_class_type:
        return aggregateType(die, false);
    case DW_TAG_union_type:
        return aggregateType(die, true);
    case DW_TAG_array_type:
        return arrayType(die);
    case DW_TAG_enumeration_type:
        return enumerationType(die);
    case DW_TAG_subroutine_type:
        return functionType(die);
    default:
        // DW_TAG_unspecified_type (what an assembler gives its functions) and the rest.
        return types_.base("void");
    }
}

// The model's own type of that name is used only if it agrees with the DIE on size and on being
// floating point. A name whose size differs on the target, such as a 4-byte long where the model
// has 8, gets a new type with the target's size.
const CType *DwarfTypes::baseType(Dwarf_Die *die) {
    std::string name = dieName(die);
    uint64_t size = 0, encoding = 0;
    dieUnsigned(die, DW_AT_byte_size, &size);
    dieUnsigned(die, DW_AT_encoding, &encoding);
    bool isFloat = encoding == DW_ATE_float;
    const CType *known = types_.base(name);
    if (known && known->size == size && (known->kind == TypeKind::Float) == isFloat) {
        return known;
    }
    // Alignment is taken to equal the size, with 1 as the floor so that a missing or zero size
    // never gives alignment 0.
    CType *t = types_.newType(isFloat ? TypeKind::Float : TypeKind::Integer, name, size,
                              static_cast<uint32_t>(std::max<uint64_t>(size, 1)));
    t->isSigned = isFloat || encoding == DW_ATE_signed || encoding == DW_ATE_signed_char;
    return t;
}

// A member's byte offset: a constant or (DWARF 2) a location expression adding a constant.
static uint64_t memberLocation(Dwarf_Die *member) {
    Dwarf_Attribute attr;
    if (!dwarf_attr_integrate(member, DW_AT_data_member_location, &attr)) {
        return 0;
    }
    Dwarf_Word value = 0;
    // Block and exprloc forms hold an expression, not a number, so they go on to dwarf_getlocation
    // below. The other forms are tried as a plain constant first.
    if (dwarf_whatform(&attr) != DW_FORM_block1 && dwarf_whatform(&attr) != DW_FORM_block2 &&
        dwarf_whatform(&attr) != DW_FORM_block4 && dwarf_whatform(&attr) != DW_FORM_block &&
        dwarf_whatform(&attr) != DW_FORM_exprloc && dwarf_formudata(&attr, &value) == 0) {
        return value;
    }
    Dwarf_Op *ops = nullptr;
    size_t count = 0;
    if (dwarf_getlocation(&attr, &ops, &count) == 0 && count == 1 &&
        (ops[0].atom == DW_OP_plus_uconst || ops[0].atom == DW_OP_constu)) {
        return ops[0].number;
    }
    return 0;
}

void DwarfTypes::addMember(CType *agg, Dwarf_Die *member, bool isUnion) {
    std::string name = dieName(member);
    const CType *type = typeOf(member);
    uint64_t offset = isUnion ? 0 : memberLocation(member);
    uint64_t bitSize = 0;
    // No bit size, or one of 0, means an ordinary member placed at its byte offset.
    if (!dieUnsigned(member, DW_AT_bit_size, &bitSize) || bitSize == 0) {
        types_.addMemberAt(agg, name, type, offset);
        return;
    }
    // The bit-field's first bit from the start of the aggregate in allocation order: DWARF 4
    // counts DW_AT_bit_offset from the most significant bit of a DW_AT_byte_size unit at the
    // member location, DWARF 5 DW_AT_data_bit_offset from the aggregate's first bit.
    uint64_t position = 0;
    uint64_t dataBitOffset = 0, bitOffset = 0, unitBytes = 0;
    if (dieUnsigned(member, DW_AT_data_bit_offset, &dataBitOffset)) {
        position = dataBitOffset;
    } else if (dieUnsigned(member, DW_AT_bit_offset, &bitOffset)) {
        if (!dieUnsigned(member, DW_AT_byte_size, &unitBytes)) {
            unitBytes = typeResolve(type)->size;
        }
        // Little-endian example: a 3-bit field with location 4, a 4-byte unit and DW_AT_bit_offset
        // 27 starts at bit 32 + 32 - 27 - 3 = 34. In big-endian order the most significant bit is
        // allocated first, so the offset is simply added: 32 + 27 = 59.
        position = bigEndian_ ? offset * 8 + bitOffset
                              : offset * 8 + unitBytes * 8 - bitOffset - bitSize;
    } else {
        position = offset * 8;
    }
    // The container unit is one of the member type's size holding the first bit, as a
    // debugger reports it.
    uint64_t unit = std::max<uint64_t>(typeResolve(type)->size, 1);
    // Bit 34 with a 4-byte type gives unitStart 34 / 32 * 4 = 4, and the field is at bit 34 - 32 =
    // 2 of that unit. The integer division must come first, as it rounds down to a whole unit.
    uint64_t unitStart = position / (unit * 8) * unit;
    types_.addMemberAt(agg, name, type, unitStart, static_cast<uint32_t>(position - unitStart * 8),
                       static_cast<uint32_t>(bitSize));
}

const CType *DwarfTypes::aggregateType(Dwarf_Die *die, bool isUnion) {
    std::string tag = dieName(die);
    CType *agg = types_.aggregate(tag, isUnion);
    // Must precede the member loop: members can lead back to this DIE, and convert has to find it
    // by then.
    converted_[dwarf_dieoffset(die)] = agg;
    // An aggregate that already has its members is not filled a second time, which would append
    // them again. A declaration stays incomplete.
    if (agg->complete || !agg->members.empty() || dieFlag(die, DW_AT_declaration)) {
        return agg;
    }
    uint64_t size = 0;
    if (!dieUnsigned(die, DW_AT_byte_size, &size)) {
        return agg;
    }
    uint32_t align = 1;
    Dwarf_Die child;
    if (dwarf_child(die, &child) == 0) {
        do {
            if (dwarf_tag(&child) == DW_TAG_member) {
                addMember(agg, &child, isUnion);
                // Relies on addMember having just appended to agg->members, which it does on both
                // its paths. The alignment is the largest of the members': with alignments 1, 4
                // and 2 it is 4.
                const CType *mt = typeResolve(agg->members.back().type);
                align = std::max(align, mt ? mt->align : 1u);
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }
    uint64_t explicitAlign = 0;
    // An explicit alignment replaces the one derived from the members, even where it is smaller.
    if (dieUnsigned(die, DW_AT_alignment, &explicitAlign) && explicitAlign > 0) {
        align = static_cast<uint32_t>(explicitAlign);
    }
    // The size is the one DWARF states, not one computed from the members, so packing and tail
    // padding come out as the compiler chose them.
    types_.finishAs(agg, size, align);
    return agg;
}

const CType *DwarfTypes::arrayType(Dwarf_Die *die) {
    const CType *element = typeOf(die);
    std::vector<uint64_t> counts;
    Dwarf_Die child;
    if (dwarf_child(die, &child) == 0) {
        do {
            if (dwarf_tag(&child) != DW_TAG_subrange_type) {
                // In a do-while loop, continue still evaluates the condition, so this moves on to
                // the next sibling.
                continue;
            }
            uint64_t count = 0, upper = 0, lower = 0;
            if (!dieUnsigned(&child, DW_AT_count, &count)) {
                Dwarf_Attribute attr;
                Dwarf_Sword signedUpper = 0;
                if (dwarf_attr_integrate(&child, DW_AT_upper_bound, &attr) &&
                    dwarf_formsdata(&attr, &signedUpper) == 0 && signedUpper >= 0) {
                    upper = static_cast<uint64_t>(signedUpper);
                    dieUnsigned(&child, DW_AT_lower_bound, &lower);
                    count = upper >= lower ? upper - lower + 1 : 0;
                }
            }
            counts.push_back(count);
        } while (dwarf_siblingof(&child, &child) == 0);
    }
    // Without a subrange the array still needs one dimension, or the loop below would return the
    // bare element type.
    if (counts.empty()) {
        counts.push_back(0);
    }
    const CType *t = element;
    // Subranges are listed outermost first, so the type is built from the last one inwards out:
    // int a[2][3] has counts {2, 3} and becomes an array of 3 int, then an array of 2 of those.
    for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
        t = types_.arrayOf(t, *it);
    }
    return t;
}

const CType *DwarfTypes::enumerationType(Dwarf_Die *die) {
    std::string tag = dieName(die);
    CType *e = types_.enumeration(tag);
    converted_[dwarf_dieoffset(die)] = e;
    if (!e->enumerators.empty() || dieFlag(die, DW_AT_declaration)) {
        return e;
    }
    uint64_t size = 4;
    dieUnsigned(die, DW_AT_byte_size, &size);
    e->size = size;
    e->align = static_cast<uint32_t>(std::max<uint64_t>(size, 1));
    // Signedness as a debugger takes it: the underlying type's where DWARF names one, else
    // unsigned unless an enumerator is negative.
    Dwarf_Attribute attr;
    Dwarf_Die underlying;
    bool known = false;
    bool isSigned = false;
    if (dwarf_attr_integrate(die, DW_AT_type, &attr) && dwarf_formref_die(&attr, &underlying)) {
        // The underlying type may be a typedef, so it is resolved before its signedness is read.
        const CType *u = typeResolve(convert(&underlying));
        e->target = u;
        isSigned = u->isSigned;
        known = true;
    }
    uint64_t encoding = 0;
    if (!known && dieUnsigned(die, DW_AT_encoding, &encoding)) {
        isSigned = encoding == DW_ATE_signed || encoding == DW_ATE_signed_char;
        known = true;
    }
    Dwarf_Die child;
    bool negative = false;
    if (dwarf_child(die, &child) == 0) {
        do {
            if (dwarf_tag(&child) != DW_TAG_enumerator ||
                !dwarf_attr(&child, DW_AT_const_value, &attr)) {
                continue;
            }
            // dwarf_formsdata sign-extends the one, two and four byte forms: an unsigned
            // enumeration's 200 would read as -56.
            int64_t value = 0;
            Dwarf_Word u = 0;
            Dwarf_Sword s = 0;
            if (known && !isSigned && dwarf_formudata(&attr, &u) == 0) {
                value = static_cast<int64_t>(u);
            } else if (dwarf_formsdata(&attr, &s) == 0) {
                value = s;
            } else {
                continue;
            }
            negative = negative || value < 0;
            types_.addEnumerator(e, dieName(&child), value);
        } while (dwarf_siblingof(&child, &child) == 0);
    }
    // Only settled after the loop, since without a stated type or encoding it takes all the
    // enumerators to tell: -1 and 1 make the enumeration signed.
    e->isSigned = known ? isSigned : negative;
    return e;
}

// A function type is identified by its spelling, built from the names of the result and parameter
// types: int with a char parameter and a variable part gives "int (char, ...)".
const CType *DwarfTypes::functionType(Dwarf_Die *die) {
    const CType *result = typeOf(die);
    std::string params;
    bool variadic = false;
    Dwarf_Die child;
    if (dwarf_child(die, &child) == 0) {
        do {
            int tag = dwarf_tag(&child);
            if (tag == DW_TAG_formal_parameter) {
                if (!params.empty()) {
                    params += ", ";
                }
                params += typeOf(&child)->name;
            } else if (tag == DW_TAG_unspecified_parameters) {
                variadic = true;
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }
    if (variadic) {
        params += params.empty() ? "..." : ", ...";
    } else if (params.empty() && dieFlag(die, DW_AT_prototyped)) {
        params = "void";
    }
    return types_.function(result->name + " (" + params + ")");
}

} // namespace rimuhost
