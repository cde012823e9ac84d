// The host call shared by both modes, over a scripted transport: which message is the answer,
// host requests answered while waiting, nesting levels, and the answer's tree handed on once.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "os_aware/jr_dispatch.h"
#include "os_aware/jr_service.h"
#include "os_aware/osa_host_call.h"
#include "simple_json/json.h"

namespace {

// The host's side: what it will send, in order, and what it was given.
struct Script {
    std::deque<std::string> incoming;
    std::vector<std::string> outgoing; // "request: ..." and "response: ..."
    std::vector<int32_t> levels;       // the level of each receive
    bool responsesFail = false;
    std::string current; // storage of the message handed out last
};
Script script;

bool SendRequest(const char *request) {
    script.outgoing.push_back(std::string("request: ") + request);
    return true;
}

const char *Receive(int32_t level) {
    script.levels.push_back(level);
    if (script.incoming.empty())
        return nullptr;
    // Each level's text must stay put while inner levels run: keep one string per level.
    static std::vector<std::string> perLevel(64);
    perLevel[size_t(level)] = script.incoming.front();
    script.incoming.pop_front();
    return perLevel[size_t(level)].c_str();
}

bool SendResponse(const char *response) {
    script.outgoing.push_back(std::string("response: ") + response);
    return !script.responsesFail;
}

const OsaTransport kScripted = {SendRequest, Receive, SendResponse};

// A host request whose handler makes one host call of its own.
JsonValue *NestingHandler(JsonValue *) {
    const char *answer = OsaHostCall(&kScripted, "inner");
    JsonValue *result = json_new_object();
    json_object_add_string(result, "inner", answer != nullptr ? answer : "absent");
    return result;
}

JsonValue *EmptyHandler(JsonValue *) {
    return json_new_object();
}

std::string Written(const JsonValue *tree) {
    if (tree == nullptr)
        return "absent";
    JsonOutput out{};
    json_write(&out, tree);
    std::string text = json_output_text(&out);
    json_output_free(&out);
    return text;
}

class HostCallLoop : public testing::Test {
  protected:
    void SetUp() override {
        script = Script{};
        JrBindingsCreate();
        JrBindMethod("Test_Empty", EmptyHandler);
        JrBindMethod("Test_Nest", NestingHandler);
    }
    void TearDown() override { JrBindingsDestroy(); }
};

TEST_F(HostCallLoop, TheFirstMessageWithoutAMethodIsTheAnswerAndItsTreeIsHandedOnOnce) {
    const struct {
        const char *answer;
        const char *tree;
        bool rejected;
    } cases[] = {
        {R"({"result":{"v":1},"id":0})", R"({ "result" : { "v" : 1 }, "id" : 0 })", false},
        {"{not json}", "absent", true},
        // A method member of any kind makes a request; without it, anything is the answer.
        {R"({"methods":1})", R"({ "methods" : 1 })", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        script = Script{};
        script.incoming = {R"({"jsonrpc":"2.0","method":"Test_Empty","params":{},"id":4})",
                           R"({"method":null,"params":null,"id":5})", c.answer};
        const char *answer = OsaHostCall(&kScripted, "outer");
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(std::string(answer), c.answer);
        EXPECT_EQ(
            script.outgoing,
            (std::vector<std::string>{
                "request: outer", R"(response: { "jsonrpc" : "2.0", "result" : {  }, "id" : 4 })",
                R"(response: { "jsonrpc" : "2.0", "error" : { "code" : -32600, )"
                R"("message" : "missing message name"}, "id" : 5 })"}));

        std::string copy = answer;
        JsonValue *tree = nullptr;
        JsonOutput error{};
        EXPECT_FALSE(OsaHostCallTakeAnswer(copy.c_str(), &tree, &error)); // not the kept text
        ASSERT_TRUE(OsaHostCallTakeAnswer(answer, &tree, &error));
        EXPECT_EQ(Written(tree), c.tree);
        EXPECT_EQ(error.length != 0, c.rejected);
        json_free(tree);
        json_output_free(&error);
        EXPECT_FALSE(OsaHostCallTakeAnswer(answer, &tree, &error)); // taken already
    }
}

TEST_F(HostCallLoop, HostRequestsNestOneLevelDeeperAndFinishBeforeTheOuterWaitGoesOn) {
    script.incoming = {R"({"method":"Test_Nest","params":{},"id":1})", R"({"inner":1})",
                       R"({"outer":1})"};
    const char *answer = OsaHostCall(&kScripted, "outer");
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, R"({"outer":1})");
    EXPECT_EQ(script.levels, (std::vector<int32_t>{1, 2, 1}));
    EXPECT_EQ(script.outgoing,
              (std::vector<std::string>{"request: outer", "request: inner",
                                        R"(response: { "jsonrpc" : "2.0", "result" : { "inner" : )"
                                        R"("{\"inner\":1}" }, "id" : 1 })"}));
}

TEST_F(HostCallLoop, NoAnswerOrAResponseThatCannotGo) {
    // Nothing comes: no answer.
    EXPECT_EQ(OsaHostCall(&kScripted, "outer"), nullptr);
    EXPECT_EQ(OsaHostCall(&kScripted, nullptr), nullptr);

    // The response to a host request cannot go: that request stands for the answer, with no
    // tree kept for it (its tree went to the dispatcher).
    script = Script{};
    script.responsesFail = true;
    const std::string request = R"({"method":"Test_Empty","params":{},"id":2})";
    script.incoming = {request};
    const char *answer = OsaHostCall(&kScripted, "outer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::string(answer), request);
    JsonValue *tree = nullptr;
    JsonOutput error{};
    EXPECT_FALSE(OsaHostCallTakeAnswer(answer, &tree, &error));
}

// The outgoing-request layer reads the tree handed on instead of the text, and the text when
// the send function has none; a tree it does not take stays with the host call.
const char *lastAnswer = nullptr;

TEST_F(HostCallLoop, TheClientReadsTheTreeHandedOnInsteadOfTheText) {
    JrService service{};
    JrServiceInit(&service, [](const char *request) {
        return lastAnswer = OsaHostCall(&kScripted, request);
    });
    const struct {
        const char *label;
        JrAnswerTreeFunction answerTree;
        const char *result;
        bool stillKept;
    } cases[] = {
        {"handed on", OsaHostCallTakeAnswer, R"({ "v" : 7 })", false},
        {"a tree other than the text",
         [](const char *, JsonValue **tree, JsonOutput *) {
             *tree = json_new_object();
             JsonValue *result = json_new_object();
             json_object_add_string(result, "from", "tree");
             json_object_add(*tree, "result", result);
             return true;
         },
         R"({ "from" : "tree" })", true},
        {"none offered", [](const char *, JsonValue **, JsonOutput *) { return false; },
         R"({ "v" : 7 })", true},
        {"no hand-over", nullptr, R"({ "v" : 7 })", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        script = Script{};
        script.incoming = {R"({"result":{"v":7},"id":0})"};
        service.answerTree = c.answerTree;
        JsonValue *result = nullptr;
        ASSERT_TRUE(JrSendRequest(&service, "OSA_Service_Test", json_new_object(), &result));
        EXPECT_EQ(Written(result), c.result);
        json_free(result);
        JsonValue *tree = nullptr;
        JsonOutput error{};
        EXPECT_EQ(OsaHostCallTakeAnswer(lastAnswer, &tree, &error), c.stillKept);
        json_free(tree);
        json_output_free(&error);
    }
}

} // namespace
