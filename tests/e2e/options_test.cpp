// tarnsim's command line as a user types it: both spellings of a value, the exit statuses and
// messages of wrong use, a plugin that cannot be started, --json and --event-log.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/wire/host_json.h"
#include "tests/support/child_run.h"

namespace {

// Starts the tarnsim executable the way a shell would and checks the exit code and the exact text
// a user gets. Each test hands its arguments to Tarnsim, which captures both output streams in one
// temporary file and returns them with the exit code. WithoutTime drops the line that differs from
// run to run, so two views can be compared. The tests share no state, since each run is a new
// process with its own folder.
struct TarnsimRun {
    int exitCode;
    std::string output; // standard output and standard error, as a terminal would show them
};

// Runs tarnsim with args, its standard error in the same file as its standard output.
TarnsimRun Tarnsim(const std::vector<std::string> &args) {
    std::string dir = e2e::MakeTempDir("rimu_e2e_options");
    // With sh -c the first word after the command becomes $0, here the executable, and the rest
    // become $@. The quotes keep an argument with blanks, or an empty one, in one piece. Because
    // of exec the exit code is that of tarnsim and not of a shell around it.
    std::string command = "exec \"$0\" \"$@\" 2>&1";
    e2e::ChildCommand child;
    child.argv = {"/bin/sh", "-c", command, TARNSIM_EXE};
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    child.stdoutPath = dir + "/out";
    e2e::ChildOutcome outcome = e2e::RunChildren({child}, 1, 120)[0];
    // The file goes first because rmdir removes only an empty folder; the output is already held
    // in outcome.
    std::remove(child.stdoutPath.c_str());
    rmdir(dir.c_str());
    return {outcome.exitCode, outcome.output};
}

// The view without its last line, which gives the time taken.
std::string WithoutTime(const std::string &view) {
    // Searching from the second last character skips the newline that ends the text. For "a\nb\n"
    // the search starts at index 2, finds the newline at 1 and keeps "a\n". A view of a single
    // line comes back whole.
    size_t last = view.rfind('\n', view.size() >= 2 ? view.size() - 2 : 0);
    return last == std::string::npos ? view : view.substr(0, last + 1);
}

TEST(Options, AValueMayFollowAfterABlankOrAnEqualsSign) {
    struct Case {
        std::vector<std::string> apart, joined;
    };
    const Case cases[] = {
        {{"--target", "startup"}, {"--target=startup"}},
        {{"--target", "startup", "--timeout", "30"}, {"--target=startup", "--timeout=30"}},
        {{"--target", "startup", "--fault", "error:2:1"},
         {"--target=startup", "--fault=error:2:1"}},
    };
    for (const Case &c : cases) {
        TarnsimRun apart = Tarnsim(c.apart);
        TarnsimRun joined = Tarnsim(c.joined);
        EXPECT_EQ(apart.exitCode, 0) << apart.output;
        EXPECT_EQ(joined.exitCode, apart.exitCode);
        EXPECT_EQ(WithoutTime(joined.output), WithoutTime(apart.output));
        // Shows that the session really ran, as two equally empty outputs would also pass the
        // comparison above.
        EXPECT_NE(apart.output.find("Messages from the plugin\n  Error: "), std::string::npos)
            << apart.output;
    }
}

TEST(Options, WrongUseEndsWithItsStatusAndMessage) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string output;
    };
    const std::string hint =
        "; pass the plugin's executable (rimu_osa), which tarnsim starts as a process\n";
    // Outputs are compared whole, so a message followed by anything more fails too. The rows with
    // --tar=demo and "--" pin down two parsing rules: a shortened option name is unknown, and
    // after "--" even --help is a plain argument. Status 2 stands for wrong use, 3 for a plugin
    // that cannot be started, 9 for the record file.
    std::vector<Case> cases = {
        {{"--version"}, 0, "tarnsim 1.0, the simulated host of rimu-osa\n"},
        {{"--bogus"}, 2, "tarnsim: unknown option --bogus (try --help)\n"},
        {{"--tar=demo"}, 2, "tarnsim: unknown option --tar (try --help)\n"},
        {{"-v"}, 2, "tarnsim: unknown option -v (try --help)\n"},
        {{"--wide=yes"}, 2, "tarnsim: --wide takes no value (try --help)\n"},
        {{"--target"}, 2, "tarnsim: --target needs a value (try --help)\n"},
        {{"--nest=0"}, 2, "tarnsim: --nest needs a count from 1 (try --help)\n"},
        {{"--timeout", "0"}, 2, "tarnsim: --timeout needs seconds from 1 to 3600 (try --help)\n"},
        {{"--fault-delay=soon"}, 2, "tarnsim: --fault-delay needs milliseconds (try --help)\n"},
        {{"--event-log="}, 2, "tarnsim: --event-log needs a folder (try --help)\n"},
        {{"--", "--help"}, 2, "tarnsim: unexpected argument --help (try --help)\n"},
        // Every argument is checked before anything is started, whatever their order.
        {{"--plugin=/nonexistent/rimu_osa", "--nest=0"},
         2,
         "tarnsim: --nest needs a count from 1 (try --help)\n"},
        {{"--record", "/nonexistent/dir/x.rec"},
         9,
         "tarnsim: cannot open record file /nonexistent/dir/x.rec\n"},
        {{"--fault=bogus"}, 2, "tarnsim: unknown fault mode \"bogus\" (try --help)\n"},
        {{"--target=nowhere"}, 2, "tarnsim: no target named \"nowhere\" (try --list-targets)\n"},
        {{"stray"}, 2, "tarnsim: unexpected argument stray (try --help)\n"},
        {{"--plugin=/nonexistent/rimu_osa"},
         3,
         "tarnsim: cannot find the plugin /nonexistent/rimu_osa: No such file or directory\n"},
        {{"--plugin", "/"}, 3, "tarnsim: the plugin / is not a regular file" + hint},
        {{"--plugin", RIMU_OSA_SO},
         3,
         std::string("tarnsim: the plugin ") + RIMU_OSA_SO + " is a shared library" + hint},
    };
    for (const Case &c : cases) {
        TarnsimRun r = Tarnsim(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
        EXPECT_EQ(r.output, c.output) << c.args[0];
    }
}

TEST(Options, HelpListsEveryExitStatus) {
    // The unknown target alone ends with status 2 in the table above; together with --help it must
    // not.
    TarnsimRun r = Tarnsim({"--target=nowhere", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output.rfind("Usage: tarnsim [options]\n", 0), 0u) << r.output;
    size_t paragraph = r.output.find("\n\nExit status: ");
    ASSERT_NE(paragraph, std::string::npos) << r.output;
    // Skips the two newlines found and takes everything to the end of the help, so this paragraph
    // has to stay the last one.
    std::string statuses = r.output.substr(paragraph + 2);
    // Line breaks become blanks, which leaves the help free to wrap its lines anywhere. The final
    // newline turns into the blank that ends the expected text.
    std::replace(statuses.begin(), statuses.end(), '\n', ' ');
    EXPECT_EQ(statuses,
              "Exit status: 0 when the plugin behaved; 1 when it misbehaved (a message that is "
              "not valid JSON, a crash, a hang past the timeout, an abnormal end); 2 for a usage "
              "error; 3 when the plugin cannot be found or started; 9 when the --record file "
              "cannot be written. Failed or missing answers are shown under Notes and do not "
              "change the exit status. ");
}

TEST(Options, JsonPrintsOneDocumentAndNothingElse) {
    TarnsimRun r = Tarnsim({"--json", "--target=startup"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    rimuhost::Json view;
    // The output includes standard error, so a stray message on either stream would end up in the
    // text parsed here.
    ASSERT_TRUE(rimuhost::parseStrict(r.output, &view)) << r.output;
    EXPECT_EQ(view["objects"], rimuhost::Json::object());
    EXPECT_EQ(view["current_task"], nullptr);
    EXPECT_EQ(view["task_registers"], rimuhost::Json::array());
    // Must stop the test when the count is wrong, because the next check indexes the first
    // message.
    ASSERT_EQ(view["messages"].size(), 1u);
    EXPECT_EQ(view["messages"][0]["text"],
              "Error: Cannot start OSA before data and bss are initialized.");
    EXPECT_EQ(view["notes"],
              rimuhost::Json::array({"OSA_Client_TargetInit answered \"return\" 2"}));
    EXPECT_EQ(view["counts"]["host_requests"], 4);
}

TEST(Options, EventLogAsksThePluginForItsDump) {
    std::string dir = e2e::MakeTempDir("rimu_e2e_event_log");
    ASSERT_FALSE(dir.empty());
    // Only the outer folder exists at this point; logs has to be made during the session.
    std::string logs = dir + "/logs";
    TarnsimRun r = Tarnsim({"--target=startup", "--event-log=" + logs});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Notes\n  OSA_Client_HistoryLogDump"), std::string::npos) << r.output;
    std::vector<std::string> files;
    // If the folder was never made, opendir gives null, the list stays empty and the size check
    // below fails.
    if (DIR *d = opendir(logs.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                files.push_back(name);
            }
        }
        closedir(d);
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("rimu_osa-", 0), 0u) << files[0];
    std::string log = e2e::ReadWholeFile(logs + "/" + files[0]);
    // A request name in the file shows that the dump holds entries of this session and is more
    // than an empty file.
    EXPECT_NE(log.find("OSA_Client_TargetInit"), std::string::npos);
    std::remove((logs + "/" + files[0]).c_str());
    rmdir(logs.c_str());
    rmdir(dir.c_str());
}

} // namespace
