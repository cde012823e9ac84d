// The trivial peer of the round-trip baseline: for every whole message read from standard
// input it writes the next plugin message of a record file, as fast as a pipe allows.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_wire.h"

// The plugin lines of the record file, as (start, length) in the file's bytes: one read of
// the whole file and one pass over it, so the peer's start costs next to nothing.
bool LoadAnswers(const char *path, std::string *bytes,
                 std::vector<std::pair<size_t, size_t>> *answers) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    char chunk[1 << 16];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->append(chunk, n);
    }
    std::fclose(file);
    static const char kLabel[] = "PLUGIN: ";
    size_t line = 0;
    while (line < bytes->size()) {
        size_t end = bytes->find('\n', line);
        if (end == std::string::npos) {
            end = bytes->size();
        }
        if (bytes->compare(line, sizeof kLabel - 1, kLabel) == 0) {
            answers->emplace_back(line + sizeof kLabel - 1, end - line - (sizeof kLabel - 1));
        }
        line = end + 1;
    }
    return true;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_table_peer RECORD_FILE\n");
        return 2;
    }
    std::string bytes;
    std::vector<std::pair<size_t, size_t>> answers;
    if (!LoadAnswers(argv[1], &bytes, &answers)) {
        std::fprintf(stderr, "bench_table_peer: cannot read %s\n", argv[1]);
        return 2;
    }
    bench::MessageFramer framer;
    std::string message;
    size_t next = 0;
    static char chunk[65536];
    for (;;) {
        ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n <= 0) {
            return 0;
        }
        framer.feed(chunk, size_t(n));
        while (framer.next(&message) && next < answers.size()) {
            auto [start, length] = answers[next++];
            if (::write(1, bytes.data() + start, length) != ssize_t(length)) {
                return 3;
            }
        }
    }
}
