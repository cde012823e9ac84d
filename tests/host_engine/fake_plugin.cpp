// The scripted fake plugin: runs before main when the environment asks for it.
#include "fake_plugin.h"

#include "host/wire/wire.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace rimuhost {

namespace {

// Turns the test program into a scripted plugin when its environment carries a script. A static
// object runs the script during start-up and then ends the process, so main is not reached in such
// a child. Tests start the program's own path with the entries built by the functions at the end;
// the script then talks over standard input and output and logs what it received.
const char kScriptVar[] = "TARNSIM_FAKE_SCRIPT";
const char kLogVar[] = "TARNSIM_FAKE_LOG";

// One write may take just part of the text, so it repeats from where the last one stopped. A
// result of zero or less ends it without a report, and the script goes on.
void writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Bytes read past the end of one message stay in pending for the next "read" line, so two messages
// that arrive together still serve two lines. A line that matches no command is skipped, and a
// script without "exit" ends with 0.
int runScript(const std::string &script, FILE *log) {
    std::string pending;
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find('\n', start);
        std::string line = script.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? script.size() : end + 1;
        if (line == "read") {
            for (;;) {
                size_t frameEnd = 0;
                // Looks at the kept bytes before reading, because a read could block although a
                // whole message is already here.
                if (frameMessage(pending, &frameEnd) == FrameState::Complete) {
                    std::fprintf(log, "got: %s\n", pending.substr(0, frameEnd).c_str());
                    pending.erase(0, frameEnd);
                    break;
                }
                char buffer[4096];
                ssize_t n = ::read(0, buffer, sizeof buffer);
                // End of input and a failed read are treated alike: the partial message is logged
                // and dropped, and the script continues with its next line.
                if (n <= 0) {
                    std::fprintf(log, "eof: %s\n", pending.c_str());
                    pending.clear();
                    break;
                }
                pending.append(buffer, static_cast<size_t>(n));
            }
            // Flushed after each message so that the log is there even if the process is ended
            // from outside.
            std::fflush(log);
        } else if (line.rfind("write ", 0) == 0) {
            // The text goes out without a newline after it.
            writeAll(1, line.substr(6));
        } else if (line.rfind("sleep ", 0) == 0) {
            ::usleep(static_cast<useconds_t>(std::atoi(line.c_str() + 6)) * 1000);
        } else if (line == "kill") {
            std::fflush(log);
            ::kill(::getpid(), SIGKILL);
        } else if (line.rfind("exit ", 0) == 0) {
            return std::atoi(line.c_str() + 5);
        }
    }
    return 0;
}

struct FakePluginEntry {
    // Runs before main as part of static initialization, so the script must need nothing from
    // other files' static objects. Without the script variable it does nothing and the tests run
    // as usual.
    FakePluginEntry() {
        const char *script = std::getenv(kScriptVar);
        if (script == nullptr) {
            return;
        }
        const char *logPath = std::getenv(kLogVar);
        FILE *log = logPath != nullptr ? std::fopen(logPath, "w") : nullptr;
        int code = runScript(script, log != nullptr ? log : stderr);
        if (log != nullptr) {
            std::fclose(log);
        }
        // Ends at once, without exit handlers or static destructors, which is why the log is
        // closed first.
        std::_Exit(code);
    }
} fakePluginEntry;

} // namespace

std::string fakePluginScriptEnv(const std::string &script) {
    return std::string(kScriptVar) + "=" + script;
}

std::string fakePluginLogEnv(const std::string &logPath) {
    return std::string(kLogVar) + "=" + logPath;
}

// Relies on Linux's /proc. readlink adds no terminating zero, so one byte of the buffer is kept
// for it. On failure the path is empty.
std::string fakePluginPath() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return {};
    }
    self[n] = '\0';
    return self;
}

} // namespace rimuhost
