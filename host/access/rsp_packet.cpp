// GDB remote serial protocol framing: packets, acks, escapes, run-length and hex.
#include "host/access/rsp_packet.h"

#include <utility>

namespace rimuhost::rsp {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kEscape = '}';
constexpr uint8_t kEscapeXor = 0x20;
constexpr char kInterruptByte = 0x03;
// A run-length count character C repeats the previous character C - 29 more times.
constexpr int kRunLengthBias = 29;

bool needsEscape(char c) {
    return c == '#' || c == '$' || c == '}' || c == '*';
}

std::string frame(char start, std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    out += start;
    out += payload;
    out += '#';
    uint8_t sum = checksum(payload);
    out += kHexDigits[sum >> 4];
    out += kHexDigits[sum & 0xf];
    return out;
}

} // namespace

uint8_t checksum(std::string_view payload) {
    unsigned sum = 0;
    for (char c : payload) {
        sum += static_cast<uint8_t>(c);
    }
    return static_cast<uint8_t>(sum);
}

std::string framePacket(std::string_view payload) {
    return frame('$', payload);
}

std::string frameNotification(std::string_view payload) {
    return frame('%', payload);
}

std::string escapeBinary(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 8);
    for (char c : data) {
        if (needsEscape(c)) {
            out += kEscape;
            out += static_cast<char>(c ^ kEscapeXor);
        } else {
            out += c;
        }
    }
    return out;
}

bool unescapeBinary(std::string_view escaped, std::string *out) {
    out->clear();
    out->reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == kEscape) {
            if (++i == escaped.size()) {
                return false;
            }
            c = static_cast<char>(escaped[i] ^ kEscapeXor);
        }
        *out += c;
    }
    return true;
}

bool expandRunLength(std::string_view payload, std::string *out, size_t maxSize) {
    out->clear();
    if (payload.find('*') == std::string_view::npos) {
        if (payload.size() > maxSize) {
            return false;
        }
        out->assign(payload);
        return true;
    }
    for (size_t i = 0; i < payload.size(); ++i) {
        char c = payload[i];
        if (c != '*') {
            *out += c;
        } else {
            if (out->empty() || i + 1 == payload.size()) {
                return false;
            }
            char count = payload[++i];
            if (count < ' ' || count > '~') {
                return false;
            }
            out->append(static_cast<size_t>(count - kRunLengthBias), out->back());
        }
        if (out->size() > maxSize) {
            return false;
        }
    }
    return true;
}

std::string hexEncode(std::string_view bytes) {
    std::string out;
    appendHex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &out);
    return out;
}

namespace {

template <typename Bytes> bool decodeInto(std::string_view hex, Bytes *out) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    out->resize(hex.size() / 2);
    for (size_t i = 0; i < out->size(); ++i) {
        int high = hexDigitValue(hex[2 * i]);
        int low = hexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        (*out)[i] = static_cast<typename Bytes::value_type>((high << 4) | low);
    }
    return true;
}

} // namespace

bool hexDecode(std::string_view hex, std::vector<uint8_t> *out) {
    return decodeInto(hex, out);
}

bool hexDecodeText(std::string_view hex, std::string *out) {
    return decodeInto(hex, out);
}

bool parseHexNumber(std::string_view hex, uint64_t *out) {
    if (hex.empty() || hex.size() > 16) {
        return false;
    }
    uint64_t value = 0;
    for (char c : hex) {
        int digit = hexDigitValue(c);
        if (digit < 0) {
            return false;
        }
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    *out = value;
    return true;
}

std::string hexNumber(uint64_t value) {
    char buf[17];
    size_t at = sizeof buf;
    do {
        buf[--at] = kHexDigits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    return std::string(buf + at, sizeof buf - at);
}

bool decodeConsoleOutput(std::string_view payload, std::string *text) {
    if (payload.size() < 3 || payload[0] != 'O' || payload == "OK") {
        return false;
    }
    return hexDecodeText(payload.substr(1), text);
}

std::string encodeConsoleOutput(std::string_view text) {
    std::string out(1, 'O');
    appendHex(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &out);
    return out;
}

bool isErrorReply(std::string_view payload, unsigned *code) {
    if (payload.size() != 3 || payload[0] != 'E') {
        return false;
    }
    int high = hexDigitValue(payload[1]);
    int low = hexDigitValue(payload[2]);
    if (high < 0 || low < 0) {
        return false;
    }
    if (code) {
        *code = static_cast<unsigned>((high << 4) | low);
    }
    return true;
}

void PacketParser::reset() {
    state_ = State::Idle;
    frame_.clear();
    stray_.clear();
    events_.clear();
    nextEvent_ = 0;
}

void PacketParser::push(EventKind kind, std::string payload) {
    if (nextEvent_ == events_.size()) {
        events_.clear();
        nextEvent_ = 0;
    }
    events_.push_back(Event{kind, std::move(payload)});
}

void PacketParser::flushStray() {
    if (!stray_.empty()) {
        push(EventKind::Stray, std::move(stray_));
        stray_.clear();
    }
}

void PacketParser::endFrame() {
    int low = hexDigitValue(checksumChars_[1]);
    int high = hexDigitValue(checksumChars_[0]);
    if (high < 0 || low < 0 || checksum(frame_) != ((high << 4) | low)) {
        push(EventKind::BadChecksum, std::move(frame_));
    } else {
        std::string payload;
        if (!expandRunLength(frame_, &payload, maxPayload_)) {
            push(payload.size() > maxPayload_ ? EventKind::Oversized : EventKind::Malformed,
                 std::move(frame_));
        } else {
            push(notification_ ? EventKind::Notification : EventKind::Packet, std::move(payload));
        }
    }
    frame_.clear();
    state_ = State::Idle;
}

void PacketParser::feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        switch (state_) {
        case State::Idle:
            if (c == '$' || c == '%') {
                flushStray();
                notification_ = c == '%';
                frame_.clear();
                state_ = State::Payload;
            } else if (c == '+' || c == '-' || c == kInterruptByte) {
                flushStray();
                push(c == '+'   ? EventKind::Ack
                     : c == '-' ? EventKind::Nack
                                : EventKind::Interrupt,
                     {});
            } else {
                stray_ += c;
            }
            break;
        case State::Payload: {
            // The run of payload bytes up to the frame's end, a new start or the limit.
            size_t end = bytes.find_first_of("#$", i);
            size_t stop = end == std::string_view::npos ? bytes.size() : end;
            size_t room = maxPayload_ - frame_.size();
            if (stop - i > room) {
                frame_.clear();
                push(EventKind::Oversized, {});
                state_ = State::Skipping;
                i = stop - 1; // the frame's end, if it is here, is the skipping's to see
                break;
            }
            frame_.append(bytes.substr(i, stop - i));
            i = stop;
            if (end == std::string_view::npos) {
                break;
            }
            if (bytes[end] == '#') {
                state_ = State::Checksum1;
            } else {
                // A new start inside a frame: the old one is lost; the new one begins.
                push(EventKind::Malformed, std::move(frame_));
                frame_.clear();
                notification_ = false;
            }
            break;
        }
        case State::Checksum1:
            checksumChars_[0] = c;
            state_ = State::Checksum2;
            break;
        case State::Checksum2:
            checksumChars_[1] = c;
            endFrame();
            break;
        case State::Skipping:
            if (c == '#') {
                state_ = State::SkippingChecksum1;
            } else if (c == '$' || c == '%') {
                notification_ = c == '%';
                state_ = State::Payload;
            }
            break;
        case State::SkippingChecksum1:
            state_ = State::SkippingChecksum2;
            break;
        case State::SkippingChecksum2:
            state_ = State::Idle;
            break;
        }
    }
    flushStray();
}

bool PacketParser::next(Event *out) {
    if (nextEvent_ == events_.size()) {
        return false;
    }
    *out = std::move(events_[nextEvent_++]);
    return true;
}

} // namespace rimuhost::rsp
