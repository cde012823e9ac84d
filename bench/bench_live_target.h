// What the benchmarks over a live test kernel share: the ELF and QEMU's command of a build, and
// a recorder of the memory lines a piece of work reads, in the runs a stub would be asked for.
#pragma once

#include "host/access/remote_access.h"
#include "host/program/inferior.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace bench_live {

inline std::string elfPath(const std::string &build) {
    return std::string(RIMU_FW_DIR) + "/" + build + ".elf";
}

// QEMU as the test kernel's runs start it, with the stub on its standard streams.
inline std::string qemuCommand(const std::string &elf) {
    return "qemu-system-arm " RIMU_QEMU_ARGS " -kernel " + elf + " -S -gdb stdio";
}

// A run of adjacent lines, read as one, as RemoteAccess asks for the lines it misses.
struct LineRun {
    uint64_t address = 0;
    size_t bytes = 0;
};

// Passes every access through and keeps the lines of every memory read that succeeded.
class LineRecorder final : public rimuhost::ForwardingAccess {
  public:
    static constexpr uint64_t kLine = rimuhost::RemoteAccess::kLineSize;

    explicit LineRecorder(rimuhost::MachineAccess &inner) : ForwardingAccess(inner) {}

    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override {
        if (!inner().readMemory(addr, n, out)) {
            return false;
        }
        for (uint64_t line = addr / kLine; n > 0 && line <= (addr + n - 1) / kLine; ++line) {
            lines.insert(line * kLine);
        }
        return true;
    }

    // The lines read, adjacent ones joined into one run.
    std::vector<LineRun> runs() const {
        std::vector<LineRun> out;
        for (uint64_t line : lines) {
            if (!out.empty() && out.back().address + out.back().bytes == line) {
                out.back().bytes += kLine;
            } else {
                out.push_back({line, kLine});
            }
        }
        return out;
    }

    std::set<uint64_t> lines;
};

} // namespace bench_live
