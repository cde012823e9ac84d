// The plugin's view of the stopped target: memory and registers through the upstream stub,
// kept in a cache until the target runs or is written, code from the ELF once verified.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/program/target.h"
#include "rimu_gdbserver/code_image.h"
#include "rimu_gdbserver/register_layout.h"
#include "rimu_gdbserver/upstream.h"

namespace rimugdb {

class UpstreamAccess final : public rimuhost::TargetAccess {
  public:
    static constexpr size_t kLineBytes = 64;

    UpstreamAccess(Upstream &upstream, const RegisterLayout &layout, const CodeImage &code,
                   size_t maxReadBytes);

    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override;
    bool writeMemory(uint64_t addr, size_t n, const uint8_t *in) override;
    bool readRegister(int hostRegNo, uint64_t *out) override;
    bool writeRegister(int hostRegNo, uint64_t value) override;
    const std::vector<rimuhost::StackFrame> &callStack() override;
    rimuhost::AccessFailure lastFailure() const override { return failure_; }

    // The call stack's source (frame 0 and the ones further out); without one, frame 0 is the
    // function holding pc and frame 1 the one holding lr.
    using Unwinder = std::function<std::vector<rimuhost::StackFrame>(rimuhost::TargetAccess &)>;
    void setUnwinder(Unwinder unwinder) { unwinder_ = std::move(unwinder); }
    void setProgram(const rimuhost::Target *program) { program_ = program; }

    // Everything read is forgotten: at every resume and after every write GDB makes.
    void forget();
    // Only memory (a GDB memory write); registers stay.
    void forgetMemory() { lines_.clear(); }
    void forgetRegisters();

    // For the benchmarks and status: upstream m packets the cache saved and sent.
    uint64_t lineHits() const { return hits_; }
    uint64_t lineReads() const { return reads_; }

  private:
    bool loadLines(uint64_t first, uint64_t last);
    bool loadG();

    Upstream &upstream_;
    const RegisterLayout &layout_;
    const CodeImage &code_;
    size_t maxReadBytes_;
    std::map<uint64_t, std::vector<uint8_t>> lines_; // by line address
    std::map<uint64_t, bool> unreadable_;             // lines the stub refused
    bool gLoaded_ = false;
    std::vector<uint8_t> g_;
    std::map<int, std::pair<bool, uint64_t>> pRegs_; // by remote number
    std::vector<rimuhost::StackFrame> frames_;
    bool framesKnown_ = false;
    Unwinder unwinder_;
    const rimuhost::Target *program_ = nullptr;
    rimuhost::AccessFailure failure_ = rimuhost::AccessFailure::None;
    uint64_t hits_ = 0;
    uint64_t reads_ = 0;
};

} // namespace rimugdb
