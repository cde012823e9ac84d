// The upstream GDB stub (QEMU's or a probe's), reached through a pipe to a command or TCP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/access/rsp_packet.h"

namespace rimugdb {

enum class WaitResult {
    Stopped, // the stop reply came
    Running, // nothing yet
    Lost,    // the stub closed, or broke the protocol
};

// What the server needs of the stub: packets and their replies, resuming, interrupting and
// waiting for the stop. Every wait has a time limit; a stub that closes, stays silent past it
// or sends broken frames ends the link (error() names the peer and what happened).
class Upstream {
  public:
    virtual ~Upstream() = default;
    // One packet and its reply. Console output ("O" packets) arriving first is kept for
    // takeConsole().
    virtual bool exchange(std::string_view packet, std::string *reply) = 0;
    // A packet after which the target runs: its reply is the stop reply, read by waitStop.
    virtual bool resume(std::string_view packet) = 0;
    virtual bool interrupt() = 0;
    // The stop reply, if it comes within timeoutMs (0: only what has arrived).
    virtual WaitResult waitStop(int timeoutMs, std::string *reply) = 0;
    // Readable when the stub has sent something (for poll()).
    virtual int readFd() const = 0;
    virtual std::string takeConsole() = 0;
    virtual const std::string &error() const = 0;
    virtual const std::string &peerName() const = 0;
    virtual bool lost() const = 0;
    // Packets sent so far.
    virtual uint64_t packetsSent() const = 0;
};

// The real link. open() takes "| COMMAND ARGS..." (the command is split into words with
// shell-like quotes and backslashes and started directly, with no shell; its standard error
// is ours) or "HOST:PORT".
class StubLink final : public Upstream {
  public:
    StubLink() = default;
    ~StubLink() override;
    StubLink(const StubLink &) = delete;
    StubLink &operator=(const StubLink &) = delete;

    bool open(const std::string &where, int timeoutMs);
    // Ends the link: kills and reaps the command's process.
    void close();

    bool exchange(std::string_view packet, std::string *reply) override;
    bool resume(std::string_view packet) override;
    bool interrupt() override;
    WaitResult waitStop(int timeoutMs, std::string *reply) override;
    int readFd() const override { return readFd_; }
    std::string takeConsole() override;
    const std::string &error() const override { return error_; }
    const std::string &peerName() const override { return peer_; }
    bool lost() const override { return lost_; }
    uint64_t packetsSent() const override { return packetsSent_; }

    // The stub's qSupported reply and PacketSize (bytes; 0x800 when it names none).
    const std::string &features() const { return features_; }
    size_t packetSize() const { return packetSize_; }
    // target.xml and the annexes it includes, in the order GDB reads them; names alike.
    const std::vector<std::string> &descriptionNames() const { return descNames_; }
    const std::vector<std::string> &descriptionTexts() const { return descTexts_; }
    // The size of the stub's g reply in bytes, read once after the description.
    size_t gBytes() const { return gBytes_; }

  private:
    bool handshake();
    bool readAnnex(const std::string &name, std::string *text);
    bool send(std::string_view packet);
    // The next packet of the stub (acknowledged), waiting up to timeoutMs; false on time-out
    // (*timedOut) or loss.
    bool receive(int timeoutMs, std::string *payload, bool *timedOut);
    bool fill(int timeoutMs, bool *timedOut);
    bool writeAll(std::string_view bytes);
    bool fail(const std::string &what);

    int readFd_ = -1;
    int writeFd_ = -1;
    int child_ = -1;
    int timeoutMs_ = 5000;
    bool lost_ = false;
    std::string peer_;
    std::string error_;
    std::string console_;
    std::vector<std::string> held_; // packets that came before their ack
    std::string features_;
    size_t packetSize_ = 0x800;
    std::vector<std::string> descNames_;
    std::vector<std::string> descTexts_;
    size_t gBytes_ = 68;
    uint64_t packetsSent_ = 0;
    rimuhost::rsp::PacketParser parser_{256 * 1024};
};

// A command line split into words: blanks separate, '...' keeps everything, "..." keeps all
// but \" \\ \$ \`, a backslash outside quotes keeps the next character. False (with *error)
// for an unclosed quote.
bool splitCommandLine(std::string_view text, std::vector<std::string> *words,
                      std::string *error);

} // namespace rimugdb
