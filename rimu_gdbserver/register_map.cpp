// The registers GDB reads and writes with g, p, G and P, and the host registers behind each.
#include "rimu_gdbserver/register_map.h"

#include "host/program/inferior.h"

#include <algorithm>

namespace rimugdb {

namespace {

// A task's registers the plugin answers for (or refuses, and then they are unavailable).
bool taskOwnRegister(int host) {
    // MSP, PSP and whatever else lies outside these ranges is not a task's own here, and
    // standInFor picks a substitute for it.
    return (host >= rimuhost::kRegR0 && host <= rimuhost::kRegXpsr) ||
           (host >= rimuhost::kRegS0 && host <= rimuhost::kRegS31) || host == rimuhost::kRegFpscr;
}

// The first host number decides for the whole register; both halves of a d register lie in the S
// range, so they agree. A register without host numbers counts as -1 and ends at Zero.
TaskStandIn standInFor(const WireRegister &wire) {
    int host = wire.hostRegs.empty() ? -1 : wire.hostRegs.front();
    if (host >= 0 && taskOwnRegister(host)) {
        return TaskStandIn::None;
    }
    if (host == rimuhost::kRegPsp) {
        return TaskStandIn::TaskSp;
    }
    if (host == rimuhost::kRegMsp) {
        return TaskStandIn::CpuValue;
    }
    return TaskStandIn::Zero;
}

} // namespace

void RegisterMap::build(const rimuhost::RegisterLayout &layout, size_t gBytes) {
    registers_.clear();
    gBytes_ = gBytes;
    for (const rimuhost::RemoteRegister &reg : layout.registers()) {
        WireRegister wire;
        wire.name = reg.name;
        wire.number = reg.number;
        wire.bits = reg.bits;
        wire.gOffset = reg.offset;
        // The whole register has to fit: 32 bits at offset 64 are in a g packet of 68 bytes but
        // not in one of 67.
        wire.inG = reg.offset + reg.bits / 8 <= gBytes;
        registers_.push_back(std::move(wire));
    }
    // The host's numbers for each: s2n and s2n+1 are the halves of dn.
    for (int host = 0; host < rimuhost::kRegCount; ++host) {
        rimuhost::HostRegisterSource source = layout.source(host);
        if (source.reg == nullptr || source.reg->bits > 64) {
            continue;
        }
        for (WireRegister &wire : registers_) {
            if (wire.number == source.reg->number) {
                // The byte offset picks the 32-bit word, so a source 4 bytes into its register
                // fills entry 1. Entries not yet filled hold -1, which lets the halves arrive in
                // either order.
                size_t word = source.byteOffset / 4;
                if (wire.hostRegs.size() <= word) {
                    wire.hostRegs.resize(word + 1, -1);
                }
                wire.hostRegs[word] = host;
            }
        }
    }
    for (WireRegister &wire : registers_) {
        // A register only partly known to the host is not one it can give.
        for (int host : wire.hostRegs) {
            // Rounds the size up to words: 64 bits need 2, while 32 and 8 bits need 1. With only
            // the low half known there are too few entries; with only the high half, entry 0 is
            // still -1.
            if (host < 0 || wire.hostRegs.size() != (wire.bits + 31) / 32) {
                wire.hostRegs.clear();
                // The break has to follow the clear, which invalidates the iterators of this loop.
                break;
            }
        }
    }
    for (WireRegister &wire : registers_) {
        wire.standIn = standInFor(wire);
    }
    gCount_ = 0;
    // Counts the unbroken run at the front; a register in g behind one that is not would not be
    // counted.
    while (gCount_ < registers_.size() && registers_[gCount_].inG) {
        ++gCount_;
    }
}

// The pointer leads into registers_ and goes stale at the next build().
const WireRegister *RegisterMap::byNumber(unsigned number) const {
    for (const WireRegister &wire : registers_) {
        if (wire.number == number) {
            return &wire;
        }
    }
    return nullptr;
}

// Bytes from the start of the layout to the end of xPSR: at offset 64 with 32 bits, 68. Without an
// xPSR it is the furthest end of any register, and 0 for an empty layout.
size_t statusRegisterEnd(const rimuhost::RegisterLayout &layout) {
    rimuhost::HostRegisterSource xpsr = layout.source(rimuhost::kRegXpsr);
    if (xpsr.reg != nullptr) {
        return xpsr.reg->offset + xpsr.reg->bits / 8;
    }
    size_t end = 0;
    for (const rimuhost::RemoteRegister &reg : layout.registers()) {
        end = std::max(end, reg.offset + reg.bits / 8);
    }
    return end;
}

std::string hexLittleEndian(uint64_t value, size_t bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        // Bytes past the eighth are written as zeros, since a shift by 64 or more would be
        // undefined.
        uint8_t byte = i < 8 ? uint8_t(value >> (8 * i)) : 0;
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

bool parseHexLittleEndian(std::string_view hex, size_t bytes, uint64_t *value) {
    if (hex.size() != bytes * 2 || bytes > 8) {
        return false;
    }
    uint64_t out = 0;
    // Places each digit directly: "3412" adds 0x30, 0x4, 0x1000 and 0x200, which makes 0x1234.
    for (size_t i = 0; i < hex.size(); ++i) {
        char c = hex[i];
        unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 16u;
        // Returns before *value is written, so a failed parse leaves the caller's value unchanged.
        if (digit > 15) {
            return false;
        }
        // Byte i / 2, high nibble first.
        out |= uint64_t(digit) << (8 * (i / 2) + (i % 2 == 0 ? 4 : 0));
    }
    *value = out;
    return true;
}

} // namespace rimugdb
