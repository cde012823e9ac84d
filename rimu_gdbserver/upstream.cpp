// The upstream GDB stub reached through a pipe to a command (started without a shell) or TCP.
#include "rimu_gdbserver/upstream.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rimugdb {

namespace rsp = rimuhost::rsp;

namespace {

// A retransmitted packet is given up after this many refusals.
constexpr int kMaxResends = 3;

// Never negative, because poll() takes a negative time as no limit at all. Less than a millisecond
// left counts as 0.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// "HOST:PORT" (the last colon splits; "[::1]:1234" for IPv6).
bool splitHostPort(const std::string &where, std::string *host, std::string *port) {
    // In "[::1]:1234" the last colon is at 5, which leaves "[::1]" as the host; the brackets go
    // below because getaddrinfo takes the bare address.
    size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon + 1 == where.size()) {
        return false;
    }
    *host = where.substr(0, colon);
    *port = where.substr(colon + 1);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
        *host = host->substr(1, host->size() - 2);
    }
    return !host->empty();
}

} // namespace

// Walks the text once, adding to word until a blank outside quotes ends it. Quotes only switch how
// characters are taken, so a'b c'd is the one word "ab cd". On failure words may hold the words
// read so far.
bool splitCommandLine(std::string_view text, std::vector<std::string> *words,
                      std::string *error) {
    words->clear();
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words->push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        // Set before the quotes are looked at, so '' still gives an empty word; testing word for
        // being empty would lose it.
        inWord = true;
        if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) {
                *error = "the command has an unclosed ' quote";
                return false;
            }
            word.append(text.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // Before any other character the backslash itself is kept: "a\n" in quotes stays
                // a, backslash, n.
                if (text[j] == '\\' && j + 1 < text.size() &&
                    std::strchr("\"\\$`", text[j + 1]) != nullptr) {
                    ++j;
                }
                word.push_back(text[j]);
            }
            if (j >= text.size()) {
                *error = "the command has an unclosed \" quote";
                return false;
            }
            i = j;
        } else if (c == '\\' && i + 1 < text.size()) {
            word.push_back(text[++i]);
        } else {
            word.push_back(c);
        }
    }
    if (inWord) {
        words->push_back(word);
    }
    // Callers may rely on words[0] after success.
    if (words->empty()) {
        *error = "the command is empty";
        return false;
    }
    return true;
}

StubLink::~StubLink() {
    close();
}

void StubLink::close() {
    // Over TCP both descriptors are the same socket, which must be closed only once.
    if (writeFd_ >= 0 && writeFd_ != readFd_) {
        ::close(writeFd_);
    }
    if (readFd_ >= 0) {
        ::close(readFd_);
    }
    // Reset so that a second close(), such as the destructor's after an explicit one, finds
    // nothing to do.
    readFd_ = writeFd_ = -1;
    if (child_ > 0) {
        // The stub's process ends with the link (QEMU ends when its gdb stdio closes; a
        // command that does not is ended).
        int status = 0;
        // The pipes are closed already, so the command has seen the end of its input. It gets 50
        // waits of 10 ms, about half a second, before it is killed.
        for (int i = 0; i < 50; ++i) {
            if (waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                return;
            }
            usleep(10000);
        }
        kill(child_, SIGKILL);
        // Waits without WNOHANG, since the killed process must still be reaped or it would stay as
        // a zombie.
        waitpid(child_, &status, 0);
        child_ = -1;
    }
}

// Only the first failure is kept: later ones on a lost link are mostly its results and would hide
// the cause. Returns false so that callers can fail and return in one statement.
bool StubLink::fail(const std::string &what) {
    if (!lost_) {
        error_ = peer_ + ": " + what;
    }
    lost_ = true;
    return false;
}

bool StubLink::open(const std::string &where, int timeoutMs) {
    timeoutMs_ = timeoutMs;
    std::string text = where;
    size_t start = text.find_first_not_of(" \t");
    if (start != std::string::npos && text[start] == '|') {
        std::vector<std::string> words;
        std::string error;
        if (!splitCommandLine(std::string_view(text).substr(start + 1), &words, &error)) {
            // No command name is known yet, so the error names the option instead.
            peer_ = "--remote";
            return fail(error);
        }
        peer_ = words[0];
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the command from inheriting our ends. If it held the write end of
        // its own input, it would never see that input close.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
        }
        // The pointers are into the strings in words, which must stay unchanged until execvp has
        // used them.
        std::vector<char *> argv;
        for (std::string &w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            return fail(std::string("cannot start: ") + std::strerror(errno));
        }
        if (pid == 0) {
            // The copies dup2 makes do not carry close-on-exec, so standard input and output
            // survive execvp while the pipe descriptors close.
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            execvp(argv[0], argv.data());
            const char *reason = std::strerror(errno);
            (void)!write(2, "rimu-gdbserver: cannot run ", 27);
            (void)!write(2, argv[0], std::strlen(argv[0]));
            (void)!write(2, ": ", 2);
            (void)!write(2, reason, std::strlen(reason));
            (void)!write(2, "\n", 1);
            // _exit and the plain writes above leave alone the stdio buffers copied by fork, which
            // exit would flush a second time. 127 is the shell's code for a command that was not
            // found.
            _exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // With the child's ends closed here, the read end reports end of file once the command
        // exits; our own copy of its output end would prevent that.
        child_ = pid;
        writeFd_ = toChild[1];
        readFd_ = fromChild[0];
    } else {
        peer_ = text;
        std::string host;
        std::string port;
        if (!splitHostPort(text, &host, &port)) {
            return fail("not \"| COMMAND\" nor HOST:PORT");
        }
        // The zeroed family allows both IPv4 and IPv6 addresses.
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
            return fail(gai_strerror(rc));
        }
        int fd = -1;
        std::string reason = "no address";
        // Tries the addresses in turn until one connects. The error text comes from the last
        // connect that failed.
        for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
            fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                reason = std::strerror(errno);
                ::close(fd);
                fd = -1;
            }
        }
        freeaddrinfo(found);
        if (fd < 0) {
            return fail("cannot connect: " + reason);
        }
        readFd_ = writeFd_ = fd;
    }
    // Makes a write to a closed stub return EPIPE, which writeAll reports, instead of ending the
    // server. It comes after the fork because an ignored signal stays ignored through exec.
    signal(SIGPIPE, SIG_IGN);
    return handshake();
}

// Reads one annex piece by piece, with the unescaped size so far as the next offset: after a first
// piece of 0x7f0 bytes the next request starts at 0x7f0. False with lost_ unset means that the
// stub has no such annex or refused it.
bool StubLink::readAnnex(const std::string &name, std::string *text) {
    text->clear();
    for (;;) {
        std::string reply;
        // Ask for at most what the stub's packets carry.
        size_t chunk = packetSize_ > 16 ? packetSize_ - 16 : 0x7f0;
        if (!exchange("qXfer:features:read:" + name + ":" + rsp::hexNumber(text->size()) + "," +
                          rsp::hexNumber(chunk),
                      &reply)) {
            return false;
        }
        if (reply.empty() || (reply[0] != 'm' && reply[0] != 'l')) {
            return false;
        }
        std::string data;
        if (!rsp::unescapeBinary(std::string_view(reply).substr(1), &data)) {
            return fail("a broken qXfer reply");
        }
        *text += data;
        // 'l' marks the last piece and 'm' says that more follows. An empty 'm' also ends the
        // loop, since the offset would not move and the same request would repeat forever.
        if (reply[0] == 'l' || data.empty()) {
            return true;
        }
    }
}

// Learns what the server needs before the first use of the link. qSupported goes first because its
// PacketSize sets the piece size in readAnnex.
bool StubLink::handshake() {
    if (!exchange("qSupported:multiprocess+;vContSupported+;xmlRegisters=arm", &features_)) {
        return false;
    }
    size_t at = features_.find("PacketSize=");
    if (at != std::string::npos) {
        uint64_t size = 0;
        size_t end = features_.find(';', at);
        // "PacketSize=" is 11 characters, so "PacketSize=3fff;..." leaves the hex digits "3fff",
        // 16383 bytes. A value that does not parse or is below 64 leaves the default in place.
        std::string digits = features_.substr(at + 11, end == std::string::npos
                                                           ? std::string::npos
                                                           : end - at - 11);
        if (rsp::parseHexNumber(digits, &size) && size >= 64) {
            packetSize_ = size;
        }
    }
    std::string reply;
    // Thread 0 lets the stub choose any thread for the g below. Only the loss of the link matters;
    // the reply's content is not looked at.
    if (!exchange("Hg0", &reply)) {
        return false;
    }
    if (features_.find("qXfer:features:read+") != std::string::npos) {
        std::vector<std::string> pending = {"target.xml"};
        // Works first in, first out: the includes of target.xml are read before those nested in
        // them. Names are not compared with earlier ones, so the limit of 32 is what ends a
        // description that includes itself.
        while (!pending.empty() && descNames_.size() < 32) {
            std::string name = pending.front();
            pending.erase(pending.begin());
            std::string text;
            if (!readAnnex(name, &text)) {
                // A refused annex is passed over and the rest still read; only a lost link ends
                // the handshake.
                if (lost_) {
                    return false;
                }
                continue;
            }
            descNames_.push_back(name);
            descTexts_.push_back(text);
            size_t inc = 0;
            while ((inc = text.find("<xi:include", inc)) != std::string::npos) {
                size_t href = text.find("href=\"", inc);
                // Skips the 6 characters of href=" and finds the closing quote. Without one the
                // scan of this text stops, and the includes already queued stay.
                size_t end = href == std::string::npos ? href : text.find('"', href + 6);
                if (end == std::string::npos) {
                    break;
                }
                pending.push_back(text.substr(href + 6, end - href - 6));
                inc = end;
            }
        }
    }
    if (!exchange("g", &reply)) {
        return false;
    }
    // Two hex digits make a byte, so 136 digits give 68. An error, an empty reply or an odd length
    // keeps the default.
    if (!reply.empty() && reply[0] != 'E' && reply.size() % 2 == 0) {
        gBytes_ = reply.size() / 2;
    }
    return true;
}

// A pipe or socket may take only part of the bytes, so the rest is offered again until all have
// gone.
bool StubLink::writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(writeFd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail(std::string("the connection closed: ") + std::strerror(errno));
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// Waits for bytes once and feeds them to the parser. False with *timedOut means nothing came, or a
// signal interrupted the wait, so callers look at the time left to tell the two apart; false
// without it means the link is lost.
bool StubLink::fill(int timeoutMs, bool *timedOut) {
    *timedOut = false;
    pollfd p{readFd_, POLLIN, 0};
    int rc = poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) {
        *timedOut = true;
        return false;
    }
    if (rc == 0) {
        *timedOut = true;
        return false;
    }
    char buffer[65536];
    ssize_t n = read(readFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
        *timedOut = true;
        return false;
    }
    // A read of 0 after poll() reported the descriptor is the end of the stream.
    if (n <= 0) {
        return fail("the stub closed the connection");
    }
    parser_.feed(std::string_view(buffer, size_t(n)));
    return true;
}

bool StubLink::receive(int timeoutMs, std::string *payload, bool *timedOut) {
    *timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        rsp::Event event;
        // Events already parsed come before any wait: one read can bring several packets, and
        // poll() knows nothing of those in the parser.
        while (parser_.next(&event)) {
            switch (event.kind) {
            case rsp::EventKind::Packet:
                if (!writeAll("+")) {
                    return false;
                }
                if (std::string text; rsp::decodeConsoleOutput(event.payload, &text)) {
                    console_ += text;
                    // Goes on with the next event, so console output is never returned as the
                    // reply; the deadline stays as it was.
                    continue;
                }
                *payload = std::move(event.payload);
                return true;
            case rsp::EventKind::BadChecksum:
                // Asks the stub to send the packet again; the repeat arrives as a new event.
                if (!writeAll("-")) {
                    return false;
                }
                break;
            case rsp::EventKind::Malformed:
            case rsp::EventKind::Oversized:
                return fail("the stub sent a broken packet");
            default:
                break; // acks, notifications and stray output need nothing
            }
        }
        // Keeps a call on a link that is already lost from polling a dead descriptor.
        if (lost_) {
            return false;
        }
        if (!fill(remainingMs(deadline), timedOut)) {
            if (*timedOut && remainingMs(deadline) > 0) {
                continue; // interrupted by a signal
            }
            return false;
        }
    }
}

// Returns once the packet is acknowledged, not once it is answered. Only a refusal causes a
// resend; silence until the deadline ends the link.
bool StubLink::send(std::string_view packet) {
    if (lost_) {
        return false;
    }
    std::string framed = rsp::framePacket(packet);
    // Counted once per packet, outside the loop, so resends do not add to it.
    ++packetsSent_;
    // Attempt 0 is the first sending, so 3 resends make 4 in all, the number in the error below.
    for (int attempt = 0; attempt <= kMaxResends; ++attempt) {
        if (!writeAll(framed)) {
            return false;
        }
        // The acknowledgement: '+' or '-' (send again).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
        for (;;) {
            rsp::Event event;
            bool acked = false;
            bool nacked = false;
            // Look only for the ack: a packet before it stays for receive().
            while (!acked && !nacked && parser_.next(&event)) {
                if (event.kind == rsp::EventKind::Ack) {
                    acked = true;
                } else if (event.kind == rsp::EventKind::Nack) {
                    nacked = true;
                } else if (event.kind == rsp::EventKind::Packet) {
                    // A stub that sends its reply without an ack first: treat as acked.
                    held_.push_back(std::move(event.payload));
                    acked = true;
                }
            }
            if (acked) {
                return true;
            }
            if (nacked) {
                break;
            }
            bool timedOut = false;
            if (!fill(remainingMs(deadline), &timedOut)) {
                // A signal can end the wait early; with time left the loop simply waits again for
                // the ack.
                if (timedOut && remainingMs(deadline) == 0) {
                    return fail("no answer within " + std::to_string(timeoutMs_) + " ms");
                }
                if (lost_) {
                    return false;
                }
            }
        }
    }
    return fail("the stub refused a packet " + std::to_string(kMaxResends + 1) + " times");
}

bool StubLink::exchange(std::string_view packet, std::string *reply) {
    if (!send(packet)) {
        return false;
    }
    // send() may have taken the reply while it looked for the ack. Waiting in receive() for it
    // would run into the time limit.
    if (!held_.empty()) {
        *reply = std::move(held_.front());
        held_.erase(held_.begin());
        return true;
    }
    bool timedOut = false;
    if (receive(timeoutMs_, reply, &timedOut)) {
        return true;
    }
    if (timedOut) {
        // Running out of time loses the link here: a late reply would otherwise be taken as the
        // answer to the next packet.
        return fail("no answer within " + std::to_string(timeoutMs_) + " ms");
    }
    return false;
}

bool StubLink::resume(std::string_view packet) {
    // The target runs from here on and the next packet due is the stop reply, so waitStop has to
    // follow rather than an exchange.
    return send(packet);
}

bool StubLink::interrupt() {
    // The interrupt is a bare byte with no frame or checksum, so no ack is awaited; its effect
    // shows as a stop reply in waitStop.
    return !lost_ && writeAll("\x03");
}

WaitResult StubLink::waitStop(int timeoutMs, std::string *reply) {
    // A stop reply that came in place of the ack to resume() is waiting here.
    if (!held_.empty()) {
        *reply = std::move(held_.front());
        held_.erase(held_.begin());
        return WaitResult::Stopped;
    }
    bool timedOut = false;
    if (receive(timeoutMs, reply, &timedOut)) {
        return WaitResult::Stopped;
    }
    // Unlike in exchange, time running out is no failure: the target may run for as long as it
    // likes, and the caller can ask again.
    return lost_ ? WaitResult::Lost : WaitResult::Running;
}

std::string StubLink::takeConsole() {
    std::string out;
    // The swap leaves console_ empty, so each piece of output is handed out once.
    out.swap(console_);
    return out;
}

} // namespace rimugdb
