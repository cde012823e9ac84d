// Fault injection: which answers of the host go wrong, and how.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/wire/host_json.h"

namespace rimuhost {

enum class FaultMode {
    None,
    Error,     // the answer carries "error" in place of "result"
    Missing,   // the result has no members at all
    WrongType, // every result member has the wrong JSON kind
    NonJson,   // a brace-balanced text that is not JSON
    Truncated, // the text is cut in the middle and closed so that it frames as a message
    Split,     // the answer is written one byte per write
    Close,     // half the answer is written, then the host closes its end of the pipe
    Delay,     // the answer comes after a delay
};

struct FaultModeInfo {
    FaultMode mode;
    const char *name;
    const char *description;
};

// Every mode with its command-line name, in declaration order.
extern const FaultModeInfo kFaultModes[];
extern const size_t kFaultModeCount;

bool faultModeFromName(std::string_view name, FaultMode *mode);
const char *faultModeName(FaultMode mode);

// Which answers to spoil: from answer number `first` (counting from 1) on, `count` answers
// (0: all of them).
struct FaultPlan {
    FaultMode mode = FaultMode::None;
    int64_t first = 1;
    int64_t count = 0;
    int delayMs = 5; // every answer delayed: about 9 s for the demo, 25 s for 64 tasks
};

// Parses "MODE", "MODE:FIRST" or "MODE:FIRST:COUNT".
bool parseFaultPlan(std::string_view text, FaultPlan *plan, std::string *error);

class FaultInjector {
  public:
    void setPlan(const FaultPlan &plan) {
        plan_ = plan;
        answers_ = 0;
    }
    const FaultPlan &plan() const { return plan_; }
    // Counts one answer and says which fault it gets (None for an unspoilt one).
    FaultMode nextAnswer();
    int64_t answersSeen() const { return answers_; }
    int64_t faultsInjected() const { return injected_; }

  private:
    FaultPlan plan_;
    int64_t answers_ = 0;
    int64_t injected_ = 0;
};

// The text of a whole answer message spoilt by a textual fault (Error, Missing, WrongType,
// NonJson, Truncated); other modes give the answer unchanged.
std::string spoilAnswer(FaultMode mode, const Json &answer);

// The first half of text, closed with the quote and braces it then lacks.
std::string truncateBalanced(std::string_view text);

} // namespace rimuhost
