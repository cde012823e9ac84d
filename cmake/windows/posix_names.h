// POSIX spellings the mingw-w64 runtime lacks, force-included into every C++ file of the Windows
// build.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// A descriptor opened with O_CLOEXEC is private to the process: on Windows that is a handle
// children do not inherit. Such files are the plugin's own output (the event-log dump), which
// must hold exactly the bytes written, so they are binary as well (no "\r" added before "\n").
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif

// Windows directories carry no permission bits.
inline int mkdir(const char *path, int /*mode*/) {
    return _mkdir(path);
}

inline int setenv(const char *name, const char *value, int overwrite) {
    if (!overwrite && std::getenv(name) != nullptr) {
        return 0;
    }
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

// Setting a variable to the empty text removes it from the environment.
inline int unsetenv(const char *name) {
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

inline char *mkdtemp(char *pattern) {
    if (_mktemp_s(pattern, std::strlen(pattern) + 1) != 0 || _mkdir(pattern) != 0) {
        return nullptr;
    }
    return pattern;
}
