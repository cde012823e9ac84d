// The JSON-RPC client: outgoing request texts with increasing ids, and the host's answers.
#include <cstdarg>

#include "os_aware/jsonrpc/jr_client.h"
#include "base/gen.h"
#include "simple_json/json_holders.h"

JrService JrServiceRecord = {};

void JrServiceInit(JrService *service, JrSendFunction send) {
    if (service == nullptr)
        return;
    *service = JrService{};
    service->send = send;
}

void JrServiceInitCall(JrService *service, JrCallFunction call) {
    if (service == nullptr)
        return;
    *service = JrService{};
    service->call = call;
}

void JrServiceReport(JrService *service, const char *tag, const char *format, ...) {
    if (service == nullptr || service->sink == nullptr)
        return;
    va_list args;
    va_start(args, format);
    char *text = gen_vasprintf(format, args);
    va_end(args);
    service->sink(tag, text != nullptr ? text : "");
    gen_free(text);
}

namespace {

// The answer through whichever host call the record has; a text alone is read here.
bool CallHost(JrService *service, const JsonBuffer &request, JrAnswer *answer) {
    if (service->call != nullptr)
        return service->call(request.text(), request.length(), answer);
    answer->text = service->send(request.text());
    if (answer->text == nullptr)
        return false;
    answer->tree = json_parse(answer->text, &answer->error);
    return true;
}

} // namespace

namespace {

bool Usable(JrService *service) {
    if (service == nullptr || (service->send == nullptr && service->call == nullptr)) {
        JrServiceReport(service, "ERROR", "[JrSendRequest] service not initialized");
        return false;
    }
    return true;
}

void BeginRequest(JsonOutput *request, const char *method) {
    json_output_append_text(request, "{ \"jsonrpc\" : \"2.0\", \"method\" : ");
    json_write_string(request, method);
    json_output_append_text(request, ", \"params\" : ");
}

// The request's id and end, the call and the answer, once its params are written.
bool FinishAndSend(JrService *service, const char *method, JsonBuffer &request,
                   JsonValue **result) {
    json_output_append_text(request.get(), ", \"id\" : ");
    json_write_integer(request.get(), service->requestCounter);
    json_output_append_text(request.get(), " }");
    service->requestCounter++;

    JrServiceReport(service, "SEND", "%s", request.text());
    JrAnswer answer{};
    bool answered = CallHost(service, request, &answer);
    JsonTree tree(answer.tree);
    JsonBuffer error;
    *error.get() = answer.error;
    JrServiceReport(service, "RECV", "%s", answered ? answer.text : "(NULL)");
    if (!answered) {
        JrServiceReport(service, "ERROR", "[JrSendRequest] %s response was NULL", method);
        return false;
    }
    if (error.length() != 0) {
        JrServiceReport(service, "ERROR", "[JrSendRequest] %s response parsing: %s", method,
                        error.text());
        return false;
    }

    JsonValue *failure = nullptr;
    if (json_object_get(tree.get(), "error", &failure)) {
        const char *message = nullptr;
        if (!json_object_get_string(failure, "message", &message) || message == nullptr)
            message = "";
        JrServiceReport(service, "ERROR", "[JrSendRequest] %s request failed: %s", method, message);
        return false;
    }
    json_object_take(tree.get(), "result", result);
    return true;
}

} // namespace

bool JrSendRequest(JrService *service, const char *method, JsonValue *params, JsonValue **result) {
    if (!Usable(service)) {
        // The parameters were handed over: they go even though nothing is sent.
        json_free(params);
        return false;
    }
    JsonBuffer request;
    BeginRequest(request.get(), method);
    json_write(request.get(), params);
    json_free(params);
    return FinishAndSend(service, method, request, result);
}

bool JrSendRequestText(JrService *service, const char *method, const char *params, size_t length,
                       JsonValue **result) {
    if (!Usable(service))
        return false;
    JsonBuffer request;
    BeginRequest(request.get(), method);
    json_output_append(request.get(), params, length);
    return FinishAndSend(service, method, request, result);
}
