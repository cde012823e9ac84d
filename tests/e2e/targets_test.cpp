// A whole tarnsim session through the plugin process on every built-in target: the plugin
// behaves, answers TargetInit as the target deserves, shows the kernel module's messages, ends
// with exit code 0 and nothing on standard error, and the record plays back byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

#include "e2e_sessions.h"
#include "tests/support/rpc_texts.h"

namespace {

using e2e::Session;
using e2e::SessionResult;

const char kStartupRefused[] = "Error: Cannot start OSA before data and bss are initialized.\n";
const char kNoObjectList[] = "Error: Unable to access kernel object list.  OSA requires\n"
                             "       the kernel to be built with RIMU_DEBUG_OBJECTS.\n";

struct TargetCase {
    const char *target;
    int initStatus; // TargetInit's "return": 0 ready, 1 refused, 2 not ready yet
    std::vector<std::string> messages;
};

std::vector<std::string> Times(int n, const std::string &message) {
    return std::vector<std::string>(static_cast<size_t>(n), message);
}

// One row per target of tarnsim --list-targets, in its order.
const std::vector<TargetCase> kTargets = {
    {"demo", 0, {}},
    {"demo-irq", 0, {}},
    {"idle", 0, {}},
    {"mask64", 0, {}},
    {"list64", 0, {}},
    {"mask-union", 0, {}},
    {"list-union", 0, {}},
    {"list", 0, {}},
    {"no-mpool-core", 0, {}},
    {"no-fp-task", 0, {}},
    {"no-exc-return", 0, {}},
    {"no-pendsv", 0, {}},
    {"tls", 0, {}},
    {"no-terminated", 0, {}},
    // The "Repeat ticks" column needs repeat_ticks, which these timers lack: one per timer.
    {"expiration-tick", 0, Times(3, "Error: Unable to parse kernel object member\n")},
    {"big-endian", 0, {}},
    {"startup", 2, {kStartupRefused}},
    {"startup-outer", 2, {kStartupRefused}},
    {"startup-underscore", 2, {kStartupRefused}},
    {"boot-section", 2, {kStartupRefused}},
    {"boot-section3", 2, {kStartupRefused}},
    {"old-kernel",
     1,
     {"Error: OSA kernel version on target is not supported.\n"
      "       The OSA module requires target OSA kernel version 1.\n"}},
    // TargetInit succeeds; each of the eight object lists then fails to open.
    {"no-object-list", 0, Times(8, kNoObjectList)},
    {"tasks128", 1, {"Error: RIMU_MAX_TASKS must be 32 or 64\n"}},
};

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

TEST(TargetList, EveryBuiltInTargetHasARow) {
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
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);) {
        listed.push_back(line.substr(0, line.find(' ')));
    }
    for (const TargetCase &c : kTargets) {
        rows.push_back(c.target);
    }
    EXPECT_EQ(listed, rows);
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
