// Crash signatures, the report page and the grouping of dump lines, on report documents made
// here: what a signature is made of and what it leaves out, the page's escaping and
// self-containment, and how lines from many map steps sort into groups.
#include "host/report/crash_signature.h"
#include "host/report/report_html.h"
#include "host/report/triage_groups.h"
#include "host/report/wait_graph_svg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace rimuhost {
namespace {

// A report document as crashReportJson lays it out, with only what these tests read.
struct Crash {
    std::vector<std::string> bits = {"PRECISERR", "BFARVALID"};
    const char *exception = "HardFault";
    std::vector<std::string> frames = {"app_fault_read", "task_faulter", "rimu_task_shell"};
    uint32_t pcBase = 0x1980;
    bool overflow = false;
    std::string identity = "sections sha256 5d54";
    std::string taskName = "faulter";
};

Json document(const Crash &c) {
    Json fault = Json::object();
    Json exception = Json::object();
    exception["number"] = 3;
    exception["name"] = c.exception == nullptr ? Json(nullptr) : Json(c.exception);
    fault["exception"] = c.exception == nullptr ? Json(nullptr) : exception;
    Json bits = Json::array();
    for (const std::string &bit : c.bits) {
        bits.push_back({{"register", "CFSR"}, {"bit", bit}, {"meaning", "..."}});
    }
    fault["bits"] = bits;
    fault["task"] = {{"id", "0x200009bc"}, {"name", c.taskName}};
    Json frames = Json::array();
    for (size_t f = 0; f < c.frames.size(); ++f) {
        char pc[16];
        std::snprintf(pc, sizeof pc, "0x%08x", static_cast<unsigned>(c.pcBase + 8 * f));
        frames.push_back({{"pc", pc}, {"function", c.frames[f]}, {"file", "app.c"}, {"line", 10}});
    }
    fault["function"] = c.frames.empty() ? Json(nullptr) : Json(c.frames[0]);
    fault["backtrace"] = frames;
    Json task = {
        {"id", "0x200009bc"},
        {"name", c.taskName},
        {"crashed", true},
        {"stack", {{"size", 640}, {"used", 100}, {"peak", 200}, {"overflow", c.overflow}}}};
    Json doc = Json::object();
    doc["program"] = {{"path", "app.elf"}, {"identity", c.identity}};
    doc["fault"] = fault;
    doc["tasks"] = Json::array({task});
    return doc;
}

std::string idOf(const Crash &c) {
    return crashSignature(document(c)).id;
}

TEST(CrashSignature, LeavesOutAddressesAndTheTaskAndFoldsARecursion) {
    Crash base;
    Crash moved = base;
    moved.pcBase = 0x2440; // another build's layout of the same code
    Crash renamed = base;
    renamed.taskName = "worker"; // the task is shown, not part of the id
    EXPECT_EQ(idOf(base), idOf(moved));
    EXPECT_EQ(idOf(base), idOf(renamed));

    Crash deep, deeper;
    deep.frames = {"check", "recurse", "recurse", "main_task"};
    deeper.frames = {"check", "recurse", "recurse", "recurse", "recurse", "main_task"};
    EXPECT_EQ(idOf(deep), idOf(deeper));
    EXPECT_EQ(crashSignature(document(deeper)).frames,
              (std::vector<std::string>{"check", "recurse", "main_task"}));
    EXPECT_EQ(crashSignature(document(base)).id.size(), 16u);
}

TEST(CrashSignature, EachPartThatNamesTheBugChangesTheId) {
    Crash base;
    Crash otherProgram = base;
    otherProgram.identity = "build id 3f2a";
    Crash otherFunction = base;
    otherFunction.frames[0] = "app_fault_write";
    Crash otherCaller = base;
    otherCaller.frames[1] = "task_other";
    Crash otherKind = base;
    otherKind.bits = {"IMPRECISERR"};
    for (const Crash &other : {otherProgram, otherFunction, otherCaller, otherKind}) {
        EXPECT_NE(idOf(base), idOf(other)) << crashSignature(document(other)).title();
    }
}

TEST(CrashSignature, KindFromOverflowBitsOrException) {
    struct Case {
        std::vector<std::string> bits;
        const char *exception;
        bool overflow;
        const char *kind;
    };
    const Case cases[] = {
        {{"PRECISERR", "BFARVALID"}, "HardFault", false, "PRECISERR"},
        {{"UNDEFINSTR"}, "UsageFault", true, "stack overflow"},
        {{"IACCVIOL", "DACCVIOL", "MMARVALID"}, "MemManage", false, "IACCVIOL+DACCVIOL"},
        {{"FORCED"}, "HardFault", false, "HardFault"},
        {{}, nullptr, false, "no fault"},
    };
    for (const Case &c : cases) {
        Crash crash;
        crash.bits = c.bits;
        crash.exception = c.exception;
        crash.overflow = c.overflow;
        EXPECT_EQ(crashSignature(document(crash)).kind, c.kind);
    }
}

// The id is the first 16 digits of the SHA-256 of fixed texts, so every host and every run
// gives this one (python3: hashlib.sha256(b"rimu crash signature 1\nsections sha256 5d54\n"
// b"PRECISERR\napp_fault_read\napp_fault_read\ntask_faulter\nrimu_task_shell\n")).
TEST(CrashSignature, SameIdOnEveryHost) {
    EXPECT_EQ(idOf(Crash()), "30e7768f130c2fd1");
}

Json graph(const std::vector<std::vector<std::string>> &nodes,
           const std::vector<std::vector<std::string>> &edges);

TEST(ReportPage, EscapesWhatTheDumpSaysAndNeedsNothingFromOutside) {
    Crash crash;
    crash.taskName = "<img src=x onerror=alert(1)>";
    Json doc = document(crash);
    doc["signature"] = signatureJson(crashSignature(doc));
    doc["wait_for"] = nullptr;
    std::string page = crashReportHtml(doc);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    EXPECT_EQ(page.find("http://"), std::string::npos);
    EXPECT_EQ(page.find("https://"), std::string::npos);
    EXPECT_EQ(page.find("id=\"wait-for\""), std::string::npos); // no graph in the document
    EXPECT_NE(page.find("id=\"fault-function\">app_fault_read<"), std::string::npos);

    // The graph's names come from the dump too: drawn, listed and escaped.
    const char *evil = "<svg onload=alert(1)>";
    doc["wait_for"] = graph({{"0x1", "task", evil}, {"0x2", "mutex", "m"}, {"0x3", "task", "t"}},
                            {{"0x1", "0x2", "waits_on"}, {"0x2", "0x3", "owned_by"}});
    doc["wait_for"]["chains"] = Json::array({{{"text", std::string(evil) + " -> mutex m -> t"}}});
    doc["wait_for"]["findings"] = Json::array({{{"text", std::string(evil) + " waits"}}});
    page = crashReportHtml(doc);
    EXPECT_NE(page.find("id=\"wait-for\""), std::string::npos);
    EXPECT_EQ(page.find("<svg onload"), std::string::npos);
    EXPECT_NE(page.find("<svg class=\"wait-graph\""), std::string::npos);
    EXPECT_EQ(page.find("http://"), std::string::npos);
    EXPECT_NE(page.find("<text class=\"wf-name\" x=\"16\" y=\"25\">&lt;svg onload=alert(\u2026<"),
              std::string::npos);
    EXPECT_NE(page.find("<title>task 0x1 (&lt;svg onload=alert(1)&gt;), "), std::string::npos);
    EXPECT_NE(page.find("<li>&lt;svg onload=alert(1)&gt; -&gt; mutex m -&gt; t</li>"),
              std::string::npos);
    EXPECT_NE(page.find("<li>&lt;svg onload=alert(1)&gt; waits</li>"), std::string::npos);
}

// A graph document as waitGraphJson lays it out: nodes {id, type, name} and edges
// {from, to, kind}.
Json graph(const std::vector<std::vector<std::string>> &nodes,
           const std::vector<std::vector<std::string>> &edges) {
    Json g = {{"nodes", Json::array()},      {"edges", Json::array()},
              {"chains", Json::array()},     {"cycles", Json::array()},
              {"inversions", Json::array()}, {"findings", Json::array()}};
    for (const auto &n : nodes) {
        bool task = n[1] == "task";
        g["nodes"].push_back({{"id", n[0]},
                              {"type", n[1]},
                              {"name", n[2]},
                              {"status", task ? Json("Pended (mutex)") : Json(nullptr)},
                              {"priority", task ? Json(3) : Json(nullptr)}});
    }
    for (const auto &e : edges) {
        g["edges"].push_back({{"from", e[0]}, {"to", e[1]}, {"kind", e[2]}, {"timeout", nullptr}});
    }
    return g;
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The viewBox's height.
int drawnHeight(const std::string &svg) {
    size_t at = svg.find("viewBox=\"0 0 ");
    int width = 0, height = 0;
    std::sscanf(svg.c_str() + at, "viewBox=\"0 0 %d %d", &width, &height);
    return height;
}

// A deadlock of two tasks, a third waiting on it and an inversion beside: the circle's boxes and
// arrows and the inversion's are in the finding colour, the rest not; a name longer than its
// box is cut with an ellipsis; a graph without an arrow draws nothing.
TEST(WaitGraphDrawing, MarksDeadlocksAndInversionsAndFitsItsBoxes) {
    Json g = graph({{"0xa", "task", "dl_a"},
                    {"0xb", "task", "dl_b"},
                    {"0xc", "task", "a_task_name_longer_than_its_box"},
                    {"0x1", "mutex", "mtx_a"},
                    {"0x2", "mutex", "mtx_b"},
                    {"0xd", "task", "high"},
                    {"0x3", "mutex", "inv"},
                    {"0xe", "task", "low"},
                    {"0xf", "task", "never_drawn"}},
                   {{"0xa", "0x2", "waits_on"},
                    {"0x2", "0xb", "owned_by"},
                    {"0xb", "0x1", "waits_on"},
                    {"0x1", "0xa", "owned_by"},
                    {"0xc", "0x1", "waits_on"},
                    {"0xd", "0x3", "waits_on"},
                    {"0x3", "0xe", "owned_by"}});
    g["cycles"] = Json::array({{{"tasks", {{{"id", "0xa"}}, {{"id", "0xb"}}}},
                                {"mutexes", {{{"id", "0x2"}}, {{"id", "0x1"}}}},
                                {"waiting", {{{"id", "0xc"}}}}}});
    g["inversions"] = Json::array(
        {{{"task", {{"id", "0xd"}}}, {"mutex", {{"id", "0x3"}}}, {"owner", {{"id", "0xe"}}}}});
    std::string svg = waitGraphSvg(g);
    for (const char *id : {"0xa", "0xb", "0x1", "0x2", "0xd", "0x3", "0xe"}) {
        EXPECT_NE(svg.find("hot\" data-id=\"" + std::string(id) + "\""), std::string::npos) << id;
    }
    EXPECT_NE(svg.find("task\" data-id=\"0xc\""), std::string::npos);
    EXPECT_EQ(svg.find("never_drawn"), std::string::npos);
    EXPECT_EQ(count(svg, "<g class=\"wf-edge hot\""), 6u); // the circle's four, the inversion's two
    EXPECT_EQ(count(svg, "<g class=\"wf-edge\""), 1u);
    EXPECT_EQ(count(svg, "data-kind=\"owned_by\""), 3u);
    EXPECT_NE(svg.find(">a_task_name_longer\u2026</text>"), std::string::npos);
    EXPECT_NE(svg.find("<title>task 0xc (a_task_name_longer_than_its_box), Pended (mutex), "
                       "priority 3</title>"),
              std::string::npos);

    EXPECT_EQ(waitGraphSvg(graph({{"0xa", "task", "idle"}}, {})), "");
    Json page = document(Crash());
    page["wait_for"] = graph({{"0xa", "task", "idle"}}, {});
    EXPECT_NE(crashReportHtml(page).find("<p id=\"no-waits\">No task waits on another.</p>"),
              std::string::npos);
}

// 64 tasks are the most a kernel has: in one circle, or all waiting on one semaphore, the
// drawing grows with the boxes, one row of layers at a time, and never wider than two boxes.
TEST(WaitGraphDrawing, SixtyFourTasksStayBounded) {
    std::vector<std::vector<std::string>> ringNodes, ringEdges,
        fanNodes = {{"0xs", "semaphore", "s"}}, fanEdges;
    for (int t = 0; t < 64; ++t) {
        std::string task = "0xt" + std::to_string(t), mutex = "0xm" + std::to_string(t);
        ringNodes.push_back({task, "task", "t" + std::to_string(t)});
        ringNodes.push_back({mutex, "mutex", "m" + std::to_string(t)});
        ringEdges.push_back({task, mutex, "waits_on"});
        ringEdges.push_back({mutex, "0xt" + std::to_string((t + 1) % 64), "owned_by"});
        fanNodes.push_back({task, "task", "t" + std::to_string(t)});
        fanEdges.push_back({task, "0xs", "waits_on"});
    }
    std::string ring = waitGraphSvg(graph(ringNodes, ringEdges));
    EXPECT_EQ(count(ring, "<g class=\"wf-node"), 128u);
    EXPECT_EQ(count(ring, "<g class=\"wf-edge"), 128u);
    EXPECT_EQ(drawnHeight(ring), 2 * 10 + 127 * 80 + 46); // one box a row
    EXPECT_LT(ring.size(), 128u * 1000);
    std::string fan = waitGraphSvg(graph(fanNodes, fanEdges));
    EXPECT_EQ(count(fan, "<g class=\"wf-node"), 65u);
    EXPECT_EQ(drawnHeight(fan), 2 * 10 + 32 * 80 + 46); // two boxes a row
    EXPECT_NE(fan.find("viewBox=\"0 0 436 "), std::string::npos);
}

Json line(const std::string &dump, const char *signature, const char *error = nullptr) {
    Json l = Json::object();
    l["dump"] = dump;
    l["signature"] = signature == nullptr ? Json(nullptr) : Json(signature);
    l["title"] = signature == nullptr ? Json(nullptr) : Json(std::string("kind ") + signature);
    l["error"] = error == nullptr ? Json(nullptr) : Json(error);
    return l;
}

// Lines arrive in any order from any number of map steps; the groups do not depend on it.
TEST(TriageGroups, SortsLinesInAnyOrderIntoGroupsAndRows) {
    std::vector<Json> lines = {line("d/3.core", "aa"),
                               line("d/1.core", "bb"),
                               line("d/2.core", "aa"),
                               line("d/0.core", "aa"),
                               line("d/9.txt", nullptr, "d/9.txt: is not an ELF file"),
                               line("d/4.core", nullptr, "d/4.core: is truncated")};
    TriageGroups forward, backward;
    for (const Json &l : lines) {
        ASSERT_TRUE(forward.add(l));
    }
    for (auto l = lines.rbegin(); l != lines.rend(); ++l) {
        ASSERT_TRUE(backward.add(*l));
    }
    EXPECT_EQ(summaryJson(forward), summaryJson(backward));
    std::vector<const SignatureGroup *> groups = forward.bySize();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->id, "aa");
    EXPECT_EQ(groups[0]->count, 3u);
    EXPECT_EQ(groups[0]->firstDump, "d/0.core");
    EXPECT_EQ(groups[0]->lastDump, "d/3.core");
    EXPECT_EQ(groups[0]->example["dump"], "d/0.core");
    EXPECT_EQ(forward.dumps(), 6u);
    ASSERT_EQ(forward.unreadable().size(), 2u);
    EXPECT_EQ(forward.unreadable()[0].dump, "d/4.core");
    EXPECT_FALSE(forward.addText("{\"no\": \"dump\"}"));
    EXPECT_FALSE(forward.addText("not json"));
}

} // namespace
} // namespace rimuhost
