// The host's answers to the plugin's OSA_Service_* requests, made from the target model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarnsim/host/host_json.h"

namespace tarnsim {

class Target;

// A message the plugin asked the host to show (or a yes/no question it asked).
struct DisplayedMessage {
    int64_t messageType = 0;
    std::string text;
    bool question = false;
};

// The host's target run status as TargetStatus answers it.
enum HostTargetStatus : int32_t {
    kTargetHalted = 0,
    kTargetRunning = 1,
};

struct EngineSettings {
    // The answer to every yes/no question; -1 takes the plugin's default.
    int32_t yesNoChoice = -1;
    // Where configuration files are looked for, the distribution folder first.
    std::vector<std::string> configDirs;
    int32_t targetStatus = kTargetHalted;
    // Cores (0-based) that run in user mode; every other core runs privileged.
    std::vector<uint32_t> userModeCores;
    // Longest memory access served in one request, in bytes.
    uint64_t maxMemoryBytes = 1 << 20;
};

class ServiceEngine {
  public:
    explicit ServiceEngine(Target *target, EngineSettings settings = EngineSettings());

    // Answers one plugin request with a whole JSON-RPC message that echoes its id. A request
    // the host cannot take (bad envelope, unknown method, a member missing or of the wrong
    // kind) gets a JSON-RPC error answer; *problem then says why. Members the host does not
    // know are served but also named in *problem.
    Json answer(const Json &request, std::string *problem);
    // The same for a request text; a text that is not strictly valid JSON gets a parse error.
    std::string answerText(std::string_view requestText, std::string *problem);

    // The answer to a text that is not JSON.
    static Json invalidJsonAnswer();
    // True when the answer rejects the request's envelope (not a method or parameter fault).
    static bool isEnvelopeProblem(const Json &answer);

    Target *target() const { return target_; }
    EngineSettings &settings() { return settings_; }
    const std::vector<DisplayedMessage> &messages() const { return messages_; }
    void clearMessages() { messages_.clear(); }
    int64_t requestsServed() const { return served_; }
    int64_t requestsRejected() const { return rejected_; }
    // Every problem met in the plugin's requests, in order.
    const std::vector<std::string> &problems() const { return problems_; }
    // Pre-fetch advice received, in bytes.
    uint64_t prefetchedBytes() const { return prefetchedBytes_; }

    // What a method handler sees; public so the method table can name the handlers.
    struct Call {
        ServiceEngine &engine;
        const Json &params;
        Json &result;
    };

  private:
    Target *target_;
    EngineSettings settings_;
    std::vector<DisplayedMessage> messages_;
    std::vector<std::string> problems_;
    int64_t served_ = 0;
    int64_t rejected_ = 0;
    uint64_t prefetchedBytes_ = 0;

    friend struct ServiceMethods;
};

} // namespace tarnsim
