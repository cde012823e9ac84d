// Record playback: replays a recorded host conversation and checks every plugin text against it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_aware/jsonrpc/jr_client.h"

// Set by -ignore_error: go on after request mismatches and record syntax problems.
extern bool PlaybackIgnoreErrors;
// 0 while everything matched; 3 after a record syntax problem or a missing message; 4 after a
// mismatch. Never reset.
extern int32_t PlaybackStatus;

// A reusable line buffer; grows to the longest line and is kept.
struct PlaybackLine {
    char *text;
    size_t capacity;
};

enum PlaybackLineResult : int32_t {
    PLAYBACK_LINE_MESSAGE = 0,     // the message lies at *messageStart, *messageLength bytes
    PLAYBACK_LINE_WRONG_LABEL = 1, // the line does not carry the expected label
    PLAYBACK_LINE_NO_COLON = 2,    // the label is not followed by a colon
};

// Splits one record line (without its line feed) into label and message: an optional prefix
// of digits, ':', '.', blanks and tabs, the label "TARN" (from the host) or "PLUGIN" in any
// letter case, optional white space, ':', optional white space, the message without its
// trailing white space.
int32_t PlaybackParseLine(const char *line, size_t length, bool fromHost, size_t *messageStart,
                          size_t *messageLength);

// Replays the record file; returns 0, 2 (cannot open, or not a regular file), 3 or 4 (see
// PlaybackStatus). A read that fails in the middle of the file is reported with the line it
// broke off in and ends the replay with 3.
int32_t PlaybackRun(const char *path);
// The host call of playback mode: checks the request against the record and returns the
// recorded answer, dispatching recorded host requests that come before it.
bool PlaybackHostCall(const char *request, size_t length, JrAnswer *answer);
// The next record line's message from the host or the plugin, NUL-terminated inside line;
// absent when it is missing or malformed (reported, and PlaybackStatus set).
const char *PlaybackNextMessage(PlaybackLine *line, bool fromHost, bool reportMissing);

// Test hook: the read of the record file that reaches this byte offset fails (with EIO), as a
// failing disk would; a negative offset switches it off. Not used by the plugin itself.
void PlaybackTestFailReadAt(int64_t offset);
