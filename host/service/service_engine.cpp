// Answers to the plugin's OSA_Service_* requests: one handler per method, from the model.
#include "host/service/service_engine.h"

#include "host/wire/wire.h"
#include "host/program/inferior.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace rimuhost {

namespace {

// JSON-RPC error codes the host answers with.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// Host status codes in "return".
constexpr int kOk = 0;
constexpr int kFailed = 1;

enum class Kind { Integer, Text };

// One member that a method's params may carry. A member that is not required may be left out, but
// when it is sent its kind is still checked.
struct MemberSpec {
    std::string_view name; // empty ends a list
    Kind kind;
    bool required;
};

// Writes the members of a result object in the order they are added.
class ResultWriter {
  public:
    // The writer appends straight to the caller's string, which must already end in the opening
    // brace of the result object. Closing the object is left to the caller.
    explicit ResultWriter(std::string &out) : out_(out) {}
    void integer(const char *name, int64_t value) {
        key(name);
        out_ += std::to_string(value);
    }
    // Kept apart from integer() so that values with the top bit set stay positive: 64 one bits
    // print as 18446744073709551615 here and as -1 there.
    void unsignedInteger(const char *name, uint64_t value) {
        key(name);
        out_ += std::to_string(value);
    }
    void text(const char *name, std::string_view value) {
        key(name);
        appendJsonString(out_, value);
    }

  private:
    // Puts a comma before each member but the first, giving "value":5,"return":0. The name is
    // copied without escaping, so it must be a plain literal; text values go through
    // appendJsonString instead.
    void key(const char *name) {
        if (!first_) {
            out_ += ',';
        }
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
    }

    std::string &out_;
    bool first_ = true;
};

} // namespace

// What a method handler sees.
struct ServiceCall {
    // The three references are valid only while answerRequest runs the handler, so a handler must
    // not keep the call or anything it refers to.
    ServiceEngine &engine;
    const FlatRequest &request;
    ResultWriter &result;

    // An absent member reads as 0, which a handler cannot tell from a 0 that was sent;
    // checkMembers has already refused requests that lack a required member. Handlers that need a
    // signed number cast the result back to int64_t.
    uint64_t integerOf(const char *name) const {
        const FlatMember *member = request.param(name);
        return member != nullptr ? static_cast<uint64_t>(member->integer) : 0;
    }
    std::string textOf(const char *name) const {
        const FlatMember *member = request.param(name);
        return member != nullptr ? member->text : std::string();
    }
    // Each path through a handler calls this once. A host operation that fails is still a JSON-RPC
    // result, with "return" 1; error objects are kept for requests that never reach a handler.
    void finish(int status) { result.integer("return", status); }
};

namespace {

using Handler = void (*)(ServiceCall &call);

// OSA_Service_RegisterWrite fills all eight places and so has no end entry, which is why the loops
// over a list test this bound as well as the empty name. A method with a ninth member needs a
// larger value here.
constexpr size_t kMaxMembers = 8;

// Places left out of an initializer get an empty name, so they end the list just as kEnd does.
struct MethodEntry {
    const char *name;
    Handler handler;
    MemberSpec members[kMaxMembers]; // ended by an entry without a name
};

} // namespace

// The handlers, one per host method; each adds its members and "return" last.
struct ServiceMethods {
    // Only the register number selects what is read; the width, core and task members are checked
    // against the table but do not change the result. A failed read answers with "return" alone,
    // without a "value".
    static void registerRead(ServiceCall &call) {
        uint64_t value = 0;
        int reg = static_cast<int>(call.integerOf("register"));
        if (!call.engine.target_->readRegister(reg, &value)) {
            call.finish(kFailed);
            return;
        }
        call.result.unsignedInteger("value", value);
        call.finish(kOk);
    }

    static void registerWrite(ServiceCall &call) {
        int reg = static_cast<int>(call.integerOf("register"));
        uint64_t value = call.integerOf("value");
        call.finish(call.engine.target_->writeRegister(reg, value) ? kOk : kFailed);
    }

    // The host keeps no registers of its own per thread: a thread's registers are the CPU's.
    static void threadRegisterRead(ServiceCall &call) { registerRead(call); }
    static void threadRegisterWrite(ServiceCall &call) { registerWrite(call); }

    // Fetches the range and caps its length before the callers size a buffer by it. A count equal
    // to maxMemoryBytes still passes. A negative count turns into a huge unsigned one, -1 into
    // 2^64 - 1, and so runs into the cap.
    static bool memoryRange(ServiceCall &call, uint64_t *address, uint64_t *count) {
        *address = call.integerOf("address");
        *count = call.integerOf("count");
        return *count <= call.engine.settings_.maxMemoryBytes;
    }

    static void memoryRead(ServiceCall &call) {
        uint64_t address = 0, count = 0;
        if (!memoryRange(call, &address, &count)) {
            call.finish(kFailed);
            return;
        }
        // Both buffers keep their capacity between calls on the same thread, so repeated reads
        // need not allocate each time. Their contents are from the previous read until they are
        // overwritten.
        thread_local std::vector<uint8_t> bytes;
        thread_local std::string text;
        bytes.resize(count);
        // A count of 0 succeeds without asking the target, so the address is not checked in that
        // case.
        if (count > 0 && !call.engine.target_->readMemory(address, count, bytes.data())) {
            call.finish(kFailed);
            return;
        }
        hexEncode(bytes.data(), count, text);
        call.result.text("value", text);
        call.finish(kOk);
    }

    static void memoryWrite(ServiceCall &call) {
        uint64_t address = 0, count = 0;
        if (!memoryRange(call, &address, &count)) {
            call.finish(kFailed);
            return;
        }
        std::string text = call.textOf("value");
        std::vector<uint8_t> bytes(count);
        size_t decoded = 0;
        // The whole text is decoded before the target is written, so a malformed value changes no
        // memory. The length must match exactly: a count of 4 needs 8 hex digits, and 6 digits are
        // refused because they give only 3 bytes. The mismatch is noted in problems_, while the
        // plugin just sees "return" 1.
        if (!hexDecode(text, bytes.data(), bytes.size(), &decoded) || decoded != count) {
            call.engine.problems_.push_back(
                "OSA_Service_MemoryWrite: \"value\" holds " + std::to_string(text.size()) +
                " characters that are not " + std::to_string(count) + " bytes of hex digits");
            call.finish(kFailed);
            return;
        }
        // Writing nothing succeeds without calling the target, matching memoryRead.
        bool ok = count == 0 || call.engine.target_->writeMemory(address, count, bytes.data());
        call.finish(ok ? kOk : kFailed);
    }

    static void memoryPreFetch(ServiceCall &call) {
        // Advice only: the model's memory is at hand, so nothing is fetched ahead.
        call.engine.prefetchedBytes_ += call.integerOf("count") * call.integerOf("size");
        call.finish(kOk);
    }

    static void expressionEval(ServiceCall &call) {
        EvalValue value;
        // The value may be one kept from an earlier request of the same stop. The reason for a
        // failure does not come back through the memo, so the plugin only gets "return" 1.
        if (!call.engine.evalMemo_.evaluate(*call.engine.target_, call.textOf("expression"),
                                            &value)) {
            call.finish(kFailed);
            return;
        }
        int64_t valueType = static_cast<int64_t>(call.integerOf("valueType"));
        // Texts for text and floating-point value types, integers for the rest.
        if (valueType == 0 || valueType == 8 || valueType == 9) {
            // The sign decides how the same 64 bits are printed. With all bits set, a signed value
            // goes out as "-1" and an unsigned one as "18446744073709551615"; the branches below
            // send the same digits without quotes.
            call.result.text("output", value.isSigned
                                           ? std::to_string(static_cast<int64_t>(value.value))
                                           : std::to_string(value.value));
        } else if (value.isSigned) {
            call.result.integer("output", static_cast<int64_t>(value.value));
        } else {
            call.result.unsignedInteger("output", value.value);
        }
        call.finish(kOk);
    }

    // The text of an evaluation error is dropped here; the caller learns of the failure from
    // "return" alone.
    static void stringEval(ServiceCall &call) {
        std::string out, error;
        if (!call.engine.target_->evaluateString(call.textOf("input"), &out, &error)) {
            call.finish(kFailed);
            return;
        }
        call.result.text("value", out);
        call.finish(kOk);
    }

    static void commandExec(ServiceCall &call) {
        std::string out, error;
        bool ok = call.engine.target_->executeCommand(call.textOf("command"), &out, &error);
        // Output mask bit 0 hands the output to the caller; without it the host shows it.
        if ((call.integerOf("outputMask") & 1) == 0) {
            if (!out.empty()) {
                call.engine.messages_.push_back({0, out, false});
            }
            out.clear();
        }
        // The error text of a failed command is returned whatever the mask says, as it is not part
        // of the queued output.
        call.result.text("output", ok ? out : error);
        call.finish(ok ? kOk : kFailed);
    }

    // Kinds other than variable and function are reported as labels, including any that are added
    // to SymbolKind later. The constants may stand below their use because member function bodies
    // see the complete class.
    static int32_t storageClassOf(SymbolKind kind) {
        switch (kind) {
        case SymbolKind::Variable:
            return kStorageStatic;
        case SymbolKind::Function:
            return kStorageFunction;
        default:
            return kStorageLabel;
        }
    }
    // The host's storage classes.
    static constexpr int32_t kStorageStatic = 1;
    static constexpr int32_t kStorageFunction = 2;
    static constexpr int32_t kStorageLabel = 3;
    // The host's symbol type for code; any other symbol type takes every symbol.
    static constexpr int64_t kSymbolTypeFunction = 6;

    static void symbolLookup(ServiceCall &call) {
        SymbolInfo info;
        if (!call.engine.target_->lookupSymbol(call.textOf("name"), &info)) {
            call.finish(kFailed);
            return;
        }
        call.result.unsignedInteger("address", info.address);
        call.result.integer("storageClass", storageClassOf(info.kind));
        call.finish(kOk);
    }

    static void symbolFromAddress(ServiceCall &call) {
        SymbolInfo info;
        uint64_t offset = 0;
        uint64_t address = call.integerOf("address");
        bool wantFunction =
            static_cast<int64_t>(call.integerOf("symbolType")) == kSymbolTypeFunction;
        // When a function is asked for, an address that resolves to another kind of symbol is a
        // failure; the handler does not search on for a nearby function.
        if (!call.engine.target_->symbolFromAddress(address, &info, &offset) ||
            (wantFunction && info.kind != SymbolKind::Function)) {
            call.finish(kFailed);
            return;
        }
        // Code addresses carry the Thumb bit, so a function is named by any address inside it.
        if (offset == 0 || info.kind == SymbolKind::Function) {
            call.result.text("name", info.name);
        } else {
            // An address 4 bytes into a variable is named with the suffix +0x4. The longest suffix
            // is "+0x", 16 digits and the terminator, 20 bytes in all, so it fits the buffer.
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "+0x%llx",
                          static_cast<unsigned long long>(offset));
            call.result.text("name", info.name + suffix);
        }
        call.finish(kOk);
    }

    // The byte position and the bit position are separate members, taken from FieldInfo as they
    // are. A field that is not found gives none of the four, only "return" 1.
    static void structFieldSearch(ServiceCall &call) {
        FieldInfo info;
        if (!call.engine.target_->structFieldFind(call.textOf("structName"),
                                                  call.textOf("fieldName"), &info)) {
            call.finish(kFailed);
            return;
        }
        call.result.integer("byteOffset", static_cast<int64_t>(info.offset));
        call.result.integer("byteWidth", static_cast<int64_t>(info.size));
        call.result.integer("bitOffset", info.bitOffset);
        call.result.integer("bitWidth", info.bitSize);
        call.finish(kOk);
    }

    // The macro goes out as the text the target gives for it; this handler does not evaluate it to
    // a number.
    static void macroGet(ServiceCall &call) {
        std::string text;
        if (!call.engine.target_->macroText(call.textOf("macroName"), &text)) {
            call.finish(kFailed);
            return;
        }
        call.result.text("value", text);
        call.finish(kOk);
    }

    // The value is written as signed because C enumerators can be negative.
    static void enumValueGet(ServiceCall &call) {
        int64_t value = 0;
        if (!call.engine.target_->enumValue(call.textOf("enumName"), call.textOf("enumMemberName"),
                                            &value)) {
            call.finish(kFailed);
            return;
        }
        call.result.integer("value", value);
        call.finish(kOk);
    }

    static void structSizeGet(ServiceCall &call) {
        uint64_t size = 0;
        if (!call.engine.target_->typeSize(call.textOf("name"), &size)) {
            call.finish(kFailed);
            return;
        }
        call.result.unsignedInteger("value", size);
        call.finish(kOk);
    }

    static void messageDisplay(ServiceCall &call) {
        // The message is only queued in messages_, with the type the plugin sent. The false marks
        // it as a plain message; yesNoChoose queues its text with true.
        call.engine.messages_.push_back(
            {static_cast<int64_t>(call.integerOf("messageType")), call.textOf("message"), false});
        call.finish(kOk);
    }

    // Answers at once instead of waiting for a person. A yesNoChoice of 0 or more overrides the
    // plugin's default, and a negative one leaves it in force: with a default of 1, a setting of 0
    // answers 0 and a setting of -1 answers 1. The question is queued either way, so it can still
    // be seen.
    static void yesNoChoose(ServiceCall &call) {
        int64_t choice = static_cast<int64_t>(call.integerOf("default"));
        if (call.engine.settings_.yesNoChoice >= 0) {
            choice = call.engine.settings_.yesNoChoice;
        }
        call.engine.messages_.push_back({0, call.textOf("message"), true});
        call.result.integer("choice", choice);
        call.finish(kOk);
    }

    // Plain relative names only: a name that climbs out of the search folders or is absolute
    // would let the plugin probe any file of the host.
    static bool safeRelativeName(const std::string &name) {
        if (name.empty() || name[0] == '/') {
            return false;
        }
        size_t start = 0;
        // Walks the parts between slashes. Only a part that is exactly ".." is refused, so
        // "a/../b" fails at its second part while "a..b" passes. The bound includes size() because
        // a name ending in a slash has an empty last part starting there.
        while (start <= name.size()) {
            size_t slash = name.find('/', start);
            std::string part =
                name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (part == "..") {
                return false;
            }
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        return true;
    }

    static void configFileSearch(ServiceCall &call) {
        std::string name = call.textOf("fileName");
        // The mask keeps only the bits that access() knows. If none is left, the search below asks
        // just whether the file exists.
        int mode = static_cast<int>(call.integerOf("permission") & (R_OK | W_OK | X_OK));
        bool onlyDist = call.integerOf("onlySearchDistDir") != 0;
        std::string found;
        if (safeRelativeName(name)) {
            const std::vector<std::string> &dirs = call.engine.settings_.configDirs;
            // The folders are tried in order and the first match wins, so their order in
            // configDirs is their priority. The first entry serves as the distribution folder:
            // with onlySearchDistDir set, the loop stops after index 0. An empty list finds
            // nothing.
            for (size_t i = 0; i < dirs.size() && (i == 0 || !onlyDist); ++i) {
                std::string candidate = dirs[i] + "/" + name;
                if (::access(candidate.c_str(), mode == 0 ? F_OK : mode) == 0) {
                    found = candidate;
                    break;
                }
            }
        }
        // The path is sent on failure too, as an empty string. A refused name and a file that was
        // not found therefore look the same to the plugin.
        call.result.text("filePath", found);
        call.finish(found.empty() ? kFailed : kOk);
    }

    static void targetStatus(ServiceCall &call) {
        // The status is whatever the settings hold; the target itself is not asked.
        call.result.integer("status", call.engine.settings_.targetStatus);
        call.finish(kOk);
    }

    static void cpuModeGet(ServiceCall &call) {
        uint64_t coreId = call.integerOf("coreId");
        const TargetFacts &facts = call.engine.target_->facts();
        // The host counts cores from 1.
        if (coreId == 0 || coreId > facts.coreCount) {
            call.finish(kFailed);
            return;
        }
        const std::vector<uint32_t> &user = call.engine.settings_.userModeCores;
        bool inUser = std::find(user.begin(), user.end(), coreId - 1) != user.end();
        call.result.integer("inUserMode", inUser ? 1 : 0);
        call.finish(kOk);
    }
};

namespace {

// Each method lists this first. checkMembers insists that it is present, but only notes when it is
// sent in another position.
constexpr MemberSpec kContext = {"context", Kind::Integer, true};
// The empty name is what stops the loops; the kind and the flag are never looked at.
constexpr MemberSpec kEnd = {{}, Kind::Integer, false};

constexpr MemberSpec integer(const char *name) {
    return {name, Kind::Integer, true};
}
constexpr MemberSpec text(const char *name) {
    return {name, Kind::Text, true};
}
constexpr MemberSpec optionalInteger(const char *name) {
    return {name, Kind::Integer, false};
}

// Every host method with the members its request carries, in the order the plugin sends them.
const MethodEntry kMethods[] = {
    {"OSA_Service_RegisterRead",
     ServiceMethods::registerRead,
     {kContext, integer("register"), integer("width"), integer("fromDebugger"),
      optionalInteger("coreId"), optionalInteger("taskId"), kEnd}},
    {"OSA_Service_RegisterWrite",
     ServiceMethods::registerWrite,
     {kContext, integer("register"), integer("width"), integer("forMemoryAccess"),
      integer("fromDebugger"), integer("value"), optionalInteger("coreId"),
      optionalInteger("taskId")}},
    {"OSA_Service_ThreadRegisterRead",
     ServiceMethods::threadRegisterRead,
     {kContext, integer("threadId"), integer("register"), kEnd}},
    {"OSA_Service_ThreadRegisterWrite",
     ServiceMethods::threadRegisterWrite,
     {kContext, integer("threadId"), integer("register"), integer("value"), kEnd}},
    {"OSA_Service_MemoryRead",
     ServiceMethods::memoryRead,
     {kContext, integer("memorySpace"), integer("address"), integer("count"),
      optionalInteger("taskId"), kEnd}},
    {"OSA_Service_MemoryWrite",
     ServiceMethods::memoryWrite,
     {kContext, integer("memorySpace"), integer("address"), integer("count"), text("value"), kEnd}},
    {"OSA_Service_MemoryPreFetch",
     ServiceMethods::memoryPreFetch,
     {kContext, integer("memorySpace"), integer("address"), integer("count"), integer("size"),
      integer("stride"), kEnd}},
    {"OSA_Service_ExpressionEval",
     ServiceMethods::expressionEval,
     {kContext, text("expression"), integer("valueType"), integer("searchFlag"), kEnd}},
    {"OSA_Service_StringEval", ServiceMethods::stringEval, {kContext, text("input"), kEnd}},
    {"OSA_Service_CommandExec",
     ServiceMethods::commandExec,
     {kContext, text("command"), integer("outputMask"), integer("allowBpOps"),
      integer("searchFlag"), kEnd}},
    {"OSA_Service_SymbolLookup", ServiceMethods::symbolLookup, {kContext, text("name"), kEnd}},
    {"OSA_Service_SymbolFromAddress",
     ServiceMethods::symbolFromAddress,
     {kContext, integer("address"), integer("symbolType"), kEnd}},
    {"OSA_Service_StructFieldSearch",
     ServiceMethods::structFieldSearch,
     {kContext, text("structName"), text("fieldName"), integer("useOsaSym"), kEnd}},
    {"OSA_Service_MacroGet",
     ServiceMethods::macroGet,
     {kContext, text("macroName"), integer("useOsaSym"), kEnd}},
    {"OSA_Service_EnumValueGet",
     ServiceMethods::enumValueGet,
     {kContext, text("enumName"), text("enumMemberName"), integer("useOsaSym"), kEnd}},
    {"OSA_Service_StructSizeGet",
     ServiceMethods::structSizeGet,
     {kContext, text("name"), integer("useOsaSym"), kEnd}},
    {"OSA_Service_MessageDisplay",
     ServiceMethods::messageDisplay,
     {kContext, integer("messageType"), text("message"), kEnd}},
    {"OSA_Service_YesNoChoose",
     ServiceMethods::yesNoChoose,
     {kContext, integer("default"), text("message"), kEnd}},
    {"OSA_Service_ConfigFileSearch",
     ServiceMethods::configFileSearch,
     {kContext, text("fileName"), integer("permission"), integer("onlySearchDistDir"), kEnd}},
    {"OSA_Service_TargetStatus", ServiceMethods::targetStatus, {kContext, kEnd}},
    {"OSA_Service_CpuModeGet", ServiceMethods::cpuModeGet, {kContext, integer("coreId"), kEnd}},
};

// The index is built on the first call and then shared by all engines. Its keys are views of the
// literals in kMethods and its values point into that table, so both last as long as the program.
// An unknown name gives null.
const MethodEntry *findMethod(const std::string &name) {
    static const std::unordered_map<std::string_view, const MethodEntry *> byName = [] {
        std::unordered_map<std::string_view, const MethodEntry *> map;
        for (const MethodEntry &entry : kMethods) {
            map.emplace(entry.name, &entry);
        }
        return map;
    }();
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

// The id is pasted in as raw JSON, so it must arrive ready to print: 7, null, or a string with its
// quotes. The message is escaped, which it needs because faults quote member names, as in missing
// member "count".
std::string errorAnswer(int code, const std::string &message, const std::string &idText) {
    std::string answer =
        "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":";
    appendJsonString(answer, message);
    answer += "},\"id\":" + idText + "}";
    return answer;
}

// Checks the members against the method's list: a missing or wrongly typed member is a
// fault of the request; a member the host does not know is only worth a note.
bool checkMembers(const MethodEntry &method, const FlatRequest &request, std::string *fault,
                  std::string *note) {
    // One pass over the members sent, then one over the members listed.
    const FlatMember *found[kMaxMembers] = {};
    // found is indexed by the place in the method's list and not by the place in the request, so a
    // request with more members than kMaxMembers cannot run past its end.
    for (size_t i = 0; i < request.paramCount; ++i) {
        const FlatMember &member = request.params[i];
        bool listed = false;
        for (size_t j = 0; j < kMaxMembers && !method.members[j].name.empty(); ++j) {
            if (member.name == method.members[j].name) {
                found[j] = &member; // a later duplicate wins, as in a JSON object
                listed = true;
                break;
            }
        }
        // Only the first unexpected member is named; later ones leave the note as it is.
        if (!listed && note->empty()) {
            *note = "unexpected member \"" + member.name + "\"";
        }
    }
    for (size_t j = 0; j < kMaxMembers && !method.members[j].name.empty(); ++j) {
        const MemberSpec &expected = method.members[j];
        if (found[j] == nullptr) {
            // An optional member may be absent, but one that was sent falls through to the kind
            // check and can still fail the request.
            if (expected.required) {
                *fault = "missing member \"" + std::string(expected.name) + "\"";
                return false;
            }
            continue;
        }
        FlatMember::Kind wanted =
            expected.kind == Kind::Integer ? FlatMember::Integer : FlatMember::Text;
        if (found[j]->kind != wanted) {
            *fault = "member \"" + std::string(expected.name) + "\" must be " +
                     (expected.kind == Kind::Integer ? "an integer" : "a string");
            return false;
        }
    }
    // Order does not matter to the handlers, which look members up by name, so a misplaced
    // "context" is only noted, and only if no unexpected member has taken the note already.
    if (note->empty() && request.paramCount > 0 && request.params[0].name != "context") {
        *note = "\"context\" is not the first member";
    }
    return true;
}

} // namespace

// Handlers use the target without a null check, so it must point to a live Inferior whenever a
// request is answered.
ServiceEngine::ServiceEngine(Inferior *target, EngineSettings settings)
    : target_(target), settings_(std::move(settings)) {}

// The id is null because a text that does not parse has no id to echo.
std::string ServiceEngine::invalidJsonAnswer() {
    return errorAnswer(kParseError, "Parse error", "null");
}

// Checks the envelope, then the method name, then the members, and runs the handler only when all
// three pass. Each request raises exactly one of rejected_ and served_. EnvelopeRejected means the
// text was no proper request at all, while Rejected means a well-formed one with an unknown method
// or bad members.
ServiceEngine::Verdict ServiceEngine::answerRequest(const FlatRequest &request, std::string *answer,
                                                    std::string *problem) {
    // Cleared first so that text left from an earlier request is not taken for a new problem.
    // After Served, a text here is a note about the members; what a handler itself reports goes to
    // problems_ only.
    problem->clear();
    if (!request.isObject) {
        ++rejected_;
        *problem = "the request is not a JSON object";
        problems_.push_back(*problem);
        *answer = errorAnswer(kInvalidRequest, "Invalid Request", "null");
        return Verdict::EnvelopeRejected;
    }
    // One answer covers every envelope fault. This comes before the method lookup because the name
    // is only meaningful once methodIsText holds.
    if (!request.hasJsonrpc || request.jsonrpc != "2.0" || !request.methodIsText ||
        !request.paramsIsObject || !request.idIsValid) {
        ++rejected_;
        *problem = "the request is not a JSON-RPC 2.0 request with \"method\", object \"params\" "
                   "and an integer or string \"id\"";
        problems_.push_back(*problem);
        *answer = errorAnswer(kInvalidRequest, "Invalid Request", request.idText);
        return Verdict::EnvelopeRejected;
    }
    const MethodEntry *entry = findMethod(request.method);
    if (entry == nullptr) {
        ++rejected_;
        *problem = request.method + ": unknown method";
        problems_.push_back(*problem);
        *answer = errorAnswer(kMethodNotFound, "Method not found", request.idText);
        return Verdict::Rejected;
    }
    std::string fault, note;
    if (!checkMembers(*entry, request, &fault, &note)) {
        ++rejected_;
        *problem = request.method + ": " + fault;
        problems_.push_back(*problem);
        *answer = errorAnswer(kInvalidParams, "Invalid params: " + fault, request.idText);
        return Verdict::Rejected;
    }
    // A note does not stop the request: it is recorded, and the handler still runs.
    if (!note.empty()) {
        *problem = request.method + ": " + note;
        problems_.push_back(*problem);
    }
    // Served means that the handler ran, not that it succeeded; an answer with "return" 1 is
    // counted here as well.
    ++served_;
    // The handler writes its members directly into this string through the writer, so nothing else
    // may be appended until it returns. A register read of 16 with id 7 ends up as
    // {"jsonrpc":"2.0","result":{"value":16,"return":0},"id":7}.
    answer->assign("{\"jsonrpc\":\"2.0\",\"result\":{");
    ResultWriter writer(*answer);
    ServiceCall call{*this, request, writer};
    entry->handler(call);
    *answer += "},\"id\":";
    *answer += request.idText;
    *answer += '}';
    return Verdict::Served;
}

ServiceEngine::Verdict ServiceEngine::answerText(std::string_view requestText, std::string *answer,
                                                 std::string *problem) {
    // The parsed request lives in scratch_, which the next call overwrites, so one engine can
    // answer only one text at a time. On failure the problem carries the whole request text, and
    // scratch_ is not used further.
    if (!parseFlatRequest(requestText, &scratch_)) {
        ++rejected_;
        *problem = "the request is not valid JSON: " + std::string(requestText);
        problems_.push_back(*problem);
        *answer = invalidJsonAnswer();
        return Verdict::EnvelopeRejected;
    }
    return answerRequest(scratch_, answer, problem);
}

} // namespace rimuhost
