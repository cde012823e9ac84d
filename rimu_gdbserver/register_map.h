// The registers GDB reads and writes with g, p, G and P, in the stub's own layout, each with
// the host registers its value is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/access/register_layout.h"

namespace rimugdb {

// What a switched-out task's thread shows for a register the plugin gives no value of. GDB
// neither unwinds nor writes a register in a thread whose stack pointer aliases (msp, psp) are
// unavailable ("Register 91 is not available"), so a stub that describes them gets stand-ins.
enum class TaskStandIn {
    None,     // unavailable: the plugin must give it (r0-pc, xpsr, the FP registers)
    TaskSp,   // psp: the stack the task runs on, its sp
    CpuValue, // msp: the one main stack, the CPU's
    Zero,     // primask, basepri, faultmask, control and registers the host has no name for
};

struct WireRegister {
    std::string name;
    unsigned number = 0; // the stub's number, in p and P
    unsigned bits = 32;
    size_t gOffset = 0; // where it sits in the g block
    bool inG = false;
    // The host registers that make the value, least significant word first: one for a 32-bit
    // register, two for a d register (s2n, s2n+1); empty when the host has no number for it.
    std::vector<int> hostRegs;
    TaskStandIn standIn = TaskStandIn::None;
};

class RegisterMap {
  public:
    // The layout of the stub's target description and the size of its g block in bytes.
    void build(const rimuhost::RegisterLayout &layout, size_t gBytes);

    // Every register by number; those in the g block first.
    const std::vector<WireRegister> &registers() const { return registers_; }
    const WireRegister *byNumber(unsigned number) const;
    size_t gCount() const { return gCount_; }
    size_t gBytes() const { return gBytes_; }

  private:
    std::vector<WireRegister> registers_;
    size_t gCount_ = 0;
    size_t gBytes_ = 0;
};

// The g block's size when the server answers it alone (a dump): every register up to and
// including the status register, as QEMU's block holds them.
size_t statusRegisterEnd(const rimuhost::RegisterLayout &layout);

// Little-endian hex of a value of `bytes` bytes (at most 8), as g and p carry it.
std::string hexLittleEndian(uint64_t value, size_t bytes);
// The value of little-endian hex digits; false for a wrong length or a digit that is not hex.
bool parseHexLittleEndian(std::string_view hex, size_t bytes, uint64_t *value);

} // namespace rimugdb
