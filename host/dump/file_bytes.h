// The bytes of a whole regular file, read or mapped once, or why it cannot be had in words a
// message can use.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace rimuhost {

struct FileReadFailure {
    int errorNumber = 0; // errno's value; EISDIR for a directory, EINVAL for another non-file
    std::string what;    // "cannot open: No such file or directory", "is a directory", ...
};

// Reads the file at path whole. A directory, a FIFO, a device or a socket is refused without
// being read (a FIFO would wait for a writer): false with *failure.
bool readRegularFile(const std::string &path, std::string *bytes, FileReadFailure *failure);

// A regular file mapped whole, shared by every reader of its bytes so that the file is opened
// once. The pages are private to this process: a reader that writes into them (libelf may
// convert in place) changes its own copy, never the file.
class MappedFile {
  public:
    // The same refusals as readRegularFile, in the same words.
    static std::shared_ptr<const MappedFile> map(const std::string &path, FileReadFailure *failure);
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile();

    std::string_view bytes() const { return {data_, size_}; }
    // The same bytes, for readers that take a writable image (libelf's elf_memory).
    char *image() const { return data_; }

  private:
    MappedFile(char *data, size_t size) : data_(data), size_(size) {}

    char *data_ = nullptr;
    size_t size_ = 0;
};

} // namespace rimuhost
