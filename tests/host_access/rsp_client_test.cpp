// The remote protocol client against a stub played by the test over a socket pair: good
// exchanges, and a stub that answers wrongly, closes or falls silent; the command-line split.
#include "host/access/rsp_client.h"

#include "fake_stub.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rimuhost {
namespace {

using namespace rimuhost::stubtest;
using rsp::framePacket;

// Plays three exchanges over one session: a damaged reply that is asked for again, a monitor
// command whose output comes in pieces, and a register read with console output ahead of its
// reply. The last call gets an empty reply and must fail without harming the connection.
TEST(RspClient, ExchangesPacketsAndPassesConsoleOutputOn) {
    // Counts how often the script is asked for this read, so only the first reply is damaged. The
    // digits 1 to 8 sum to 0x1a4, so the right checksum is a4 and the 00 sent cannot match.
    int badSent = 0;
    Session s([&](const std::string &p) -> std::string {
        if (p == "m20000000,4") {
            // The first reply has a bad checksum: the client asks again.
            return badSent++ == 0 ? "+$12345678#00" : answer("12345678");
        }
        // Output of a monitor command comes as any number of console packets, and the final OK
        // ends it. The client has to join the pieces in order.
        if (p.rfind("qRcmd,", 0) == 0) {
            return acked(framePacket(rsp::encodeConsoleOutput("R00=1\n")) +
                         framePacket(rsp::encodeConsoleOutput("R01=2\n")) + framePacket("OK"));
        }
        if (p == "g") {
            // Console output before a reply goes to the console, not into the reply.
            return acked(framePacket(rsp::encodeConsoleOutput("hello\n")) + framePacket("0100"));
        }
        return answer("");
    });
    std::string console;
    // Monitor output is returned through its own argument and must not come here as well. That is
    // why the console holds just "hello\n" at the end, with no R00 or R01 line.
    s.client.onConsoleOutput = [&](std::string_view text) { console += text; };
    uint8_t bytes[4] = {};
    ASSERT_TRUE(s.client.readMemory(0x20000000, 4, bytes)) << s.client.error();
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[3], 0x78);
    std::string output;
    ASSERT_TRUE(s.client.monitor("info registers", &output)) << s.client.error();
    EXPECT_EQ(output, "R00=1\nR01=2\n");
    std::vector<uint8_t> regs;
    ASSERT_TRUE(s.client.readRegisters(&regs));
    EXPECT_EQ(regs, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(console, "hello\n");
    // An empty reply: not supported, and the connection is fine.
    EXPECT_FALSE(s.client.readRegister(0x40, &regs));
    EXPECT_EQ(s.client.failure(), RspFailure::Unsupported);
    EXPECT_EQ(s.client.error(), "stub: does not support \"p40\"");
    EXPECT_TRUE(s.client.connected());
    s.client.detach();
    EXPECT_EQ(s.stub.received[1], "-"); // the bad frame was refused
}

// Covers two adaptations of the client: cutting a long read into pieces that fit the packet size,
// and changing from X to M writes once the stub shows it has no X.
TEST(RspClient, SplitsLongReadsAndFallsBackFromBinaryWrites) {
    Session s([](const std::string &p) -> std::string {
        if (p[0] == 'm') {
            size_t comma = p.find(',');
            uint64_t len = 0;
            rsp::parseHexNumber(p.substr(comma + 1), &len);
            // Two hex digits a byte, so the reply has the length asked for whatever piece this is;
            // a longer or shorter one would not suit the request.
            return answer(std::string(2 * len, 'a'));
        }
        if (p[0] == 'X') {
            return answer(""); // like QEMU 7.2: no X, M instead
        }
        return answer("OK");
    });
    // 0x1801 bytes make twelve full reads of 0x200 and one of a single byte, so both the split and
    // the odd remainder are tried.
    std::vector<uint8_t> bytes(0x1801);
    ASSERT_TRUE(s.client.readMemory(0x1000, bytes.size(), bytes.data())) << s.client.error();
    uint8_t word[4] = {1, 2, 3, 4};
    ASSERT_TRUE(s.client.writeMemory(0x20000000, 4, word)) << s.client.error();
    // The second write shows that the client remembers the refusal: it goes out as M at once, with
    // no second X before it.
    ASSERT_TRUE(s.client.writeMemory(0x20000004, 4, word)) << s.client.error();
    s.client.detach();
    std::vector<std::string> packets;
    // The stub also records the client's acknowledgements. They are dropped here so that the
    // indexes below count requests only.
    for (const std::string &p : s.stub.received) {
        if (p != "+") {
            packets.push_back(p);
        }
    }
    // The default packet size (0x400) allows 0x200 bytes a read.
    ASSERT_GE(packets.size(), 13u);
    EXPECT_EQ(packets[0], "m1000,200");
    // Piece 11 starts at 0x1000 + 11 * 0x200 = 0x2600. The remainder follows at 0x1000 + 0x1800 =
    // 0x2800.
    EXPECT_EQ(packets[11], "m2600,200");
    EXPECT_EQ(packets[12], "m2800,1");
    // X carries raw bytes after the colon, so the first data byte is 0x01 itself; M carries the
    // same data as hex text. The header is 12 characters, and the 13th is that byte.
    EXPECT_EQ(packets[13].substr(0, 13), "X20000000,4:\x01");
    EXPECT_EQ(packets[14], "M20000000,4:01020304");
    EXPECT_EQ(packets[15], "M20000004,4:01020304");
}

// The script returns the raw bytes the stub sends, so a row can break the framing itself. An empty
// string sends nothing, which is not the same as answer(\"\"), an empty but valid reply.
struct FailureCase {
    const char *name;
    StubScript script;
    std::string error;
};

class RspClientFailure : public ::testing::TestWithParam<FailureCase> {};

// Each fault loses the connection with one line naming the peer; later calls give the same.
TEST_P(RspClientFailure, LosesTheConnectionWithOneClearLine) {
    Session s(GetParam().script);
    uint8_t bytes[4];
    EXPECT_FALSE(s.client.readMemory(0x20000000, 4, bytes));
    EXPECT_EQ(s.client.failure(), RspFailure::Lost);
    EXPECT_EQ(s.client.error(), GetParam().error);
    EXPECT_FALSE(s.client.connected());
    // This call would need another packet, yet the error must still quote the memory read: the
    // first fault is kept and not overwritten by later calls.
    std::vector<uint8_t> regs;
    EXPECT_FALSE(s.client.readRegisters(&regs));
    EXPECT_EQ(s.client.error(), GetParam().error);
}

// Each row breaks the same 4-byte read, so a good reply would be exactly 8 hex digits:
// "0011223344" is valid hex but five bytes. The retry rows pin the limit at 4 attempts in either
// direction, whether the stub's frames are broken or the stub refuses the client's. The oversized
// row sends 70000 digits against a limit of 65536.
const FailureCase kFailures[] = {
    {"Closes", [](const std::string &) { return kClose; }, "stub: closed the connection"},
    {"Silent", [](const std::string &) { return std::string(); },
     "stub: no answer within 300 ms to \"m20000000,4\""},
    {"AcksButNeverReplies", [](const std::string &) { return std::string("+"); },
     "stub: no answer within 300 ms to \"m20000000,4\""},
    {"NotHex", [](const std::string &) { return answer("zz"); },
     "stub: sent \"zz\" in reply to \"m20000000,4\""},
    {"TooLong", [](const std::string &) { return answer("0011223344"); },
     "stub: sent \"0011223344\" in reply to \"m20000000,4\""},
    {"AlwaysBadChecksum", [](const std::string &p) {
         return p == "m20000000,4" ? std::string("+$00#00") : std::string();
     },
     "stub: sent 4 broken frames in reply to \"m20000000,4\", the last \"00\""},
    {"RefusesEveryPacket", [](const std::string &) { return std::string("-"); },
     "stub: refused \"m20000000,4\" 4 times (bad checksum)"},
    {"Oversized", [](const std::string &) { return answer(std::string(70000, '0')); },
     "stub: sent a packet longer than 65536 bytes in reply to \"m20000000,4\""},
};

INSTANTIATE_TEST_SUITE_P(Faults, RspClientFailure, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// An error reply is a proper answer, so unlike the faults above it leaves the connection usable.
// The next request that succeeds also sets failure() back to None.
TEST(RspClient, ErrorReplyFailsOnlyThatRequest) {
    Session s([](const std::string &p) {
        return p[0] == 'm' ? answer("E14") : answer("OK");
    });
    uint8_t bytes[4];
    EXPECT_FALSE(s.client.readMemory(0xf0000000, 4, bytes));
    EXPECT_EQ(s.client.failure(), RspFailure::ErrorReply);
    EXPECT_EQ(s.client.error(), "stub: answered E14 to \"mf0000000,4\"");
    EXPECT_TRUE(s.client.connected());
    EXPECT_TRUE(s.client.insertBreakpoint(BreakpointType::Software, 0x1790, 2));
    EXPECT_EQ(s.client.failure(), RspFailure::None);
    s.client.detach();
}

// Follows a target from resume to kill. A wait that runs out is not a lost connection: the target
// is still running, and a later wait can pick up its stop.
TEST(RspClient, WaitsForAStopWithATimeOutAndInterrupts) {
    Session s([](const std::string &p) -> std::string {
        if (p == "c") {
            // Resuming is acknowledged at once, but its reply is the stop itself, which may come
            // much later.
            return "+"; // runs until interrupted
        }
        if (p == "\x03") {
            // The interrupt is a single raw byte outside any frame, so the stub sends no "+" for
            // it and answers with the stop packet alone.
            return framePacket("T02thread:p01.01;");
        }
        if (p == "k") {
            return answer("X09");
        }
        return answer("OK");
    });
    ASSERT_TRUE(s.client.resume());
    StopReply stop;
    EXPECT_FALSE(s.client.waitStop(&stop, 100));
    EXPECT_EQ(s.client.failure(), RspFailure::TimedOut);
    EXPECT_TRUE(s.client.connected());
    std::vector<uint8_t> regs;
    EXPECT_FALSE(s.client.readRegisters(&regs)); // not while it runs
    EXPECT_TRUE(s.client.connected());
    ASSERT_TRUE(s.client.interrupt());
    ASSERT_TRUE(s.client.waitStop(&stop, 1000)) << s.client.error();
    EXPECT_EQ(stop.kind, 'T');
    EXPECT_EQ(stop.signal, 2u);
    EXPECT_EQ(stop.thread, "p01.01");
    // Killing ends the session: the call succeeds, and the client is no longer connected
    // afterwards, without a detach.
    EXPECT_TRUE(s.client.kill());
    EXPECT_FALSE(s.client.connected());
}

// The two digits after the letter are hex and required, so "T" and "Tzz" fail. In a T reply the
// name of the watch field becomes the reason, and its value is read as a hex address.
TEST(RspClient, ParsesStopReplies) {
    StopReply stop;
    ASSERT_TRUE(parseStopReply("T05thread:p01.01;watch:20000148;", &stop));
    EXPECT_EQ(stop.signal, 5u);
    EXPECT_EQ(stop.thread, "p01.01");
    EXPECT_EQ(stop.reason, "watch");
    EXPECT_EQ(stop.watchAddress, 0x20000148u);
    ASSERT_TRUE(parseStopReply("W00;process:1", &stop));
    EXPECT_EQ(stop.kind, 'W');
    ASSERT_TRUE(parseStopReply("S05", &stop));
    EXPECT_FALSE(parseStopReply("OK", &stop));
    EXPECT_FALSE(parseStopReply("T", &stop));
    EXPECT_FALSE(parseStopReply("Tzz", &stop));
}

// A target is either HOST:PORT or "|" and a command to start. Errors name the peer: the command's
// file name without its directory once it is known, as in "stub", and "remote" when the command
// could not be split into words or had none.
TEST(RspClient, PeersThatCannotBeReached) {
    const struct {
        const char *target;
        const char *error;
    } kCases[] = {
        {"| /nonexistent/stub -gdb stdio",
         "stub: cannot start the command: No such file or directory"},
        {"| 'unclosed", "remote: the command has an unclosed ' quote"},
        {"|   ", "remote: the command is empty"},
        {"localhost", "localhost: not HOST:PORT nor | COMMAND"},
        {"localhost:99999", "localhost:99999: the port is not a number from 1 to 65535"},
    };
    for (const auto &c : kCases) {
        RspClient client;
        EXPECT_FALSE(client.connect(c.target)) << c.target;
        EXPECT_EQ(client.error(), c.error);
        EXPECT_FALSE(client.connected());
    }
    // A port nobody listens on: refused (the text after the colon is the system's).
    RspClient client;
    EXPECT_FALSE(client.connect("127.0.0.1:1"));
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // system's wording open.
    EXPECT_EQ(client.error().rfind("127.0.0.1:1: cannot connect: ", 0), 0u) << client.error();
}

// Only quotes, backslashes and white space have a meaning here. $HOME, * and ; reach the program
// as plain text, since no shell is involved. An empty pair of quotes makes a word of its own, but
// inside a word it adds nothing: x''y is "xy".
TEST(RspClient, SplitsCommandsLikeAShellWithoutExpanding) {
    const struct {
        const char *line;
        std::vector<std::string> words;
    } kCases[] = {
        {"qemu-system-arm -M mps2-an386  -kernel app.elf",
         {"qemu-system-arm", "-M", "mps2-an386", "-kernel", "app.elf"}},
        {"stub 'a b' \"c \\\"d\\\" $HOME\" e\\ f", {"stub", "a b", "c \"d\" $HOME", "e f"}},
        {"stub '' x''y", {"stub", "", "xy"}},
        {"stub *.elf ; rm -rf /", {"stub", "*.elf", ";", "rm", "-rf", "/"}},
        {"\tstub\n", {"stub"}},
    };
    for (const auto &c : kCases) {
        std::vector<std::string> words;
        std::string error;
        ASSERT_TRUE(splitCommandWords(c.line, &words, &error)) << c.line << ": " << error;
        EXPECT_EQ(words, c.words) << c.line;
    }
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(splitCommandWords("stub \"open", &words, &error));
    // The splitter's errors carry no peer name; connect() puts "remote: " before them, as the
    // table of targets above shows.
    EXPECT_EQ(error, "the command has an unclosed \" quote");
    EXPECT_FALSE(splitCommandWords("stub \\", &words, &error));
    EXPECT_EQ(error, "the command ends in a lone backslash");
}

} // namespace
} // namespace rimuhost
