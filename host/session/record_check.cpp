// Answers a record's host-service requests again and compares them with the recorded answers.
#include "host/session/record_check.h"

#include "host/service/service_engine.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string_view>

namespace rimuhost {

namespace {

// Reads the whole record into memory, then looks at each pair of neighbouring lines: a plugin line
// with a service request and the host line directly after it. A pair is either counted as skipped,
// when its answer depends on the host that made the record, or answered again by the engine and
// compared. Requests reach the one engine in record order, so state it may keep carries over from
// request to request. Counts and difference texts gather in the result, which is reset once the
// file has been read.
constexpr std::string_view kHostPrefix = "TARN: ";
constexpr std::string_view kPluginPrefix = "PLUGIN: ";

// Answers that belong to the host that made the record and not to the target: its version, its
// debug server, where it looks for files, what its user was shown or chose.
struct SkippedRequest {
    const char *method;
    const char *commandPart; // with CommandExec: a text the command contains; null: every one
};
const SkippedRequest kHostOwnAnswers[] = {
    {"OSA_Service_CommandExec", "_TARN_MAJOR_VERSION"},
    {"OSA_Service_CommandExec", "_TARN_MINOR_VERSION"},
    {"OSA_Service_CommandExec", "_TARN_MICRO_VERSION"},
    {"OSA_Service_CommandExec", "$_BRISK_VER"},
    {"OSA_Service_CommandExec", "$_TARGET_OS"},
    {"OSA_Service_CommandExec", "$_IS_SYSTEM_DUMP"},
    {"OSA_Service_MessageDisplay", nullptr},
    {"OSA_Service_YesNoChoose", nullptr},
    {"OSA_Service_ConfigFileSearch", nullptr},
};

// The caller must have checked that request is an object whose method is a string, because value()
// throws on other types.
bool isHostOwn(const nlohmann::json &request) {
    const std::string method = request.value("method", "");
    std::string command;
    // Without a text command the string stays empty, so entries with a commandPart cannot match;
    // those with null still can.
    if (request.contains("params") && request["params"].is_object() &&
        request["params"].contains("command") && request["params"]["command"].is_string()) {
        command = request["params"]["command"].get<std::string>();
    }
    for (const SkippedRequest &s : kHostOwnAnswers) {
        if (method == s.method &&
            (s.commandPart == nullptr || command.find(s.commandPart) != std::string::npos)) {
            return true;
        }
    }
    return false;
}

// The text after "TARN: " or "PLUGIN: ", with or without a leading time of day.
bool lineText(const std::string &line, std::string_view prefix, std::string_view *text) {
    size_t at = line.find(prefix);
    // A prefix behind the first brace is part of the JSON, as in PLUGIN: {"text":"TARN: x"}, and
    // does not make this a host line. A line without a brace gives npos, which is above any
    // position, and passes.
    if (at == std::string::npos || line.find_first_of('{') < at) {
        return false;
    }
    *text = std::string_view(line).substr(at + prefix.size());
    return true;
}

// Malformed text gives a discarded value instead of an exception; it is no object, so a broken
// request line is passed over.
nlohmann::json parseLoose(std::string_view text) {
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace

bool checkRecordAnswers(const std::string &recordPath, ServiceEngine &engine,
                        RecordCheckResult *result, std::string *error) {
    std::ifstream in(recordPath);
    if (!in) {
        *error = recordPath + ": cannot be read";
        return false;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    *result = RecordCheckResult();
    // Written as i + 1 < size because size() - 1 would wrap for an empty file.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::string_view requestText;
        std::string_view recordedText;
        if (!lineText(lines[i], kPluginPrefix, &requestText) ||
            !lineText(lines[i + 1], kHostPrefix, &recordedText)) {
            continue;
        }
        nlohmann::json request = parseLoose(requestText);
        if (!request.is_object() || !request.contains("method") ||
            !request["method"].is_string() ||
            request["method"].get<std::string>().rfind("OSA_Service_", 0) != 0) {
            continue;
        }
        if (isHostOwn(request)) {
            ++result->skipped;
            continue;
        }
        std::string problem;
        std::string answer;
        engine.answerText(requestText, &answer, &problem);
        ++result->compared;
        if (parseLoose(answer) == parseLoose(recordedText)) {
            ++result->equal;
        } else {
            // i counts from 0, so i + 1 is the request's line number in the file.
            result->differences.push_back("line " + std::to_string(i + 1) + ": " +
                                          std::string(requestText) + "\n  recorded: " +
                                          std::string(recordedText) + "\n  answered: " + answer);
        }
    }
    // Skipped requests count too: a record that holds nothing else still succeeds.
    if (result->compared + result->skipped == 0) {
        *error = recordPath + ": holds no host-service request of the plugin";
        return false;
    }
    // True even when answers differ; the caller has to compare equal with compared.
    return true;
}

} // namespace rimuhost
