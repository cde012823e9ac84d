// The bytes of a whole regular file, read or mapped, or why it cannot be had.
#include "host/dump/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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

// Opens path for reading when it is a regular file; -1 with *failure otherwise.
int openRegularFile(const std::string &path, struct stat *info, FileReadFailure *failure) {
    // Not blocking: opening a FIFO would wait for a writer.
    Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        int number = errno;
        fail(failure, number, std::string("cannot open: ") + std::strerror(number));
        return -1;
    }
    if (fstat(file.fd, info) != 0) {
        int number = errno;
        fail(failure, number, std::string("cannot read: ") + std::strerror(number));
        return -1;
    }
    if (!S_ISREG(info->st_mode)) {
        for (const KindName &kind : kNotFiles) {
            if ((info->st_mode & S_IFMT) == kind.type) {
                fail(failure, kind.type == S_IFDIR ? EISDIR : EINVAL, kind.text);
                return -1;
            }
        }
        fail(failure, EINVAL, "is not a regular file");
        return -1;
    }
    int fd = file.fd;
    file.fd = -1;
    return fd;
}

} // namespace

bool readRegularFile(const std::string &path, std::string *bytes, FileReadFailure *failure) {
    struct stat info {};
    Descriptor file{openRegularFile(path, &info, failure)};
    if (file.fd < 0) {
        return false;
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

std::shared_ptr<const MappedFile> MappedFile::map(const std::string &path,
                                                  FileReadFailure *failure) {
    struct stat info {};
    Descriptor file{openRegularFile(path, &info, failure)};
    if (file.fd < 0) {
        return nullptr;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    if (size == 0) {
        return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0));
    }
    void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, file.fd, 0);
    if (data == MAP_FAILED) {
        int number = errno;
        fail(failure, number, std::string("cannot read: ") + std::strerror(number));
        return nullptr;
    }
    return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<char *>(data), size));
}

MappedFile::~MappedFile() {
    if (data_) {
        munmap(data_, size_);
    }
}

} // namespace rimuhost
