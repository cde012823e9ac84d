// The request pattern shared by every host service: parameters, the call, members and status.
#include "os_aware/host_services/osa_service_request.h"

#include "os_aware/jsonrpc/jr_client.h"
#include "base/gen.h"

namespace {
const JsonValue *ResultMember(const JsonValue *result, const char *name, int32_t kind) {
    if (result == nullptr || result->kind != JSON_OBJECT)
        return nullptr;
    JsonValue *member = nullptr;
    if (!json_object_get(result, name, &member) || member == nullptr || member->kind != kind)
        return nullptr;
    return member;
}
} // namespace

JsonValue *OsaServiceParamsNew(const OSA_ServiceCntx *context) {
    JsonValue *params = json_new_object();
    json_object_add_uint64(params, "context", context->id);
    return params;
}

OsaServiceParams::OsaServiceParams(const OSA_ServiceCntx *context) {
    json_write_object_begin(text_.get());
    json_write_member_integer(text_.get(), true, "context", static_cast<int64_t>(context->id));
}

OsaServiceParams &OsaServiceParams::integer(const char *name, int64_t value) {
    json_write_member_integer(text_.get(), false, name, value);
    return *this;
}

OsaServiceParams &OsaServiceParams::text(const char *name, const char *value) {
    json_write_member_string(text_.get(), false, name, value);
    return *this;
}

const JsonBuffer &OsaServiceParams::done() {
    if (!closed_) {
        json_write_object_end(text_.get());
        closed_ = true;
    }
    return text_;
}

OsaServiceAnswer::~OsaServiceAnswer() {
    if (result_ != nullptr)
        json_free(result_);
}

bool OsaServiceAnswer::send(const char *method, JsonValue *params) {
    if (result_ != nullptr)
        json_free(result_);
    result_ = nullptr;
    return JrSendRequest(&JrServiceRecord, method, params, &result_);
}

bool OsaServiceAnswer::send(const char *method, OsaServiceParams &params) {
    if (result_ != nullptr)
        json_free(result_);
    result_ = nullptr;
    const JsonBuffer &text = params.done();
    return JrSendRequestText(&JrServiceRecord, method, text.text(), text.length(), &result_);
}

bool OsaServiceAnswer::readInteger(const char *name, int64_t *value) const {
    const JsonValue *member = ResultMember(result_, name, JSON_INTEGER);
    if (member == nullptr)
        return false;
    *value = member->payload.integer;
    return true;
}

bool OsaServiceAnswer::readText(const char *name, const char **text) const {
    const JsonValue *member = ResultMember(result_, name, JSON_STRING);
    if (member == nullptr)
        return false;
    *text = member->payload.text != nullptr ? member->payload.text : "";
    return true;
}

bool OsaServiceAnswer::copyText(const char *name, char **copy) const {
    const char *text = nullptr;
    if (!readText(name, &text))
        return false;
    *copy = gen_strdup(text);
    return true;
}

int32_t OsaServiceAnswer::status() const {
    int64_t status = 0;
    if (!readInteger("return", &status))
        return 1;
    return static_cast<int32_t>(status);
}
