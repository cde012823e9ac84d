// An in-process host for the service tests: records each request text, answers from a queue.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os_aware/jsonrpc/jr_client.h"
#include "os_aware/service_context/osa_context.h"
#include "os_aware/host_services/osa_services.h"

namespace scripted {

constexpr uint64_t kContextId = 7;

inline std::vector<std::string> g_requests;
inline std::deque<std::optional<std::string>> g_answers;
inline std::string g_current;

// The host call: what the plugin sends is recorded; an empty queue is a host that never answers.
inline const char *HostCall(const char *request) {
    g_requests.emplace_back(request);
    if (g_answers.empty())
        return nullptr;
    std::optional<std::string> answer = g_answers.front();
    g_answers.pop_front();
    if (!answer)
        return nullptr;
    g_current = *answer;
    return g_current.c_str();
}

// The whole request text of request number id on the test context; members follow "context".
inline std::string Request(int id, const std::string &method, const std::string &members) {
    return "{ \"jsonrpc\" : \"2.0\", \"method\" : \"" + method +
           "\", \"params\" : { \"context\" : " + std::to_string(kContextId) +
           (members.empty() ? "" : ", " + members) + " }, \"id\" : " + std::to_string(id) + " }";
}

class ServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_requests.clear();
        g_answers.clear();
        JrServiceInit(&JrServiceRecord, &HostCall);
        context = OsaContextCreate(kContextId);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        EXPECT_TRUE(g_answers.empty()) << "answers left unasked";
        OsaContextDestroy(context);
    }

    // Queues an answer whose result object holds the given members.
    static void Answer(const std::string &members) {
        g_answers.emplace_back("{ \"jsonrpc\" : \"2.0\", \"id\" : 0, \"result\" : { " + members +
                               " } }");
    }
    static void AnswerText(const std::string &text) { g_answers.emplace_back(text); }
    static void NoAnswer() { g_answers.emplace_back(std::nullopt); }
    static const std::vector<std::string> &Sent() { return g_requests; }

    void SetByteOrders(bool bigEndianTarget, bool bigEndianHost) {
        context->flags &= ~uint32_t(OSA_FLAG_BIG_ENDIAN_TARGET | OSA_FLAG_BIG_ENDIAN_HOST);
        if (bigEndianTarget)
            context->flags |= OSA_FLAG_BIG_ENDIAN_TARGET;
        if (bigEndianHost)
            context->flags |= OSA_FLAG_BIG_ENDIAN_HOST;
    }

    OSA_ServiceCntx *context = nullptr;
};

// Bytes as lowercase hex, for comparing buffers whole.
inline std::string Hex(const void *bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<const unsigned char *>(bytes)[i];
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

} // namespace scripted
