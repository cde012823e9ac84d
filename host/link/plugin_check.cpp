// Whether a path names a plugin program a host can start, and what to tell the user if not.
#include "host/link/plugin_check.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace rimuhost {

namespace {

// An ELF shared object without a program interpreter is a library, not a program (programs
// built as position-independent executables are shared objects too, but name their loader).
bool isSharedLibrary(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char *>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
        return false;
    }
    if (header.e_type != ET_DYN || header.e_phentsize != sizeof(Elf64_Phdr)) {
        return false;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        if (!in.read(reinterpret_cast<char *>(&segment), sizeof segment)) {
            return false;
        }
        if (segment.p_type == PT_INTERP) {
            return false;
        }
    }
    return true;
}

bool endsWith(const std::string &text, const char *suffix) {
    size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

bool checkPluginPath(const std::string &path, std::string *error) {
    const std::string hint =
        "; pass the plugin's executable (rimu_osa), which tarnsim starts as a process";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = "cannot find the plugin " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "the plugin " + path + " is not a regular file" + hint;
        return false;
    }
    if (endsWith(path, ".so") || endsWith(path, ".dll") || isSharedLibrary(path)) {
        *error = "the plugin " + path + " is a shared library" + hint;
        return false;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        *error = "cannot run the plugin " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace rimuhost
