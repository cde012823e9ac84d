// The JSON-RPC client for outgoing OSA_Service_* requests: request texts, ids, answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simple_json/json.h"

typedef void (*JrMessageSink)(const char *tag, const char *text);
// A host call that hands on the answer's text alone: blocks until the answer arrives; the
// answer stays owned by the callee. The form of the exported entry and of hosts in the
// plugin's process; the client reads the text itself.
typedef const char *(*JrSendFunction)(const char *request);

// The host's answer as the plugin's own host calls hand it on: the text together with the tree
// read from it, so that it is read once.
struct JrAnswer {
    const char *text; // the caller's host call owns it; valid until its next host call
    JsonValue *tree;  // the receiver's; absent when the reader rejected the text
    JsonOutput error; // the receiver's: the reader's error text, empty when it read the text
};
// A host call that hands on text and tree: sends the request (length bytes) and blocks until
// the answer arrives. False when none could be had.
typedef bool (*JrCallFunction)(const char *request, size_t length, JrAnswer *answer);

struct JrService {
    JrMessageSink sink;
    JrSendFunction send;    // the host call when it hands on texts
    int64_t requestCounter; // the id of the next request
    JrCallFunction call;    // the host call when it hands on trees; used instead of send
};

// The process-wide record, zeroed until OSA_Client_CmdInit initialises it.
extern JrService JrServiceRecord;

// No sink, the host call send, the counter at 0.
void JrServiceInit(JrService *service, JrSendFunction send);
// The same with a host call that hands on the answer's tree.
void JrServiceInitCall(JrService *service, JrCallFunction call);
// Takes ownership of params. On success *result holds the answer's "result" (or stays as the
// caller set it, absent, when the answer has none) and belongs to the caller.
bool JrSendRequest(JrService *service, const char *method, JsonValue *params, JsonValue **result);
// The same with the params already written as JSON text (length bytes), sent as they are.
bool JrSendRequestText(JrService *service, const char *method, const char *params, size_t length,
                       JsonValue **result);
void JrServiceReport(JrService *service, const char *tag, const char *format, ...);
