// A small C program of awkward layouts (bit fields, anonymous members, a [3][4] array, unsigned
// enumerations with large values, qualifiers) built by gcc and clang at DWARF 2 to 5, loaded
// and held against GDB's answers on the same ELF.
#include "gdb_check.h"
#include "host/elf/program_loader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using hostelf::Question;
using namespace rimuhost;

// Compiles fixture.c once per compiler and DWARF version, loads the result into an Inferior and
// turns the tables below into questions. Member paths taken from the loaded types add further
// questions about offsets, addresses and sizes. hostelf::differences puts the whole list to GDB
// and to the Inferior, and the test passes when no answer differs. No expected values are written
// here: an error is a right answer wherever GDB gives one too.
struct Build {
    const char *name;
    const char *command; // %s: the source, %o: the output folder
};

// The -g3 level makes gcc record macro definitions, which the macro questions need. Fixed text and
// data addresses keep the sections where the test expects mapped memory.
const char *const kCompileGcc = "arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -g3 -O0 -nostdlib "
                                "-ffreestanding -Wl,-Ttext=0x1000 -Wl,-Tdata=0x20000000";
// This stops at an object file; the test links it with the ARM linker at the same addresses as the
// gcc build.
const char *const kCompileClang = "clang --target=arm-none-eabi -mcpu=cortex-m4 -mthumb -g3 -O0 "
                                  "-ffreestanding -c";

struct Variant {
    const char *name;
    bool clang;
    const char *dwarf;
};

const Variant kVariants[] = {
    {"gcc_dwarf2", false, "-gdwarf-2"},  {"gcc_dwarf3", false, "-gdwarf-3"},
    {"gcc_dwarf4", false, "-gdwarf-4"},  {"gcc_dwarf5", false, "-gdwarf-5"},
    {"clang_dwarf2", true, "-gdwarf-2"}, {"clang_dwarf4", true, "-gdwarf-4"},
    {"clang_dwarf5", true, "-gdwarf-5"},
};

// The last entry is a bare tag, which C would not accept as a type name; it checks that both sides
// treat it alike.
const char *const kTypes[] = {"struct bits",        "struct with_anonymous", "with_anonymous_t",
                              "const_t",            "struct node",           "union payload",
                              "enum small_flags",   "enum big_values",       "anon_enum_t",
                              "enum signed_values", "node"};

// Addresses check array strides: grid[2][3] is element 2 * 4 + 3 = 11, 44 bytes into grid. BIG_TOP
// + 1 checks signedness: 0xFFFFFFF0 taken as unsigned gives 4294967281, while a sign-extended
// value would give -15.
const char *const kExpressions[] = {
    "fixture_bits.a", "fixture_bits.b", "fixture_bits.c", "fixture_bits.d", "fixture_bits.e",
    "fixture_bits.f", "fixture_bits.g", "sizeof(fixture_bits.c)", "sizeof(fixture_bits.f)",
    "&fixture_bits.d", "&fixture_anonymous.as_int", "&fixture_anonymous.as_float",
    "fixture_anonymous.as_int", "fixture_anonymous.k", "fixture_anonymous.inner_a",
    "&fixture_anonymous.inner_b", "fixture_anonymous.cv", "&fixture_anonymous.cv",
    "&fixture_anonymous.grid[2][3]", "sizeof(fixture_anonymous.grid)",
    "sizeof(fixture_anonymous.grid[1])", "fixture_anonymous.grid[1][2]",
    "&fixture_anonymous.pointer", "sizeof(fixture_anonymous.text)", "fixture_const.head",
    "&fixture_nodes[1].payload.bytes[3]", "&fixture_nodes[1].big", "&fixture_nodes[1].anonymous",
    "sizeof(fixture_nodes)", "sizeof(fixture_nodes[0])", "fixture_signed", "FLAG_B", "FLAG_C",
    "BIG_HIGH", "BIG_TOP", "NEG_BIG", "ANON_SECOND", "(unsigned char)FLAG_C", "BIG_TOP + 1",
    "fixture_static", "*fixture_pointer", "fixture_pointer", "&fixture_volatile_array[4][1]",
    "sizeof(fixture_volatile_array[0])", "fixture_function", "&fixture_function",
    "FIXTURE_SIZE", "FIXTURE_DOUBLE", "sizeof(with_anonymous_t)", "sizeof(const_t)",
    "sizeof(enum big_values)", "sizeof(enum small_flags)", "sizeof(anon_enum_t)",
};

// Pairs of type and enumerator, with the enum keyword both present and left out. NOPE exists in no
// enumeration, so it asks about the failing lookup.
const char *const kEnumerators[][2] = {
    {"small_flags", "FLAG_B"},  {"enum small_flags", "FLAG_C"}, {"big_values", "BIG_HIGH"},
    {"big_values", "BIG_TOP"},  {"anon_enum_t", "ANON_SECOND"}, {"signed_values", "NEG_BIG"},
    {"signed_values", "NEG_ONE"}, {"small_flags", "NOPE"},
};

// FIXTURE_NONE is not defined in the fixture and covers the unknown name; FIXTURE_CALL covers a
// macro with a parameter.
const char *const kMacros[] = {"FIXTURE_SIZE", "FIXTURE_DOUBLE", "FIXTURE_TEXT", "FIXTURE_CALL",
                               "FIXTURE_NONE"};

// GoogleTest prints a failing parameter through this operator; without it the struct would be
// shown as raw bytes.
std::ostream &operator<<(std::ostream &out, const Variant &v) {
    return out << v.name;
}

class FixtureAgainstGdb : public ::testing::TestWithParam<Variant> {};

TEST_P(FixtureAgainstGdb, LayoutsAreGdbs) {
    const Variant &v = GetParam();
    if (!hostelf::haveTool("gdb-multiarch") || !hostelf::haveTool("arm-none-eabi-gcc")) {
        GTEST_SKIP() << "gdb-multiarch or arm-none-eabi-gcc is not installed";
    }
    if (v.clang && !hostelf::haveTool("clang")) {
        GTEST_SKIP() << "clang is not installed";
    }
    char folder[] = "/tmp/rimu_fixture_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    std::string source = std::string(RIMU_SOURCE_DIR) + "/tests/host_elf/fixture.c";
    std::string elf = dir + "/fixture.elf";
    // The clang commands are joined with &&, so a failed compilation fails the whole build and the
    // link is not tried.
    std::string build =
        v.clang ? std::string(kCompileClang) + " " + v.dwarf + " " + hostelf::quoted(source) +
                      " -o " + hostelf::quoted(dir + "/fixture.o") +
                      " && arm-none-eabi-ld -Ttext=0x1000 -Tdata=0x20000000 " +
                      hostelf::quoted(dir + "/fixture.o") + " -o " + hostelf::quoted(elf)
                : std::string(kCompileGcc) + " " + v.dwarf + " " + hostelf::quoted(source) +
                      " -o " + hostelf::quoted(elf);
    if (hostelf::runCommand(build + " 2>" + hostelf::quoted(dir + "/log")) != 0) {
        hostelf::runCommand("rm -rf " + hostelf::quoted(dir));
        // An installed clang may lack the ARM target, so its failure only skips the test. The
        // folder is removed beforehand because both macros return from the test.
        if (v.clang) {
            GTEST_SKIP() << "clang cannot build for arm-none-eabi here";
        }
        FAIL() << "cannot build the fixture: " << build;
    }
    Inferior target;
    std::string error;
    ASSERT_TRUE(loadProgram(elf, &target, &error)) << error;
    // Expressions such as fixture_bits.c read target memory, so the section contents must be in
    // place before questions are answered.
    hostelf::mapLoadableSections(elf, &target);

    std::vector<Question> q;
    for (const char *e : kExpressions) {
        q.push_back({"expr", e, ""});
    }
    for (const char *t : kTypes) {
        q.push_back({"size", t, ""});
        std::vector<std::pair<std::string, bool>> paths;
        hostelf::memberPaths(target.types().find(t), &paths);
        for (const auto &[path, viaAnonymous] : paths) {
            // Members reached through an anonymous one are not asked for as fields, only through
            // the address and sizeof expressions below.
            if (!viaAnonymous) {
                q.push_back({"field", t, path});
            }
            // The base address is only a starting point for arithmetic, since taking a member's
            // address reads nothing. In struct with_anonymous, as_int follows the 4-byte head,
            // giving 0x20000104.
            q.push_back({"expr", "&((" + std::string(t) + " *)0x20000100)->" + path, ""});
            q.push_back({"expr", "sizeof(((" + std::string(t) + " *)0)->" + path + ")", ""});
        }
    }
    for (const auto &e : kEnumerators) {
        q.push_back({"enum", e[0], e[1]});
    }
    for (const char *m : kMacros) {
        q.push_back({"macro", m, ""});
    }
    // GDB opens the ELF during this call, so the folder can be removed only afterwards.
    std::vector<std::string> diff = hostelf::differences(target, elf, q, &error);
    hostelf::runCommand("rm -rf " + hostelf::quoted(dir));
    std::string all;
    for (const std::string &d : diff) {
        all += d + "\n";
    }
    EXPECT_TRUE(diff.empty()) << diff.size() << " of " << q.size()
                              << " answers differ from GDB's:\n"
                              << all;
}

INSTANTIATE_TEST_SUITE_P(Compilers, FixtureAgainstGdb, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant> &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // variant names must keep to those.
                             return std::string(info.param.name);
                         });

} // namespace
