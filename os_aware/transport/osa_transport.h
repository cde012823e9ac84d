// The conversation with the host, one object per mode: the serve loop, the host call and the
// nesting level of host calls, over a message source that plugin mode and playback fill in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_aware/jsonrpc/jr_client.h"

// Size of every message buffer of plugin mode: at most one byte less of input fits, for the NUL.
enum { OSA_MESSAGE_BUFFER_SIZE = 65536 };

// One whole message from the host: NUL-terminated, with its length as framing found it.
struct OsaMessage {
    const char *text;
    size_t length;
};

class OsaTransport {
  public:
    OsaTransport() = default;
    OsaTransport(const OsaTransport &) = delete;
    OsaTransport &operator=(const OsaTransport &) = delete;

    // The serve loop of both modes: while the mode goes on, reads the host's next request at
    // level 0, dispatches it and hands the response to the mode (plugin mode writes it,
    // playback compares it with the record). Returns the mode's exit code.
    int32_t serve();

    // Sends the request and waits for the answer: the first message that is not an object with
    // a "method" member. Host requests that come first are dispatched on the spot (they may
    // make host calls of their own, one level further in) and answered through the mode. On
    // success *answer holds the text, valid until the next host call at this level reads, and
    // the tree read from it, the caller's. False when no answer could be had.
    bool hostCall(const char *request, size_t length, JrAnswer *answer);

    // 0 in the serve loop, n inside the n-th nested host call.
    int32_t level() const { return level_; }

  protected:
    ~OsaTransport() = default;

    // Whether the serve loop reads another request.
    virtual bool serving() = 0;
    // The next whole message from the host for the current level, in storage of that level
    // that stays put while inner levels read theirs. False when none came: reported by the
    // mode, which at level 0 then ends the serve loop.
    virtual bool receive(OsaMessage *message) = 0;
    // The response to a request of the serve loop; false ends the loop.
    virtual bool sendResult(const char *response, size_t length) = 0;
    // The exit code once the serve loop has ended.
    virtual int32_t served() = 0;
    // Sends one request of the plugin; false when it could not go (the host call then has no
    // answer).
    virtual bool sendRequest(const char *request, size_t length) = 0;
    // Sends the response to a host request that came while waiting; false when it could not
    // go (that request's text then stands for the answer).
    virtual bool sendResponse(const char *response, size_t length) = 0;

  private:
    int32_t level_ = 0;
};
