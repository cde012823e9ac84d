// POSIX calls the tests use that the mingw-w64 runtime lacks, force-included into every C++ file
// of the Windows build.
#pragma once

#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <io.h>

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
