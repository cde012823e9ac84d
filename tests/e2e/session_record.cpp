// Reading a playback record back into exchanges.
#include "session_record.h"

#include <nlohmann/json.hpp>

namespace e2e {

namespace {

// Rebuilds the conversation by keeping a stack of requests that still wait for their answer.
// ParseRecord takes the text line by line: a request from either side is pushed, a host answer
// closes the plugin request on top, and a plugin response closes the innermost host request and is
// stored in its exchange. Whatever does not fit clears wellFormed while reading goes on, so a
// record that breaks off still yields the exchanges before the break. The functions after it find
// an exchange or adjust ids, so that texts can be compared.
struct Open {
    bool fromHost; // a host request (an exchange) or a request of the plugin
    int exchange;  // for host requests
};

std::string TextAfterLabel(const std::string &line, const char *label) {
    std::string prefix = std::string(label) + ": ";
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

// Searches from the top of the stack down, passing over plugin requests; -1 means that no host
// request is open.
int InnermostExchange(const std::vector<Open> &open) {
    for (size_t i = open.size(); i-- > 0;) {
        if (open[i].fromHost) {
            return open[i].exchange;
        }
    }
    return -1;
}

} // namespace

SessionRecord ParseRecord(const std::string &text) {
    SessionRecord record;
    // Fills the unused index 0, so that answerOwner[300] belongs to the 300th answer.
    record.answerOwner.push_back(-1);
    std::vector<Open> open;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline is taken to the end of the text, and start then moves to
        // the size, which ends the loop.
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? text.size() : end + 1;

        bool fromHost = line.rfind("TARN: ", 0) == 0;
        if (!fromHost && line.rfind("PLUGIN: ", 0) != 0) {
            record.wellFormed = false;
            continue;
        }
        std::string message = TextAfterLabel(line, fromHost ? "TARN" : "PLUGIN");
        // With false as third argument, bad JSON gives a discarded value instead of an exception.
        // It is no object, so a spoilt line counts as an answer, not a request.
        nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
        bool isRequest = parsed.is_object() && parsed.contains("method");
        if (isRequest && fromHost) {
            Exchange e;
            e.method = parsed["method"].is_string() ? parsed["method"].get<std::string>() : "";
            e.id = parsed.contains("id") && parsed["id"].is_number_integer()
                       ? parsed["id"].get<int64_t>()
                       : -1;
            e.request = message;
            // Looked up before the push, or the exchange would find itself. If host request A is
            // open with a plugin request above it, a new host request gets A as parent and depth
            // 1.
            e.parent = InnermostExchange(open);
            e.depth = e.parent < 0 ? 0 : record.exchanges[static_cast<size_t>(e.parent)].depth + 1;
            record.exchanges.push_back(e);
            // An index is kept because exchanges may reallocate as it grows, which would leave a
            // pointer dangling.
            open.push_back({true, static_cast<int>(record.exchanges.size() - 1)});
        } else if (isRequest) {
            // On a non-const object, operator[] adds a null for a missing key, so a request
            // without params just fails the is_object test.
            const nlohmann::json &params = parsed["params"];
            if (parsed["method"] == "OSA_Service_MessageDisplay" && params.is_object() &&
                params.contains("message") && params["message"].is_string()) {
                record.messages.push_back(params["message"].get<std::string>());
            }
            open.push_back({false, -1});
        } else if (fromHost) {
            // An answer of the host (whatever its text, spoilt ones included).
            record.answerOwner.push_back(InnermostExchange(open));
            // An answer that no plugin request waits for has still been counted above, which keeps
            // the numbering of later answers right.
            if (open.empty() || open.back().fromHost) {
                record.wellFormed = false;
            } else {
                open.pop_back();
            }
        } else {
            // A response; requests of the plugin still open never got their answer (the host
            // hung up), and the plugin gave up on them.
            while (!open.empty() && !open.back().fromHost) {
                record.wellFormed = false;
                open.pop_back();
            }
            if (open.empty()) {
                record.wellFormed = false;
            } else {
                record.exchanges[static_cast<size_t>(open.back().exchange)].response = message;
                open.pop_back();
            }
        }
    }
    if (!open.empty()) {
        record.wellFormed = false;
    }
    return record;
}

const Exchange *FirstExchange(const SessionRecord &record, const std::string &method) {
    for (const Exchange &e : record.exchanges) {
        if (e.depth == 0 && e.method == method) {
            return &e;
        }
    }
    return nullptr;
}

std::string WithoutId(const std::string &text) {
    // The last "id" is taken, so one inside earlier members does no harm: {"a":{"id":5},"id":9}
    // becomes {"a":{"id":5}, with the comma kept.
    size_t at = text.rfind("\"id\"");
    return at == std::string::npos ? text : text.substr(0, at);
}

std::string WithId(const std::string &templateText, int64_t id) {
    std::string text = templateText;
    // Replaces the first marker only; a text without one comes back unchanged.
    size_t at = text.find("%ID%");
    if (at != std::string::npos) {
        text.replace(at, 4, std::to_string(id));
    }
    return text;
}

} // namespace e2e
