// The dispatcher: whole response texts for good requests and for every malformed one.
#include <gtest/gtest.h>

#include <string>

#include "os_aware/jsonrpc/jr_dispatch.h"
#include "base/gen.h"
#include "tests/support/rpc_texts.h"

namespace {
// Answers with a copy of its parameters.
JsonValue *Echo(JsonValue *params) {
    // Echo round-trips its parameters through text, so the value it returns is a separate tree and
    // not the caller's own. The parse has to come before json_output_free, because it reads the
    // text held by the output buffer.
    JsonOutput text{};
    json_write(&text, params);
    JsonValue *copy = json_parse(json_output_text(&text), nullptr);
    json_output_free(&text);
    return copy;
}

// Serves the response for an object without members, which the dispatcher prints as "{  }" with
// two spaces.
JsonValue *Empty(JsonValue *) {
    return json_new_object();
}

JsonValue *Other(JsonValue *) {
    return json_new_string("other");
}

// Kept as a std::string, because the pointer from OSA_Client_CmdParser refers to a slot that the
// outer response takes over when Nest returns.
std::string NestedResponse;

// Dispatches a second request while the first is being served.
JsonValue *Nest(JsonValue *) {
    // The inner request has id 9 and the outer one id 1, so a mixed-up response would show in the
    // id as well as in the result.
    NestedResponse = OSA_Client_CmdParser("{\"id\":9,\"method\":\"echo\",\"params\":\"inner\"}");
    return json_new_string("outer");
}

// Gives each test a new binding table with the three handlers above, so names bound by one test
// are not seen by the next.
class Dispatcher : public testing::Test {
  protected:
    void SetUp() override {
        JrBindingsCreate();
        JrBindMethod("echo", Echo);
        JrBindMethod("empty", Empty);
        JrBindMethod("nest", Nest);
    }
    // After the test that destroys the bindings itself this is a second destroy in a row, so
    // JrBindingsDestroy has to accept a table that is already gone.
    void TearDown() override { JrBindingsDestroy(); }
};

// The rows follow a request through its checks. Text that does not parse gives -32700 and a value
// that is no object gives -32600, both with a null id. Then come the id (-32602), the method name
// (-32600), the presence of parameters (-32602) and the lookup (-32601), and these errors repeat
// the id that was sent, even one of an invalid type such as [ 1 ]. A null id and null parameters
// are accepted, text after the closing brace is ignored, and method names are case sensitive.
TEST_F(Dispatcher, AnswersEveryRequestWithItsWholeText) {
    struct {
        const char *request;
        std::string response;
    } cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"echo\",\"params\":{\"a\":[1,\"\\u00e9\"]}}",
         RpcResultValue("{ \"a\" : [ 1, \"\\u00e9\" ] }", "1")},
        {"{\"id\":1,\"method\":\"empty\",\"params\":{}}", RpcResultValue("{  }", "1")},
        {"{\"id\":\"7\",\"method\":\"echo\",\"params\":7}", RpcResultValue("7", "\"7\"")},
        {"{\"id\":null,\"method\":\"echo\",\"params\":null}", RpcResultValue("null", "null")},
        {"{\"id\":-5,\"method\":\"echo\",\"params\":[]} trailing", RpcResultValue("[  ]", "-5")},
        {"", RpcError(-32700, "Error: unexpected end of input, expected a value", "null")},
        {"not json", RpcError(-32700, "Error: unable to parse null, got 'not json'", "null")},
        {"{\"id\":1,\"method\":x}",
         RpcError(-32700,
                  "Error: unexpected character 'x', expected a value, got: 'x}'\\nError: failed to "
                  "set 'method' property in object\\nError: unexpected 'x' after value in object "
                  "contents, got 'x}'",
                  "null")},
        {"{\"id\":1 \"method\":\"echo\"}",
         RpcError(-32700,
                  "Error: unexpected '\\\"' after value in object contents, got "
                  "'\\\"method\\\":\\\"echo\\\"}'",
                  "null")},
        {"[1]", RpcError(-32600, "expected object at top level", "null")},
        {"5", RpcError(-32600, "expected object at top level", "null")},
        {"{\"method\":\"echo\",\"params\":{}}", RpcError(-32602, "missing request id", "null")},
        {"{\"id\":true,\"method\":\"echo\",\"params\":{}}",
         RpcError(-32602, "invalid request id type", "true")},
        {"{\"id\":[1],\"method\":\"echo\",\"params\":{}}",
         RpcError(-32602, "invalid request id type", "[ 1 ]")},
        {"{\"id\":{},\"method\":\"echo\",\"params\":{}}",
         RpcError(-32602, "invalid request id type", "{  }")},
        {"{\"id\":2,\"method\":5,\"params\":{}}", RpcError(-32600, "missing message name", "2")},
        {"{\"id\":2,\"params\":{}}", RpcError(-32600, "missing message name", "2")},
        {"{\"id\":\"x\",\"method\":\"echo\"}", RpcError(-32602, "missing argument list", "\"x\"")},
        {"{\"id\":3,\"method\":\"ECHO\",\"params\":{}}", RpcError(-32601, "unknown message", "3")},
        {"{\"id\":3,\"method\":\"\",\"params\":{}}", RpcError(-32601, "unknown message", "3")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OSA_Client_CmdParser(c.request), c.response) << c.request;
}

// With no table at all the answer is -32603, not the -32601 that an unknown name gets from an
// existing table.
TEST_F(Dispatcher, WithoutBindingsAWellFormedRequestGetsNoBindingsFound) {
    JrBindingsDestroy();
    EXPECT_EQ(OSA_Client_CmdParser("{\"id\":4,\"method\":\"echo\",\"params\":{}}"),
              RpcError(-32603, "no method bindings found", "4"));
    // The same state with the name left out: the request's own fault is reported first, so the
    // name check must stay ahead of the check for bindings.
    EXPECT_EQ(OSA_Client_CmdParser("{\"id\":4,\"params\":{}}"),
              RpcError(-32600, "missing message name", "4"));
}

TEST_F(Dispatcher, RebindingReplacesAndManyNamesStayFindable) {
    // The fixture has already bound "echo" to Echo, so an answer of "other" proves that the second
    // binding took the place of the first.
    JrBindMethod("echo", Other);
    EXPECT_EQ(OSA_Client_CmdParser("{\"id\":1,\"method\":\"echo\",\"params\":{}}"),
              RpcResultValue("\"other\"", "1"));
    // Names bound out of order must all be found by the halving search.
    const char *names[] = {"m", "b", "z", "a", "OSA_Client_Exit", "y", "c", "OSA_Client_OsaInit"};
    // All names are bound before the first lookup, so each one is searched for in the full table,
    // next to the fixture's three.
    for (const char *name : names)
        JrBindMethod(name, Other);
    for (const char *name : names) {
        std::string request = std::string("{\"id\":1,\"method\":\"") + name + "\",\"params\":0}";
        EXPECT_EQ(OSA_Client_CmdParser(request.c_str()), RpcResultValue("\"other\"", "1")) << name;
    }
    // "n" sorts between the bound names "m" and "nest", so a search that settled for a neighbour
    // or a prefix would wrongly find a handler.
    EXPECT_EQ(OSA_Client_CmdParser("{\"id\":1,\"method\":\"n\",\"params\":0}"),
              RpcError(-32601, "unknown message", "1"));
}

TEST_F(Dispatcher, ANestedDispatchKeepsBothResponsesWhole) {
    EXPECT_EQ(OSA_Client_CmdParser("{\"id\":1,\"method\":\"nest\",\"params\":{}}"),
              RpcResultValue("\"outer\"", "1"));
    // Params is a plain string and Echo returns it unchanged, so the inner result is "inner" under
    // id 9.
    EXPECT_EQ(NestedResponse, RpcResultValue("\"inner\"", "9"));
    // The slot is the dispatcher's: the same pointer comes back until the next call.
    const char *first = OSA_Client_CmdParser(nullptr);
    // A null request is answered exactly like the empty text in the table above.
    EXPECT_EQ(std::string(first),
              RpcError(-32700, "Error: unexpected end of input, expected a value", "null"));
}

// A plain TEST without the fixture: the two builders work without any bindings.
TEST(ResponseTexts, AreBuiltWholeAndEscaped) {
    // The id 3 is the third argument, and the object passed fourth does not appear in the expected
    // text. The quotes inside the message come out escaped.
    char *error = JrErrorResponse(-32000, "say \"hi\"", json_new_integer(3), json_new_object());
    EXPECT_STREQ(error, "{ \"jsonrpc\" : \"2.0\", \"error\" : { \"code\" : -32000, \"message\" : "
                        "\"say \\\"hi\\\"\"}, \"id\" : 3 }");
    // The builders return a text that the caller owns and releases with gen_free, unlike the
    // dispatcher's slot.
    gen_free(error);
    // A null message is printed as the text (null), and a null id becomes the JSON value null.
    error = JrErrorResponse(1, nullptr, nullptr, nullptr);
    EXPECT_STREQ(error, "{ \"jsonrpc\" : \"2.0\", \"error\" : { \"code\" : 1, \"message\" : "
                        "\"(null)\"}, \"id\" : null }");
    gen_free(error);
    // The id is escaped like any other string, so its line feed appears as a backslash and an n.
    char *result = JrResultResponse(json_new_boolean(1), json_new_string("a\nb"), nullptr);
    EXPECT_STREQ(result, "{ \"jsonrpc\" : \"2.0\", \"result\" : true, \"id\" : \"a\\nb\" }");
    gen_free(result);
}
} // namespace
