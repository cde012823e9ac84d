// The operating-system calls of the plugin process for POSIX systems.
#include "os_aware/platform/platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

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
    bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                   pthread_create(&thread, &attributes, ThreadEntry, &call) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        return body(argument);
    }
    pthread_join(thread, nullptr);
    return call.result;
}

bool PlatformIsPathSeparator(char character) {
    return character == '/';
}

size_t PlatformPathRootLength(const char *path) {
    return path[0] == '/' ? 1 : 0;
}

bool PlatformMakeFolder(const char *path) {
    if (mkdir(path, 0777) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

int PlatformOpenOutputFile(const char *path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool PlatformFileIsRegular(std::FILE *file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}
