// Test helper: runs the plugin (its executable or a forked copy of the test) behind pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/wire/wire.h"
#include "os_aware/jsonrpc/jr_dispatch.h"
#include "os_aware/jsonrpc/jr_client.h"
#include "simple_json/json.h"

struct ChildProcess {
    pid_t pid = -1;
    int input = -1;      // the child's standard input
    int output = -1;     // the child's standard output
    int errors = -1;     // the child's standard error
    std::string pending; // output read but not yet handed out as a message
};

struct ChildResult {
    std::string out;
    std::string err;
    int code = -1;
};

namespace child_detail {

inline void ClosePipe(int pipeEnds[2]) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// Makes the three pipes; in the child, puts them on descriptors 0, 1 and 2.
inline bool Start(ChildProcess *child, bool (*inChild)(void *), void *argument) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL); // the plugin meets the host's streams as a host leaves them
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        ClosePipe(in);
        ClosePipe(out);
        ClosePipe(err);
        inChild(argument);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child->pid = pid;
    child->input = in[1];
    child->output = out[0];
    child->errors = err[0];
    return true;
}

struct ExecArguments {
    std::vector<std::string> arguments;
};

inline bool ExecPlugin(void *raw) {
    ExecArguments *exec = static_cast<ExecArguments *>(raw);
    std::vector<char *> argv;
    for (std::string &argument : exec->arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return false;
}

struct ForkBody {
    int (*body)();
};

inline bool RunBody(void *raw) {
    int code = static_cast<ForkBody *>(raw)->body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

} // namespace child_detail

// Starts the plugin executable with these arguments after the program name.
inline bool ChildSpawnPlugin(ChildProcess *child, const std::vector<std::string> &arguments) {
    child_detail::ExecArguments exec;
    exec.arguments.push_back(RIMU_OSA_EXE);
    exec.arguments.insert(exec.arguments.end(), arguments.begin(), arguments.end());
    return child_detail::Start(child, child_detail::ExecPlugin, &exec);
}

// Runs body in a forked copy of this test process; its result is the exit code.
inline bool ChildFork(ChildProcess *child, int (*body)()) {
    child_detail::ForkBody fork{body};
    return child_detail::Start(child, child_detail::RunBody, &fork);
}

inline void ChildWrite(ChildProcess *child, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(child->input, text.data() + done, text.size() - done);
        if (put <= 0) {
            return; // the child is gone; what it did read is what the test checks
        }
        done += size_t(put);
    }
}

// The next whole message the child writes to its standard output ("" when it ends first).
inline std::string ChildReadMessage(ChildProcess *child) {
    for (;;) {
        size_t length = 0;
        rimuhost::FrameState state = rimuhost::frameMessage(child->pending, &length);
        if (state == rimuhost::FrameState::Invalid) {
            // No object can come of it: the test sees what the child wrote.
            std::string text;
            text.swap(child->pending);
            return text;
        }
        if (state == rimuhost::FrameState::Complete) {
            std::string message = child->pending.substr(0, length);
            child->pending.erase(0, length);
            return message;
        }
        char block[65536];
        ssize_t got = read(child->output, block, sizeof block);
        if (got <= 0) {
            return "";
        }
        child->pending.append(block, size_t(got));
    }
}

// Writes each chunk (pausing between them so that the child reads them apart), closes its
// input, collects all it writes and waits for it to end.
inline ChildResult ChildFinish(ChildProcess *child, const std::vector<std::string> &chunks = {}) {
    ChildResult result;
    result.out = child->pending;
    child->pending.clear();
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        ChildWrite(child, chunks[i]);
    }
    close(child->input);
    pollfd streams[2] = {{child->output, POLLIN, 0}, {child->errors, POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(streams, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd >= 0 && streams[i].revents != 0) {
                char block[65536];
                ssize_t got = read(streams[i].fd, block, sizeof block);
                if (got > 0) {
                    sinks[i]->append(block, size_t(got));
                } else {
                    close(streams[i].fd);
                    streams[i].fd = -1;
                    --open;
                }
            }
        }
    }
    int status = 0;
    waitpid(child->pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A method that makes one host call while it is handled: it sends "OSA_Service_Echo" with its
// own "level" and answers { "ok" : 1 or 0, "level" : n, "answer" : the host's result }.
inline JsonValue *TestHostCallHandler(JsonValue *params) {
    int64_t level = 0;
    json_object_get_int64(params, "level", &level);
    JsonValue *request = json_new_object();
    json_object_add_int64(request, "level", level);
    JsonValue *answer = nullptr;
    bool ok = JrSendRequest(&JrServiceRecord, "OSA_Service_Echo", request, &answer);
    JsonValue *result = json_new_object();
    json_object_add_int32(result, "ok", ok ? 1 : 0);
    json_object_add_int64(result, "level", level);
    if (answer != nullptr && !json_object_add(result, "answer", answer)) {
        json_free(answer);
    }
    return result;
}

inline const char *const TEST_HOST_CALL_METHOD = "Test_HostCall";

// A host request for TestHostCallHandler, as the host writes it.
inline std::string TestHostCallRequest(int level, int id) {
    return "{\"jsonrpc\":\"2.0\",\"method\":\"Test_HostCall\",\"params\":{\"level\":" +
           std::to_string(level) + "},\"id\":" + std::to_string(id) + "}";
}

// The plugin's echo request for a level, with the id its client gave it.
inline std::string TestEchoRequest(int level, int id) {
    return "{ \"jsonrpc\" : \"2.0\", \"method\" : \"OSA_Service_Echo\", \"params\" : { \"level\" "
           ": " +
           std::to_string(level) + " }, \"id\" : " + std::to_string(id) + " }";
}

// The plugin's response to a Test_HostCall request; an empty answer means the call failed.
inline std::string HostCallResponse(int level, const std::string &answer, int id) {
    return "{ \"jsonrpc\" : \"2.0\", \"result\" : { \"ok\" : " +
           std::string(answer.empty() ? "0" : "1") + ", \"level\" : " + std::to_string(level) +
           (answer.empty() ? "" : ", \"answer\" : " + answer) +
           " }, \"id\" : " + std::to_string(id) + " }";
}

// The host's answer to an echo request.
inline std::string EchoAnswer(int value, int id) {
    return "{\"jsonrpc\":\"2.0\",\"result\":{\"v\":" + std::to_string(value) +
           "},\"id\":" + std::to_string(id) + "}";
}
