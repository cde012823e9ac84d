// A test-only link in front of a GDB stub that behaves like a slow probe: every packet towards
// the stub waits a fixed delay before it is passed on, and what crossed is counted.
//
//   bench_delay_pipe DELAY_US COUNT_FILE COMMAND...
//
// runs COMMAND (the stub on its standard input and output, "qemu-system-arm ... -gdb stdio")
// and relays both directions. After every packet towards the stub COUNT_FILE holds one line
// about the packets since the target last resumed (the current stop's): how many, the "m"
// packets among them, and the fewest reads of at most 0x800 bytes that cover every byte those
// "m" packets asked for (adjacent and overlapping reads joined). With RIMU_DELAY_PIPE_LOG set
// to a file name, every packet towards the stub is appended to that file, one a line.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// QEMU's largest read: the least round trips are counted in reads of this size.
constexpr uint64_t kLargestRead = 0x800;

struct Counts {
    uint64_t packets = 0;
    uint64_t memoryReads = 0;
    std::map<uint64_t, uint64_t> bytes; // start -> end of the bytes read, disjoint, not touching
};

void addRange(Counts *c, uint64_t start, uint64_t end) {
    auto it = c->bytes.upper_bound(start);
    if (it != c->bytes.begin() && std::prev(it)->second >= start) {
        --it;
        start = it->first;
    }
    while (it != c->bytes.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = c->bytes.erase(it);
    }
    c->bytes[start] = end;
}

uint64_t leastReads(const Counts &c) {
    uint64_t reads = 0;
    for (const auto &[start, end] : c.bytes) {
        reads += (end - start + kLargestRead - 1) / kLargestRead;
    }
    return reads;
}

bool resumes(const std::string &payload) {
    char k = payload.empty() ? 0 : payload[0];
    if (k == 'c' || k == 'C' || k == 's' || k == 'S') {
        return true;
    }
    return payload.rfind("vCont;", 0) == 0 && payload.size() > 6 &&
           std::strchr("cCsS", payload[6]) != nullptr;
}

// One packet's payload towards the stub. A resume starts the counts of the next stop.
void countPacket(Counts *c, const std::string &payload) {
    static FILE *log = std::getenv("RIMU_DELAY_PIPE_LOG") != nullptr
                           ? std::fopen(std::getenv("RIMU_DELAY_PIPE_LOG"), "a")
                           : nullptr;
    if (log != nullptr) {
        std::fprintf(log, "%s\n", payload.c_str());
        std::fflush(log);
    }
    if (resumes(payload)) {
        *c = Counts{};
        return;
    }
    ++c->packets;
    unsigned long long addr = 0, length = 0;
    if (payload.size() > 1 && payload[0] == 'm' &&
        std::sscanf(payload.c_str() + 1, "%llx,%llx", &addr, &length) == 2 && length > 0) {
        ++c->memoryReads;
        addRange(c, addr, addr + length);
    }
}

void writeCounts(const char *path, const Counts &c) {
    if (FILE *f = std::fopen(path, "w")) {
        std::fprintf(f, "%llu %llu %llu\n", static_cast<unsigned long long>(c.packets),
                     static_cast<unsigned long long>(c.memoryReads),
                     static_cast<unsigned long long>(leastReads(c)));
        std::fclose(f);
    }
}

bool writeAll(int fd, const char *data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_delay_pipe DELAY_US COUNT_FILE COMMAND...\n");
        return 2;
    }
    const useconds_t delay = static_cast<useconds_t>(std::strtoul(argv[1], nullptr, 10));
    const char *countFile = argv[2];
    // exec: the stub itself is the child, so that the end of the link ends it.
    std::string command = "exec";
    for (int i = 3; i < argc; ++i) {
        command += " " + std::string(argv[i]);
    }
    int toStub[2], fromStub[2];
    if (pipe(toStub) != 0 || pipe(fromStub) != 0) {
        return 3;
    }
    signal(SIGPIPE, SIG_IGN);
    pid_t child = fork();
    if (child == 0) {
        dup2(toStub[0], 0);
        dup2(fromStub[1], 1);
        close(toStub[0]);
        close(toStub[1]);
        close(fromStub[0]);
        close(fromStub[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(toStub[0]);
    close(fromStub[1]);
    Counts counts;
    writeCounts(countFile, counts);
    std::string payload; // the packet towards the stub being read
    bool inPacket = false;
    char buffer[65536];
    pollfd fds[2] = {{0, POLLIN, 0}, {fromStub[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents != 0) {
            ssize_t n = read(fromStub[0], buffer, sizeof buffer);
            if (n <= 0 || !writeAll(1, buffer, static_cast<size_t>(n))) {
                break;
            }
        }
        if (fds[0].revents != 0) {
            ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bool packetEnded = false;
            for (ssize_t i = 0; i < n; ++i) {
                char b = buffer[i];
                if (!inPacket && b == '$') {
                    inPacket = true;
                    payload.clear();
                } else if (inPacket && b == '#') {
                    inPacket = false;
                    countPacket(&counts, payload);
                    packetEnded = true;
                } else if (inPacket) {
                    payload += b;
                }
            }
            if (packetEnded) {
                usleep(delay); // the link's time for the round trip
                writeCounts(countFile, counts);
            }
            if (!writeAll(toStub[1], buffer, static_cast<size_t>(n))) {
                break;
            }
        }
    }
    writeCounts(countFile, counts);
    close(toStub[1]);
    close(fromStub[0]);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}
