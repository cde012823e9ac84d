// The host's scan of the plugin's request texts: what it accepts and what it keeps.
#include <gtest/gtest.h>

#include "host/wire/flat_request.h"
#include "host/wire/host_json.h"

#include <string>

namespace {

using rimuhost::FlatMember;
using rimuhost::FlatRequest;
using rimuhost::parseFlatRequest;

// Texts the scan must accept or refuse exactly as a strict general JSON reader does.
const char *const kValidityCases[] = {
    "",
    " ",
    "{}",
    " {} \n",
    "{} {}",
    "[]",
    "[1,2,[3,{}]]",
    "[1,]",
    "{\"a\":1,}",
    "{\"a\" 1}",
    "{a:1}",
    "{\"a\":01}",
    "{\"a\":-}",
    "{\"a\":1.}",
    "{\"a\":.5}",
    "{\"a\":+1}",
    "{\"a\":1e}",
    "{\"a\":1E+2}",
    "{\"a\":-0.5e-3}",
    "{\"a\":tru}",
    "{\"a\":nulls}",
    "{\"a\":\"\\x\"}",
    "{\"a\":\"\\u12\"}",
    "{\"a\":\"\\ud800\"}",
    "{\"a\":\"\\udc00\"}",
    "{\"a\":\"\\ud83d\\ude00\"}",
    "{\"a\":\"\\ud83d\\u0041\"}",
    "{\"a\":\"tab\there\"}",
    "{\"a\":\"\xc3\xa9\"}",
    "{\"a\":\"\xc3\"}",
    "{\"a\":\"\xc0\xaf\"}",
    "{\"a\":\"\xed\xa0\x80\"}",
    "{\"a\":\"\xf4\x90\x80\x80\"}",
    "{\"a\":\"\xf0\x9f\x98\x80\"}",
    "{\"a\":\"\xff\"}",
    "{\"a\":\"open",
    "{\"a\":[1,2}",
    "{\"a\":{\"b\":[true,false,null]}}",
    "\"text\"",
    "12345678901234567890123",
};

// The table carries no expected results; parseStrict decides for each text, and the scan must
// agree. A valid text need not be an object: "[]" is accepted with isObject false. One FlatRequest
// serves the whole loop, so a result left over from an earlier text would show up here.
TEST(FlatRequestScan, AcceptsExactlyTheValidJsonTexts) {
    FlatRequest flat;
    for (const char *text : kValidityCases) {
        rimuhost::Json oracle;
        bool valid = rimuhost::parseStrict(text, &oracle);
        EXPECT_EQ(parseFlatRequest(text, &flat), valid) << text;
        if (valid) {
            EXPECT_EQ(flat.isObject, oracle.is_object()) << text;
        }
    }
}

// The brackets balance in both texts, so the first can be refused for its depth alone. The limit
// lies somewhere from 100 levels, which must pass, to below 600, which must not.
TEST(FlatRequestScan, RefusesNestingDeeperThanAnyRequest) {
    FlatRequest flat;
    std::string deep = std::string(600, '[') + std::string(600, ']');
    EXPECT_FALSE(parseFlatRequest(deep, &flat));
    std::string shallow = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(parseFlatRequest(shallow, &flat));
}

// Covers a complete request with spaces around its separators. Numbers at both ends of the 64-bit
// range and values that are not scalars are among the params.
TEST(FlatRequestScan, KeepsTheEnvelopeAndScalarParams) {
    FlatRequest flat;
    ASSERT_TRUE(parseFlatRequest(
        R"({ "jsonrpc" : "2.0", "method" : "OSA_Service_MemoryRead", "params" : {"context":1,)"
        R"("address":18446744073709551615,"neg":-9223372036854775808,"expression":"a\"b\u00e9",)"
        R"("nested":{"context":9},"list":[1],"flag":true,"real":1.5}, "id" : 42 })",
        &flat));
    EXPECT_TRUE(flat.isObject);
    // Envelope texts are kept without their quotes, while idText is JSON text, ready to be put
    // into an answer.
    EXPECT_EQ(flat.jsonrpc, "2.0");
    EXPECT_TRUE(flat.methodIsText);
    EXPECT_EQ(flat.method, "OSA_Service_MemoryRead");
    EXPECT_TRUE(flat.paramsIsObject);
    EXPECT_EQ(flat.idText, "42");
    EXPECT_TRUE(flat.idIsValid);

    // The integer is compared for the Integer kind alone, and a null text means that there is none
    // to compare.
    struct Expect {
        const char *name;
        FlatMember::Kind kind;
        int64_t integer;
        const char *text;
    };
    const Expect members[] = {
        {"context", FlatMember::Integer, 1, nullptr},
        {"address", FlatMember::Integer, -1, nullptr},
        {"neg", FlatMember::Integer, INT64_MIN, nullptr},
        {"expression", FlatMember::Text, 0, "a\"b\xc3\xa9"},
        {"nested", FlatMember::Other, 0, nullptr},
        {"list", FlatMember::Other, 0, nullptr},
        {"flag", FlatMember::Other, 0, nullptr},
        {"real", FlatMember::Other, 0, nullptr},
    };
    // The count catches what the lookups by name cannot, such as a member of "nested" that slipped
    // in among the params.
    ASSERT_EQ(flat.paramCount, std::size(members));
    for (const Expect &e : members) {
        // The lookup gives null for an unknown name, so it is checked before use.
        const FlatMember *m = flat.param(e.name);
        ASSERT_NE(m, nullptr) << e.name;
        EXPECT_EQ(m->kind, e.kind) << e.name;
        if (e.kind == FlatMember::Integer) {
            EXPECT_EQ(m->integer, e.integer) << e.name;
        }
        if (e.text != nullptr) {
            EXPECT_EQ(m->text, e.text) << e.name;
        }
    }
}

// The id is written back into the answer as the request wrote it.
TEST(FlatRequestScan, EchoesTheIdAsJson) {
    struct Case {
        const char *id;
        const char *echoed;
        bool valid;
    };
    const Case cases[] = {
        {"7", "7", true},
        {"-0", "0", true},
        {"18446744073709551615", "18446744073709551615", true},
        {"-12", "-12", true},
        {"\"a\\u0041\"", "\"aA\"", true},
        {"\"tab\\t\"", "\"tab\\t\"", true},
        {"1.5", "null", false},
        {"99999999999999999999", "null", false},
        {"null", "null", false},
        {"true", "true", false},
        {"{}", "null", false},
        {"[1]", "null", false},
    };
    FlatRequest flat;
    for (const Case &c : cases) {
        std::string text = std::string(R"({"jsonrpc":"2.0","method":"m","id":)") + c.id + "}";
        // An unusable id does not make the text itself invalid: the scan succeeds and leaves the
        // judgement to idIsValid.
        ASSERT_TRUE(parseFlatRequest(text, &flat)) << c.id;
        EXPECT_EQ(flat.idText, c.echoed) << c.id;
        EXPECT_EQ(flat.idIsValid, c.valid) << c.id;
    }
}

// A member of the wrong type is marked as there but not as usable, so a caller can tell it from a
// missing one. Params given as an array count as present with no named members.
TEST(FlatRequestScan, NonTextEnvelopeMembersAreMarked) {
    FlatRequest flat;
    ASSERT_TRUE(parseFlatRequest(R"({"jsonrpc":2,"method":{"a":1},"params":[1],"id":1})", &flat));
    EXPECT_TRUE(flat.hasJsonrpc);
    EXPECT_NE(flat.jsonrpc, "2.0");
    EXPECT_TRUE(flat.hasMethod);
    EXPECT_FALSE(flat.methodIsText);
    EXPECT_TRUE(flat.hasParams);
    EXPECT_FALSE(flat.paramsIsObject);
    EXPECT_EQ(flat.paramCount, 0u);

    // A second "params" replaces the first, and storage reused from the last scan is reset.
    ASSERT_TRUE(parseFlatRequest(R"({"params":{"a":1},"params":{"b":2}})", &flat));
    // The text before this one had a method and an id, so these checks fail if the scan does not
    // clear its flags first. A missing id reads as "null" in idText.
    EXPECT_FALSE(flat.hasMethod);
    EXPECT_FALSE(flat.hasId);
    EXPECT_EQ(flat.idText, "null");
    EXPECT_EQ(flat.param("a"), nullptr);
    ASSERT_NE(flat.param("b"), nullptr);
    EXPECT_EQ(flat.param("b")->integer, 2);
}

// Requests in the plugin's shape are read by a quicker scan; it must keep exactly what the
// strict scan keeps. A member put first makes the strict scan read the same request.
const char *const kShapeCases[] = {
    (R"({ "jsonrpc" : "2.0", "method" : "OSA_Service_ExpressionEval", "params" : { "context" : 1, )"
     R"("expression" : "&((RIMU_TASK *)536874000)->stack_last", "valueType" : 4, "searchFlag" : 0 }, "id" : 2 })"),
    R"({"jsonrpc":"2.0","method":"m","params":{},"id":0})",
    R"({"jsonrpc":"2.0","method":"m","params":{ },"id":-0})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":-1,"b":18446744073709551615,"a":"x"},"id":-7})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":-9223372036854775808},"id":9223372036854775808})",
    "{\n\"jsonrpc\"\t:\r\"2.0\" , \"method\":\"m\",\"params\":{\"a\":1}\n,\"id\":1}\n",
    // Off the shape, so read by the strict scan alone.
    R"({"jsonrpc":"2.0","method":"m","params":{"a":"\u0041\n"},"id":1})",
    R"({"jsonrpc":"2.0","method":"m\u00e9","params":{"a":1},"id":1})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":1.5,"b":1e3,"c":true,"d":[1]},"id":1})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":18446744073709551616},"id":1})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":-9223372036854775809},"id":1})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":1},"id":"7"})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":1},"id":1.0})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":1},"id":1,"id":2})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":01},"id":1})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":1},"id":1} x)",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":1,},"id":1})",
    R"({"jsonrpc":"2.0","method":"m","params":{"a":1},"id":1)",
    "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"a\":\"\x01\"},\"id\":1}",
};

// Reads each text twice, once as it stands and once with a member put in front that keeps it off
// the quick path, and compares the kept fields. A change to either scan has to keep the two in
// step.
TEST(FlatRequestScan, ThePluginsShapeKeepsWhatTheStrictScanKeeps) {
    for (const char *text : kShapeCases) {
        SCOPED_TRACE(text);
        // Skips the text's opening brace and puts a new one with the extra member before the rest,
        // so {"jsonrpc":... becomes {"x":0,"jsonrpc":... This needs every text in the table to
        // start with a brace right away.
        std::string viaStrict = std::string("{\"x\":0,") + (text + 1);
        FlatRequest quick, strict;
        bool quickOk = parseFlatRequest(text, &quick);
        // Both scans must also refuse the same texts. After a refusal the fields are not compared.
        ASSERT_EQ(quickOk, parseFlatRequest(viaStrict, &strict));
        if (!quickOk) {
            continue;
        }
        EXPECT_EQ(quick.isObject, strict.isObject);
        EXPECT_EQ(quick.jsonrpc, strict.jsonrpc);
        EXPECT_EQ(quick.methodIsText, strict.methodIsText);
        EXPECT_EQ(quick.method, strict.method);
        EXPECT_EQ(quick.paramsIsObject, strict.paramsIsObject);
        EXPECT_EQ(quick.idIsValid, strict.idIsValid);
        EXPECT_EQ(quick.idText, strict.idText);
        EXPECT_EQ(quick.idIsInteger, strict.idIsInteger);
        if (quick.idIsInteger) {
            EXPECT_EQ(quick.idInteger, strict.idInteger);
        }
        // Must hold before the loop, which uses the quick scan's count to index the strict scan's
        // params as well.
        ASSERT_EQ(quick.paramCount, strict.paramCount);
        for (size_t i = 0; i < quick.paramCount; ++i) {
            // Compared by position, so both scans must keep the same order too. For the text that
            // gives "a" twice, they must also agree on what becomes of the first one.
            const FlatMember &q = quick.params[i], &s = strict.params[i];
            EXPECT_EQ(q.name, s.name);
            EXPECT_EQ(q.kind, s.kind) << q.name;
            EXPECT_EQ(q.raw, s.raw) << q.name;
            if (q.kind == FlatMember::Integer) {
                EXPECT_EQ(q.integer, s.integer) << q.name;
            }
            if (q.kind == FlatMember::Text) {
                EXPECT_EQ(q.text, s.text) << q.name;
            }
        }
    }
}

// The plugin's answers: "result" and "error" read like "params", each value's text kept where
// it stands in the message, the last of duplicate members winning.
TEST(FlatRequestScan, KeepsTheAnswersParts) {
    // Goes through three answers with one FlatRequest: a result, an error, and values that are no
    // objects.
    FlatRequest flat;
    const char *text = R"({ "jsonrpc" : "2.0", "id" : 7, "result" : { "return" : 0, )"
                       R"("objAtrValue" : [1, {"a" : "b"}], "value" : 4294967295, )"
                       R"("name" : "idle\t", "return" : 2 } })";
    ASSERT_TRUE(parseFlatRequest(text, &flat));
    EXPECT_FALSE(flat.hasMethod);
    EXPECT_TRUE(flat.idIsInteger);
    EXPECT_EQ(flat.idInteger, 7);
    // The whole message is kept beside its parts.
    EXPECT_EQ(flat.text, text);
    EXPECT_FALSE(flat.error.present);
    ASSERT_TRUE(flat.result.present);
    EXPECT_TRUE(flat.result.isObject);
    // The raw text starts at the brace itself, and its inner spaces are kept. The 14 characters
    // end with the 0 of the first "return".
    EXPECT_EQ(flat.result.raw.substr(0, 14), "{ \"return\" : 0");
    EXPECT_EQ(flat.result.raw.back(), '}');
    int64_t value = 0;
    // "return" stands twice, with 0 and then 2, and the later value is the one found.
    EXPECT_TRUE(flat.result.integer("return", &value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(flat.result.integer("value", &value));
    // 4294967295 does not fit a signed 32-bit integer; it has to come out positive, not as -1.
    EXPECT_EQ(value, 4294967295);
    // Asking for a text member as an integer fails instead of converting it.
    EXPECT_FALSE(flat.result.integer("name", &value));
    ASSERT_NE(flat.result.member("name"), nullptr);
    // The two forms differ: text has the escape decoded to a real tab, while raw keeps the quotes
    // and the backslash.
    EXPECT_EQ(flat.result.member("name")->text, "idle\t");
    EXPECT_EQ(flat.result.member("name")->raw, R"("idle\t")");
    ASSERT_NE(flat.result.member("objAtrValue"), nullptr);
    EXPECT_EQ(flat.result.member("objAtrValue")->raw, R"([1, {"a" : "b"}])");

    ASSERT_TRUE(parseFlatRequest(
        R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"Method not found"}})",
        &flat));
    // The answer before this one had a result, so this also shows that it was cleared.
    EXPECT_FALSE(flat.result.present);
    // A text id is no integer, so a caller that matches ids by number must look at this flag
    // first.
    EXPECT_FALSE(flat.idIsInteger);
    ASSERT_TRUE(flat.error.present);
    EXPECT_TRUE(flat.error.integer("code", &value));
    EXPECT_EQ(value, -32601);
    EXPECT_EQ(flat.error.member("message")->text, "Method not found");

    // Being present means that the member was written, whatever its value. A null error is
    // therefore present, with no members and isObject false, and a caller that wants an error
    // object has to check isObject as well.
    ASSERT_TRUE(parseFlatRequest(R"({"result":5,"error":null,"id":1.5})", &flat));
    EXPECT_TRUE(flat.result.present);
    EXPECT_FALSE(flat.result.isObject);
    EXPECT_EQ(flat.result.raw, "5");
    EXPECT_TRUE(flat.error.present);
    EXPECT_FALSE(flat.error.isObject);
    EXPECT_EQ(flat.error.count, 0u);
    EXPECT_FALSE(flat.idIsInteger);
}

} // namespace
