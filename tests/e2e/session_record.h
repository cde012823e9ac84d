// A playback record read back as the host's requests with the plugin's responses, nesting kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// One request of the host and the plugin's response to it.
struct Exchange {
    std::string method;
    int64_t id = -1;
    std::string request;  // whole message texts as recorded
    std::string response; // empty when the record ends before it
    int depth = 0;        // host requests open around it: 0 for the host's own, 1 nested, ...
    int parent = -1;      // the exchange it is nested in, -1 for none
};

struct SessionRecord {
    std::vector<Exchange> exchanges; // in the order the requests were sent
    // For each answer of the host to a request of the plugin, counted from 1 (index 0 unused):
    // the innermost exchange whose handling the answer belongs to.
    std::vector<int> answerOwner;
    std::vector<std::string> messages; // texts the plugin asked the host to display
    bool wellFormed = true;            // every line had a label and every request an answer
};

// Reads "TARN: " and "PLUGIN: " lines as tarnsim writes them.
SessionRecord ParseRecord(const std::string &text);

// The first exchange of the host (depth 0) with this method; null when there is none.
const Exchange *FirstExchange(const SessionRecord &record, const std::string &method);

// The text with its id member and everything after it cut off: two sessions that number their
// requests differently can be compared on all the rest.
std::string WithoutId(const std::string &text);

// A response template with "%ID%" replaced by the id.
std::string WithId(const std::string &templateText, int64_t id);

} // namespace e2e
