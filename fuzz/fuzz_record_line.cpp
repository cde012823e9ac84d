// Fuzz target: the playback record-line parser, for host and plugin labels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "os_aware/transport/osa_playback.h"
#include "base/gen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size block, so that AddressSanitizer sees any read past the line.
    char *line = static_cast<char *>(gen_alloc(size + 1, 1));
    memcpy(line, data, size);
    line[size] = '\0';
    for (bool fromHost : {true, false}) {
        size_t start = 0;
        size_t length = 0;
        int32_t result = PlaybackParseLine(line, size, fromHost, &start, &length);
        if (result == PLAYBACK_LINE_MESSAGE && (start > size || length > size - start)) {
            fprintf(stderr, "fuzz_record_line: message %zu+%zu outside a line of %zu bytes\n",
                    start, length, size);
            abort();
        }
    }
    gen_free(line);
    return 0;
}
