// A crash's signature from a crash report document.
#include "host/report/crash_signature.h"

#include "host/dump/sha256.h"

namespace rimuhost {

namespace {

// Bits that say where an address is or how the fault came, not what the fault was.
constexpr const char *kCircumstanceBits[] = {"MMARVALID", "BFARVALID", "FORCED"};
// The id's first words: a change of what goes into the id changes this.
constexpr const char *kSignatureVersion = "rimu crash signature 1";
constexpr size_t kIdDigits = 16;

std::string sha256Hex(const std::string &text) {
    Sha256 hash;
    hash.update(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : hash.finish()) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

bool isCircumstance(const std::string &bit) {
    for (const char *b : kCircumstanceBits) {
        if (bit == b) {
            return true;
        }
    }
    return false;
}

std::string textOr(const Json &object, const char *name, const char *fallback) {
    std::string text;
    return getText(object, name, &text) ? text : fallback;
}

// The fault kind: a stack found overflowed in the crashed task says more than the trap it
// ended in; else the fault status bits that name the fault, else the exception.
std::string faultKind(const Json &fault, const Json *crashed) {
    if (crashed != nullptr) {
        const Json *stack = findMember(*crashed, "stack");
        if (stack != nullptr && stack->value("overflow", false)) {
            return "stack overflow";
        }
    }
    std::string kind;
    const Json *bits = findMember(fault, "bits");
    for (const Json &bit : bits != nullptr && bits->is_array() ? *bits : Json::array()) {
        std::string name = textOr(bit, "bit", "");
        if (!name.empty() && !isCircumstance(name)) {
            kind += (kind.empty() ? "" : "+") + name;
        }
    }
    if (!kind.empty()) {
        return kind;
    }
    const Json *exception = findMember(fault, "exception");
    if (exception != nullptr && exception->is_object()) {
        std::string name = textOr(*exception, "name", "");
        if (!name.empty()) {
            return name;
        }
    }
    return "no fault";
}

} // namespace

std::string CrashSignature::title() const {
    return kind + " in " + function + (task.empty() ? "" : " (task " + task + ")");
}

CrashSignature crashSignature(const Json &report) {
    CrashSignature out;
    const Json empty = Json::object();
    const Json *fault = findMember(report, "fault");
    fault = fault != nullptr ? fault : &empty;
    const Json *crashed = nullptr;
    if (const Json *tasks = findMember(report, "tasks"); tasks != nullptr && tasks->is_array()) {
        for (const Json &task : *tasks) {
            if (task.value("crashed", false)) {
                crashed = &task;
            }
        }
    }
    out.kind = faultKind(*fault, crashed);
    out.function = textOr(*fault, "function", "?");
    if (const Json *task = findMember(*fault, "task"); task != nullptr && task->is_object()) {
        out.task = textOr(*task, "name", "");
    }
    // The fault's own backtrace (from the faulting instruction), a recursion's frames as one.
    if (const Json *frames = findMember(*fault, "backtrace");
        frames != nullptr && frames->is_array()) {
        for (const Json &frame : *frames) {
            std::string name = textOr(frame, "function", "?");
            if (out.frames.empty() || out.frames.back() != name) {
                out.frames.push_back(name);
            }
        }
    }
    if (const Json *program = findMember(report, "program"); program != nullptr) {
        out.program = textOr(*program, "identity", "");
    }
    std::string text = std::string(kSignatureVersion) + "\n" + out.program + "\n" + out.kind +
                       "\n" + out.function + "\n";
    for (const std::string &frame : out.frames) {
        text += frame + "\n";
    }
    out.id = sha256Hex(text).substr(0, kIdDigits);
    return out;
}

Json signatureJson(const CrashSignature &signature) {
    Json out = Json::object();
    out["id"] = signature.id;
    out["title"] = signature.title();
    out["kind"] = signature.kind;
    out["function"] = signature.function;
    out["task"] = signature.task.empty() ? Json(nullptr) : Json(signature.task);
    out["frames"] = signature.frames;
    out["program"] = signature.program;
    return out;
}

} // namespace rimuhost
