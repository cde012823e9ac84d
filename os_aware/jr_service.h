// The JSON-RPC client for outgoing OSA_Service_* requests: request texts, ids, answers.
#pragma once

#include <cstdint>

#include "simple_json/json.h"

typedef void (*JrMessageSink)(const char *tag, const char *text);
// The host call: blocks until the answer arrives; the answer stays owned by the callee.
typedef const char *(*JrSendFunction)(const char *request);

// Optional beside the send function: hands over the tree the send function already read from
// the answer it just returned (absent when the reader rejected it) and the reader's error text,
// so that the answer is not read twice. False when it has none for this answer.
typedef bool (*JrAnswerTreeFunction)(const char *answer, JsonValue **tree, JsonOutput *error);

struct JrService {
    JrMessageSink sink;
    JrSendFunction send;
    int64_t requestCounter; // the id of the next request
    JrAnswerTreeFunction answerTree;
};

// The process-wide record, zeroed until OSA_Client_CmdInit initialises it.
extern JrService JrServiceRecord;

// No sink, no answer trees, the counter at 0.
void JrServiceInit(JrService *service, JrSendFunction send);
// Takes ownership of params. On success *result holds the answer's "result" (or stays as the
// caller set it, absent, when the answer has none) and belongs to the caller.
bool JrSendRequest(JrService *service, const char *method, JsonValue *params, JsonValue **result);
void JrServiceReport(JrService *service, const char *tag, const char *format, ...);
