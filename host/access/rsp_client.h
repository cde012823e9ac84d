// A client of a GDB remote-protocol stub: QEMU's "-gdb stdio" started as a child ("| COMMAND")
// or any stub at HOST:PORT, with the requests a debugger needs at a stop.
//
// Every wait has a time-out. A stub that does not answer, closes or sends malformed packets
// loses the connection: the call fails, error() names the peer and what happened, and every
// later call fails with the same text. A stub's error reply ("E14") or an empty reply (not
// supported) fails only that call. Every packet is acknowledged (QEMU has no no-ack mode); the
// acknowledgement of a reply goes out in one write with the next packet.
#pragma once

#include "host/access/rsp_packet.h"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rimuhost {

// Why the last call failed.
enum class RspFailure {
    None,
    ErrorReply,  // the stub answered "Enn" (an unmapped address, a refused write)
    Unsupported, // the stub answered empty: it does not know the request
    TimedOut,    // waitStop only: the target still runs; the connection is fine
    Lost,        // no answer in time, closed, malformed, or never connected
};

// A stop reply: "T05thread:p01.01;watch:20000148;", "S05", "W00" or "X09".
struct StopReply {
    char kind = 0;         // 'T' or 'S': stopped; 'W': exited; 'X': ended by a signal;
                           // 'F': a File-I/O request (waitStop only)
    unsigned signal = 0;   // T, S, X: the signal; W: the exit status
    std::string thread;    // T: the "thread" value as sent, empty when none
    std::string reason;    // T: "watch", "rwatch", "awatch", "swbreak", "hwbreak" or empty
    uint64_t watchAddress = 0;
    std::string text;      // the whole reply
};
// False when the text is no stop reply.
bool parseStopReply(std::string_view text, StopReply *out);

enum class BreakpointType { Software = 0, Hardware = 1, WriteWatch = 2, ReadWatch = 3, AccessWatch = 4 };

struct RspStats {
    uint64_t packetsSent = 0;   // packets written, retransmissions included
    uint64_t bytesSent = 0;     // every byte written (frames, acks, interrupts)
    uint64_t packetsReceived = 0;
    uint64_t bytesReceived = 0;
    uint64_t memoryReads = 0;   // "m" packets
};

// A command line split into words as a shell would for a plain command: blanks separate words,
// '...' keeps its text as it is, "..." keeps it with \" \\ \$ \` escapes, a backslash outside
// quotes takes the next character. Nothing is expanded. False with an error for an unclosed
// quote or an empty line.
bool splitCommandWords(std::string_view line, std::vector<std::string> *words,
                       std::string *error);

class RspClient {
  public:
    static constexpr int kDefaultTimeoutMs = 3000;
    // QEMU refuses "m" of more than 0x800 bytes.
    static constexpr size_t kMaxMemoryChunk = 0x800;

    RspClient() = default;
    // Closes the connection; a child is ended (its monitor's "quit", else "k", then signals)
    // and reaped.
    ~RspClient();
    RspClient(const RspClient &) = delete;
    RspClient &operator=(const RspClient &) = delete;

    // "| COMMAND" starts COMMAND (words split as splitCommandWords does, run without a shell,
    // its standard input and output our connection, its standard error ours); anything else is
    // HOST:PORT ("localhost:1234", "[::1]:3333"). Then handshake().
    bool connect(std::string_view target);
    bool connectCommand(const std::vector<std::string> &argv);
    bool connectTcp(std::string_view hostPort);
    // A connected stream socket, owned from now on (tests, a server's upstream).
    void adopt(int fd, std::string peerName);

    // qSupported, every annex of the target description (when the stub offers it; QEMU
    // answers "p" and gives its full "g" only after target.xml was read) and "?".
    bool handshake();

    // The last call's failure and its text ("qemu-system-arm: no answer within 3000 ms to
    // \"g\""); once the connection is lost, both stay.
    RspFailure failure() const { return failure_; }
    const std::string &error() const { return error_; }
    bool connected() const { return fd_ >= 0 && failure_ != RspFailure::Lost; }
    const std::string &peer() const { return peer_; }

    // What qSupported gave: "PacketSize" -> "1000", "qXfer:features:read" -> "+", ...
    const std::map<std::string, std::string, std::less<>> &features() const { return features_; }
    size_t packetSize() const { return packetSize_; }
    // The target description's annexes by name ("target.xml", "arm-vfp.xml", ...), as read.
    const std::map<std::string, std::string, std::less<>> &descriptionAnnexes() const {
        return annexes_;
    }
    // The reply to "?" at the handshake.
    const StopReply &initialStop() const { return initialStop_; }

    // One request and its reply. Console output ("O" packets) before the reply goes to
    // onConsoleOutput. An error reply fails with ErrorReply, an empty one with Unsupported
    // unless emptyIsAnswer.
    bool request(std::string_view payload, std::string *reply, bool emptyIsAnswer = false);

    bool readRegisters(std::vector<uint8_t> *bytes);                     // g
    bool writeRegisters(const std::vector<uint8_t> &bytes);              // G
    bool readRegister(unsigned number, std::vector<uint8_t> *bytes);     // p
    bool writeRegister(unsigned number, const std::vector<uint8_t> &bytes); // P
    // m, in pieces of at most the packet size's and kMaxMemoryChunk's bytes.
    bool readMemory(uint64_t addr, size_t n, uint8_t *out);
    // X (binary), or M when the stub does not know X.
    bool writeMemory(uint64_t addr, size_t n, const uint8_t *in);
    // Z/z; kind is the breakpoint's length (2 for Thumb code) or the watched bytes.
    bool insertBreakpoint(BreakpointType type, uint64_t addr, unsigned kind);
    bool removeBreakpoint(BreakpointType type, uint64_t addr, unsigned kind);

    // vCont;c or vCont;s when the stub has vCont, else c or s; no reply is awaited.
    bool resume();
    bool step();
    // A resume packet as given ("c", "C05", "s", "vCont;s"); no reply is awaited. For a
    // server that passes its client's packets on.
    bool resumeWith(std::string_view packet);
    // One packet that has no reply (R); only its acknowledgement is awaited.
    bool post(std::string_view payload);
    // While stopped: takes what the stub sent on its own (console output) without waiting.
    // False when the connection is lost (it closed, say): error() says why.
    bool checkIdle();
    // The byte 0x03 to a running target; its stop reply follows.
    bool interrupt();
    // The stop reply after resume, step or interrupt. TimedOut when the target still runs.
    // An exit ('W' or 'X') is returned, and the connection counts as lost after it. A File-I/O
    // request ("Fwrite,1,20001000,c") is returned with kind 'F': the target waits for the
    // debugger's F reply, sent with resumeWith.
    bool waitStop(StopReply *stop, int timeoutMs);
    bool running() const { return running_; }

    // qRcmd: a monitor command; its output is what the stub printed.
    bool monitor(std::string_view command, std::string *output);
    // D or k; the connection is closed after either. A child we started is asked to quit
    // first (QEMU then ends silently), and gets "k" only when it stays.
    bool detach();
    bool kill();

    // The time allowed for each reply.
    void setTimeout(int timeoutMs) { timeoutMs_ = timeoutMs; }
    int timeout() const { return timeoutMs_; }
    // Where console output goes; by default to standard error.
    std::function<void(std::string_view)> onConsoleOutput;

    const RspStats &stats() const { return stats_; }
    pid_t childPid() const { return child_; }
    // The connection's descriptor, readable when the stub has sent something (-1 when closed);
    // bytes already read may wait in the client, so poll with waitStop(stop, 0) too.
    int fd() const { return fd_; }
    // Whether the stub answered "vCont?" with continue and step.
    bool hasVCont() const { return hasVCont_; }

  private:
    bool fail(RspFailure failure, std::string text);
    bool succeed();
    bool lose(std::string text);
    bool writeBytes(std::string_view bytes);
    bool sendPacket(std::string_view payload);
    bool flushAck();
    bool pump(int64_t deadlineMs, std::string_view what, bool timeoutIsLoss);
    bool receiveSome();
    bool readReply(std::string *reply, int64_t deadlineMs, std::string_view what,
                   std::string *consoleText, bool timeoutIsLoss);
    bool readDescription();
    bool readAnnex(const std::string &annex, std::string *text);
    void console(std::string_view text);
    void closeConnection();
    bool quitChild();
    void endChild();
    std::string childEndText();

    int fd_ = -1;
    pid_t child_ = -1;
    std::string peer_ = "stub";
    RspFailure failure_ = RspFailure::None;
    std::string error_;
    rsp::PacketParser parser_;
    bool pendingAck_ = false;                 // the last reply is not acknowledged yet
    bool justSent_ = false;                   // nothing was read since the last send
    std::string outgoing_;                    // a held-back "+" and the bytes it goes with
    std::array<char, 16384> receiveBuffer_{}; // one read's bytes
    int timeoutMs_ = kDefaultTimeoutMs;
    size_t packetSize_ = 0x400;
    bool hasVCont_ = false;
    bool hasBinaryWrite_ = true; // until the stub answers X empty
    bool running_ = false;
    std::map<std::string, std::string, std::less<>> features_;
    std::map<std::string, std::string, std::less<>> annexes_;
    StopReply initialStop_;
    RspStats stats_;
};

} // namespace rimuhost
