// The serve loop and the host call shared by both modes, over a scripted transport: which
// message is the answer, host requests answered while waiting, nesting levels, the answer's
// tree handed on with its text, and where the serve loop stops.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "os_aware/jsonrpc/jr_dispatch.h"
#include "os_aware/jsonrpc/jr_client.h"
#include "os_aware/transport/osa_transport.h"
#include "simple_json/json.h"

namespace {

// The host's side: what it will send, in order, and what it was given.
class ScriptedTransport final : public OsaTransport {
  public:
    std::deque<std::string> incoming;
    std::vector<std::string> outgoing; // "request: ...", "response: ..." and "result: ..."
    std::vector<int32_t> levels;       // the level of each receive
    bool responsesFail = false;
    int32_t resultsBeforeStop = -1; // the serve loop's results accepted; -1 for all

  protected:
    bool serving() override { return resultsBeforeStop != 0; }
    bool receive(OsaMessage *message) override {
        levels.push_back(level());
        if (incoming.empty())
            return false;
        // Each level's text must stay put while inner levels run: one string per level.
        perLevel_[size_t(level())] = incoming.front();
        incoming.pop_front();
        message->text = perLevel_[size_t(level())].c_str();
        message->length = perLevel_[size_t(level())].size();
        return true;
    }
    bool sendResult(const char *response, size_t length) override {
        EXPECT_EQ(length, std::string(response).size());
        outgoing.push_back(std::string("result: ") + response);
        if (resultsBeforeStop > 0)
            --resultsBeforeStop;
        return true;
    }
    int32_t served() override { return 42; }
    bool sendRequest(const char *request, size_t length) override {
        EXPECT_EQ(length, std::string(request).size());
        outgoing.push_back(std::string("request: ") + request);
        return true;
    }
    bool sendResponse(const char *response, size_t length) override {
        EXPECT_EQ(length, std::string(response).size());
        outgoing.push_back(std::string("response: ") + response);
        return !responsesFail;
    }

  private:
    std::vector<std::string> perLevel_ = std::vector<std::string>(64);
};

ScriptedTransport *script = nullptr;

bool ScriptedHostCall(const char *request, size_t length, JrAnswer *answer) {
    return script->hostCall(request, length, answer);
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

// The answer of one host call, its tree written out; "absent" when none came.
struct Answered {
    std::string text;
    std::string tree;
    bool rejected = false;
};

Answered HostCall(const char *request) {
    JrAnswer answer{};
    if (!script->hostCall(request, request != nullptr ? std::string(request).size() : 0, &answer))
        return {"absent", "absent", false};
    Answered answered{answer.text, Written(answer.tree), answer.error.length != 0};
    json_free(answer.tree);
    json_output_free(&answer.error);
    return answered;
}

// A host request whose handler makes one host call of its own.
JsonValue *NestingHandler(JsonValue *) {
    Answered inner = HostCall("inner");
    JsonValue *result = json_new_object();
    json_object_add_string(result, "inner", inner.text.c_str());
    return result;
}

JsonValue *EmptyHandler(JsonValue *) {
    return json_new_object();
}

class HostCallLoop : public testing::Test {
  protected:
    void SetUp() override {
        script = &transport_;
        JrBindingsCreate();
        JrBindMethod("Test_Empty", EmptyHandler);
        JrBindMethod("Test_Nest", NestingHandler);
    }
    void TearDown() override {
        JrBindingsDestroy();
        script = nullptr;
    }
    ScriptedTransport transport_;
};

TEST_F(HostCallLoop, TheFirstMessageWithoutAMethodIsTheAnswerHandedOnWithItsTree) {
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
        transport_.outgoing.clear();
        transport_.incoming = {R"({"jsonrpc":"2.0","method":"Test_Empty","params":{},"id":4})",
                               R"({"method":null,"params":null,"id":5})", c.answer};
        Answered answer = HostCall("outer");
        EXPECT_EQ(answer.text, c.answer);
        EXPECT_EQ(answer.tree, c.tree);
        EXPECT_EQ(answer.rejected, c.rejected);
        EXPECT_EQ(
            transport_.outgoing,
            (std::vector<std::string>{
                "request: outer", R"(response: { "jsonrpc" : "2.0", "result" : {  }, "id" : 4 })",
                R"(response: { "jsonrpc" : "2.0", "error" : { "code" : -32600, )"
                R"("message" : "missing message name"}, "id" : 5 })"}));
    }
}

TEST_F(HostCallLoop, HostRequestsNestOneLevelDeeperAndFinishBeforeTheOuterWaitGoesOn) {
    transport_.incoming = {R"({"method":"Test_Nest","params":{},"id":1})", R"({"inner":1})",
                           R"({"outer":1})"};
    EXPECT_EQ(HostCall("outer").text, R"({"outer":1})");
    EXPECT_EQ(transport_.levels, (std::vector<int32_t>{1, 2, 1}));
    EXPECT_EQ(transport_.level(), 0);
    EXPECT_EQ(transport_.outgoing,
              (std::vector<std::string>{"request: outer", "request: inner",
                                        R"(response: { "jsonrpc" : "2.0", "result" : { "inner" : )"
                                        R"("{\"inner\":1}" }, "id" : 1 })"}));
}

TEST_F(HostCallLoop, NoAnswerOrAResponseThatCannotGo) {
    // Nothing comes: no answer, and the level is left again.
    EXPECT_EQ(HostCall("outer").text, "absent");
    EXPECT_EQ(HostCall(nullptr).text, "absent");
    EXPECT_EQ(transport_.level(), 0);

    // The response to a host request cannot go: that request stands for the answer, read as
    // the answer is.
    transport_.responsesFail = true;
    const std::string request = R"({"method":"Test_Empty","params":{},"id":2})";
    transport_.incoming = {request};
    Answered answer = HostCall("outer");
    EXPECT_EQ(answer.text, request);
    EXPECT_EQ(answer.tree, R"({ "method" : "Test_Empty", "params" : {  }, "id" : 2 })");
}

// The serve loop reads at level 0, answers each request through the mode, and stops where the
// mode says: when it stops serving, when a result cannot go, or when no request comes.
TEST_F(HostCallLoop, TheServeLoopAnswersEveryRequestUntilTheModeStops) {
    const std::string empty = R"({"method":"Test_Empty","params":{},"id":1})";
    const std::string result = R"(result: { "jsonrpc" : "2.0", "result" : {  }, "id" : 1 })";
    const struct {
        const char *name;
        int32_t resultsBeforeStop;
        size_t results;
    } cases[] = {{"until no request comes", -1, 3}, {"until the mode stops", 2, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transport_.incoming = {empty, empty, empty};
        transport_.outgoing.clear();
        transport_.levels.clear();
        transport_.resultsBeforeStop = c.resultsBeforeStop;
        EXPECT_EQ(transport_.serve(), 42);
        EXPECT_EQ(transport_.outgoing, std::vector<std::string>(c.results, result));
        EXPECT_EQ(transport_.levels, std::vector<int32_t>(c.resultsBeforeStop < 0 ? 4 : 2, 0));
    }
}

// The client reads the tree handed on, not the text; a host call that hands on only texts has
// its text read by the client.
TEST_F(HostCallLoop, TheClientReadsTheTreeHandedOnInsteadOfTheText) {
    JrService service{};
    JrServiceInitCall(&service, [](const char *, size_t, JrAnswer *answer) {
        answer->text = R"({"result":{"v":7},"id":0})";
        answer->tree = json_new_object();
        JsonValue *result = json_new_object();
        json_object_add_string(result, "from", "tree");
        json_object_add(answer->tree, "result", result);
        return true;
    });
    JsonValue *result = nullptr;
    ASSERT_TRUE(JrSendRequest(&service, "OSA_Service_Test", json_new_object(), &result));
    EXPECT_EQ(Written(result), R"({ "from" : "tree" })");
    json_free(result);

    JrServiceInit(&service, [](const char *) { return R"({"result":{"v":7},"id":0})"; });
    result = nullptr;
    ASSERT_TRUE(JrSendRequest(&service, "OSA_Service_Test", json_new_object(), &result));
    EXPECT_EQ(Written(result), R"({ "v" : 7 })");
    json_free(result);

    // Through the host call, the reader's rejection travels with the text.
    JrServiceInitCall(&service, ScriptedHostCall);
    transport_.incoming = {"{not json}"};
    result = nullptr;
    EXPECT_FALSE(JrSendRequest(&service, "OSA_Service_Test", json_new_object(), &result));
    EXPECT_EQ(result, nullptr);
}

} // namespace
