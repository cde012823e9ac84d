// One GDB connection: bytes in and out, framing, acknowledgements, and the serve loop.
#include "rimu_gdbserver/gdb_connection.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace rimugdb {

namespace rsp = rimuhost::rsp;

ServerFraming::ServerFraming(GdbServer &server) : server_(server), parser_(kServerPacketSize) {
    server_.reply = [this](std::string_view payload) {
        lastSent_ = rsp::framePacket(payload);
        pending_ += lastSent_;
    };
}

void ServerFraming::takeOutput(std::string *out) {
    *out += pending_;
    pending_.clear();
}

void ServerFraming::feed(std::string_view bytes, std::string *out) {
    parser_.feed(bytes);
    rsp::Event event;
    while (parser_.next(&event)) {
        switch (event.kind) {
        case rsp::EventKind::Packet:
            if (!server_.noAckMode()) {
                pending_ += '+';
            }
            server_.handlePacket(event.payload);
            break;
        case rsp::EventKind::Interrupt:
            server_.handleInterrupt();
            break;
        case rsp::EventKind::Nack:
            pending_ += lastSent_;
            break;
        case rsp::EventKind::BadChecksum:
        case rsp::EventKind::Malformed:
            pending_ += '-';
            break;
        case rsp::EventKind::Oversized:
            // Longer than the PacketSize the server announced: taken, and refused.
            ++refused_;
            std::fprintf(stderr,
                         "rimu-gdbserver: a packet longer than the %zu bytes announced "
                         "(PacketSize=%zx) was refused\n",
                         kServerPacketSize, kServerPacketSize);
            if (!server_.noAckMode()) {
                pending_ += '+';
            }
            lastSent_ = rsp::framePacket("E01");
            pending_ += lastSent_;
            break;
        default:
            break; // acks, notifications and stray bytes need nothing
        }
    }
    takeOutput(out);
}

namespace {

bool writeAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// What a second GDB gets while one is attached: an error reply to its first packet, which GDB
// prints ("Remote failure reply: E.rimu-gdbserver ..."), then the end of the connection.
constexpr char kBusyReply[] = "E.rimu-gdbserver serves one GDB at a time and another is attached";
// How long a refused GDB may take to send its first packet.
constexpr int kRefusalWaitMs = 3000;

std::string peerText(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) == 0) {
        getnameinfo(reinterpret_cast<sockaddr *>(&peer), size, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV);
    }
    return std::string(host) + ":" + port;
}

// GDBs that connected while another one is attached, until each has its refusal.
class Refusals {
  public:
    ~Refusals() {
        for (Waiting &w : waiting_) {
            close(w.fd);
        }
    }
    void take(int listenerFd) {
        int fd = accept4(listenerFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        std::fprintf(stderr, "rimu-gdbserver: refused a second GDB from %s: one is attached\n",
                     peerText(fd).c_str());
        waiting_.push_back(
            {fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefusalWaitMs), {}});
    }
    void addTo(std::vector<pollfd> *fds) const {
        for (const Waiting &w : waiting_) {
            fds->push_back({w.fd, POLLIN, 0});
        }
    }
    // Reads what came; answers a whole first packet and lets go of it and of those that
    // closed or waited too long.
    void serve() {
        auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < waiting_.size();) {
            Waiting &w = waiting_[i];
            char buffer[4096];
            ssize_t n = read(w.fd, buffer, sizeof buffer);
            bool done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || now > w.until;
            if (n > 0) {
                w.bytes.append(buffer, size_t(n));
                size_t hash = w.bytes.find('#', w.bytes.find('$'));
                if (w.bytes.find('$') != std::string::npos && hash != std::string::npos &&
                    w.bytes.size() >= hash + 3) {
                    std::string answer = "+" + rsp::framePacket(kBusyReply);
                    ssize_t ignored = write(w.fd, answer.data(), answer.size());
                    (void)ignored;
                    done = true;
                }
            }
            if (done) {
                close(w.fd);
                waiting_.erase(waiting_.begin() + long(i));
            } else {
                ++i;
            }
        }
    }
    bool empty() const { return waiting_.empty(); }

  private:
    struct Waiting {
        int fd;
        std::chrono::steady_clock::time_point until;
        std::string bytes;
    };
    std::vector<Waiting> waiting_;
};

// While no GDB is attached: console output goes to standard error, stop replies nowhere.
void replyToStandardError(GdbServer &server) {
    server.reply = [](std::string_view payload) {
        std::string text;
        if (payload.size() > 1 && payload[0] == 'O' && payload != "OK" &&
            rsp::hexDecodeText(payload.substr(1), &text)) {
            std::fputs(text.c_str(), stderr);
        }
    };
}

// The target still runs from the GDB before: it is stopped before the new GDB looks at it. The
// stop is the server's own, not the new GDB's: no reply goes out for it.
void stopLeftRunning(GdbServer &server, int interruptWaitMs) {
    if (!server.running()) {
        return;
    }
    replyToStandardError(server);
    server.handleInterrupt();
    server.pollUpstream(interruptWaitMs);
    if (server.running()) {
        server.abandonUpstream(server.upstreamName() + ": no stop within " +
                               std::to_string(interruptWaitMs) +
                               " ms of the interrupt when GDB connected");
    }
}

} // namespace

int acceptNextGdb(GdbServer &server, int listenerFd) {
    replyToStandardError(server); // no GDB to answer
    for (;;) {
        if (server.targetGone()) {
            return -1;
        }
        pollfd fds[2] = {{listenerFd, POLLIN, 0}, {server.upstreamFd(), POLLIN, 0}};
        nfds_t count = server.running() && server.upstreamFd() >= 0 ? 2 : 1;
        int rc = poll(fds, count, server.running() ? 200 : -1);
        if (rc < 0 && errno != EINTR) {
            return -1;
        }
        if (server.running()) {
            server.pollUpstream(0); // the stub's end, or a stop (an exit) while nobody looks
            if (server.targetGone()) {
                return -1;
            }
        }
        if (rc > 0 && (fds[0].revents & POLLIN) != 0) {
            int fd = accept4(listenerFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 || (errno != EINTR && errno != ECONNABORTED)) {
                return fd;
            }
        }
    }
}

ConnectionEnd serveConnection(GdbServer &server, int inFd, int outFd, int interruptWaitMs,
                              int listenerFd) {
    stopLeftRunning(server, interruptWaitMs);
    if (server.targetGone()) {
        return ConnectionEnd::TargetGone;
    }
    ServerFraming framing(server);
    // The framing goes with this connection: nothing may reach it after.
    struct Unhook {
        GdbServer &server;
        ~Unhook() { server.reply = nullptr; }
    } unhook{server};
    Refusals refusals;
    server.connect();
    std::string out;
    auto interruptedAt = std::chrono::steady_clock::time_point::max();
    bool interruptPending = false;
    std::vector<pollfd> fds;
    for (;;) {
        if (server.targetGone()) {
            framing.takeOutput(&out);
            writeAll(outFd, out);
            return ConnectionEnd::TargetGone;
        }
        fds.assign({{inFd, POLLIN, 0}, {listenerFd, POLLIN, 0}});
        refusals.addTo(&fds);
        // The stub too, while stopped as well: its end is said at once.
        size_t upstreamAt = fds.size();
        if (server.upstreamFd() >= 0) {
            fds.push_back({server.upstreamFd(), POLLIN, 0});
        }
        // While the target runs, a stop already read into the client shows in no descriptor: look
        // often; a refused GDB gets its answer or its end in time.
        int wait = server.running() ? 20 : !refusals.empty() ? 200 : -1;
        int rc = poll(fds.data(), nfds_t(fds.size()), wait);
        if (rc < 0 && errno != EINTR) {
            return ConnectionEnd::Disconnected;
        }
        if (rc > 0 && upstreamAt < fds.size() && !server.running() &&
            (fds[upstreamAt].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            server.checkUpstream();
        }
        if (rc > 0 && listenerFd >= 0 && (fds[1].revents & POLLIN) != 0) {
            refusals.take(listenerFd);
        }
        refusals.serve();
        if (rc > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[16384];
            ssize_t n = read(inFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // GDB went away. A running target is stopped, so the next GDB finds it halted.
                if (server.running()) {
                    server.handleInterrupt();
                    server.pollUpstream(interruptWaitMs);
                }
                return server.targetGone() ? ConnectionEnd::TargetGone
                                           : ConnectionEnd::Disconnected;
            }
            bool wasRunning = server.running();
            framing.feed(std::string_view(buffer, size_t(n)), &out);
            if (wasRunning && server.running() && !interruptPending &&
                std::string_view(buffer, size_t(n)).find('\x03') != std::string_view::npos) {
                interruptPending = true;
                interruptedAt = std::chrono::steady_clock::now();
            }
        }
        if (server.running()) {
            server.pollUpstream(0);
            if (!server.running()) {
                interruptPending = false;
            } else if (interruptPending && std::chrono::steady_clock::now() - interruptedAt >
                                               std::chrono::milliseconds(interruptWaitMs)) {
                // The stub took the interrupt and never stopped: it hangs.
                server.abandonUpstream(server.upstreamName() + ": no stop within " +
                                       std::to_string(interruptWaitMs) + " ms of the interrupt");
                framing.takeOutput(&out);
                writeAll(outFd, out);
                return ConnectionEnd::TargetGone;
            }
        }
        framing.takeOutput(&out);
        if (!out.empty()) {
            if (!writeAll(outFd, out)) {
                return ConnectionEnd::Disconnected;
            }
            out.clear();
        }
        if (server.sessionOver()) {
            return server.targetGone() ? ConnectionEnd::TargetGone : ConnectionEnd::Disconnected;
        }
    }
}

} // namespace rimugdb
