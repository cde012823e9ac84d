// The bytes of a whole regular file, or why it cannot be had.
#include "host/dump/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rimuhost {

namespace {

// What a path that is not a regular file is, for the message.
struct KindName {
    mode_t type;
    const char *text;
};
constexpr KindName kNotFiles[] = {
    {S_IFDIR, "is a directory, not a file"},    {S_IFIFO, "is a FIFO, not a file"},
    {S_IFSOCK, "is a socket, not a file"},      {S_IFCHR, "is a character device, not a file"},
    {S_IFBLK, "is a block device, not a file"},
};

bool fail(FileReadFailure *failure, int number, std::string what) {
    failure->errorNumber = number;
    failure->what = std::move(what);
    return false;
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

} // namespace

bool readRegularFile(const std::string &path, std::string *bytes, FileReadFailure *failure) {
    // Not blocking: opening a FIFO would wait for a writer.
    Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        int number = errno;
        return fail(failure, number, std::string("cannot open: ") + std::strerror(number));
    }
    struct stat info {};
    if (fstat(file.fd, &info) != 0) {
        int number = errno;
        return fail(failure, number, std::string("cannot read: ") + std::strerror(number));
    }
    if (!S_ISREG(info.st_mode)) {
        for (const KindName &kind : kNotFiles) {
            if ((info.st_mode & S_IFMT) == kind.type) {
                return fail(failure, kind.type == S_IFDIR ? EISDIR : EINVAL, kind.text);
            }
        }
        return fail(failure, EINVAL, "is not a regular file");
    }
    bytes->clear();
    bytes->reserve(size_t(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int number = errno;
            return fail(failure, number, std::string("cannot read: ") + std::strerror(number));
        }
        if (n == 0) {
            return true;
        }
        bytes->append(buffer, size_t(n));
    }
}

} // namespace rimuhost
