// The OS view: tables that fit the width, message lines, counts, progress, the session's tables
// on every kernel build, and the JSON document.
#include "host/link/in_process_link.h"
#include "host/view/os_view.h"
#include "host/link/plugin_check.h"
#include "host/cli/progress.h"
#include "host/service/service_engine.h"
#include "host/session/session.h"
#include "tarnsim/model/targets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace rimuhost {
namespace {

// Column widths 4, 6, 8, 10 (headers "a", "bb", ...; one cell per column sets the width).
ObjectTable wideTable(std::vector<int> ranks) {
    // The cells are wider than their headers, so the cells alone give the widths. An empty list of
    // ranks stands for a table that has none.
    ObjectTable t;
    t.header = {"a", "bb", "ccc", "dddd"};
    t.rows = {{"1234", "123456", "12345678", "1234567890"}};
    t.dropRank = std::move(ranks);
    return t;
}

TEST(OsView, ColumnsAreDroppedByRankUntilTheTableFits) {
    // The expected columns are given by their index in the original table, in rising order,
    // whatever order they were dropped in.
    struct Case {
        std::vector<int> ranks;
        size_t width;
        std::vector<size_t> shown;
    };
    // The whole table is 4 + 6 + 8 + 10 plus three gaps of 2: 34 columns.
    const Case cases[] = {
        {{0, 1, 2, 3}, 34, {0, 1, 2, 3}}, // fits exactly
        {{0, 1, 2, 3}, 33, {0, 1, 2}},    // the highest rank goes first
        {{0, 3, 2, 1}, 33, {0, 2, 3}},    // wherever it stands
        {{0, 1, 1, 1}, 33, {0, 1, 2}},    // among equals the rightmost
        {{0, 1, 1, 1}, 22, {0, 1, 2}},    // only as many as needed
        {{0, 1, 1, 1}, 21, {0, 1}},
        {{0, 0, 1, 1}, 5, {0, 1}}, // rank 0 stays, whole, however narrow
        {{}, 5, {0, 1, 2, 3}},     // a table without ranks keeps everything
    };
    // Dropping a column saves its width and one gap: without "dddd" the table takes 34 - 10 - 2 =
    // 22 columns, so it fits at 22, while at 21 "ccc" goes too and 12 remain. In the case with two
    // ranks of 0 those 12 stay although the width is 5.
    for (const Case &c : cases) {
        EXPECT_EQ(columnsThatFit(wideTable(c.ranks), c.width), c.shown) << c.width;
    }
}

// The text view of one table at a width, with its note about what was left out.
std::string printedTable(size_t width, bool wide) {
    SessionReport report;
    report.tables.push_back(wideTable({0, 1, 2, 3}));
    report.tables.back().title = "Things";
    // Nothing is asked of a plugin here; printView just needs a link to report on, so one with no
    // engine and no entries will do.
    InProcessLink link(nullptr, PluginEntries{});
    ViewOptions options;
    options.width = width;
    options.wide = wide;
    char *text = nullptr;
    size_t size = 0;
    // The stream writes into memory that it allocates itself. The pointer and the size can be
    // relied on only after fclose, and the buffer then belongs to this function, which copies it
    // into a string and frees it.
    FILE *out = open_memstream(&text, &size);
    printView(report, link, options, out);
    std::fclose(out);
    std::string view(text, size);
    std::free(text);
    // The cut is made after the first blank line, which ends the table, so the expected texts do
    // not depend on what the view prints after it.
    return view.substr(0, view.find("\n\n") + 2);
}

TEST(OsView, ANarrowViewSaysWhatItLeftOutAndWideShowsAll) {
    // Three columns need 22 places and fit into 24. The note under the table is itself longer than
    // that and is printed whole, and it says "column" for one and "columns" for more.
    EXPECT_EQ(printedTable(24, false), "Things (1)\n"
                                       "a     bb      ccc\n"
                                       "1234  123456  12345678\n"
                                       "(1 column left out to fit the width; --wide shows them)\n"
                                       "\n");
    // Exactly 12 places are needed for the first two columns, 4 + 2 + 6, so this also tests a
    // table that just fits.
    EXPECT_EQ(printedTable(12, false), "Things (1)\n"
                                       "a     bb\n"
                                       "1234  123456\n"
                                       "(2 columns left out to fit the width; --wide shows them)\n"
                                       "\n");
    std::string all = "Things (1)\n"
                      "a     bb      ccc       dddd\n"
                      "1234  123456  12345678  1234567890\n"
                      "\n";
    // There are two ways to get the full table: wide overrides a width that is too small, and a
    // width of 0 sets no limit.
    EXPECT_EQ(printedTable(12, true), all);
    EXPECT_EQ(printedTable(0, false), all);
}

TEST(OsView, MessagesNameTheirKindOnlyWhereTheTextDoesNot) {
    struct Case {
        DisplayedMessage message;
        const char *line;
    };
    // A kind is put in front unless the text already begins with a kind's word and a colon, in
    // upper or lower case; even a word of another kind is left alone, as in the info text that
    // begins with "Warning:". "Errors:" is not such a word, and "Error" must stand at the start.
    // Line ends are cut off at the end of the text but kept inside it, an unknown type shows its
    // number, and a question is named as one whatever its type.
    const Case cases[] = {
        {{2, "Error: Unable to parse kernel object member\n", false},
         "Error: Unable to parse kernel object member"},
        {{2, "error: lower case still says it\r\n", false}, "error: lower case still says it"},
        {{2, "OSA plugin: Failed to find CPU mode information\n", false},
         "Error: OSA plugin: Failed to find CPU mode information"},
        {{1, "low stack", false}, "Warning: low stack"},
        {{0, "Warning: an info text that says otherwise", false},
         "Warning: an info text that says otherwise"},
        {{0, "hello", false}, "Info: hello"},
        {{7, "odd", false}, "Message type 7: odd"},
        {{0, "Continue?", true}, "Question: Continue?"},
        {{2, "Error: two\n       lines\n", false}, "Error: two\n       lines"},
        {{2, "Errors: not the word", false}, "Error: Errors: not the word"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(messageLine(c.message), c.line) << c.message.text;
    }
}

TEST(OsView, CountsAreSingularForOne) {
    // Zero takes the plural, so the test is for exactly one and not for more than one.
    EXPECT_EQ(counted(0, "host request"), "0 host requests");
    EXPECT_EQ(counted(1, "host request"), "1 host request");
    EXPECT_EQ(counted(2, "host request"), "2 host requests");
}

TEST(Progress, DrawsOnlyAfterASecondAndOnlyWhenEnabled) {
    double now = 0;
    // The test moves time itself through this clock, so it needs no waiting and cannot fail on a
    // slow machine.
    auto clock = [&now] { return now; };
    for (bool enabled : {false, true}) {
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        // The time goes back to 0 before Progress is built, so that the second pass starts from
        // the same moment as the first.
        now = 0;
        Progress progress(out, enabled, clock);
        progress.update(5, 1);
        now = 0.9;
        progress.update(9, 2);
        // At 0.9 seconds nothing may have been drawn yet, even when enabled: a short session
        // leaves no trace on the terminal.
        EXPECT_FALSE(progress.shown());
        now = 1.5;
        progress.update(120, 30);
        now = 1.6; // too soon to redraw
        progress.update(130, 31);
        // Half a second after the line drawn at 1.5 a redraw is allowed again, whereas 0.1 second
        // was not enough.
        now = 2.0;
        progress.update(7, 32);
        // With progress disabled the line never counts as shown, though the updates are the same.
        EXPECT_EQ(progress.shown(), enabled);
        progress.finish();
        EXPECT_FALSE(progress.shown());
        std::fclose(out);
        std::string drawn(text, size);
        std::free(text);
        // The seconds are rounded to whole ones, so both 1.5 and 2.0 appear as "2 s".
        std::string first = "tarnsim: 120 service requests served, 30 host requests, 2 s";
        std::string second = "tarnsim: 7 service requests served, 32 host requests, 2 s";
        // Each drawing starts with a carriage return and writes over the last. The second line is
        // 2 characters shorter, 7 in place of 120, so 2 blanks must cover the rest of the first.
        // finish() then blanks the line and returns to its start, leaving it free for other
        // output.
        EXPECT_EQ(drawn, enabled ? "\r" + first + "\r" + second + "  \r" +
                                       std::string(second.size(), ' ') + "\r"
                                 : "");
    }
}

TEST(PluginCheck, NamesThePathAndHintsAtTheExecutable) {
    std::string dir = ::testing::TempDir() + "tarnsim_plugin_check_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string plain = dir + "/plain";
    // A file made this way has no execute permission, which is what the "Permission denied" case
    // needs.
    std::ofstream(plain) << "not a program";
    struct Case {
        std::string path;
        bool ok;
        std::string error;
    };
    // The hint belongs to a path that is the wrong kind of thing, a folder or a shared library. A
    // missing file and one that may not be run get the system's own reason instead.
    const std::string hint =
        "; pass the plugin's executable (rimu_osa), which tarnsim starts as a process";
    // The shared library and the executable are tried only in builds that define their paths. The
    // executable is the one case that passes, and it must leave the error empty.
    std::vector<Case> cases = {
        {dir + "/missing", false,
         "cannot find the plugin " + dir + "/missing: No such file or directory"},
        {dir, false, "the plugin " + dir + " is not a regular file" + hint},
        {plain, false, "cannot run the plugin " + plain + ": Permission denied"},
#ifdef RIMU_OSA_SO
        {RIMU_OSA_SO, false,
         std::string("the plugin ") + RIMU_OSA_SO + " is a shared library" + hint},
#endif
#ifdef RIMU_OSA_EXE
        {RIMU_OSA_EXE, true, ""},
#endif
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(checkPluginPath(c.path, &error), c.ok) << c.path;
        EXPECT_EQ(error, c.error);
    }
    // The file goes first because rmdir removes only an empty folder.
    std::remove(plain.c_str());
    rmdir(dir.c_str());
}

// One in-process session against the linked plugin.
struct InProcessSession {
    // The whole session runs in the constructor: the engine needs the target, the link needs the
    // engine, and the link is activated before it is used. A test then only reads the results.
    explicit InProcessSession(const char *targetName) : target(buildTarget(targetName)) {
        engine = std::make_unique<ServiceEngine>(target.get());
        link = std::make_unique<InProcessLink>(engine.get(), linkedPluginEntries());
        link->activate();
        behaved = runSession(*link, *target, SessionOptions(), &report);
    }
    // The order of these members is needed: they are destroyed from the last to the first, so the
    // link goes before the engine it points to, and the engine before its target.
    std::unique_ptr<Inferior> target;
    std::unique_ptr<ServiceEngine> engine;
    std::unique_ptr<InProcessLink> link;
    SessionReport report;
    // The outcome of runSession is stored and not checked here, so a test that depends on it must
    // look at it itself.
    bool behaved = false;
};

std::vector<std::string> titles(const SessionReport &report) {
    std::vector<std::string> out;
    for (const ObjectTable &t : report.tables) {
        out.push_back(t.title);
    }
    return out;
}

TEST(SessionView, EveryKernelBuildTitlesAndOrdersTheTablesAlike) {
    const std::vector<std::string> all = {"Tasks",  "Timers",      "Mutexes",     "Semaphores",
                                          "Queues", "Event flags", "Block pools", "Memory pools"};
    // The last title is left out by position, so "Memory pools" has to stay at the end of the list
    // above.
    std::vector<std::string> noPools(all.begin(), all.end() - 1);
    struct Case {
        const char *target;
        std::vector<std::string> titles;
    };
    // The builds differ in how the kernel keeps its data, yet titles and order must be the same.
    // Only "no-mpool-core" differs, and it lacks one table instead of showing an empty one.
    const Case cases[] = {
        {"demo", all},   {"list", all},       {"list64", all},
        {"mask64", all}, {"list-union", all}, {"no-mpool-core", noPools},
    };
    for (const Case &c : cases) {
        InProcessSession s(c.target);
        EXPECT_TRUE(s.behaved) << c.target;
        EXPECT_EQ(titles(s.report), c.titles) << c.target;
    }
}

TEST(SessionView, AMutexOwnerIsNamedByTheTaskIdOfTheTaskTable) {
    for (const char *name : {"demo", "list64"}) {
        InProcessSession s(name);
        // The mutex table is taken by index 2, so at least three tables must be there before it is
        // touched.
        ASSERT_GE(s.report.tables.size(), 3u);
        const ObjectTable &tasks = s.report.tables[0];
        const ObjectTable &mutexes = s.report.tables[2];
        ASSERT_EQ(mutexes.title, "Mutexes");
        std::vector<std::string> taskCells;
        for (const auto &row : tasks.rows) {
            // An owner cell is written as the id followed by the name in brackets. Building the
            // same text from each task's first two cells means a match proves both parts at once.
            taskCells.push_back(row[0] + " (" + row[1] + ")");
        }
        size_t owner = 3;
        // The header is checked so that a moved column fails here with a clear message, not later
        // as an owner that no task matches.
        ASSERT_EQ(mutexes.header[owner], "Owner");
        int owned = 0;
        for (const auto &row : mutexes.rows) {
            // A mutex that nobody holds has an empty cell and is passed over.
            if (!row[owner].empty()) {
                ++owned;
                EXPECT_NE(std::find(taskCells.begin(), taskCells.end(), row[owner]),
                          taskCells.end())
                    << name << ": " << row[owner];
            }
        }
        // Without at least one held mutex the loop would compare nothing and the test would pass
        // for no reason.
        EXPECT_GT(owned, 0) << name;
    }
}

TEST(SessionView, TheIdleTargetHasNoCurrentTask) {
    InProcessSession s("idle");
    // An id of 0 can mean that no task runs only if the question was answered, so both are
    // checked.
    EXPECT_TRUE(s.report.currentTask.answered);
    EXPECT_EQ(s.report.currentTask.id, 0u);
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    printView(s.report, *s.link, ViewOptions(), out);
    std::fclose(out);
    std::string view(text, size);
    std::free(text);
    EXPECT_NE(view.find("\nCurrent task: none\n"), std::string::npos);
}

TEST(SessionView, TheJsonDocumentHoldsTheWholeView) {
    InProcessSession s("expiration-tick");
    Json view;
    ASSERT_TRUE(parseStrict(viewJson(s.report, *s.link), &view));
    ASSERT_TRUE(view.is_object());
    std::vector<std::string> keys;
    for (auto it = view.begin(); it != view.end(); ++it) {
        keys.push_back(it.key());
    }
    // The keys are compared in order, which works because Json keeps members as they were
    // inserted. Moving a key in the document is therefore a change this test reports.
    EXPECT_EQ(keys, (std::vector<std::string>{"objects", "current_task", "findings",
                                              "task_registers", "waits", "messages", "notes",
                                              "host_problems", "misbehaviour", "counts"}));
    ASSERT_EQ(view["objects"].size(), s.report.tables.size());
    const Json &tasks = view["objects"]["tasks"];
    EXPECT_EQ(tasks["title"], "Tasks");
    EXPECT_EQ(tasks["type_id"], 1);
    // A table that was read to its end has null here; the text of a broken ring would stand in its
    // place.
    EXPECT_EQ(tasks["broken"], nullptr);
    ASSERT_EQ(tasks["rows"].size(), s.report.tables[0].rows.size());
    // Every column of the data file by its key, in its order.
    std::vector<std::string> columns;
    for (auto it = tasks["rows"][0].begin(); it != tasks["rows"][0].end(); ++it) {
        columns.push_back(it.key());
    }
    // The count must match before the loop, which indexes the column list of the first object
    // type, the tasks.
    ASSERT_EQ(columns.size(), kObjectTypes[0].columnCount);
    for (size_t c = 0; c < columns.size(); ++c) {
        EXPECT_EQ(columns[c], kObjectTypes[0].columns[c].key);
    }
    // The JSON and the text table come from one report, so the name equals the second cell of the
    // same row. The priority, though a text in that table, has to become a number.
    EXPECT_EQ(tasks["rows"][0]["name"], s.report.tables[0].rows[0][1]);
    EXPECT_TRUE(tasks["rows"][0]["priority"].is_number_integer());
    ASSERT_EQ(view["task_registers"].size(), tasks["rows"].size());
    EXPECT_EQ(view["task_registers"][0]["task"],
              Json::parse(R"({"id":"0x200010e0","name":"net_rx"})"));
    EXPECT_TRUE(view["task_registers"][0]["registers"]["pc"].is_string());
    EXPECT_EQ(view["current_task"], Json::parse(R"({"id":"0x200010e0","name":"net_rx"})"));
    ASSERT_EQ(view["messages"].size(), 3u);
    // The line end of the message is gone, as in the text view, and the numeric type stands beside
    // the name of its kind.
    EXPECT_EQ(view["messages"][0],
              Json::parse(R"({"kind":"Error","message_type":2,)"
                          R"("text":"Error: Unable to parse kernel object member"})"));
    // The link reports good behaviour as an empty text, which the document turns into null.
    EXPECT_EQ(view["misbehaviour"], nullptr);
    EXPECT_EQ(view["counts"]["service_requests"], s.engine->requestsServed());
    EXPECT_EQ(view["counts"]["host_requests"], s.link->hostRequests());
}

// The one table of cell cases, which the GDB bridge's test reads too.
TEST(SessionView, CellsTakeTheTypeOfTheirColumn) {
    // The names are those used in the data file; a type it names that is not listed here stops the
    // test.
    const struct {
        const char *name;
        ColumnType type;
    } kTypes[] = {{"address", ColumnType::Address}, {"hex", ColumnType::Hex},
                  {"integer", ColumnType::Integer}, {"text", ColumnType::Text},
                  {"object", ColumnType::Object},   {"task", ColumnType::Task}};
    std::ifstream in(std::string(RIMU_SOURCE_DIR) + "/tests/support/view_cells.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json table;
    ASSERT_TRUE(parseStrict(text, &table));
    // An empty list would make the loop pass without testing anything. A file that cannot be
    // opened is caught one step earlier, as an empty text does not parse.
    ASSERT_FALSE(table["cases"].empty());
    for (const Json &c : table["cases"]) {
        const std::string name = c["type"].get<std::string>();
        auto type = std::find_if(std::begin(kTypes), std::end(kTypes),
                                 [&](const auto &t) { return name == t.name; });
        // The search gives the end of the array for an unknown name, and that must not be
        // dereferenced below.
        ASSERT_NE(type, std::end(kTypes)) << name;
        EXPECT_EQ(cellJson(type->type, c["cell"].get<std::string>(), c["status"].get<int64_t>()),
                  c["json"])
            << dumpCompact(c);
    }
}

// A target whose task ring is overwritten after its third task: created.next points back at
// the second, so the plugin would give the second and third tasks for ever.
TEST(SessionView, ATaskRingThatLoopsEndsAtTheFirstIdThatComesAgain) {
    std::unique_ptr<Inferior> target = buildTarget("demo");
    // Evaluates an expression on the target itself, without the engine or the plugin, so the test
    // finds its addresses independently of what it tests.
    auto value = [&](const std::string &expression) {
        EvalValue v;
        std::string error;
        EXPECT_TRUE(target->evaluate(expression, &v, &error)) << expression << ": " << error;
        return v.value;
    };
    // The percent sign marks the place for an object's address. nextOf puts the number into a
    // copy, so the pattern can be used again.
    const std::string next = "((struct RIMU_OBJECT_STRUCT *)%)->created.next";
    auto nextOf = [&](uint64_t header) {
        std::string e = next;
        return value(e.replace(e.find('%'), 1, std::to_string(header)));
    };
    uint64_t first = value("rimu_kernel_object_list[1]");
    uint64_t second = nextOf(first);
    uint64_t third = nextOf(second);
    // This takes the address of the link field, not its content, because the field is about to be
    // overwritten.
    uint64_t thirdNext =
        value("&((struct RIMU_OBJECT_STRUCT *)" + std::to_string(third) + ")->created.next");
    // Four bytes are the size of a pointer on this target. The write has to come before the
    // session, which then walks first, second, third and meets second again.
    ASSERT_TRUE(target->writeUnsigned(thirdNext, 4, second));
    // Taking the member's address in a task at address 0 gives its offset. The ring links the core
    // parts, while a task's id is the address of the whole task, so the offset is subtracted below
    // to get the id that the message names.
    uint64_t core = value("&((RIMU_TASK *)0)->core");

    ServiceEngine engine(target.get());
    InProcessLink link(&engine, linkedPluginEntries());
    link.activate();
    SessionReport report;
    ASSERT_TRUE(runSession(link, *target, SessionOptions(), &report));
    ASSERT_FALSE(report.tables.empty());
    const ObjectTable &tasks = report.tables[0];
    // Each task is listed once, and the one that comes again gets no second row. The register
    // table follows the same three tasks.
    EXPECT_EQ(tasks.rows.size(), 3u);
    char id[16];
    std::snprintf(id, sizeof id, "0x%08llx", static_cast<unsigned long long>(second - core));
    EXPECT_EQ(tasks.broken,
              std::string("the task ring is broken after 3 tasks: ") + id + " comes again");
    EXPECT_EQ(report.registers.rows.size(), 3u);
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    printView(report, link, ViewOptions(), out);
    std::fclose(out);
    std::string view(text, size);
    std::free(text);
    // The reader of the text view must see the break too, in brackets on a line of its own
    // directly before the blank line that ends the table.
    EXPECT_NE(view.find("\n(" + tasks.broken + ")\n\n"), std::string::npos) << view;
}

} // namespace
} // namespace rimuhost
