// The compact writer: spacing by kind and the byte escapes of texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json_test_util.h"
#include "base/gen.h"

namespace {
// Checks the exact text the JSON writer produces, from single escaped strings through every kind
// of value to objects written member by member. WrittenString covers one string, and Written from
// the shared helpers covers a tree. Each JsonOutput starts zeroed, gathers text by appending and
// is freed by whoever filled it. The last test holds the streaming calls to the same text as the
// tree writer.
std::string WrittenString(const char *text) {
    JsonOutput out{};
    json_write_string(&out, text);
    std::string written = json_output_text(&out);
    json_output_free(&out);
    return written;
}

TEST(Writer, EscapesBytesByTable) {
    struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"", "\"\""},
        {nullptr, "\"(null)\""},
        {"plain a/b ~", "\"plain a/b ~\""},
        {"\x08\x09\x0a\x0c\x0d", "\"\\b\\t\\n\\f\\r\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\x01\x07\x0b\x0e\x1f", "\"\\u0001\\u0007\\u000b\\u000e\\u001f\""},
        {"\x7f\x80\xe9\xff", "\"\\u007f\\u0080\\u00e9\\u00ff\""},
        {"line\n/", "\"line\\n/\""},
        {"run\xe9run", "\"run\\u00e9run\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WrittenString(c.text), c.expected) << (c.text ? c.text : "(absent)");
}

TEST(Writer, WritesEachKind) {
    JsonValue *object = json_new_object();
    json_object_add(object, "b2", json_new_boolean(2));
    // 256 is written as false while 2 is true, which fits a flag kept in a single byte: the low
    // byte of 256 is 0.
    json_object_add(object, "b256", json_new_boolean(256));
    // The smallest value has no positive counterpart in 64 bits, so a writer that negates before
    // printing would overflow here.
    json_object_add_int64(object, "min", INT64_MIN);
    json_object_add_int64(object, "max", INT64_MAX);
    // A null text is still a string and comes out quoted, unlike the null kind added next.
    json_object_add_string(object, "none", nullptr);
    json_object_add_null(object, "null");
    json_object_add(object, "obj", json_new_object());
    json_object_add(object, "arr", json_new_array());
    JsonValue *array = json_new_array();
    const int32_t numbers[] = {1, -2};
    json_array_append_int32s(array, numbers, 2);
    // Once added, the array belongs to the object, and the single json_free below releases the
    // whole tree.
    json_object_add(object, "nums", array);
    EXPECT_EQ(Written(object),
              "{ \"b2\" : true, \"b256\" : false, \"min\" : -9223372036854775808, \"max\" : "
              "9223372036854775807, \"none\" : \"(null)\", \"null\" : null, \"obj\" : {  }, "
              "\"arr\" : [  ], \"nums\" : [ 1, -2 ] }");
    json_free(object);
    EXPECT_EQ(Written(nullptr), "null");
}

TEST(Writer, AppendsToWhatTheOutputHolds) {
    JsonOutput out{};
    // %I64d is the 64-bit integer form this formatter takes, so the argument must be exactly that
    // wide.
    json_output_printf(&out, "%s=%I64d;", "id", static_cast<int64_t>(-5));
    JsonValue *value = json_new_string("x");
    json_write(&out, value);
    json_free(value);
    EXPECT_STREQ(json_output_text(&out), "id=-5;\"x\"");
    // A long text grows the block as often as needed.
    std::string longText(5000, 'z');
    json_write_string(&out, longText.c_str());
    EXPECT_EQ(std::string(json_output_text(&out)), "id=-5;\"x\"\"" + longText + "\"");
    // Taking the text hands the block to the caller, who frees it with gen_free. The output is
    // left empty with a null text pointer, yet it still reads as "" and may be freed again.
    char *taken = json_output_take(&out);
    EXPECT_EQ(out.text, nullptr);
    EXPECT_STREQ(json_output_text(&out), "");
    gen_free(taken);
    json_output_free(&out);
}
// An object written member by member is the text json_write gives the same object's tree.
TEST(Writer, MemberByMemberWritesWhatTheTreeWrites) {
    struct Member {
        const char *name;
        bool isText;
        int64_t integer;
        const char *text;
    };
    // The sets cover no member, one member and several, since separators differ between them. One
    // name holds a quote and a newline, so names must be escaped like values.
    const std::vector<std::vector<Member>> objects = {
        {},
        {{"context", false, 1, nullptr}},
        {{"context", false, -1, nullptr},
         {"expression", true, 0, "&((RIMU_TASK *)536874000)->stack_last"},
         {"valueType", false, INT64_MIN, nullptr},
         {"q\"n\n", true, 0, "\x01\xe9\"\\"},
         {"none", true, 0, nullptr},
         {"max", false, INT64_MAX, nullptr}},
    };
    for (const std::vector<Member> &members : objects) {
        JsonValue *tree = json_new_object();
        JsonOutput straight{};
        // With text already in the output, the writer cannot take an empty output as the sign of a
        // first member; the i == 0 flag has to say so.
        json_output_printf(&straight, "%s", "before:");
        json_write_object_begin(&straight);
        for (size_t i = 0; i < members.size(); ++i) {
            const Member &m = members[i];
            if (m.isText) {
                json_object_add_string(tree, m.name, m.text);
                json_write_member_string(&straight, i == 0, m.name, m.text);
            } else {
                json_object_add_int64(tree, m.name, m.integer);
                json_write_member_integer(&straight, i == 0, m.name, m.integer);
            }
        }
        json_write_object_end(&straight);
        EXPECT_EQ(std::string(json_output_text(&straight)), "before:" + Written(tree));
        json_output_free(&straight);
        json_free(tree);
    }
    JsonOutput number{};
    json_write_integer(&number, INT64_MIN);
    EXPECT_STREQ(json_output_text(&number), "-9223372036854775808");
    json_output_free(&number);
}
} // namespace
