// Answers to the plugin's OSA_Service_* requests: one handler per method, from the model.
#include "tarnsim/host/service_engine.h"

#include "tarnsim/host/wire.h"
#include "tarnsim/model/target.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tarnsim {

namespace {

// JSON-RPC error codes the host answers with.
constexpr int kParseError = -32700;
// This code and kParseError mark requests whose outer form is wrong; isEnvelopeProblem looks for
// exactly these two.
constexpr int kInvalidRequest = -32600;
// Used once the outer form has passed but no entry of kMethods has the name.
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// Host status codes in "return".
constexpr int kOk = 0;
// A service that fails still answers with a JSON-RPC "result" holding this status; "error" is kept
// for requests that do not reach a handler.
constexpr int kFailed = 1;

enum class Kind { Integer, Text };

// A member that is not required may be absent, but when present it must still have the right kind.
struct MemberSpec {
    const char *name;
    Kind kind;
    bool required;
};

// OSA_Service_RegisterWrite fills all eight slots and so has no end entry. Loops over the list
// must stop at the array's end as well as at a null name, and a ninth member needs a larger value
// here.
constexpr size_t kMaxMembers = 8;

using Handler = void (*)(ServiceEngine::Call &call);

struct MethodEntry {
    const char *name;
    Handler handler;
    MemberSpec members[kMaxMembers]; // ended by an entry without a name
};

// Handlers run after checkMembers, so a required member is known to be an integer. Negative
// numbers come back as their 64-bit pattern, -1 as 0xFFFFFFFFFFFFFFFF, and callers that need the
// sign cast the result back.
uint64_t integerOf(const Json &params, const char *name) {
    int64_t value = 0;
    getInteger(params, name, &value);
    return static_cast<uint64_t>(value);
}

std::string textOf(const Json &params, const char *name) {
    std::string value;
    getText(params, name, &value);
    return value;
}

// Each path through a handler ends in one call of this, so every answer from a handler carries a
// status.
void finish(ServiceEngine::Call &call, int status) {
    call.result["return"] = status;
}

} // namespace

// The handlers, one per host method; each adds its members and "return" last.
struct ServiceMethods {
    // On failure the result holds only "return". The width, the origin flag and the optional core
    // and task ids are checked as members but have no effect on the read.
    static void registerRead(ServiceEngine::Call &call) {
        uint64_t value = 0;
        int reg = static_cast<int>(integerOf(call.params, "register"));
        if (!call.engine.target_->readRegister(reg, &value)) {
            finish(call, kFailed);
            return;
        }
        call.result["value"] = value;
        finish(call, kOk);
    }

    static void registerWrite(ServiceEngine::Call &call) {
        int reg = static_cast<int>(integerOf(call.params, "register"));
        uint64_t value = integerOf(call.params, "value");
        finish(call, call.engine.target_->writeRegister(reg, value) ? kOk : kFailed);
    }

    // The host keeps no registers of its own per thread: a thread's registers are the CPU's.
    static void threadRegisterRead(ServiceEngine::Call &call) { registerRead(call); }
    // "threadId" must be present, as the method table requires it, but it is not read here.
    static void threadRegisterWrite(ServiceEngine::Call &call) { registerWrite(call); }

    // Both outputs are set even when the result is false. The limit is tested before a buffer of
    // that size is made. A negative count arrives as a huge unsigned number, -1 as 2^64 - 1, and
    // so exceeds any smaller limit.
    static bool memoryRange(ServiceEngine::Call &call, uint64_t *address, uint64_t *count) {
        *address = integerOf(call.params, "address");
        *count = integerOf(call.params, "count");
        return *count <= call.engine.settings_.maxMemoryBytes;
    }

    static void memoryRead(ServiceEngine::Call &call) {
        uint64_t address = 0, count = 0;
        if (!memoryRange(call, &address, &count)) {
            finish(call, kFailed);
            return;
        }
        // Both buffers live on between calls to save allocations, so each call must set their
        // content anew.
        thread_local std::vector<uint8_t> bytes;
        thread_local std::string text;
        bytes.resize(count);
        // A count of 0 does not reach the target and succeeds. After a failed read nothing from
        // the buffer is sent.
        if (count > 0 && !call.engine.target_->readMemory(address, count, bytes.data())) {
            finish(call, kFailed);
            return;
        }
        hexEncode(bytes.data(), count, text);
        call.result["value"] = text;
        finish(call, kOk);
    }

    static void memoryWrite(ServiceEngine::Call &call) {
        uint64_t address = 0, count = 0;
        if (!memoryRange(call, &address, &count)) {
            finish(call, kFailed);
            return;
        }
        std::string text = textOf(call.params, "value");
        // Sized by "count", not by the text, so the decoder gets exactly the room the request
        // announced. The text must then decode to that many bytes: with a count of 4, three or
        // five bytes both fail.
        std::vector<uint8_t> bytes(count);
        size_t decoded = 0;
        if (!hexDecode(text, bytes.data(), bytes.size(), &decoded) || decoded != count) {
            // The request was well formed, so the answer is a normal result with a failed status.
            // The reason goes only into the engine's list of problems, which keeps it for the
            // user.
            call.engine.problems_.push_back(
                "OSA_Service_MemoryWrite: \"value\" holds " + std::to_string(text.size()) +
                " characters that are not " + std::to_string(count) + " bytes of hex digits");
            finish(call, kFailed);
            return;
        }
        // Writing 0 bytes succeeds without a call to the target.
        bool ok = count == 0 || call.engine.target_->writeMemory(address, count, bytes.data());
        finish(call, ok ? kOk : kFailed);
    }

    // Only adds up what was asked for: a count of 4 with a size of 16 adds 64 bytes. The address
    // is not checked, so the request succeeds wherever it points.
    static void memoryPreFetch(ServiceEngine::Call &call) {
        // Advice only: the model's memory is at hand, so nothing is fetched ahead.
        call.engine.prefetchedBytes_ +=
            integerOf(call.params, "count") * integerOf(call.params, "size");
        finish(call, kOk);
    }

    // The target's error text is dropped; the plugin sees just the failed status. "searchFlag" is
    // required but has no effect.
    static void expressionEval(ServiceEngine::Call &call) {
        EvalValue value;
        std::string error;
        if (!call.engine.target_->evaluate(textOf(call.params, "expression"), &value, &error)) {
            finish(call, kFailed);
            return;
        }
        int64_t valueType = static_cast<int64_t>(integerOf(call.params, "valueType"));
        // Texts for text and floating-point value types, integers for the rest.
        if (valueType == 0 || valueType == 8 || valueType == 9) {
            // The value is held as unsigned with a flag beside it. A signed -1 has to be cast back
            // first, or it would be written as 18446744073709551615.
            call.result["output"] = value.isSigned
                                        ? std::to_string(static_cast<int64_t>(value.value))
                                        : std::to_string(value.value);
        } else if (value.isSigned) {
            // The same cast for the numeric form, so that a negative result reaches the plugin as
            // a negative JSON number.
            call.result["output"] = static_cast<int64_t>(value.value);
        } else {
            call.result["output"] = value.value;
        }
        finish(call, kOk);
    }

    static void stringEval(ServiceEngine::Call &call) {
        std::string out, error;
        if (!call.engine.target_->evaluateString(textOf(call.params, "input"), &out, &error)) {
            finish(call, kFailed);
            return;
        }
        call.result["value"] = out;
        finish(call, kOk);
    }

    // Example for a command that prints "ok": with mask 1 the answer's "output" is "ok" and no
    // message is recorded; with mask 0 a message "ok" is recorded and "output" is empty.
    static void commandExec(ServiceEngine::Call &call) {
        std::string out, error;
        bool ok = call.engine.target_->executeCommand(textOf(call.params, "command"), &out, &error);
        // Output mask bit 0 hands the output to the caller; without it the host shows it.
        if ((integerOf(call.params, "outputMask") & 1) == 0) {
            // A command without output leaves no empty message behind.
            if (!out.empty()) {
                call.engine.messages_.push_back({0, out, false});
            }
            out.clear();
        }
        // A failed command returns its error text whatever the mask says, because the mask applies
        // only to regular output.
        call.result["output"] = ok ? out : error;
        finish(call, ok ? kOk : kFailed);
    }

    // The constants are declared further down; this works because member function bodies see the
    // whole class. Kinds other than variable and function count as labels.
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

    static void symbolLookup(ServiceEngine::Call &call) {
        SymbolInfo info;
        if (!call.engine.target_->lookupSymbol(textOf(call.params, "name"), &info)) {
            finish(call, kFailed);
            return;
        }
        call.result["address"] = info.address;
        call.result["storageClass"] = storageClassOf(info.kind);
        finish(call, kOk);
    }

    static void symbolFromAddress(ServiceEngine::Call &call) {
        SymbolInfo info;
        uint64_t offset = 0;
        uint64_t address = integerOf(call.params, "address");
        // The cast restores the sign that integerOf removed, so the comparison is between two
        // signed numbers.
        bool wantFunction =
            static_cast<int64_t>(integerOf(call.params, "symbolType")) == kSymbolTypeFunction;
        // The order of the tests matters: info is filled by the lookup, so its kind may be read
        // only after the lookup has succeeded. When a function is wanted, an address inside a
        // variable fails instead of naming the variable.
        if (!call.engine.target_->symbolFromAddress(address, &info, &offset) ||
            (wantFunction && info.kind != SymbolKind::Function)) {
            finish(call, kFailed);
            return;
        }
        // Code addresses carry the Thumb bit, so a function is named by any address inside it.
        if (offset == 0 || info.kind == SymbolKind::Function) {
            call.result["name"] = info.name;
        } else {
            // A variable named ticks at offset 4 becomes ticks+0x4. The longest suffix is 3
            // characters, 16 digits and the NUL, 20 bytes in all.
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "+0x%llx",
                          static_cast<unsigned long long>(offset));
            call.result["name"] = info.name + suffix;
        }
        finish(call, kOk);
    }

    // Byte and bit positions are both sent, whether or not the field is a bit field, so the result
    // has the same members each time. "useOsaSym" is required but not used, here and in the macro,
    // enum and size handlers.
    static void structFieldSearch(ServiceEngine::Call &call) {
        FieldInfo info;
        if (!call.engine.target_->structFieldFind(textOf(call.params, "structName"),
                                                  textOf(call.params, "fieldName"), &info)) {
            finish(call, kFailed);
            return;
        }
        call.result["byteOffset"] = static_cast<int64_t>(info.offset);
        call.result["byteWidth"] = static_cast<int64_t>(info.size);
        call.result["bitOffset"] = info.bitOffset;
        call.result["bitWidth"] = info.bitSize;
        finish(call, kOk);
    }

    // The macro's text goes back as the target gives it; nothing is evaluated here.
    static void macroGet(ServiceEngine::Call &call) {
        std::string text;
        if (!call.engine.target_->macroText(textOf(call.params, "macroName"), &text)) {
            finish(call, kFailed);
            return;
        }
        call.result["value"] = text;
        finish(call, kOk);
    }

    static void enumValueGet(ServiceEngine::Call &call) {
        // Kept signed, so an enumerator such as -1 arrives as -1.
        int64_t value = 0;
        if (!call.engine.target_->enumValue(textOf(call.params, "enumName"),
                                            textOf(call.params, "enumMemberName"), &value)) {
            finish(call, kFailed);
            return;
        }
        call.result["value"] = value;
        finish(call, kOk);
    }

    static void structSizeGet(ServiceEngine::Call &call) {
        uint64_t size = 0;
        if (!call.engine.target_->typeSize(textOf(call.params, "name"), &size)) {
            finish(call, kFailed);
            return;
        }
        call.result["value"] = size;
        finish(call, kOk);
    }

    // Nothing is printed here: messages are collected in the engine in the order of arrival. The
    // last field is false for a plain message and true for a question, as in yesNoChoose.
    static void messageDisplay(ServiceEngine::Call &call) {
        call.engine.messages_.push_back(
            {static_cast<int64_t>(integerOf(call.params, "messageType")),
             textOf(call.params, "message"), false});
        finish(call, kOk);
    }

    // Nobody is asked. The answer is the request's own default, unless the settings hold a choice
    // of 0 or more, which then replaces it; a negative setting means "take the default".
    static void yesNoChoose(ServiceEngine::Call &call) {
        int64_t choice = static_cast<int64_t>(integerOf(call.params, "default"));
        if (call.engine.settings_.yesNoChoice >= 0) {
            choice = call.engine.settings_.yesNoChoice;
        }
        call.engine.messages_.push_back({0, textOf(call.params, "message"), true});
        call.result["choice"] = choice;
        finish(call, kOk);
    }

    // Plain relative names only: a name that climbs out of the search folders or is absolute
    // would let the plugin probe any file of the host.
    static bool safeRelativeName(const std::string &name) {
        // An empty name is refused because joined to a folder it would name the folder itself,
        // which exists.
        if (name.empty() || name[0] == '/') {
            return false;
        }
        size_t start = 0;
        // The bound is inclusive because start equals the length after a trailing slash: "a/" ends
        // with an empty part at position 2, which substr still accepts.
        while (start <= name.size()) {
            size_t slash = name.find('/', start);
            std::string part =
                name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            // Whole parts are compared, not substrings: "a/../b" is refused, while "a..b" is an
            // ordinary name.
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

    static void configFileSearch(ServiceEngine::Call &call) {
        std::string name = textOf(call.params, "fileName");
        // Bits other than read, write and execute are masked off. If none is left, the test below
        // only asks whether the file exists.
        int mode = static_cast<int>(integerOf(call.params, "permission") & (R_OK | W_OK | X_OK));
        bool onlyDist = integerOf(call.params, "onlySearchDistDir") != 0;
        std::string found;
        if (safeRelativeName(name)) {
            const std::vector<std::string> &dirs = call.engine.settings_.configDirs;
            // The folders are tried in order and the first match wins. With onlyDist set, the loop
            // ends after folder 0.
            for (size_t i = 0; i < dirs.size() && (i == 0 || !onlyDist); ++i) {
                std::string candidate = dirs[i] + "/" + name;
                if (::access(candidate.c_str(), mode == 0 ? F_OK : mode) == 0) {
                    found = candidate;
                    break;
                }
            }
        }
        // The member is sent on failure too, as an empty text. A refused name therefore looks to
        // the plugin just like a file that was not found.
        call.result["filePath"] = found;
        finish(call, found.empty() ? kFailed : kOk);
    }

    static void targetStatus(ServiceEngine::Call &call) {
        call.result["status"] = call.engine.settings_.targetStatus;
        finish(call, kOk);
    }

    static void cpuModeGet(ServiceEngine::Call &call) {
        // Valid values run from 1 to coreCount. 0 has to be refused because coreId - 1 below would
        // wrap, and a negative id arrives as a huge number and fails the upper limit.
        uint64_t coreId = integerOf(call.params, "coreId");
        const TargetFacts &facts = call.engine.target_->facts();
        // The host counts cores from 1.
        if (coreId == 0 || coreId > facts.coreCount) {
            finish(call, kFailed);
            return;
        }
        const std::vector<uint32_t> &user = call.engine.settings_.userModeCores;
        // The settings count cores from 0, so the plugin's core 1 is looked up as 0.
        bool inUser = std::find(user.begin(), user.end(), coreId - 1) != user.end();
        call.result["inUserMode"] = inUser ? 1 : 0;
        finish(call, kOk);
    }
};

namespace {

// Stands first in every method's list. No handler reads its value; it only has to be an integer.
constexpr MemberSpec kContext = {"context", Kind::Integer, true};
// Marks the end of a list for readers. Slots left out are zeroed and have a null name as well, so
// lists without it end the same way.
constexpr MemberSpec kEnd = {nullptr, Kind::Integer, false};

constexpr MemberSpec integer(const char *name) {
    return {name, Kind::Integer, true};
}
constexpr MemberSpec text(const char *name) {
    return {name, Kind::Text, true};
}
// For members the plugin may leave out; checkMembers passes over them when they are absent.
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

// Names must match exactly, including case. The pointer leads into the constant table and stays
// valid for the whole run.
const MethodEntry *findMethod(const std::string &name) {
    for (const MethodEntry &entry : kMethods) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

// An error answer has no "result" member, and a request whose id could not be read gets a null id.
Json errorAnswer(int code, const std::string &message, const Json &id) {
    Json answer = Json::object();
    answer["jsonrpc"] = "2.0";
    answer["error"] = Json::object();
    answer["error"]["code"] = code;
    answer["error"]["message"] = message;
    answer["id"] = id;
    return answer;
}

// Checks the members against the method's list: a missing or wrongly typed member is a
// fault of the request; a member the host does not know is only worth a note.
bool checkMembers(const MethodEntry &method, const Json &params, std::string *fault,
                  std::string *note) {
    size_t known = 0;
    for (const MemberSpec &spec : method.members) {
        // Needed before findMember, which must not be handed the null name of an end entry or an
        // unused slot.
        if (spec.name == nullptr) {
            break;
        }
        const Json *member = findMember(params, spec.name);
        if (member == nullptr) {
            if (spec.required) {
                *fault = std::string("missing member \"") + spec.name + "\"";
                return false;
            }
            continue;
        }
        // Counts listed members that are present; the names in a list are distinct, so no member
        // is counted twice.
        ++known;
        // Signed and unsigned integers both pass, but a number written as 1.0 is a float to the
        // parser and is refused.
        bool kindOk =
            spec.kind == Kind::Integer ? member->is_number_integer() : member->is_string();
        if (!kindOk) {
            *fault = std::string("member \"") + spec.name + "\" must be " +
                     (spec.kind == Kind::Integer ? "an integer" : "a string");
            return false;
        }
    }
    // When the counts agree, every member of the request is on the list and the slower search is
    // skipped. With 6 members sent and 5 known, one is unexpected and the loop looks for its name.
    if (known != params.size()) {
        for (auto it = params.begin(); it != params.end(); ++it) {
            bool listed = false;
            // This loop has no break at the end entry, so the null test is what keeps unnamed
            // slots out of the comparison.
            for (const MemberSpec &spec : method.members) {
                if (spec.name != nullptr && it.key() == spec.name) {
                    listed = true;
                }
            }
            if (!listed) {
                *note = "unexpected member \"" + it.key() + "\"";
                break;
            }
        }
    } else if (!params.empty() && params.begin().key() != "context") {
        *note = "\"context\" is not the first member";
    }
    // A note does not change the result: the request is still served.
    return true;
}

} // namespace

// The engine keeps the pointer without owning the target, so the target must outlive it.
ServiceEngine::ServiceEngine(Target *target, EngineSettings settings)
    : target_(target), settings_(std::move(settings)) {}

// The id is null because a text that does not parse has no id to repeat.
Json ServiceEngine::invalidJsonAnswer() {
    return errorAnswer(kParseError, "Parse error", Json(nullptr));
}

// Separates requests with a broken outer form from those that only name an unknown method or carry
// wrong members. An answer with a "result" has no "error" member and gives false.
bool ServiceEngine::isEnvelopeProblem(const Json &answer) {
    int64_t code = 0;
    const Json *error = findMember(answer, "error");
    return error != nullptr && getInteger(*error, "code", &code) &&
           (code == kParseError || code == kInvalidRequest);
}

// Checks run from the outside in: object, envelope, method name, members. The first failure raises
// rejected_, is written to *problem and to problems_, and ends the request with an error answer.
// An empty *problem afterwards means none of these checks had a remark; what a handler adds goes
// to problems_ alone.
Json ServiceEngine::answer(const Json &request, std::string *problem) {
    problem->clear();
    Json id(nullptr);
    if (!request.is_object()) {
        ++rejected_;
        *problem = "the request is not a JSON object";
        problems_.push_back(*problem);
        return errorAnswer(kInvalidRequest, "Invalid Request", id);
    }
    const Json *idMember = findMember(request, "id");
    // Copied before the envelope is checked, so even a refused request gets its own id back and
    // the plugin can match the answer to it.
    if (idMember != nullptr) {
        id = *idMember;
    }
    std::string version, method;
    const Json *params = findMember(request, "params");
    // The tests rely on their order: params and idMember are checked for null before they are
    // used. The version must be the string "2.0"; the number 2.0 is refused.
    if (!getText(request, "jsonrpc", &version) || version != "2.0" ||
        !getText(request, "method", &method) || params == nullptr || !params->is_object() ||
        idMember == nullptr || !(idMember->is_number_integer() || idMember->is_string())) {
        ++rejected_;
        *problem = "the request is not a JSON-RPC 2.0 request with \"method\", object \"params\" "
                   "and an integer or string \"id\"";
        problems_.push_back(*problem);
        return errorAnswer(kInvalidRequest, "Invalid Request", id);
    }
    const MethodEntry *entry = findMethod(method);
    if (entry == nullptr) {
        ++rejected_;
        *problem = method + ": unknown method";
        problems_.push_back(*problem);
        return errorAnswer(kMethodNotFound, "Method not found", id);
    }
    std::string fault, note;
    if (!checkMembers(*entry, *params, &fault, &note)) {
        ++rejected_;
        *problem = method + ": " + fault;
        problems_.push_back(*problem);
        return errorAnswer(kInvalidParams, "Invalid params: " + fault, id);
    }
    // Unlike the failures above, this records the remark and carries on, so one request can appear
    // in problems_ and still count as served.
    if (!note.empty()) {
        *problem = method + ": " + note;
        problems_.push_back(*problem);
    }
    // Counts requests handed to a handler, including those the handler then answers with a failed
    // status.
    ++served_;
    Json answer = Json::object();
    answer["jsonrpc"] = "2.0";
    answer["result"] = Json::object();
    // The handler writes straight into the "result" object inside answer, as nothing is copied
    // back afterwards. "id" is added only once the handler is done, so answer itself does not grow
    // while the handler works on a part of it.
    Call call{*this, *params, answer["result"]};
    entry->handler(call);
    answer["id"] = id;
    return answer;
}

// Each text gets exactly one answer text, even when it is not JSON. That case is counted and
// recorded here, because answer() needs a parsed request; the other failures are left to answer().
std::string ServiceEngine::answerText(std::string_view requestText, std::string *problem) {
    Json request;
    if (!parseStrict(requestText, &request)) {
        ++rejected_;
        *problem = "the request is not valid JSON: " + std::string(requestText);
        problems_.push_back(*problem);
        return dumpCompact(invalidJsonAnswer());
    }
    return dumpCompact(answer(request, problem));
}

} // namespace tarnsim
