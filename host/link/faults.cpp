// Fault modes, fault plans and spoilt answer texts.
#include "host/link/faults.h"

#include <cstdlib>

namespace rimuhost {

// Decides which answers of the host go wrong and makes the spoilt texts. A plan text is parsed
// into a FaultPlan, FaultInjector counts answers against that plan and names the fault for each,
// and spoilAnswer rewrites the answer when the fault lies in its text. Split, Close and Delay
// concern delivery, so spoilAnswer leaves the content alone for them. The table here serves the
// lookups between modes and names in both directions.
const FaultModeInfo kFaultModes[] = {
    {FaultMode::None, "none", "every answer as it should be"},
    {FaultMode::Error, "error", "answers carry \"error\" in place of \"result\""},
    {FaultMode::Missing, "missing", "answers whose result has no members"},
    {FaultMode::WrongType, "wrong-type", "every result member of the wrong JSON kind"},
    {FaultMode::NonJson, "non-json", "a brace-balanced text that is not JSON"},
    {FaultMode::Truncated, "truncated", "the answer cut in the middle (closed so it frames)"},
    {FaultMode::Split, "split", "the answer written one byte per write"},
    {FaultMode::Close, "close", "half the answer written, then the pipe closed"},
    {FaultMode::Delay, "delay", "the answer delayed (--fault-delay, default 5 ms)"},
};
const size_t kFaultModeCount = sizeof kFaultModes / sizeof kFaultModes[0];

bool faultModeFromName(std::string_view name, FaultMode *mode) {
    for (size_t i = 0; i < kFaultModeCount; ++i) {
        if (name == kFaultModes[i].name) {
            *mode = kFaultModes[i].mode;
            return true;
        }
    }
    return false;
}

const char *faultModeName(FaultMode mode) {
    for (size_t i = 0; i < kFaultModeCount; ++i) {
        if (kFaultModes[i].mode == mode) {
            return kFaultModes[i].name;
        }
    }
    return "?";
}

// Accepts decimal digits only, without sign or spaces. The limit of 18 digits keeps the value
// below 10^18, so neither the loop nor the later sum of first and count can overflow an int64_t.
static bool parsePositive(std::string_view text, bool allowZero, int64_t *value) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    if (v == 0 && !allowZero) {
        return false;
    }
    *value = v;
    return true;
}

bool parseFaultPlan(std::string_view text, FaultPlan *plan, std::string *error) {
    // Works on a copy, so a bad text leaves *plan as it was, and delayMs, which the text cannot
    // express, carries over.
    FaultPlan result = *plan;
    size_t colon = text.find(':');
    std::string_view name = text.substr(0, colon);
    if (!faultModeFromName(name, &result.mode)) {
        *error = "unknown fault mode \"" + std::string(name) + "\"";
        return false;
    }
    result.first = 1;
    result.count = 0;
    if (colon != std::string_view::npos) {
        std::string_view rest = text.substr(colon + 1);
        // For "error:3:2" the rest is "3:2" and second is 1, giving first 3 and count 2. With
        // "error:3" second is npos, the whole rest is the first number, and count stays 0, meaning
        // no end.
        size_t second = rest.find(':');
        if (!parsePositive(rest.substr(0, second), false, &result.first)) {
            *error =
                "the first faulty answer must be a number from 1: \"" + std::string(text) + "\"";
            return false;
        }
        if (second != std::string_view::npos &&
            !parsePositive(rest.substr(second + 1), true, &result.count)) {
            *error = "the count of faulty answers must be a number: \"" + std::string(text) + "\"";
            return false;
        }
    }
    *plan = result;
    return true;
}

FaultMode FaultInjector::nextAnswer() {
    ++answers_;
    if (plan_.mode == FaultMode::None || answers_ < plan_.first) {
        return FaultMode::None;
    }
    // The end is exclusive: with first 3 and count 2, answers 3 and 4 are spoilt and answer 5 is
    // not.
    if (plan_.count > 0 && answers_ >= plan_.first + plan_.count) {
        return FaultMode::None;
    }
    ++injected_;
    return plan_.mode;
}

// Numbers become their own text (7 gives "7") and strings become 0; booleans, null, arrays and
// objects become the string "wrong".
static Json wrongKind(const Json &value) {
    if (value.is_number()) {
        return dumpCompact(value);
    }
    if (value.is_string()) {
        return 0;
    }
    return "wrong";
}

// Braces inside strings must not count, hence the tracking of quotes and escapes. For
// {"a":{"b":1}} the first 6 of 13 characters are {"a":{ with depth 2, so the result is {"a":{}}.
std::string truncateBalanced(std::string_view text) {
    std::string cut(text.substr(0, text.size() / 2));
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : cut) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
        }
    }
    if (escaped) {
        cut.pop_back(); // a lone backslash would escape the closing quote
    }
    // The quote has to come before the braces, or they would be read as part of the open string.
    if (inString) {
        cut += '"';
    }
    for (; depth > 0; --depth) {
        cut += '}';
    }
    return cut;
}

std::string spoilAnswer(FaultMode mode, const Json &answer) {
    Json spoilt = answer;
    switch (mode) {
    case FaultMode::Error: {
        Json failure = Json::object();
        failure["jsonrpc"] = "2.0";
        failure["error"] = Json::object();
        failure["error"]["code"] = -32000;
        failure["error"]["message"] = "injected fault";
        const Json *id = findMember(answer, "id");
        // The id is carried over so that the plugin can still match the error to its request; an
        // answer without an id gets null.
        failure["id"] = id != nullptr ? *id : Json(nullptr);
        return dumpCompact(failure);
    }
    case FaultMode::Missing:
        if (spoilt.contains("result")) {
            spoilt["result"] = Json::object();
        }
        break;
    case FaultMode::WrongType:
        // An answer that already carries "error", or whose result is not an object, passes through
        // with its content unchanged.
        if (spoilt.contains("result") && spoilt["result"].is_object()) {
            for (auto &member : spoilt["result"].items()) {
                member.value() = wrongKind(member.value());
            }
        }
        break;
    case FaultMode::NonJson:
        return "{ this is not JSON }";
    case FaultMode::Truncated:
        return truncateBalanced(dumpCompact(answer));
    default:
        break;
    }
    return dumpCompact(spoilt);
}

} // namespace rimuhost
