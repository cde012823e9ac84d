// What the benchmarks share: recordings of real sessions, and the ratio table printed after a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One line of a record file: who sent the message, and its text.
struct RecordMessage {
    bool fromHost;
    std::string text;
};

// Records whole sessions against `targetName` through the plugin linked into this process
// (the simulated host in-process), one after another on the same plugin, into `path`: at
// least minSessions of them, and more until the file has at least minLines lines. Every
// nestEvery-th plugin request gets nested host requests (0: none). Only the first recording
// a process makes can be played back by a fresh plugin: the plugin's request ids go on.
// False with *error when the plugin misbehaved or the file could not be written.
bool RecordSessions(const char *targetName, int minSessions, int64_t minLines, int nestEvery,
                    const std::string &path, std::string *error);

// The messages of a record file, without labels and time stamps; false when unreadable.
bool LoadRecord(const std::string &path, std::vector<RecordMessage> *messages);

// A child process running path with args; its standard input and output are the pipes
// toChild and fromChild unless a redirect is given (-1: a pipe; otherwise that descriptor).
struct Child {
    int pid = -1;
    int toChild = -1;
    int fromChild = -1;
};
bool SpawnChild(const std::vector<std::string> &argv, int stdinFd, int stdoutFd, Child *child);
// Closes the pipes and waits; the exit code, and the child's peak resident set in KiB.
bool WaitChild(Child *child, int *exitCode, long *peakRssKib);

// Splits a byte stream into messages: an object is whole when its braces balance outside
// strings. Feed it what a read delivers; it keeps the unfinished rest.
class MessageFramer {
  public:
    // Appends bytes; true when at least one whole message is waiting.
    void feed(const char *bytes, size_t length);
    // Takes the next whole message out; false when none is whole yet.
    bool next(std::string *message);

  private:
    std::string buffer_;
    size_t scanned_ = 0;
    size_t start_ = 0;
    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    std::vector<std::pair<size_t, size_t>> whole_;
};

// A folder for the files the benchmarks make; created on first use.
std::string WorkDir();

// A measured benchmark compared with its baseline from the same run.
struct Comparison {
    const char *figure;   // the measured benchmark's name
    const char *baseline; // the baseline benchmark's name
    const char *what;     // one line for the table
    double target;        // figure / baseline must stay at or below this; 0 for none
};

// A counter of a benchmark that must stay at or below a fixed limit.
struct Limit {
    const char *benchmark;
    const char *counter;
    const char *what;
    double limit;
    double scale;     // the counter is divided by this for the table
    const char *unit; // of the scaled figure
};

// Runs the benchmarks selected on the command line like BENCHMARK_MAIN does, then prints one
// row per comparison whose two benchmarks both ran (figure, baseline, ratio, target, met) and
// one per limit whose benchmark ran. Returns the process exit code.
int RunWithRatios(int argc, char **argv, const Comparison *comparisons, size_t count,
                  const Limit *limits = nullptr, size_t limitCount = 0);

} // namespace bench
