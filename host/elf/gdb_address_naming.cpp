// GDB's naming of addresses: function ranges first, then the linker symbol table.
#include "host/elf/gdb_address_naming.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace rimuhost {

void GdbAddressNaming::finish() {
    std::sort(symbols_.begin(), symbols_.end(), [](const LinkerSymbol &a, const LinkerSymbol &b) {
        return a.address != b.address ? a.address < b.address : a.name < b.name;
    });
    std::sort(functions_.begin(), functions_.end(),
              [](const FunctionRange &a, const FunctionRange &b) { return a.low < b.low; });
}

const GdbAddressNaming::Section *GdbAddressNaming::sectionAt(uint64_t addr) const {
    for (const Section &s : sections_) {
        if (addr >= s.base && addr - s.base < s.size) {
            return &s;
        }
    }
    return nullptr;
}

const GdbAddressNaming::FunctionRange *GdbAddressNaming::functionAt(uint64_t addr) const {
    for (const FunctionRange &f : functions_) {
        if (f.low > addr) {
            break;
        }
        if (f.kind == BlockKind::Function && addr < f.high) {
            return &f;
        }
    }
    return nullptr;
}

const GdbAddressNaming::FunctionRange *GdbAddressNaming::innermostAt(uint64_t addr) const {
    const FunctionRange *best = nullptr;
    for (const FunctionRange &f : functions_) {
        if (f.low > addr) {
            break;
        }
        if (addr < f.high && (!best || f.depth > best->depth)) {
            best = &f;
        }
    }
    return best;
}

// GDB's minimal-symbol look-up by address: among the symbols at or below the address, in its
// section and not absolute, the last of those at the highest address that has a size; one
// without a size when none has; none when the address lies past the end of a sized one and no
// unsized one was seen on the way.
const GdbAddressNaming::LinkerSymbol *GdbAddressNaming::linkerSymbolAt(uint64_t addr) const {
    const Section *section = sectionAt(addr);
    if (!section) {
        return nullptr;
    }
    auto upper = std::upper_bound(
        symbols_.begin(), symbols_.end(), addr,
        [](uint64_t a, const LinkerSymbol &s) { return a < s.address; });
    long hi = static_cast<long>(upper - symbols_.begin()) - 1;
    long bestZeroSized = -1;
    while (hi >= 0) {
        const LinkerSymbol &s = symbols_[static_cast<size_t>(hi)];
        if (s.absolute || s.section != section->index) {
            --hi;
            continue;
        }
        if (s.size == 0) {
            if (bestZeroSized == -1) {
                bestZeroSized = hi;
            }
            --hi;
            continue;
        }
        break;
    }
    if (bestZeroSized != -1 && (hi < 0 || symbols_[static_cast<size_t>(hi)].size == 0)) {
        hi = bestZeroSized;
    }
    if (hi >= 0) {
        const LinkerSymbol &s = symbols_[static_cast<size_t>(hi)];
        if (s.size != 0 && addr >= s.address + s.size) {
            if (bestZeroSized == -1) {
                return nullptr;
            }
            hi = bestZeroSized;
        }
    }
    return hi >= 0 ? &symbols_[static_cast<size_t>(hi)] : nullptr;
}

bool GdbAddressNaming::symbolic(uint64_t addr, std::string *name, int64_t *offset) const {
    const FunctionRange *function = functionAt(addr);
    const LinkerSymbol *symbol = linkerSymbolAt(addr);
    uint64_t location = 0;
    if (function) {
        // A code address loses its Thumb bit: the second instruction is <f+2>.
        addr &= ~uint64_t{1};
        location = function->entry;
        *name = function->name;
    }
    if (symbol && symbol->size == 0 && !symbol->code) {
        symbol = nullptr;
    }
    // The closer of the two names it (a linker symbol above the function's start wins), and a
    // linker symbol at the very address wins over a function that starts elsewhere (an
    // assembler's odd start).
    if (symbol && (!function || symbol->address > location ||
                   (symbol->address == addr && location != addr))) {
        if (symbol->code) {
            addr &= ~uint64_t{1};
        }
        function = nullptr;
        location = symbol->address;
        *name = symbol->name;
    }
    if (!function && !symbol) {
        return false;
    }
    *offset = static_cast<int64_t>(addr - location);
    return true;
}

std::string GdbAddressNaming::addressText(uint64_t addr) const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, addr);
    std::string text = buf;
    std::string name;
    int64_t offset = 0;
    if (symbolic(addr, &name, &offset)) {
        text += " <" + name;
        if (offset != 0) {
            std::snprintf(buf, sizeof buf, "%+" PRId64, offset);
            text += buf;
        }
        text += '>';
    }
    return text;
}

bool GdbAddressNaming::symbolFromAddress(uint64_t addr, SymbolInfo *out,
                                         uint64_t *offset) const {
    // The function of the innermost block at the address, with or without the Thumb bit: a
    // block of a function's own variables has none, and the symbolic name is taken then.
    const FunctionRange *block = innermostAt(addr & ~uint64_t{1});
    out->type = nullptr;
    out->typeName.clear();
    if (block && block->kind != BlockKind::Lexical) {
        out->name = block->name;
        out->kind = SymbolKind::Function;
        out->address = block->entry;
        out->size = block->high - block->low;
        if (offset) {
            *offset = 0;
        }
        return true;
    }
    std::string name;
    int64_t symbolOffset = 0;
    if (!symbolic(addr, &name, &symbolOffset)) {
        return false;
    }
    out->kind = SymbolKind::Label;
    out->address = addr;
    out->size = 0;
    if (symbolOffset < 0) {
        // Printed "<f-1>": the whole text is the name.
        out->name = name + std::to_string(symbolOffset);
        symbolOffset = 0;
    } else {
        out->name = name;
    }
    if (offset) {
        *offset = static_cast<uint64_t>(symbolOffset);
    }
    return true;
}

std::vector<std::string> GdbAddressNaming::procedures(uint64_t addr) const {
    std::vector<const FunctionRange *> chain;
    for (const FunctionRange &f : functions_) {
        if (f.low > addr) {
            break;
        }
        if (addr < f.high && f.kind != BlockKind::Lexical) {
            chain.push_back(&f);
        }
    }
    std::sort(chain.begin(), chain.end(),
              [](const FunctionRange *a, const FunctionRange *b) { return a->depth > b->depth; });
    std::vector<std::string> names;
    names.reserve(chain.size());
    for (const FunctionRange *f : chain) {
        names.push_back(f->name);
    }
    if (names.empty()) {
        if (const LinkerSymbol *s = linkerSymbolAt(addr)) {
            names.push_back(s->name);
        }
    }
    return names;
}

} // namespace rimuhost
