// Opening a plugin link by its hosting and finishing it through the link alone.
#include "fake_plugin.h"

#include "host/link/plugin_hosting.h"
#include "host/service/service_engine.h"
#include "host/program/inferior.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rimuhost {
namespace {

// Opens links through openPluginLink, in process and as a child, and judges them by what finish
// returns and notes. The plugin's entries are plain functions that carry no state, so
// recordingInit leaves its arguments in this global, which a test clears before it opens a link.
std::vector<std::string> givenArgv;

// Copies the words into strings of its own, so they do not depend on how long the caller keeps
// argv.
void recordingInit(int argc, char **argv, const char *(*)(const char *)) {
    givenArgv.assign(argv, argv + argc);
}

// Fills the second entry. The test that uses it sends no request.
const char *unusedParser(const char *) {
    return nullptr;
}

class PluginHostingTest : public ::testing::Test {
  protected:
    Inferior target;
    ServiceEngine engine{&target};
    std::string error;
};

// The entry has been called with the program name by the time the link is returned. In process
// there is no child to wait for, so finish succeeds with nothing to note.
TEST_F(PluginHostingTest, InProcessGivesTheProgramNameAndFinishesAsANoOp) {
    givenArgv.clear();
    std::unique_ptr<PluginLink> link = openPluginLink(
        engine, PluginHosting::inProcess(PluginEntries{&recordingInit, &unusedParser}, "rimu-x"),
        nullptr, &error);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(givenArgv, std::vector<std::string>{"rimu-x"});
    std::vector<std::string> notes;
    EXPECT_TRUE(link->finish(&notes));
    EXPECT_TRUE(notes.empty());
}

// A child's end, seen through the link alone: its exit code and its standard error as notes.
TEST_F(PluginHostingTest, ChildProcessNotesAnEndThatWentWrong) {
    struct Case {
        const char *script;
        bool behaved;
        std::vector<std::string> notes;
    };
    // In the last case the script waits for a message, gets the end of input, and logs "eof: "
    // with nothing after it. Text on standard error gives a note but does not count as going
    // wrong, while a nonzero exit code does.
    const Case cases[] = {
        {"exit 0", true, {}},
        {"exit 3", false, {"the plugin ended with exit code 3"}},
        {"read\nexit 0", true, {"the plugin's standard error:\neof: \n"}},
    };
    for (const Case &c : cases) {
        PluginHosting hosting = PluginHosting::childProcess(fakePluginPath(), 5000);
        // No log path is passed, so the fake plugin logs to its standard error, where the link
        // picks it up.
        hosting.extraEnv = {fakePluginScriptEnv(c.script)};
        std::unique_ptr<PluginLink> link = openPluginLink(engine, hosting, nullptr, &error);
        ASSERT_NE(link, nullptr) << error;
        std::vector<std::string> notes;
        EXPECT_EQ(link->finish(&notes), c.behaved) << c.script;
        EXPECT_EQ(notes, c.notes) << c.script;
    }
}

// A program that cannot be started is reported when the link is opened, as a null link with the
// reason in error.
TEST_F(PluginHostingTest, ChildThatCannotStartGivesNoLink) {
    EXPECT_EQ(openPluginLink(engine, PluginHosting::childProcess("/nonexistent/plugin", 1000),
                             nullptr, &error),
              nullptr);
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace rimuhost
