// A stop saved in files: read-only memory regions and registers.
#include "host/access/dump_access.h"

#include <algorithm>
#include <cstring>

namespace rimuhost {

namespace {

// Digits come out lowest first and are put in front: 42 gives "a", then "2a", so "0x2a". The do
// loop runs once even for zero, which gives "0x0".
std::string hex(uint64_t value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    return "0x" + out;
}

bool byAddress(const ByteRegion &a, const ByteRegion &b) {
    return a.addr < b.addr;
}

} // namespace

// The vector must be sorted by address. Just one candidate is looked at, which is enough for
// regions_ because addRegion keeps its regions from overlapping.
const ByteRegion *DumpAccess::find(uint64_t addr, const std::vector<ByteRegion> &in) const {
    // The last region starting at or below addr.
    auto it = std::upper_bound(in.begin(), in.end(), addr,
                               [](uint64_t a, const ByteRegion &r) { return a < r.addr; });
    if (it == in.begin()) {
        return nullptr;
    }
    --it;
    // The subtraction cannot wrap, since the region starts at or below addr. With 0x100 bytes at
    // 0x20000000, address 0x200000ff is offset 0xff and is found; 0x20000100 is offset 0x100 and
    // gives null.
    return addr - it->addr < it->bytes.size() ? &*it : nullptr;
}

// Each pass copies what one region can give, then looks again at the next address, so a read can
// cross from region to region. The dump is asked before the program. A gap fails the whole read,
// though out may already hold the bytes before it; zero bytes succeed.
bool DumpAccess::readMemory(uint64_t addr, size_t n, uint8_t *out) {
    for (size_t done = 0; done < n;) {
        uint64_t at = addr + done;
        const ByteRegion *region = find(at, regions_);
        if (!region) {
            region = find(at, programRegions_);
        }
        if (!region) {
            return fail(AccessFailure::Unavailable);
        }
        size_t from = static_cast<size_t>(at - region->addr);
        size_t len = std::min(region->bytes.size() - from, n - done);
        // A program region may end inside a dump region that begins later: stop there.
        if (region->addr + region->bytes.size() > at && !regions_.empty()) {
            // Say the program covers 0x08000000 to 0x08001000, the dump begins at 0x08000800, and
            // 0x20 bytes are read at 0x080007f0. The first pass is cut to 0x10 bytes and the
            // second takes the dump's. The next region starts strictly above at, so len is at
            // least 1 and the loop advances.
            auto next =
                std::upper_bound(regions_.begin(), regions_.end(), at,
                                 [](uint64_t a, const ByteRegion &r) { return a < r.addr; });
            if (next != regions_.end()) {
                len = static_cast<size_t>(std::min<uint64_t>(len, next->addr - at));
            }
        }
        std::memcpy(out + done, region->bytes.data() + from, len);
        done += len;
    }
    return succeed();
}

bool DumpAccess::writeMemory(uint64_t, size_t, const uint8_t *) {
    return fail(AccessFailure::ReadOnly);
}

bool DumpAccess::readRegister(int hostRegNo, uint64_t *out) {
    if (hostRegNo < 0 || hostRegNo >= kRegCount || !hasRegister_[static_cast<size_t>(hostRegNo)]) {
        return fail(AccessFailure::Unavailable);
    }
    *out = registers_[static_cast<size_t>(hostRegNo)];
    return succeed();
}

bool DumpAccess::writeRegister(int, uint64_t) {
    return fail(AccessFailure::ReadOnly);
}

// The caller keeps hostRegNo within 0 to kRegCount - 1; it indexes both arrays without a check.
void DumpAccess::setRegister(int hostRegNo, uint32_t value) {
    registers_[static_cast<size_t>(hostRegNo)] = value;
    hasRegister_[static_cast<size_t>(hostRegNo)] = true;
}

void DumpAccess::clearDump() {
    regions_.clear();
    registers_.fill(0);
    hasRegister_.fill(false);
    // A call stack built from the earlier contents would otherwise still be returned by
    // callStack().
    forgetFrames();
}

// Keeps regions_ sorted and free of overlaps, which find() depends on. The bytes are not copied,
// so their owner must outlive the region.
bool DumpAccess::addRegion(uint64_t addr, std::string_view bytes, std::string what,
                           std::string *error) {
    if (bytes.empty()) {
        return true;
    }
    // Comparing the last byte's offset avoids a sum that could overflow and lets a region end
    // exactly at the top: 16 bytes at 0xfffffff0 pass (15 is not above 15), 17 do not. Empty input
    // has to be gone by here, or size() - 1 would wrap.
    if (addr > UINT32_MAX || bytes.size() - 1 > UINT32_MAX - addr) {
        *error = name_ + ": " + what + " at " + hex(addr) + " runs past the 32-bit address space";
        return false;
    }
    const uint64_t end = addr + bytes.size();
    for (const ByteRegion &other : regions_) {
        const uint64_t otherEnd = other.addr + other.bytes.size();
        // Both ends are exclusive, so regions that merely touch do not overlap.
        if (addr < otherEnd && other.addr < end) {
            // GDB's gcore saves the stack above sp a second time inside the section that holds
            // the stack: the same bytes twice are one region; different bytes are a broken dump.
            const uint64_t lo = std::max(addr, other.addr);
            const uint64_t hi = std::min(end, otherEnd);
            if (bytes.substr(lo - addr, hi - lo) != other.bytes.substr(lo - other.addr, hi - lo)) {
                *error = (what == name_ ? what : name_ + ": " + what) + " (" + hex(addr) + " to " +
                         hex(end) + ") overlaps " + other.what + " (" + hex(other.addr) + " to " +
                         hex(otherEnd) + ") with other bytes";
                return false;
            }
            // Only the parts outside the existing region are added, each checked against all
            // regions by the recursive call. With 0x100 to 0x200 present, a new 0x80 to 0x280 adds
            // 0x80 to 0x100 and 0x200 to 0x280. The insertion may move the vector's elements, so
            // other is not used after the first call, only the copied otherEnd, and the function
            // returns without resuming the loop.
            bool kept = true;
            if (addr < other.addr) {
                kept = addRegion(addr, bytes.substr(0, other.addr - addr), what, error);
            }
            if (kept && end > otherEnd) {
                kept = addRegion(otherEnd, bytes.substr(otherEnd - addr), what, error);
            }
            return kept;
        }
    }
    ByteRegion region{addr, bytes, std::move(what)};
    regions_.insert(std::upper_bound(regions_.begin(), regions_.end(), region, byAddress),
                    std::move(region));
    return true;
}

// Call it once the dump is open, because the program's bytes are compared with the regions present
// at that time. Identity is checked first, then the bytes, even when the identities agree.
bool DumpAccess::addProgram(const ElfImage &program, std::string *error) {
    const std::string mismatch = name_ + " does not match " + program.name() + ": ";
    DumpIdentity programs;
    if (!programIdentity(program, &programs, error)) {
        return false;
    }
    // A build id GDB copied names a program only beside a program that has one too.
    std::optional<DumpIdentity> named = identity();
    const std::string_view copied = copiedBuildId();
    // An identity the dump states itself takes precedence over the copied build id.
    if (!named && !copied.empty() && programs.kind == DUMP_IDENTITY_BUILD_ID) {
        named = DumpIdentity{DUMP_IDENTITY_BUILD_ID, {copied.begin(), copied.end()}};
    }
    std::string warning; // a dump that names no program is checked by its bytes below
    if (named && !checkDumpIdentity(named, programs, name_, program.name(), &warning, error)) {
        return false;
    }
    for (const ByteRegion &part : program.readOnlyRegions()) {
        // Every byte of it the dump holds must be the program's.
        for (const ByteRegion &region : regions_) {
            uint64_t from = std::max(part.addr, region.addr);
            uint64_t to =
                std::min(part.addr + part.bytes.size(), region.addr + region.bytes.size());
            // When the two ranges do not meet, from is not below to and nothing is compared.
            for (uint64_t at = from; at < to; ++at) {
                if (part.bytes[at - part.addr] != region.bytes[at - region.addr]) {
                    *error = mismatch + "the program's " + part.what + " differs from " +
                             region.what + " at " + hex(at);
                    return false;
                }
            }
        }
        // The copy lets the program's image go away before this access does. A deque leaves its
        // strings in place as it grows, so earlier views stay valid; a vector could move them.
        programBytes_.emplace_back(part.bytes);
        ByteRegion region{part.addr, programBytes_.back(), program.name() + " " + part.what};
        programRegions_.insert(
            std::upper_bound(programRegions_.begin(), programRegions_.end(), region, byAddress),
            std::move(region));
    }
    return true;
}

} // namespace rimuhost
