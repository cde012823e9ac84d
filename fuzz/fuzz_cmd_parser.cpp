// Fuzz target: the dispatcher OSA_Client_CmdParser answering fuzzed requests while the
// simulated host in this process answers its host calls, spoilt by a fuzzed fault plan.
//
// Input: byte 0 picks the fault mode and the simulated target, byte 1 the first answer to
// spoil, byte 2 how many (0: all); the rest is a run of lines, each one of:
// - a request text, dispatched in order;
// - "<" and a host answer text: queued, and given as it is to the next host call in place of
//   the simulated host's answer, so that any bytes can come back as answers;
// - ">" and a request text: queued, and sent at the next host call as a host request that
//   arrives while the plugin waits for its answer, handled nested inside the call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "os_aware/jsonrpc/jr_dispatch.h"
#include "os_aware/service_context/osa_context.h"
#include "os_aware/transport/osa_framing.h"
#include "simple_json/json.h"
#include "base/gen.h"
#include "host/link/in_process_link.h"
#include "host/service/service_engine.h"
#include "tarnsim/model/targets.h"

namespace {

// The textual faults, plus an absent answer; a delay would only slow the fuzzer down.
const rimuhost::FaultMode kFuzzedModes[] = {
    rimuhost::FaultMode::None,      rimuhost::FaultMode::Error,   rimuhost::FaultMode::Missing,
    rimuhost::FaultMode::WrongType, rimuhost::FaultMode::NonJson, rimuhost::FaultMode::Truncated,
    rimuhost::FaultMode::Close,
};
constexpr size_t kFuzzedModeCount = sizeof kFuzzedModes / sizeof kFuzzedModes[0];
// The demo first, then kernel builds whose layouts take other paths through the kernel module.
const char *const kFuzzedTargets[] = {"demo",       "list64",          "mask-union",     "tls",
                                      "big-endian", "expiration-tick", "no-object-list", "startup"};
constexpr size_t kFuzzedTargetCount = sizeof kFuzzedTargets / sizeof kFuzzedTargets[0];
// Bounds one input's work: each request may cost hundreds of host calls.
constexpr size_t kMaxRequestsPerInput = 64;

std::deque<std::string> queuedAnswers;
std::deque<std::string> queuedNested;
std::string givenAnswer;
// Nested host requests may make host calls of their own; this bounds how deep that goes.
int nestedDepth = 0;
constexpr int kMaxNestedDepth = 4;

void CheckResponse(const char *request, const char *response);
bool Dispatchable(const char *request);

// The plugin's host call: first a queued host request, dispatched on the spot as the plugin's
// transport does with one that arrives before the answer; then queued answers, then the
// simulated host.
const char *FuzzHostCall(const char *request) {
    if (!queuedNested.empty() && nestedDepth < kMaxNestedDepth) {
        std::string nested = std::move(queuedNested.front());
        queuedNested.pop_front();
        ++nestedDepth;
        if (Dispatchable(nested.c_str())) {
            CheckResponse(nested.c_str(), OSA_Client_CmdParser(nested.c_str()));
        }
        --nestedDepth;
    }
    if (queuedAnswers.empty()) {
        return rimuhost::hostCall(request);
    }
    givenAnswer = std::move(queuedAnswers.front());
    queuedAnswers.pop_front();
    return givenAnswer.c_str();
}

[[noreturn]] void Fail(const char *what, const char *request, const char *response) {
    fprintf(stderr, "fuzz_cmd_parser: %s\nrequest: %s\nresponse: %s\n", what, request,
            response != nullptr ? response : "(absent)");
    abort();
}

// The request loop ends the process when a response does not frame as one object, and the
// host cannot read a response its JSON reader rejects: both are plugin faults.
void CheckResponse(const char *request, const char *response) {
    if (response == nullptr) {
        Fail("no response", request, response);
    }
    if (!JsonObjectIsComplete(response)) {
        Fail("the response is not one complete object", request, response);
    }
    JsonOutput error{};
    JsonValue *tree = json_parse(response, &error);
    if (tree == nullptr || tree->kind != JSON_OBJECT) {
        Fail("the response does not read as an object", request, response);
    }
    json_free(tree);
    json_output_free(&error);
}

// The method a request text names once escapes are read, or "" when it names none.
std::string MethodOf(const char *request) {
    JsonOutput error{};
    JsonValue *tree = json_parse(request, &error);
    const char *method = nullptr;
    std::string name;
    if (tree != nullptr && tree->kind == JSON_OBJECT &&
        json_object_get_string(tree, "method", &method)) {
        name = method;
    }
    json_free(tree);
    json_output_free(&error);
    return name;
}

// HistoryLogDump writes a file into the directory the request names: the fuzzer must not
// scatter files over the machine.
bool Dispatchable(const char *request) {
    return MethodOf(request) != "OSA_Client_HistoryLogDump";
}

// Context identifiers that OsaInit requests in this input may have created, read the way
// the OsaInit handler reads them (a missing one is 0).
void NoteContext(const char *request, std::vector<int64_t> *ids) {
    JsonOutput error{};
    JsonValue *tree = json_parse(request, &error);
    JsonValue *params = nullptr;
    const char *method = nullptr;
    if (tree != nullptr && tree->kind == JSON_OBJECT &&
        json_object_get_string(tree, "method", &method) &&
        strcmp(method, "OSA_Client_OsaInit") == 0) {
        int64_t id = 0;
        if (json_object_get(tree, "params", &params) && params->kind == JSON_OBJECT) {
            json_object_get_int64(params, "context", &id);
        }
        ids->push_back(id);
    }
    json_free(tree);
    json_output_free(&error);
}

// Ends every context the input left open through the plugin's own cleanup requests, so
// that state stays bounded and leaks show up per input.
void CloseContexts(const std::vector<int64_t> &ids) {
    for (int64_t id : ids) {
        for (int guard = 0; guard < 1000 && OsaContextFind(uint64_t(id)) != nullptr; ++guard) {
            for (const char *method : {"OSA_Client_TargetCleanup", "OSA_Client_OsaCleanup"}) {
                char request[200];
                snprintf(request, sizeof request,
                         "{\"jsonrpc\":\"2.0\",\"method\":\"%s\",\"params\":{\"context\":%lld},"
                         "\"id\":1}",
                         method, static_cast<long long>(id));
                CheckResponse(request, OSA_Client_CmdParser(request));
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The plugin keeps the first host call it is given; the link's activate changes nothing.
    static char program[] = "fuzz_cmd_parser";
    static char *argv[] = {program, nullptr};
    OSA_Client_CmdInit(1, argv, &FuzzHostCall);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) {
        return 0;
    }
    // A fresh target per input: requests may write target memory and registers.
    std::unique_ptr<rimuhost::Inferior> target =
        rimuhost::buildTarget(kFuzzedTargets[(data[0] / kFuzzedModeCount) % kFuzzedTargetCount]);
    rimuhost::ServiceEngine engine(target.get());
    rimuhost::InProcessLink link(&engine, rimuhost::linkedPluginEntries());
    link.activate();

    rimuhost::FaultPlan plan;
    plan.mode = kFuzzedModes[data[0] % kFuzzedModeCount];
    plan.first = 1 + data[1];
    plan.count = data[2];
    plan.delayMs = 0;
    link.setFaultPlan(plan);

    std::vector<int64_t> contexts;
    std::vector<char> request;
    size_t dispatched = 0;
    size_t position = 3;
    while (position < size && dispatched < kMaxRequestsPerInput) {
        const uint8_t *end =
            static_cast<const uint8_t *>(memchr(data + position, '\n', size - position));
        size_t length = (end != nullptr ? size_t(end - data) : size) - position;
        request.assign(data + position, data + position + length);
        request.push_back('\0');
        position += length + 1;
        if (request[0] == '<') {
            queuedAnswers.emplace_back(request.data() + 1);
            continue;
        }
        if (request[0] == '>') {
            NoteContext(request.data() + 1, &contexts);
            queuedNested.emplace_back(request.data() + 1);
            continue;
        }
        NoteContext(request.data(), &contexts);
        if (Dispatchable(request.data())) {
            CheckResponse(request.data(), OSA_Client_CmdParser(request.data()));
        }
        ++dispatched;
    }

    queuedAnswers.clear();
    queuedNested.clear();
    link.setFaultPlan(rimuhost::FaultPlan());
    CloseContexts(contexts);
    return 0;
}
