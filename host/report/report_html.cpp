// A crash report document drawn as one self-contained HTML page.
#include "host/report/report_html.h"

#include "host/report/wait_graph_svg.h"

#include <cinttypes>
#include <cstdio>

namespace rimuhost {

namespace {

// Wide screens show tables; narrow ones (a phone) show each row as a card of labelled values.
constexpr const char kStyle[] = R"css(
:root { --fg: #1d232b; --muted: #5b6673; --line: #d5dbe2; --bad: #b3261e; --bad-bg: #fdecea;
  --ok: #2e7d32; --peak: #f2a33a; --used: #3867d6; --bg: #ffffff; --panel: #f5f7fa; }
* { box-sizing: border-box; }
body { margin: 0; padding: 16px; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif;
  color: var(--fg); background: var(--bg); overflow-wrap: break-word; }
main { max-width: 1200px; margin: 0 auto; }
h1 { font-size: 1.45em; margin: 0 0 4px; }
h2 { font-size: 1.15em; margin: 28px 0 8px; border-bottom: 1px solid var(--line); padding-bottom: 4px; }
h3 { font-size: 1em; margin: 16px 0 6px; }
code, pre, .mono { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, monospace; font-size: 0.92em;
  overflow-wrap: anywhere; }
.muted { color: var(--muted); }
.signature { display: inline-block; font-family: ui-monospace, monospace; background: var(--panel);
  border: 1px solid var(--line); border-radius: 4px; padding: 1px 6px; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: 2px 14px; margin: 10px 0; }
dl.facts dt { color: var(--muted); }
dl.facts dd { margin: 0; min-width: 0; }
.fault { border: 2px solid var(--bad); background: var(--bad-bg); border-radius: 6px; padding: 12px 16px; margin: 16px 0; }
.fault h2 { margin-top: 0; border: 0; color: var(--bad); }
.fault ul { margin: 4px 0 8px; padding-left: 20px; }
.fault p { margin: 4px 0; }
pre.source { background: #fff; border: 1px solid var(--line); border-radius: 4px; padding: 6px 0;
  margin: 8px 0 0; white-space: pre-wrap; overflow-wrap: anywhere; }
pre.source span { display: block; padding: 0 10px; }
pre.source span.current { background: #ffe3e0; font-weight: 600; }
table { border-collapse: collapse; width: 100%; margin: 6px 0 12px; }
th, td { text-align: left; vertical-align: top; padding: 4px 8px; border-bottom: 1px solid var(--line); min-width: 0; }
th { background: var(--panel); font-weight: 600; }
tr.crashed td { background: var(--bad-bg); }
tr.finding td { background: #fff7e0; }
td.finding-cell { color: var(--bad); font-weight: 600; }
.bar { position: relative; height: 10px; min-width: 80px; background: #e8ecf1; border-radius: 5px; overflow: hidden; margin: 4px 0 2px; }
.bar .peak { position: absolute; left: 0; top: 0; bottom: 0; background: var(--peak); }
.bar .used { position: absolute; left: 0; top: 0; bottom: 0; background: var(--used); }
.bar.overflow { background: var(--bad); }
.stack-text { font-size: 0.85em; color: var(--muted); }
.overflow-mark { color: var(--bad); font-weight: 700; }
details { border: 1px solid var(--line); border-radius: 4px; margin: 6px 0; padding: 0 10px; }
details[open] { padding-bottom: 6px; }
summary { cursor: pointer; padding: 6px 0; }
ol.frames { margin: 0; padding-left: 28px; }
ol.frames li { margin: 1px 0; }
ul.findings li { color: var(--bad); }
.registers { display: grid; grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap: 2px 12px; }
.registers div { font-family: ui-monospace, monospace; font-size: 0.9em; }
.wait-drawing { margin: 8px 0; }
svg.wait-graph { display: block; max-width: 100%; height: auto; }
.wf-node rect { fill: #fff; stroke: #8a96a3; stroke-width: 1.2; }
.wf-node.task rect { fill: var(--panel); }
.wf-node.hot rect { fill: var(--bad-bg); stroke: var(--bad); stroke-width: 2.2; }
.wf-node text { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, monospace; fill: var(--fg); }
.wf-name { font-size: 12px; font-weight: 600; }
.wf-node .wf-sub { font-size: 10.5px; fill: var(--muted); }
.wf-edge path { fill: none; stroke: var(--muted); stroke-width: 1.3; }
.wf-edge.hot path { stroke: var(--bad); stroke-width: 2.2; }
.wf-head { fill: var(--muted); stroke: none; }
.wf-head.hot { fill: var(--bad); }
.wf-label { font-family: system-ui, sans-serif; font-size: 10px; fill: var(--muted);
  paint-order: stroke; stroke: #fff; stroke-width: 3px; }
.wf-label.hot { fill: var(--bad); font-weight: 600; }
ul.chains { padding-left: 20px; }
ul.chains li { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, monospace; font-size: 0.88em; }
footer { margin-top: 32px; color: var(--muted); font-size: 0.85em; }
@media (max-width: 700px) {
  body { padding: 10px; font-size: 14px; }
  table.cards, table.cards tbody, table.cards tr, table.cards td { display: block; width: 100%; }
  table.cards thead { display: none; }
  table.cards tr { border: 1px solid var(--line); border-radius: 6px; margin: 0 0 10px; padding: 4px 0; }
  table.cards td { border: 0; padding: 2px 10px 2px 40%; position: relative; min-height: 1.6em;
    overflow-wrap: anywhere; }
  table.cards td::before { content: attr(data-label); color: var(--muted); position: absolute;
    left: 10px; width: calc(40% - 16px); }
  dl.facts { grid-template-columns: 1fr; }
  dl.facts dd { margin-bottom: 6px; }
}
)css";

// The sections below return finished markup, so a value is escaped once, where it is put in. A
// second pass would turn "&lt;" into "&amp;lt;" and show the entity to the reader.
std::string esc(const std::string &text) {
    return htmlEscape(text);
}

// A JSON value as a page shows it: a string as it is, a number in decimal, an object naming
// something by its name (else its id), null as nothing.
std::string shown(const Json &value) {
    // The empty string is what callers test to leave out an optional part or to put a placeholder
    // such as "?" in its place.
    if (value.is_null()) {
        return "";
    }
    // Taken before the dump() at the end, which would put quotes around a string.
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_object()) {
        // A name or id that is not a string counts as absent; an object with neither is shown as
        // nothing, like null.
        std::string name =
            value.value("name", Json(nullptr)).is_string() ? value["name"].get<std::string>() : "";
        std::string id =
            value.value("id", Json(nullptr)).is_string() ? value["id"].get<std::string>() : "";
        return name.empty() ? id : name;
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "yes" : "no";
    }
    // Numbers come here, and arrays too, which are written as JSON text: [1,2].
    return value.dump();
}

// Looks up a member without failing: a missing one, or an object that is not an object, gives a
// shared null. Lookups can therefore be nested, as in member(member(report, "fault"), "task"). The
// result is a reference into object, or to the static null, so object must outlive it.
const Json &member(const Json &object, const char *name) {
    static const Json none;
    return object.is_object() && object.contains(name) ? object[name] : none;
}

// "main.c:42" with both parts, "main.c" without a line, and nothing without a file, even when a
// line is given. It serves a frame and the fault itself, which both carry "file" and "line".
std::string place(const Json &frame) {
    std::string file = shown(member(frame, "file"));
    if (file.empty()) {
        return "";
    }
    std::string line = shown(member(frame, "line"));
    return file + (line.empty() ? "" : ":" + line);
}

// The placeholder for a frame without a function passes through esc like a real name; put in raw,
// a browser would read "<exception entry>" as a tag.
std::string frameItem(const Json &frame) {
    std::string function = shown(member(frame, "function"));
    std::string where = place(frame);
    return "<li><code>" + esc(function.empty() ? "<exception entry>" : function) + "</code>" +
           (where.empty() ? "" : " <span class=\"muted\">" + esc(where) + "</span>") +
           " <span class=\"muted mono\">" + esc(shown(member(frame, "pc"))) + "</span></li>";
}

// The facts at the top. A missing member leaves its value empty but keeps its row, except the
// time, whose row is left out.
std::string headerSection(const Json &report) {
    const Json &signature = member(report, "signature");
    const Json &program = member(report, "program");
    const Json &memory = member(report, "memory");
    std::string out =
        "<header>\n<h1>Crash report: " + esc(shown(member(signature, "title"))) + "</h1>\n";
    out += "<div>Signature <span class=\"signature\" id=\"signature\">" +
           esc(shown(member(signature, "id"))) + "</span></div>\n<dl class=\"facts\">\n";
    out += "<dt>Program</dt><dd id=\"program\">" + esc(shown(member(program, "path"))) + "</dd>\n";
    out += "<dt>Identity</dt><dd class=\"mono\">" + esc(shown(member(program, "identity"))) +
           "</dd>\n";
    out += "<dt>Memory from</dt><dd id=\"memory\">" + esc(shown(member(memory, "source"))) + " " +
           esc(shown(member(memory, "path"))) + "</dd>\n";
    std::string time = shown(member(memory, "time"));
    if (!time.empty()) {
        out += "<dt>Saved</dt><dd>" + esc(time) + "</dd>\n";
    }
    out += "</dl>\n</header>\n";
    return out;
}

// Draws the fault from the general to the particular: exception, status bits, task, place, source,
// backtrace. Lists that are missing or empty drop out with their headings, while the single facts
// keep their line.
std::string faultSection(const Json &report) {
    const Json &fault = member(report, "fault");
    std::string out = "<section class=\"fault\" id=\"fault\">\n<h2>What happened</h2>\n";
    const Json &exception = member(fault, "exception");
    std::string name = shown(member(exception, "name"));
    // Three cases: no exception member is "not known"; one without a name means the CPU was
    // running a task; a named one gives, for name HardFault and number 3, "HardFault (exception
    // 3)". The chosen text is escaped as a whole.
    out += "<p><strong>Exception:</strong> " +
           esc(exception.is_null() ? "not known"
               : name.empty()      ? "none (the CPU runs a task)"
                              : name + " (exception " + shown(member(exception, "number")) + ")") +
           "</p>\n";
    out += "<p><strong>Fault kind:</strong> <span id=\"fault-kind\">" +
           esc(shown(member(fault, "kind"))) + "</span></p>\n";
    const Json &bits = member(fault, "bits");
    // is_array is asked first because the member may be the shared null.
    if (bits.is_array() && !bits.empty()) {
        out += "<p><strong>The fault status registers say:</strong></p>\n<ul id=\"fault-bits\">\n";
        for (const Json &bit : bits) {
            out += "<li><code>" +
                   esc(shown(member(bit, "register")) + " " + shown(member(bit, "bit"))) +
                   "</code>: " + esc(shown(member(bit, "meaning"))) + "</li>\n";
        }
        out += "</ul>\n";
    }
    const Json &status = member(fault, "status");
    if (status.is_object()) {
        out += "<p class=\"mono\">";
        // A null register needs its own words, as shown() would give nothing and leave a bare
        // name. The &nbsp; is markup and stays outside esc.
        for (const auto &[reg, value] : status.items()) {
            out +=
                esc(reg) + " " + esc(value.is_null() ? "(not saved)" : shown(value)) + " &nbsp; ";
        }
        out += "</p>\n";
    }
    // The task may be an object, in which case shown() takes its name.
    std::string task = shown(member(fault, "task"));
    out += "<p><strong>Faulting task:</strong> <span id=\"fault-task\">" +
           esc(task.empty() ? "none" : task) + "</span></p>\n";
    std::string function = shown(member(fault, "function"));
    std::string where = place(fault);
    out += "<p><strong>Where:</strong> <code id=\"fault-function\">" +
           esc(function.empty() ? "?" : function) + "</code>" +
           (where.empty() ? "" : " at <span id=\"fault-line\">" + esc(where) + "</span>") +
           "</p>\n";
    const Json &source = member(fault, "source");
    if (source.is_array() && !source.empty()) {
        out += "<pre class=\"source\" id=\"fault-source\">";
        for (const Json &line : source) {
            char number[16];
            // Right-aligned in five columns, so the text of neighbouring lines starts at the same
            // place: 42 gives three spaces, "42" and two spaces. The longest int takes 11
            // characters, which with two spaces and the end mark is 14 of the 16 bytes.
            std::snprintf(number, sizeof number, "%5d  ", line.value("line", 0));
            // No newline is written between the spans: the style makes each one a block of its
            // own, and inside pre a newline would add an empty line.
            out += std::string("<span") +
                   (line.value("current", false) ? " class=\"current\"" : "") + ">" + number +
                   esc(shown(member(line, "text"))) + "</span>";
        }
        out += "</pre>\n";
    }
    const Json &frames = member(fault, "backtrace");
    if (frames.is_array() && !frames.empty()) {
        // Numbered from 0, so the faulting instruction's frame is frame 0.
        out +=
            "<h3>Backtrace from the faulting instruction</h3>\n<ol class=\"frames\" start=\"0\">\n";
        for (const Json &frame : frames) {
            out += frameItem(frame) + "\n";
        }
        out += "</ol>\n";
    }
    // The choice between an existing array and a new empty one makes a temporary copy, which the
    // loop keeps alive until it ends. Notes that are missing or not an array give no lines.
    for (const Json &note :
         member(fault, "notes").is_array() ? member(fault, "notes") : Json::array()) {
        out += "<p class=\"muted\">(" + esc(shown(note)) + ")</p>\n";
    }
    out += "</section>\n";
    return out;
}

// Draws a stack as a bar with the figures under it. Peak and used both start at the left edge and
// used is drawn last, on top, so the part of the peak still seen is what lies beyond the present
// use.
std::string stackCell(const Json &stack) {
    const Json &size = member(stack, "size");
    const Json &used = member(stack, "used");
    const Json &peak = member(stack, "peak");
    // The type is checked before get<bool>, which throws on another type; a missing member counts
    // as no overflow.
    bool overflow = member(stack, "overflow").is_boolean() && stack["overflow"].get<bool>();
    auto percent = [&](const Json &value) {
        // An unknown figure or a size that is not positive gives an empty bar, which also keeps
        // the division below from a zero divisor. The returns are all long long because the
        // lambda's type is deduced from them and they must agree.
        if (!value.is_number_integer() || !size.is_number_integer() || size.get<int64_t>() <= 0) {
            return 0LL;
        }
        // Multiplied before dividing: 256 of 1024 is 25600 / 1024 = 25, where dividing first would
        // give 0. The result is held to 0..100, so 1200 of 1024, which comes to 117, fills the bar
        // and no more.
        long long p = value.get<int64_t>() * 100 / size.get<int64_t>();
        return p < 0 ? 0LL : p > 100 ? 100LL : p;
    };
    std::string out = std::string("<div class=\"bar") + (overflow ? " overflow" : "") +
                      "\" title=\"used / peak / size\">";
    out += "<div class=\"peak\" style=\"width:" + std::to_string(percent(peak)) + "%\"></div>";
    out +=
        "<div class=\"used\" style=\"width:" + std::to_string(percent(used)) + "%\"></div></div>";
    // An unknown figure reads "?" and so differs from a real 0, though both draw a bar of no
    // width.
    auto number = [](const Json &value) {
        return value.is_null() ? std::string("?") : shown(value);
    };
    out += "<div class=\"stack-text\">" + esc(number(used)) + " used / " + esc(number(peak)) +
           " peak / " + esc(number(size)) + " bytes</div>";
    if (overflow) {
        out += "<div class=\"overflow-mark\">overflowed</div>";
    }
    return out;
}

// One row for each task, in the report's order. A "tasks" that is not an array gives a count of 0
// and a table with its head alone.
std::string tasksSection(const Json &report) {
    const Json &tasks = member(report, "tasks");
    std::string out = "<section id=\"tasks\">\n<h2>Tasks (" +
                      std::to_string(tasks.is_array() ? tasks.size() : 0) + ")</h2>\n";
    // On a narrow screen the style hides this head and shows each cell's data-label instead, so a
    // column renamed, added or moved here needs the same change in the cells below.
    out += "<table class=\"cards\" id=\"task-table\">\n<thead><tr><th>Name</th><th>Status</th>"
           "<th>Priority</th><th>Pended on</th><th>Held by</th><th>Stack</th><th>Findings</th>"
           "</tr></thead>\n<tbody>\n";
    for (const Json &task : tasks.is_array() ? tasks : Json::array()) {
        // Null when the task has none; empty() is true for null, so the tests below treat a
        // missing list and an empty one alike.
        const Json &findings = member(task, "findings");
        bool crashed = member(task, "crashed").is_boolean() && task["crashed"].get<bool>();
        // A row takes one class, and the crash wins over the findings. A crashed task with
        // findings still has its last cell marked, because that cell tests the findings alone.
        std::string rowClass = crashed ? "crashed" : findings.empty() ? "" : "finding";
        out += "<tr class=\"task" + (rowClass.empty() ? "" : " " + rowClass) + "\" data-id=\"" +
               esc(shown(member(task, "id"))) + "\">";
        out += "<td data-label=\"Name\" class=\"task-name\"><strong>" +
               esc(shown(member(task, "name"))) + "</strong>" +
               (crashed ? " <span class=\"overflow-mark\">crashed</span>" : "") +
               "<div class=\"muted mono\">" + esc(shown(member(task, "id"))) + "</div></td>";
        out += "<td data-label=\"Status\" class=\"task-status\">" +
               esc(shown(member(task, "status"))) + "</td>";
        out += "<td data-label=\"Priority\">" + esc(shown(member(task, "priority"))) + "</td>";
        // shown() lets the object waited on and the holder be given as objects or as plain text;
        // null leaves the cell empty.
        out += "<td data-label=\"Pended on\">" + esc(shown(member(task, "pended_on"))) + "</td>";
        out += "<td data-label=\"Held by\">" + esc(shown(member(task, "holder"))) + "</td>";
        out += "<td data-label=\"Stack\">" + stackCell(member(task, "stack")) + "</td>";
        out += "<td data-label=\"Findings\" class=\"" +
               std::string(findings.empty() ? "" : "finding-cell") + "\">";
        for (const Json &finding : findings.is_array() ? findings : Json::array()) {
            out += "<div>" + esc(shown(finding)) + "</div>";
        }
        out += "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</section>\n";
    return out;
}

// One folding block for each task, with the crashed task's open from the start. It is a details
// element, which folds without a script; the page's policy allows none.
std::string backtracesSection(const Json &report) {
    std::string out = "<section id=\"backtraces\">\n<h2>Backtraces</h2>\n";
    // report["tasks"] is reached only after member() has found an array there, as indexing a const
    // document needs the key to exist. The loop runs over a copy, so frames below refers into that
    // copy and is good for one pass.
    for (const Json &task : member(report, "tasks").is_array() ? report["tasks"] : Json::array()) {
        const Json &frames = member(task, "backtrace");
        bool crashed = member(task, "crashed").is_boolean() && task["crashed"].get<bool>();
        // The newest frame's function, to tell where a task is while its block is closed. The list
        // is checked before frames[0]; a first frame without a name leaves out the ", in" part.
        std::string first =
            frames.is_array() && !frames.empty() ? shown(member(frames[0], "function")) : "";
        out += std::string("<details") + (crashed ? " open" : "") + "><summary><strong>" +
               esc(shown(member(task, "name"))) + "</strong> <span class=\"muted\">" +
               esc(shown(member(task, "status"))) + (first.empty() ? "" : ", in " + first) +
               "</span></summary>\n";
        if (!frames.is_array() || frames.empty()) {
            out += "<p class=\"muted\">(no backtrace: the plugin gave no registers for it)</p>\n";
        } else {
            out += "<ol class=\"frames\" start=\"0\">\n";
            for (const Json &frame : frames) {
                out += frameItem(frame) + "\n";
            }
            out += "</ol>\n";
        }
        out += "</details>\n";
    }
    out += "</section>\n";
    return out;
}

// The wait-for graph between the backtraces and the objects: the drawing, then each chain and
// each finding of the waits in words (the drawing's texts are cut to their boxes; these are
// whole).
std::string waitForSection(const Json &report) {
    // Two kinds of nothing: a report without a graph gets no section at all, while a graph without
    // edges gets the section with a sentence that no task waits.
    const Json &graph = member(report, "wait_for");
    if (!graph.is_object()) {
        return "";
    }
    std::string out = "<section id=\"wait-for\">\n<h2>Who waits for whom</h2>\n";
    const Json &edges = member(graph, "edges");
    if (!edges.is_array() || edges.empty()) {
        return out + "<p id=\"no-waits\">No task waits on another.</p>\n</section>\n";
    }
    // The drawing is markup and goes in unescaped, so waitGraphSvg has to escape the names it
    // draws. When it gives nothing, the chains and findings below still tell the waits in words.
    std::string drawing = waitGraphSvg(graph);
    if (!drawing.empty()) {
        out += "<div class=\"wait-drawing\">" + drawing + "</div>\n";
    }
    const Json &chains = member(graph, "chains");
    if (chains.is_array() && !chains.empty()) {
        out += "<h3>Each pended task's chain</h3>\n<ul class=\"chains\">\n";
        for (const Json &chain : chains) {
            out += "<li>" + esc(shown(member(chain, "text"))) + "</li>\n";
        }
        out += "</ul>\n";
    }
    const Json &findings = member(graph, "findings");
    if (findings.is_array() && !findings.empty()) {
        out += "<h3>What the waits show</h3>\n<ul class=\"findings\" id=\"wait-findings\">\n";
        for (const Json &finding : findings) {
            out += "<li>" + esc(shown(member(finding, "text"))) + "</li>\n";
        }
        out += "</ul>\n";
    }
    return out + "</section>\n";
}

// The tables describe themselves: the title, columns and rows all come from the report, so a new
// kind of object in that form needs no change here.
std::string objectsSection(const Json &report) {
    std::string out = "<section id=\"objects\">\n<h2>Kernel objects</h2>\n";
    static const Json none = Json::object();
    // Both choices are const objects that already exist, so this is a reference and not a copy. It
    // has a name because items() merely refers to its object: called on a temporary in the loop's
    // head, it could be left pointing at a destroyed one.
    const Json &objects = member(report, "objects").is_object() ? report["objects"] : none;
    for (const auto &[key, table] : objects.items()) {
        const Json &rows = member(table, "rows");
        const Json &columns = member(table, "columns");
        out += "<h3>" + esc(shown(member(table, "title"))) + " (" +
               std::to_string(rows.is_array() ? rows.size() : 0) + ")</h3>\n";
        // Leaves the loop's pass before the table is begun, so no head is drawn without rows.
        if (!rows.is_array() || rows.empty()) {
            out += "<p class=\"muted\">none</p>\n";
            continue;
        }
        out += "<table class=\"cards\" data-table=\"" + esc(key) + "\">\n<thead><tr>";
        // The same columns drive the head and every row, which keeps the cells in step. A row's
        // member that no column names is not shown, and a column the row lacks gives an empty
        // cell.
        for (const Json &column : columns) {
            out += "<th>" + esc(shown(member(column, "title"))) + "</th>";
        }
        out += "</tr></thead>\n<tbody>\n";
        for (const Json &row : rows) {
            out += "<tr>";
            for (const Json &column : columns) {
                std::string title = shown(member(column, "title"));
                // Two lookups: a column with key "owner" and title "Owner" takes the row's "owner"
                // and labels the cell "Owner". The key's temporary string lives to the end of the
                // statement, long enough for member(), whose result refers to the row and not to
                // the key.
                out += "<td data-label=\"" + esc(title) + "\">" +
                       esc(shown(member(row, shown(member(column, "key")).c_str()))) + "</td>";
            }
            out += "</tr>\n";
        }
        out += "</tbody>\n</table>\n";
        // What the report says went wrong with a table, put under the rows that were read.
        std::string broken = shown(member(table, "broken"));
        if (!broken.empty()) {
            out += "<p class=\"overflow-mark\">(" + esc(broken) + ")</p>\n";
        }
    }
    out += "</section>\n";
    return out;
}

// The findings of the whole report; those of a single task stand in its row of the task table.
std::string findingsSection(const Json &report) {
    const Json &findings = member(report, "findings");
    std::string out = "<section id=\"findings\">\n<h2>Kernel check</h2>\n";
    if (!findings.is_array() || findings.empty()) {
        return out + "<p>No findings: the kernel's data is sound.</p>\n</section>\n";
    }
    out += "<ul class=\"findings\">\n";
    for (const Json &finding : findings) {
        // These findings are objects whose words are in "text", where a task's findings are passed
        // to shown() whole.
        out += "<li>" + esc(shown(member(finding, "text"))) + "</li>\n";
    }
    return out + "</ul>\n</section>\n";
}

// The values come from the report's top level and the name in the heading from the fault, so the
// heading has its own fallback when the fault names no task.
std::string registersSection(const Json &report) {
    const Json &registers = member(report, "registers");
    std::string task = shown(member(member(report, "fault"), "task"));
    std::string out = "<section id=\"registers\">\n<h2>Registers of " +
                      esc(task.empty() ? "the crashed task" : task) + "</h2>\n";
    if (!registers.is_object() || registers.empty()) {
        return out + "<p class=\"muted\">(none: no task crashed)</p>\n</section>\n";
    }
    out += "<div class=\"registers\">\n";
    // No register name is fixed here: whatever the report holds is listed, in the order items()
    // gives.
    for (const auto &[name, value] : registers.items()) {
        out +=
            "<div><span class=\"muted\">" + esc(name) + "</span> " + esc(shown(value)) + "</div>\n";
    }
    return out + "</div>\n</section>\n";
}

// Without notes the section is left out with its heading, unlike the objects and findings, which
// keep theirs and say there is nothing.
std::string notesSection(const Json &report) {
    const Json &notes = member(report, "notes");
    if (!notes.is_array() || notes.empty()) {
        return "";
    }
    std::string out = "<section id=\"notes\">\n<h2>Notes</h2>\n<ul>\n";
    for (const Json &note : notes) {
        out += "<li>" + esc(shown(note)) + "</li>\n";
    }
    return out + "</ul>\n</section>\n";
}

} // namespace

// The text is a constant that lives as long as the program, so the caller does not free it. It is
// bare CSS, without the style tags around it.
const char *reportStyle() {
    return kStyle;
}

// Goes through the text once and writes to a new string, so the "&" of an entity just added is not
// escaped again: a<b & c becomes a&lt;b &amp; c. Both kinds of quote are replaced too, so the
// result fits inside a quoted attribute as well as between tags. The bytes of a UTF-8 character
// beyond ASCII match no case and pass unchanged.
std::string htmlEscape(const std::string &text) {
    std::string out;
    // A first guess, right when nothing needs escaping; the string grows by itself when entities
    // make it longer.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Builds the page as one string: the head with the style inside it, then the sections in reading
// order, each returning its own closed piece of markup. They share nothing but the report, so one
// can be moved without touching another.
std::string crashReportHtml(const Json &report) {
    std::string title = shown(member(member(report, "signature"), "title"));
    // Inline styles must stay allowed by the policy, because the style sheet is in the page and
    // the stack bars set their width in a style attribute. Scripts are not allowed, so nothing
    // here may depend on one. kStyle goes in unescaped: a browser does not decode entities inside
    // a style element, and escaped quotes would break the font names.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      // Nothing on the page may come from elsewhere, whoever opens it.
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "style-src 'unsafe-inline'; img-src data:\">\n<title>Crash report: " +
                      esc(title) + "</title>\n<style>" + kStyle +
                      "</style>\n</head>\n<body>\n<main>\n";
    out += headerSection(report);
    out += faultSection(report);
    out += tasksSection(report);
    out += backtracesSection(report);
    // This section and the notes may come back empty, and then leave no trace on the page.
    out += waitForSection(report);
    out += objectsSection(report);
    out += findingsSection(report);
    out += registersSection(report);
    out += notesSection(report);
    // The tool's name is text from the report and is escaped like the rest; the words around it
    // are fixed markup.
    out += "<footer>Made by " + esc(shown(member(report, "tool"))) +
           " from the program's ELF "
           "and the memory above; the same content as JSON: <code>--json</code>.</footer>\n";
    out += "</main>\n</body>\n</html>\n";
    return out;
}

} // namespace rimuhost
