// The plugin's view of the stopped target: memory and registers through the upstream stub,
// kept in a cache until the target runs or is written, code from the ELF once verified.
#include "rimu_gdbserver/upstream_access.h"

#include <algorithm>
#include <cstring>

namespace rimugdb {

namespace rsp = rimuhost::rsp;
using rimuhost::AccessFailure;

// Answers a plugin's memory and register accesses at a stop by sending GDB remote packets to the
// stub and keeping the replies. A memory read tries the code image first, then whole cached lines
// filled by loadLines, then the exact range. A register read prefers the block of the g packet and
// falls back to one p packet per register. Writes go straight to the stub and drop cached copies.
// forget() has to run when the target resumes, or old values would be served. The stub, layout and
// code image are held by reference and must outlive the object.
UpstreamAccess::UpstreamAccess(Upstream &upstream, const RegisterLayout &layout,
                               const CodeImage &code, size_t maxReadBytes)
    : upstream_(upstream), layout_(layout), code_(code),
      maxReadBytes_(std::max<size_t>(kLineBytes, maxReadBytes / kLineBytes * kLineBytes)) {}

// Refused lines are forgotten too, so an address the stub could not read at this stop is asked for
// again at the next one. The hit and read counters keep running.
void UpstreamAccess::forget() {
    lines_.clear();
    unreadable_.clear();
    forgetRegisters();
}

// The frames go with the registers because callStack derives them from register values: a stack
// kept past a register write would still describe the old pc.
void UpstreamAccess::forgetRegisters() {
    gLoaded_ = false;
    g_.clear();
    pRegs_.clear();
    frames_.clear();
    framesKnown_ = false;
}

bool UpstreamAccess::loadLines(uint64_t first, uint64_t last) {
    // The missing lines in runs, each run one m packet (split at the stub's limit).
    uint64_t line = first;
    while (line <= last) {
        if (lines_.count(line) != 0) {
            ++hits_;
            line += kLineBytes;
            continue;
        }
        // A line refused before fails here without another packet.
        if (unreadable_.count(line) != 0) {
            failure_ = AccessFailure::Unavailable;
            return false;
        }
        uint64_t runEnd = line;
        // The run grows while the next line is wanted, not cached and within maxReadBytes_, which
        // the constructor rounds down to whole lines with a minimum of one (1000 gives 960, 10
        // gives 64). With a limit of 128, an empty cache, first 0 and last 0xC0, the runs are 0 to
        // 0x7F and 0x80 to 0xFF.
        while (runEnd + kLineBytes <= last && lines_.count(runEnd + kLineBytes) == 0 &&
               runEnd + kLineBytes - line < maxReadBytes_) {
            runEnd += kLineBytes;
        }
        size_t bytes = size_t(runEnd + kLineBytes - line);
        std::string reply;
        ++reads_;
        if (!upstream_.exchange("m" + rsp::hexNumber(line) + "," + rsp::hexNumber(bytes),
                                &reply)) {
            failure_ = AccessFailure::PeerLost;
            return false;
        }
        std::vector<uint8_t> data;
        if (rsp::isErrorReply(reply) || !rsp::hexDecode(reply, &data) || data.size() != bytes) {
            // A run across the end of a region: try its lines one by one.
            if (bytes > kLineBytes) {
                for (uint64_t l = line; l <= runEnd; l += kLineBytes) {
                    if (!loadLines(l, l)) {
                        unreadable_[l] = true;
                    }
                }
                line = runEnd + kLineBytes;
                continue;
            }
            unreadable_[line] = true;
            failure_ = AccessFailure::Unavailable;
            return false;
        }
        for (uint64_t l = line; l <= runEnd; l += kLineBytes) {
            auto from = data.begin() + static_cast<std::ptrdiff_t>(l - line);
            lines_[l].assign(from, from + kLineBytes);
        }
        line = runEnd + kLineBytes;
    }
    return true;
}

bool UpstreamAccess::readMemory(uint64_t addr, size_t n, uint8_t *out) {
    if (n == 0) {
        return true;
    }
    if (code_.read(addr, n, out)) {
        return true;
    }
    uint64_t first = addr / kLineBytes * kLineBytes;
    uint64_t last = (addr + n - 1) / kLineBytes * kLineBytes;
    if (!loadLines(first, last)) {
        // Lines that cannot be read at all may still hold the bytes asked for: ask exactly.
        if (failure_ == AccessFailure::PeerLost) {
            return false;
        }
        std::string reply;
        std::vector<uint8_t> data;
        // This request is not split, so one above the stub's limit fails without being sent. A
        // reply of another length is a failure too, which keeps the memcpy inside data.
        if (n > maxReadBytes_ ||
            !upstream_.exchange("m" + rsp::hexNumber(addr) + "," + rsp::hexNumber(n), &reply) ||
            !rsp::hexDecode(reply, &data) || data.size() != n) {
            failure_ = upstream_.lost() ? AccessFailure::PeerLost : AccessFailure::Unavailable;
            return false;
        }
        std::memcpy(out, data.data(), n);
        return true;
    }
    // Copies piece by piece across line borders: for 8 bytes at 0x2000003C the first pass takes 4
    // bytes from offset 60, the second 4 bytes from offset 0 of the next line.
    for (size_t done = 0; done < n;) {
        uint64_t at = addr + done;
        uint64_t line = at / kLineBytes * kLineBytes;
        size_t offset = size_t(at - line);
        size_t take = std::min(n - done, kLineBytes - offset);
        std::memcpy(out + done, lines_[line].data() + offset, take);
        done += take;
    }
    return true;
}

bool UpstreamAccess::writeMemory(uint64_t addr, size_t n, const uint8_t *in) {
    std::string packet = "M" + rsp::hexNumber(addr) + "," + rsp::hexNumber(n) + ":";
    rsp::appendHex(in, n, &packet);
    std::string reply;
    // Dropped before the packet goes out rather than after an OK, since a write that fails or
    // loses its reply may still have changed bytes.
    forgetMemory();
    if (!upstream_.exchange(packet, &reply)) {
        failure_ = AccessFailure::PeerLost;
        return false;
    }
    if (reply != "OK") {
        failure_ = AccessFailure::Unavailable;
        return false;
    }
    return true;
}

bool UpstreamAccess::loadG() {
    if (gLoaded_) {
        return !g_.empty();
    }
    // Set before the exchange, so a stub that refuses g is asked once until the registers are
    // forgotten; later calls find g_ empty and readRegister goes on to p packets.
    gLoaded_ = true;
    std::string reply;
    if (!upstream_.exchange("g", &reply)) {
        failure_ = AccessFailure::PeerLost;
        return false;
    }
    // 'x' digits (unavailable) read as no value.
    if (rsp::isErrorReply(reply) || !rsp::hexDecode(reply, &g_)) {
        g_.clear();
    }
    return !g_.empty();
}

bool UpstreamAccess::readRegister(int hostRegNo, uint64_t *out) {
    for (const RemoteRegister &reg : layout_.registers()) {
        auto part = std::find(reg.hostRegs.begin(), reg.hostRegs.end(), hostRegNo);
        if (part == reg.hostRegs.end()) {
            continue;
        }
        // A remote register can cover two host registers; word is the place of the wanted one, 0
        // for the low 32 bits and 1 for the high ones.
        size_t word = size_t(part - reg.hostRegs.begin());
        uint64_t value = 0;
        size_t bytes = size_t(reg.bits) / 8;
        // A g block too short to hold this register is no error, the p packet is tried instead.
        // The bytes are little-endian: 78 56 34 12 give 0x12345678.
        if (reg.inG && loadG() && reg.gOffset + bytes <= g_.size()) {
            for (size_t i = 0; i < bytes; ++i) {
                value |= uint64_t(g_[reg.gOffset + i]) << (8 * i);
            }
        } else {
            auto cached = pRegs_.find(reg.remoteNo);
            if (cached == pRegs_.end()) {
                std::string reply;
                if (!upstream_.exchange("p" + rsp::hexNumber(uint64_t(reg.remoteNo)), &reply)) {
                    failure_ = AccessFailure::PeerLost;
                    return false;
                }
                uint64_t v = 0;
                bool ok = parseHexLittleEndian(reply, bytes, &v);
                // A refusal is cached as well, with ok false, so a register the stub cannot give
                // costs one packet per stop.
                cached = pRegs_.emplace(reg.remoteNo, std::make_pair(ok, v)).first;
            }
            if (!cached->second.first) {
                failure_ = AccessFailure::Unavailable;
                return false;
            }
            value = cached->second.second;
        }
        *out = (value >> (32 * word)) & 0xffffffffu;
        return true;
    }
    failure_ = AccessFailure::Unavailable;
    return false;
}

bool UpstreamAccess::writeRegister(int hostRegNo, uint64_t value) {
    for (const RemoteRegister &reg : layout_.registers()) {
        auto part = std::find(reg.hostRegs.begin(), reg.hostRegs.end(), hostRegNo);
        if (part == reg.hostRegs.end()) {
            continue;
        }
        size_t word = size_t(part - reg.hostRegs.begin());
        uint64_t whole = value & 0xffffffffu;
        if (reg.hostRegs.size() > 1) {
            // P replaces the whole remote register, so the other half is read first. Writing
            // 0xAABBCCDD to word 1 while word 0 holds 0x11223344 sends 0xAABBCCDD11223344. The
            // index 1 - word needs hostRegs to have no more than two entries.
            uint64_t other = 0;
            int otherReg = reg.hostRegs[1 - word];
            if (!readRegister(otherReg, &other)) {
                return false;
            }
            whole = word == 0 ? (whole | (other << 32)) : ((whole << 32) | other);
        }
        std::string reply;
        bool sent = upstream_.exchange("P" + rsp::hexNumber(uint64_t(reg.remoteNo)) + "=" +
                                           hexLittleEndian(whole, size_t(reg.bits) / 8),
                                       &reply);
        // Done whatever the reply says: a failed write may have taken effect, and the cached
        // frames depend on the registers.
        forgetRegisters();
        if (!sent) {
            failure_ = AccessFailure::PeerLost;
            return false;
        }
        if (reply != "OK") {
            failure_ = AccessFailure::Unavailable;
            return false;
        }
        return true;
    }
    failure_ = AccessFailure::Unavailable;
    return false;
}

const std::vector<rimuhost::StackFrame> &UpstreamAccess::callStack() {
    if (framesKnown_) {
        return frames_;
    }
    // Set first, so an empty stack is remembered too, and an unwinder that calls back into
    // callStack gets the empty frames_ instead of recursing.
    framesKnown_ = true;
    frames_.clear();
    if (unwinder_) {
        frames_ = unwinder_(*this);
        return frames_;
    }
    if (program_ == nullptr) {
        return frames_;
    }
    // Bit 0 of an Arm code address marks Thumb state, so 0x08000101 is looked up as 0x08000100.
    // The loop ends at the first failure, which keeps the function of lr from being listed as
    // frame 0 when pc has no symbol.
    for (int reg : {int(rimuhost::kRegPc), int(rimuhost::kRegLr)}) {
        uint64_t value = 0;
        rimuhost::SymbolInfo symbol;
        uint64_t offset = 0;
        if (!readRegister(reg, &value) ||
            !program_->symbolFromAddress(value & ~uint64_t(1), &symbol, &offset)) {
            break;
        }
        frames_.push_back({symbol.name, value & ~uint64_t(1)});
    }
    return frames_;
}

} // namespace rimugdb
