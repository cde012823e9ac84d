// A GDB stub played by a test over a socket pair: a script answers each packet it receives.
#pragma once

#include "host/access/rsp_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rimuhost::stubtest {

using rsp::framePacket;

// What the stub writes for one packet it received: "+" and a framed reply, say. kClose
// closes the connection; an empty text writes nothing.
using StubScript = std::function<std::string(const std::string &payload)>;
inline const std::string kClose = "<close>";
constexpr char kInterruptByte = 0x03;

// "+" then the frames (appended: g++ 12 at -O3 warns about a literal plus a string).
inline std::string acked(const std::string &frames) {
    std::string out(1, '+');
    out += frames;
    return out;
}
inline std::string answer(const std::string &payload) { return acked(framePacket(payload)); }

// A stub on a thread, serving the script until the client goes or the script closes.
class FakeStub {
  public:
    explicit FakeStub(StubScript script) : script_(std::move(script)) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        clientFd_ = sv[0];
        stubFd_ = sv[1];
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeStub() {
        thread_.join();
        if (stubFd_ >= 0) {
            close(stubFd_);
        }
    }
    int clientFd() const { return clientFd_; }
    // Every packet the stub received, and each ack byte as "+" or "-".
    std::vector<std::string> received;

  private:
    void serve() {
        rsp::PacketParser parser;
        char buf[4096];
        for (;;) {
            ssize_t n = read(stubFd_, buf, sizeof buf);
            if (n <= 0) {
                return;
            }
            parser.feed(std::string_view(buf, static_cast<size_t>(n)));
            rsp::Event event;
            while (parser.next(&event)) {
                if (event.kind == rsp::EventKind::Ack) {
                    received.push_back("+");
                    continue;
                }
                std::string payload = event.payload;
                if (event.kind == rsp::EventKind::Nack) {
                    // The client asks for the last reply again: the script answers anew.
                    received.push_back("-");
                    payload = last_;
                } else {
                    if (event.kind == rsp::EventKind::Interrupt) {
                        payload.assign(1, kInterruptByte);
                    }
                    received.push_back(payload);
                    last_ = payload;
                }
                std::string out = script_(payload);
                if (out == kClose) {
                    close(stubFd_);
                    stubFd_ = -1;
                    return;
                }
                if (!out.empty() && write(stubFd_, out.data(), out.size()) < 0) {
                    return;
                }
            }
        }
    }

    StubScript script_;
    std::string last_;
    int clientFd_ = -1;
    int stubFd_ = -1;
    std::thread thread_;
};

// A client connected to the stub; it closes its side before the stub's thread is joined.
struct Session {
    explicit Session(StubScript script) : stub(std::move(script)) {
        client.adopt(stub.clientFd(), "stub");
        client.setTimeout(300);
    }
    FakeStub stub;
    RspClient client;
};

} // namespace rimuhost::stubtest
