// The host's answers to the plugin's OSA_Service_* requests, made from the target model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/service/eval_memo.h"
#include "host/wire/flat_request.h"

namespace rimuhost {

class Inferior;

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
    explicit ServiceEngine(Inferior *target, EngineSettings settings = EngineSettings());

    enum class Verdict {
        Served,           // answered from the model (there may still be a note in *problem)
        Rejected,         // a JSON-RPC error answer: unknown method, a member missing or of
                          // the wrong kind
        EnvelopeRejected, // a JSON-RPC error answer: not JSON, or not a JSON-RPC request
    };

    // Answers one plugin request text with a whole JSON-RPC message that echoes its id. A
    // request the host cannot take gets a JSON-RPC error answer and *problem says why; members
    // the host does not know are served but named in *problem.
    Verdict answerText(std::string_view requestText, std::string *answer, std::string *problem);
    // The same for a request already read (parseFlatRequest succeeded).
    Verdict answerRequest(const FlatRequest &request, std::string *answer, std::string *problem);
    // Convenience for callers that only want the text.
    std::string answerText(std::string_view requestText, std::string *problem) {
        std::string answer;
        answerText(requestText, &answer, problem);
        return answer;
    }

    // The answer to a text that is not JSON.
    static std::string invalidJsonAnswer();

    Inferior *target() const { return target_; }
    EngineSettings &settings() { return settings_; }
    const std::vector<DisplayedMessage> &messages() const { return messages_; }
    void clearMessages() { messages_.clear(); }
    int64_t requestsServed() const { return served_; }
    int64_t requestsRejected() const { return rejected_; }
    // Every problem met in the plugin's requests, in order.
    const std::vector<std::string> &problems() const { return problems_; }
    // Pre-fetch advice received, in bytes.
    uint64_t prefetchedBytes() const { return prefetchedBytes_; }
    // A new stop (the link calls it with every TargetNotify, TargetInit and OsaInit) or a
    // changed program (whoever changes it calls it): the results of expressions kept for the
    // stop no longer hold.
    void forgetEvaluations() { evalMemo_.forget(); }
    const EvalMemo &evalMemo() const { return evalMemo_; }

  private:
    Inferior *target_;
    EngineSettings settings_;
    std::vector<DisplayedMessage> messages_;
    std::vector<std::string> problems_;
    int64_t served_ = 0;
    int64_t rejected_ = 0;
    uint64_t prefetchedBytes_ = 0;
    FlatRequest scratch_; // reused by answerText
    EvalMemo evalMemo_;

    friend struct ServiceMethods;
};

} // namespace rimuhost
