// Tests of the event log: entry kinds, formatting limits, scopes, the history ring and its dump
// file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "os_aware/event_log/event_log.h"
#include "base/gen.h"

namespace {

namespace fs = std::filesystem;

// Writes entries to the event log, dumps the history to a file and compares the lines with the
// expected ones. The fixture gives each test a fresh history on its own thread and a temporary
// directory, and Dumped does the round trip: dump, read back, strip the time stamps, delete the
// file. A history belongs to the thread that writes it, so entries must be dumped from that same
// thread. The gen_test hooks count heap allocations or make them fail, which shows when the log
// touches the heap.
constexpr size_t kSmallestHistory = 16656;

// Each test starts with an empty history of its own size and an empty directory to dump into.
class EventLog : public testing::Test {
  protected:
    void SetUp() override {
        // Setting a size also empties the history, which removes entries an earlier test left on
        // this thread.
        EventLogSetHistorySize(65536);
        std::string pattern = testing::TempDir() + "event_log_XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the writable buffer, and
        // directory_ can be set only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    // remove_all deletes a symbolic link itself and not what it points to, which matters for the
    // test that links to /dev/full.
    void TearDown() override { fs::remove_all(directory_); }

    // The dump file names in a directory.
    static std::vector<std::string> FilesIn(const fs::path &directory) {
        std::vector<std::string> names;
        // directory_iterator throws on a missing directory; an empty list lets tests state that no
        // file was written.
        if (!fs::exists(directory))
            return names;
        for (const auto &entry : fs::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Dumps the calling thread's history and gives its lines without their time stamps.
    static std::vector<std::string> Dumped(const fs::path &directory) {
        EventLogDumpHistory(directory.string().c_str());
        std::vector<std::string> names = FilesIn(directory);
        // A function that returns a value cannot use ASSERT, hence the check followed by a return
        // of its own.
        EXPECT_EQ(names.size(), 1u);
        if (names.size() != 1)
            return {};
        std::vector<std::string> lines;
        {
            // Binary mode keeps carriage returns, so an unescaped one would show up in the
            // comparison.
            std::ifstream file(directory / names[0], std::ios::binary);
            std::string line;
            while (std::getline(file, line)) {
                // The first tab ends the time stamp, which must be seconds with nine decimals.
                // Without a tab the whole line is checked and kept, so a malformed line shows up
                // in the result.
                size_t tab = line.find('\t');
                EXPECT_TRUE(std::regex_match(line.substr(0, tab), std::regex("[0-9]+\\.[0-9]{9}")))
                    << line;
                lines.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
            }
        } // closed: an open file cannot be removed everywhere
        // Deleting the file lets a test dump into the same directory again and still find exactly
        // one.
        fs::remove(directory / names[0]);
        return lines;
    }

    std::vector<std::string> Dumped() const { return Dumped(directory_); }

    fs::path directory_;
};

TEST_F(EventLog, EntryKindsAndEscapesInTheDump) {
    EventLogScope scope = {"OsaPluginTime", 0};
    EventLogText("OSA__Info", "Exit with 0 (after Exit cmd) ");
    // In the dump a backslash is doubled and control characters become escapes, such as \x7F for
    // the byte 0x7f. A raw newline or tab would otherwise break the rule of one entry a line with
    // tabs between the fields.
    EventLogText("OSA__JSON__Read", "{\"a\":\"x\\y\"}\r\n\t\x01\x7f");
    EventLogText("OSA__JSON__Read", "");
    EventLogText("DOMESSAGE Unknown Code", nullptr);
    EventLogScopeBegin(&scope, "RegRead(3)");
    EventLogScopeEnd(&scope);
    EXPECT_EQ(Dumped(), (std::vector<std::string>{
                            "OSA__Info\ttext\tExit with 0 (after Exit cmd) ",
                            "OSA__JSON__Read\ttext\t{\"a\":\"x\\\\y\"}\\r\\n\\t\\x01\\x7F",
                            "OSA__JSON__Read\ttext\t",
                            "DOMESSAGE Unknown Code\ttext\t(null)",
                            "OsaPluginTime\tbegin 1\tRegRead(3)",
                            "OsaPluginTime\tend 1\t",
                        }));
}

TEST_F(EventLog, DumpFileNameAndMissingDirectories) {
    // Joined with the system's own separator, '\\' on Windows.
    fs::path nested = directory_ / "a" / "b";
    EventLogText("c", "one");
    // Neither a nor b exists yet, so the dump has to make both.
    EventLogDumpHistory(nested.string().c_str());
    std::vector<std::string> names = FilesIn(nested);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        names[0], std::regex("rimu_osa-" + std::to_string(getpid()) + "-[0-9]+\\.log")))
        << names[0];
    // A second dump replaces the file with the history as it is now.
    EventLogText("c", "two");
    // Dumping does not clear the history, so "one" appears again. The check for a single file
    // inside Dumped shows that the second dump reused the name.
    EXPECT_EQ(Dumped(nested), (std::vector<std::string>{"c\ttext\tone", "c\ttext\ttwo"}));
}

TEST_F(EventLog, EachThreadHasItsOwnHistoryAndFile) {
    // Written before the thread starts, so a history shared between threads would give the other
    // thread's first dump something to write.
    EventLogText("main", "from the test thread");
    std::vector<std::string> other_lines;
    std::thread other([&] {
        EventLogDumpHistory(
            directory_.string().c_str()); // nothing written yet: no history, no file
        EXPECT_TRUE(FilesIn(directory_).empty());
        EventLogText("other", "from another thread");
        // Dumped deletes the file it read, which leaves the directory empty for the dump after the
        // join.
        other_lines = Dumped(directory_);
    });
    // The join comes before other_lines is read, as the thread fills it by reference.
    other.join();
    EXPECT_EQ(other_lines, (std::vector<std::string>{"other\ttext\tfrom another thread"}));
    EXPECT_EQ(Dumped(), (std::vector<std::string>{"main\ttext\tfrom the test thread"}));
}

TEST_F(EventLog, EnvironmentSettingSwitchesTheHistoryOff) {
    setenv("RIMU_OSA_EVENT_LOG_BYTES", "0", 1);
    // SetUp has already given the test's own thread an explicit size, so the setting is tried on a
    // new thread that has no history yet.
    std::thread silent([&] {
        EventLogText("c", "dropped");
        EventLogDumpHistory(directory_.string().c_str());
        EXPECT_TRUE(FilesIn(directory_).empty());
        // An explicit size still sets one up.
        EventLogSetHistorySize(kSmallestHistory);
        EventLogText("c", "kept");
        EXPECT_EQ(Dumped(directory_), (std::vector<std::string>{"c\ttext\tkept"}));
    });
    silent.join();
    // The environment belongs to the whole process; left set, it would also reach threads started
    // by later tests.
    unsetenv("RIMU_OSA_EVENT_LOG_BYTES");
}

// A run of `width` characters, formatted by the printf rule.
struct PrintfLimitCase {
    int width;
    // Heap allocations expected from a single EventLogPrintf call.
    uint64_t allocations;
    // Characters that reach the entry, less than width once the text is cut.
    size_t logged;
};

// The widths sit on both sides of two limits. Up to 127 characters fit the first pass without the
// heap and 128 need one allocation; 16383 is the longest text an entry holds, so 16384 loses its
// last character.
const PrintfLimitCase kPrintfLimitCases[] = {
    {1, 0, 1},         {127, 0, 127},     {128, 1, 128},     {5000, 1, 5000},
    {16383, 1, 16383}, {16384, 1, 16383}, {40000, 1, 16383},
};

class EventLogPrintfLimits : public EventLog,
                             public testing::WithParamInterface<PrintfLimitCase> {};

TEST_P(EventLogPrintfLimits, FirstPassThenOneHeapPassCutToTheEntryLimit) {
    const PrintfLimitCase &c = GetParam();
    uint64_t before = gen_test_allocation_count();
    EventLogPrintf("c", "%*d", c.width, 7);
    // Read before Dumped, so that only the one call is measured.
    EXPECT_EQ(gen_test_allocation_count() - before, c.allocations);
    // The number is padded on the left, so 127 gives 126 blanks and the 7. When the text is cut,
    // the 7 at its end is what gets lost: 16384 leaves 16383 blanks and no digit.
    std::string expected = std::string(c.logged - 1, ' ') + "7";
    if (static_cast<size_t>(c.width) > c.logged)
        expected = std::string(c.logged, ' ');
    EXPECT_EQ(Dumped(), (std::vector<std::string>{"c\ttext\t" + expected}));
}

INSTANTIATE_TEST_SUITE_P(Widths, EventLogPrintfLimits, testing::ValuesIn(kPrintfLimitCases));

TEST_F(EventLog, PrintfSpecialFormats) {
    std::string long_argument(20000, 'z');
    uint64_t before = gen_test_allocation_count();
    // Were the argument taken as a format, its %d would ask for a value nobody passed.
    EventLogPrintf("c", "%s", "100%d");               // logged as it is, not formatted
    EventLogPrintf("c", "%s", long_argument.c_str()); // long, yet nothing to allocate
    EXPECT_EQ(gen_test_allocation_count() - before, 0u);
    EventLogPrintf("c", nullptr);
    // The I64 length prefix of Microsoft's printf must work here on every system.
    EventLogPrintf("c", "MemRead(0x%I64x, count %I64d)", int64_t{0x20000000}, int64_t{4});
    EXPECT_EQ(Dumped(), (std::vector<std::string>{
                            "c\ttext\t100%d",
                            "c\ttext\t" + std::string(16383, 'z'),
                            "c\ttext\t(null)",
                            "c\ttext\tMemRead(0x20000000, count 4)",
                        }));
}

TEST_F(EventLog, PrintfKeepsErrno) {
    // Each of these makes the formatter touch errno: an unconvertible wide character, a long text.
    errno = EDOM;
    // A lone surrogate cannot be converted, which makes the formatter set errno. Each call below
    // starts from a different value, so one left over from the call before cannot pass.
    EventLogPrintf("c", "%ls", L"\xD800 bad");
    EXPECT_EQ(errno, EDOM);
    errno = ERANGE;
    EventLogPrintf("c", "%300d", 1);
    EXPECT_EQ(errno, ERANGE);
    errno = EINTR;
    EventLogText("c", "plain");
    EXPECT_EQ(errno, EINTR);
}

TEST_F(EventLog, PrintfFallsBackToTheCutWhenTheHeapFails) {
    // Makes the very next allocation fail, the one a text of 200 characters needs.
    gen_test_fail_allocation_after(0);
    EventLogPrintf("c", "%200d", 9);
    gen_test_fail_allocation_after(-1);
    // What remains is the first pass: the leading 127 of 199 blanks, without the 9.
    EXPECT_EQ(Dumped(), (std::vector<std::string>{"c\ttext\t" + std::string(127, ' ')}));
}

TEST_F(EventLog, ScopeDepthRules) {
    EventLogScope scope = {"S", 0};
    EventLogScopeEnd(&scope); // no matching begin: nothing
    EXPECT_EQ(scope.depth, 0);
    EventLogScopeBegin(&scope, "outer");
    EventLogScopeBegin(&scope, "inner");
    EXPECT_EQ(scope.depth, 2);
    EventLogScopeEnd(&scope);
    EventLogScopeEnd(&scope);
    // One end too many: it writes nothing and the depth stays at 0, so the dump shows four entries
    // and not five.
    EventLogScopeEnd(&scope);
    EXPECT_EQ(scope.depth, 0);
    EXPECT_EQ(Dumped(), (std::vector<std::string>{"S\tbegin 1\touter", "S\tbegin 2\tinner",
                                                  "S\tend 2\t", "S\tend 1\t"}));
}

TEST_F(EventLog, TimedScopeEndsOnEveryPathOut) {
    EventLogScope *scope = EventLogPluginTimeScope();
    EXPECT_STREQ(scope->channel, "OsaPluginTime");
    // The same object comes back on each call, so timed scopes nested inside each other count on
    // one depth.
    EXPECT_EQ(EventLogPluginTimeScope(), scope);
    auto read = [](bool early) {
        EventLogTimedScope timed(EventLogPluginTimeScope(),
                                 "MemRead(0x%I64x, count %I64d, size %I64d)", int64_t{0x1000},
                                 int64_t{2}, int64_t{4});
        if (early)
            return 1;
        // Locals are destroyed in reverse order, so this one ends at depth 2 before the outer one
        // ends at depth 1. The early return leaves before it exists.
        EventLogTimedScope nested(EventLogPluginTimeScope(), "RegRead(%I64d)", int64_t{15});
        return 0;
    };
    read(true);
    read(false);
    EXPECT_EQ(scope->depth, 0);
    EXPECT_EQ(Dumped(), (std::vector<std::string>{
                            "OsaPluginTime\tbegin 1\tMemRead(0x1000, count 2, size 4)",
                            "OsaPluginTime\tend 1\t",
                            "OsaPluginTime\tbegin 1\tMemRead(0x1000, count 2, size 4)",
                            "OsaPluginTime\tbegin 2\tRegRead(15)",
                            "OsaPluginTime\tend 2\t",
                            "OsaPluginTime\tend 1\t",
                        }));
}

// A timed scope keeps its label unformatted until the dump; the dump must show exactly what
// EventLogPrintf makes of the same format and arguments, whichever way the label was kept.
TEST_F(EventLog, TimedScopeLabelsDumpAsPrintfFormatsThem) {
    std::string longText(300, 'e');     // kept unformatted, longer than the first pass
    std::string tooLongText(2000, 'f'); // formatted at once
    const char *absent = nullptr;
    int local = 0;
    std::vector<std::pair<std::string, std::string>> printed; // (printf entry, scope label)
    // Logs the same format and arguments once through EventLogPrintf and once as a scope label,
    // then compares the two texts. It starts from an empty history so that the dump is exactly
    // three lines: the printf entry, the begin and the end. A failed ASSERT leaves only this
    // lambda, so the formats after it are still tried.
    auto both = [&](const char *format, auto... args) {
        EventLogSetHistorySize(65536); // empty
        EventLogScope scope = {"S", 0};
        EventLogPrintf("P", format, args...);
        { EventLogTimedScope timed(&scope, format, args...); }
        std::vector<std::string> lines = Dumped();
        ASSERT_EQ(lines.size(), 3u) << format;
        ASSERT_EQ(lines[0].rfind("P\ttext\t", 0), 0u) << lines[0];
        ASSERT_EQ(lines[1].rfind("S\tbegin 1\t", 0), 0u) << lines[1];
        // Cuts off the ten characters of "S\tbegin 1\t" and the seven of "P\ttext\t", leaving the
        // two formatted texts.
        EXPECT_EQ(lines[1].substr(10), lines[0].substr(7)) << format;
        EXPECT_EQ(lines[2], "S\tend 1\t");
    };
    both("MemRead(0x%I64x, count %I64d, size %I64d)", int64_t{-1}, int64_t{2}, int64_t{4});
    both("RegRead(%I64d) %d%% %u", int64_t{INT64_MIN}, -7, 4000000000u);
    // The last two arguments are wider than their conversions: %hhx keeps the low byte of 0x1ff,
    // ff, and %hd turns 70000 into 4464, which is 70000 - 65536.
    both("%5d|%-6x|%05X|%+d|% d|%#o|%.3d|%hhx|%hd", 42, 255, 255, 3, 3, 8, 7, 0x1ff, 70000);
    both("%lu %zu %lld %llx", 12ul, size_t{34}, -56ll, 0xabcdefull);
    // Width and precision come from the arguments here, so the label must keep these in order too:
    // 6 pads the 1, then 8 and 3 turn "abcdef" into "abc" and five blanks.
    both("%*d|%-*.*s|%.2s", 6, 1, 8, 3, "abcdef", "xyz");
    both("ExprEval(%s) %s [%c%c]", "rimu_ready_list.next", absent, 'o', 'k');
    both("StructField(%s.%s)", "rimu_tcb", longText.c_str());
    both("Lookup(%s)", tooLongText.c_str());
    both("%p and %p", static_cast<void *>(&local), static_cast<void *>(nullptr));
    both("%2$s %1$s", "positional", "are formatted at once");
    both("plain label, no arguments");
    both("%s", "only a text");
    both("%g", 2.5);
}

TEST_F(EventLog, WritingEntriesAllocatesNothing) {
    EventLogScope scope = {"S", 0};
    std::string text(3000, 'x');
    // Taken after the scope and the long text are set up, so their own memory does not count.
    uint64_t before = gen_test_allocation_count();
    // The long entry alone takes 18 + 16 + 3,000 bytes, so 200 rounds write over 600,000 bytes
    // into a history of 65,536.
    for (int i = 0; i < 200; ++i) { // well past one trip round the ring
        EventLogText("OSA__JSON__Write", text.c_str());
        EventLogScopeBegin(&scope, "label");
        EventLogScopeEnd(&scope);
        EventLogPrintf("OSA__Info", "Exit with %d (invalid request)", i);
    }
    { EventLogTimedScope timed(&scope, "RegRead(%I64d)", int64_t{1}); }
    EXPECT_EQ(gen_test_allocation_count() - before, 0u);
}

TEST_F(EventLog, RingKeepsTheNewestWholeEntries) {
    EventLogSetHistorySize(kSmallestHistory);
    // Each entry takes 18 header bytes, 1 channel byte and 1,000 text bytes: 16 fit.
    for (int i = 0; i < 100; ++i)
        EventLogText("c", (std::to_string(1000 + i) + std::string(996, '.')).c_str());
    std::vector<std::string> expected;
    // An entry takes 1,019 bytes, so 16 need 16,304 of the 16,656 and a 17th would bring it to
    // 17,323. Of the numbers 0 to 99 the last 16 remain, 84 to 99, each of them whole.
    for (int i = 84; i < 100; ++i)
        expected.push_back("c\ttext\t" + std::to_string(1000 + i) + std::string(996, '.'));
    EXPECT_EQ(Dumped(), expected);
}

TEST_F(EventLog, LargestEntryFillsTheSmallestHistory) {
    // The smallest size is exactly one entry of the largest kind: 18 header bytes, a channel cut
    // to 255 and a text cut to 16,383 make 16,656. It therefore pushes out whatever was there.
    EventLogSetHistorySize(kSmallestHistory);
    EventLogText("c", "pushed out");
    std::string channel(300, 'k');
    std::string text(20000, 't');
    EventLogText(channel.c_str(), text.c_str());
    EXPECT_EQ(Dumped(), (std::vector<std::string>{std::string(255, 'k') + "\ttext\t" +
                                                  std::string(16383, 't')}));
}

TEST_F(EventLog, HistorySizeSettings) {
    EventLogText("c", "before");
    // One byte below the minimum changes nothing, so the entry written before is still in the
    // dump.
    EventLogSetHistorySize(kSmallestHistory - 1); // ignored
    EXPECT_EQ(Dumped(), (std::vector<std::string>{"c\ttext\tbefore"}));
    EventLogSetHistorySize(kSmallestHistory); // a new, empty history
    EXPECT_EQ(Dumped(), std::vector<std::string>{});

    // When the larger space cannot be had the history is emptied and keeps its size.
    for (int i = 0; i < 20; ++i)
        EventLogText("c", std::string(1000, 'a').c_str());
    gen_test_fail_allocation_after(0);
    EventLogSetHistorySize(1 << 20);
    gen_test_fail_allocation_after(-1);
    EXPECT_EQ(Dumped(), std::vector<std::string>{});
    for (int i = 0; i < 20; ++i)
        EventLogText("c", std::to_string(i).c_str());
    // The short entries fit with room to spare, which shows that the history still works after the
    // failed resize.
    EXPECT_EQ(Dumped().size(), 20u);
}

TEST_F(EventLog, MessagesAreMirroredOnTheirSeverityChannel) {
    EventLogInstallMessageSink();
    testing::internal::CaptureStderr();
    genout(GEN_WARNING, "careful %d", 1);
    genout(GEN_PLAIN, "plain");
    errno = 0;
    // Adding 100 to the level still gives the "error: " prefix and the error channel.
    genout(100 + GEN_ERROR, "long %s", std::string(5000, 'm').c_str());
    testing::internal::GetCapturedStderr();
    std::string long_message = "error: long " + std::string(5000, 'm') + "\n";
    EXPECT_EQ(Dumped(), (std::vector<std::string>{
                            "warning\ttext\twarning: careful 1\\n",
                            "DOMESSAGE Unknown Code\ttext\tplain\\n",
                            "error\ttext\t" + long_message.substr(0, 4095),
                        }));
}

// The dump's requester learns on standard error what could not be written and why; the history
// stays as it was.
TEST_F(EventLog, ADumpThatCannotBeWrittenSaysWhatAndWhy) {
    EventLogText("c", "kept");
    // The file's name, learnt from a dump that works.
    const fs::path probe = directory_ / "probe";
    EventLogDumpHistory(probe.string().c_str());
    ASSERT_EQ(FilesIn(probe).size(), 1u);
    // The name stays the same for later dumps from this thread, so obstacles can be put in its
    // place beforehand.
    const std::string fileName = FilesIn(probe)[0];

    const fs::path plainFile = directory_ / "plain";
    std::ofstream(plainFile) << "x";
    const fs::path taken = directory_ / "taken";
    fs::create_directories(taken / fileName); // a folder where the file belongs
#ifdef _WIN32
    const int openFolderError = EACCES; // what the runtime says when a folder is opened to write
#else
    const int openFolderError = EISDIR;
#endif

    // The file's path is the folder as given, "/" and the name, on every system.
    const std::string prefix = "OSA plugin: Cannot write the event log: ";
    struct Case {
        const char *name;
        fs::path dirPath;
        std::string err;
    };
    // Each row stops the dump at a different step: making the folder, creating the file, writing
    // to it. In the first row the message names the plain file that blocks the path and not the
    // full path asked for.
    std::vector<Case> cases = {
        {"a parent is a file", plainFile / "sub" / "dir",
         prefix + "cannot make the folder " + plainFile.string() + ": " + strerror(ENOTDIR)},
        {"the folder is a file", plainFile,
         prefix + "cannot make the folder " + plainFile.string() + ": " + strerror(ENOTDIR)},
        {"the file's name is a folder", taken,
         prefix + "cannot create " + taken.string() + "/" + fileName + ": " +
             strerror(openFolderError)},
    };
#ifndef _WIN32
    const fs::path full = directory_ / "full";
    fs::create_directories(full);
    // Opening the link succeeds, so only the writing fails, with ENOSPC.
    fs::create_symlink("/dev/full", full / fileName); // every write fails
    cases.push_back(
        {"the disk is full", full,
         prefix + "cannot write " + full.string() + "/" + fileName + ": " + strerror(ENOSPC)});
#endif
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // A value the dump would not set by itself; finding it afterwards shows that a failed dump
        // also leaves the caller's errno alone.
        errno = EDOM;
        EventLogDumpHistory(c.dirPath.string().c_str());
        EXPECT_EQ(errno, EDOM);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err + "\n");
    }
    testing::internal::CaptureStderr();
    // A new folder without obstacles: the entry from the start must still be there, with nothing
    // added by the failures and no message.
    std::vector<std::string> lines = Dumped(directory_ / "after");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines, std::vector<std::string>{"c\ttext\tkept"});
}

} // namespace
