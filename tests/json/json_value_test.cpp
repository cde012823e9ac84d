// The value tree: member order and replacement, typed getters, bulk operations, growth.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "json_test_util.h"

namespace {
// Builds JSON trees by parsing or by constructor calls, changes and reads them through the object
// and array functions, and checks the written text, the outputs or the node fields. Ownership runs
// through all of it: a value accepted by a container is freed with that container, while a refused
// or taken value is left for the test to free. Trees returned by this helper belong to the caller
// too. A failed parse is recorded but does not stop the test, so null can be returned.
JsonValue *Parsed(const char *text) {
    JsonValue *value = json_parse(text, nullptr);
    EXPECT_NE(value, nullptr) << text;
    return value;
}

// 256 is 0x100, whose low byte is 0, so it becomes false although the argument is not zero. 2 has
// a nonzero low byte and becomes true.
TEST(Value, BooleanKeepsTheLowByte) {
    JsonValue *no = json_new_boolean(256);
    JsonValue *yes = json_new_boolean(2);
    EXPECT_EQ(no->payload.integer, 0);
    EXPECT_EQ(Written(yes), "true");
    json_free(no);
    json_free(yes);
}

// Adding never looks for an existing name, so two members "a" stand side by side. Setting changes
// the first match where it stands and leaves the later "a" : 3 alone; a name not found is
// appended.
TEST(Value, AddKeepsDuplicatesGetFindsFirstSetReplacesInPlace) {
    JsonValue *object = json_new_object();
    EXPECT_TRUE(json_object_add_int32(object, "a", 1));
    EXPECT_TRUE(json_object_add_int32(object, "b", 2));
    EXPECT_TRUE(json_object_add_int32(object, "a", 3));
    int32_t value = 0;
    EXPECT_TRUE(json_object_get_int32(object, "a", &value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(json_object_set(object, "a", json_new_string("x")));
    EXPECT_TRUE(json_object_set(object, "c", json_new_null()));
    EXPECT_EQ(Written(object), "{ \"a\" : \"x\", \"b\" : 2, \"a\" : 3, \"c\" : null }");
    // The index counts duplicates: a, b, a, c puts "c" at 3. Names are compared with case, so "A"
    // is not found.
    EXPECT_EQ(json_object_find(object, "c"), 3);
    EXPECT_EQ(json_object_find(object, "A"), -1);
    json_free(object);
}

// Removing "b" from the middle moves "c" down one slot, so the written order stays that of the
// remaining members.
TEST(Value, TakeKeepsOrderAndCanEmptyTheObject) {
    JsonValue *object = Parsed("{\"a\":1,\"b\":[2],\"c\":3}");
    JsonValue *taken = nullptr;
    EXPECT_TRUE(json_object_take(object, "b", &taken));
    EXPECT_EQ(Written(taken), "[ 2 ]");
    // A taken value no longer belongs to the object and needs its own free.
    json_free(taken);
    EXPECT_EQ(Written(object), "{ \"a\" : 1, \"c\" : 3 }");
    // The slot vacated by the shift is cleared, so no second pointer to "c" remains past the end.
    EXPECT_EQ(object->payload.members[2], nullptr);
    // A null destination is accepted and the member is still removed.
    EXPECT_TRUE(json_object_take(object, "a", nullptr));
    EXPECT_TRUE(json_object_take(object, "c", nullptr));
    EXPECT_FALSE(json_object_take(object, "c", nullptr));
    EXPECT_EQ(Written(object), "{  }");
    json_free(object);
}

// The same value is offered to several calls that must refuse it, for a wrong container kind or a
// null name. Had one of them kept or freed it, the single json_free at the end would release it a
// second time.
TEST(Value, RefusedValuesStayWithTheCaller) {
    JsonValue *array = json_new_array();
    JsonValue *object = json_new_object();
    JsonValue *value = json_new_integer(1);
    EXPECT_FALSE(json_object_add(array, "a", value));
    EXPECT_FALSE(json_object_add(object, nullptr, value));
    EXPECT_FALSE(json_object_set(array, "a", value));
    EXPECT_FALSE(json_object_add(object, "a", nullptr));
    EXPECT_FALSE(json_array_append(object, value));
    EXPECT_FALSE(json_array_append(array, nullptr));
    EXPECT_FALSE(json_object_add_int32(nullptr, "a", 1));
    // Searching a node that is not an object gives the same -1 as a name that is absent.
    EXPECT_EQ(json_object_find(value, "a"), -1);
    EXPECT_EQ(Written(array), "[  ]");
    EXPECT_EQ(Written(object), "{  }");
    json_free(value);
    json_free(array);
    json_free(object);
}

// Integer getters keep the low bits of the stored 64-bit number instead of checking its range.
// 4294967297 is 2^32 + 1, so its low 32 bits are 1, and -1 read as uint8 is 0xFF.
TEST(Value, TypedGettersTruncateAndCheckTheKind) {
    JsonValue *object = Parsed("{\"big\":4294967297,\"neg\":-1,\"flag\":true,\"text\":\"t\","
                               "\"all\":18446744073709551615}");
    int32_t i32 = 7;
    EXPECT_TRUE(json_object_get_int32(object, "big", &i32));
    EXPECT_EQ(i32, 1);
    // Reset to a marker so that the check after the failing calls proves the output was left
    // alone.
    i32 = 7;
    // A boolean is not accepted as an integer, although its payload is an integer field too. The
    // check on "neg" below covers the opposite direction.
    EXPECT_FALSE(json_object_get_int32(object, "flag", &i32));
    EXPECT_FALSE(json_object_get_int32(object, "text", &i32));
    EXPECT_FALSE(json_object_get_int32(object, "missing", &i32));
    EXPECT_FALSE(json_object_get_int32(object, "big", nullptr));
    EXPECT_EQ(i32, 7);
    uint8_t u8 = 0;
    int8_t i8 = 0;
    uint16_t u16 = 0;
    int16_t i16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    EXPECT_TRUE(json_object_get_uint8(object, "neg", &u8));
    EXPECT_TRUE(json_object_get_int8(object, "neg", &i8));
    EXPECT_TRUE(json_object_get_uint16(object, "neg", &u16));
    EXPECT_TRUE(json_object_get_int16(object, "neg", &i16));
    EXPECT_TRUE(json_object_get_uint32(object, "neg", &u32));
    EXPECT_TRUE(json_object_get_uint64(object, "all", &u64));
    EXPECT_EQ(u8, 0xFF);
    EXPECT_EQ(i8, -1);
    EXPECT_EQ(u16, 0xFFFF);
    EXPECT_EQ(i16, -1);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(u64, UINT64_MAX);
    int32_t flag = 5;
    EXPECT_FALSE(json_object_get_boolean(object, "neg", &flag));
    EXPECT_EQ(flag, 5);
    EXPECT_TRUE(json_object_get_boolean(object, "flag", &flag));
    EXPECT_EQ(flag, 1);
    const char *text = nullptr;
    EXPECT_FALSE(json_object_get_string(object, "neg", &text));
    EXPECT_TRUE(json_object_get_string(object, "text", &text));
    EXPECT_STREQ(text, "t");
    json_free(object);
}

// Signed inputs are sign-extended and unsigned ones zero-extended to 64 bits, so the same 32
// one-bits are written as -1 from int32 and as 4294967295 from uint32. At uint64 there is no wider
// type to go to, and the maximum is written as -1.
TEST(Value, TypedSettersWidenBySignedness) {
    JsonValue *object = json_new_object();
    json_object_add_int32(object, "i32", -1);
    json_object_add_uint32(object, "u32", 0xFFFFFFFFu);
    json_object_add_uint16(object, "u16", 0xFFFF);
    json_object_add_uint8(object, "u8", 0xFF);
    json_object_add_uint64(object, "u64", UINT64_MAX);
    // 0x100 has a zero low byte and therefore becomes false.
    json_object_add_boolean(object, "b", 0x100);
    EXPECT_EQ(Written(object), "{ \"i32\" : -1, \"u32\" : 4294967295, \"u16\" : 65535, \"u8\" : "
                               "255, \"u64\" : -1, \"b\" : false }");
    json_free(object);
}

TEST(Value, BulkAppendsConvertEachValue) {
    JsonValue *array = json_new_array();
    const int8_t i8[] = {-1};
    const uint8_t u8[] = {0xFF};
    const int16_t i16[] = {-2};
    const uint32_t u32[] = {0xFFFFFFFFu};
    const int64_t i64[] = {INT64_MIN};
    const uint64_t u64[] = {UINT64_MAX};
    const uint8_t flags[] = {0, 2};
    // A null entry does not fail the call; it is stored as the text "(null)", not as a JSON null.
    const char *const texts[] = {"s", nullptr};
    EXPECT_TRUE(json_array_append_int8s(array, i8, 1));
    EXPECT_TRUE(json_array_append_uint8s(array, u8, 1));
    EXPECT_TRUE(json_array_append_int16s(array, i16, 1));
    EXPECT_TRUE(json_array_append_uint32s(array, u32, 1));
    EXPECT_TRUE(json_array_append_int64s(array, i64, 1));
    EXPECT_TRUE(json_array_append_uint64s(array, u64, 1));
    EXPECT_TRUE(json_array_append_booleans(array, flags, 2));
    EXPECT_TRUE(json_array_append_strings(array, texts, 2));
    // A null source with a nonzero count is refused. A count of 0 succeeds and appends nothing,
    // unlike the bulk reads, which refuse it. The ten elements written below show that these calls
    // left no trace.
    EXPECT_FALSE(json_array_append_int32s(array, nullptr, 1));
    EXPECT_TRUE(json_array_append_uint8s(array, u8, 0));
    EXPECT_FALSE(json_array_append_uint8s(nullptr, u8, 1));
    EXPECT_EQ(Written(array), "[ -1, 255, -2, 4294967295, -9223372036854775808, -1, false, true, "
                              "\"s\", \"(null)\" ]");
    json_free(array);
}

// Range and pointer checks come before any copying, but kinds are checked element by element, so a
// failed read can leave a partly filled output.
TEST(Value, BulkReadsCheckTheRangeAndStopAtTheFirstWrongKind) {
    JsonValue *array = Parsed("[1,\"s\",3,true,false]");
    int32_t values[3] = {9, 9, 9};
    EXPECT_FALSE(json_array_get_int32s(array, 0, values, 0));
    // Start 3 plus count 3 reaches 6, past the five elements.
    EXPECT_FALSE(json_array_get_int32s(array, 3, values, 3));
    // In 32 bits, 1 + UINT32_MAX wraps to 0, which would pass a plain check of the sum against the
    // count.
    EXPECT_FALSE(json_array_get_int32s(array, 1, values, UINT32_MAX));
    EXPECT_FALSE(json_array_get_int32s(array, 0, nullptr, 1));
    EXPECT_EQ(values[0], 9);
    // Element 0 is copied before the string at index 1 stops the read, so values becomes 1, 9, 9.
    EXPECT_FALSE(json_array_get_int32s(array, 0, values, 3));
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 9);
    EXPECT_TRUE(json_array_get_int32s(array, 2, values, 1));
    EXPECT_EQ(values[0], 3);
    uint8_t flags[2] = {7, 7};
    EXPECT_TRUE(json_array_get_booleans(array, 3, flags, 2));
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    const char *texts[1] = {nullptr};
    EXPECT_TRUE(json_array_get_strings(array, 1, texts, 1));
    EXPECT_STREQ(texts[0], "s");
    EXPECT_FALSE(json_array_get_strings(array, 0, texts, 1));
    json_free(array);

    // The bulk reads narrow as the single getters do: 4294967297 gives 1 in 8 or 32 bits and stays
    // whole in 64, and -1 gives all one-bits in the unsigned types.
    array = Parsed("[-1, 4294967297]");
    uint8_t u8[2];
    int8_t i8[2];
    int16_t i16[2];
    uint32_t u32[2];
    int64_t i64[2];
    uint64_t u64[2];
    EXPECT_TRUE(json_array_get_uint8s(array, 0, u8, 2));
    EXPECT_TRUE(json_array_get_int8s(array, 0, i8, 2));
    EXPECT_TRUE(json_array_get_int16s(array, 0, i16, 2));
    EXPECT_TRUE(json_array_get_uint32s(array, 0, u32, 2));
    EXPECT_TRUE(json_array_get_int64s(array, 0, i64, 2));
    EXPECT_TRUE(json_array_get_uint64s(array, 0, u64, 2));
    EXPECT_EQ(u8[0], 0xFF);
    EXPECT_EQ(i8[1], 1);
    EXPECT_EQ(i16[0], -1);
    EXPECT_EQ(u32[1], 1u);
    EXPECT_EQ(i64[1], 4294967297);
    EXPECT_EQ(u64[0], UINT64_MAX);
    json_free(array);
}

TEST(Value, SlotsDoubleWhenFull) {
    JsonValue *array = json_new_array();
    JsonValue *object = json_new_object();
    EXPECT_EQ(array->capacity, 4u);
    EXPECT_EQ(object->capacity, 4u);
    // Entry i is the capacity after i + 1 insertions. Growth happens when a full container
    // receives one more: the fifth goes from 4 to 8 and the ninth from 8 to 16.
    const uint32_t expected[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
    for (uint32_t i = 0; i < 9; ++i) {
        json_array_append(array, json_new_integer(i));
        json_object_add_null(object, std::to_string(i).c_str());
        EXPECT_EQ(array->capacity, expected[i]) << "append " << i + 1;
        EXPECT_EQ(object->capacity, expected[i]) << "add " << i + 1;
    }
    EXPECT_EQ(array->count, 9u);
    // Finding the last name at index 8 shows that members are still in order after two growths.
    EXPECT_EQ(json_object_find(object, "8"), 8);
    json_free(array);
    json_free(object);
}

// Freed blocks are kept per thread for reuse; a tree may still be built on one thread and
// freed on another, and nothing may stay behind when the threads end.
TEST(Value, TreesMayChangeThreads) {
    JsonValue *tree = nullptr;
    // The tree pointer is captured by reference, so it may be read here only after join. The
    // five-element array exceeds the initial four slots, so growth also happens on the builder
    // thread.
    std::thread builder([&tree] {
        tree = json_parse(
            "{\"a\":[1,2,3,4,5],\"a long member name beyond the short block size\":{}}", nullptr);
    });
    builder.join();
    ASSERT_NE(tree, nullptr);
    std::thread releaser([tree] { json_free(tree); });
    releaser.join();
    // Building once more on the main thread checks that allocation still works after both other
    // threads have ended.
    JsonValue *again = json_parse("[{\"b\":null}]", nullptr);
    EXPECT_EQ(Written(again), "[ { \"b\" : null } ]");
    json_free(again);
}

// A string node may hold a null text, which is kept as null here rather than replaced by "(null)"
// as in the bulk append. Freeing must cope with that and with a null node.
TEST(Value, FreeAcceptsAbsentNodesAndStringsWithoutText) {
    json_free(nullptr);
    JsonValue *none = json_new_string(nullptr);
    EXPECT_EQ(none->payload.text, nullptr);
    json_free(none);
}
} // namespace
