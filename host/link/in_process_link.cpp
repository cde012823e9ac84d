// The in-process driver and the host-call function the plugin calls back into.
#include "host/link/in_process_link.h"

#include "host/service/service_engine.h"

#include <array>
#include <chrono>
#include <deque>
#include <thread>

namespace rimuhost {

namespace {
InProcessLink *currentLink = nullptr;
} // namespace

const char *hostCall(const char *request) {
    if (currentLink == nullptr || request == nullptr) {
        return nullptr;
    }
    return currentLink->serve(request);
}

InProcessLink::InProcessLink(ServiceEngine *engine, PluginEntries entries)
    : PluginLink(engine), entries_(entries) {}

InProcessLink::~InProcessLink() {
    if (currentLink == this) {
        currentLink = nullptr;
    }
}

void InProcessLink::activate(int argc, char **argv) {
    currentLink = this;
    if (entries_.init != nullptr) {
        static char program[] = "tarnsim";
        static char *defaultArgv[] = {program, nullptr};
        entries_.init(argv != nullptr ? argc : 1, argv != nullptr ? argv : defaultArgv, &hostCall);
    }
}

void InProcessLink::activate(const std::string &programName) {
    // Every name given stays: a plugin initialised once may still read its argv later.
    static std::deque<std::string> names;
    static std::deque<std::array<char *, 2>> argvs;
    names.push_back(programName);
    argvs.push_back({names.back().data(), nullptr});
    activate(1, argvs.back().data());
}

InProcessLink *InProcessLink::current() {
    return currentLink;
}

const char *InProcessLink::serve(const char *request) {
    std::string_view text(request);
    recordPlugin(text);
    FaultMode fault = FaultMode::None;
    // Nested requests served inside takePluginMessage are done with this buffer before the
    // answer to this one is written into it.
    std::string &answerText = answerScratch_;
    MessageKind kind = takePluginMessage(text, &notARequest_, &answerText, &fault);
    if (kind == MessageKind::Response) {
        // A message without "method" is no request: the host has nothing to answer.
        noteMisbehaviour("the plugin called the host with a message that is not a request: " +
                         std::string(text));
        answerText = ServiceEngine::invalidJsonAnswer();
    }
    switch (fault) {
    case FaultMode::Close:
        // In-process, a pipe closed mid-message reaches the plugin as an absent answer.
        return nullptr;
    case FaultMode::Delay:
        std::this_thread::sleep_for(std::chrono::milliseconds(faultPlan().delayMs));
        break;
    default:
        break;
    }
    recordHost(answerText);
    kept_.swap(answerText);
    return kept_.c_str();
}

CallOutcome InProcessLink::exchange(const std::string &requestText, std::string *,
                                    FlatRequest *response, std::string *error) {
    if (entries_.parser == nullptr) {
        *error = "no plugin entries";
        markEnded();
        return CallOutcome::Misbehaved;
    }
    InProcessLink *outer = currentLink;
    currentLink = this;
    const char *answer = entries_.parser(requestText.c_str());
    currentLink = outer != nullptr ? outer : this;
    if (answer == nullptr) {
        *error = "the plugin's dispatcher gave no response";
        noteMisbehaviour(*error);
        return CallOutcome::Misbehaved;
    }
    // Scanned where the dispatcher wrote it: the text stays until the plugin is called again.
    std::string_view text(answer);
    recordPlugin(text);
    if (!parseFlatRequest(text, response) || !response->isObject) {
        *error = "the plugin's response is not a JSON object: " + std::string(text);
        noteMisbehaviour(*error);
        return CallOutcome::Misbehaved;
    }
    if (response->hasMethod) {
        *error = "the plugin's dispatcher answered with a request: " + std::string(text);
        noteMisbehaviour(*error);
        return CallOutcome::Misbehaved;
    }
    return CallOutcome::Answered;
}

} // namespace rimuhost
