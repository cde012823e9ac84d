// The host expression and command language over a small hand-made program.
#include "host/program/inferior.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace rimuhost {
namespace {

// Both regions are mapped with 0x1000 bytes. The tests count on 0x30000000, 0x40000000 and
// 0x50000000 lying outside them.
constexpr uint64_t kRam = 0x20000000;
constexpr uint64_t kFlash = 0x08000000;

// struct pair { char c; int i; };  struct pair g_pair = {7, -5};
// int g_arr[4] = {10, 20, 30, 40};  struct pair *g_ptr = &g_pair;
// struct pair *g_ptrs[2] = {&g_pair, 0};  unsigned char g_byte = 0xFE;  signed char g_sbyte = -2;
// int *g_wild = (int *)0x30000000;  struct flags { unsigned a:3, b:5; int s:4; } g_flags;
// typedef struct pair PAIR;  enum colour { RED, GREEN = 5 };
// functions main (0x08000100, 0x40 bytes) and helper (0x08000140); label __zarnbegin_reset.
std::unique_ptr<Inferior> smallProgram(bool bigEndian) {
    // The byte order is fixed at construction and applies to the multi-byte values written below.
    // The flags word is packed for little-endian, so a big-endian test has to write its own.
    auto t = std::make_unique<Inferior>(bigEndian);
    TypeTable &ty = t->types();
    // Mapping comes before the writes further down, since an access outside a mapped region fails.
    t->memory().map(kRam, 0x1000);
    t->memory().map(kFlash, 0x1000);

    // Members go in by declaration order and finish closes the layout. Here c is at 0 and i is
    // aligned to 4, giving 8 bytes, which is why g_pair.i is written at offset 4 below.
    CType *pair = ty.aggregate("pair", false);
    ty.addMember(pair, "c", ty.base("char"));
    ty.addMember(pair, "i", ty.base("int"));
    ty.finish(pair);
    ty.typedefName("PAIR", pair);

    CType *flags = ty.aggregate("flags", false);
    // The extra argument is the width in bits. The three fields take 3 + 5 + 4 = 12 bits and share
    // one 32-bit word.
    ty.addMember(flags, "a", ty.base("unsigned int"), 3);
    ty.addMember(flags, "b", ty.base("unsigned int"), 5);
    ty.addMember(flags, "s", ty.base("int"), 4);
    ty.finish(flags);

    CType *colour = ty.enumeration("colour");
    ty.addEnumerator(colour, "RED", 0);
    ty.addEnumerator(colour, "GREEN", 5);

    // A variable is only a name, a type and an address; its value is whatever the memory there
    // holds, so each one is written separately.
    t->addVariable("g_pair", pair, kRam + 0x00);
    t->writeUnsigned(kRam + 0x00, 1, 7);
    t->writeUnsigned(kRam + 0x04, 4, static_cast<uint32_t>(-5));
    t->addVariable("g_arr", ty.arrayOf(ty.base("int"), 4), kRam + 0x10);
    for (int i = 0; i < 4; ++i) {
        t->writeUnsigned(kRam + 0x10 + 4 * i, 4, 10 * (i + 1));
    }
    t->addVariable("g_ptr", ty.pointerTo(pair), kRam + 0x20);
    t->writeUnsigned(kRam + 0x20, 4, kRam);
    // Only element 0 is written. Element 1 stays null because newly mapped memory reads as zero.
    t->addVariable("g_ptrs", ty.arrayOf(ty.pointerTo(pair), 2), kRam + 0x24);
    t->writeUnsigned(kRam + 0x24, 4, kRam);
    t->addVariable("g_byte", ty.base("unsigned char"), kRam + 0x2C);
    t->writeUnsigned(kRam + 0x2C, 1, 0xFE);
    t->addVariable("g_sbyte", ty.base("signed char"), kRam + 0x2D);
    // The same byte as g_byte, so that only the signedness of the type decides between 254 and -2.
    t->writeUnsigned(kRam + 0x2D, 1, 0xFE);
    t->addVariable("g_wild", ty.pointerTo(ty.base("int")), kRam + 0x30);
    t->writeUnsigned(kRam + 0x30, 4, 0x30000000);
    t->addVariable("g_flags", flags, kRam + 0x34);
    // a = 5, b = 17, s = -3 (bits 8..11 = 0xD)
    t->writeUnsigned(kRam + 0x34, 4, 5u | (17u << 3) | (0xDu << 8));
    t->addVariable("g_colour", colour, kRam + 0x38);
    t->writeUnsigned(kRam + 0x38, 4, 5);
    // main ends at 0x140, exactly where helper starts, and helper ends at 0x160. The symbol lookup
    // test relies on both borders.
    t->addFunction("main", kFlash + 0x100, 0x40);
    t->addFunction("helper", kFlash + 0x140, 0x20);
    t->addLabel("__zarnbegin_reset", kFlash);
    // A macro is stored as text and evaluated when used. BUFFER_SIZE gives a number, while
    // GREETING is a string and so fails as a scalar expression.
    t->setMacro("BUFFER_SIZE", "0x40");
    t->setMacro("GREETING", "\"hi\"");
    // The innermost frame comes first: frame 0 is helper and frame 1 is main. $pc reads 0x08000148
    // from frame 0.
    t->setCallStack({{"helper", kFlash + 0x148}, {"main", kFlash + 0x110}});
    return t;
}

// One expression and its expected result. The value is held in 64 bits with signed results
// sign-extended, so -5 is compared as 0xFFFFFFFFFFFFFFFB even though its size is 4. When ok is
// false the last three fields are not looked at.
struct EvalCase {
    const char *expr;
    bool ok;
    uint64_t value;
    uint32_t size;
    bool isAddress;
};

// Pointer arithmetic scales by the element: &g_arr[1] + 2 is 0x14 + 2 * 4 = 0x1C from the start of
// RAM. The decimal casts are plain addresses, 536871168 being 0x20000100 and 4026531840 being
// 0xF0000000. Comparison follows C conversions, so g_sbyte < 0u is 0 because -2 turns into a large
// unsigned number. The prefix test below also walks this table, so a new row is tried there at
// every shorter length.
const EvalCase kEvalCases[] = {
    // variables read from memory, literals and arithmetic
    {"g_pair.i", true, static_cast<uint64_t>(-5), 4, false},
    {"g_pair.c", true, 7, 1, false},
    {"g_byte", true, 0xFE, 1, false},
    {"g_sbyte", true, static_cast<uint64_t>(-2), 1, false},
    {"g_arr[2]", true, 30, 4, false},
    {"g_arr[1] * 2 + 1", true, 41, 4, false},
    {"0x10 + 010 + 3", true, 27, 4, false},
    {"4294967296", true, 4294967296ull, 8, false},
    {"10 / 3 - 7 % 4", true, 0, 4, false},
    {"-1", true, static_cast<uint64_t>(-1), 4, false},
    // addresses, pointers and members
    {"&g_pair", true, kRam, 4, true},
    {"&g_arr[3]", true, kRam + 0x1C, 4, true},
    {"&g_arr[1] + 2", true, kRam + 0x1C, 4, true},
    {"g_arr", true, kRam + 0x10, 4, true},
    {"g_ptr->i", true, static_cast<uint64_t>(-5), 4, false},
    {"(*g_ptr).c", true, 7, 1, false},
    {"g_ptrs[0]->i", true, static_cast<uint64_t>(-5), 4, false},
    {"&((PAIR *)0x20000100)->i", true, kRam + 0x104, 4, true},
    {"&((struct pair *)0)->i", true, 4, 4, true},
    {"&((PAIR *)536871168)->c", true, kRam + 0x100, 4, true},
    {"&((PAIR *)4026531840)->i", true, 0xF0000004, 4, true},
    {"(unsigned char)0x1234", true, 0x34, 1, false},
    {"(int *)g_byte", true, 0xFE, 4, true},
    // sizeof of types and expressions, without reading memory
    {"sizeof(struct pair)", true, 8, 4, false},
    {"sizeof(PAIR)*sizeof(char)", true, 8, 4, false},
    {"sizeof(g_arr)", true, 16, 4, false},
    {"sizeof(((PAIR *)0x50000000)->c)", true, 1, 4, false},
    {"sizeof(*g_wild)", true, 4, 4, false},
    {"sizeof g_pair", true, 8, 4, false},
    {"sizeof(long long)", true, 8, 4, false},
    // bit-fields and enumerations
    {"g_flags.a", true, 5, 4, false},
    {"g_flags.b", true, 17, 4, false},
    {"g_flags.s", true, static_cast<uint64_t>(-3), 4, false},
    {"g_colour", true, 5, 4, false},
    {"GREEN + 1", true, 6, 4, false},
    // functions, labels, macros and host variables
    {"main", true, kFlash + 0x100, 4, true},
    {"&helper", true, kFlash + 0x140, 4, true},
    {"__zarnbegin_reset", true, kFlash, 4, true},
    {"&__zarnbegin_reset", true, kFlash, 4, true},
    {"__zarnbegin_reset + 0x10", true, kFlash + 0x10, 4, true},
    {"BUFFER_SIZE", true, 0x40, 4, false},
    {"_TARN_MAJOR_VERSION", true, 7, 4, false},
    {"$pc", true, kFlash + 0x148, 4, false},
    {"$T_sym_exists(main)", true, 1, 4, false},
    {"$T_sym_exists(rimu_cpu_pendsv_enter)", true, 0, 4, false},
    {"$_TARGET_OS", true, 0, 4, false},
    // comparisons, shifts, bitwise and logical operators; && and || do not read what they skip
    {"g_byte == 0xFE", true, 1, 4, false},
    {"g_sbyte < 0", true, 1, 4, false},
    {"g_sbyte < 0u", true, 0, 4, false},
    {"$pc >= __zarnbegin_reset && $pc < __zarnbegin_reset + 0x1000", true, 1, 4, false},
    {"g_ptr != 0", true, 1, 4, false},
    {"1 << 4 | 3", true, 19, 4, false},
    {"-16 >> 2", true, static_cast<uint64_t>(-4), 4, false},
    {"0xF0 & 0x3C ^ 1", true, 0x31, 4, false},
    {"0 && *g_wild", true, 0, 4, false},
    {"1 || *g_wild", true, 1, 4, false},
    {"1 && *g_wild", false, 0, 0, false},
    {"1 << 40", false, 0, 0, false},
    {"1 / 0", false, 0, 0, false},
    // failures: unknown symbol, type and member, non-scalar results, unmapped memory, syntax
    {"no_such_symbol", false, 0, 0, false},
    {"&((NO_TYPE *)0)->i", false, 0, 0, false},
    {"&((struct nope *)0)->i", false, 0, 0, false},
    {"&((PAIR *)0)->no_member", false, 0, 0, false},
    {"g_pair.i.x", false, 0, 0, false},
    {"g_pair", false, 0, 0, false},
    {"*g_ptr", false, 0, 0, false},
    {"*g_wild", false, 0, 0, false},
    {"((PAIR *)0x40000000)->i", false, 0, 0, false},
    {"g_pair.", false, 0, 0, false},
    {"g_arr[1", false, 0, 0, false},
    {"1 +", false, 0, 0, false},
    {"GREETING", false, 0, 0, false},
    {"$no_such_variable", false, 0, 0, false},
    {"PAIR", false, 0, 0, false},
    {"main(1)", false, 0, 0, false},
    {"", false, 0, 0, false},
};

TEST(Evaluate, ExpressionTable) {
    auto t = smallProgram(false);
    for (const EvalCase &c : kEvalCases) {
        SCOPED_TRACE(c.expr);
        EvalValue v;
        std::string error;
        bool ok = t->evaluate(c.expr, &v, &error);
        // ASSERT leaves the whole test, so the first case with the wrong outcome also ends the
        // rows after it. A wrong value further down is only recorded and the loop goes on.
        ASSERT_EQ(ok, c.ok) << error;
        if (ok) {
            EXPECT_EQ(v.value, c.value);
            EXPECT_EQ(v.size, c.size);
            EXPECT_EQ(v.isAddress, c.isAddress);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// Broken and hostile texts fail with an error instead of crashing or recursing without bound.
TEST(Evaluate, EveryPrefixAndDeepNestingFailCleanly) {
    auto t = smallProgram(false);
    for (const EvalCase &c : kEvalCases) {
        std::string expr = c.expr;
        // The length stops one short of the full text, which the table test already covers.
        for (size_t n = 0; n < expr.size(); ++n) {
            EvalValue v;
            std::string error;
            // Some prefixes are valid, such as "g_arr[1]" out of "g_arr[1] * 2 + 1", so success is
            // allowed and only a failure without a message counts as wrong. The view shares the
            // buffer of the full string and has no terminator at n, so the evaluator must go by
            // the view's length.
            if (!t->evaluate(std::string_view(expr).substr(0, n), &v, &error)) {
                EXPECT_FALSE(error.empty()) << expr.substr(0, n);
            }
        }
    }
    // Parentheses, minus signs and stars each nest in their own way, so each gets its own text of
    // 100000 levels.
    std::string deep(100000, '(');
    std::string error;
    EXPECT_FALSE(t->evaluate(deep + "1", nullptr, &error));
    EXPECT_FALSE(t->evaluate(std::string(100000, '-') + "1", nullptr, &error));
    EXPECT_FALSE(t->evaluate(std::string(100000, '*') + "g_ptr", nullptr, &error));
    // The depth limit must still let 100 nested parentheses through. The null result pointer shows
    // that a caller may ask for success or failure alone.
    EXPECT_TRUE(t->evaluate(std::string(100, '(') + "1" + std::string(100, ')'), nullptr, &error));
}

TEST(Evaluate, BigEndianReadsAndBitFields) {
    auto t = smallProgram(true);
    // Rewrite the values in big-endian order; bit-fields are allocated from the top bit down.
    t->writeUnsigned(kRam + 0x04, 4, static_cast<uint32_t>(-5));
    // Offset 0x10 + 8 is g_arr[2]. Four different bytes make a wrong order visible.
    t->writeUnsigned(kRam + 0x10 + 8, 4, 0x01020304);
    // Counted from the top, a takes bits 31 to 29, b bits 28 to 24 and s bits 23 to 20, which
    // makes the word 0xB1D00000.
    t->writeUnsigned(kRam + 0x34, 4, (5u << 29) | (17u << 24) | (0xDu << 20));
    const struct {
        const char *expr;
        uint64_t value;
    } cases[] = {
        {"g_pair.i", static_cast<uint64_t>(-5)},
        {"g_arr[2]", 0x01020304},
        {"g_flags.a", 5},
        {"g_flags.b", 17},
        {"g_flags.s", static_cast<uint64_t>(-3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        EvalValue v;
        std::string error;
        ASSERT_TRUE(t->evaluate(c.expr, &v, &error)) << error;
        EXPECT_EQ(v.value, c.value);
    }
    uint8_t raw[4];
    // Reading the raw bytes proves the order in memory. The evaluated values alone would also
    // match if writing and reading shared the same wrong order.
    ASSERT_TRUE(t->readMemory(kRam + 0x18, 4, raw));
    EXPECT_EQ(raw[0], 0x01);
    EXPECT_EQ(raw[3], 0x04);
}

// One command line and its expected text. The output is compared only when ok is true.
struct CommandCase {
    const char *command;
    bool ok;
    const char *output;
};

// E picks the frame that $_PROCEDURE reports. Bare E gives frame 0, even right after the row that
// chose frame 1, and E 2 fails because the stack has two frames. print ends its output with a
// newline and tprintf adds none. With /a, an address inside a variable or function prints as name
// plus offset, and 0x20000800, which no symbol covers, prints as a number. Too few arguments or a
// huge field width is an error.
const CommandCase kCommandCases[] = {
    {"E 1; tprintf(\"%s\", $_PROCEDURE);", true, "main"},
    {"E; tprintf(\"%s\", $_PROCEDURE);", true, "helper"},
    {"E 2; tprintf(\"%s\", $_PROCEDURE);", false, ""},
    {"tprintf(\"%d\", _TARN_MAJOR_VERSION)", true, "7"},
    {"tprintf(\"%d\", _TARN_MINOR_VERSION)", true, "2"},
    {"tprintf(\"%d\", _TARN_MICRO_VERSION)", true, "1"},
    {"tprintf(\"%d\", $_BRISK_VER)", true, "0"},
    {"tprintf(\"%d\", $_IS_SYSTEM_DUMP)", true, "0"},
    {"tprintf(\"%d\", g_pair.i)", true, "-5"},
    {"tprintf(\"%u %x|%04X\\n\", g_byte, 255, 10)", true, "254 ff|000A\n"},
    {"tprintf(\"%s=%d\", \"n\", 3)", true, "n=3"},
    {"tprintf(\"%d\", no_such_symbol)", false, ""},
    {"tprintf(\"%d %d\", 1)", false, ""},
    {"print /a &g_arr[2]+0", true, "g_arr+0x8\n"},
    {"print /a main+0", true, "main\n"},
    {"print /a 0x20000800", true, "0x20000800\n"},
    {"print /x g_byte", true, "0xfe\n"},
    {"print g_pair.i", true, "-5\n"},
    {"tprintf(\"%999999999s\", \"x\")", false, ""},
    {"tprintf(\"%-6s|%.2s\", \"ab\", \"xyz\")", true, "ab    |xy"},
    {"frobnicate", false, ""},
};

TEST(Evaluate, CommandTable) {
    // One program serves every row, so the rows run in order against the same state.
    auto t = smallProgram(false);
    for (const CommandCase &c : kCommandCases) {
        SCOPED_TRACE(c.command);
        std::string output;
        std::string error;
        bool ok = t->executeCommand(c.command, &output, &error);
        ASSERT_EQ(ok, c.ok) << error;
        if (ok) {
            EXPECT_EQ(output, c.output);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// Text between backquotes is run as a command and replaced by its output without the final
// newline; other text passes through. g_ptr+0 holds the address of g_pair, and an offset of zero
// is not printed. A failing command or a missing closing backquote fails the whole string.
TEST(Evaluate, StringSubstitution) {
    auto t = smallProgram(false);
    const struct {
        const char *text;
        bool ok;
        const char *result;
    } cases[] = {
        {"`print /a &g_arr[2]+0`", true, "g_arr+0x8"},
        {"`print /a g_ptr+0`", true, "g_pair"},
        {"at `print /a helper+4` now", true, "at helper+0x4 now"},
        {"plain text", true, "plain text"},
        {"`print /a nothing+0`", false, ""},
        {"`print /a main", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        std::string error;
        bool ok = t->evaluateString(c.text, &out, &error);
        ASSERT_EQ(ok, c.ok) << error;
        if (ok) {
            EXPECT_EQ(out, c.result);
        }
    }
}

TEST(Symbols, FromAddressPrefersObjectsOverLabels) {
    auto t = smallProgram(false);
    // This label shares its address with main, so the first case below has two candidates and must
    // return the function.
    t->addLabel("__zarnbegin_text", kFlash + 0x100);
    const struct {
        uint64_t addr;
        bool ok;
        const char *name;
        uint64_t offset;
    } cases[] = {
        {kFlash + 0x100, true, "main", 0}, {kFlash + 0x13F, true, "main", 0x3F},
        {kFlash + 0x160, false, "", 0},    {kFlash, true, "__zarnbegin_reset", 0},
        {kFlash + 4, false, "", 0},        {kRam + 0x26, true, "g_ptrs", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addr);
        SymbolInfo s;
        uint64_t offset = 0;
        // The name and offset are read only after a successful lookup.
        ASSERT_EQ(t->symbolFromAddress(c.addr, &s, &offset), c.ok);
        if (c.ok) {
            EXPECT_EQ(s.name, c.name);
            EXPECT_EQ(offset, c.offset);
        }
    }
}

// A range may cross from one region into the next if they touch, but an access that reaches
// unmapped space fails as a whole.
TEST(Memory, RangesOverAdjacentRegionsAndHoles) {
    Memory m;
    ASSERT_TRUE(m.map(0x1000, 0x10));
    ASSERT_TRUE(m.map(0x1010, 0x10));
    ASSERT_TRUE(m.map(0x2000, 0x10));
    EXPECT_FALSE(m.map(0x1008, 0x10));        // overlaps
    EXPECT_FALSE(m.map(0xFFFFFFF0ull, 0x20)); // leaves the address space
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Four bytes land in each of the two regions, which meet at 0x1010.
    EXPECT_TRUE(m.write(0x100C, 8, data));
    uint8_t back[8] = {};
    EXPECT_TRUE(m.read(0x100C, 8, back));
    EXPECT_EQ(0, std::memcmp(back, data, 8));
    uint8_t untouched[4] = {9, 9, 9, 9};
    EXPECT_FALSE(m.read(0x101E, 4, untouched)); // runs into the hole after 0x1020
    // The first two bytes of that range are mapped, yet none may be copied, so the caller's buffer
    // keeps its old content.
    EXPECT_EQ(untouched[0], 9);
    EXPECT_FALSE(m.read(0x0FFF, 1, untouched));
    // Only 0x200E and 0x200F are mapped here, so the write must be refused before its first byte
    // is stored.
    EXPECT_FALSE(m.write(0x200E, 4, data));
    EXPECT_TRUE(m.read(0x200E, 2, back));
    EXPECT_EQ(back[0], 0); // the failed write changed nothing
}

} // namespace
} // namespace rimuhost
