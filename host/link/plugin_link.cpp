// Host requests to the plugin and the checks on every message the plugin sends back.
#include "host/link/plugin_link.h"

#include "host/link/recorder.h"
#include "host/service/service_engine.h"

#include <memory>

namespace rimuhost {

namespace {

// The host's requests after which the target may have run or the program changed.
constexpr std::string_view kStopRequests[] = {"OSA_Client_OsaInit", "OSA_Client_TargetInit",
                                              "OSA_Client_TargetNotify"};

// The answer's id as the host's messages name it: its JSON text, "(none)" when it has none.
// The scan keeps the text of a number or string id; any other id is written from a parse.
std::string idText(const FlatRequest &response) {
    if (!response.hasId) {
        return "(none)";
    }
    if (response.idIsValid || response.idText != "null") {
        return response.idText;
    }
    Json whole;
    parseStrict(response.text, &whole);
    const Json *member = findMember(whole, "id");
    return member != nullptr ? dumpCompact(*member) : "(none)";
}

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

void PluginLink::noteMisbehaviour(const std::string &what) {
    if (misbehaviour_.empty()) {
        misbehaviour_ = what;
    }
}

PluginLink::MessageKind PluginLink::takePluginMessage(std::string_view text, FlatRequest *scanned,
                                                      std::string *answerText, FaultMode *fault) {
    *fault = FaultMode::None;
    // Host requests injected meanwhile are served further down this call, so every level of
    // nesting reads into storage of its own.
    if (flatInUse_ == flatPool_.size()) {
        flatPool_.push_back(std::make_unique<FlatRequest>());
    }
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
        std::swap(*scanned, flat); // the scan points into text, not into its storage
        return MessageKind::Response;
    }
    ++pluginRequests_;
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
    const FlatRequest *answer = nullptr;
    CallOutcome outcome = call(method, dumpCompact(params), &answer, error);
    if (outcome == CallOutcome::Answered) {
        parseStrict(answer->result.raw, result);
    }
    return outcome;
}

CallOutcome PluginLink::call(std::string_view method, std::string_view paramsText,
                             const FlatRequest **answer, std::string *error) {
    if (ended_) {
        *error = "the plugin no longer listens";
        return CallOutcome::Misbehaved;
    }
    if (engine_ != nullptr && startsAStop(method)) {
        engine_->forgetEvaluations();
    }
    int64_t id = nextId_++;
    if (exchanges_.size() <= static_cast<size_t>(depth_)) {
        exchanges_.push_back(std::make_unique<Exchange>());
    }
    Exchange &x = *exchanges_[static_cast<size_t>(depth_)];
    // What dumpCompact of {"jsonrpc", "method", "params", "id"} writes, without the tree.
    std::string &text = x.request;
    text.assign("{\"jsonrpc\":\"2.0\",\"method\":");
    appendJsonString(text, method);
    text.append(",\"params\":");
    text.append(paramsText);
    text.append(",\"id\":");
    text.append(std::to_string(id));
    text.push_back('}');
    recordHost(text);
    ++depth_;
    if (depth_ > maxDepth_) {
        maxDepth_ = depth_;
    }
    CallOutcome outcome = exchange(text, &x.response, &x.answer, error);
    --depth_;
    if (progress_) {
        progress_(*this);
    }
    if (outcome != CallOutcome::Answered) {
        return outcome;
    }
    const FlatRequest &response = x.answer;
    auto name = [method] { return std::string(method); }; // for the texts of the error paths
    if (!response.idIsInteger || response.idInteger != id) {
        *error = name() + ": the answer's id " + idText(response) +
                 " does not match the request's id " + std::to_string(id);
        noteMisbehaviour(*error);
        return CallOutcome::Misbehaved;
    }
    if (!response.hasJsonrpc || response.jsonrpc != "2.0") {
        *error = name() + ": the answer lacks \"jsonrpc\" : \"2.0\"";
        noteMisbehaviour(*error);
        return CallOutcome::Misbehaved;
    }
    if (response.error.present) {
        std::string message;
        int64_t code = 0;
        if (const FlatMember *m = response.error.member("message");
            m != nullptr && m->kind == FlatMember::Text) {
            message = m->text;
        }
        response.error.integer("code", &code);
        *error = name() + ": error " + std::to_string(code) + " \"" + message + "\"";
        return CallOutcome::ErrorAnswer;
    }
    if (!response.result.present) {
        *error = name() + ": the answer has neither \"result\" nor \"error\"";
        noteMisbehaviour(*error);
        return CallOutcome::Misbehaved;
    }
    *answer = &response;
    return CallOutcome::Answered;
}

} // namespace rimuhost
