// The upstream stub's register layout (its target description) mapped to host register numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rimugdb {

// One register of the target description, in GDB's remote numbering.
struct RemoteRegister {
    std::string name;
    int remoteNo = 0;    // the number in p/P packets
    int bits = 32;       // 32 or 64
    // Host register numbers that make the value, least significant word first: one for a
    // 32-bit register, two for a d register (s2n, s2n+1); empty when the host has no number.
    std::vector<int> hostRegs;
    size_t gOffset = 0;  // byte offset in the g packet; only for inG
    bool inG = false;
};

class RegisterLayout {
  public:
    // The layout from the description's XML texts (target.xml and the annexes it includes, in
    // any order) and the size of the upstream's g reply in bytes. Without a usable
    // description it is QEMU's Cortex-M layout: g = r0-r15, xpsr (regnum 25); d0-d15
    // (26-41), fpscr (42) by p only.
    static RegisterLayout fromDescription(const std::vector<std::string> &xmlTexts,
                                          size_t gBytes);
    static RegisterLayout cortexM();

    const RemoteRegister *byRemoteNo(int remoteNo) const;
    const std::vector<RemoteRegister> &registers() const { return registers_; }
    // The registers in the g packet come first in registers(), in order: gCount() of them,
    // gBytes() bytes.
    size_t gCount() const { return gCount_; }
    size_t gBytes() const { return gBytes_; }
    // The remote number of the register the host numbers hostRegNo (for xPSR: 25); -1.
    int remoteNoOfHost(int hostRegNo) const;

  private:
    void finish(size_t gBytes);
    std::vector<RemoteRegister> registers_;
    size_t gCount_ = 0;
    size_t gBytes_ = 0;
};

// Little-endian hex of a value of `bytes` bytes, as g and p carry it.
std::string hexLittleEndian(uint64_t value, size_t bytes);
// The value of little-endian hex digits; false for a wrong length or a digit that is not hex.
bool parseHexLittleEndian(std::string_view hex, size_t bytes, uint64_t *value);

} // namespace rimugdb
