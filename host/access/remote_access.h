// The machine's memory and registers from a GDB stub, through a memory cache in lines and one
// cached "g" block per stop; both are cleared whenever the target runs or is written.
#pragma once

#include "host/access/access_base.h"
#include "host/access/register_layout.h"
#include "host/access/rsp_client.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace rimuhost {

// Addresses [start, end) of the program's RAM.
struct AddressRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

struct RemoteAccessStats {
    uint64_t memoryReads = 0; // readMemory calls
    uint64_t lineHits = 0;    // lines a read found in the cache
    uint64_t lineFetches = 0; // lines read from the stub
    uint64_t fetchRuns = 0;   // runs of adjacent missing lines, one stub read each
    uint64_t readAheadLines = 0; // lines fetched beyond those asked for, inside the RAM ranges
    uint64_t uncachedReads = 0; // reads the stub refused line-wise, asked for exactly
    uint64_t registerFetches = 0; // "g" and "p" packets
    uint64_t serverReads = 0;     // readForServer calls
    uint64_t serverHits = 0;      // of those, answered from lines cached before, no stub read
};

class RemoteAccess final : public AccessBase {
  public:
    static constexpr size_t kLineSize = 64;

    // The client has made its handshake. The access does not own it.
    explicit RemoteAccess(RspClient &client);

    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override;
    bool writeMemory(uint64_t addr, size_t n, const uint8_t *in) override;
    // Registers the stub does not give (QEMU 7.2 has no MSP, PSP, PRIMASK, BASEPRI, FAULTMASK
    // or CONTROL) fail with Unavailable.
    bool readRegister(int hostRegNo, uint64_t *out) override;
    bool writeRegister(int hostRegNo, uint64_t value) override;

    // Run control; each clears the caches.
    bool resume();
    bool step();
    bool interrupt();
    bool waitStop(StopReply *stop, int timeoutMs);
    // Runs to a breakpoint at addr (Thumb code: 2 bytes), which is removed again. False when
    // the target stops elsewhere, ends, or does not stop within timeoutMs; the stop is given.
    bool runTo(uint64_t addr, int timeoutMs, StopReply *stop, std::string *error);
    // Forgets everything cached (someone else ran or wrote the target).
    void invalidate();

    // For a server in front of the stub, a read its client asked for: the bytes from the lines
    // this stop has cached, or, when some are missing and the bytes lie wholly inside the
    // program's RAM (where reading a whole line has no side effects), read through the cache
    // as readMemory does. False, with nothing sent to the stub, for bytes outside the RAM that
    // are not all cached, and false when the stub refused them: then the caller forwards the
    // client's packet, so that the stub's own answer (a refusal, a peripheral's side effect)
    // reaches the client as before.
    bool readForServer(uint64_t addr, size_t n, uint8_t *out);

    // The program's RAM (its writable allocated sections). A read that misses a line inside
    // it fetches the lines around it too, up to a block of kReadAheadBytes, so that the
    // kernel's data arrives in a few large reads. Nothing is read ahead outside these ranges
    // (peripherals); there a miss reads only the lines asked for. Ranges may overlap or
    // touch; none given: no read-ahead.
    static constexpr size_t kReadAheadBytes = 0x800;
    void setReadAheadRanges(std::vector<AddressRange> ranges);
    const std::vector<AddressRange> &readAheadRanges() const { return readAhead_; }

    RspClient &client() { return client_; }
    const RegisterLayout &layout();
    const RemoteAccessStats &stats() const { return stats_; }

  private:
    using Line = std::array<uint8_t, kLineSize>;

    bool clientFailure();
    bool loadRegisterBlock();
    bool registerBytes(const RemoteRegister &reg, std::vector<uint8_t> *bytes);
    bool fetchLines(uint64_t firstLine, size_t count);
    bool fetchMissing(uint64_t firstLine, uint64_t endLine);
    bool linesCached(uint64_t addr, size_t n) const;
    bool insideReadAhead(uint64_t addr, size_t n) const;
    void copyCached(uint64_t addr, size_t n, uint8_t *out) const;

    RspClient &client_;
    RegisterLayout layout_;
    bool layoutValid_ = false;
    std::vector<uint8_t> block_; // the "g" reply
    bool blockValid_ = false;
    std::map<unsigned, std::vector<uint8_t>> single_; // "p" replies by the stub's number
    std::set<unsigned> singleMissing_;                 // numbers the stub cannot give
    std::unordered_map<uint64_t, Line> lines_;         // by line address
    std::vector<AddressRange> readAhead_;              // sorted, merged, in whole lines
    RemoteAccessStats stats_;
};

} // namespace rimuhost
