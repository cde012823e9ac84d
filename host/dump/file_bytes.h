// The bytes of a whole regular file, or why it cannot be had in words a message can use.
#pragma once

#include <string>

namespace rimuhost {

struct FileReadFailure {
    int errorNumber = 0; // errno's value; EISDIR for a directory, EINVAL for another non-file
    std::string what;    // "cannot open: No such file or directory", "is a directory", ...
};

// Reads the file at path whole. A directory, a FIFO, a device or a socket is refused without
// being read (a FIFO would wait for a writer): false with *failure.
bool readRegularFile(const std::string &path, std::string *bytes, FileReadFailure *failure);

} // namespace rimuhost
