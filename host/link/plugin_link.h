// What both drivers share: host requests to the plugin, and serving the plugin's requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/link/faults.h"
#include "host/wire/flat_request.h"
#include "host/wire/host_json.h"

namespace rimuhost {

class Recorder;
class ServiceEngine;

enum class CallOutcome {
    Answered,    // a "result" came back
    ErrorAnswer, // the plugin answered with "error" (an unknown method, say)
    Misbehaved,  // invalid JSON, a wrong id, a crash or a hang: the conversation is over
};

class PluginLink;
// Called for each request of the plugin before it is answered; it may send host requests of
// its own through the link, which the plugin then handles nested inside its wait.
using InjectionHook = std::function<void(PluginLink &link, const Json &pluginRequest)>;
// Called after every message of the plugin, so a long session can show that it is alive.
using ProgressHook = std::function<void(const PluginLink &link)>;

class PluginLink {
  public:
    explicit PluginLink(ServiceEngine *engine) : engine_(engine) {}
    virtual ~PluginLink() = default;
    PluginLink(const PluginLink &) = delete;
    PluginLink &operator=(const PluginLink &) = delete;

    // Sends one OSA_Client_* request and serves the plugin's requests until its answer comes.
    // On Answered *result is the answer's "result"; on the others *error says what happened.
    CallOutcome call(const std::string &method, const Json &params, Json *result,
                     std::string *error);
    // The same with the params as their compact JSON text, written into the request as they
    // are, and the answer scanned without a tree: on Answered *answer's result holds the
    // answer's "result" (its scalar members read, its text in result.raw). *answer stays valid
    // until the next request at the same nesting depth.
    CallOutcome call(std::string_view method, std::string_view paramsText,
                     const FlatRequest **answer, std::string *error);

    // After the session: ends the plugin's hosting and adds a note for an end that went wrong
    // and for anything the plugin wrote beside its messages. False when the plugin misbehaved
    // in ending. In process there is nothing to end.
    virtual bool finish(std::vector<std::string> *notes) {
        (void)notes;
        return true;
    }

    void setRecorder(Recorder *recorder) { recorder_ = recorder; }
    void setFaultPlan(const FaultPlan &plan) { faults_.setPlan(plan); }
    void setInjectionHook(InjectionHook hook) { hook_ = std::move(hook); }
    void setProgressHook(ProgressHook hook) { progress_ = std::move(hook); }

    ServiceEngine *engine() const { return engine_; }
    const FaultInjector &faults() const { return faults_; }
    // The first misbehaviour of the plugin; empty while it behaves.
    const std::string &misbehaviour() const { return misbehaviour_; }
    // True once the host can no longer talk to the plugin (it ended, hung, or the pipe closed).
    bool ended() const { return ended_; }
    int depth() const { return depth_; }
    int maxDepth() const { return maxDepth_; }
    int64_t pluginRequests() const { return pluginRequests_; }
    int64_t hostRequests() const { return nextId_ - 1; }

  protected:
    // Sends requestText (already recorded) and delivers the plugin's answer: a JSON object
    // without "method", scanned into *response (whose raw parts point into *responseText or
    // into the plugin's own buffer, valid until the plugin is called again). Returns Answered
    // when an answer came, Misbehaved otherwise.
    virtual CallOutcome exchange(const std::string &requestText, std::string *responseText,
                                 FlatRequest *response, std::string *error) = 0;

    enum class MessageKind {
        Request,  // a request of the plugin: answer it with *answerText, spoilt as *fault says
        Response, // the answer to the host's request, scanned into *scanned
        Invalid,  // not a JSON object (noted as misbehaviour); *answerText is the rejection
    };
    // For the drivers: one message of the plugin while it works on a host request. For a
    // Response, *scanned points into text.
    MessageKind takePluginMessage(std::string_view text, FlatRequest *scanned,
                                  std::string *answerText, FaultMode *fault);
    void recordHost(std::string_view text);
    void recordPlugin(std::string_view text);
    void noteMisbehaviour(const std::string &what);
    void markEnded() { ended_ = true; }
    const FaultPlan &faultPlan() const { return faults_.plan(); }

  private:
    ServiceEngine *engine_;
    Recorder *recorder_ = nullptr;
    FaultInjector faults_;
    InjectionHook hook_;
    ProgressHook progress_;
    std::string misbehaviour_;
    bool ended_ = false;
    int64_t nextId_ = 1;
    int depth_ = 0;
    int maxDepth_ = 0;
    int64_t pluginRequests_ = 0;
    std::vector<std::unique_ptr<FlatRequest>> flatPool_;
    size_t flatInUse_ = 0;
    // Per nesting depth: the request's text, the answer's text and its scan.
    struct Exchange {
        std::string request;
        std::string response;
        FlatRequest answer;
    };
    std::vector<std::unique_ptr<Exchange>> exchanges_;
};

} // namespace rimuhost
