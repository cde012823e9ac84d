// Symbol, type and expression services and the typed-value routines, against a scripted host.
#include <cmath>
#include <cstring>

#include "scripted_host.h"
#include "base/gen.h"

namespace {
using scripted::Hex;
using scripted::Request;

// Every test gets a fresh context and an empty queue from the fixture, and the expected request
// ids start again at 0 in each one. TearDown fails when queued answers remain, so a test must
// queue as many answers as its calls will consume.
class SymbolsTest : public scripted::ServicesTest {};

// A value of the type with every value byte set to ee.
OSA_Value Preset(int32_t type) {
    // The fill makes untouched bytes visible in a later hex comparison. For type 0 it also leaves
    // a meaningless text pointer, so the text may be read or freed after a call that stored one,
    // not after a failed one.
    OSA_Value value;
    value.type = type;
    memset(value.value.bytes, 0xEE, sizeof value.value.bytes);
    return value;
}

struct EvalCase {
    const char *name;
    int32_t type;
    const char *answer;
    // What the service call returns: the host's "return" number, or 1 when a needed member is
    // missing or has the wrong kind.
    int32_t status;
    // Eight bytes in memory order, written as a little-endian machine holds them: 74565 is
    // 0x12345, its low two bytes are 0x2345, and they appear as 4523.
    const char *bytes; // the value bytes afterwards, absent for a text value
    const char *text;  // the value's text for type 0
};

// Integer types take a JSON number and drop the high bits: 4294967297 is 0x100000001, so type 6
// stores 1 and leaves the upper four bytes at ee. Types 0, 8 and 9 take a JSON text instead. The
// output is stored before "return" is judged, so a row can end with status 1 or 9 and still have
// changed bytes.
const EvalCase kEvaluations[] = {
    {"type 6 keeps the low 32 bits", 6, R"("output" : 4294967297, "return" : 0)", 0,
     "01000000eeeeeeee", nullptr},
    {"type 1 keeps one byte", 1, R"("output" : 511, "return" : 0)", 0, "ffeeeeeeeeeeeeee", nullptr},
    {"type 4 keeps two bytes", 4, R"("output" : 74565, "return" : 0)", 0, "4523eeeeeeeeeeee",
     nullptr},
    {"type 7 low then high half", 7, R"("output" : 8589934593, "return" : 0)", 0,
     "0100000002000000", nullptr},
    {"type 11 all 64 bits", 11, R"("output" : -2, "return" : 0)", 0, "feffffffffffffff", nullptr},
    {"host status passes through", 6, R"("output" : 3, "return" : 9)", 9, "03000000eeeeeeee",
     nullptr},
    {"missing return", 6, R"("output" : 3)", 1, "03000000eeeeeeee", nullptr},
    {"integer type with a text output", 6, R"("output" : "3", "return" : 0)", 1, "eeeeeeeeeeeeeeee",
     nullptr},
    {"failed decode ignores the return", 6, R"("return" : 5)", 1, "eeeeeeeeeeeeeeee", nullptr},
    {"text type with an integer output", 0, R"("output" : 3, "return" : 0)", 1, "eeeeeeeeeeeeeeee",
     nullptr},
    {"text type copies the text", 0, R"("output" : "main+0x4", "return" : 0)", 0, nullptr,
     "main+0x4"},
    {"type 9 reads a double", 9, R"("output" : "1.5", "return" : 0)", 0, "000000000000f83f",
     nullptr},
    {"type 9 with an empty text", 9, R"("output" : "", "return" : 0)", 1, "eeeeeeeeeeeeeeee",
     nullptr},
    {"type 9 text that does not scan keeps the bytes", 9, R"("output" : "zz", "return" : 0)", 0,
     "eeeeeeeeeeeeeeee", nullptr},
    {"type 8 reads a float into four bytes", 8, R"("output" : "2.5", "return" : 0)", 0,
     "00002040eeeeeeee", nullptr},
    {"unknown type code", 12, R"("output" : 3, "return" : 0)", 1, "eeeeeeeeeeeeeeee", nullptr},
};

TEST_F(SymbolsTest, ExpressionEvalAsksFor64BitsAndStoresByTypeCode) {
    // The id keeps counting across the rows because they share one context, while the recorded
    // requests are cleared for each row so that Sent() holds exactly one.
    int id = 0;
    for (const EvalCase &c : kEvaluations) {
        SCOPED_TRACE(c.name);
        scripted::g_requests.clear();
        Answer(c.answer);
        OSA_Value value = Preset(c.type);
        EXPECT_EQ(OSA_Service_ExpressionEval(context, "x", &value), c.status);
        // Rows without an expected text must not reach the free: their bytes are an integer, a
        // floating-point number or the ee fill, not a pointer.
        if (c.text != nullptr) {
            EXPECT_STREQ(value.value.text, c.text);
            OsaMemFree(context, value.value.text);
        } else {
            EXPECT_EQ(Hex(value.value.bytes, 8), c.bytes);
        }
        // valueType is 11 in every row, whatever type the value has. The narrowing to the value's
        // own type happens on this side, after the answer arrives.
        EXPECT_EQ(Sent(), std::vector<std::string>{Request(
                              id++, "OSA_Service_ExpressionEval",
                              R"("expression" : "x", "valueType" : 11, "searchFlag" : 0)")});
    }
}

// With a null value the answer needs no "output", and the host's return comes back as the status.
// The trailing 3 travels as searchFlag, which the previous test shows to be 0 when the argument is
// left out.
TEST_F(SymbolsTest, ExpressionEvalWithoutAValueDecodesNothing) {
    Answer(R"("return" : 0)");
    EXPECT_EQ(OSA_Service_ExpressionEval(context, "$pc", nullptr, 3), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{
                          Request(0, "OSA_Service_ExpressionEval",
                                  R"("expression" : "$pc", "valueType" : 11, "searchFlag" : 3)")});
}

// Shared by the StringEval and CommandExec tests, whose rows differ mainly in whether a missing
// text is an error when there is no place for it.
struct TextServiceCase {
    const char *name;
    // False passes a null pointer as the output argument.
    bool withPlace;
    const char *answer;
    int32_t status;
    const char *text; // what the place holds afterwards
};

// A missing "value" gives status 1 even when the caller passed no place for it, unlike "output" in
// CommandExec. In the last row the copy is made before the missing "return" is noticed, so a
// caller can own a text although the status is 1.
TEST_F(SymbolsTest, StringEvalAlwaysNeedsItsValue) {
    const TextServiceCase cases[] = {
        {"copied", true, R"("value" : "0x10 <main>", "return" : 0)", 0, "0x10 <main>"},
        {"missing with a place", true, R"("return" : 0)", 1, nullptr},
        {"missing without a place", false, R"("return" : 0)", 1, nullptr},
        {"present without a place", false, R"("value" : "v", "return" : 2)", 2, nullptr},
        {"kept when return is missing", true, R"("value" : "v")", 1, "v"},
    };
    int id = 0;
    for (const TextServiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::g_requests.clear();
        Answer(c.answer);
        char *text = nullptr;
        // The quote inside the input must be escaped on its way into the JSON text, so a"b is
        // expected in the request with a backslash before the quote.
        EXPECT_EQ(OSA_Service_StringEval(context, "a\"b", c.withPlace ? &text : nullptr), c.status);
        EXPECT_STREQ(text, c.text);
        // Runs whatever the status was, since a failed call may have stored a text; in rows that
        // stored nothing it passes null.
        OsaMemFree(context, text);
        EXPECT_EQ(Sent(), std::vector<std::string>{
                              Request(id++, "OSA_Service_StringEval", R"("input" : "a\"b")")});
    }
}

// Without a place for the output, an answer holding just "return" is complete and its number, 4 in
// the last row, is passed through. With a place, the same kind of answer gives 1.
TEST_F(SymbolsTest, CommandExecNeedsTheOutputOnlyWhenAskedFor) {
    const TextServiceCase cases[] = {
        {"output copied", true, R"("output" : "main", "return" : 0)", 0, "main"},
        {"output missing", true, R"("return" : 0)", 1, nullptr},
        {"no place, no output needed", false, R"("return" : 4)", 4, nullptr},
    };
    int id = 0;
    for (const TextServiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::g_requests.clear();
        Answer(c.answer);
        char *output = nullptr;
        EXPECT_EQ(OSA_Service_CommandExec(context, "E; tprintf(\"%s\", $_PROCEDURE);", 1,
                                          c.withPlace ? &output : nullptr),
                  c.status);
        EXPECT_STREQ(output, c.text);
        OsaMemFree(context, output);
        EXPECT_EQ(
            Sent(),
            std::vector<std::string>{Request(
                id++, "OSA_Service_CommandExec",
                R"("command" : "E; tprintf(\"%s\", $_PROCEDURE);", "outputMask" : 1, "allowBpOps" : 0, "searchFlag" : 0)")});
    }
    // The three rows used ids 0 to 2, so this call is number 3. Its last argument becomes
    // searchFlag, while allowBpOps stays 0.
    Answer(R"("return" : 0)");
    EXPECT_EQ(OSA_Service_CommandExec(context, "go", 2, nullptr, 1), 0);
    // The last row's request is still recorded, because the clearing happens at the start of a
    // row; hence back() and not a comparison of the whole list.
    EXPECT_EQ(Sent().back(),
              Request(3, "OSA_Service_CommandExec",
                      R"("command" : "go", "outputMask" : 2, "allowBpOps" : 0, "searchFlag" : 1)"));
}

TEST_F(SymbolsTest, SymbolLookupReadsTheAddressBeforeTheStorageClass) {
    struct Case {
        const char *name;
        // Either both output pointers are passed or both are null.
        bool withPlaces;
        const char *answer;
        int32_t status;
        // -1 here and in storageClass means the service left the place untouched, as both start at
        // -1.
        int64_t address;
        int32_t storageClass;
    };
    // 4294967298 is 2^32 + 2, so the 32-bit storage class becomes 2. In the third row the storage
    // class 3 is present but stays unread, because the missing address ends the decoding first; in
    // the fourth the address 16 is kept despite the failure.
    const Case cases[] = {
        {"no places need no members", false, R"("return" : 0)", 0, -1, -1},
        {"both read, storage class cut to 32 bits", true,
         R"("address" : 4096, "storageClass" : 4294967298, "return" : 0)", 0, 4096, 2},
        {"missing address stops before the storage class", true,
         R"("storageClass" : 3, "return" : 0)", 1, -1, -1},
        {"missing storage class", true, R"("address" : 16, "return" : 0)", 1, 16, -1},
    };
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::g_requests.clear();
        Answer(c.answer);
        int64_t address = -1;
        int32_t storageClass = -1;
        EXPECT_EQ(OSA_Service_SymbolLookup(context, "rimu_kernel_object_list",
                                           c.withPlaces ? &address : nullptr,
                                           c.withPlaces ? &storageClass : nullptr),
                  c.status);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(storageClass, c.storageClass);
        EXPECT_EQ(Sent(),
                  std::vector<std::string>{Request(id++, "OSA_Service_SymbolLookup",
                                                   R"("name" : "rimu_kernel_object_list")")});
    }
}

// The places are filled in the order byteOffset, byteWidth, bitOffset, bitWidth, and a null place
// makes its member optional.
TEST_F(SymbolsTest, StructFieldSearchStopsAtTheFirstMissingMember) {
    // bitOffset is left out on purpose, while the bitWidth after it is present.
    Answer(R"("byteOffset" : 8, "byteWidth" : 4, "bitWidth" : 3, "return" : 0)");
    int32_t places[4] = {77, 77, 77, 77};
    EXPECT_EQ(OSA_Service_StructFieldSearch(context, "RIMU_TASK", "core", 1, &places[0], &places[1],
                                            &places[2], &places[3]),
              1);
    // The start value 77 tells the outcomes apart: 8 and 4 were read, the missing bitOffset was
    // set to -1, and bitWidth was not reached, so it keeps 77 although the answer holds a 3.
    EXPECT_EQ(std::vector<int32_t>(places, places + 4), (std::vector<int32_t>{8, 4, -1, 77}));

    // byteWidth and bitOffset are missing here too, but their places are null, so decoding goes on
    // to bitWidth and the host's 6 is returned.
    Answer(R"("byteOffset" : 8, "bitWidth" : 3, "return" : 6)");
    int32_t offset = 77, bitWidth = 77;
    EXPECT_EQ(OSA_Service_StructFieldSearch(context, "RIMU_TASK", "core", 0, &offset, nullptr,
                                            nullptr, &bitWidth),
              6);
    EXPECT_EQ(offset, 8);
    EXPECT_EQ(bitWidth, 3);
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{
                  Request(0, "OSA_Service_StructFieldSearch",
                          R"("structName" : "RIMU_TASK", "fieldName" : "core", "useOsaSym" : 1)"),
                  Request(1, "OSA_Service_StructFieldSearch",
                          R"("structName" : "RIMU_TASK", "fieldName" : "core", "useOsaSym" : 0)"),
              }));
}

TEST_F(SymbolsTest, NameMacroEnumAndSizeServicesNeedTheirValueWhenAskedFor) {
    // The seven answers are used up in the order of the calls below, so adding or moving a call
    // means moving its answer and renumbering the expected ids.
    Answer(R"("name" : "rimu_timer_expired", "return" : 0)");
    Answer(R"("return" : 0)");
    Answer(R"("value" : "0x20", "return" : 0)");
    Answer(R"("return" : 0)");
    Answer(R"("value" : -3, "return" : 0)");
    Answer(R"("value" : "4", "return" : 0)");
    Answer(R"("value" : 24, "return" : 2)");

    char *name = nullptr;
    EXPECT_EQ(OSA_Service_SymbolFromAddress(context, 0x8000, 6, &name), 0);
    EXPECT_STREQ(name, "rimu_timer_expired");
    OsaMemFree(context, name);
    // Cleared so that the null check after the failing call proves nothing was stored, and so that
    // the freed pointer is not kept.
    name = nullptr;
    EXPECT_EQ(OSA_Service_SymbolFromAddress(context, 0x8000, 6, &name), 1);
    EXPECT_EQ(name, nullptr);

    char *macro = nullptr;
    EXPECT_EQ(OSA_Service_MacroGet(context, "RIMU_MAX", 1, &macro), 0);
    EXPECT_STREQ(macro, "0x20");
    OsaMemFree(context, macro);
    // A null place needs no "value" member, so the bare "return" is enough.
    EXPECT_EQ(OSA_Service_MacroGet(context, "RIMU_MAX", 1, nullptr), 0);

    int64_t enumValue = 0;
    EXPECT_EQ(OSA_Service_EnumValueGet(context, "RIMU_STATE", "READY", 0, &enumValue), 0);
    EXPECT_EQ(enumValue, -3);

    int32_t size = 0;
    // The answer holds "4" as a text, not a number, so the call gives 1 and size keeps its 0.
    EXPECT_EQ(OSA_Service_StructSizeGet(context, "RIMU_TASK", 1, &size), 1);
    EXPECT_EQ(size, 0);
    // A nonzero host status does not hold back the value: 24 is stored and 2 is returned.
    EXPECT_EQ(OSA_Service_StructSizeGet(context, "RIMU_TASK", 1, &size), 2);
    EXPECT_EQ(size, 24);

    EXPECT_EQ(
        Sent(),
        (std::vector<std::string>{
            Request(0, "OSA_Service_SymbolFromAddress", R"("address" : 32768, "symbolType" : 6)"),
            Request(1, "OSA_Service_SymbolFromAddress", R"("address" : 32768, "symbolType" : 6)"),
            Request(2, "OSA_Service_MacroGet", R"("macroName" : "RIMU_MAX", "useOsaSym" : 1)"),
            Request(3, "OSA_Service_MacroGet", R"("macroName" : "RIMU_MAX", "useOsaSym" : 1)"),
            Request(4, "OSA_Service_EnumValueGet",
                    R"("enumName" : "RIMU_STATE", "enumMemberName" : "READY", "useOsaSym" : 0)"),
            Request(5, "OSA_Service_StructSizeGet", R"("name" : "RIMU_TASK", "useOsaSym" : 1)"),
            Request(6, "OSA_Service_StructSizeGet", R"("name" : "RIMU_TASK", "useOsaSym" : 1)"),
        }));
}

TEST_F(SymbolsTest, FormattedEvaluationSendsTheFilledExpression) {
    Answer(R"("output" : 4100, "return" : 0)");
    OSA_Value value = Preset(11);
    // The type argument 6 replaces the preset 11 in the value and decides how the output is
    // stored.
    EXPECT_EQ(
        OsaExprEvalFormatted(context, &value, 6, "&((%s *)%u)->%s", "RIMU_TASK", 4096u, "name"), 0);
    EXPECT_EQ(value.type, 6);
    EXPECT_EQ(value.value.u32, 4100u);

    Answer(R"("value" : "0x1000 <rimu_idle>", "return" : 0)");
    OSA_Value text = Preset(6);
    // Type 0 takes another route: the formatted expression is wrapped as `print /a x+0` and sent
    // through StringEval, whose answer carries "value" and not "output". The value then owns a
    // copied text that the caller frees.
    EXPECT_EQ(OsaExprEvalFormatted(context, &text, 0, "%s", "x"), 0);
    EXPECT_EQ(text.type, 0);
    EXPECT_STREQ(text.value.text, "0x1000 <rimu_idle>");
    OsaMemFree(context, text.value.text);

    EXPECT_EQ(
        Sent(),
        (std::vector<std::string>{
            Request(
                0, "OSA_Service_ExpressionEval",
                R"("expression" : "&((RIMU_TASK *)4096)->name", "valueType" : 11, "searchFlag" : 0)"),
            Request(1, "OSA_Service_StringEval", R"("input" : "`print /a x+0`")"),
        }));
}

TEST_F(SymbolsTest, FormattedEvaluationCutsLongExpressions) {
    const std::string longName(3000, 'n');
    // The formatted expression is cut to 2048 characters and the call still succeeds. The print
    // wrapper goes around the text after the cut, so its closing part survives and the whole input
    // is 10 + 2048 + 3 = 2061 characters long.
    const std::string cut(2048, 'n');
    Answer(R"("output" : 1, "return" : 0)");
    Answer(R"("value" : "p", "return" : 0)");
    OSA_Value value = Preset(6);
    EXPECT_EQ(OsaExprEvalFormatted(context, &value, 6, "%s", longName.c_str()), 0);
    OSA_Value text = Preset(0);
    EXPECT_EQ(OsaExprEvalFormatted(context, &text, 0, "%s", longName.c_str()), 0);
    OsaMemFree(context, text.value.text);
    EXPECT_EQ(
        Sent(),
        (std::vector<std::string>{
            Request(0, "OSA_Service_ExpressionEval",
                    "\"expression\" : \"" + cut + "\", \"valueType\" : 11, \"searchFlag\" : 0"),
            Request(1, "OSA_Service_StringEval", "\"input\" : \"`print /a " + cut + "+0`\""),
        }));
}

// The prefix picks the base: "0x10" gives 16, stored as 10000000, and "010" is octal and gives 8.
// Type 0 skips the conversion and keeps the text. With a nonzero host status the value stays as it
// was, unlike in ExpressionEval, which stores the output even then.
TEST_F(SymbolsTest, MacroValueConvertsInBaseZeroOrKeepsTheText) {
    struct Case {
        const char *name;
        int32_t type;
        const char *answer;
        int32_t status;
        const char *bytes;
        const char *text;
    };
    const Case cases[] = {
        {"hexadecimal", 6, R"("value" : "0x10", "return" : 0)", 0, "10000000eeeeeeee", nullptr},
        {"octal", 6, R"("value" : "010", "return" : 0)", 0, "08000000eeeeeeee", nullptr},
        {"negative", 11, R"("value" : "-1", "return" : 0)", 0, "ffffffffffffffff", nullptr},
        {"text kept", 0, R"("value" : "RIMU_ON", "return" : 0)", 0, nullptr, "RIMU_ON"},
        {"failure leaves the value", 6, R"("value" : "5", "return" : 3)", 3, "eeeeeeeeeeeeeeee",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Answer(c.answer);
        OSA_Value value = Preset(c.type);
        EXPECT_EQ(OsaMacroValueGet(context, "M", 0, &value), c.status);
        if (c.text != nullptr) {
            EXPECT_STREQ(value.value.text, c.text);
            // The kept text belongs to the caller, as with the evaluation services.
            OsaMemFree(context, value.value.text);
        } else {
            EXPECT_EQ(Hex(value.value.bytes, 8), c.bytes);
        }
    }
}

// Uses no fixture, because storing an integer needs neither a context nor a host.
TEST(ValueRoutines, SetIntegerWritesOnlyTheBytesOfItsType) {
    struct Case {
        int32_t type;
        int64_t v;
        int32_t status;
        const char *bytes;
    };
    // Wide values are cut to the width of the type without an error: 0x1FF becomes ff for type 1,
    // and 0x12345 becomes 0x2345 for type 3. Type 0 and the codes outside the known range, 12 and
    // -1, give 1 and write nothing.
    const Case cases[] = {
        {0, 1, 1, "eeeeeeeeeeeeeeee"},  {1, 0x1FF, 0, "ffeeeeeeeeeeeeee"},
        {2, -1, 0, "ffeeeeeeeeeeeeee"}, {3, 0x12345, 0, "4523eeeeeeeeeeee"},
        {5, -1, 0, "ffffffffeeeeeeee"}, {7, 0x0000000200000001, 0, "0100000002000000"},
        {10, 1, 0, "0100000000000000"}, {12, 1, 1, "eeeeeeeeeeeeeeee"},
        {-1, 1, 1, "eeeeeeeeeeeeeeee"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        OSA_Value value = Preset(c.type);
        EXPECT_EQ(OsaValueSetInteger(&value, c.v), c.status);
        EXPECT_EQ(Hex(value.value.bytes, 8), c.bytes);
    }
    // The integer is taken as unsigned before it becomes floating point: -1 turns into 2^64 - 1,
    // which rounds to 2^64 in both float and double, not into -1.0.
    OSA_Value single = Preset(8);
    EXPECT_EQ(OsaValueSetInteger(&single, -1), 0);
    EXPECT_FLOAT_EQ(single.value.f32, 1.8446744e19f);
    OSA_Value dbl = Preset(9);
    EXPECT_EQ(OsaValueSetInteger(&dbl, -1), 0);
    EXPECT_DOUBLE_EQ(dbl.value.f64, 18446744073709551616.0);
}

TEST(ValueRoutines, TypeSizes) {
    struct Case {
        int32_t type;
        // The size to use for type 7, whose width is not fixed. A value of 0 or below falls back
        // to 8, as the rows with 0 and -2 show.
        int32_t sizeOfType7;
        // -1 stands for a type without a fixed size, which covers type 0 and the unknown code 12.
        int32_t size;
    };
    const Case cases[] = {{0, 0, -1}, {1, 0, 1}, {2, 0, 1},  {3, 0, 2},  {4, 0, 2},
                          {5, 0, 4},  {6, 0, 4}, {7, 4, 4},  {7, 0, 8},  {7, -2, 8},
                          {8, 0, 4},  {9, 0, 8}, {10, 0, 8}, {11, 0, 8}, {12, 0, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(OsaValueTypeSize(c.type, c.sizeOfType7), c.size)
            << c.type << " " << c.sizeOfType7;
}

TEST_F(SymbolsTest, BitFieldExtractCountsFromTheOtherEndOnBigEndianTargets) {
    struct Case {
        bool bigEndianTarget;
        // Whether the target's byte order counts at all; when false, the offset runs from the low
        // bit even on a big-endian target.
        bool honour;
        uint64_t v;
        int32_t byteWidth, bitOffset, bitWidth;
        uint64_t result;
    };
    // For 0xAB with offset 4 and width 4, counting from the low end gives 0xAB >> 4 = 0xA; from
    // the high end the shift is 8 - 4 - 4 = 0, which gives 0xB. The 64-bit field and the offset of
    // 64 are edge cases: C++ does not define shifting a 64-bit value by 64, yet the results must
    // be the whole value and 0.
    const Case cases[] = {
        {false, true, 0xAB, 1, 4, 4, 0xA},
        {true, true, 0xAB, 1, 4, 4, 0xB},
        {true, false, 0xAB, 1, 4, 4, 0xA},
        {false, false, 0xABCD, 2, 0, 16, 0xABCD},
        {false, false, 0x8000000000000001u, 8, 0, 64, 0x8000000000000001u},
        {false, false, 0xF0, 1, 1, 3, 0},
        {false, false, 0x1, 8, 64, 1, 0},
    };
    for (const Case &c : cases) {
        // Set anew for each row, since the rows share one context and the flags would otherwise
        // carry over from the row before.
        SetByteOrders(c.bigEndianTarget, false);
        EXPECT_EQ(OsaBitFieldExtract(context, c.v, c.byteWidth, c.bitOffset, c.bitWidth, c.honour),
                  c.result)
            << std::hex << c.v << " offset " << c.bitOffset;
    }
}

} // namespace
