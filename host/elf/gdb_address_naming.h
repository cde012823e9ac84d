// Names addresses as GDB names them in a program: the function whose DWARF range holds the
// address, else the linker symbol table's nearest symbol in the address's section, with GDB's
// preferences among symbols at one address and its handling of sizes.
#pragma once

#include "host/program/inferior.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rimuhost {

class GdbAddressNaming final : public AddressNaming {
  public:
    // A linker symbol as GDB keeps it: Thumb function values with bit 0 clear.
    struct LinkerSymbol {
        std::string name;
        uint64_t address = 0;
        uint64_t size = 0;
        int section = 0;
        bool code = false;     // in an executable section
        bool absolute = false; // SHN_ABS: never names an address
    };
    // An address range of a function, of a function inlined into it or of a block of its
    // own variables, from DWARF as the compiler or assembler wrote it (an assembler's Thumb
    // functions start at an odd address there, and GDB keeps it so).
    enum class BlockKind { Function, Inlined, Lexical };
    struct FunctionRange {
        uint64_t low = 0;
        uint64_t high = 0;
        uint64_t entry = 0;
        std::string name; // the function's, or the inlined function's
        BlockKind kind = BlockKind::Function;
        int depth = 0; // 0 for the function, nested blocks deeper
    };
    struct Section {
        uint64_t base = 0;
        uint64_t size = 0;
        int index = 0;
    };

    void addSymbol(LinkerSymbol symbol) { symbols_.push_back(std::move(symbol)); }
    void addFunction(FunctionRange range) { functions_.push_back(std::move(range)); }
    void addSection(Section section) { sections_.push_back(section); }
    // Sorts what was added; call once after the last add.
    void finish();

    std::string addressText(uint64_t addr) const override;
    bool symbolFromAddress(uint64_t addr, SymbolInfo *out, uint64_t *offset) const override;
    std::vector<std::string> procedures(uint64_t addr) const override;

    // The symbol and offset GDB prints inside "<...>"; false when it prints none.
    bool symbolic(uint64_t addr, std::string *name, int64_t *offset) const;
    // The function (not a block inside it) whose range holds the address.
    const FunctionRange *functionAt(uint64_t addr) const;
    // The innermost block holding the address, as GDB's block_for_pc finds it.
    const FunctionRange *innermostAt(uint64_t addr) const;
    const LinkerSymbol *linkerSymbolAt(uint64_t addr) const;

  private:
    const Section *sectionAt(uint64_t addr) const;

    std::vector<LinkerSymbol> symbols_; // by address, then name
    std::vector<FunctionRange> functions_;
    std::vector<Section> sections_;
};

} // namespace rimuhost
