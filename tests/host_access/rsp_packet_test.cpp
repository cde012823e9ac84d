// The remote protocol's framing: the streaming parser over a table of byte streams, and the
// escape, run-length and hex helpers.
#include "host/access/rsp_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rimuhost::rsp {
namespace {

// The names are looked up by the enumerator's value, so they must stay in the order of EventKind.
// A kind added or moved there needs the same change here, or the expected texts below would name
// the wrong event.
std::string kindName(EventKind kind) {
    static const char *const kNames[] = {"Packet", "Notification", "Ack",       "Nack",
                                         "Interrupt", "BadChecksum", "Malformed", "Oversized",
                                         "Stray"};
    return kNames[static_cast<int>(kind)];
}

// The events as one text: "Kind:payload" joined by " | ".
std::string eventsText(PacketParser &parser) {
    // Takes events until the parser has no more. An empty payload prints the kind alone, without a
    // colon, so "$#00" reads as "Packet".
    std::string text;
    Event event;
    while (parser.next(&event)) {
        if (!text.empty()) {
            text += " | ";
        }
        text += kindName(event.kind);
        if (!event.payload.empty()) {
            text += ":" + event.payload;
        }
    }
    return text;
}

struct StreamCase {
    const char *name;
    std::vector<std::string> pieces; // fed one after the other
    std::string events;
    size_t maxPayload = PacketParser::kDefaultMaxPayload;
};

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, GivesTheEventsInOrder) {
    const StreamCase &c = GetParam();
    PacketParser parser(c.maxPayload);
    // All pieces go in before the first event is taken, so the parser has to carry a half-read
    // frame or checksum from one feed to the next and keep the events in order.
    for (const std::string &piece : c.pieces) {
        parser.feed(piece);
    }
    EXPECT_EQ(eventsText(parser), c.events);
    // Whatever the stream held, the parser must end outside a frame, ready for the next one.
    EXPECT_FALSE(parser.inFrame());
}

// The checksum is the sum, modulo 256, of the bytes as sent, before runs are expanded: "0* " gives
// 0x30 + 0x2a + 0x20 = 0x7a. A run's count is its character less 29, so a space adds 3 and "~"
// adds 97, making 98 with the first. The payload limit applies to the expanded text, so those 98
// exceed 64 though only three bytes were sent. After each bad frame the parser must still find the
// next good one.
const StreamCase kStreams[] = {
    {"Good", {"$OK#9a"}, "Packet:OK"},
    {"Empty", {"$#00"}, "Packet"},
    {"UpperCaseChecksum", {"$T05thread:p01.01;#06$OK#9A"}, "Packet:T05thread:p01.01; | Packet:OK"},
    {"AckThenPacketThenAck", {"+$g#67+"}, "Ack | Packet:g | Ack"},
    {"Nack", {"-"}, "Nack"},
    {"Interrupt", {"\x03"}, "Interrupt"},
    {"Notification", {"%Stop:T05#99"}, "Notification:Stop:T05"},
    {"BadChecksum", {"$OK#9b$OK#9a"}, "BadChecksum:OK | Packet:OK"},
    {"ChecksumNotHex", {"$OK#zz"}, "BadChecksum:OK"},
    {"SplitEverywhere", {"+", "$", "O", "K#", "9", "a"}, "Ack | Packet:OK"},
    {"SplitInChecksum", {"$m0,4#fd", "$OK#9", "a"}, "Packet:m0,4 | Packet:OK"},
    // "0* " is "0" and three more: "0000".
    {"RunLength", {"$0* #7a"}, "Packet:0000"},
    {"RunLengthLongest", {"$a*~#09"}, "Packet:" + std::string(98, 'a')},
    {"RunLengthFirst", {"$*  #6a"}, "Malformed:*  "},
    {"RunLengthAtEnd", {"$a*#8b"}, "Malformed:a*"},
    // Escapes are the binary reader's to undo: the frame keeps them.
    {"EscapeKept", {"$l}]#46"}, "Packet:l}]"},
    {"NewStartInFrame", {"$abc$OK#9a"}, "Malformed:abc | Packet:OK"},
    {"StrayOutput", {"hello\n$OK#9a"}, "Stray:hello\n | Packet:OK"},
    {"Oversized", {"$123456789#dd$OK#9a"}, "Oversized | Packet:OK", 8},
    {"OversizedAcrossPieces", {"$1234", "56789", "#d", "d$OK#9a"}, "Oversized | Packet:OK", 8},
    {"OversizedByRunLength", {"$a*~#09+"}, "Oversized:a*~ | Ack", 64},
    {"OversizedCutByNewStart", {"$123456789$OK#9a"}, "Oversized | Packet:OK", 8},
    {"AtTheLimit", {"$12345678#a4"}, "Packet:12345678", 8},
};

INSTANTIATE_TEST_SUITE_P(Framing, StreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto &info) { return std::string(info.param.name); });

// The checksum leaves out the leading "$" or "%": "OK" is 0x4f + 0x4b = 0x9a.
TEST(Framing, FramesWithTheChecksum) {
    EXPECT_EQ(framePacket("OK"), "$OK#9a");
    EXPECT_EQ(framePacket(""), "$#00");
    EXPECT_EQ(frameNotification("Stop:T05"), "%Stop:T05#99");
    // What it frames, the parser gives back.
    PacketParser parser;
    parser.feed(framePacket("vCont;c:p1.-1"));
    EXPECT_EQ(eventsText(parser), "Packet:vCont;c:p1.-1");
}

TEST(Framing, BinaryEscapesRoundTrip) {
    // The length is given because the data holds a zero byte, where a plain C string would end.
    const std::string data("a#b$c}d*e\x00\xff", 11);
    const std::string escaped = escapeBinary(data);
    // Each of the four special bytes becomes "}" and the byte XOR 0x20, so "#" (0x23) turns into
    // 0x03 and 11 bytes grow to 15. The literal is split because a hex escape would otherwise take
    // in the "b" or "e" after it.
    EXPECT_EQ(escaped, std::string("a}\x03" "b}\x04" "c}]d}\x0a" "e\x00\xff", 15));
    // A bare "#" would end the frame, "$" would start a new one and "*" would be read as a run.
    EXPECT_EQ(escaped.find_first_of("#$*"), std::string::npos);
    std::string back;
    ASSERT_TRUE(unescapeBinary(escaped, &back));
    EXPECT_EQ(back, data);
    // A "}" at the end has no byte to restore, so the data is cut short and refused.
    EXPECT_FALSE(unescapeBinary("ab}", &back));
    // An escaped packet survives the frame and the parser.
    PacketParser parser;
    parser.feed(framePacket("l" + escaped));
    Event event;
    ASSERT_TRUE(parser.next(&event));
    ASSERT_EQ(event.kind, EventKind::Packet);
    ASSERT_TRUE(unescapeBinary(event.payload, &back));
    EXPECT_EQ(back, "l" + data);
}

TEST(Framing, HexHelpers) {
    const uint8_t bytes[] = {0x00, 0x7f, 0xa5, 0xff};
    std::string hex;
    appendHex(bytes, sizeof bytes, &hex);
    EXPECT_EQ(hex, "007fa5ff");
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(hexDecode("007FA5ff", &decoded));
    EXPECT_EQ(decoded, std::vector<uint8_t>(bytes, bytes + 4));
    // Decoding takes either case but needs whole bytes: an odd number of digits fails, as does any
    // character that is not hex.
    EXPECT_FALSE(hexDecode("007", &decoded));
    EXPECT_FALSE(hexDecode("0g", &decoded));
    std::string text;
    ASSERT_TRUE(hexDecodeText(hexEncode("info\n"), &text));
    EXPECT_EQ(text, "info\n");

    uint64_t value = 0;
    ASSERT_TRUE(parseHexNumber("20000148", &value));
    EXPECT_EQ(value, 0x20000148u);
    // Sixteen digits fill 64 bits exactly. Seventeen are refused below instead of losing their top
    // bits.
    ASSERT_TRUE(parseHexNumber("FFFFFFFFFFFFFFFF", &value));
    EXPECT_EQ(value, ~uint64_t{0});
    EXPECT_FALSE(parseHexNumber("", &value));
    EXPECT_FALSE(parseHexNumber("1x", &value));
    EXPECT_FALSE(parseHexNumber("10000000000000000", &value));
    // Numbers are written without leading zeros, but zero still needs its one digit.
    EXPECT_EQ(hexNumber(0), "0");
    EXPECT_EQ(hexNumber(0x1790), "1790");

    unsigned code = 0;
    // The two digits are hex, so E14 is 0x14, not 14. The code argument may be left out when only
    // the yes or no matters.
    EXPECT_TRUE(isErrorReply("E14", &code));
    EXPECT_EQ(code, 0x14u);
    EXPECT_FALSE(isErrorReply("E1"));
    EXPECT_FALSE(isErrorReply("OK"));
}

TEST(Framing, ConsoleOutput) {
    std::string text;
    ASSERT_TRUE(decodeConsoleOutput(encodeConsoleOutput("tick 3\n"), &text));
    EXPECT_EQ(text, "tick 3\n");
    EXPECT_EQ(encodeConsoleOutput("A"), "O41");
    // "OK" also begins with the "O" of console output, so the decoder must turn it down for lack
    // of hex digits; otherwise the reply that ends a monitor command would pass for more output.
    EXPECT_FALSE(decodeConsoleOutput("OK", &text));
    EXPECT_FALSE(decodeConsoleOutput("O4", &text));
    EXPECT_FALSE(decodeConsoleOutput("T05", &text));
}

} // namespace
} // namespace rimuhost::rsp
