// Spawning the plugin and moving message texts over its pipes.
#include "host/link/plugin_process.h"

#include "host/wire/wire.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace rimuhost {

namespace {

void closeFd(int *fd) {
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

PluginProcess::~PluginProcess() {
    stop();
}

bool PluginProcess::start(const std::string &path, const std::vector<std::string> &args,
                          const std::vector<std::string> &extraEnv, std::string *error) {
    stop();
    // A plugin that dies while we write must show up as a failed write, not end the host.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argStore;
    argStore.push_back(path);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(argStore.size() + 1);
    for (std::string &a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        envStore.emplace_back(*e);
    }
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char *> envp;
    envp.reserve(envStore.size() + 1);
    for (std::string &e : envStore) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        *error = "cannot start " + path + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    toPlugin_ = in[1];
    fromPlugin_ = out[0];
    stderrFromPlugin_ = err[0];
    fcntl(stderrFromPlugin_, F_SETFL, fcntl(stderrFromPlugin_, F_GETFL) | O_NONBLOCK);
    pending_.clear();
    stderrText_.clear();
    exited_ = false;
    exitStatus_ = 0;
    return true;
}

bool PluginProcess::writeText(const std::string &text, size_t chunkSize) {
    if (toPlugin_ < 0) {
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        size_t want = text.size() - written;
        if (chunkSize > 0 && want > chunkSize) {
            want = chunkSize;
        }
        ssize_t n = ::write(toPlugin_, text.data() + written, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

void PluginProcess::drainStderr() {
    if (stderrFromPlugin_ < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(stderrFromPlugin_, buffer, sizeof buffer);
        if (n > 0) {
            stderrText_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            closeFd(&stderrFromPlugin_);
        }
        return;
    }
}

ReadResult PluginProcess::readMessage(std::string *message, int timeoutMs) {
    int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        size_t end = 0;
        FrameState state = frameMessage(pending_, &end);
        if (state == FrameState::Invalid) {
            return ReadResult::Invalid;
        }
        if (state == FrameState::Complete) {
            size_t begin = pending_.find('{');
            message->assign(pending_, begin, end - begin);
            pending_.erase(0, end);
            return ReadResult::Message;
        }
        if (fromPlugin_ < 0) {
            return ReadResult::Closed;
        }
        int64_t left = deadline - nowMs();
        if (left <= 0) {
            return ReadResult::Timeout;
        }
        struct pollfd fds[2];
        fds[0] = {fromPlugin_, POLLIN, 0};
        fds[1] = {stderrFromPlugin_, POLLIN, 0};
        int rc = ::poll(fds, stderrFromPlugin_ >= 0 ? 2 : 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            return ReadResult::Closed;
        }
        if (stderrFromPlugin_ >= 0 && fds[1].revents != 0) {
            drainStderr();
        }
        if (fds[0].revents != 0) {
            char buffer[65536];
            ssize_t n = ::read(fromPlugin_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                closeFd(&fromPlugin_);
                continue;
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
}

void PluginProcess::closeInput() {
    closeFd(&toPlugin_);
}

bool PluginProcess::waitExit(int timeoutMs, int *status) {
    if (exited_) {
        *status = exitStatus_;
        return true;
    }
    if (pid_ <= 0) {
        return false;
    }
    int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        drainStderr();
        int st = 0;
        pid_t rc = ::waitpid(pid_, &st, WNOHANG);
        if (rc == pid_) {
            exited_ = true;
            exitStatus_ = st;
            *status = st;
            drainStderr();
            return true;
        }
        if (rc < 0 && errno != EINTR) {
            return false;
        }
        if (nowMs() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void PluginProcess::stop() {
    closeFd(&toPlugin_);
    if (pid_ > 0 && !exited_) {
        int status = 0;
        if (!waitExit(0, &status)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    drainStderr();
    closeFd(&fromPlugin_);
    closeFd(&stderrFromPlugin_);
    pid_ = -1;
}

} // namespace rimuhost
