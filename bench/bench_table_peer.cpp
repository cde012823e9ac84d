// The trivial peer of the round-trip baseline: for every whole message read from standard
// input it writes the next plugin message of a record file, as fast as a pipe allows.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_wire.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_table_peer RECORD_FILE\n");
        return 2;
    }
    std::vector<bench::RecordMessage> messages;
    if (!bench::LoadRecord(argv[1], &messages)) {
        std::fprintf(stderr, "bench_table_peer: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<std::string> answers;
    for (const bench::RecordMessage &m : messages) {
        if (!m.fromHost) {
            answers.push_back(m.text);
        }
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
            const std::string &answer = answers[next++];
            if (::write(1, answer.data(), answer.size()) != ssize_t(answer.size())) {
                return 3;
            }
        }
    }
}
