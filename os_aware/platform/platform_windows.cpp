// The operating-system calls of the plugin process for Windows.
#include "os_aware/platform/platform.h"

#include <cerrno>
#include <climits>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// The runtime's _read and _write take an unsigned int count and return int.
unsigned int ClampCount(size_t count) {
    return count > size_t(INT_MAX) ? unsigned(INT_MAX) : unsigned(count);
}

} // namespace

int64_t PlatformStdinRead(char *buffer, size_t count) {
    int got = -1;
    for (int attempt = 0; attempt < PLATFORM_INTERRUPT_ATTEMPTS; ++attempt) {
        errno = 0;
        got = _read(0, buffer, ClampCount(count));
        if (got >= 0 || errno != EINTR) {
            break;
        }
    }
    return got;
}

int64_t PlatformStdoutWrite(const char *text, size_t count) {
    int put = -1;
    for (int attempt = 0; attempt < PLATFORM_INTERRUPT_ATTEMPTS; ++attempt) {
        errno = 0;
        put = _write(1, text, ClampCount(count));
        if (put >= 0 || errno != EINTR) {
            break;
        }
    }
    return put;
}

void PlatformStreamsSetUp() {
    // Descriptors start in text mode, which would turn "\r\n" into "\n" on reading, stop at
    // a ^Z byte and add carriage returns on writing: the framing and the recordings must see
    // exactly the bytes that travel. Standard error stays a text stream for the person.
    // A write to a pipe the host has closed fails by itself (no signal to ignore).
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
}

namespace {

struct ThreadCall {
    PlatformThreadBody body;
    void *argument;
    int32_t result;
};

DWORD WINAPI ThreadEntry(LPVOID raw) {
    ThreadCall *call = static_cast<ThreadCall *>(raw);
    call->result = call->body(call->argument);
    return 0;
}

} // namespace

int32_t PlatformRunWithStack(size_t stackBytes, PlatformThreadBody body, void *argument) {
    // The executable's main thread already reserves this much, but callers that load the
    // plugin (tests, other programs) may not: the thread reserves it itself and commits on use.
    ThreadCall call{body, argument, 0};
    HANDLE thread = CreateThread(nullptr, stackBytes, ThreadEntry, &call,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return body(argument);
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return call.result;
}

bool PlatformIsPathSeparator(char character) {
    return character == '/' || character == '\\';
}

size_t PlatformPathRootLength(const char *path) {
    // A share, \\server\share\ then the rest: neither the server nor the share can be made.
    if (PlatformIsPathSeparator(path[0]) && PlatformIsPathSeparator(path[1])) {
        size_t length = 2;
        for (int part = 0; part < 2; ++part) {
            while (path[length] != '\0' && !PlatformIsPathSeparator(path[length]))
                ++length;
            if (path[length] != '\0')
                ++length;
        }
        return length;
    }
    // A drive, C: or C:\ then the rest.
    if (path[0] != '\0' && path[1] == ':')
        return PlatformIsPathSeparator(path[2]) ? 3 : 2;
    return PlatformIsPathSeparator(path[0]) ? 1 : 0;
}

bool PlatformMakeFolder(const char *path) {
    if (_mkdir(path) == 0)
        return true;
    // A drive or a folder that is already there may answer other than EEXIST.
    int error = errno;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    errno = error == EEXIST ? ENOTDIR : error;
    return false;
}

int PlatformOpenOutputFile(const char *path) {
    // Not inherited, and binary: no "\r" is added before each "\n".
    return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_NOINHERIT | _O_BINARY,
                 _S_IREAD | _S_IWRITE);
}

bool PlatformFileIsRegular(std::FILE *file) {
    struct _stat64 info;
    return _fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}
