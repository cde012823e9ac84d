// A whole tarnsim session through the plugin process on every built-in target: the plugin
// behaves, answers TargetInit as the target deserves, shows the kernel module's messages, ends
// with exit code 0 and nothing on standard error, and the record plays back byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

#include "e2e_sessions.h"
#include "tarnsim/model/targets.h"
#include "tests/support/rpc_texts.h"

namespace {

using e2e::Session;
using e2e::SessionResult;

struct TargetCase {
    const char *target;
    int initStatus; // TargetInit's "return": 0 ready, 1 refused, 2 not ready yet
    std::vector<std::string> messages;
};

// One case per target of tarnsim --list-targets, in its order, from the verdict the target
// table gives it.
std::vector<TargetCase> TargetCases() {
    size_t count = 0;
    const rimuhost::TargetEntry *entries = rimuhost::targetRegistry(&count);
    std::vector<TargetCase> cases;
    for (size_t i = 0; i < count; ++i) {
        const rimuhost::TargetVerdict &v = entries[i].verdict;
        std::vector<std::string> messages;
        if (v.message != nullptr) {
            messages.assign(static_cast<size_t>(v.messageCount), v.message);
        }
        cases.push_back({entries[i].name, v.targetInitStatus, messages});
    }
    return cases;
}

const std::vector<TargetCase> kTargets = TargetCases();

// Failures name the target rather than dumping the case's bytes.
void PrintTo(const TargetCase &c, std::ostream *out) {
    *out << c.target;
}

std::string TargetInitResponse(int status) {
    return RpcResult(TargetInitMembers(status), "%ID%");
}

const std::string kExitResponse = RpcResult("\"exitCode\" : 0, \"return\" : 0", "%ID%");

class Targets : public ::testing::TestWithParam<TargetCase> {
  protected:
    static void SetUpTestSuite() {
        std::vector<e2e::SessionSpec> descs;
        for (const TargetCase &c : kTargets) {
            descs.push_back({std::string("target-") + c.target, {"--target", c.target}});
        }
        e2e::RunSessions(descs);
    }
};

// --list-targets names every target in table order and marks exactly those that the plugin
// refuses, so a refused target cannot go unmarked.
TEST(TargetList, ListsEveryTargetAndMarksTheRefusedOnes) {
    std::string dir = e2e::MakeTempDir("rimu_e2e_list");
    ASSERT_FALSE(dir.empty());
    e2e::ChildCommand list;
    list.argv = {TARNSIM_EXE, "--list-targets"};
    list.stdoutPath = dir + "/targets";
    e2e::ChildOutcome outcome = e2e::RunChildren({list}, 1, 60)[0];
    std::remove(list.stdoutPath.c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(outcome.exitCode, 0);
    std::vector<std::string> listed, rows;
    std::vector<bool> marked, refused;
    std::istringstream lines(outcome.output);
    const std::string mark = "(refused)";
    for (std::string line; std::getline(lines, line);) {
        listed.push_back(line.substr(0, line.find(' ')));
        marked.push_back(line.size() > mark.size() &&
                         line.compare(line.size() - mark.size(), mark.size(), mark) == 0);
    }
    for (const TargetCase &c : kTargets) {
        rows.push_back(c.target);
        refused.push_back(c.initStatus != 0);
    }
    EXPECT_EQ(listed, rows);
    EXPECT_EQ(marked, refused);
}

TEST_P(Targets, SessionEndsAsDocumented) {
    const TargetCase &c = GetParam();
    const SessionResult &r = Session(std::string("target-") + c.target);
    ASSERT_FALSE(r.tarnsim.timedOut);
    EXPECT_EQ(r.tarnsim.exitCode, 0) << r.tarnsim.output;
    EXPECT_EQ(r.pluginExit, 0);
    EXPECT_EQ(r.pluginErr, "");
    EXPECT_TRUE(r.record.wellFormed);

    const e2e::Exchange *init = e2e::FirstExchange(r.record, "OSA_Client_TargetInit");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->response, e2e::WithId(TargetInitResponse(c.initStatus), init->id));
    const e2e::Exchange *exit = e2e::FirstExchange(r.record, "OSA_Client_Exit");
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->response, e2e::WithId(kExitResponse, exit->id));
    EXPECT_EQ(r.record.messages, c.messages);

    EXPECT_EQ(r.playback.exitCode, 0);
    EXPECT_EQ(r.playback.output, e2e::PlaybackSuccessLine(r.recordPath));
}

std::string CaseName(const ::testing::TestParamInfo<TargetCase> &info) {
    std::string name = info.param.target;
    for (char &ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, Targets, ::testing::ValuesIn(kTargets), CaseName);

} // namespace
