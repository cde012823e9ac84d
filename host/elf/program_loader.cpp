// The program loader: DWARF units into the target's types and symbols, .debug_macro into its
// macros, .symtab into its labels and into GDB's naming of addresses.
#include "host/elf/program_loader.h"

#include "host/elf/dwarf_types.h"
#include "host/elf/elf_file.h"
#include "host/elf/gdb_address_naming.h"

#include <dwarf.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace rimuhost {

namespace {

// The macros of one unit, in the order its define and undef entries leave them.
struct UnitMacros {
    Dwarf *dwarf = nullptr;
    std::map<std::string, std::string> defined;
    std::set<Dwarf_Off> imported; // each imported table once, however often it is imported
};

int macroEntry(Dwarf_Macro *macro, void *arg) {
    auto *unit = static_cast<UnitMacros *>(arg);
    unsigned int opcode = 0;
    if (dwarf_macro_opcode(macro, &opcode) != 0) {
        return DWARF_CB_OK;
    }
    if (opcode == DW_MACRO_import) {
        Dwarf_Attribute attr;
        Dwarf_Word offset = 0;
        if (dwarf_macro_param(macro, 0, &attr) == 0 && dwarf_formudata(&attr, &offset) == 0 &&
            unit->imported.insert(offset).second) {
            ptrdiff_t token = DWARF_GETMACROS_START;
            while ((token = dwarf_getmacros_off(unit->dwarf, offset, macroEntry, unit, token)) >
                   0) {
            }
        }
        return DWARF_CB_OK;
    }
    bool define = opcode == DW_MACRO_define || opcode == DW_MACRO_define_strp ||
                  opcode == DW_MACRO_define_strx || opcode == DW_MACRO_define_sup;
    bool undef = opcode == DW_MACRO_undef || opcode == DW_MACRO_undef_strp ||
                 opcode == DW_MACRO_undef_strx || opcode == DW_MACRO_undef_sup;
    if (!define && !undef) {
        return DWARF_CB_OK;
    }
    Dwarf_Word line = 0;
    const char *text = nullptr;
    if (dwarf_macro_param1(macro, &line) != 0 || dwarf_macro_param2(macro, nullptr, &text) != 0 ||
        !text) {
        return DWARF_CB_OK;
    }
    std::string_view entry(text);
    size_t end = entry.find_first_of(" (");
    std::string name(entry.substr(0, end));
    if (undef) {
        unit->defined.erase(name);
    } else if (end != std::string_view::npos && entry[end] == '(') {
        // A function-like macro has no value by its name alone.
        unit->defined.erase(name);
    } else {
        unit->defined[name] = end == std::string_view::npos ? "" : std::string(entry.substr(end + 1));
    }
    return DWARF_CB_OK;
}

class Loader {
  public:
    Loader(const ElfFile &file, Inferior &target)
        : file_(file), target_(target), types_(target.types(), file.bigEndian()) {}

    bool run(std::string *error);

  private:
    void unit(Dwarf_Die *cu);
    void variable(Dwarf_Die *die);
    void function(Dwarf_Die *die);
    void macros(Dwarf_Die *cu);
    void linkerSymbols();
    void innerBlocks(Dwarf_Die *die, const std::string &function, int depth);
    void globalSymbols();
    uint64_t clipToUnit(uint64_t start, uint64_t end) const;

    const ElfFile &file_;
    Inferior &target_;
    DwarfTypes types_;
    std::unique_ptr<GdbAddressNaming> naming_ = std::make_unique<GdbAddressNaming>();
    std::map<std::string, uint64_t, std::less<>> globalAddresses_;
    std::map<std::string, const CType *, std::less<>> declared_;
    std::vector<std::pair<uint64_t, uint64_t>> unitRanges_; // of the unit being read
};

bool Loader::run(std::string *error) {
    globalSymbols();
    Dwarf_Off offset = 0, next = 0;
    size_t headerSize = 0;
    while (dwarf_next_unit(file_.dwarf(), offset, &next, &headerSize, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        if (dwarf_offdie(file_.dwarf(), offset + headerSize, &cu) &&
            dwarf_tag(&cu) == DW_TAG_compile_unit) {
            unit(&cu);
        }
        offset = next;
    }
    linkerSymbols();
    target_.types().settle();
    naming_->finish();
    target_.setAddressNaming(std::move(naming_));
    target_.setDialect(Dialect::Gdb);
    (void)error;
    return true;
}

// GDB finds a function's block only inside its unit's ranges: an assembler's Thumb function
// starts at an odd address and so reaches one byte past the unit's end, which GDB does not
// count as the function's.
uint64_t Loader::clipToUnit(uint64_t start, uint64_t end) const {
    for (const auto &[low, high] : unitRanges_) {
        if (start >= low && start < high) {
            return std::min(end, high);
        }
    }
    return end;
}

void Loader::unit(Dwarf_Die *cu) {
    unitRanges_.clear();
    Dwarf_Addr base = 0, start = 0, end = 0;
    for (ptrdiff_t at = 0; (at = dwarf_ranges(cu, at, &base, &start, &end)) > 0;) {
        unitRanges_.emplace_back(start, end);
    }
    Dwarf_Die child;
    if (dwarf_child(cu, &child) == 0) {
        do {
            switch (dwarf_tag(&child)) {
            case DW_TAG_variable:
                variable(&child);
                break;
            case DW_TAG_subprogram:
                function(&child);
                break;
            case DW_TAG_base_type:
            case DW_TAG_typedef:
            case DW_TAG_structure_type:
            case DW_TAG_union_type:
            case DW_TAG_enumeration_type:
                // Every type of the unit, used or not, so that its name finds it.
                types_.convert(&child);
                break;
            default:
                break;
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }
    macros(cu);
}

// The static address of a variable: a location of one DW_OP_addr (or DW_OP_addrx).
static bool staticAddress(Dwarf_Die *die, uint64_t *out) {
    Dwarf_Attribute attr;
    if (!dwarf_attr(die, DW_AT_location, &attr)) {
        return false;
    }
    Dwarf_Op *ops = nullptr;
    size_t count = 0;
    if (dwarf_getlocation(&attr, &ops, &count) != 0 || count != 1) {
        return false;
    }
    if (ops[0].atom == DW_OP_addr) {
        *out = ops[0].number;
        return true;
    }
    if (ops[0].atom == DW_OP_addrx || ops[0].atom == DW_OP_GNU_addr_index) {
        Dwarf_Attribute address;
        Dwarf_Addr value = 0;
        if (dwarf_getlocation_attr(&attr, ops, &address) == 0 &&
            dwarf_formaddr(&address, &value) == 0) {
            *out = value;
            return true;
        }
    }
    return false;
}

void Loader::variable(Dwarf_Die *die) {
    // A definition after a declaration names its declaration with DW_AT_specification and
    // carries no name or type itself: dwarf_diename and the integrated attributes follow it.
    if (dieFlag(die, DW_AT_declaration)) {
        // A symbol the program only declares ("extern char end[];", defined by the linker)
        // has the declared type at the symbol table's address.
        if (const char *name = dwarf_diename(die)) {
            declared_.emplace(name, types_.typeOf(die));
        }
        return;
    }
    const char *name = dwarf_diename(die);
    uint64_t address = 0;
    if (!name || !staticAddress(die, &address)) {
        return;
    }
    auto kept = globalAddresses_.find(name);
    if (kept != globalAddresses_.end() && kept->second != address) {
        return;
    }
    target_.addVariable(name, types_.typeOf(die), address);
}

void Loader::function(Dwarf_Die *die) {
    const char *name = dwarf_diename(die);
    if (!name || dieFlag(die, DW_AT_declaration)) {
        return;
    }
    // Every range of the function names its addresses; it starts at DW_AT_entry_pc, else
    // DW_AT_low_pc, else its lowest range.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    Dwarf_Addr base = 0, start = 0, end = 0;
    for (ptrdiff_t at = 0; (at = dwarf_ranges(die, at, &base, &start, &end)) > 0;) {
        end = clipToUnit(start, end);
        if (end > start) {
            ranges.emplace_back(start, end);
        }
    }
    if (ranges.empty()) {
        return;
    }
    uint64_t first = ranges[0].first, last = ranges[0].second;
    for (const auto &[low, high] : ranges) {
        first = std::min(first, low);
        last = std::max(last, high);
    }
    Dwarf_Addr low = 0;
    Dwarf_Attribute attr;
    uint64_t entry = first;
    if (dwarf_attr(die, DW_AT_entry_pc, &attr) && dwarf_formaddr(&attr, &low) == 0) {
        entry = low;
    } else if (dwarf_lowpc(die, &low) == 0) {
        entry = low;
    }
    for (const auto &[from, to] : ranges) {
        naming_->addFunction({from, to, entry, name, GdbAddressNaming::BlockKind::Function, 0});
    }
    innerBlocks(die, name, 1);
    // Where the linker kept another definition of the name (a weak one overridden), the
    // symbol table's address says which one the program uses.
    auto kept = globalAddresses_.find(name);
    if (kept != globalAddresses_.end() && (kept->second & ~uint64_t{1}) != (entry & ~uint64_t{1})) {
        return;
    }
    target_.addFunction(name, entry, last - first, types_.functionType(die));
}

// The blocks GDB makes inside a function: one per inlined call, and one per lexical block
// that declares variables of its own.
void Loader::innerBlocks(Dwarf_Die *die, const std::string &function, int depth) {
    Dwarf_Die child;
    if (depth > 64 || dwarf_child(die, &child) != 0) {
        return;
    }
    do {
        int tag = dwarf_tag(&child);
        if (tag != DW_TAG_inlined_subroutine && tag != DW_TAG_lexical_block) {
            continue;
        }
        bool inlined = tag == DW_TAG_inlined_subroutine;
        bool ownVariables = false;
        Dwarf_Die inner;
        if (!inlined && dwarf_child(&child, &inner) == 0) {
            do {
                ownVariables = ownVariables || dwarf_tag(&inner) == DW_TAG_variable;
            } while (!ownVariables && dwarf_siblingof(&inner, &inner) == 0);
        }
        const char *inlinedName = inlined ? dwarf_diename(&child) : nullptr;
        if (inlined || ownVariables) {
            Dwarf_Addr base = 0, start = 0, end = 0, low = 0;
            uint64_t entry = 0;
            bool first = true;
            for (ptrdiff_t at = 0; (at = dwarf_ranges(&child, at, &base, &start, &end)) > 0;) {
                if (first) {
                    entry = dwarf_lowpc(&child, &low) == 0 ? low : start;
                    first = false;
                }
                naming_->addFunction({start, clipToUnit(start, end), entry,
                                      inlinedName ? inlinedName : function,
                                      inlined ? GdbAddressNaming::BlockKind::Inlined
                                              : GdbAddressNaming::BlockKind::Lexical,
                                      depth});
            }
        }
        innerBlocks(&child, function, depth + 1);
    } while (dwarf_siblingof(&child, &child) == 0);
}

void Loader::macros(Dwarf_Die *cu) {
    UnitMacros unit;
    unit.dwarf = file_.dwarf();
    ptrdiff_t token = DWARF_GETMACROS_START;
    while ((token = dwarf_getmacros(cu, macroEntry, &unit, token)) > 0) {
    }
    // Each unit repeats the command-line and shared header macros; the first unit's stay.
    for (const auto &[name, text] : unit.defined) {
        std::string existing;
        if (!target_.macroText(name, &existing)) {
            target_.setMacro(name, text);
        }
    }
}

// Mapping symbols ($a, $t, $d and their "$x.n" forms) mark code and data, not places.
static bool isMappingSymbol(std::string_view name) {
    return name.size() >= 2 && name[0] == '$' && (name[1] == 'a' || name[1] == 't' ||
                                                  name[1] == 'd') &&
           (name.size() == 2 || name[2] == '.');
}

static bool isIdentifier(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

// The addresses of the global and weak symbols, to tell a kept definition from one the linker
// overrode.
void Loader::globalSymbols() {
    Elf *elf = file_.elf();
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) {
            continue;
        }
        Elf_Data *data = elf_getdata(scn, nullptr);
        for (size_t i = 1; data && i < shdr.sh_size / shdr.sh_entsize; ++i) {
            GElf_Sym sym;
            int bind = 0;
            if (!gelf_getsym(data, static_cast<int>(i), &sym) || sym.st_shndx == SHN_UNDEF ||
                ((bind = GELF_ST_BIND(sym.st_info)) != STB_GLOBAL && bind != STB_WEAK)) {
                continue;
            }
            const char *name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            if (name && *name) {
                globalAddresses_.emplace(name, sym.st_value);
            }
        }
    }
}

void Loader::linkerSymbols() {
    Elf *elf = file_.elf();
    std::vector<bool> executable;
    size_t sectionCount = 0;
    elf_getshdrnum(elf, &sectionCount);
    executable.assign(sectionCount, false);
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr)) {
            continue;
        }
        size_t index = elf_ndxscn(scn);
        if ((shdr.sh_flags & SHF_ALLOC) && shdr.sh_size > 0) {
            naming_->addSection({shdr.sh_addr, shdr.sh_size, static_cast<int>(index)});
        }
        if (index < executable.size()) {
            executable[index] = (shdr.sh_flags & SHF_EXECINSTR) != 0;
        }
    }
    const CType *codeType = target_.types().function("int (void)");
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data *data = elf_getdata(scn, nullptr);
        size_t count = shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
        for (size_t i = 1; data && i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) {
                continue;
            }
            int type = GELF_ST_TYPE(sym.st_info);
            // Thread-local symbols have no address without a thread.
            if (sym.st_shndx == SHN_UNDEF || type == STT_SECTION || type == STT_FILE ||
                type == STT_TLS) {
                continue;
            }
            const char *name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            if (!name || !*name || isMappingSymbol(name)) {
                continue;
            }
            bool absolute = sym.st_shndx == SHN_ABS;
            bool code = !absolute && sym.st_shndx < executable.size() && executable[sym.st_shndx];
            // A Thumb function's value has bit 0 set; GDB keeps every symbol in code at an
            // even address.
            uint64_t address = sym.st_value;
            if (code || type == STT_FUNC || type == STT_GNU_IFUNC) {
                address &= ~uint64_t{1};
            }
            naming_->addSymbol({name, address, sym.st_size, static_cast<int>(sym.st_shndx), code,
                                absolute});
            // Symbols DWARF does not describe: code has GDB's type of a function without
            // debug information, anything else no type (its value is its address). A name
            // that is no C identifier ("buf.3", a static inside a function) names addresses
            // only.
            if (isIdentifier(name)) {
                auto declared = declared_.find(name);
                const CType *type = declared != declared_.end() ? declared->second
                                    : code                      ? codeType
                                                                : nullptr;
                target_.addLabel(name, address, type, sym.st_size);
            }
        }
    }
}

} // namespace

bool loadProgram(const std::string &elfPath, Inferior *target, std::string *error) {
    ElfFile file;
    return file.open(elfPath, error) && loadProgram(file, target, error);
}

bool loadProgram(const ElfFile &file, Inferior *target, std::string *error) {
    if (file.bigEndian() != target->bigEndian()) {
        if (error) {
            *error = file.path() + ": the program is " +
                     (file.bigEndian() ? "big-endian" : "little-endian") +
                     " but the target was made for the other byte order";
        }
        return false;
    }
    Loader loader(file, *target);
    return loader.run(error);
}

} // namespace rimuhost
