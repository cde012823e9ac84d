// The evaluator's results of one stop for expressions that read nothing from the target.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/program/inferior.h"

namespace rimuhost {

// The plugin asks for the same expressions over and over within a stop (a member's address in
// each task, the same constants for every register). An expression whose evaluation read no
// memory, no register and no call stack depends only on the program, so its result (a value
// or a failure) is kept until forget(): the host calls that at every TargetNotify and whenever
// it changes the program. Expressions that read the target are evaluated every time.
class EvalMemo {
  public:
    // target.evaluate(expr, ...), or its kept result.
    bool evaluate(Inferior &target, std::string_view expr, EvalValue *out);
    void forget() { kept_.clear(); }
    size_t size() const { return kept_.size(); }
    uint64_t hits() const { return hits_; }

  private:
    struct Kept {
        bool ok = false;
        EvalValue value;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, Kept, Hash, std::equal_to<>> kept_;
    uint64_t hits_ = 0;
};

} // namespace rimuhost
