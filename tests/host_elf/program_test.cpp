// The test kernel's ELFs loaded and asked what the kernel module asks, each answer held against
// GDB's on the same ELF (one gdb-multiarch run per ELF with every question).
#include "gdb_check.h"
#include "host/elf/program_loader.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using hostelf::Question;
using namespace rimuhost;

// Builds one long list of questions for each ELF and holds the loaded program's answers against
// GDB's. The test loads the ELF into an Inferior and maps its loadable sections. Then questionsFor
// combines the fixed tables below with the ELF's symbol table, the member paths of the loaded
// types and the names found in the kernel's header. The whole list goes to hostelf::differences in
// one call, and the test passes when no line comes back. Loading has to come first, because the
// member questions are made from the loaded types.
const char *const kElfs[] = {"rimu_m32_frame", "rimu_l64_owner", "rimu_um64_frame",
                             "rimu_ul32_min"};

// The kernel's types the module sizes and walks; the last ones exist in no build.
const char *const kTypes[] = {
    "RIMU_TASK",   "RIMU_TIMER",  "RIMU_MUTEX",  "RIMU_SEM",           "RIMU_QUEUE",
    "RIMU_EFLAGS", "RIMU_BPOOL",  "RIMU_MPOOL",  "RIMU_OBJECT",        "RIMU_PENDING",
    "RIMU_BYTE",   "RIMU_UINT32", "RIMU_UINT16", "RIMU_TASK_STRUCT",   "struct RIMU_OBJECT_STRUCT",
    "struct RIMU_WAIT_LIST_STRUCT", "enum RIMU_OBJECT_TYPE", "unsigned long", "RIMU_TASK *",
    "RIMU_NO_SUCH_TYPE",         "struct RIMU_NO_SUCH"};

// Expressions of the forms the kernel module sends (from the recorded sessions); members a
// build lacks must fail as GDB fails them.
const char *const kExpressions[] = {
    "$T_sym_exists(__c_tls_init)",
    "$T_sym_exists(rimu_cpu_pendsv_enter)",
    "$T_sym_exists(rimu_no_such_symbol)",
    "&((RIMU_MPOOL *)0)->core",
    "&((RIMU_TASK *)0)->core",
    "&((RIMU_TASK *)0)->terminated",
    "&((RIMU_TASK *)0)->wait_timer.remaining_ticks",
    "&((RIMU_TASK *)0x20001858)->wait_timer.active.next",
    "&((RIMU_TASK *)536877144)->pending.parent",
    "&((RIMU_TIMER *)0)->repeat_ticks",
    "&((RIMU_MUTEX *)0x20000534)->core.pending.mask",
    "&((RIMU_MUTEX *)0x20000534)->core.u.pending.mask",
    "&((RIMU_SEM *)0x20000404)->core.pending.count",
    "&((RIMU_SEM *)0x20000404)->core.u.pending.head",
    "&((struct RIMU_OBJECT_STRUCT *)0)->pending.head",
    "&((struct RIMU_OBJECT_STRUCT *)0)->pending.mask",
    "&((struct RIMU_OBJECT_STRUCT *)0)->u.pending.mask",
    "&((struct RIMU_OBJECT_STRUCT *)0)->u.pending.head",
    "&((struct RIMU_OBJECT_STRUCT *)0x20000534)->created.next",
    "&((struct RIMU_OBJECT_STRUCT *)0x20000534)->name",
    "&((RIMU_TASK *)0)->no_such_member",
    "sizeof(((RIMU_TASK *)0x20001858)->status)",
    "sizeof(((RIMU_TASK *)0x20001858)->wait_timer.active.next)",
    "sizeof(((RIMU_MUTEX *)0x20000534)->core.pending.mask)",
    "sizeof(rimu_kernel_register_stack_offsets)",
    "sizeof(struct RIMU_WAIT_LIST_STRUCT)*sizeof(RIMU_BYTE)",
    "&rimu_kernel_object_list[1]",
    "&rimu_kernel_object_list[8]",
    "&rimu_kernel_timer_info.current_tick",
    "rimu_kernel_max_priorities",
    "rimu_kernel_osa_version",
    "rimu_kernel_reg_stack_size",
    "rimu_kernel_register_stack_offsets[14]",
    "__zarnbegin_reset",
    "__zarnend_reset",
    "___zarnbegin_reset",
    "__zarnbegin_ROM_reset",
    "__zarn_tls_rw_start",
    "__zarnbegin_stack",
    "main",
    "&main",
    "main+0",
    // Code labels of the linker script (text symbols without debug information), as the boot
    // range is asked for: a number where one is asked, as GDB's "(unsigned long) LABEL".
    "___zarnbegin_ROM_boottext",
    "___zarnend_ROM_boottext",
    "&___zarnbegin_ROM_boottext",
    "$T_sym_exists(___zarnbegin_ROM_boottext)",
    "(unsigned long) ___zarnend_ROM_boottext",
    "___zarnend_ROM_boottext - ___zarnbegin_ROM_boottext",
    "rimu_cpu_boot_early",
    "rimu_stop_boot_text",
    "rimu_cpu_interrupt",
    "&rimu_cpu_interrupt",
    "&rimu_cpu_pendsv_enter",
    "RIMU_OBJ_MUTEX",
    "RIMU_MAX_TASKS",
    "RIMU_WAIT_WORDS",
    "RIMU_PEND_AS_LIST + 1",
    "(RIMU_UINT32)-1",
    "(RIMU_BYTE)0x1ff",
    "-1",
    "sizeof(RIMU_TASK) * 2 + 1",
};

// The symbol table of an ELF: name, address (Thumb bit clear) and size.
struct ElfSymbol {
    std::string name;
    uint64_t address;
    // Zero is allowed, as for plain labels; questionsFor then asks nothing about the symbol's end.
    uint64_t size;
};

// Reads the symbols with libelf directly, so the names to ask about do not depend on the host's
// own loader. A file that cannot be opened or parsed gives an empty list. Names may repeat, and
// the caller drops the repeats.
std::vector<ElfSymbol> elfSymbols(const std::string &path) {
    std::vector<ElfSymbol> out;
    // libelf requires this call before elf_begin will work.
    elf_version(EV_CURRENT);
    int fd = ::open(path.c_str(), O_RDONLY);
    Elf *elf = fd >= 0 ? elf_begin(fd, ELF_C_READ, nullptr) : nullptr;
    for (Elf_Scn *scn = elf ? elf_nextscn(elf, nullptr) : nullptr; scn;
         scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        // Takes the full symbol table, which includes local symbols.
        if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data *data = elf_getdata(scn, nullptr);
        // Entry 0 of an ELF symbol table is the reserved null symbol. A table of 0x100 bytes with
        // 16-byte entries has 16 of them, so indexes 1 to 15 are read.
        for (size_t i = 1; data && i < shdr.sh_size / shdr.sh_entsize; ++i) {
            GElf_Sym sym;
            gelf_getsym(data, static_cast<int>(i), &sym);
            // For a symbol table, sh_link is the index of the section with its strings.
            const char *name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            int type = GELF_ST_TYPE(sym.st_info);
            // Names starting with '$' are Arm mapping symbols, which mark stretches of code or
            // data and name nothing in the program. Undefined symbols have no address here, and
            // file and section symbols are bookkeeping.
            if (!name || !*name || name[0] == '$' || sym.st_shndx == SHN_UNDEF ||
                type == STT_FILE || type == STT_SECTION) {
                continue;
            }
            // Arm ELF files set bit 0 of a Thumb function's value: 0x8001 stands for code at
            // 0x8000. Other symbol types keep their value, since an odd address can be real for
            // data.
            uint64_t address = type == STT_FUNC ? sym.st_value & ~1ull : sym.st_value;
            // Copies the name into a std::string, because elf_strptr points into memory that
            // elf_end releases.
            out.push_back({name, address, sym.st_size});
        }
    }
    if (elf) {
        elf_end(elf);
    }
    // elf_end does not close the descriptor, and fd may be open even when elf_begin failed.
    if (fd >= 0) {
        ::close(fd);
    }
    return out;
}

std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Every enumerator and #define of the kernel's header, by its text.
void headerNames(std::vector<std::pair<std::string, std::string>> *enumerators,
                 std::vector<std::string> *macros) {
    // The header is read as plain text without preprocessing, so names under an #if that a build
    // does not take are asked about too.
    std::ifstream in(std::string(RIMU_SOURCE_DIR) + "/firmware/rimu/rimu.h");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    // Matches enums with a tag; the body runs to the first closing brace, across lines.
    std::regex enumBlock(R"(enum\s+(\w+)\s*\{([^}]*)\})");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), enumBlock);
         it != std::sregex_iterator(); ++it) {
        std::string body = (*it)[2];
        // Consumes a value together with its name, so "A = 1, B" yields A and B and never 1.
        std::regex name(R"((\w+)\s*(=[^,]*)?(,|$))");
        for (auto n = std::sregex_iterator(body.begin(), body.end(), name);
             n != std::sregex_iterator(); ++n) {
            enumerators->emplace_back((*it)[1], (*n)[1]);
        }
    }
    // A function-like macro gives just its name, without the parameters.
    std::regex define(R"(#define\s+(\w+))");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), define); it != std::sregex_iterator();
         ++it) {
        macros->push_back((*it)[1]);
    }
}

// Functions and code labels printed with "print /a" as they are (the plugin adds "+0").
const char *const kAddressPrints[] = {"main", "rimu_cpu_boot_early", "___zarnbegin_ROM_boottext",
                                      "___zarnend_ROM_boottext"};

// Repeated questions do no harm; what matters is that the list is the same for both sides.
std::vector<Question> questionsFor(const Inferior &target, const std::string &elf) {
    std::vector<Question> q;
    for (const char *e : kExpressions) {
        q.push_back({"expr", e, ""});
        if (e[0] != '$') { // $T_sym_exists is the host's own, not GDB's syntax
            q.push_back({"printa", std::string(e) + "+0", ""});
        }
    }
    for (const char *e : kAddressPrints) {
        q.push_back({"printa", e, ""});
    }
    std::set<std::string> seen;
    for (const ElfSymbol &s : elfSymbols(elf)) {
        // Static functions or variables in different object files may share a name. The first one
        // in the table supplies the addresses asked about.
        if (!seen.insert(s.name).second) {
            continue;
        }
        q.push_back({"expr", "&" + s.name, ""});
        q.push_back({"expr", s.name, ""});
        q.push_back({"expr", "$T_sym_exists(" + s.name + ")", ""});
        q.push_back({"lookup", s.name, ""});
        // Probes the edges of the symbol: its start, the odd Thumb form, the next halfword, the
        // last byte and the first byte past the end. At 0x100 with size 8 that gives 0x100, 0x101,
        // 0x102, 0x107 and 0x108. With size 2 the set merges the overlaps and leaves three.
        std::set<uint64_t> addresses = {s.address, s.address + 1, s.address + 2};
        if (s.size > 0) {
            addresses.insert({s.address + s.size - 1, s.address + s.size});
        }
        for (uint64_t a : addresses) {
            q.push_back({"printa", hex(a), ""});
            q.push_back({"fromaddr", hex(a), "0"});
            q.push_back({"fromaddr", hex(a), "1"});
        }
    }
    // Fixed addresses asked whatever the symbols are, including both ends of the 32-bit range.
    for (uint64_t a : {0x0ull, 0x1ull, 0x20000000ull, 0x20009ff0ull, 0x3fffffull, 0xffffffffull}) {
        q.push_back({"printa", hex(a), ""});
        q.push_back({"fromaddr", hex(a), "0"});
    }
    for (const char *t : kTypes) {
        // Asked for the types no build has as well, where both sides must give the same failure.
        q.push_back({"size", t, ""});
        std::vector<std::pair<std::string, bool>> paths;
        hostelf::memberPaths(target.types().find(t), &paths);
        for (const auto &[path, viaAnonymous] : paths) {
            std::string spelled = t;
            // GDB's field look-up sees no member of an anonymous member by name.
            if (!viaAnonymous) {
                q.push_back({"field", spelled, path});
            }
            // The base that is not null shows that the offset is added to it: a member at offset 8
            // must give 0x20000108.
            q.push_back({"expr", "&((" + spelled + " *)0x20000100)->" + path, ""});
            // A null base is enough here, since sizeof does not evaluate its operand.
            q.push_back({"expr", "sizeof(((" + spelled + " *)0)->" + path + ")", ""});
        }
    }
    std::vector<std::pair<std::string, std::string>> enumerators;
    std::vector<std::string> macros;
    headerNames(&enumerators, &macros);
    for (const auto &[tag, name] : enumerators) {
        // The tag is asked bare and with "enum" in front, and the enumerator also on its own as an
        // expression, so the three ways to reach it are compared.
        q.push_back({"enum", tag, name});
        q.push_back({"enum", "enum " + tag, name});
        q.push_back({"expr", name, ""});
    }
    // An unknown enumerator, and below an unknown macro, check that the failures agree too.
    q.push_back({"enum", "RIMU_OBJECT_TYPE", "RIMU_NO_SUCH"});
    macros.push_back("RIMU_NO_SUCH_MACRO");
    for (const std::string &m : macros) {
        q.push_back({"macro", m, ""});
    }
    return q;
}

// The parameter is an ELF's name without folder or extension.
class ProgramAgainstGdb : public ::testing::TestWithParam<const char *> {};

TEST_P(ProgramAgainstGdb, AnswersAsGdbAnswers) {
    std::string elf = std::string(RIMU_BINARY_DIR) + "/firmware/" + GetParam() + ".elf";
    // A missing ELF or GDB skips the test, so a machine without the cross tools does not report a
    // failure.
    if (access(elf.c_str(), R_OK) != 0) {
        GTEST_SKIP() << elf << " is not built (arm-none-eabi-gcc missing?)";
    }
    if (!hostelf::haveTool("gdb-multiarch")) {
        GTEST_SKIP() << "gdb-multiarch is not installed";
    }
    Inferior target;
    std::string error;
    ASSERT_TRUE(loadProgram(elf, &target, &error)) << error;
    // Expressions that read a variable, such as rimu_kernel_max_priorities, need its initial bytes
    // in memory.
    hostelf::mapLoadableSections(elf, &target);
    std::vector<Question> questions = questionsFor(target, elf);
    std::vector<std::string> diff = hostelf::differences(target, elf, questions, &error);
    // Joins the differences into one message, so a single run shows them all.
    std::string all;
    for (const std::string &d : diff) {
        all += d + "\n";
    }
    EXPECT_TRUE(diff.empty()) << diff.size() << " of " << questions.size()
                              << " answers differ from GDB's:\n"
                              << all;
}

INSTANTIATE_TEST_SUITE_P(TestKernels, ProgramAgainstGdb, ::testing::ValuesIn(kElfs));

} // namespace
