// The benchmarks' side of the wire: record files and child processes with pipes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// One line of a record file: who sent the message, and its text.
struct RecordMessage {
    bool fromHost;
    std::string text;
};

// The messages of a record file, without labels and time stamps; false when unreadable.
bool LoadRecord(const std::string &path, std::vector<RecordMessage> *messages);
// Writes messages as a record file that LoadRecord and playback read; false when it cannot.
bool SaveRecord(const std::string &path, const std::vector<RecordMessage> &messages);

// A conversation seen from the plugin's side: each host message and the plugin's bytes that
// follow it up to the next host message (none, one message or several, written back to back).
struct Exchange {
    std::string host;
    std::string reply;
};
std::vector<Exchange> ExchangesOf(const std::vector<RecordMessage> &messages);

// A child process running path with args; its standard input and output are the pipes
// toChild and fromChild unless a redirect is given (-1: a pipe; otherwise that descriptor).
struct Child {
    int pid = -1;
    int toChild = -1;
    int fromChild = -1;
};
bool SpawnChild(const std::vector<std::string> &argv, int stdinFd, int stdoutFd, Child *child);
// Closes the pipes and waits for the exit code; *cpuSeconds (when given) is the processor
// time the child used, user and system.
bool WaitChild(Child *child, int *exitCode, double *cpuSeconds = nullptr);

} // namespace bench
