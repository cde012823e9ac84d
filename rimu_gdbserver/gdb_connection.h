// One GDB connection: bytes in and out, framing, acknowledgements, and the serve loop.
#pragma once

#include <string>
#include <string_view>

#include "host/access/rsp_packet.h"
#include "rimu_gdbserver/gdb_server.h"

namespace rimugdb {

enum class ConnectionEnd {
    Disconnected, // GDB went away (or detached): the server may take the next one
    TargetGone,   // the stub or the program ended: the server ends
};

// Serves GDB on inFd/outFd until it disconnects or the target is gone. interruptWaitMs is how
// long a stop may take after Ctrl-C before the stub counts as hung. A target left running (by
// the GDB before) is stopped first, as a probe's server stops it when GDB attaches. With a
// listenerFd, another GDB that connects meanwhile is refused at its first packet.
ConnectionEnd serveConnection(GdbServer &server, int inFd, int outFd, int interruptWaitMs,
                              int listenerFd = -1);

// The next GDB's connection on listenerFd (-1 when the target is gone or accept fails). While
// the target runs between sessions the stub is watched, so that its end ends the wait.
int acceptNextGdb(GdbServer &server, int listenerFd);

// The framing of the server's side, without I/O: bytes from GDB in, bytes to GDB out.
class ServerFraming {
  public:
    explicit ServerFraming(GdbServer &server);
    // Takes bytes from GDB; what the server answers is appended to *out.
    void feed(std::string_view bytes, std::string *out);
    // Bytes the server sent on its own (stop replies while running).
    void takeOutput(std::string *out);
    uint64_t refusedPackets() const { return refused_; }

  private:
    GdbServer &server_;
    rimuhost::rsp::PacketParser parser_;
    std::string pending_;
    std::string lastSent_;
    uint64_t refused_ = 0;
};

} // namespace rimugdb
