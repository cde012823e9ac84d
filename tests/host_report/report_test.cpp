// Crash signatures, the report page and the grouping of dump lines, on report documents made
// here: what a signature is made of and what it leaves out, the page's escaping and
// self-containment, and how lines from many map steps sort into groups.
#include "host/report/crash_signature.h"
#include "host/report/report_html.h"
#include "host/report/triage_groups.h"

#include <gtest/gtest.h>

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

    doc["wait_for"] = {{"edges", {{{"from", "<svg onload=alert(1)>"}, {"to", "pi_low"}}}}};
    page = crashReportHtml(doc);
    EXPECT_NE(page.find("id=\"wait-for\""), std::string::npos);
    EXPECT_EQ(page.find("<svg"), std::string::npos);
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
