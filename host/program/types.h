// The C type model of the target program: base types, structures, unions, arrays, pointers,
// enumerations and typedef names, laid out as an ARM EABI C compiler lays them out.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rimuhost {

enum class TypeKind {
    Void,
    Integer,
    Float,
    Pointer,
    Array,
    Struct,
    Union,
    Enum,
    Function,
    Typedef
};

struct CType;

// Bit-field positions count in allocation order: from the least significant bit of the container
// unit on little-endian targets, from the most significant bit on big-endian ones.
struct CMember {
    std::string name;
    const CType *type = nullptr;
    uint64_t offset = 0;    // byte offset of the member (of its container unit for bit-fields)
    uint32_t bitOffset = 0; // bit-fields: first bit in the container unit, in allocation order
    uint32_t bitSize = 0;   // 0 for members that are not bit-fields
};

struct CType {
    TypeKind kind = TypeKind::Void;
    std::string name; // the C spelling: "int", "struct RIMU_TASK_STRUCT", "RIMU_TASK", "char *"
    uint64_t size = 0;
    uint32_t align = 1;
    bool isSigned = false;
    bool complete = true;          // false for a structure declared but not yet laid out
    const CType *target = nullptr; // pointee, element, aliased type, enum's underlying type
    uint64_t count = 0;            // array element count
    std::vector<CMember> members;  // structures and unions, in declaration order
    std::vector<std::pair<std::string, int64_t>> enumerators;
    uint64_t layoutBits = 0; // while a structure is being laid out: bits used so far
    mutable const CType *pointerCache = nullptr;
};

// Strips typedef names down to the type they name.
const CType *typeResolve(const CType *type);
// True for integers, enumerations, pointers and floating-point types.
bool typeIsScalar(const CType *type);
// A member of a structure or union by name, looking into anonymous members too; its offset
// from the start of the aggregate goes to *offset.
const CMember *memberFind(const CType *aggregate, std::string_view name, uint64_t *offset);
// The last member of a dotted path ("a.b.c") through nested aggregates, its offset from the
// start of the outer aggregate to *offset; null when the path is empty or a member is missing.
const CMember *memberPathFind(const CType *aggregate, std::string_view path, uint64_t *offset);

// Owns every type of one target program and finds them by name.
class TypeTable {
  public:
    TypeTable();
    TypeTable(const TypeTable &) = delete;
    TypeTable &operator=(const TypeTable &) = delete;

    // "int", "unsigned char", "long long", "float", "void", "_Bool" and the other C base types.
    const CType *base(std::string_view name) const;
    const CType *pointerTo(const CType *type) const;
    const CType *arrayOf(const CType *element, uint64_t count) const;
    // A function type, for function symbols and pointers to functions.
    const CType *function(std::string_view spelling) const;

    // Declares (or finds) "struct tag" / "union tag"; an empty tag gives an anonymous one.
    CType *aggregate(std::string_view tag, bool isUnion);
    // Appends a member at the next offset the EABI gives it; bitSize > 0 makes a bit-field.
    bool addMember(CType *aggregate, std::string_view name, const CType *type,
                   uint32_t bitSize = 0);
    // Pads the aggregate to its alignment and marks it complete.
    void finish(CType *aggregate);

    // What a program's debug information gives as it is, with no layout rule applied: a member
    // at a byte offset (for a bit-field the offset of its container unit of the member type's
    // size, and the first bit in it in allocation order), and the aggregate's own size.
    bool addMemberAt(CType *aggregate, std::string_view name, const CType *type,
                     uint64_t offset, uint32_t bitOffset = 0, uint32_t bitSize = 0);
    void finishAs(CType *aggregate, uint64_t size, uint32_t align);
    // A type the table has no row for (a base type of another size, an unspecified type).
    CType *newType(TypeKind kind, std::string name, uint64_t size, uint32_t align);
    // Typedef names and arrays made while the type they name was still being laid out took its
    // size of then: this gives each, in the order they were made, the size of what it names.
    void settle();
    const CType *typedefName(std::string_view name, const CType *type);
    CType *enumeration(std::string_view tag);
    void addEnumerator(CType *enumeration, std::string_view name, int64_t value);

    // Finds a type by its spelling: base types, typedef names, "struct X", "union X", "enum X",
    // a bare structure tag, each optionally followed by '*'s and "[N]".
    const CType *find(std::string_view spelling) const;
    // A typedef name or a base type name only (what may start a cast).
    const CType *findNamed(std::string_view name) const;
    const CType *findTag(std::string_view tag, TypeKind kind) const;
    // An enumerator by name over every enumeration: value and its enumeration.
    bool enumerator(std::string_view name, int64_t *value, const CType **enumType) const;

  private:
    CType *make(TypeKind kind, std::string name, uint64_t size, uint32_t align);

    mutable std::deque<std::unique_ptr<CType>> owned_;
    std::map<std::string, const CType *, std::less<>> named_; // base types and typedefs
    std::map<std::string, CType *, std::less<>> structs_;
    std::map<std::string, CType *, std::less<>> unions_;
    std::map<std::string, CType *, std::less<>> enums_;
    std::vector<CType *> anonymousEnums_; // their enumerators are found by name all the same
    mutable std::map<std::pair<const CType *, uint64_t>, const CType *> arrays_;
    mutable std::map<std::string, const CType *, std::less<>> functions_;
    mutable std::map<std::string, const CType *, std::less<>> spellingCache_;
};

} // namespace rimuhost
