// Record files read for the benchmarks and child processes on pipes.
#include "bench/bench_wire.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

// Reads and writes recorded conversations, groups them into exchanges, and runs child processes on
// pipes or given descriptors. LoadRecord strips time stamps and labels, SaveRecord writes labels
// back without stamps, and ExchangesOf pairs the loaded messages. SpawnChild fills a Child that
// WaitChild later closes and reaps, so the caller must read the output it wants before WaitChild.
extern char **environ;

namespace bench {

bool LoadRecord(const std::string &path, std::vector<RecordMessage> *messages) {
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    messages->clear();
    std::string line;
    char chunk[65536];
    while (std::fgets(chunk, sizeof chunk, file) != nullptr) {
        line += chunk;
        // fgets returns at most 65535 characters here, so a longer line arrives in pieces that are
        // joined until its newline.
        if (line.empty() || line.back() != '\n') {
            continue;
        }
        line.pop_back();
        // Skips a leading time stamp: in "12:30:01.5 TARN: {}" start is 11, the label's colon is
        // at 15 and the text begins at 17. The colon search begins at start because the stamp has
        // colons too.
        size_t start = line.find_first_not_of("0123456789:. \t");
        bool fromHost = line.compare(start, 4, "TARN") == 0;
        size_t colon = line.find(':', start);
        size_t text = line.find_first_not_of(" \t", colon + 1);
        messages->push_back({fromHost, line.substr(text)});
        line.clear();
    }
    std::fclose(file);
    return true;
}

bool SaveRecord(const std::string &path, const std::vector<RecordMessage> &messages) {
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    for (const RecordMessage &m : messages) {
        std::fprintf(file, "%s: %s\n", m.fromHost ? "TARN" : "PLUGIN", m.text.c_str());
    }
    return std::fclose(file) == 0;
}

std::vector<Exchange> ExchangesOf(const std::vector<RecordMessage> &messages) {
    std::vector<Exchange> exchanges;
    for (const RecordMessage &m : messages) {
        // Plugin messages before the first host message belong to no exchange and are dropped.
        if (m.fromHost) {
            exchanges.push_back({m.text, {}});
        } else if (!exchanges.empty()) {
            exchanges.back().reply += m.text;
        }
    }
    return exchanges;
}

bool SpawnChild(const std::vector<std::string> &argv, int stdinFd, int stdoutFd, Child *child) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if ((stdinFd < 0 && ::pipe(in) != 0) || (stdoutFd < 0 && ::pipe(out) != 0)) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd < 0 ? in[0] : stdinFd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd < 0 ? out[1] : stdoutFd, 1);
    // The closes follow the copies to 0 and 1. A child still holding in[1] would never see the end
    // of its own input.
    for (int fd : {in[0], in[1], out[0], out[1]}) {
        if (fd >= 0) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
    }
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends; with out[1] open here, reading fromChild would not end
    // when the child exits.
    for (int fd : {in[0], out[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (failed != 0) {
        return false;
    }
    child->pid = pid;
    child->toChild = in[1];
    child->fromChild = out[0];
    return true;
}

bool WaitChild(Child *child, int *exitCode, double *cpuSeconds) {
    // Closing before the wait lets a child that reads to the end of its input finish.
    for (int *fd : {&child->toChild, &child->fromChild}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child->pid, &status, 0, &usage) != child->pid) {
        return false;
    }
    if (cpuSeconds != nullptr) {
        *cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    // In the exit code, a child killed by signal 9 gives 128 + 9 = 137.
    child->pid = -1;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

} // namespace bench
