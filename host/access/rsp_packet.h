// GDB remote serial protocol framing: packets, acks, escapes, run-length and hex, without I/O.
//
// A packet on the wire is "$" payload "#" and two hex digits of the payload's byte sum modulo
// 256; a notification is the same with "%" in place of "$" and is never acknowledged. The
// receiver answers each packet with "+" (good) or "-" (send it again). A lone byte 0x03 outside
// any packet asks a running target to stop.
//
// Inside a payload, "*" followed by a count character C repeats the character before it
// C - 29 more times (run-length; only stubs send it). Binary data (the X packet, qXfer replies)
// escapes "#", "$", "}" and "*" as "}" followed by the byte XOR 0x20; other packets carry hex
// and need no escapes. The parser undoes run-length, since it is part of the frame; escapes
// are undone by the receiver of a binary packet (unescapeBinary), since in a text packet a "}"
// is just a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/program/hex_text.h"

namespace rimuhost::rsp {

// The byte sum of a payload modulo 256, as the frame's two digits carry it.
uint8_t checksum(std::string_view payload);
// "$" payload "#" checksum. The payload goes as given: escape binary data first.
std::string framePacket(std::string_view payload);
// "%" payload "#" checksum (a stub's asynchronous notification, such as "Stop:T05").
std::string frameNotification(std::string_view payload);

// Binary data with "#", "$", "}" and "*" escaped.
std::string escapeBinary(std::string_view data);
// The bytes of escaped binary data; false when it ends in a lone "}".
bool unescapeBinary(std::string_view escaped, std::string *out);
// The payload with every "*" run expanded; false for a "*" with nothing before it, a "*" at
// the end, a count character below " " or above "~", or a result longer than maxSize.
bool expandRunLength(std::string_view payload, std::string *out, size_t maxSize);

// The one hex codec of the host tools (appendHex, hexDigitValue) is the program layer's.
using rimuhost::appendHex;
std::string hexEncode(std::string_view bytes);
// Hex pairs of either case to bytes; false for an odd length or a non-hex character (out is
// then unspecified).
bool hexDecode(std::string_view hex, std::vector<uint8_t> *out);
bool hexDecodeText(std::string_view hex, std::string *out);
// A number in hex digits (1 to 16 of them, either case, no prefix).
bool parseHexNumber(std::string_view hex, uint64_t *out);
// A number in lowercase hex without leading zeros ("0" for zero).
std::string hexNumber(uint64_t value);

// A stub's console output packet: "O" and the text in hex (but not "OK"). False when the
// payload is not one.
bool decodeConsoleOutput(std::string_view payload, std::string *text);
std::string encodeConsoleOutput(std::string_view text);

// An error reply: "E" and two hex digits ("E14"); *code is their value.
bool isErrorReply(std::string_view payload, unsigned *code = nullptr);

// What the byte stream from a peer holds, one event at a time.
enum class EventKind {
    Packet,       // a whole packet with a good checksum; payload has run-length expanded
    Notification, // a whole "%" notification with a good checksum
    Ack,          // "+"
    Nack,         // "-": the peer asks for the last packet again
    Interrupt,    // byte 0x03 between packets
    BadChecksum,  // a whole frame whose checksum is wrong or not two hex digits: ask again
    Malformed,    // a good checksum over a broken run-length, or a frame cut by a new "$"
    Oversized,    // a frame longer than the limit (its bytes are dropped up to its end)
    Stray,        // bytes between packets that are none of the above (a stub's own output)
};

struct Event {
    EventKind kind = EventKind::Packet;
    // Packet and Notification: the payload; Stray: the bytes; BadChecksum and Malformed: the
    // frame's raw payload, for a message.
    std::string payload;
};

// The streaming parser: bytes in, in pieces of any size, events out, in order. A frame is
// held until its checksum has arrived; a frame over maxPayload bytes (raw or expanded) gives
// one Oversized event and is skipped up to its "#" and checksum.
class PacketParser {
  public:
    static constexpr size_t kDefaultMaxPayload = size_t{64} * 1024;

    explicit PacketParser(size_t maxPayload = kDefaultMaxPayload) : maxPayload_(maxPayload) {}

    void feed(std::string_view bytes);
    // The next event; false when the bytes so far hold no further whole event.
    bool next(Event *out);
    // Whether a frame has begun and not yet ended.
    bool inFrame() const { return state_ != State::Idle; }
    // Forgets everything held (after the peer was lost, say).
    void reset();

  private:
    enum class State {
        Idle,
        Payload,
        Checksum1,
        Checksum2,
        Skipping,
        SkippingChecksum1,
        SkippingChecksum2
    };

    void flushStray();
    void endFrame();
    void push(EventKind kind, std::string payload);

    size_t maxPayload_;
    State state_ = State::Idle;
    bool notification_ = false;
    std::string frame_;
    std::string stray_;
    char checksumChars_[2] = {0, 0};
    std::vector<Event> events_;
    size_t nextEvent_ = 0;
};

} // namespace rimuhost::rsp
