// A target's symbols, types, macros and call stack, and the simulated CPU's memory and registers.
#include "host/program/inferior.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace rimuhost {

// Answers questions about a debugged program from its symbol, type and macro tables, and hands
// memory and register accesses to whichever MachineAccess is current. The add methods enter a
// symbol by name and index it by address; symbolFromAddress walks that index and addressText
// formats its answer. An installed AddressNaming takes over both of those address queries. The
// dialect changes how macros expand, which type spellings have a size and whether a nameless frame
// counts as having a procedure. Setting the call stack changes the simulated CPU only, even while
// another source is current.
std::string_view hostRegisterName(int hostRegNo) {
    if (hostRegNo < 0 || hostRegNo >= kRegCount) {
        return {};
    }
    return kHostRegisterNames[hostRegNo];
}

bool SimulatedAccess::readMemory(uint64_t addr, size_t n, uint8_t *out) {
    return memory.read(addr, n, out);
}

bool SimulatedAccess::writeMemory(uint64_t addr, size_t n, const uint8_t *in) {
    return memory.write(addr, n, in);
}

bool SimulatedAccess::readRegister(int hostRegNo, uint64_t *out) {
    if (hostRegNo < 0 || hostRegNo >= kRegCount) {
        return false;
    }
    *out = registers[static_cast<size_t>(hostRegNo)];
    return true;
}

bool SimulatedAccess::writeRegister(int hostRegNo, uint64_t value) {
    if (hostRegNo < 0 || hostRegNo >= kRegCount) {
        return false;
    }
    // Only the low 32 bits are kept, since the register file holds 32-bit entries.
    registers[static_cast<size_t>(hostRegNo)] = static_cast<uint32_t>(value);
    return true;
}

Inferior::Inferior(bool bigEndian) : bigEndian_(bigEndian) {}

bool Inferior::readMemory(uint64_t addr, size_t n, uint8_t *out) const {
    return access_->readMemory(addr, n, out);
}

bool Inferior::writeMemory(uint64_t addr, size_t n, const uint8_t *in) {
    return access_->writeMemory(addr, n, in);
}

bool Inferior::readUnsigned(uint64_t addr, size_t size, uint64_t *out) const {
    // The size check also keeps the access within the 8-byte buffer below.
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        return false;
    }
    uint8_t bytes[8];
    if (!access_->readMemory(addr, size, bytes)) {
        return false;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        // Bytes are taken most significant first, so each shift makes room for the next lower one.
        // Little-endian bytes 80 06 00 20 are read at indexes 3, 2, 1, 0 and give 0x20000680.
        size_t at = bigEndian_ ? i : size - 1 - i;
        v = (v << 8) | bytes[at];
    }
    *out = v;
    return true;
}

bool Inferior::writeUnsigned(uint64_t addr, size_t size, uint64_t value) {
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        return false;
    }
    uint8_t bytes[8];
    for (size_t i = 0; i < size; ++i) {
        // Here i counts from the least significant byte. Writing 0x1234 in 2 bytes big-endian puts
        // 0x34 at index 1 and 0x12 at index 0; value bits above the given size are dropped.
        size_t at = bigEndian_ ? size - 1 - i : i;
        bytes[at] = static_cast<uint8_t>(value >> (8 * i));
    }
    return access_->writeMemory(addr, size, bytes);
}

bool Inferior::readRegister(int hostRegNo, uint64_t *out) const {
    return access_->readRegister(hostRegNo, out);
}

bool Inferior::writeRegister(int hostRegNo, uint64_t value) {
    return access_->writeRegister(hostRegNo, value);
}

const Inferior::Symbol *Inferior::findSymbol(std::string_view name) const {
    auto it = symbols_.find(name);
    return it == symbols_.end() ? nullptr : &it->second;
}

static void fillSymbolInfo(const Inferior::Symbol &s, SymbolInfo *out) {
    out->name = s.name;
    out->kind = s.kind;
    out->address = s.address;
    out->size = s.size;
    out->type = s.type;
    // A label may have no type, and its type name is then empty.
    out->typeName = s.type ? s.type->name : std::string();
}

bool Inferior::lookupSymbol(std::string_view name, SymbolInfo *out) const {
    const Symbol *s = findSymbol(name);
    if (!s) {
        return false;
    }
    fillSymbolInfo(*s, out);
    return true;
}

bool Inferior::symbolFromAddress(uint64_t addr, SymbolInfo *out, uint64_t *offset) const {
    if (naming_) {
        return naming_->symbolFromAddress(addr, out, offset);
    }
    // Variables and functions do not overlap, so the nearest one starting at or below addr is
    // the only one that can hold it; a label counts only at its exact address and only when no
    // variable or function holds the address.
    const Symbol *label = nullptr;
    const Symbol *best = nullptr;
    // upper_bound gives the first symbol starting beyond addr, so stepping back visits the symbols
    // at or below it from the highest start down, including those that start exactly at addr.
    auto it = byAddress_.upper_bound(addr);
    while (it != byAddress_.begin()) {
        --it;
        const Symbol *s = it->second;
        if (s->kind == SymbolKind::Label) {
            // Symbols with equal addresses sit in insertion order and are walked backwards, so of
            // several labels at addr the one added last is chosen.
            if (s->address == addr && !label) {
                label = s;
            }
            continue;
        }
        // The end is exclusive: a symbol at 0x1000 of size 8 holds 0x1007 but not 0x1008. A symbol
        // of size 0 holds just its own address.
        if (addr < s->address + s->size || (s->size == 0 && s->address == addr)) {
            best = s;
        }
        break;
    }
    if (!best) {
        best = label;
    }
    if (!best) {
        return false;
    }
    fillSymbolInfo(*best, out);
    // A caller that needs only the symbol may pass a null offset.
    if (offset) {
        *offset = addr - best->address;
    }
    return true;
}

std::string Inferior::addressText(uint64_t addr) const {
    if (naming_) {
        return naming_->addressText(addr);
    }
    SymbolInfo s;
    uint64_t offset = 0;
    char buf[32];
    if (symbolFromAddress(addr, &s, &offset)) {
        if (offset == 0) {
            return s.name;
        }
        std::snprintf(buf, sizeof buf, "+0x%llx", static_cast<unsigned long long>(offset));
        return s.name + buf;
    }
    // Printed without padding, unlike hex32: 0x413 stays "0x413" and does not become "0x00000413".
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(addr));
    return buf;
}

bool Inferior::addVariable(std::string_view name, const CType *type, uint64_t address) {
    // Names are unique across variables, functions and labels, and the first one added stays.
    // Testing before emplace matters: a refused emplace would return the existing entry, which
    // would then be indexed a second time under the new address.
    if (!type || symbols_.count(name)) {
        return false;
    }
    auto [it, ok] =
        symbols_.emplace(std::string(name), Symbol{std::string(name), SymbolKind::Variable, address,
                                                   type->size, type});
    // The index stores a pointer into the map's node. std::map does not move its nodes when others
    // are inserted, so the pointer holds for as long as the entry itself stays in symbols_.
    byAddress_.emplace(address, &it->second);
    return ok;
}

bool Inferior::addFunction(std::string_view name, uint64_t address, uint64_t size,
                           const CType *type) {
    if (symbols_.count(name)) {
        return false;
    }
    const CType *fn = type ? type : types_.function("void (void)");
    auto [it, ok] = symbols_.emplace(
        std::string(name), Symbol{std::string(name), SymbolKind::Function, address, size, fn});
    byAddress_.emplace(address, &it->second);
    return ok;
}

// The type may be null, and the size is recorded for SymbolInfo; symbolFromAddress matches a label
// by its start address alone, whatever its size.
bool Inferior::addLabel(std::string_view name, uint64_t address, const CType *type, uint64_t size) {
    if (symbols_.count(name)) {
        return false;
    }
    auto [it, ok] = symbols_.emplace(
        std::string(name), Symbol{std::string(name), SymbolKind::Label, address, size, type});
    byAddress_.emplace(address, &it->second);
    return ok;
}

void Inferior::setMacro(std::string_view name, std::string_view text) {
    // Setting a name again replaces its text, whereas the add methods refuse a second symbol of
    // the same name.
    macros_[std::string(name)] = std::string(text);
}

// The host's own version macros, answered from the target's facts.
static bool hostMacro(const TargetFacts &facts, std::string_view name, int64_t *out) {
    if (name == "_TARN_MAJOR_VERSION") {
        *out = facts.tarnMajor;
    } else if (name == "_TARN_MINOR_VERSION") {
        *out = facts.tarnMinor;
    } else if (name == "_TARN_MICRO_VERSION") {
        *out = facts.tarnMicro;
    } else {
        // Leaves out untouched and sends the caller on to the macros set by name.
        return false;
    }
    return true;
}

// GDB's "macro expand": the body with every object-like macro in it replaced by its own
// expansion, a macro never inside its own expansion.
static std::string expandMacroBody(const std::map<std::string, std::string, std::less<>> &macros,
                                   std::string_view body, std::vector<std::string_view> &active) {
    // Scans left to right, copying literals, numbers and punctuation unchanged and looking up
    // identifiers only. active lists the macros being expanded, which stops cycles: with A as "B +
    // 1" and B as "A", expanding A gives "A + 1". Its views point into the map's strings or the
    // caller's name, so the map must not change meanwhile.
    std::string out;
    size_t i = 0;
    auto identChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    while (i < body.size()) {
        char c = body[i];
        if (c == '"' || c == '\'') {
            size_t end = i + 1;
            while (end < body.size() && body[end] != c) {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the literal.
                end += body[end] == '\\' ? 2 : 1;
            }
            // Steps over the closing quote; the limit covers an unterminated literal or a final
            // backslash, where end would pass the body's size.
            end = std::min(end + 1, body.size());
            out.append(body.substr(i, end - i));
            i = end;
            continue;
        }
        if (!identChar(c) || std::isdigit(static_cast<unsigned char>(c))) {
            size_t end = i + 1;
            if (identChar(c)) { // a number: its letters are no identifier
                while (end < body.size() && (identChar(body[end]) || body[end] == '.')) {
                    ++end;
                }
            }
            out.append(body.substr(i, end - i));
            i = end;
            continue;
        }
        size_t end = i;
        while (end < body.size() && identChar(body[end])) {
            ++end;
        }
        std::string_view word = body.substr(i, end - i);
        auto it = macros.find(word);
        bool inside = std::find(active.begin(), active.end(), word) != active.end();
        if (it == macros.end() || inside) {
            out.append(word);
        } else {
            active.push_back(word);
            out += expandMacroBody(macros, it->second, active);
            // Removed once its expansion is done, so a later use beside it expands again: with N
            // as "4", "N + N" becomes "4 + 4".
            active.pop_back();
        }
        i = end;
    }
    return out;
}

bool Inferior::macroText(std::string_view name, std::string *out) const {
    int64_t builtin = 0;
    // Asked first, so a macro set under one of these names does not hide the target's facts.
    if (hostMacro(facts_, name, &builtin)) {
        *out = std::to_string(builtin);
        return true;
    }
    auto it = macros_.find(name);
    if (it == macros_.end()) {
        return false;
    }
    if (dialect_ == Dialect::Gdb) {
        // The macro starts out active, so its own name inside its body stays as written.
        std::vector<std::string_view> active{name};
        *out = expandMacroBody(macros_, it->second, active);
        return true;
    }
    *out = it->second;
    return true;
}

bool Inferior::macroValue(std::string_view name, int64_t *out) const {
    if (hostMacro(facts_, name, out)) {
        return true;
    }
    std::string body;
    // Going through macroText lets the dialect decide: with SIZE as "N" and N as "16u", SIZE is 16
    // under Gdb and has no value under Host. An empty body must be refused here, because strtoll
    // would stop at its end and yield 0.
    if (!macroText(name, &body) || body.empty()) {
        return false;
    }
    const char *text = body.c_str();
    char *end = nullptr;
    // Base 0 follows the C prefixes: "0x10" is 16 and "010" is 8.
    long long v = std::strtoll(text, &end, 0);
    while (*end == 'u' || *end == 'U' || *end == 'l' || *end == 'L') {
        ++end;
    }
    // Anything left after the number and its suffix letters means the body is no plain number, so
    // "1 + 2" and "(16)" fail.
    if (*end != '\0') {
        return false;
    }
    *out = v;
    return true;
}

bool Inferior::enumValue(std::string_view enumName, std::string_view member, int64_t *out) const {
    const CType *e = types_.find(enumName);
    if (!e) {
        // The name as given is tried first and the bare tag second; resolving afterwards lets a
        // typedef of an enumeration work too.
        e = types_.findTag(enumName, TypeKind::Enum);
    }
    e = typeResolve(e);
    if (!e || e->kind != TypeKind::Enum) {
        return false;
    }
    for (const auto &[name, value] : e->enumerators) {
        if (name == member) {
            *out = value;
            return true;
        }
    }
    return false;
}

bool Inferior::structFieldFind(std::string_view structName, std::string_view field,
                               FieldInfo *out) const {
    const CType *t = typeResolve(types_.find(structName));
    if (!t || (t->kind != TypeKind::Struct && t->kind != TypeKind::Union) || field.empty()) {
        return false;
    }
    uint64_t offset = 0;
    // Walks a dotted path and yields the last member, with offset set to its place from the start
    // of the outer structure.
    const CMember *found = memberPathFind(t, field, &offset);
    if (!found) {
        return false;
    }
    out->offset = offset;
    out->size = found->type->size;
    // A bitSize of 0 marks an ordinary member, reported as -1 in both bit fields so that a
    // bit-field at bit 0 stays distinguishable.
    out->bitOffset = found->bitSize ? static_cast<int32_t>(found->bitOffset) : -1;
    out->bitSize = found->bitSize ? static_cast<int32_t>(found->bitSize) : -1;
    out->type = found->type;
    out->typeName = found->type->name;
    return true;
}

bool Inferior::typeSize(std::string_view typeName, uint64_t *out) const {
    // GDB looks up a type by its name only, not a pointer or array spelling.
    if (dialect_ == Dialect::Gdb && typeName.find_first_of("*[") != std::string_view::npos) {
        return false;
    }
    const CType *t = types_.find(typeName);
    // An incomplete type, such as a structure that is only declared, has no size to report.
    if (!t || !typeResolve(t)->complete) {
        return false;
    }
    *out = t->size;
    return true;
}

bool Inferior::procedureName(size_t frame, std::string *out) const {
    const std::vector<StackFrame> &frames = callStack();
    // Under Host a frame without a procedure name succeeds with an empty text; under Gdb it fails
    // like a frame beyond the stack.
    if (frame >= frames.size() ||
        (dialect_ == Dialect::Gdb && frames[frame].procedure.empty())) {
        return false;
    }
    *out = frames[frame].procedure;
    return true;
}

void Inferior::setCallStack(std::vector<StackFrame> frames) {
    simulated_.frames = std::move(frames);
    if (!simulated_.frames.empty()) {
        // Keeps the simulated pc in step with frame 0, cut to 32 bits. An empty stack leaves the
        // register as it was.
        simulated_.registers[kRegPc] = static_cast<uint32_t>(simulated_.frames[0].pc);
    }
}

} // namespace rimuhost
