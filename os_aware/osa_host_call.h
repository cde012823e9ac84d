// The host call shared by plugin mode and playback: a message source behind one small interface,
// each incoming message classified once, host requests answered while waiting, the kept answer.
#pragma once

#include <cstdint>

#include "simple_json/json.h"

// Where the host's messages come from and where the plugin's texts go: the standard streams in
// plugin mode, the record file in playback. Each operation reports its own failures.
struct OsaTransport {
    // Sends one request of the plugin to the host. False when it could not go: the host call
    // then has no answer.
    bool (*sendRequest)(const char *request);
    // The next whole message from the host for the host call at this nesting level (1 for the
    // outermost), NUL-terminated in storage of that level that stays put while inner levels
    // run; absent when none came.
    const char *(*receive)(int32_t level);
    // Sends the plugin's response to a host request that came while waiting. False when it
    // could not go: that request's text then stands for the answer.
    bool (*sendResponse)(const char *response);
};

// Sends the request and waits for the answer: the first message that is not an object with a
// "method" member. Host requests that come first are dispatched on the spot (they may make host
// calls of their own, one nesting level further in) and answered through the transport. The
// answer stays valid until the next host call returns one; absent when none could be had.
const char *OsaHostCall(const OsaTransport *transport, const char *request);

// Hands over the tree read from the answer OsaHostCall last returned, so that the outgoing-request
// layer does not read it again: *tree is the tree (absent when the reader rejected the text) and
// *error the reader's error text, both the caller's from then on. False when the answer is not
// the last one returned or its tree was handed over already.
bool OsaHostCallTakeAnswer(const char *answer, JsonValue **tree, JsonOutput *error);
