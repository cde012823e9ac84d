// Test helper: runs programs as child processes, several at once, output to files, time-limited.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace e2e {

struct ChildCommand {
    std::vector<std::string> argv;     // argv[0] is the program's path
    std::vector<std::string> extraEnv; // "NAME=value", added to this process's environment
    std::string workDir;               // empty: this process's working directory
    std::string stdoutPath;            // where its standard output goes
};

struct ChildOutcome {
    int exitCode = -1; // 128 + signal number for a process that was killed
    bool timedOut = false;
    std::string output;
};

inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool WriteWholeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// A fresh folder below $TMPDIR (or /tmp); empty when it cannot be made.
inline std::string MakeTempDir(const char *tag) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + tag + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
}

namespace detail {

// Everything the child needs is laid out before fork, so the child only makes system calls.
struct Prepared {
    std::vector<std::string> argvStore, envStore;
    std::vector<char *> argv, envp;
};

inline void Prepare(const ChildCommand &command, Prepared *p) {
    p->argvStore = command.argv;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        p->envStore.emplace_back(*e);
    }
    p->envStore.insert(p->envStore.end(), command.extraEnv.begin(), command.extraEnv.end());
    for (std::string &a : p->argvStore) {
        p->argv.push_back(a.data());
    }
    p->argv.push_back(nullptr);
    for (std::string &e : p->envStore) {
        p->envp.push_back(e.data());
    }
    p->envp.push_back(nullptr);
}

inline pid_t Spawn(const ChildCommand &command, Prepared *p) {
    Prepare(command, p);
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    if (!command.workDir.empty() && chdir(command.workDir.c_str()) != 0) {
        _exit(126);
    }
    int in = open("/dev/null", O_RDONLY);
    int out = open(command.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) {
        _exit(126);
    }
    execve(p->argv[0], p->argv.data(), p->envp.data());
    _exit(127);
}

} // namespace detail

// Runs every command, at most `parallel` at once; one that runs longer than timeoutSeconds is
// killed and marked timedOut. Outcomes are in the order of the commands.
inline std::vector<ChildOutcome> RunChildren(const std::vector<ChildCommand> &commands,
                                             unsigned parallel, int timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    struct Running {
        size_t index;
        pid_t pid;
        Clock::time_point deadline;
    };
    std::vector<ChildOutcome> outcomes(commands.size());
    std::vector<Running> running;
    size_t next = 0;
    if (parallel == 0) {
        parallel = 1;
    }
    while (next < commands.size() || !running.empty()) {
        while (next < commands.size() && running.size() < parallel) {
            detail::Prepared prepared;
            pid_t pid = detail::Spawn(commands[next], &prepared);
            if (pid < 0) {
                outcomes[next].exitCode = -1;
            } else {
                running.push_back({next, pid, Clock::now() + std::chrono::seconds(timeoutSeconds)});
            }
            ++next;
        }
        bool reaped = false;
        for (size_t r = 0; r < running.size();) {
            int status = 0;
            pid_t done = waitpid(running[r].pid, &status, WNOHANG);
            if (done == 0 && Clock::now() > running[r].deadline) {
                kill(running[r].pid, SIGKILL);
                outcomes[running[r].index].timedOut = true;
                done = waitpid(running[r].pid, &status, 0);
            }
            if (done == 0) {
                ++r;
                continue;
            }
            ChildOutcome &o = outcomes[running[r].index];
            o.exitCode = done < 0              ? -1
                         : WIFEXITED(status)   ? WEXITSTATUS(status)
                         : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                               : -1;
            o.output = ReadWholeFile(commands[running[r].index].stdoutPath);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(r));
            reaped = true;
        }
        if (!reaped && !running.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return outcomes;
}

// How many children to run at once: two per core, since a session's two processes take turns.
inline unsigned ChildParallelism() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores < 2 ? 4 : 2 * cores;
}

} // namespace e2e
