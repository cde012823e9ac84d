// libFuzzer target: rimu-gdbserver's packet handling, GDB's side of the wire fed in pieces whose
// sizes the first byte picks, to a server in front of a dump held in memory (every packet is
// answered by the server itself: threads, registers, memory, qXfer, vCont, monitor, resume).
#include "host/access/register_layout.h"
#include "host/program/cortex_m.h"
#include "host/program/inferior.h"
#include "rimu_gdbserver/gdb_connection.h"
#include "rimu_gdbserver/gdb_server.h"
#include "rimu_gdbserver/register_map.h"
#include "rimu_gdbserver/thread_table.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A stopped target of 64 KiB of memory from address 0 and registers that hold their numbers.
class FakeDump final : public rimuhost::MachineAccess {
  public:
    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override {
        if (addr > kSize || n > kSize - addr) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            out[i] = static_cast<uint8_t>((addr + i) * 7);
        }
        return true;
    }
    bool writeMemory(uint64_t, size_t, const uint8_t *) override { return false; }
    bool readRegister(int hostRegNo, uint64_t *out) override {
        *out = static_cast<uint64_t>(hostRegNo);
        return true;
    }
    bool writeRegister(int, uint64_t) override { return false; }
    const std::vector<rimuhost::StackFrame> &callStack() override { return frames_; }
    rimuhost::AccessFailure lastFailure() const override { return rimuhost::AccessFailure::None; }

  private:
    static constexpr uint64_t kSize = 0x10000;
    std::vector<rimuhost::StackFrame> frames_;
};

struct Fixture {
    FakeDump dump;
    rimugdb::RegisterMap registers;
    rimugdb::CodeImage code;
    rimugdb::Upstream served;

    Fixture() {
        served.cpu = &dump;
        served.dumpName = "fuzz dump";
        served.description["target.xml"] = rimuhost::cortexMTargetDescription(true);
        rimuhost::RegisterLayout layout;
        std::string error;
        layout.parse(served.description, &error);
        registers.build(layout, rimugdb::statusRegisterEnd(layout));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fixture fixture;
    if (size == 0) {
        return 0;
    }
    rimugdb::GdbServer server(fixture.served, fixture.registers, fixture.code, nullptr);
    rimugdb::ServerFraming framing(server);
    server.connect();
    const size_t piece = 1 + data[0] % 16;
    std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string out;
    for (size_t at = 0; at < input.size() && !server.sessionOver(); at += piece) {
        framing.feed(input.substr(at, piece), &out);
        // Every stop reply names a thread in the list (GDB 13 aborts otherwise).
        const std::string &stop = server.lastStop();
        size_t at_thread = stop.find("thread:");
        if (!stop.empty() && stop[0] == 'T') {
            std::string_view id(stop);
            id = id.substr(at_thread + 7, id.find(';', at_thread) - at_thread - 7);
            auto ref = rimugdb::parseThreadId(id);
            if (at_thread == std::string::npos || !ref ||
                server.threads().find(ref->id) == nullptr) {
                __builtin_trap();
            }
        }
        out.clear();
    }
    return 0;
}
