// Structure layouts against the offsets an ARM EABI C compiler gives.
#include "host/program/inferior.h"

#include <gtest/gtest.h>

namespace rimuhost {
namespace {

struct FieldCase {
    const char *structName;
    const char *field;
    uint64_t offset;
    uint64_t size;
    int32_t bitOffset;
    int32_t bitSize;
};

class Layout : public ::testing::Test {
  protected:
    void SetUp() override {
        TypeTable &ty = target.types();
        // struct ci { char c; int i; };                      c@0 i@4, size 8
        CType *ci = ty.aggregate("ci", false);
        ty.addMember(ci, "c", ty.base("char"));
        ty.addMember(ci, "i", ty.base("int"));
        ty.finish(ci);
        // struct cd { char c; double d; short s; };          d@8 (8-byte aligned), s@16, size 24
        CType *cd = ty.aggregate("cd", false);
        ty.addMember(cd, "c", ty.base("char"));
        ty.addMember(cd, "d", ty.base("double"));
        ty.addMember(cd, "s", ty.base("short"));
        ty.finish(cd);
        // union u { char c; int i; short s[3]; };            size 8 (6 rounded to int's 4)
        CType *u = ty.aggregate("u", true);
        ty.addMember(u, "c", ty.base("char"));
        ty.addMember(u, "i", ty.base("int"));
        ty.addMember(u, "s", ty.arrayOf(ty.base("short"), 3));
        ty.finish(u);
        // struct outer { short tag; struct ci inner; union u un; long long ll; char tail; };
        // tag@0 inner@4 (c@4 i@8) un@12 ll@24 tail@32, size 40
        CType *outer = ty.aggregate("outer", false);
        ty.addMember(outer, "tag", ty.base("short"));
        ty.addMember(outer, "inner", ci);
        ty.addMember(outer, "un", u);
        ty.addMember(outer, "ll", ty.base("long long"));
        ty.addMember(outer, "tail", ty.base("char"));
        ty.finish(outer);
        ty.typedefName("OUTER", outer);
        // struct ptrs { char tag; struct ci *p[3]; unsigned char n; };   p@4 (12 bytes) n@16, size
        // 20
        CType *ptrs = ty.aggregate("ptrs", false);
        ty.addMember(ptrs, "tag", ty.base("char"));
        ty.addMember(ptrs, "p", ty.arrayOf(ty.pointerTo(ci), 3));
        ty.addMember(ptrs, "n", ty.base("unsigned char"));
        ty.finish(ptrs);
        // struct bits { unsigned a:3; unsigned b:5; unsigned c:30; unsigned char d; };
        // a bits 0-2, b 3-7 of the word at 0; c does not fit the rest and starts the word at 4;
        // d after c at byte 8; size 12
        CType *bits = ty.aggregate("bits", false);
        ty.addMember(bits, "a", ty.base("unsigned int"), 3);
        ty.addMember(bits, "b", ty.base("unsigned int"), 5);
        ty.addMember(bits, "c", ty.base("unsigned int"), 30);
        ty.addMember(bits, "d", ty.base("unsigned char"));
        ty.finish(bits);
        // struct anon { int x; union { int y; char z; }; };  y and z @4 through the anonymous union
        CType *inner = ty.aggregate("", true);
        ty.addMember(inner, "y", ty.base("int"));
        ty.addMember(inner, "z", ty.base("char"));
        ty.finish(inner);
        CType *anon = ty.aggregate("anon", false);
        ty.addMember(anon, "x", ty.base("int"));
        ty.addMember(anon, "", inner);
        ty.finish(anon);
    }
    Inferior target;
};

TEST_F(Layout, FieldOffsetsAndSizes) {
    const FieldCase cases[] = {
        {"struct ci", "c", 0, 1, -1, -1},        {"ci", "i", 4, 4, -1, -1},
        {"struct cd", "d", 8, 8, -1, -1},        {"struct cd", "s", 16, 2, -1, -1},
        {"union u", "s", 0, 6, -1, -1},          {"OUTER", "inner", 4, 8, -1, -1},
        {"OUTER", "inner.i", 8, 4, -1, -1},      {"struct outer", "un", 12, 8, -1, -1},
        {"struct outer", "un.s", 12, 6, -1, -1}, {"outer", "ll", 24, 8, -1, -1},
        {"outer", "tail", 32, 1, -1, -1},        {"struct ptrs", "p", 4, 12, -1, -1},
        {"struct ptrs", "n", 16, 1, -1, -1},     {"struct bits", "a", 0, 4, 0, 3},
        {"struct bits", "b", 0, 4, 3, 5},        {"struct bits", "c", 4, 4, 0, 30},
        {"struct bits", "d", 8, 1, -1, -1},      {"struct anon", "z", 4, 1, -1, -1},
    };
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(std::string(c.structName) + "." + c.field);
        FieldInfo f;
        ASSERT_TRUE(target.structFieldFind(c.structName, c.field, &f));
        EXPECT_EQ(f.offset, c.offset);
        EXPECT_EQ(f.size, c.size);
        EXPECT_EQ(f.bitOffset, c.bitOffset);
        EXPECT_EQ(f.bitSize, c.bitSize);
    }
    FieldInfo f;
    EXPECT_FALSE(target.structFieldFind("struct ci", "x", &f));
    EXPECT_FALSE(target.structFieldFind("struct nope", "c", &f));
    EXPECT_FALSE(target.structFieldFind("int", "c", &f));
}

TEST_F(Layout, TypeSizes) {
    const struct {
        const char *name;
        uint64_t size;
    } cases[] = {
        {"struct ci", 8},          {"struct cd", 24},   {"union u", 8},     {"OUTER", 40},
        {"struct ptrs", 20},       {"struct bits", 12}, {"struct anon", 8}, {"long", 4},
        {"unsigned long long", 8}, {"long double", 8},  {"OUTER *", 4},     {"struct ci *[3]", 12},
        {"short [2][3]", 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t size = 0;
        ASSERT_TRUE(target.typeSize(c.name, &size));
        EXPECT_EQ(size, c.size);
    }
    uint64_t size = 0;
    EXPECT_FALSE(target.typeSize("void", &size));
    EXPECT_FALSE(target.typeSize("struct nope", &size));
    EXPECT_FALSE(target.typeSize("unsigned double", &size));
}

} // namespace
} // namespace rimuhost
