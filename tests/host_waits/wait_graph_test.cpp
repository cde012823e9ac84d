// The wait-for graph over small views: the chains and findings of wait_cases.json, the JSON,
// text and Graphviz forms, and long or looping links that must stay bounded.
#include "host/view/kernel_checks.h"
#include "host/view/object_types.h"
#include "host/view/wait_graph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using rimuhost::Json;

namespace {

// Builds session reports from small JSON tables, feeds them to buildWaitGraph and checks the
// chains, cycles, inversions and findings that come back. reportOf picks the tables a case names
// and has tableOf lay out their cells by column, using the type that typeOf finds. Most input
// comes from wait_cases.json, while the long ring is generated in its test. Several tests pick a
// case by its position in that file, so reordering the cases there breaks them.
const rimuhost::ObjectType *typeOf(const std::string &key) {
    for (size_t t = 0; t < rimuhost::kObjectTypeCount; ++t) {
        if (key == rimuhost::kObjectTypes[t].key) {
            return &rimuhost::kObjectTypes[t];
        }
    }
    return nullptr;
}

// A table of the view from rows given as {column key: cell}; a missing cell is empty.
rimuhost::ObjectTable tableOf(const std::string &key, const Json &rows) {
    rimuhost::ObjectTable table;
    table.type = typeOf(key);
    EXPECT_NE(table.type, nullptr) << key;
    table.typeId = table.type->typeId;
    table.title = table.type->title;
    for (const Json &row : rows) {
        std::vector<std::string> cells;
        // Walking the type's columns rather than the row's members gives each row exactly
        // columnCount cells in column order. A key in the row that matches no column is dropped
        // without a message.
        for (size_t c = 0; c < table.type->columnCount; ++c) {
            const Json *cell = rimuhost::findMember(row, table.type->columns[c].key);
            cells.push_back(cell != nullptr ? cell->get<std::string>() : std::string());
        }
        table.rows.push_back(std::move(cells));
    }
    return table;
}

// The order of the tables comes from kObjectTypes, not from the JSON. If two types share a key,
// the listed check lets that key produce one table, for the first type, which is also the one
// typeOf returns.
rimuhost::SessionReport reportOf(const Json &tables) {
    rimuhost::SessionReport report;
    for (size_t t = 0; t < rimuhost::kObjectTypeCount; ++t) { // in the view's order
        const char *key = rimuhost::kObjectTypes[t].key;
        const Json *rows = rimuhost::findMember(tables, key);
        bool listed = false;
        for (const rimuhost::ObjectTable &table : report.tables) {
            listed = listed || std::string(table.type->key) == key;
        }
        if (rows != nullptr && !listed) {
            report.tables.push_back(tableOf(key, *rows));
        }
    }
    return report;
}

// A file that cannot be opened leaves the text empty, so it shows up here as a failed parse.
Json cases() {
    std::ifstream in(RIMU_SOURCE_DIR "/tests/host_waits/wait_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    Json doc;
    EXPECT_TRUE(rimuhost::parseStrict(text.str(), &doc));
    return doc["cases"];
}

// Keeps the order of the findings, so comparisons built on it also check their sequence.
std::vector<std::string> texts(const std::vector<rimuhost::Finding> &findings) {
    std::vector<std::string> out;
    for (const rimuhost::Finding &f : findings) {
        out.push_back(f.text);
    }
    return out;
}

TEST(WaitGraph, EveryCaseGivesItsChainsAndFindings) {
    Json all = cases();
    // With no cases the loop below would check nothing and still pass.
    ASSERT_FALSE(all.empty());
    for (const Json &c : all) {
        SCOPED_TRACE(c["name"].get<std::string>());
        rimuhost::SessionReport report = reportOf(c["tables"]);
        rimuhost::WaitGraph graph = rimuhost::buildWaitGraph(report);
        std::vector<std::string> chains;
        for (const rimuhost::WaitChain &chain : graph.chains) {
            chains.push_back(chain.endText);
        }
        // Whole lists are compared, so an extra, missing or reordered chain fails as well as a
        // wrong text.
        EXPECT_EQ(chains, c["chains"].get<std::vector<std::string>>());
        EXPECT_EQ(texts(graph.findings), c["findings"].get<std::vector<std::string>>());
        // The same findings come with the kernel checks, about the view as a whole.
        rimuhost::addWaitFindings(&report);
        EXPECT_EQ(texts(report.findings), c["findings"].get<std::vector<std::string>>());
    }
}

// The deadlock case as JSON, text and Graphviz: the forms every host prints.
TEST(WaitGraph, DeadlockAsJsonTextAndDot) {
    Json c = cases()[1];
    rimuhost::WaitGraph graph = rimuhost::buildWaitGraph(reportOf(c["tables"]));
    Json j = rimuhost::waitGraphJson(graph);
    const Json expected1 = Json::parse(R"j({"id":"0x20000100","name":"dl_a","type":"task",
        "status":"Pended (mutex)","priority":11})j");
    // Table cells are strings, but the JSON form gives the priority as the number 11.
    EXPECT_EQ(j["nodes"][0], expected1);
    const Json expected2 = Json::parse(R"j({"id":"0x20000200","name":"mtx_b","type":"mutex",
        "status":null,"priority":null})j");
    EXPECT_EQ(j["nodes"][1], expected2);
    const Json expected3 = Json::parse(R"j({"from":"0x20000100","to":"0x20000200",
        "kind":"waits_on","timeout":null})j");
    // One wait takes two edges: dl_a waits on mtx_b, and mtx_b is owned by dl_b at 0x20000104. The
    // arrows run from the waiter towards whoever must act first.
    EXPECT_EQ(j["edges"][0], expected3);
    const Json expected4 = Json::parse(R"j({"from":"0x20000200","to":"0x20000104",
        "kind":"owned_by","timeout":null})j");
    EXPECT_EQ(j["edges"][1], expected4);
    const Json expected5 = Json::parse(R"j([{"tasks":[{"id":"0x20000100","name":"dl_a"},
        {"id":"0x20000104","name":"dl_b"}],"mutexes":[{"id":"0x20000200","name":"mtx_b"},
        {"id":"0x20000204","name":"mtx_a"}],"waiting":[{"id":"0x20000108","name":"dl_c"}]}])j");
    // dl_a waits on mtx_b held by dl_b, which waits on mtx_a held by dl_a. dl_c also waits on
    // mtx_a but holds nothing in the ring, so it is listed as waiting and not as a cycle member.
    EXPECT_EQ(j["cycles"], expected5);
    // The path stops when a task comes up again: dl_c, mtx_a, dl_a, mtx_b, dl_b, mtx_a, dl_a,
    // which makes 7 nodes.
    EXPECT_EQ(j["chains"][2]["path"].size(), 7u);
    EXPECT_EQ(j["chains"][2]["end"], "cycle");
    EXPECT_EQ(j["inversions"], Json::array());
    EXPECT_EQ(j["findings"][0]["rule"], "deadlock");
    EXPECT_EQ(j["findings"][1]["rule"], "deadlock_waiter");

    std::string text = rimuhost::waitGraphText(graph);
    EXPECT_EQ(text.substr(0, text.find('\n')), "Who waits on whom: 3 pended tasks");
    EXPECT_NE(text.find("\n! deadlock of 2 tasks: "), std::string::npos);

    std::string dot = rimuhost::waitGraphDot(graph);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(dot.rfind("digraph waits {\n", 0), 0u);
    EXPECT_NE(dot.find("  \"0x20000100\" [label=\"dl_a\\nPended (mutex), priority 11\", "
                       "shape=box];\n"),
              std::string::npos);
    EXPECT_NE(dot.find("  \"0x20000100\" -> \"0x20000200\" [label=\"waits\", color=red, "
                       "fontcolor=red];\n"),
              std::string::npos);
    // dl_c's wait leads into the cycle without being part of it, so its edge has no red, unlike
    // the one above.
    EXPECT_NE(dot.find("  \"0x20000108\" -> \"0x20000204\" [label=\"waits\"];\n"),
              std::string::npos);
    EXPECT_EQ(dot.substr(dot.size() - 2), "}\n");
}

TEST(WaitGraph, InversionJsonNamesTheReadyTasks) {
    Json c = cases()[3];
    Json j = rimuhost::waitGraphJson(rimuhost::buildWaitGraph(reportOf(c["tables"])));
    const Json expected6 = Json::parse(R"j([{"task":{"id":"0x20000100","name":"inv_high"},
        "priority":15,"mutex":{"id":"0x20000200","name":"mtx_inv"},
        "owner":{"id":"0x20000108","name":"inv_low"},"owner_priority":25,
        "ready":[{"id":"0x20000104","name":"inv_mid","priority":23},
                 {"id":"0x20000110","name":"same","priority":15}]}])j");
    // A smaller number is more urgent here: inv_high at 15 waits for inv_low at 25. Both ready
    // tasks, at 23 and 15, rank ahead of the owner and can keep it from running; the one level
    // with the waiter counts too.
    EXPECT_EQ(j["inversions"], expected6);
}

// 64 tasks, each pended on a mutex the next one owns, the last on the first's: one cycle of
// 64, found once; and the same chain opened at its end stays a chain.
TEST(WaitGraph, LongRingsStayBounded) {
    const size_t n = 64;
    Json tasks = Json::array();
    Json mutexes = Json::array();
    char id[16];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(id, sizeof id, "0x%08zx", 0x20001000 + i * 0x10);
        std::string task = id;
        std::snprintf(id, sizeof id, "0x%08zx", 0x20008000 + i * 0x10);
        std::string mutex = id;
        // The remainder closes the ring: for i = 63 the owner is task 0 at 0x20001000. The buffer
        // is reused, so id must still hold this owner when the mutex row is added below.
        std::snprintf(id, sizeof id, "0x%08zx", 0x20001000 + ((i + 1) % n) * 0x10);
        tasks.push_back({{"id", task},
                         {"name", "t" + std::to_string(i)},
                         {"status", "Pended (mutex)"},
                         {"priority", "5"},
                         {"pended_on", mutex + " (m" + std::to_string(i) + ")"}});
        mutexes.push_back({{"id", mutex}, {"name", "m" + std::to_string(i)}, {"owner", id}});
    }
    Json tables = {{"tasks", tasks}, {"mutexes", mutexes}};
    rimuhost::WaitGraph ring = rimuhost::buildWaitGraph(reportOf(tables));
    ASSERT_EQ(ring.cycles.size(), 1u);
    EXPECT_EQ(ring.cycles[0].tasks.size(), n);
    EXPECT_EQ(ring.chains.size(), n);
    // All 64 tasks are stuck in the same ring, yet it is reported once and not once per task.
    ASSERT_EQ(ring.findings.size(), 1u);
    EXPECT_EQ(ring.findings[0].rule, "deadlock");

    // The pended_on cell of the last task stays filled, so this also shows that the status decides
    // whether a task waits.
    tables["tasks"][n - 1]["status"] = "Ready";
    rimuhost::WaitGraph chain = rimuhost::buildWaitGraph(reportOf(tables));
    EXPECT_TRUE(chain.cycles.empty());
    // From t0 the chain passes all 64 tasks with 63 mutexes between them, 2 * 64 - 1 = 127 nodes.
    EXPECT_EQ(chain.chains[0].nodes.size(), 2 * n - 1);
    // 63 tasks still wait, but t62 waits for t63, which is ready. That leaves t0 to t61, 62 tasks
    // whose owner is itself waiting.
    ASSERT_EQ(chain.findings.size(), n - 2);
    EXPECT_EQ(chain.findings[0].rule, "owner_waits");
    EXPECT_NE(chain.findings[0].text.find("a chain of 63 waits"), std::string::npos);
}

// A cell the plugin failed is no link: a failed owner is no owner, a failed status no wait.
TEST(WaitGraph, FailedCellsAreNoLinks) {
    Json c = cases()[1];
    rimuhost::SessionReport report = reportOf(c["tables"]);
    rimuhost::ObjectTable &tasks = report.tables[0];
    // The status grid must have the same shape as the rows; zero marks a cell that was read well.
    tasks.cellStatus.assign(tasks.rows.size(), std::vector<int64_t>(tasks.rows[0].size(), 0));
    tasks.cellStatus[2][2] = 1; // dl_c's status
    rimuhost::WaitGraph graph = rimuhost::buildWaitGraph(report);
    // Without dl_c the chains of dl_a and dl_b remain, and the deadlock finding stays while the
    // one about its waiter goes.
    EXPECT_EQ(graph.chains.size(), 2u);
    EXPECT_EQ(texts(graph.findings).size(), 1u);
}

} // namespace
