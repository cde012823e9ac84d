// The operating-system calls of the plugin process for POSIX systems.
#include "os_aware/platform.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

// Gives the plugin its POSIX calls for raw standard streams, a thread with a chosen stack, and
// paths and files. The stream calls retry only on EINTR and hand back short counts as they come,
// so the caller does any continuing. Errors travel in the return value and errno, which callers
// read right after the call.
int64_t PlatformStdinRead(char *buffer, size_t count) {
    ssize_t got = -1;
    for (int attempt = 0; attempt < PLATFORM_INTERRUPT_ATTEMPTS; ++attempt) {
        errno = 0;
        got = read(0, buffer, count);
        if (got >= 0 || errno != EINTR) {
            break;
        }
    }
    return got;
}

int64_t PlatformStdoutWrite(const char *text, size_t count) {
    ssize_t put = -1;
    for (int attempt = 0; attempt < PLATFORM_INTERRUPT_ATTEMPTS; ++attempt) {
        // A successful write leaves errno alone, so clearing it keeps an old error from being
        // taken for this call's.
        errno = 0;
        put = write(1, text, count);
        if (put >= 0 || errno != EINTR) {
            break;
        }
    }
    return put;
}

void PlatformStreamsSetUp() {
    // POSIX descriptors never translate line ends. A write to a closed pipe would raise
    // SIGPIPE; ignored, the write fails with EPIPE and the request loop reports it.
    signal(SIGPIPE, SIG_IGN);
}

namespace {

// Lives in PlatformRunWithStack's frame; the join there keeps it valid until the thread ends.
struct ThreadCall {
    PlatformThreadBody body;
    void *argument;
    int32_t result;
};

void *ThreadEntry(void *raw) {
    ThreadCall *call = static_cast<ThreadCall *>(raw);
    call->result = call->body(call->argument);
    return nullptr;
}

} // namespace

int32_t PlatformRunWithStack(size_t stackBytes, PlatformThreadBody body, void *argument) {
    ThreadCall call{body, argument, 0};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return body(argument);
    }
    pthread_t thread;
    // A stack size the system refuses skips thread creation, so the body still runs exactly once,
    // on the caller's thread.
    bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                   pthread_create(&thread, &attributes, ThreadEntry, &call) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        return body(argument);
    }
    pthread_join(thread, nullptr);
    return call.result;
}
