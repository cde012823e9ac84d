// Whole conversations on the demo target: the committed records replay byte for byte through
// the plugin's playback mode, and the host requests each flow costs are measured.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "kernel_systems.h"
#include "host/link/process_link.h"
#include "host/link/recorder.h"
#include "tarnsim/model/targets.h"

namespace {

// The attributes each object type answers, and the number of host registers.
const std::vector<std::pair<int32_t, std::vector<int32_t>>> kListAttributes = {
    {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 18, 19, 20, 21, 22}},
    {2, {0, 1, 9, 12, 13, 14, 15, 16, 17, 26}},
    {3, {0, 1, 9, 22, 23, 24, 25}},
    {4, {0, 1, 9, 32}},
    {5, {0, 1, 9, 42, 43, 44}},
    {6, {0, 1, 9, 52, 53}},
    {7, {0, 1, 9, 62, 63, 64}},
    {8, {0, 1, 9, 72, 73, 74, 75}},
};

std::string RecordPath(const char *name) {
    return std::string(RIMU_SOURCE_DIR) + "/examples/" + name;
}

struct PlaybackResult {
    int exitCode = -1;
    std::string output;
};

PlaybackResult Playback(const std::string &path) {
    PlaybackResult result;
    std::string command = std::string(RIMU_OSA_EXE) + " -file " + path;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

size_t LineCount(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "r");
    size_t lines = 0;
    for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;)
        lines += c == '\n';
    if (file != nullptr)
        std::fclose(file);
    return lines;
}

rimuhost::Json TargetInitParams(const rimuhost::Inferior &target) {
    return rimuhost::Json{{"context", 1},
                         {"majorCpuType", target.facts().majorCpuType},
                         {"minorCpuType", target.facts().minorCpuType},
                         {"bigEndianTarget", target.bigEndian() ? 1 : 0},
                         {"bigEndianHost", 0}};
}

// Records one conversation with a fresh plugin process, so that its request ids start at 0.
void RecordFlow(const char *name, bool walkTimers) {
    std::unique_ptr<rimuhost::Inferior> target = rimuhost::buildTarget("demo");
    ASSERT_NE(target, nullptr);
    rimuhost::ServiceEngine engine(target.get());
    rimuhost::ProcessLink link(&engine);
    std::string error;
    ASSERT_TRUE(link.start(RIMU_OSA_EXE, {}, {}, &error)) << error;
    rimuhost::Recorder recorder;
    ASSERT_TRUE(recorder.open(RecordPath(name), false, &error)) << error;
    link.setRecorder(&recorder);
    rimuhost::Json result;
    auto call = [&](const std::string &method, rimuhost::Json params) {
        return link.call(method, params, &result, &error) == rimuhost::CallOutcome::Answered;
    };
    ASSERT_TRUE(call("OSA_Client_OsaInit", {{"context", 1}}));
    ASSERT_TRUE(call("OSA_Client_TargetInit", TargetInitParams(*target)));
    if (walkTimers) {
        rimuhost::Json list = {{"context", 1}, {"objTypeId", 2}};
        ASSERT_TRUE(call("OSA_Client_ObjectListInit", list));
        while (result.value("return", 1) == 0) {
            for (int32_t attribute : kListAttributes[1].second) {
                rimuhost::Json params = list;
                params["objAtrId"] = attribute;
                params["valueType"] = 0;
                ASSERT_TRUE(call("OSA_Client_ObjectListAttribute", params));
            }
            ASSERT_TRUE(call("OSA_Client_ObjectListNext", list));
        }
        ASSERT_TRUE(call("OSA_Client_ObjectListCleanup", list));
    }
    ASSERT_TRUE(call("OSA_Client_TargetCleanup", {{"context", 1}}));
    ASSERT_TRUE(call("OSA_Client_OsaCleanup", {{"context", 1}}));
    ASSERT_TRUE(call("OSA_Client_Exit", rimuhost::Json::object()));
    int exitCode = -1;
    EXPECT_TRUE(link.finish(&exitCode, &error)) << error;
    EXPECT_EQ(exitCode, 0);
}

} // namespace

// Writes the records under examples/; run with --gtest_also_run_disabled_tests after a change
// of the conversation, read the new records, and commit them.
TEST(KernelRecords, DISABLED_RecordTheExampleConversations) {
    RecordFlow("kernel_target_init.rec", false);
    RecordFlow("kernel_timer_walk.rec", true);
}

TEST(KernelRecords, TheExampleConversationsPlayBackByteForByte) {
    for (const char *name : {"kernel_target_init.rec", "kernel_timer_walk.rec"}) {
        SCOPED_TRACE(name);
        std::string path = RecordPath(name);
        PlaybackResult result = Playback(path);
        EXPECT_EQ(result.output, "Successfully played back all " + std::to_string(LineCount(path)) +
                                     " lines from " + path + ".\n");
        EXPECT_EQ(result.exitCode, 0);
    }
}

// Host requests per flow on the demo target; printed, not asserted: they are figures to watch.
TEST(KernelRecords, HostRequestsOfTheDemoFlows) {
    std::unique_ptr<rimuhost::Inferior> target = rimuhost::buildTarget("demo");
    ASSERT_NE(target, nullptr);
    KernelSession session(std::move(target));
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    size_t targetInit = session.pluginRequests().size();

    size_t walk = 0;
    std::vector<uint64_t> tasks;
    for (const auto &[type, attributes] : kListAttributes) {
        std::string list = "\"objTypeId\":" + std::to_string(type);
        std::string step = session.call("OSA_Client_ObjectListInit", list);
        walk += session.pluginRequests().size();
        while (step == session.reply("\"showObjectNumber\" : 1, \"return\" : 0") ||
               step == session.reply(KernelStatusOnly(0))) {
            for (int32_t attribute : attributes) {
                for (int valueType : {0, 11}) {
                    std::string response =
                        session.call("OSA_Client_ObjectListAttribute",
                                     list + ",\"objAtrId\":" + std::to_string(attribute) +
                                         ",\"valueType\":" + std::to_string(valueType));
                    walk += session.pluginRequests().size();
                    size_t value = response.find("\"objAtrValue\" : ");
                    if (type == 1 && attribute == 0 && valueType == 11 &&
                        value != std::string::npos)
                        tasks.push_back(std::strtoull(response.c_str() + value + 16, nullptr, 10));
                }
            }
            step = session.call("OSA_Client_ObjectListNext", list);
            walk += session.pluginRequests().size();
        }
    }
    ASSERT_FALSE(tasks.empty());
    size_t registers = 0;
    for (uint64_t task : tasks) {
        for (int reg = 0; reg < rimuhost::kRegCount; ++reg) {
            session.call("OSA_Client_TaskRegisterRead", "\"taskId\":" + std::to_string(task) +
                                                            ",\"register\":" + std::to_string(reg));
            registers += session.pluginRequests().size();
        }
    }
    std::printf("demo: TargetInit %zu host requests; walk of every list with every attribute "
                "(text and number) %zu; all %d registers of %zu tasks %zu\n",
                targetInit, walk, int(rimuhost::kRegCount), tasks.size(), registers);
    RecordProperty("TargetInitRequests", int(targetInit));
    RecordProperty("WalkRequests", int(walk));
    RecordProperty("RegisterRequests", int(registers));
}
