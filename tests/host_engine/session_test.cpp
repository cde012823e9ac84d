// Whole sessions against the real plugin: in-process, and out-of-process with a record that
// the plugin's own playback must accept.
#include "host/link/in_process_link.h"
#include "host/link/process_link.h"
#include "host/link/recorder.h"
#include "host/service/service_engine.h"
#include "host/session/session.h"
#include "tarnsim/model/targets.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace rimuhost {
namespace {

// Shared by both kinds of session. The notes and problems are compared with empty lists, not just
// tested for emptiness, so a failure prints their texts. An ASSERT that fails here leaves only
// this function, and the calling test goes on.
void expectAWholeView(const SessionReport &report, const PluginLink &link,
                      const ServiceEngine &engine) {
    EXPECT_EQ(link.misbehaviour(), "");
    EXPECT_EQ(report.notes, std::vector<std::string>{});
    EXPECT_EQ(engine.problems(), std::vector<std::string>{});
    // The checks after this one call front(), which needs at least one table.
    ASSERT_FALSE(report.tables.empty());
    EXPECT_EQ(report.tables.front().title, "Tasks");
    EXPECT_FALSE(report.tables.front().rows.empty());
    EXPECT_EQ(report.registers.title, "Task registers");
    EXPECT_EQ(report.registers.rows.size(), report.tables.front().rows.size());
    EXPECT_TRUE(report.currentTask.answered);
    EXPECT_NE(report.currentTask.id, 0u);
}

TEST(Session, InProcessAgainstTheLinkedPlugin) {
    std::unique_ptr<Inferior> target = buildTarget("demo");
    ASSERT_TRUE(target);
    ServiceEngine engine(target.get());
    InProcessLink link(&engine, linkedPluginEntries());
    link.activate();
    SessionOptions options;
    options.nestEvery = 25;
    SessionReport report;
    EXPECT_TRUE(runSession(link, *target, options, &report));
    expectAWholeView(report, link, engine);
    EXPECT_GT(report.nestedRequests, 0);
    // Depth 2 shows that a request was made while another was still open, and that nesting went no
    // deeper.
    EXPECT_EQ(link.maxDepth(), 2);
}

#ifdef RIMU_OSA_EXE
// One session through the plugin process, recorded; the record must play back in the plugin.
void recordAndPlayBack(bool stopCache, SessionReport *report) {
    std::unique_ptr<Inferior> target = buildTarget("demo");
    ASSERT_TRUE(target);
    std::string record = ::testing::TempDir() + "tarnsim_session_" + std::to_string(::getpid());
    ServiceEngine engine(target.get());
    ProcessLink link(&engine);
    Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(record, true, &error));
    // The recorder is opened and attached before the process starts, so the record holds the
    // session from its first exchange; playback needs the whole of it.
    link.setRecorder(&recorder);
    ASSERT_TRUE(link.start(RIMU_OSA_EXE, {}, {}, &error)) << error;
    SessionOptions options;
    options.nestEvery = 40;
    options.pluginPath = RIMU_OSA_EXE;
    options.allRegisters = true;
    options.stopCache = stopCache;
    EXPECT_TRUE(runSession(link, *target, options, report));
    int exitCode = -1;
    EXPECT_TRUE(link.finish(&exitCode, &error)) << error;
    EXPECT_EQ(exitCode, 0);
    // Closing comes after finish(), so the end of the session is in the record too, and before
    // playback, so the plugin reads a complete file.
    recorder.close();
    expectAWholeView(*report, link, engine);

    std::string command = std::string(RIMU_OSA_EXE) + " -file " + record + " > /dev/null";
    int status = std::system(command.c_str());
    // The status must first show a normal exit: the exit code means nothing if a signal ended the
    // process.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::remove(record.c_str());
}

// With the plugin's stop cache asked for in OsaInit the view is the same, and its record plays
// back as well.
TEST(Session, RecordOfAProcessSessionPlaysBackInThePlugin) {
    SessionReport asked, cached;
    {
        SCOPED_TRACE("without the stop cache");
        recordAndPlayBack(false, &asked);
    }
    {
        SCOPED_TRACE("with the stop cache");
        recordAndPlayBack(true, &cached);
    }
    // Equal table counts are asserted first, since the loop uses one index for both reports.
    ASSERT_EQ(asked.tables.size(), cached.tables.size());
    for (size_t t = 0; t < asked.tables.size(); ++t) {
        EXPECT_EQ(asked.tables[t].rows, cached.tables[t].rows) << asked.tables[t].title;
    }
    EXPECT_EQ(asked.registers.rows, cached.registers.rows);
    EXPECT_EQ(asked.currentTask.id, cached.currentTask.id);
}
#endif

} // namespace
} // namespace rimuhost
