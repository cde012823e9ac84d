// The grouping step of triage and its summary page.
#include "host/report/triage_groups.h"

#include "host/report/report_html.h"

#include <algorithm>

namespace rimuhost {

namespace {

// A field that getText can't deliver becomes an empty string, so the callers below test only for
// empty.
std::string textOf(const Json &line, const char *key) {
    std::string text;
    return getText(line, key, &text) ? text : "";
}

std::string esc(const std::string &text) {
    return htmlEscape(text);
}

std::string where(const Json &line) {
    std::string file = textOf(line, "file");
    int64_t number = 0;
    if (file.empty()) {
        return "";
    }
    size_t slash = file.find_last_of('/');
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    return getInteger(line, "line", &number) ? base + ":" + std::to_string(number) : base;
}

} // namespace

bool TriageGroups::addText(const std::string &text) {
    Json line;
    return parseStrict(text, &line) && add(line);
}

// A refused line changes nothing. An accepted one raises dumps_ and lands in exactly one place, a
// signature group or unreadable_, so dumps_ equals the sum of the group counts plus the unreadable
// rows.
bool TriageGroups::add(const Json &line) {
    std::string dump = textOf(line, "dump");
    if (!line.is_object() || dump.empty()) {
        return false;
    }
    ++dumps_;
    std::string id = textOf(line, "signature");
    // A line without a signature still counts as accepted: it returns true and becomes an
    // unreadable row, with its "error" text as the reason if it has one.
    if (id.empty()) {
        std::string reason = textOf(line, "error");
        unreadable_.push_back({dump, reason.empty() ? "no signature" : reason});
        return true;
    }
    // operator[] creates a missing group with count 0, which marks it as new in the tests below.
    // Without that test firstDump would stay empty, as no path sorts before an empty string. For
    // dumps arriving as b, a, c, the example is taken from b, then replaced by a's line, while c
    // changes only lastDump, so the paths don't depend on arrival order.
    SignatureGroup &group = groups_[id];
    if (group.count == 0 || dump < group.firstDump) {
        group.firstDump = dump;
        group.example = line;
    }
    if (group.count == 0 || dump > group.lastDump) {
        group.lastDump = dump;
    }
    group.id = id;
    // Raised last, because both tests above need the count from before this dump. The same dump
    // path added twice is counted twice.
    ++group.count;
    return true;
}

std::vector<const SignatureGroup *> TriageGroups::bySize() const {
    std::vector<const SignatureGroup *> out;
    for (const auto &[id, group] : groups_) {
        out.push_back(&group);
    }
    // The map hands the groups over in id order and the stable sort keeps that order among equal
    // counts, which makes the output repeatable. The pointers lead into groups_, so they must not
    // outlive this object, and a later add can make the order stale.
    std::stable_sort(out.begin(), out.end(), [](const SignatureGroup *a, const SignatureGroup *b) {
        return a->count > b->count;
    });
    return out;
}

// In id order and writable, so that a caller can set reportFile, which summaryJson and summaryHtml
// read.
std::vector<SignatureGroup *> TriageGroups::groups() {
    std::vector<SignatureGroup *> out;
    for (auto &[id, group] : groups_) {
        out.push_back(&group);
    }
    return out;
}

std::vector<UnreadableDump> TriageGroups::unreadable() const {
    // Sorts a copy, so the method stays const and unreadable_ keeps its arrival order.
    std::vector<UnreadableDump> out = unreadable_;
    std::sort(out.begin(), out.end(),
              [](const UnreadableDump &a, const UnreadableDump &b) { return a.dump < b.dump; });
    return out;
}

Json summaryJson(const TriageGroups &groups) {
    Json out = Json::object();
    out["dumps"] = groups.dumps();
    Json signatures = Json::array();
    for (const SignatureGroup *group : groups.bySize()) {
        Json s = Json::object();
        s["id"] = group->id;
        s["count"] = group->count;
        for (const char *key : {"title", "kind", "task", "function", "file", "line"}) {
            // add refuses lines that are no objects, so example can be looked up by key here. A
            // missing key becomes null, so each signature has the same set of keys.
            s[key] = group->example.value(key, Json(nullptr));
        }
        s["first"] = group->firstDump;
        s["last"] = group->lastDump;
        s["report"] = group->reportFile.empty() ? Json(nullptr) : Json(group->reportFile);
        signatures.push_back(std::move(s));
    }
    out["signatures"] = std::move(signatures);
    Json unreadable = Json::array();
    for (const UnreadableDump &dump : groups.unreadable()) {
        Json u = Json::object();
        u["dump"] = dump.dump;
        u["reason"] = dump.reason;
        unreadable.push_back(std::move(u));
    }
    out["unreadable"] = std::move(unreadable);
    return out;
}

std::string summaryHtml(const TriageGroups &groups, const std::vector<std::string> &programs) {
    std::vector<const SignatureGroup *> sorted = groups.bySize();
    std::vector<UnreadableDump> unreadable = groups.unreadable();
    // The policy blocks every load except inline styles and data: images, so the style sheet has
    // to stay inside the page. A linked sheet or a script added here would not work.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "style-src 'unsafe-inline'; img-src data:\">\n<title>Crash triage: " +
                      std::to_string(groups.dumps()) + " dumps</title>\n<style>" + reportStyle() +
                      "</style>\n</head>\n<body>\n<main>\n";
    out +=
        "<header>\n<h1>Crash triage</h1>\n<dl class=\"facts\">\n<dt>Dumps</dt><dd id=\"dumps\">" +
        std::to_string(groups.dumps()) + "</dd>\n<dt>Signatures</dt><dd id=\"signatures\">" +
        std::to_string(sorted.size()) + "</dd>\n<dt>Could not be read</dt><dd id=\"unreadable\">" +
        std::to_string(unreadable.size()) + "</dd>\n";
    // Program names, like the dump paths, reasons and example fields below, are outside text and
    // pass through esc before they join the markup. Only counts and fixed strings are added
    // directly.
    for (const std::string &program : programs) {
        out += "<dt>Program</dt><dd>" + esc(program) + "</dd>\n";
    }
    out += "</dl>\n</header>\n<section id=\"groups\">\n<h2>Crashes by signature</h2>\n";
    out += "<table class=\"cards\" id=\"signature-table\">\n<thead><tr><th>Count</th>"
           "<th>Signature</th><th>Crash</th><th>Task</th><th>Where</th><th>First dump</th>"
           "<th>Last dump</th></tr></thead>\n<tbody>\n";
    for (const SignatureGroup *group : sorted) {
        // The id and file name are escaped here, while the link is put together, so link goes into
        // its cell as it is. A second esc there would show the anchor's markup as text.
        std::string link = group->reportFile.empty() ? esc(group->id)
                                                     : "<a href=\"" + esc(group->reportFile) +
                                                           "\">" + esc(group->id) + "</a>";
        out += "<tr class=\"signature-row\" data-id=\"" + esc(group->id) +
               "\"><td data-label=\"Count\" "
               "class=\"count\"><strong>" +
               std::to_string(group->count) + "</strong></td>";
        out += "<td data-label=\"Signature\" class=\"mono\">" + link + "</td>";
        // textOf turns a missing field into an empty cell, so the row keeps its seven columns in
        // step with the table's head.
        out += "<td data-label=\"Crash\">" + esc(textOf(group->example, "title")) + "</td>";
        out += "<td data-label=\"Task\">" + esc(textOf(group->example, "task")) + "</td>";
        out += "<td data-label=\"Where\"><code>" + esc(textOf(group->example, "function")) +
               "</code> <span class=\"muted\">" + esc(where(group->example)) + "</span></td>";
        out += "<td data-label=\"First dump\" class=\"mono\">" + esc(group->firstDump) + "</td>";
        out +=
            "<td data-label=\"Last dump\" class=\"mono\">" + esc(group->lastDump) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</section>\n<section id=\"failures\">\n<h2>Dumps that could not "
           "be read</h2>\n";
    if (unreadable.empty()) {
        out += "<p>None: every dump was read.</p>\n";
    } else {
        out += "<table class=\"cards\" id=\"unreadable-table\">\n<thead><tr><th>Dump</th>"
               "<th>Why</th></tr></thead>\n<tbody>\n";
        for (const UnreadableDump &dump : unreadable) {
            out += "<tr><td data-label=\"Dump\" class=\"mono\">" + esc(dump.dump) +
                   "</td><td data-label=\"Why\">" + esc(dump.reason) + "</td></tr>\n";
        }
        out += "</tbody>\n</table>\n";
    }
    out += "</section>\n<footer>Made by rimu-triage; one JSON line per dump in dumps.jsonl."
           "</footer>\n</main>\n</body>\n</html>\n";
    return out;
}

} // namespace rimuhost
