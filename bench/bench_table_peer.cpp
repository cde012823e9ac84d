// The floor of the round trips: a peer that does strictly less than any plugin could. Before
// the first message it loads, from a record file, the length of every host message and the
// bytes the plugin answered to it; then for each host message it counts the bytes in (one read,
// more only when the pipe splits a message) and writes the recorded answer (one write). No
// parsing, no lookups.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_wire.h"

int main(int argc, char **argv) {
    std::vector<bench::RecordMessage> messages;
    if (argc != 2 || !bench::LoadRecord(argv[1], &messages)) {
        std::fprintf(stderr, "usage: bench_table_peer RECORD_FILE (readable)\n");
        return 2;
    }
    const std::vector<bench::Exchange> exchanges = bench::ExchangesOf(messages);
    static char chunk[1 << 16];
    size_t received = 0; // bytes read beyond the host messages already answered
    for (const bench::Exchange &exchange : exchanges) {
        while (received < exchange.host.size()) {
            ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n <= 0) {
                return 0;
            }
            received += size_t(n);
        }
        received -= exchange.host.size();
        if (!exchange.reply.empty() && ::write(1, exchange.reply.data(), exchange.reply.size()) !=
                                           ssize_t(exchange.reply.size())) {
            return 3;
        }
    }
    return 0;
}
