// The request pattern shared by every host service: parameters, the call, members and status.
#pragma once

#include <cstdint>

#include "os_aware/service_context/osa_context.h"
#include "simple_json/json.h"
#include "simple_json/json_holders.h"

// A new parameter object whose first member is the context identifier.
JsonValue *OsaServiceParamsNew(const OSA_ServiceCntx *context);

// The same parameters written straight as text, member by member, without a tree: the bytes
// json_write gives the object built with the same members in the same order.
class OsaServiceParams {
  public:
    explicit OsaServiceParams(const OSA_ServiceCntx *context);
    OsaServiceParams(const OsaServiceParams &) = delete;
    OsaServiceParams &operator=(const OsaServiceParams &) = delete;

    // Integers of any width are written as json_write writes a 64-bit integer node.
    OsaServiceParams &integer(const char *name, int64_t value);
    OsaServiceParams &text(const char *name, const char *value);
    // The finished text.
    const JsonBuffer &done();

  private:
    JsonBuffer text_;
    bool closed_ = false;
};

// The host's answer to one request; the result is freed when the holder goes out of scope, so
// every path out of a service lets go of it (before an enclosing timed scope ends).
class OsaServiceAnswer {
  public:
    OsaServiceAnswer() = default;
    ~OsaServiceAnswer();
    OsaServiceAnswer(const OsaServiceAnswer &) = delete;
    OsaServiceAnswer &operator=(const OsaServiceAnswer &) = delete;

    // Sends the request (params are taken over); false when no usable answer came.
    bool send(const char *method, JsonValue *params);
    bool send(const char *method, OsaServiceParams &params);
    // An integer member; booleans, texts and other kinds count as missing.
    bool readInteger(const char *name, int64_t *value) const;
    // A text member, borrowed from the answer; other kinds count as missing.
    bool readText(const char *name, const char **text) const;
    // A new copy of a text member into *copy; false (nothing stored) when it is missing.
    bool copyText(const char *name, char **copy) const;
    // The host's "return" as a status, or 1 when it is missing.
    int32_t status() const;

  private:
    JsonValue *result_ = nullptr;
};
