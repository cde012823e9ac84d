// The machine's memory and registers from a GDB stub, cached per stop.
#include "host/access/remote_access.h"

#include <algorithm>
#include <cstring>

namespace rimuhost {

// The client is kept by reference, so it must outlive this object.
RemoteAccess::RemoteAccess(RspClient &client) : client_(client) {}

// The connection's state decides the kind of failure: a stub that is still there refused one
// request, while a lost one will answer nothing more.
bool RemoteAccess::clientFailure() {
    return fail(client_.connected() ? AccessFailure::Unavailable : AccessFailure::PeerLost);
}

// Drops what depends on the target's state. layout_ and readAhead_ stay, since they describe the
// target itself and hold across stops.
void RemoteAccess::invalidate() {
    lines_.clear();
    block_.clear();
    blockValid_ = false;
    single_.clear();
    singleMissing_.clear();
    forgetFrames();
}

// Reads into a buffer of its own and stores the lines after the whole read has succeeded, so a
// failure leaves the cache as it was. firstLine must be a line address.
bool RemoteAccess::fetchLines(uint64_t firstLine, size_t count) {
    std::vector<uint8_t> bytes(count * kLineSize);
    ++stats_.fetchRuns;
    if (!client_.readMemory(firstLine, bytes.size(), bytes.data())) {
        return false;
    }
    stats_.lineFetches += count;
    for (size_t i = 0; i < count; ++i) {
        // A line may be cached already when fetchMissing reads across it; it is then overwritten
        // with the fresh bytes.
        Line &line = lines_[firstLine + i * kLineSize];
        std::memcpy(line.data(), bytes.data() + i * kLineSize, kLineSize);
    }
    return true;
}

// Sorting by start lets one pass merge neighbours. The result is sorted and disjoint, which the
// upper_bound searches in fetchMissing and insideReadAhead depend on.
void RemoteAccess::setReadAheadRanges(std::vector<AddressRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange &a, const AddressRange &b) { return a.start < b.start; });
    readAhead_.clear();
    for (const AddressRange &range : ranges) {
        if (range.end <= range.start) {
            continue;
        }
        // Sections a little apart (alignment padding inside one RAM) count as one.
        if (!readAhead_.empty() && range.start <= readAhead_.back().end + kLineSize) {
            // The larger end is kept because a range may lie wholly inside the one before it.
            readAhead_.back().end = std::max(readAhead_.back().end, range.end);
        } else {
            readAhead_.push_back(range);
        }
    }
    // Only lines wholly inside: a line the range shares with something else is not guessed at.
    std::vector<AddressRange> whole;
    for (const AddressRange &range : readAhead_) {
        // The start is rounded up and the end down: [0x20000010, 0x200000f0) becomes [0x20000040,
        // 0x200000c0). A range that fills no whole line comes out empty and is dropped.
        uint64_t start = (range.start + kLineSize - 1) & ~uint64_t{kLineSize - 1};
        uint64_t end = range.end & ~uint64_t{kLineSize - 1};
        if (start < end) {
            whole.push_back({start, end});
        }
    }
    readAhead_ = std::move(whole);
}

// The missing lines [firstLine, endLine), and around them, inside a RAM range, the rest of
// their read-ahead block that is not cached yet: one read. When the larger read fails (a range
// the stub cannot read whole), the lines asked for alone.
bool RemoteAccess::fetchMissing(uint64_t firstLine, uint64_t endLine) {
    uint64_t from = firstLine;
    uint64_t to = endLine;
    // This finds the first range that starts after firstLine, so the range just before it is the
    // only one that can contain firstLine.
    auto range =
        std::upper_bound(readAhead_.begin(), readAhead_.end(), firstLine,
                         [](uint64_t addr, const AddressRange &r) { return addr < r.start; });
    if (range != readAhead_.begin() && firstLine < std::prev(range)->end) {
        const AddressRange &ram = *std::prev(range);
        // A block is one "m" of the stub at most (QEMU's packet size allows 0x800 bytes).
        const uint64_t size = std::max<uint64_t>(
            kLineSize,
            std::min({kReadAheadBytes, RspClient::kMaxMemoryChunk, client_.packetSize() / 2}) &
                ~uint64_t{kLineSize - 1});
        // The size is a multiple of the line size but need not be a power of two, hence the
        // remainder and not a mask. A packet size of 1000 gives 500, rounded down to 448.
        const uint64_t block = firstLine - firstLine % size;
        from = std::max(ram.start, block);
        // The end does not fall below endLine, so a request that reaches past the block or the
        // range is still read in full.
        to = std::max(to, std::min(ram.end, block + size));
        // Cached lines are trimmed from both ends. Those between missing ones are read again,
        // which keeps this to one read.
        while (from < firstLine && lines_.count(from)) {
            from += kLineSize;
        }
        while (to > endLine && lines_.count(to - kLineSize)) {
            to -= kLineSize;
        }
    }
    const size_t asked = static_cast<size_t>((endLine - firstLine) / kLineSize);
    const size_t count = static_cast<size_t>((to - from) / kLineSize);
    if (fetchLines(from, count)) {
        stats_.readAheadLines += count - asked;
        return true;
    }
    // Asking again helps only if the first read held extra lines and the stub is still there.
    if (count == asked || !client_.connected()) {
        return false;
    }
    return fetchLines(firstLine, asked);
}

// Fetches the missing lines into the cache, then copies from it. If a line cannot be read whole,
// the exact bytes are asked for, so a small readable area beside an unreadable one still works.
bool RemoteAccess::readMemory(uint64_t addr, size_t n, uint8_t *out) {
    ++stats_.memoryReads;
    if (n == 0) {
        return succeed();
    }
    // Written as a subtraction so that addr + n cannot overflow. The last byte may be 0xffffffff:
    // at 0xfffffff0, n may be up to 16.
    if (addr > UINT32_MAX || n - 1 > UINT32_MAX - addr) {
        return fail(AccessFailure::Unavailable);
    }
    const uint64_t first = addr & ~uint64_t{kLineSize - 1};
    // Four bytes at 0x2000003e touch two lines: first is 0x20000000 and last 0x20000040.
    const uint64_t last = (addr + n - 1) & ~uint64_t{kLineSize - 1};
    // Each run of missing lines is one read.
    bool lineWise = true;
    // The addresses are 64 bits wide, so stepping past the line at 0xffffffc0 ends the loop and
    // does not wrap to 0.
    for (uint64_t line = first; line <= last && lineWise;) {
        if (lines_.count(line)) {
            ++stats_.lineHits;
            line += kLineSize;
            continue;
        }
        uint64_t end = line;
        while (end <= last && !lines_.count(end)) {
            end += kLineSize;
        }
        if (!fetchMissing(line, end)) {
            if (!client_.connected()) {
                return fail(AccessFailure::PeerLost);
            }
            lineWise = false; // the whole lines are not all readable: ask for the bytes alone
        }
        line = end;
    }
    // These bytes are not stored, so the same read goes to the stub again next time. Lines fetched
    // before the refusal stay cached.
    if (!lineWise) {
        ++stats_.uncachedReads;
        return client_.readMemory(addr, n, out) ? succeed() : clientFailure();
    }
    copyCached(addr, n, out);
    return succeed();
}

// Each line touched must be cached, as at() throws otherwise. Four bytes at 0x2000003e are copied
// as two from the end of one line and two from the start of the next.
void RemoteAccess::copyCached(uint64_t addr, size_t n, uint8_t *out) const {
    for (size_t done = 0; done < n;) {
        uint64_t at = addr + done;
        const Line &line = lines_.at(at & ~uint64_t{kLineSize - 1});
        size_t from = static_cast<size_t>(at & (kLineSize - 1));
        size_t len = std::min(kLineSize - from, n - done);
        std::memcpy(out + done, line.data() + from, len);
        done += len;
    }
}

// n must not be 0, since addr + n - 1 would then name the byte before addr; readForServer checks
// that first.
bool RemoteAccess::linesCached(uint64_t addr, size_t n) const {
    const uint64_t last = (addr + n - 1) & ~uint64_t{kLineSize - 1};
    for (uint64_t line = addr & ~uint64_t{kLineSize - 1}; line <= last; line += kLineSize) {
        if (!lines_.count(line)) {
            return false;
        }
    }
    return true;
}

// One range has to hold all the bytes. Ranges that touch were merged by setReadAheadRanges, so no
// read is refused for crossing such a seam.
bool RemoteAccess::insideReadAhead(uint64_t addr, size_t n) const {
    auto range = std::upper_bound(readAhead_.begin(), readAhead_.end(), addr,
                                  [](uint64_t a, const AddressRange &r) { return a < r.start; });
    return range != readAhead_.begin() && addr + n <= std::prev(range)->end;
}

bool RemoteAccess::readForServer(uint64_t addr, size_t n, uint8_t *out) {
    ++stats_.serverReads;
    // Returns without fail(), since the caller forwards the packet and the stub gives the answer.
    if (n == 0 || addr > UINT32_MAX || n - 1 > UINT32_MAX - addr) {
        return false;
    }
    if (linesCached(addr, n)) {
        ++stats_.serverHits;
        copyCached(addr, n, out);
        return true;
    }
    // The order matters: the stub is asked only once the bytes are known to lie in the RAM.
    return insideReadAhead(addr, n) && readMemory(addr, n, out);
}

bool RemoteAccess::writeMemory(uint64_t addr, size_t n, const uint8_t *in) {
    if (addr > UINT32_MAX || (n > 0 && n - 1 > UINT32_MAX - addr)) {
        return fail(AccessFailure::Unavailable);
    }
    bool ok = client_.writeMemory(addr, n, in);
    // Cleared after a failure too, because a long write goes out in several packets and the first
    // ones may have reached the target.
    lines_.clear();
    forgetFrames();
    return ok ? succeed() : clientFailure();
}

bool RemoteAccess::loadRegisterBlock() {
    if (blockValid_) {
        return true;
    }
    ++stats_.registerFetches;
    if (!client_.readRegisters(&block_)) {
        return false;
    }
    // Set before layout() is called, which would otherwise fetch the block a second time when
    // there is no usable description.
    blockValid_ = true;
    layout();
    return true;
}

// Worked out once and kept across stops. Without a description that parses, the size of the "g"
// block selects a default layout, so the block may be fetched here.
const RegisterLayout &RemoteAccess::layout() {
    if (!layoutValid_) {
        std::string error;
        if (client_.descriptionAnnexes().empty() ||
            !layout_.parse(client_.descriptionAnnexes(), &error)) {
            if (!blockValid_) {
                ++stats_.registerFetches;
                if (client_.readRegisters(&block_)) {
                    blockValid_ = true;
                }
            }
            layout_.setDefault(block_.size());
        }
        layoutValid_ = true;
    }
    return layout_;
}

// Takes the register from the "g" block when it lies wholly inside, and otherwise asks with "p".
// Both a value and a refusal are remembered until the caches are cleared, so a register is asked
// for once per stop.
bool RemoteAccess::registerBytes(const RemoteRegister &reg, std::vector<uint8_t> *bytes) {
    const size_t size = reg.bits / 8;
    if (!loadRegisterBlock()) {
        return false;
    }
    if (reg.offset + size <= block_.size()) {
        bytes->assign(block_.begin() + static_cast<ptrdiff_t>(reg.offset),
                      block_.begin() + static_cast<ptrdiff_t>(reg.offset + size));
        return true;
    }
    if (singleMissing_.count(reg.number)) {
        return false;
    }
    auto it = single_.find(reg.number);
    if (it == single_.end()) {
        std::vector<uint8_t> value;
        ++stats_.registerFetches;
        // A reply of another size than the layout gives counts as a refusal, so readers can rely
        // on bytes holding reg.bits / 8 bytes.
        if (!client_.readRegister(reg.number, &value) || value.size() != size) {
            // A lost connection says nothing about the register, so it is not noted as one the
            // stub lacks.
            if (client_.connected()) {
                singleMissing_.insert(reg.number);
            }
            return false;
        }
        it = single_.emplace(reg.number, std::move(value)).first;
    }
    *bytes = it->second;
    return true;
}

bool RemoteAccess::readRegister(int hostRegNo, uint64_t *out) {
    HostRegisterSource src = layout().source(hostRegNo);
    if (!src.reg) {
        return fail(client_.connected() ? AccessFailure::Unavailable : AccessFailure::PeerLost);
    }
    std::vector<uint8_t> bytes;
    if (!registerBytes(*src.reg, &bytes)) {
        return clientFailure();
    }
    // Registers are 32 bits wide here; narrower ones (8-bit masks) are zero-extended.
    uint64_t value = 0;
    // byteOffset picks a part of a wider stub register. The bytes are in little-endian order: 78
    // 56 34 12 give 0x12345678.
    size_t width = std::min<size_t>(4, bytes.size() - src.byteOffset);
    for (size_t i = 0; i < width; ++i) {
        value |= uint64_t{bytes[src.byteOffset + i]} << (8 * i);
    }
    *out = value;
    return succeed();
}

// The stub's register is written whole, so its current bytes are read first and only the part that
// belongs to hostRegNo is replaced.
bool RemoteAccess::writeRegister(int hostRegNo, uint64_t value) {
    HostRegisterSource src = layout().source(hostRegNo);
    if (!src.reg) {
        return fail(client_.connected() ? AccessFailure::Unavailable : AccessFailure::PeerLost);
    }
    std::vector<uint8_t> bytes;
    if (!registerBytes(*src.reg, &bytes)) {
        return clientFailure();
    }
    size_t width = std::min<size_t>(4, bytes.size() - src.byteOffset);
    for (size_t i = 0; i < width; ++i) {
        bytes[src.byteOffset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    bool ok = client_.writeRegister(src.reg->number, bytes);
    // The whole-block way works only for a register inside the "g" block. block_ is filled here,
    // since registerBytes has just loaded it.
    if (!ok && client_.failure() == RspFailure::Unsupported &&
        src.reg->offset + bytes.size() <= block_.size()) {
        // A stub without P takes the whole block.
        std::vector<uint8_t> block = block_;
        std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<ptrdiff_t>(src.reg->offset));
        ok = client_.writeRegisters(block);
    }
    // Cleared whether or not the write succeeded, so the next read shows what the target really
    // holds. The memory lines stay.
    block_.clear();
    blockValid_ = false;
    single_.clear();
    singleMissing_.clear();
    forgetFrames();
    return ok ? succeed() : clientFailure();
}

// Clears the caches before the packet goes out, so nothing from the last stop can be read once the
// target runs.
bool RemoteAccess::resume() {
    invalidate();
    return client_.resume() ? succeed() : clientFailure();
}

bool RemoteAccess::step() {
    invalidate();
    return client_.step() ? succeed() : clientFailure();
}

// Only sends the request. The stop it causes has to be collected with waitStop.
bool RemoteAccess::interrupt() { return client_.interrupt() ? succeed() : clientFailure(); }

// The caches go after a time-out as well, since the target is then still running.
bool RemoteAccess::waitStop(StopReply *stop, int timeoutMs) {
    bool ok = client_.waitStop(stop, timeoutMs);
    invalidate();
    return ok ? succeed() : clientFailure();
}

// Inserts the breakpoint, runs, waits, removes it and then compares the pc. Each error text is
// copied from the client before further calls replace it.
bool RemoteAccess::runTo(uint64_t addr, int timeoutMs, StopReply *stop, std::string *error) {
    constexpr unsigned kThumbBreakpoint = 2;
    addr &= ~uint64_t{1}; // a function's address may carry the Thumb bit
    if (!client_.insertBreakpoint(BreakpointType::Software, addr, kThumbBreakpoint) ||
        !resume()) {
        *error = client_.error();
        return clientFailure();
    }
    if (!waitStop(stop, timeoutMs)) {
        *error = client_.error();
        // The stop must be collected before the breakpoint can go, because the client refuses
        // requests while the target runs.
        if (client_.failure() == RspFailure::TimedOut) {
            // Stop it, so that the stub is left as it was found.
            if (client_.interrupt()) {
                StopReply ignored;
                client_.waitStop(&ignored, client_.timeout());
            }
        }
        if (client_.connected()) {
            client_.removeBreakpoint(BreakpointType::Software, addr, kThumbBreakpoint);
        }
        return fail(client_.connected() ? AccessFailure::Unavailable : AccessFailure::PeerLost);
    }
    // The client has already dropped the connection with a text that tells how the target ended,
    // so there is no breakpoint left to remove.
    if (stop->kind == 'W' || stop->kind == 'X') {
        *error = client_.error();
        return fail(AccessFailure::PeerLost);
    }
    // The result is kept for later: a stop at the wrong place is reported ahead of a failed
    // removal.
    bool removed = client_.removeBreakpoint(BreakpointType::Software, addr, kThumbBreakpoint);
    uint64_t pc = 0;
    if (!readRegister(kRegPc, &pc) || pc != addr) {
        *error = client_.peer() + ": the target stopped at " +
                 (readRegister(kRegPc, &pc) ? "0x" + rsp::hexNumber(pc) : "an unknown pc") +
                 " (" + stop->text + "), not at the breakpoint 0x" + rsp::hexNumber(addr);
        return fail(AccessFailure::Unavailable);
    }
    if (!removed) {
        *error = client_.error();
        return clientFailure();
    }
    return succeed();
}

} // namespace rimuhost
