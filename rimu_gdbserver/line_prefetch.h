// The memory lines the plugin read at the last stop, read again at the next stop in a few large
// reads before the plugin asks: the kernel's data and the tasks' stacks mostly stay where they
// were, and one read of 2 KiB costs about as much as one of 64 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "host/program/inferior.h"

namespace rimugdb {

class LinePrefetch final : public rimuhost::ForwardingAccess {
  public:
    // Lines of 64 bytes; lines at most kMaxGapLines apart are read as one range, ranges of at
    // most kMaxRangeBytes (QEMU's largest read).
    static constexpr uint64_t kLineBytes = 64;
    static constexpr uint64_t kMaxGapLines = 4;
    static constexpr uint64_t kMaxRangeBytes = 0x800;

    // inner is the stub's cached access; what it reads stays in its cache for the plugin.
    explicit LinePrefetch(rimuhost::MachineAccess &inner) : ForwardingAccess(inner) {}

    // At a stop, once the stub's cache was cleared: reads the last stop's lines, and starts
    // learning this stop's. Ranges that fail are left for the plugin to ask for itself.
    void warm();
    // The ranges warm() reads, for the benchmarks and status.
    std::vector<std::pair<uint64_t, uint64_t>> ranges() const;
    size_t lineCount() const { return lines_.size(); }

    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override;
    // Register reads are counted, so that the server learns which registers the plugin reads
    // from the processor.
    bool readRegister(int hostRegNo, uint64_t *out) override {
        ++registerReads_;
        lastRegister_ = hostRegNo;
        return inner().readRegister(hostRegNo, out);
    }
    uint64_t registerReads() const { return registerReads_; }
    int lastRegister() const { return lastRegister_; }
    // The processor itself, past the counting.
    rimuhost::MachineAccess &processor() const { return inner(); }

  private:
    uint64_t registerReads_ = 0;
    int lastRegister_ = -1;
    std::set<uint64_t> lines_;    // read since the last warm(), by line address
    std::set<uint64_t> previous_; // what warm() reads
};

} // namespace rimugdb
