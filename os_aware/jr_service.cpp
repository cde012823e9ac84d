// The JSON-RPC client: outgoing request texts with increasing ids, and the host's answers.
#include <cstdarg>

#include "os_aware/jr_service.h"
#include "shared/gen.h"
#include "simple_json/json_holders.h"

// Sends JSON-RPC requests through a host callback and turns each answer into a result tree or a
// failure. A service must be initialised with its send function first; otherwise a request fails
// at once. Each request is written as text, reported, sent and answered within one call, and what
// goes wrong after the send is reported through the same optional sink.
JrService JrServiceRecord = {};

void JrServiceInit(JrService *service, JrSendFunction send) {
    if (service == nullptr)
        return;
    service->sink = nullptr;
    service->send = send;
    service->requestCounter = 0;
    service->answerTree = nullptr;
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

bool JrSendRequest(JrService *service, const char *method, JsonValue *params, JsonValue **result) {
    if (service == nullptr || service->send == nullptr) {
        // The parameters were handed over: they go even though nothing is sent.
        json_free(params);
        JrServiceReport(service, "ERROR", "[JrSendRequest] service not initialized");
        return false;
    }
    JsonBuffer request;
    json_output_append_text(request.get(), "{ \"jsonrpc\" : \"2.0\", \"method\" : ");
    json_write_string(request.get(), method);
    json_output_append_text(request.get(), ", \"params\" : ");
    json_write(request.get(), params);
    // The request text now holds the parameters, so the early returns below have nothing of them
    // left to free.
    json_free(params);
    json_output_printf(request.get(), ", \"id\" : %I64d }", service->requestCounter);
    // The id is used up before the host call: if request 0 gets no answer, the next one still
    // carries 1.
    service->requestCounter++;

    JrServiceReport(service, "SEND", "%s", request.text());
    const char *answer = service->send(request.text());
    JrServiceReport(service, "RECV", "%s", answer != nullptr ? answer : "(NULL)");
    if (answer == nullptr) {
        JrServiceReport(service, "ERROR", "[JrSendRequest] %s response was NULL", method);
        return false;
    }

    JsonBuffer error;
    JsonTree tree;
    // The parser runs only when no ready tree is handed over. Both ways write to the same error
    // buffer, so an answer rejected earlier fails at the length check below, before its absent
    // tree is used.
    if (service->answerTree == nullptr || !service->answerTree(answer, tree.out(), error.get()))
        tree.reset(json_parse(answer, error.get()));
    if (error.length() != 0) {
        JrServiceReport(service, "ERROR", "[JrSendRequest] %s response parsing: %s", method,
                        error.text());
        return false;
    }

    JsonValue *failure = nullptr;
    // Checked before "result": an answer carrying both members fails and leaves *result untouched.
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
