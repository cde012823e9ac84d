// Host requests to the plugin and the checks on every message the plugin sends back.
#include "host/engine/plugin_link.h"

#include "host/engine/recorder.h"
#include "host/engine/service_engine.h"

#include <memory>

namespace rimuhost {

namespace {

// The host's requests after which the target may have run or the program changed.
constexpr std::string_view kStopRequests[] = {"OSA_Client_OsaInit", "OSA_Client_TargetInit",
                                              "OSA_Client_TargetNotify"};

// Matches the whole method name exactly; call uses the result to decide whether the engine must
// forget its evaluations before the request goes out.
bool startsAStop(std::string_view method) {
    for (std::string_view m : kStopRequests) {
        if (m == method) {
            return true;
        }
    }
    return false;
}

} // namespace

void PluginLink::recordHost(std::string_view text) {
    if (recorder_ != nullptr) {
        recorder_->fromHost(text);
    }
}

void PluginLink::recordPlugin(std::string_view text) {
    if (recorder_ != nullptr) {
        recorder_->fromPlugin(text);
    }
}

// Keeps only the first report: once misbehaviour_ holds a text, later ones are dropped, so it
// tells where the trouble began.
void PluginLink::noteMisbehaviour(const std::string &what) {
    if (misbehaviour_.empty()) {
        misbehaviour_ = what;
    }
}

// Sorts one plugin message by a flat scan: a text that is not an object gives Invalid with a ready
// answer, one without "method" gives Response with the tree in *parsed, and the rest is answered
// as a request into *answerText. Only requests advance pluginRequests_ and the fault count.
PluginLink::MessageKind PluginLink::takePluginMessage(std::string_view text, Json *parsed,
                                                      std::string *answerText, FaultMode *fault) {
    *fault = FaultMode::None;
    // Host requests injected meanwhile are served further down this call, so every level of
    // nesting reads into storage of its own.
    if (flatInUse_ == flatPool_.size()) {
        flatPool_.push_back(std::make_unique<FlatRequest>());
    }
    // The pool holds pointers, so this reference stays good when a nested message makes the vector
    // grow. Release gives the slot back on every return path, which keeps the slots in stack
    // order.
    FlatRequest &flat = *flatPool_[flatInUse_++];
    struct Release {
        size_t &inUse;
        ~Release() { --inUse; }
    } release{flatInUse_};

    if (!parseFlatRequest(text, &flat) || !flat.isObject) {
        noteMisbehaviour("the plugin sent a message that is not a JSON object: " +
                         std::string(text));
        *answerText = ServiceEngine::invalidJsonAnswer();
        return MessageKind::Invalid;
    }
    if (!flat.hasMethod) {
        parseStrict(text, parsed);
        return MessageKind::Response;
    }
    ++pluginRequests_;
    // The tree is built here only for the hook, as the engine answers from the flat scan. The hook
    // runs before the answer exists and is handed this link, so it can send requests of its own.
    if (hook_) {
        Json request;
        parseStrict(text, &request);
        hook_(*this, request);
    }
    std::string problem;
    if (engine_->answerRequest(flat, answerText, &problem) ==
        ServiceEngine::Verdict::EnvelopeRejected) {
        noteMisbehaviour("the plugin sent an invalid request: " + problem + ": " +
                         std::string(text));
    }
    *fault = faults_.nextAnswer();
    if (*fault != FaultMode::None) {
        Json answer;
        parseStrict(*answerText, &answer);
        *answerText = spoilAnswer(*fault, answer);
    }
    if (progress_) {
        progress_(*this);
    }
    return MessageKind::Request;
}

CallOutcome PluginLink::call(const std::string &method, const Json &params, Json *result,
                             std::string *error) {
    if (ended_) {
        *error = "the plugin no longer listens";
        return CallOutcome::Misbehaved;
    }
    // Done before sending, because the plugin may query the host while it handles this very
    // request, and would otherwise meet evaluations from before the stop.
    if (engine_ != nullptr && startsAStop(method)) {
        engine_->forgetEvaluations();
    }
    // Kept in a local because a nested call draws its own id: if this call gets 5 and one made by
    // a hook gets 6, the answer here must still carry 5.
    int64_t id = nextId_++;
    Json request = Json::object();
    request["jsonrpc"] = "2.0";
    request["method"] = method;
    request["params"] = params;
    request["id"] = id;
    std::string text = dumpCompact(request);
    // Recorded ahead of the exchange, so that the request stands before the plugin messages it
    // sets off.
    recordHost(text);
    ++depth_;
    if (depth_ > maxDepth_) {
        maxDepth_ = depth_;
    }
    Json response;
    CallOutcome outcome = exchange(text, &response, error);
    --depth_;
    if (progress_) {
        progress_(*this);
    }
    if (outcome != CallOutcome::Answered) {
        return outcome;
    }
    int64_t answeredId = 0;
    if (!getInteger(response, "id", &answeredId) || answeredId != id) {
        const Json *idMember = findMember(response, "id");
        *error = method + ": the answer's id " + (idMember ? dumpCompact(*idMember) : "(none)") +
                 " does not match the request's id " + std::to_string(id);
        noteMisbehaviour(*error);
        return CallOutcome::Misbehaved;
    }
    std::string version;
    if (!getText(response, "jsonrpc", &version) || version != "2.0") {
        *error = method + ": the answer lacks \"jsonrpc\" : \"2.0\"";
        noteMisbehaviour(*error);
        return CallOutcome::Misbehaved;
    }
    // An error answer is proper protocol, so it is not noted as misbehaviour. Since this test
    // comes before the one for "result", an answer with both counts as an error.
    if (const Json *failure = findMember(response, "error")) {
        std::string message;
        int64_t code = 0;
        getText(*failure, "message", &message);
        getInteger(*failure, "code", &code);
        *error = method + ": error " + std::to_string(code) + " \"" + message + "\"";
        return CallOutcome::ErrorAnswer;
    }
    const Json *answer = findMember(response, "result");
    if (answer == nullptr) {
        *error = method + ": the answer has neither \"result\" nor \"error\"";
        noteMisbehaviour(*error);
        return CallOutcome::Misbehaved;
    }
    *result = *answer;
    return CallOutcome::Answered;
}

} // namespace rimuhost
