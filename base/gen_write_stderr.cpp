// The one platform-specific write: raw bytes to standard error without buffering or allocation.
#include <cerrno>
#include <unistd.h>

#include "base/gen_internal.h"

void gen_write_stderr(const char *bytes, size_t length) {
    while (length > 0) {
        ssize_t written = write(2, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}
