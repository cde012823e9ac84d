// The recorded example sessions: each plays back byte for byte, and recording them afresh gives
// the committed files unchanged, so a change of behaviour always shows as a diff of examples/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_run.h"

namespace {

namespace fs = std::filesystem;

// Runs the recording script and the player as child processes and holds their results against the
// committed .rec files. One test records into a temporary folder and compares both directions:
// fresh files with committed ones, then committed names with fresh ones. The other plays each
// committed file back and checks the exit code and the exact closing message.
const std::string kExamplesDir = std::string(RIMU_SOURCE_DIR) + "/examples";

// Sorted, since directory order is unspecified. An unreadable folder sets ec and gives an empty
// list, which the callers' ASSERT_FALSE turns into a failure.
std::vector<std::string> RecordNames(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() == ".rec") {
            names.push_back(e.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Counts line feeds, so a last line without one is not counted.
size_t LineCount(const std::string &text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The first line where two texts differ, both versions shown, for a readable failure.
std::string FirstDifference(const std::string &committed, const std::string &fresh) {
    size_t line = 1, start = 0;
    while (true) {
        size_t endA = committed.find('\n', start), endB = fresh.find('\n', start);
        std::string a = committed.substr(start, endA == std::string::npos ? endA : endA - start);
        std::string b = fresh.substr(start, endB == std::string::npos ? endB : endB - start);
        if (a != b || endA != endB) {
            return "line " + std::to_string(line) + "\n  committed: " + a.substr(0, 400) +
                   "\n  recorded:  " + b.substr(0, 400);
        }
        // Both ends are equal here, so both texts are finished together.
        if (endA == std::string::npos) {
            return "none";
        }
        start = endA + 1;
        ++line;
    }
}

class Examples : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = e2e::MakeTempDir("rimu_examples");
        ASSERT_FALSE(temp_.empty());
    }
    void TearDown() override {
        // The error code form does not throw, so a failed clean-up cannot end the test run.
        std::error_code ec;
        fs::remove_all(temp_, ec);
    }
    std::string temp_;
};

TEST_F(Examples, RecordingAfreshGivesTheCommittedRecords) {
    std::string fresh = temp_ + "/fresh";
    e2e::ChildCommand regenerate;
    regenerate.argv = {"/bin/bash", std::string(RIMU_SOURCE_DIR) + "/tools/regenerate_examples.sh",
                       RIMU_BINARY_DIR, fresh};
    regenerate.stdoutPath = temp_ + "/regenerate.out";
    e2e::ChildOutcome outcome = e2e::RunChildren({regenerate}, 1, 600)[0];
    // The child's output is shown because the comparisons below mean nothing after a failed
    // recording.
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;

    std::vector<std::string> recorded = RecordNames(fresh);
    ASSERT_FALSE(recorded.empty());
    for (const std::string &name : recorded) {
        SCOPED_TRACE(name);
        std::string committed = e2e::ReadWholeFile(kExamplesDir + "/" + name);
        std::string now = e2e::ReadWholeFile(fresh + "/" + name);
        // Comparing inside EXPECT_TRUE keeps whole records out of the failure text;
        // FirstDifference runs only when they differ.
        EXPECT_TRUE(committed == now)
            << "examples/" << name << " is out of date (tools/regenerate_examples.sh rewrites it); "
            << "first difference at " << FirstDifference(committed, now);
    }
    // Every committed record other than the kernel module's own belongs to a session of the
    // script; one whose session is gone would never be checked again.
    for (const std::string &name : RecordNames(kExamplesDir)) {
        // rfind with position 0 tests for a prefix. Kernel records are skipped because the script
        // does not make them.
        if (name.rfind("kernel_", 0) != 0) {
            EXPECT_NE(std::find(recorded.begin(), recorded.end(), name), recorded.end())
                << "examples/" << name << " has no session in tools/regenerate_examples.sh";
        }
    }
}

TEST_F(Examples, EveryRecordPlaysBackByteForByte) {
    std::vector<std::string> names = RecordNames(kExamplesDir);
    ASSERT_FALSE(names.empty());
    std::vector<e2e::ChildCommand> commands;
    for (const std::string &name : names) {
        e2e::ChildCommand playback;
        playback.argv = {RIMU_OSA_EXE, "-file", kExamplesDir + "/" + name};
        // Each playback has its own output file, as several children may run at once.
        playback.stdoutPath = temp_ + "/" + name + ".out";
        commands.push_back(playback);
    }
    std::vector<e2e::ChildOutcome> outcomes =
        e2e::RunChildren(commands, e2e::ChildParallelism(), 300);
    // Outcome i belongs to command i, and so to names[i].
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        std::string path = kExamplesDir + "/" + names[i];
        size_t lines = LineCount(e2e::ReadWholeFile(path));
        EXPECT_EQ(outcomes[i].exitCode, 0);
        // The expected count comes from the file itself, so a playback that stops early cannot
        // pass.
        EXPECT_EQ(outcomes[i].output, "Successfully played back all " + std::to_string(lines) +
                                          " lines from " + path + ".\n");
    }
}

} // namespace
