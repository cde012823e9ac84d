// Sparse 32-bit target memory: mapped regions kept sorted by base address.
#include "host/program/memory.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace rimuhost {

namespace {
constexpr uint64_t kAddressSpaceEnd = 0x100000000ull;
}

bool Memory::map(uint64_t base, uint64_t size) {
    if (size == 0 || base >= kAddressSpaceEnd || size > kAddressSpaceEnd - base) {
        return false;
    }
    auto next = regions_.lower_bound(base);
    if (next != regions_.end() && next->first < base + size) {
        return false;
    }
    if (next != regions_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.size() > base) {
            return false;
        }
    }
    regions_.emplace(base, std::vector<uint8_t>(size, 0));
    return true;
}

// Calls fn(region bytes, offset in region, offset in caller's buffer, length) for each piece of
// the range, after checking that every byte is mapped. Regions is the map, const or not.
template <typename Regions, typename Fn>
static bool forEachChunk(Regions &regions_, uint64_t addr, size_t n, Fn fn) {
    if (n == 0) {
        return addr <= kAddressSpaceEnd;
    }
    if (addr >= kAddressSpaceEnd || n > kAddressSpaceEnd - addr) {
        return false;
    }
    auto it = regions_.upper_bound(addr);
    if (it == regions_.begin()) {
        return false;
    }
    --it;
    // First pass: the whole range must be covered by adjacent regions.
    {
        auto check = it;
        uint64_t cursor = addr;
        uint64_t end = addr + n;
        while (cursor < end) {
            if (check == regions_.end() || check->first > cursor ||
                check->first + check->second.size() <= cursor) {
                return false;
            }
            cursor = check->first + check->second.size();
            ++check;
        }
    }
    uint64_t cursor = addr;
    size_t done = 0;
    while (done < n) {
        uint64_t offset = cursor - it->first;
        size_t piece =
            static_cast<size_t>(std::min<uint64_t>(n - done, it->second.size() - offset));
        fn(it->second, static_cast<size_t>(offset), done, piece);
        done += piece;
        cursor += piece;
        ++it;
    }
    return true;
}

bool Memory::isMapped(uint64_t addr, size_t n) const {
    return forEachChunk(regions_, addr, n,
                        [](const std::vector<uint8_t> &, size_t, size_t, size_t) {});
}

bool Memory::read(uint64_t addr, size_t n, uint8_t *out) const {
    return forEachChunk(regions_, addr, n,
                        [out](const std::vector<uint8_t> &bytes, size_t at, size_t to, size_t len) {
                            std::memcpy(out + to, bytes.data() + at, len);
                        });
}

bool Memory::write(uint64_t addr, size_t n, const uint8_t *in) {
    return forEachChunk(regions_, addr, n,
                        [in](std::vector<uint8_t> &bytes, size_t at, size_t from, size_t len) {
                            std::memcpy(bytes.data() + at, in + from, len);
                        });
}

std::vector<Memory::Region> Memory::regions() const {
    std::vector<Region> out;
    out.reserve(regions_.size());
    for (const auto &[base, bytes] : regions_) {
        out.push_back({base, bytes.size()});
    }
    return out;
}

} // namespace rimuhost
