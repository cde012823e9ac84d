// One GDB connection: bytes in and out, framing, acknowledgements, and the serve loop.
#include "rimu_gdbserver/gdb_connection.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace rimugdb {

namespace rsp = rimuhost::rsp;

// Turns GDB's byte stream into calls on the server and frames the server's replies, with a poll
// loop that joins both to the descriptors. The constructor installs the reply callback, so the
// framing has to exist before the server sends. Replies, acknowledgements and repeats gather in
// pending_ in the order they arise, and takeOutput appends them to the caller's buffer, which the
// loop writes out once per round.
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
            // The acknowledgement is queued before the handler runs, so it precedes the reply. The
            // packet that turns acknowledgements off is itself still acknowledged, because the
            // mode changes only inside its handler.
            if (!server_.noAckMode()) {
                pending_ += '+';
            }
            server_.handlePacket(event.payload);
            break;
        case rsp::EventKind::Interrupt:
            server_.handleInterrupt();
            break;
        case rsp::EventKind::Nack:
            // Repeats the latest framed packet only; before the first reply lastSent_ is empty and
            // nothing is added.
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
            // This reply bypasses the server's callback, so lastSent_ is set here for a later Nack
            // to repeat.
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

// write may take only part of the bytes, so the loop goes on from what was taken. On false, some
// bytes may already have gone out.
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

} // namespace

// Each round waits for input, feeds GDB's bytes to the framing, looks for a stop of a running
// target and then writes what has gathered.
ConnectionEnd serveConnection(GdbServer &server, int inFd, int outFd, int interruptWaitMs) {
    ServerFraming framing(server);
    server.connect();
    std::string out;
    auto interruptedAt = std::chrono::steady_clock::time_point::max();
    bool interruptPending = false;
    for (;;) {
        if (server.targetGone()) {
            framing.takeOutput(&out);
            writeAll(outFd, out);
            return ConnectionEnd::TargetGone;
        }
        pollfd fds[2] = {{inFd, POLLIN, 0}, {server.upstreamFd(), POLLIN, 0}};
        // The stub too while stopped: its end is said at once.
        nfds_t count = server.upstreamFd() >= 0 ? 2 : 1;
        // While the target runs, a stop already read into the client shows in no descriptor: look
        // often.
        int rc = poll(fds, count, server.running() ? 20 : -1);
        // An interrupted poll falls through with rc at -1: the descriptor checks are skipped, but
        // a running target is still polled and output still written.
        if (rc < 0 && errno != EINTR) {
            return ConnectionEnd::Disconnected;
        }
        if (rc > 0 && count == 2 && !server.running() &&
            (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            server.checkUpstream();
        }
        // A hang-up or error also leads to read, so bytes still buffered are taken before the end
        // shows as n <= 0.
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
            // Noted before feed, since a packet in these bytes can itself resume the target.
            bool wasRunning = server.running();
            framing.feed(std::string_view(buffer, size_t(n)), &out);
            if (wasRunning && server.running() && !interruptPending &&
                std::string_view(buffer, size_t(n)).find('\x03') != std::string_view::npos) {
                // Only the first Ctrl-C starts the clock; with a limit of 2000 ms, a second one
                // after 1500 ms does not extend the wait.
                interruptPending = true;
                interruptedAt = std::chrono::steady_clock::now();
            }
        }
        if (server.running()) {
            // A zero wait takes a stop that is already there without holding up GDB's input; the
            // 20 ms poll above sets the pace.
            server.pollUpstream(0);
            if (!server.running()) {
                // Cleared once the target no longer runs, so the old deadline cannot strike after
                // the next resume.
                interruptPending = false;
            } else if (interruptPending && std::chrono::steady_clock::now() - interruptedAt >
                                               std::chrono::milliseconds(interruptWaitMs)) {
                // The stub took the interrupt and never stopped: it hangs.
                server.abandonUpstream(server.upstreamName() + ": no stop within " +
                                       std::to_string(interruptWaitMs) + " ms of the interrupt");
                // abandonUpstream queues a console message for GDB, and this return skips the
                // write at the end of the round.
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
            // takeOutput appends, so bytes left here would be sent again in the next round.
            out.clear();
        }
        // Tested after the write, so that the last reply, such as the OK to a detach, goes out
        // before the connection ends.
        if (server.sessionOver()) {
            return server.targetGone() ? ConnectionEnd::TargetGone : ConnectionEnd::Disconnected;
        }
    }
}

} // namespace rimugdb
