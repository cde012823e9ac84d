// A client of a GDB remote-protocol stub over a child's standard streams or TCP.
#include "host/access/rsp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>


namespace rimuhost {

namespace {

// A frame may be sent again this often after a "-", and a bad frame asked for again this often.
constexpr int kMaxRetries = 3;
// Annexes of a description and their bytes, against a stub that never stops including.
constexpr size_t kMaxAnnexes = 64;
constexpr size_t kMaxDescriptionBytes = 1 << 20;
// How long an ending child gets for each step: after "k", then after SIGTERM.
constexpr int kChildEndMs = 500;
constexpr int kChildTermMs = 1000;
// A reply quoted in an error is cut to this length.
constexpr size_t kQuoteLength = 60;

// The steady clock keeps deadlines right when the system's time is changed.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A deadline in the past gives 0, which lets poll look once without waiting; a negative number
// would make it wait without end. The upper cap keeps the result inside an int.
int remainingMs(int64_t deadlineMs) {
    int64_t left = deadlineMs - nowMs();
    return left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

// Makes a stub's bytes printable on one line: a newline comes out as \x0a. The length limit counts
// bytes of the input, so escapes can make the result longer.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text.substr(0, kQuoteLength)) {
        // Without the cast, bytes from 0x80 up could be negative as char and would be taken for
        // control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    if (text.size() > kQuoteLength) {
        out += "...";
    }
    return out + "\"";
}

// The flags already set on the descriptor are kept.
bool setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The value of "name:value;" pairs of a T stop reply.
void readStopPairs(std::string_view pairs, StopReply *out) {
    // The names that tell why the target stopped. Other pairs, such as register values, are passed
    // over.
    static const char *const kReasons[] = {"watch", "rwatch", "awatch", "swbreak", "hwbreak"};
    while (!pairs.empty()) {
        // "thread:1;watch:20000010;" is taken as two pairs; a last pair without its ';' is
        // accepted too.
        size_t end = pairs.find(';');
        std::string_view pair = pairs.substr(0, end);
        pairs = end == std::string_view::npos ? std::string_view() : pairs.substr(end + 1);
        size_t colon = pair.find(':');
        std::string_view name = pair.substr(0, colon);
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : pair.substr(colon + 1);
        if (name == "thread") {
            out->thread = value;
            continue;
        }
        for (const char *reason : kReasons) {
            if (name == reason) {
                out->reason = reason;
                uint64_t addr = 0;
                // swbreak and hwbreak usually come with an empty value; watchAddress is set only
                // from a value that parses as hex.
                if (rsp::parseHexNumber(value, &addr)) {
                    out->watchAddress = addr;
                }
            }
        }
    }
}

} // namespace

// Accepts T, S, W and X replies: "T05thread:1;" gives kind T, signal 5 and thread "1". For W the
// signal field holds the exit status.
bool parseStopReply(std::string_view text, StopReply *out) {
    if (text.size() < 3 || std::string_view("TSWX").find(text[0]) == std::string_view::npos) {
        return false;
    }
    std::string_view digits = text.substr(1, 2);
    // The number ends at the first ';'. In "W00;process:1" that is at index 3, so the two
    // characters "00" are taken.
    if (text[0] == 'W' || text[0] == 'X') {
        // "W00" or "W00;process:1"
        digits = text.substr(1, text.find(';') == std::string_view::npos ? std::string_view::npos
                                                                          : text.find(';') - 1);
    }
    uint64_t value = 0;
    if (!rsp::parseHexNumber(digits, &value) || value > 0xff) {
        return false;
    }
    *out = StopReply();
    out->kind = text[0];
    out->signal = static_cast<unsigned>(value);
    out->text = text;
    if (text[0] == 'T') {
        readStopPairs(text.substr(3), out);
    } else if (text[0] == 'S' && text.size() != 3) {
        // An S reply is a letter and two digits, nothing more.
        return false;
    }
    return true;
}

// Splits like a shell but expands nothing. Quoted and plain parts that touch form one word: a"b
// c"d gives ab cd. After a false, *words may hold the words found before the error.
bool splitCommandWords(std::string_view line, std::vector<std::string> *words,
                       std::string *error) {
    words->clear();
    std::string word;
    // Kept apart from word.empty() so that '' counts as a word, an empty argument.
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words->push_back(std::move(word));
                // A string that was moved from has no defined content, so it is emptied before it
                // is used again.
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        // Between single quotes each character stands for itself, a backslash included.
        if (c == '\'') {
            size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                *error = "the command has an unclosed ' quote";
                return false;
            }
            word.append(line.substr(i + 1, end - i - 1));
            // Leaves i on the closing quote; the loop's own step moves past it.
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == line.size()) {
                    *error = "the command has an unclosed \" quote";
                    return false;
                }
                if (line[i] == '"') {
                    break;
                }
                // Inside double quotes a backslash escapes only these four characters. Before
                // others it stays, so "\n" gives a backslash and an n.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                word += line[i];
            }
        } else if (c == '\\') {
            // Outside quotes a backslash takes the next character as it is, so an escaped blank
            // does not end the word.
            if (i + 1 == line.size()) {
                *error = "the command ends in a lone backslash";
                return false;
            }
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (inWord) {
        words->push_back(std::move(word));
    }
    if (words->empty()) {
        *error = "the command is empty";
        return false;
    }
    return true;
}

// Asks a stopped child to leave, then closes the connection and reaps the child. A stub reached
// over TCP gets no "k" here; its connection is just closed. connected() is tested twice because
// quitChild can lose the connection.
RspClient::~RspClient() {
    if (child_ > 0 && connected() && !running_ && !quitChild() && connected()) {
        // A stub without a quit command leaves on "k".
        writeBytes(rsp::framePacket("k"));
    }
    // Closed before the wait, so that a child which leaves at the end of its input can do so
    // without a signal.
    closeConnection();
    endChild();
}

// A child we started ends through its own monitor's "quit": QEMU then exits without a word,
// where "k" makes it print that the stub terminated it. True when the child went.
bool RspClient::quitChild() {
    // monitor takes its deadline from timeoutMs_, so the limit is lowered for this call and put
    // back afterwards.
    int saved = timeoutMs_;
    timeoutMs_ = std::min(timeoutMs_, kChildEndMs);
    std::string output;
    bool quitting = monitor("quit", &output);
    timeoutMs_ = saved;
    // The child may close its side before it answers; that counts as gone.
    if (!connected()) {
        return true;
    }
    if (!quitting) {
        return false; // no such command: the stub stays
    }
    // QEMU answers first, then shuts down: its exit reply ("W00") or its end of the stream.
    std::string reply;
    // The last argument keeps a time-out from being a loss: if the child stays, the connection is
    // still usable and the caller can try "k".
    if (readReply(&reply, nowMs() + kChildEndMs, "quit", nullptr, false) &&
        (reply.rfind('W', 0) == 0 || reply.rfind('X', 0) == 0)) {
        lose("the target quit");
    }
    return !connected();
}

// Returns false so that callers can pass the result straight on. Once the failure is Lost, later
// ones change nothing until succeed() is called.
bool RspClient::fail(RspFailure failure, std::string text) {
    if (failure_ == RspFailure::Lost) {
        return false; // the first loss's text stays
    }
    failure_ = failure;
    error_ = peer_ + ": " + std::move(text);
    return false;
}

// Clears a Lost as well. adopt() needs that for a new connection, and kill() uses it to put its
// own text in place of an earlier one.
bool RspClient::succeed() {
    failure_ = RspFailure::None;
    error_.clear();
    return true;
}

// Closes the connection, so after this fd_ is negative and callers such as pump can tell a loss
// from a lack of data.
bool RspClient::lose(std::string text) {
    fail(RspFailure::Lost, std::move(text));
    running_ = false;
    closeConnection();
    return false;
}

// May be called again on a closed connection without effect.
void RspClient::closeConnection() {
    // Sent directly and not through writeBytes, which on an error would call lose() and so come
    // back here.
    if (fd_ >= 0 && pendingAck_) {
        // The last reply is acknowledged before the end; a failure changes nothing now.
        send(fd_, "+", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    pendingAck_ = false;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Bytes left from this connection must not be read as the start of the next one's first
    // packet.
    parser_.reset();
}

std::string RspClient::childEndText() {
    if (child_ <= 0) {
        return {};
    }
    // The child has usually ended when its side closed; give it a moment to be reaped.
    int status = 0;
    pid_t done = 0;
    // Up to 20 tries 5 ms apart, about 100 ms in all. A child that takes longer is left for
    // endChild.
    for (int i = 0; i < 20 && (done = waitpid(child_, &status, WNOHANG)) == 0; ++i) {
        usleep(5000);
    }
    if (done != child_) {
        return {};
    }
    // The child is reaped, and the system may give its number to another process, so endChild must
    // not signal it any more.
    child_ = -1;
    if (WIFEXITED(status)) {
        return " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    }
    if (WIFSIGNALED(status)) {
        return " (ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return {};
}

// Three steps: 500 ms to leave by itself, SIGTERM and 1000 ms more, then SIGKILL. It stops at the
// first step after which the child is gone.
void RspClient::endChild() {
    if (child_ <= 0) {
        return;
    }
    // Our own child, by its id: first its own end, then a request, then no choice.
    const struct {
        int signal;
        int waitMs;
    } kSteps[] = {{0, kChildEndMs}, {SIGTERM, kChildTermMs}, {SIGKILL, -1}};
    for (const auto &step : kSteps) {
        if (step.signal != 0) {
            ::kill(child_, step.signal);
        }
        int status = 0;
        if (step.waitMs < 0) {
            // SIGKILL cannot be caught or ignored, so this wait has no time limit.
            waitpid(child_, &status, 0);
            break;
        }
        int64_t deadline = nowMs() + step.waitMs;
        pid_t done = 0;
        while ((done = waitpid(child_, &status, WNOHANG)) == 0 && nowMs() < deadline) {
            usleep(2000);
        }
        // Not 0 means the child was reaped or there is no such child; in both cases no signal is
        // due.
        if (done != 0) {
            break;
        }
    }
    child_ = -1;
}

// Takes ownership of fd, closing the connection held before, and clears an earlier loss so that
// requests work again.
void RspClient::adopt(int fd, std::string peerName) {
    closeConnection();
    fd_ = fd;
    peer_ = std::move(peerName);
    succeed();
    // receiveSome and writeBytes count on a call that would block returning at once; the waiting
    // is done in poll, with a deadline.
    setNonBlocking(fd_);
}

// A target that starts with '|', after blanks, is a command to run; anything else is HOST:PORT.
// The handshake follows only when the connection was made.
bool RspClient::connect(std::string_view target) {
    size_t start = target.find_first_not_of(" \t");
    if (start != std::string_view::npos && target[start] == '|') {
        std::vector<std::string> words;
        std::string error;
        if (!splitCommandWords(target.substr(start + 1), &words, &error)) {
            peer_ = "remote";
            return fail(RspFailure::Lost, error);
        }
        return connectCommand(words) && handshake();
    }
    return connectTcp(target) && handshake();
}

// The child gets one end of a socket pair as both standard input and output; its standard error
// stays ours. The first word is looked up in PATH.
bool RspClient::connectCommand(const std::vector<std::string> &argv) {
    if (argv.empty()) {
        peer_ = "remote";
        return fail(RspFailure::Lost, "the command is empty");
    }
    size_t slash = argv[0].rfind('/');
    peer_ = slash == std::string::npos ? argv[0] : argv[0].substr(slash + 1);
    int sv[2];
    // Close-on-exec keeps both original descriptors out of the started program. The copies adddup2
    // makes do not carry the flag, so they stay open.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        return fail(RspFailure::Lost, std::string("cannot make a socket pair: ") + strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDOUT_FILENO);
    std::vector<char *> args;
    // The pointers refer to argv's own strings, which live until the spawn call returns. The list
    // must end in a null pointer.
    args.reserve(argv.size() + 1);
    for (const std::string &word : argv) {
        args.push_back(const_cast<char *>(word.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so rc and not errno is turned into text.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The child has its own copies by now. If sv[1] stayed open here, recv would not report the
    // end of the stream when the child ends.
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        return fail(RspFailure::Lost, std::string("cannot start the command: ") + strerror(rc));
    }
    child_ = pid;
    std::string name = peer_;
    adopt(sv[0], name);
    return true;
}

bool RspClient::connectTcp(std::string_view hostPort) {
    peer_ = std::string(hostPort);
    // The last colon separates the port, so "[::1]:1234" gives the host "[::1]", whose brackets
    // are taken off below.
    size_t colon = hostPort.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == hostPort.size()) {
        return fail(RspFailure::Lost, "not HOST:PORT nor | COMMAND");
    }
    std::string host(hostPort.substr(0, colon));
    std::string port(hostPort.substr(colon + 1));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // The order matters: with digits only and at most five of them, std::stoul can neither throw
    // nor overflow. An empty port was refused above.
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoul(port) == 0 || std::stoul(port) > 65535) {
        return fail(RspFailure::Lost, "the port is not a number from 1 to 65535");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        return fail(RspFailure::Lost, std::string("cannot find the host: ") + gai_strerror(rc));
    }
    std::string lastError = "no address";
    int fd = -1;
    // Tries the addresses in the order given until one connects. Each may take up to timeoutMs_,
    // and the error text is that of the last one tried.
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = strerror(errno);
            continue;
        }
        int ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        // A non-blocking connect is finished when the socket turns writable; SO_ERROR then holds 0
        // or the reason it failed.
        if (ok == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int ready = poll(&p, 1, timeoutMs_);
            socklen_t len = sizeof ok;
            if (ready <= 0) {
                ok = ETIMEDOUT;
            } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &ok, &len) != 0) {
                ok = errno;
            }
        }
        if (ok != 0) {
            lastError = strerror(ok);
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        return fail(RspFailure::Lost, "cannot connect: " + lastError);
    }
    int one = 1;
    // The protocol is many small packets that each wait for an answer, so they must not be held
    // back to be joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string name = peer_;
    adopt(fd, name);
    return true;
}

// Sends everything or loses the connection; one deadline covers the whole text. With empty bytes
// and an acknowledgement held back, it sends the "+" alone, which is what flushAck does.
bool RspClient::writeBytes(std::string_view bytes) {
    if (fd_ < 0) {
        return false;
    }
    // The acknowledgement of the last reply goes out with what is sent next, in one write.
    if (pendingAck_) {
        pendingAck_ = false;
        // bytes is only a view, so the joined text is kept in a member that lasts until the loop
        // has sent it.
        outgoing_.assign(1, '+');
        outgoing_.append(bytes);
        bytes = outgoing_;
    }
    int64_t deadline = nowMs() + timeoutMs_;
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL a closed peer gives an error here and no SIGPIPE, which would end the
        // process by default.
        ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            stats_.bytesSent += static_cast<uint64_t>(n);
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, remainingMs(deadline)) <= 0) {
                return lose("does not take what is sent (nothing read for " +
                            std::to_string(timeoutMs_) + " ms)");
            }
            continue;
        }
        return lose("closed the connection" + childEndText());
    }
    // Tells pump to go straight to poll, as the answer cannot have arrived yet.
    justSent_ = true;
    return true;
}

bool RspClient::flushAck() {
    return !pendingAck_ || writeBytes({});
}

// Reads what has arrived (waiting until the deadline for the first byte) into the parser.
// A time-out loses the connection unless timeoutIsLoss is false.
bool RspClient::pump(int64_t deadlineMs, std::string_view what, bool timeoutIsLoss) {
    // Nothing is awaited with an acknowledgement still held back.
    if (!flushAck()) {
        return false;
    }
    // Right after a send the answer cannot be there yet: poll. Later in the same exchange (the
    // reply after its "+", the rest of a long reply) the bytes have usually arrived already:
    // read them without a poll, and poll only when nothing had.
    if (!justSent_ && receiveSome()) {
        return true;
    }
    justSent_ = false;
    // receiveSome returns false both when nothing had arrived and when the connection was lost;
    // fd_ tells the two apart.
    if (fd_ < 0) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = 0;
    do {
        // The time left is worked out anew after a signal, so interruptions do not lengthen the
        // wait.
        ready = poll(&p, 1, remainingMs(deadlineMs));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        if (!timeoutIsLoss) {
            return fail(RspFailure::TimedOut, "no stop within the time allowed");
        }
        return lose("no answer within " + std::to_string(timeoutMs_) + " ms to " + quoted(what));
    }
    receiveSome();
    // Its result is left aside: waking up with nothing to read is no failure, since callers loop
    // until the parser has an event.
    return fd_ >= 0;
}

// One read of whatever has arrived into the parser; false when nothing had (or the
// connection is lost, fd_ then closed).
bool RspClient::receiveSome() {
    ssize_t n = 0;
    do {
        n = recv(fd_, receiveBuffer_.data(), receiveBuffer_.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return false;
    }
    // A count of 0 means the other side has closed its end.
    if (n <= 0) {
        lose("closed the connection" + childEndText());
        return false;
    }
    stats_.bytesReceived += static_cast<uint64_t>(n);
    parser_.feed(std::string_view(receiveBuffer_.data(), static_cast<size_t>(n)));
    return true;
}

void RspClient::console(std::string_view text) {
    if (onConsoleOutput) {
        onConsoleOutput(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

// Returns true once the stub has acknowledged the packet. The reply, if there is one, is still to
// be read, so callers follow with readReply or waitStop.
bool RspClient::sendPacket(std::string_view payload) {
    if (!connected()) {
        if (failure_ != RspFailure::Lost) {
            fail(RspFailure::Lost, "not connected");
        }
        return false;
    }
    const std::string frame = rsp::framePacket(payload);
    // The first attempt and three more, four in all, each with a deadline of its own.
    for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
        ++stats_.packetsSent;
        if (!writeBytes(frame)) {
            return false;
        }
        // The "+" (or "-") for it; output the stub printed meanwhile is passed on.
        int64_t deadline = nowMs() + timeoutMs_;
        for (;;) {
            rsp::Event event;
            if (!parser_.next(&event)) {
                if (!pump(deadline, payload, true)) {
                    return false;
                }
                continue;
            }
            if (event.kind == rsp::EventKind::Ack) {
                return true;
            }
            if (event.kind == rsp::EventKind::Nack) {
                // Leaves the inner loop, so that the same frame is sent again.
                break;
            }
            if (event.kind == rsp::EventKind::Stray) {
                console(event.payload);
                continue;
            }
            // A packet before the "+" means that the two sides no longer agree on whose turn it
            // is, so the connection is given up.
            return lose("sent " + quoted(event.payload) + " in place of an acknowledgement of " +
                        quoted(payload));
        }
    }
    return lose("refused " + quoted(payload) + " " + std::to_string(kMaxRetries + 1) +
                " times (bad checksum)");
}

// Reads events until a packet comes that is not console output. Such output is added to
// *consoleText, or passed to console() when that is null. The deadline is fixed on entry, so
// output does not extend it.
bool RspClient::readReply(std::string *reply, int64_t deadlineMs, std::string_view what,
                          std::string *consoleText, bool timeoutIsLoss) {
    int badFrames = 0;
    for (;;) {
        rsp::Event event;
        if (!parser_.next(&event)) {
            if (!pump(deadlineMs, what, timeoutIsLoss)) {
                return false;
            }
            continue;
        }
        switch (event.kind) {
        case rsp::EventKind::Packet: {
            ++stats_.packetsReceived;
            std::string text;
            if (rsp::decodeConsoleOutput(event.payload, &text)) {
                // A stub may wait for this acknowledgement before it sends the reply.
                if (!writeBytes("+")) {
                    return false;
                }
                if (consoleText) {
                    *consoleText += text;
                } else {
                    console(text);
                }
                continue;
            }
            // The reply's acknowledgement waits for the next packet (or wait) to go with it.
            pendingAck_ = true;
            *reply = std::move(event.payload);
            return true;
        }
        case rsp::EventKind::BadChecksum:
        case rsp::EventKind::Malformed:
            // The first three broken frames are asked for again with "-"; the fourth loses the
            // connection.
            if (++badFrames > kMaxRetries) {
                return lose("sent " + std::to_string(badFrames) + " broken frames in reply to " +
                            quoted(what) + ", the last " + quoted(event.payload));
            }
            if (!writeBytes("-")) {
                return false;
            }
            continue;
        case rsp::EventKind::Oversized:
            return lose("sent a packet longer than " +
                        std::to_string(rsp::PacketParser::kDefaultMaxPayload) +
                        " bytes in reply to " + quoted(what));
        case rsp::EventKind::Stray:
            console(event.payload);
            continue;
        case rsp::EventKind::Notification: // no non-stop mode is asked for: nothing to do
        case rsp::EventKind::Ack:          // a late or repeated acknowledgement
        case rsp::EventKind::Nack:
        case rsp::EventKind::Interrupt:
            continue;
        }
    }
}

// False has two kinds: an error or empty reply leaves the connection open, while a transport
// failure closes it. Callers that can go on without the answer test connected(). emptyIsAnswer is
// for packets where an empty reply is expected.
bool RspClient::request(std::string_view payload, std::string *reply, bool emptyIsAnswer) {
    // A stop reply could come in at any moment while the target runs, and would be taken for the
    // answer.
    if (running_) {
        return fail(RspFailure::ErrorReply, "the target is running; " + quoted(payload) +
                                                " needs it stopped");
    }
    if (!sendPacket(payload) ||
        !readReply(reply, nowMs() + timeoutMs_, payload, nullptr, true)) {
        return false;
    }
    // The exchange itself worked, so an earlier failure is cleared before the reply is judged.
    succeed();
    unsigned code = 0;
    if (rsp::isErrorReply(*reply, &code)) {
        return fail(RspFailure::ErrorReply, "answered " + *reply + " to " + quoted(payload));
    }
    if (reply->empty() && !emptyIsAnswer) {
        return fail(RspFailure::Unsupported, "does not support " + quoted(payload));
    }
    return true;
}

// The order matters: the first reply gives the packet size that later requests are cut to, and the
// features that decide whether a description is read.
bool RspClient::handshake() {
    if (!connected()) {
        return false;
    }
    std::string reply;
    // The stub's first bytes may be a "+" for a packet it never got; start with our own.
    if (!request("qSupported:swbreak+;hwbreak+;vContSupported+", &reply, true)) {
        return false;
    }
    features_.clear();
    std::string_view rest = reply;
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (item.empty()) {
            continue;
        }
        // "PacketSize=1000" is stored with the value "1000", and "qXfer:features:read+" with the
        // value "+". An item in neither form is dropped.
        size_t eq = item.find('=');
        if (eq != std::string_view::npos) {
            features_[std::string(item.substr(0, eq))] = item.substr(eq + 1);
        } else if (item.back() == '+' || item.back() == '-' || item.back() == '?') {
            features_[std::string(item.substr(0, item.size() - 1))] = item.substr(item.size() - 1);
        }
    }
    if (auto it = features_.find("PacketSize"); it != features_.end()) {
        uint64_t size = 0;
        // The size is in hex, so "1000" is 4096 bytes. It must be at least 16 and is capped at 1
        // MiB.
        if (!rsp::parseHexNumber(it->second, &size) || size < 16) {
            return lose("gave a bad PacketSize " + quoted(it->second));
        }
        packetSize_ = static_cast<size_t>(std::min<uint64_t>(size, 1 << 20));
    }
    if (auto it = features_.find("qXfer:features:read");
        it != features_.end() && it->second == "+" && !readDescription()) {
        return false;
    }
    if (request("vCont?", &reply, true)) {
        // Both actions are needed, since resume and step choose their packets by this one flag. An
        // empty answer leaves it false, and "c" and "s" are used.
        hasVCont_ = reply.rfind("vCont", 0) == 0 && reply.find(";c") != std::string::npos &&
                    reply.find(";s") != std::string::npos;
    } else if (!connected()) {
        return false;
    }
    if (!request("?", &reply)) {
        return false;
    }
    if (!parseStopReply(reply, &initialStop_)) {
        return lose("sent " + quoted(reply) + " in reply to \"?\" (not a stop reply)");
    }
    succeed();
    return true;
}

// Fetches the text piece by piece, each request starting at the length read so far. A reply begins
// with 'm' when more follows and with 'l' for the last piece.
bool RspClient::readAnnex(const std::string &annex, std::string *text) {
    text->clear();
    // The reply holds the packet size's bytes at most, escapes counted; ask for a little less.
    const size_t chunk = packetSize_ > 16 ? packetSize_ - 5 : 16;
    for (;;) {
        std::string reply;
        std::string query = "qXfer:features:read:" + annex + ":" + rsp::hexNumber(text->size()) +
                            "," + rsp::hexNumber(chunk);
        if (!request(query, &reply)) {
            return false;
        }
        std::string data;
        // reply[0] exists because request has already refused an empty reply.
        if ((reply[0] != 'm' && reply[0] != 'l') ||
            !rsp::unescapeBinary(std::string_view(reply).substr(1), &data)) {
            return lose("sent " + quoted(reply) + " in reply to " + quoted(query));
        }
        *text += data;
        if (text->size() > kMaxDescriptionBytes) {
            return lose("sent a target description of more than " +
                        std::to_string(kMaxDescriptionBytes) + " bytes");
        }
        if (reply[0] == 'l') {
            return true;
        }
        // The offset would not move, so the same request would be repeated without end.
        if (data.empty()) {
            return lose("sent an empty piece of " + annex + " that was not the last");
        }
    }
}

// Works through a list that starts with target.xml and grows by the annexes each part includes.
// False comes only with a lost connection; parts the stub refuses are left out.
bool RspClient::readDescription() {
    annexes_.clear();
    std::vector<std::string> pending = {"target.xml"};
    while (!pending.empty()) {
        std::string annex = pending.back();
        pending.pop_back();
        // An annex included twice, or one that includes itself, is read once, so a cycle ends.
        if (annexes_.count(annex)) {
            continue;
        }
        if (annexes_.size() == kMaxAnnexes) {
            return lose("sent a target description of more than " + std::to_string(kMaxAnnexes) +
                        " parts");
        }
        std::string text;
        if (!readAnnex(annex, &text)) {
            if (!connected()) {
                return false;
            }
            continue; // a part the stub cannot give: the rest of the description serves
        }
        // Each <xi:include href="..."/> names another annex of the same description.
        for (size_t at = 0; (at = text.find("<xi:include", at)) != std::string::npos;) {
            size_t end = text.find('>', at);
            size_t href = text.find("href=", at);
            // The last test makes sure that text[href + 5], the opening quote, exists before it is
            // read below.
            if (end == std::string::npos || href == std::string::npos || href > end ||
                href + 6 > text.size()) {
                break;
            }
            // "href=" is five characters, so the quote is at href + 5 and the name starts at href
            // + 6.
            char quote = text[href + 5];
            size_t close = text.find(quote, href + 6);
            if ((quote == '"' || quote == '\'') && close != std::string::npos && close < end) {
                pending.push_back(text.substr(href + 6, close - href - 6));
            }
            at = end;
        }
        annexes_[annex] = std::move(text);
    }
    return true;
}

bool RspClient::readRegisters(std::vector<uint8_t> *bytes) {
    std::string reply;
    if (!request("g", &reply)) {
        return false;
    }
    // "xx" marks a register the stub cannot give; its bytes read as zeros here.
    for (char &c : reply) {
        // Zeros keep the block at its full length, so the registers after a gap stay at their
        // offsets.
        if (c == 'x') {
            c = '0';
        }
    }
    if (!rsp::hexDecode(reply, bytes)) {
        return lose("sent " + quoted(reply) + " in reply to \"g\" (not hex)");
    }
    return true;
}

// The block must have the size and order of the "g" reply, as the packet carries no register
// numbers.
bool RspClient::writeRegisters(const std::vector<uint8_t> &bytes) {
    std::string packet = "G";
    rsp::appendHex(bytes.data(), bytes.size(), &packet);
    std::string reply;
    return request(packet, &reply);
}

bool RspClient::readRegister(unsigned number, std::vector<uint8_t> *bytes) {
    std::string reply;
    std::string query = "p" + rsp::hexNumber(number);
    if (!request(query, &reply)) {
        return false;
    }
    // Unlike in the "g" block, a register given as x's is a failure here, with the connection
    // kept. RemoteAccess can then note it as one the stub cannot give.
    if (reply.find_first_not_of('x') == std::string::npos) {
        return fail(RspFailure::ErrorReply, "cannot give register " + rsp::hexNumber(number));
    }
    if (!rsp::hexDecode(reply, bytes)) {
        return lose("sent " + quoted(reply) + " in reply to " + quoted(query) + " (not hex)");
    }
    return true;
}

bool RspClient::writeRegister(unsigned number, const std::vector<uint8_t> &bytes) {
    std::string packet = "P" + rsp::hexNumber(number) + "=";
    rsp::appendHex(bytes.data(), bytes.size(), &packet);
    std::string reply;
    return request(packet, &reply);
}

// Reads in pieces and stops at the first refused one, so after a false *out may be partly filled.
bool RspClient::readMemory(uint64_t addr, size_t n, uint8_t *out) {
    // Half the packet size, because each byte comes back as two hex characters.
    const size_t chunk = std::min(kMaxMemoryChunk, packetSize_ / 2);
    std::string reply;
    std::vector<uint8_t> bytes;
    for (size_t done = 0; done < n;) {
        size_t len = std::min(chunk, n - done);
        std::string query = "m" + rsp::hexNumber(addr + done) + "," + rsp::hexNumber(len);
        ++stats_.memoryReads;
        if (!request(query, &reply)) {
            return false;
        }
        // More bytes than asked for would run past the end of out, and none at all would keep the
        // loop from moving on.
        if (!rsp::hexDecode(reply, &bytes) || bytes.empty() || bytes.size() > len) {
            return lose("sent " + quoted(reply) + " in reply to " + quoted(query));
        }
        // A stub may give fewer bytes than asked (the end of a region): ask on from there.
        std::copy(bytes.begin(), bytes.end(), out + done);
        done += bytes.size();
    }
    return true;
}

// Sends X packets until the stub turns out not to know them, then M packets. Pieces sent before a
// failure stay written in the target.
bool RspClient::writeMemory(uint64_t addr, size_t n, const uint8_t *in) {
    // Room for a header of "X" + 16 + "," + 16 + ":" at most; a byte takes two characters in
    // hex, and one in binary unless it is escaped: binary packets are filled up to the budget.
    const size_t budget = packetSize_ > 64 ? packetSize_ - 40 : 48;
    std::string reply;
    for (size_t done = 0; done < n;) {
        size_t len = std::min(n - done, budget / 2);
        if (hasBinaryWrite_) {
            size_t used = 0;
            len = 0;
            while (done + len < n) {
                char c = static_cast<char>(in[done + len]);
                // These four characters are sent as an escape and a second byte, so each uses two
                // of the budget.
                size_t width = c == '#' || c == '$' || c == '}' || c == '*' ? 2 : 1;
                if (used + width > budget) {
                    break;
                }
                used += width;
                ++len;
            }
        }
        std::string head = rsp::hexNumber(addr + done) + "," + rsp::hexNumber(len) + ":";
        bool ok = false;
        if (hasBinaryWrite_) {
            std::string data(reinterpret_cast<const char *>(in + done), len);
            ok = request("X" + head + rsp::escapeBinary(data), &reply, true);
            if (ok && reply.empty()) {
                hasBinaryWrite_ = false; // the stub does not know X: M from now on
                // done has not moved, so the same bytes are sent again as M.
                continue;
            }
        } else {
            std::string packet = "M" + head;
            rsp::appendHex(in + done, len, &packet);
            ok = request(packet, &reply);
        }
        if (!ok) {
            return false;
        }
        if (reply != "OK") {
            return lose("sent " + quoted(reply) + " in reply to a memory write");
        }
        done += len;
    }
    return true;
}

// The same type, address and kind have to be given to removeBreakpoint, as they are what the
// packet names the breakpoint by.
bool RspClient::insertBreakpoint(BreakpointType type, uint64_t addr, unsigned kind) {
    std::string reply;
    return request("Z" + std::to_string(static_cast<int>(type)) + "," + rsp::hexNumber(addr) +
                       "," + rsp::hexNumber(kind),
                   &reply);
}

bool RspClient::removeBreakpoint(BreakpointType type, uint64_t addr, unsigned kind) {
    std::string reply;
    return request("z" + std::to_string(static_cast<int>(type)) + "," + rsp::hexNumber(addr) +
                       "," + rsp::hexNumber(kind),
                   &reply);
}

// Returns after the acknowledgement; the reply to this packet is the later stop, which waitStop
// reads. A target that is running already counts as success, where step refuses.
bool RspClient::resume() {
    if (running_) {
        return true;
    }
    if (!sendPacket(hasVCont_ ? "vCont;c" : "c")) {
        return false;
    }
    succeed();
    running_ = true;
    return true;
}

// For a packet chosen by the caller that sets the target running. running_ is set on the caller's
// word, and other requests are refused until waitStop has read the stop.
bool RspClient::resumeWith(std::string_view packet) {
    if (running_) {
        return fail(RspFailure::ErrorReply, "the target is running; " + quoted(packet) +
                                                " needs it stopped");
    }
    if (!sendPacket(packet)) {
        return false;
    }
    succeed();
    running_ = true;
    return true;
}

// running_ stays set even after a single instruction, until waitStop has collected the stop reply.
bool RspClient::step() {
    if (running_) {
        return fail(RspFailure::ErrorReply, "the target is running; a step needs it stopped");
    }
    if (!sendPacket(hasVCont_ ? "vCont;s" : "s")) {
        return false;
    }
    succeed();
    running_ = true;
    return true;
}

// Waits for the acknowledgement but reads no reply, so a reply that comes is left for whoever
// reads next.
bool RspClient::post(std::string_view payload) {
    if (running_) {
        return fail(RspFailure::ErrorReply, "the target is running; " + quoted(payload) +
                                                " needs it stopped");
    }
    return sendPacket(payload) && succeed();
}

// Takes in what has already arrived, without waiting: console text is passed on, and other events
// are dropped. This is also how a stub that closed its side between requests is noticed.
bool RspClient::checkIdle() {
    if (!connected()) {
        return false;
    }
    if (!flushAck()) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    // poll also reports a closed peer; receiveSome then closes fd_, which ends the loop.
    while (fd_ >= 0 && poll(&p, 1, 0) > 0) {
        if (!receiveSome()) {
            break;
        }
    }
    rsp::Event event;
    while (parser_.next(&event)) {
        std::string text;
        if (event.kind == rsp::EventKind::Packet && rsp::decodeConsoleOutput(event.payload, &text)) {
            // Acknowledged at once, as in readReply, because the stub may wait for it before it
            // goes on.
            writeBytes("+");
            console(text);
        } else if (event.kind == rsp::EventKind::Stray) {
            console(event.payload);
        }
    }
    return connected();
}

// One raw byte with no frame, so no acknowledgement is awaited. running_ stays set until waitStop
// reads the stop.
bool RspClient::interrupt() {
    if (!connected()) {
        return false;
    }
    return writeBytes("\x03");
}

// A time-out here is no loss: the failure is TimedOut and running_ stays true, so the caller can
// wait again or interrupt.
bool RspClient::waitStop(StopReply *stop, int timeoutMs) {
    if (!connected()) {
        return false;
    }
    if (!running_) {
        return fail(RspFailure::ErrorReply, "the target is not running");
    }
    std::string reply;
    if (!readReply(&reply, nowMs() + timeoutMs, "a stop reply", nullptr, false)) {
        return false;
    }
    running_ = false;
    // An F packet is the target asking the debugger for a file operation. It goes to the caller as
    // text, and the target counts as stopped until it is answered.
    if (!reply.empty() && reply[0] == 'F') {
        *stop = StopReply();
        stop->kind = 'F';
        stop->text = reply;
        return succeed();
    }
    if (!parseStopReply(reply, stop)) {
        return lose("sent " + quoted(reply) + " in place of a stop reply");
    }
    succeed();
    // The result is still true, as the stop was read, but the connection is closed and later
    // requests fail with this text.
    if (stop->kind == 'W' || stop->kind == 'X') {
        // The stub has nothing left to debug: what follows fails with why.
        lose(stop->kind == 'W' ? "the target exited with status " + std::to_string(stop->signal)
                               : "the target ended with signal " + std::to_string(stop->signal));
    }
    return true;
}

// *output gathers the text from console packets that come before the reply, and from the reply
// itself when that holds text.
bool RspClient::monitor(std::string_view command, std::string *output) {
    output->clear();
    if (running_) {
        return fail(RspFailure::ErrorReply, "the target is running");
    }
    // The command travels in hex: "quit" is sent as 71756974.
    std::string payload = "qRcmd," + rsp::hexEncode(command);
    std::string reply;
    // request() is not used here because it would send the console text to console() and not to
    // *output.
    if (!sendPacket(payload) ||
        !readReply(&reply, nowMs() + timeoutMs_, payload, output, true)) {
        return false;
    }
    succeed();
    if (reply.empty()) {
        return fail(RspFailure::Unsupported, "has no monitor commands");
    }
    if (reply == "OK") {
        return true;
    }
    // Tested before the hex decoding below, so that an error code is reported as one.
    if (rsp::isErrorReply(reply)) {
        return fail(RspFailure::ErrorReply, "answered " + reply + " to the monitor command " +
                                                quoted(command));
    }
    // Some stubs answer with the output itself, in hex.
    std::string text;
    if (!rsp::hexDecodeText(reply, &text)) {
        return lose("sent " + quoted(reply) + " in reply to a monitor command");
    }
    *output += text;
    return true;
}

// The connection is closed whatever the stub answers. After a true, failure() is Lost with the
// text "detached".
bool RspClient::detach() {
    std::string reply;
    bool ok = request("D", &reply);
    if (ok) {
        lose("detached");
    } else if (connected()) {
        // error_ starts with the peer's name and ": ", which fail() puts in front again, so they
        // are cut off here.
        lose("refused to detach: " + error_.substr(peer_.size() + 2));
    }
    return ok;
}

// A stopped child is first asked to quit through its monitor. Otherwise "k" is sent, which works
// while the target runs too, as sendPacket does not test running_.
bool RspClient::kill() {
    if (child_ > 0 && connected() && !running_ && quitChild()) {
        // The first loss's text would stay otherwise, so it is cleared to let the one below take
        // its place.
        succeed();
        lose("the target was killed");
        return true;
    }
    if (!sendPacket("k")) {
        return false;
    }
    // A stub may answer with an exit reply or just close.
    std::string reply;
    int saved = timeoutMs_;
    timeoutMs_ = std::min(timeoutMs_, kChildEndMs);
    // The result is left aside: an exit reply, a closed connection and silence all mean the same
    // here.
    readReply(&reply, nowMs() + timeoutMs_, "k", nullptr, false);
    timeoutMs_ = saved;
    succeed();
    lose("the target was killed");
    return true;
}

} // namespace rimuhost
