// The grouping step of triage: dump lines (one per dump, from any number of map steps) sorted
// into signatures with their counts, first and last dump, and the dumps that could not be read.
#pragma once

#include "host/wire/host_json.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace rimuhost {

struct SignatureGroup {
    std::string id;
    Json example; // the line of the first dump (by path), whose report is shown
    size_t count = 0;
    std::string firstDump; // the first and last dump by path
    std::string lastDump;
    std::string reportFile; // the example's page, relative to the summary; empty: none
};

struct UnreadableDump {
    std::string dump;
    std::string reason;
};

// Only what the summary shows is kept: a group per signature and a row per unreadable dump,
// never the dumps' reports, so memory grows with the signatures, not with the dumps.
class TriageGroups {
  public:
    // Adds one dump's line (triageLine); false for a text that is no such line.
    bool add(const Json &line);
    bool addText(const std::string &text);

    // By count, most first (then by id).
    std::vector<const SignatureGroup *> bySize() const;
    std::vector<SignatureGroup *> groups();
    // By dump path.
    std::vector<UnreadableDump> unreadable() const;
    size_t dumps() const { return dumps_; }

  private:
    std::map<std::string, SignatureGroup> groups_;
    std::vector<UnreadableDump> unreadable_;
    size_t dumps_ = 0;
};

// The summary page: per signature its count, kind, task, function and line, first and last
// dump and a link to its example's report; then the dumps that could not be read with their
// reasons. Self-contained like the reports.
std::string summaryHtml(const TriageGroups &groups, const std::vector<std::string> &programs);

// The same as one JSON document: {"dumps", "signatures": [{"id", "count", "title", "kind",
// "task", "function", "file", "line", "first", "last", "report"}], "unreadable": [{"dump",
// "reason"}]}.
Json summaryJson(const TriageGroups &groups);

} // namespace rimuhost
