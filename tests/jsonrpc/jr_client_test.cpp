// Outgoing requests: whole request texts, ids from 0, and how each kind of answer ends the call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os_aware/jsonrpc/jr_client.h"

namespace {
// Drives JrSendRequest with a scripted send function and checks the request texts, the reports and
// the result handed back. Send and Sink are plain functions without a context argument, so they
// share these globals with the tests: Sent and Reports collect what went out, and ScriptedAnswer
// is what the next request receives. The fixture clears them and initializes the service before
// each test. A test sets the answer first, then sends, then compares the whole lists.
std::vector<std::string> Sent;
std::vector<std::string> Reports;
const char *ScriptedAnswer = nullptr;

// The request is copied into Sent, so the record does not depend on how long the caller keeps its
// text. A null ScriptedAnswer stands for a host that gives no answer.
const char *Send(const char *request) {
    Sent.push_back(request);
    return ScriptedAnswer;
}

void Sink(const char *tag, const char *text) {
    Reports.push_back(std::string(tag) + "|" + text);
}

class Service : public testing::Test {
  protected:
    void SetUp() override {
        Sent.clear();
        Reports.clear();
        ScriptedAnswer = nullptr;
        JrServiceInit(&service, Send);
        // JrServiceInit takes just the send function, so the sink is installed separately after
        // it.
        service.sink = Sink;
    }
    JrService service{};
};

const char kFirstRequest[] =
    "{ \"jsonrpc\" : \"2.0\", \"method\" : \"OSA_Service_Test\", \"params\" : {  }, \"id\" : 0 }";

// An error member decides the outcome even beside a result, and even when it is null. Its message
// is appended to the report if there is one; otherwise the report ends after "failed: ". An answer
// with neither member succeeds and leaves the result pointer null.
TEST_F(Service, EachAnswerEndsTheCallAsItShould) {
    const std::string send = std::string("SEND|") + kFirstRequest;
    const std::string failed = "ERROR|[JrSendRequest] OSA_Service_Test request failed: ";
    struct {
        const char *answer;
        bool ok;
        const char *result; // written result, "absent" when none was handed over
        std::vector<std::string> errors;
    } cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"result\":{\"return\":0},\"id\":0}",
         true,
         "{ \"return\" : 0 }",
         {}},
        {"{\"jsonrpc\":\"2.0\",\"id\":0}", true, "absent", {}},
        {"{\"error\":{\"code\":1,\"message\":\"boom\"},\"id\":0}",
         false,
         "absent",
         {failed + "boom"}},
        {"{\"error\":{\"code\":1}}", false, "absent", {failed}},
        {"{\"error\":{\"message\":\"m\"},\"result\":1}", false, "absent", {failed + "m"}},
        {"{\"error\":null,\"result\":1}", false, "absent", {failed}},
        {"{\"error\":\"text\"}", false, "absent", {failed}},
        {"garbage",
         false,
         "absent",
         {"ERROR|[JrSendRequest] OSA_Service_Test response parsing: Error: unexpected character "
          "'g', expected a value, got: 'garbage'"}},
        {nullptr, false, "absent", {"ERROR|[JrSendRequest] OSA_Service_Test response was NULL"}},
    };
    for (const auto &c : cases) {
        // Every case expects id 0 and its own reports alone, so the counter and the recorded lists
        // must start afresh.
        SetUp();
        ScriptedAnswer = c.answer;
        JsonValue *result = nullptr;
        EXPECT_EQ(JrSendRequest(&service, "OSA_Service_Test", json_new_object(), &result), c.ok);
        std::string written = "absent";
        if (result != nullptr) {
            JsonOutput out{};
            json_write(&out, result);
            written = json_output_text(&out);
            json_output_free(&out);
            // The result is handed over to the caller, who has to free it.
            json_free(result);
        }
        EXPECT_EQ(written, c.result);
        // The order is fixed: the request is reported before it goes out, then the answer, and
        // errors come last. A missing answer is still reported, as "(NULL)".
        std::vector<std::string> expected = {send, std::string("RECV|") +
                                                       (c.answer ? c.answer : "(NULL)")};
        expected.insert(expected.end(), c.errors.begin(), c.errors.end());
        EXPECT_EQ(Reports, expected) << (c.answer ? c.answer : "(NULL)");
        EXPECT_EQ(Sent, std::vector<std::string>{kFirstRequest});
    }
}

TEST_F(Service, IdsCountFromZeroForEveryRequestBuilt) {
    // This answer carries no id and is accepted all the same.
    ScriptedAnswer = "{\"result\":0}";
    JsonValue *params = json_new_object();
    json_object_add_int32(params, "context", 1);
    json_object_add_string(params, "name", "x\"y");
    EXPECT_TRUE(JrSendRequest(&service, "OSA_Service_Test", json_new_object(), nullptr));
    ScriptedAnswer = nullptr;
    // A request that gets no answer still uses up its id: this one takes 1, and the next goes out
    // with 2.
    EXPECT_FALSE(JrSendRequest(&service, "Say \"q\"", params, nullptr));
    ScriptedAnswer = "{\"result\":0}";
    EXPECT_TRUE(JrSendRequest(&service, "OSA_Service_Test", json_new_array(), nullptr));
    EXPECT_EQ(Sent, (std::vector<std::string>{
                        kFirstRequest,
                        "{ \"jsonrpc\" : \"2.0\", \"method\" : \"Say \\\"q\\\"\", \"params\" : { "
                        "\"context\" : 1, \"name\" : \"x\\\"y\" }, \"id\" : 1 }",
                        "{ \"jsonrpc\" : \"2.0\", \"method\" : \"OSA_Service_Test\", \"params\" "
                        ": [  ], \"id\" : 2 }",
                    }));
    EXPECT_EQ(service.requestCounter, 3);
}

JrService *NestingService = nullptr;

// Sends a request of its own before answering the outer one, as a host request served
// during the wait would.
const char *SendNesting(const char *request) {
    Sent.push_back(request);
    // Sent already holds the outer request, so its size is 1 for that call alone. The inner call
    // sees 2 and goes straight to the answer, which ends the recursion.
    if (Sent.size() == 1) {
        JsonValue *inner = nullptr;
        JrSendRequest(NestingService, "Inner", json_new_null(), &inner);
        json_free(inner);
    }
    return "{\"result\":\"done\"}";
}

// The outer request has its id before the send function runs, so the inner one gets 1 and neither
// number is used twice.
TEST_F(Service, NestedRequestsTakeTheNextId) {
    JrServiceInit(&service, SendNesting);
    NestingService = &service;
    JsonValue *result = nullptr;
    EXPECT_TRUE(JrSendRequest(&service, "Outer", json_new_null(), &result));
    EXPECT_STREQ(result->payload.text, "done");
    json_free(result);
    EXPECT_EQ(Sent, (std::vector<std::string>{
                        "{ \"jsonrpc\" : \"2.0\", \"method\" : \"Outer\", \"params\" : null, "
                        "\"id\" : 0 }",
                        "{ \"jsonrpc\" : \"2.0\", \"method\" : \"Inner\", \"params\" : null, "
                        "\"id\" : 1 }",
                    }));
}

TEST_F(Service, WithoutASendFunctionNothingIsSent) {
    service.send = nullptr;
    JsonValue *result = nullptr;
    EXPECT_FALSE(JrSendRequest(&service, "OSA_Service_Test", json_new_object(), &result));
    // With no service there is no sink to report to, so this call fails silently and the single
    // report expected below comes from the call before it.
    EXPECT_FALSE(JrSendRequest(nullptr, "OSA_Service_Test", json_new_object(), &result));
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(Sent.empty());
    // The check for a send function comes before an id is taken, so refused calls leave no gap in
    // the numbering.
    EXPECT_EQ(service.requestCounter, 0);
    EXPECT_EQ(Reports, std::vector<std::string>{"ERROR|[JrSendRequest] service not initialized"});
}

TEST_F(Service, ReportsGoOnlyToAnInstalledSink) {
    // 1 shifted left by 40 is 1099511627776, too large for 32 bits, so a formatter that cut the
    // argument short would show here.
    JrServiceReport(&service, "TAG", "%s %I64d", "n", static_cast<int64_t>(1) << 40);
    service.sink = nullptr;
    JrServiceReport(&service, "TAG", "dropped");
    JrServiceReport(nullptr, "TAG", "dropped");
    EXPECT_EQ(Reports, std::vector<std::string>{"TAG|n 1099511627776"});
}
} // namespace
