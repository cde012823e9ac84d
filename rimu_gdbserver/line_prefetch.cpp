// The memory lines the plugin read at the last stop, read again at the next stop in large reads.
#include "rimu_gdbserver/line_prefetch.h"

namespace rimugdb {

std::vector<std::pair<uint64_t, uint64_t>> LinePrefetch::ranges() const {
    std::vector<std::pair<uint64_t, uint64_t>> out; // address, bytes
    for (uint64_t line : previous_) {
        if (!out.empty()) {
            auto &last = out.back();
            uint64_t end = last.first + last.second;
            if (line <= end + kMaxGapLines * kLineBytes &&
                line + kLineBytes - last.first <= kMaxRangeBytes) {
                last.second = line + kLineBytes - last.first;
                continue;
            }
        }
        out.push_back({line, kLineBytes});
    }
    return out;
}

void LinePrefetch::warm() {
    previous_.swap(lines_);
    lines_.clear();
    std::vector<uint8_t> bytes;
    for (const auto &range : ranges()) {
        bytes.resize(range.second);
        // Goes to inner() because this class's own readMemory would record each warmed line as
        // read again, and lines the plugin stopped using would never drop out.
        inner().readMemory(range.first, range.second, bytes.data());
    }
}

bool LinePrefetch::readMemory(uint64_t addr, size_t n, uint8_t *out) {
    if (!inner().readMemory(addr, n, out)) {
        return false;
    }
    for (uint64_t line = addr / kLineBytes; n > 0 && line <= (addr + n - 1) / kLineBytes; ++line) {
        lines_.insert(line * kLineBytes);
    }
    return true;
}

} // namespace rimugdb
