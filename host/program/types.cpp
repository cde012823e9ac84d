// The C type model: base types, aggregates laid out by the ARM EABI rules, name lookup.
#include "host/program/types.h"

#include <cctype>
#include <cstdlib>

namespace rimuhost {

namespace {

struct BaseTypeRow {
    const char *name;
    TypeKind kind;
    uint64_t size;
    uint32_t align;
    bool isSigned;
};

// The ARM EABI sizes: long is 32 bits, long long and double are 8-byte aligned, plain char is
// unsigned.
const BaseTypeRow kBaseTypes[] = {
    {"void", TypeKind::Void, 0, 1, false},
    {"_Bool", TypeKind::Integer, 1, 1, false},
    {"char", TypeKind::Integer, 1, 1, false},
    {"signed char", TypeKind::Integer, 1, 1, true},
    {"unsigned char", TypeKind::Integer, 1, 1, false},
    {"short", TypeKind::Integer, 2, 2, true},
    {"unsigned short", TypeKind::Integer, 2, 2, false},
    {"int", TypeKind::Integer, 4, 4, true},
    {"unsigned int", TypeKind::Integer, 4, 4, false},
    {"long", TypeKind::Integer, 4, 4, true},
    {"unsigned long", TypeKind::Integer, 4, 4, false},
    {"long long", TypeKind::Integer, 8, 8, true},
    {"unsigned long long", TypeKind::Integer, 8, 8, false},
    {"float", TypeKind::Float, 4, 4, true},
    {"double", TypeKind::Float, 8, 8, true},
    {"long double", TypeKind::Float, 8, 8, true},
};

uint64_t alignUp(uint64_t v, uint64_t a) {
    return a <= 1 ? v : (v + a - 1) / a * a;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Turns a sequence of base-type keywords into the canonical spelling of kBaseTypes
// ("long unsigned int" -> "unsigned long"); empty when the words are no base type.
std::string canonicalBase(const std::vector<std::string_view> &words) {
    int isUnsigned = 0, isSigned = 0, shorts = 0, longs = 0, ints = 0;
    std::string_view core;
    for (std::string_view w : words) {
        if (w == "unsigned") {
            ++isUnsigned;
        } else if (w == "signed") {
            ++isSigned;
        } else if (w == "short") {
            ++shorts;
        } else if (w == "long") {
            ++longs;
        } else if (w == "int") {
            ++ints;
        } else if (w == "char" || w == "void" || w == "_Bool" || w == "float" || w == "double") {
            if (!core.empty()) {
                return {};
            }
            core = w;
        } else {
            return {};
        }
    }
    if (isUnsigned + isSigned > 1 || ints > 1 || (shorts && longs) || shorts > 1 || longs > 2) {
        return {};
    }
    if (core == "char") {
        if (shorts || longs || ints) {
            return {};
        }
        return isUnsigned ? "unsigned char" : isSigned ? "signed char" : "char";
    }
    if (core == "double") {
        if (isUnsigned || isSigned || shorts || ints || longs > 1) {
            return {};
        }
        return longs ? "long double" : "double";
    }
    if (!core.empty()) {
        if (isUnsigned || isSigned || shorts || longs || ints) {
            return {};
        }
        return std::string(core);
    }
    if (!(isUnsigned || isSigned || shorts || longs || ints)) {
        return {};
    }
    std::string base = shorts ? "short" : longs == 2 ? "long long" : longs ? "long" : "int";
    return isUnsigned ? "unsigned " + base : base;
}

} // namespace

const CType *typeResolve(const CType *type) {
    while (type && type->kind == TypeKind::Typedef) {
        type = type->target;
    }
    return type;
}

bool typeIsScalar(const CType *type) {
    type = typeResolve(type);
    if (!type) {
        return false;
    }
    switch (type->kind) {
    case TypeKind::Integer:
    case TypeKind::Float:
    case TypeKind::Pointer:
    case TypeKind::Enum:
        return true;
    default:
        return false;
    }
}

const CMember *memberFind(const CType *agg, std::string_view name, uint64_t *offset) {
    agg = typeResolve(agg);
    if (!agg || (agg->kind != TypeKind::Struct && agg->kind != TypeKind::Union)) {
        return nullptr;
    }
    for (const CMember &m : agg->members) {
        if (m.name == name) {
            *offset = m.offset;
            return &m;
        }
        if (m.name.empty()) {
            uint64_t inner = 0;
            if (const CMember *found = memberFind(m.type, name, &inner)) {
                *offset = m.offset + inner;
                return found;
            }
        }
    }
    return nullptr;
}

const CMember *memberPathFind(const CType *aggregate, std::string_view path, uint64_t *offset) {
    uint64_t total = 0;
    const CType *type = aggregate;
    const CMember *found = nullptr;
    while (!path.empty()) {
        size_t dot = path.find('.');
        std::string_view part = path.substr(0, dot);
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        uint64_t memberOffset = 0;
        found = memberFind(type, part, &memberOffset);
        if (!found) {
            return nullptr;
        }
        total += memberOffset;
        type = found->type;
    }
    *offset = total;
    return found;
}

TypeTable::TypeTable() {
    for (const BaseTypeRow &row : kBaseTypes) {
        CType *t = make(row.kind, row.name, row.size, row.align);
        t->isSigned = row.isSigned;
        t->complete = row.kind != TypeKind::Void;
        named_.emplace(row.name, t);
    }
}

CType *TypeTable::make(TypeKind kind, std::string name, uint64_t size, uint32_t align) {
    owned_.push_back(std::make_unique<CType>());
    CType *t = owned_.back().get();
    t->kind = kind;
    t->name = std::move(name);
    t->size = size;
    t->align = align;
    return t;
}

const CType *TypeTable::base(std::string_view name) const {
    auto it = named_.find(name);
    if (it != named_.end() && it->second->kind != TypeKind::Typedef) {
        return it->second;
    }
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && name[i] == ' ') {
            ++i;
        }
        size_t start = i;
        while (i < name.size() && name[i] != ' ') {
            ++i;
        }
        if (i > start) {
            words.push_back(name.substr(start, i - start));
        }
    }
    std::string canon = canonicalBase(words);
    if (canon.empty()) {
        return nullptr;
    }
    it = named_.find(canon);
    return it == named_.end() ? nullptr : it->second;
}

const CType *TypeTable::pointerTo(const CType *type) const {
    if (type->pointerCache) {
        return type->pointerCache;
    }
    std::string name;
    if (type->kind == TypeKind::Function) {
        size_t paren = type->name.find('(');
        name = paren == std::string::npos
                   ? type->name + " (*)()"
                   : type->name.substr(0, paren) + "(*)" + type->name.substr(paren);
    } else if (!type->name.empty() && type->name.back() == '*') {
        name = type->name + "*";
    } else {
        name = type->name + " *";
    }
    CType *p = const_cast<TypeTable *>(this)->make(TypeKind::Pointer, std::move(name), 4, 4);
    p->target = type;
    type->pointerCache = p;
    return p;
}

const CType *TypeTable::arrayOf(const CType *element, uint64_t count) const {
    auto key = std::make_pair(element, count);
    auto it = arrays_.find(key);
    if (it != arrays_.end()) {
        return it->second;
    }
    CType *a = const_cast<TypeTable *>(this)->make(
        TypeKind::Array, element->name + " [" + std::to_string(count) + "]", element->size * count,
        element->align);
    a->target = element;
    a->count = count;
    arrays_.emplace(key, a);
    return a;
}

const CType *TypeTable::function(std::string_view spelling) const {
    auto it = functions_.find(spelling);
    if (it != functions_.end()) {
        return it->second;
    }
    CType *f = const_cast<TypeTable *>(this)->make(TypeKind::Function, std::string(spelling), 0, 1);
    f->complete = false;
    functions_.emplace(std::string(spelling), f);
    return f;
}

CType *TypeTable::aggregate(std::string_view tag, bool isUnion) {
    auto &table = isUnion ? unions_ : structs_;
    if (!tag.empty()) {
        auto it = table.find(tag);
        if (it != table.end()) {
            return it->second;
        }
    }
    std::string name = std::string(isUnion ? "union " : "struct ") +
                       (tag.empty() ? std::string("{...}") : std::string(tag));
    CType *t = make(isUnion ? TypeKind::Union : TypeKind::Struct, std::move(name), 0, 1);
    t->complete = false;
    if (!tag.empty()) {
        table.emplace(std::string(tag), t);
    }
    return t;
}

bool TypeTable::addMember(CType *agg, std::string_view name, const CType *type, uint32_t bitSize) {
    const CType *resolved = typeResolve(type);
    if (!agg || agg->complete || !resolved ||
        (!resolved->complete && resolved->kind != TypeKind::Array)) {
        return false;
    }
    CMember m;
    m.name = std::string(name);
    m.type = type;
    uint64_t size = type->size;
    uint32_t align = type->align;
    bool isUnion = agg->kind == TypeKind::Union;
    if (bitSize > 0) {
        if (size == 0 || bitSize > size * 8) {
            return false;
        }
        uint64_t unitBits = size * 8;
        uint64_t pos = isUnion ? 0 : agg->layoutBits;
        // A bit-field never straddles a container unit of its declared type.
        if (pos / unitBits != (pos + bitSize - 1) / unitBits) {
            pos = alignUp(pos, unitBits);
        }
        m.offset = pos / unitBits * size;
        m.bitOffset = static_cast<uint32_t>(pos - m.offset * 8);
        m.bitSize = bitSize;
        if (!isUnion) {
            agg->layoutBits = pos + bitSize;
        }
        agg->size = std::max(agg->size, m.offset + size);
    } else {
        uint64_t offset = isUnion ? 0 : alignUp((agg->layoutBits + 7) / 8, align);
        m.offset = offset;
        if (!isUnion) {
            agg->layoutBits = (offset + size) * 8;
        }
        agg->size = std::max(agg->size, offset + size);
    }
    agg->align = std::max(agg->align, align);
    agg->members.push_back(std::move(m));
    return true;
}

void TypeTable::finish(CType *agg) {
    uint64_t used = std::max(agg->size, (agg->layoutBits + 7) / 8);
    agg->size = alignUp(used, agg->align);
    agg->complete = true;
}

bool TypeTable::addMemberAt(CType *agg, std::string_view name, const CType *type, uint64_t offset,
                            uint32_t bitOffset, uint32_t bitSize) {
    if (!agg || agg->complete || !type) {
        return false;
    }
    CMember m;
    m.name = std::string(name);
    m.type = type;
    m.offset = offset;
    m.bitOffset = bitSize ? bitOffset : 0;
    m.bitSize = bitSize;
    agg->members.push_back(std::move(m));
    return true;
}

void TypeTable::finishAs(CType *agg, uint64_t size, uint32_t align) {
    agg->size = size;
    agg->align = align ? align : 1;
    agg->complete = true;
}

CType *TypeTable::newType(TypeKind kind, std::string name, uint64_t size, uint32_t align) {
    return make(kind, std::move(name), size, align);
}

void TypeTable::settle() {
    for (const std::unique_ptr<CType> &owned : owned_) {
        CType *t = owned.get();
        if (t->kind == TypeKind::Typedef && t->target) {
            t->size = t->target->size;
            t->align = t->target->align;
            t->isSigned = t->target->isSigned;
            t->complete = t->target->complete;
        } else if (t->kind == TypeKind::Array && t->target) {
            t->size = t->target->size * t->count;
            t->align = t->target->align;
        }
    }
    spellingCache_.clear();
}

const CType *TypeTable::typedefName(std::string_view name, const CType *type) {
    CType *t = make(TypeKind::Typedef, std::string(name), type->size, type->align);
    t->target = type;
    t->isSigned = type->isSigned;
    t->complete = type->complete;
    named_[std::string(name)] = t;
    spellingCache_.clear();
    return t;
}

CType *TypeTable::enumeration(std::string_view tag) {
    auto it = enums_.find(tag);
    if (it != enums_.end()) {
        return it->second;
    }
    CType *t = make(TypeKind::Enum, tag.empty() ? "enum {...}" : "enum " + std::string(tag), 4, 4);
    t->isSigned = true;
    if (!tag.empty()) {
        enums_.emplace(std::string(tag), t);
    } else {
        anonymousEnums_.push_back(t);
    }
    return t;
}

void TypeTable::addEnumerator(CType *e, std::string_view name, int64_t value) {
    e->enumerators.emplace_back(std::string(name), value);
}

const CType *TypeTable::findNamed(std::string_view name) const {
    auto it = named_.find(name);
    if (it != named_.end()) {
        return it->second;
    }
    return base(name);
}

const CType *TypeTable::findTag(std::string_view tag, TypeKind kind) const {
    const auto &table = kind == TypeKind::Union  ? unions_
                        : kind == TypeKind::Enum ? enums_
                                                 : structs_;
    auto it = table.find(tag);
    return it == table.end() ? nullptr : it->second;
}

bool TypeTable::enumerator(std::string_view name, int64_t *value, const CType **enumType) const {
    auto search = [&](const CType *e) {
        for (const auto &[n, v] : e->enumerators) {
            if (n == name) {
                *value = v;
                if (enumType) {
                    *enumType = e;
                }
                return true;
            }
        }
        return false;
    };
    for (const auto &[tag, e] : enums_) {
        if (search(e)) {
            return true;
        }
    }
    for (const CType *e : anonymousEnums_) {
        if (search(e)) {
            return true;
        }
    }
    return false;
}

const CType *TypeTable::find(std::string_view spelling) const {
    spelling = trim(spelling);
    auto cached = spellingCache_.find(spelling);
    if (cached != spellingCache_.end()) {
        return cached->second;
    }
    // Peel the declarator suffixes off from the right: "[N]" and '*'.
    std::string_view rest = spelling;
    std::vector<uint64_t> suffixes; // 0 = pointer, n + 1 = array of n
    for (;;) {
        rest = trim(rest);
        if (!rest.empty() && rest.back() == '*') {
            suffixes.push_back(0);
            rest.remove_suffix(1);
        } else if (!rest.empty() && rest.back() == ']') {
            size_t open = rest.rfind('[');
            if (open == std::string_view::npos) {
                return nullptr;
            }
            std::string digits(trim(rest.substr(open + 1, rest.size() - open - 2)));
            char *end = nullptr;
            uint64_t n = std::strtoull(digits.c_str(), &end, 0);
            if (digits.empty() || *end != '\0') {
                return nullptr;
            }
            suffixes.push_back(n + 1);
            rest = rest.substr(0, open);
        } else {
            break;
        }
    }
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) {
            ++i;
        }
        size_t start = i;
        while (i < rest.size() && isIdentChar(rest[i])) {
            ++i;
        }
        if (i == start) {
            if (i < rest.size()) {
                return nullptr;
            }
            break;
        }
        std::string_view w = rest.substr(start, i - start);
        if (w != "const" && w != "volatile") {
            words.push_back(w);
        }
    }
    if (words.empty()) {
        return nullptr;
    }
    const CType *t = nullptr;
    if (words[0] == "struct" || words[0] == "union" || words[0] == "enum") {
        if (words.size() != 2) {
            return nullptr;
        }
        t = findTag(words[1], words[0] == "struct"  ? TypeKind::Struct
                              : words[0] == "union" ? TypeKind::Union
                                                    : TypeKind::Enum);
    } else if (words.size() == 1) {
        auto it = named_.find(words[0]);
        if (it != named_.end()) {
            t = it->second;
        } else {
            t = findTag(words[0], TypeKind::Struct);
            if (!t) {
                t = findTag(words[0], TypeKind::Union);
            }
            if (!t) {
                t = base(words[0]);
            }
        }
    } else {
        auto it = named_.find(canonicalBase(words));
        if (it != named_.end()) {
            t = it->second;
        }
    }
    if (!t) {
        return nullptr;
    }
    // An abstract declarator without parentheses is "*...*[a][b]": the pointers bind first,
    // then the arrays from the innermost (rightmost) out, which is the order they were peeled.
    for (uint64_t s : suffixes) {
        if (s == 0) {
            t = pointerTo(t);
        }
    }
    for (uint64_t s : suffixes) {
        if (s != 0) {
            t = arrayOf(t, s - 1);
        }
    }
    spellingCache_.emplace(std::string(spelling), t);
    return t;
}

} // namespace rimuhost
