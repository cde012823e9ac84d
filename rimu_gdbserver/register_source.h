// Where a thread's registers come from and where its writes go: the CPU through the stub, the
// CPU from a dump, or a task through the plugin; one object per thread, answering g, p, G, P.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "host/session/kernel_client.h"
#include "host/program/inferior.h"
#include "rimu_gdbserver/line_prefetch.h"
#include "rimu_gdbserver/register_map.h"

namespace rimugdb {

class RegisterSource {
  public:
    virtual ~RegisterSource() = default;
    // The replies to "g", "pN" (reg null for a number the stub does not have), "G..." and
    // "PN=..." (reg null likewise); packet is GDB's whole packet.
    virtual std::string readAll(std::string_view packet) = 0;
    virtual std::string readOne(std::string_view packet, const WireRegister *reg) = 0;
    virtual std::string writeAll(std::string_view packet) = 0;
    virtual std::string writeOne(std::string_view packet, const WireRegister *reg) = 0;
};

// The CPU of a live target: every packet goes to the stub as it came.
class StubCpuRegisters final : public RegisterSource {
  public:
    // pass sends a packet to the stub and gives its answer (an error reply when it is gone);
    // written is called after a write, so that what was read from the target is forgotten.
    StubCpuRegisters(std::function<std::string(std::string_view)> pass,
                     std::function<void()> written)
        : pass_(std::move(pass)), written_(std::move(written)) {}

    std::string readAll(std::string_view packet) override { return pass_(packet); }
    std::string readOne(std::string_view packet, const WireRegister *) override {
        return pass_(packet);
    }
    std::string writeAll(std::string_view packet) override;
    std::string writeOne(std::string_view packet, const WireRegister *) override;

  private:
    std::function<std::string(std::string_view)> pass_;
    std::function<void()> written_;
};

// Registers answered one by one from values: the g block built of them, G written as the
// registers whose value changed.
class ValueRegisters : public RegisterSource {
  public:
    explicit ValueRegisters(const RegisterMap &map) : map_(map) {}

    std::string readAll(std::string_view packet) override;
    std::string readOne(std::string_view packet, const WireRegister *reg) override;
    std::string writeAll(std::string_view packet) override;
    std::string writeOne(std::string_view packet, const WireRegister *reg) override;

  protected:
    // A register's value; false when it is unavailable.
    virtual bool value(const WireRegister &reg, uint64_t *out) = 0;
    // Writes a register; false when refused.
    virtual bool store(const WireRegister &reg, uint64_t value) = 0;

  private:
    const RegisterMap &map_;
};

// The CPU of a dump: its saved registers; writes are refused.
class DumpCpuRegisters final : public ValueRegisters {
  public:
    DumpCpuRegisters(const RegisterMap &map, rimuhost::MachineAccess &cpu)
        : ValueRegisters(map), cpu_(cpu) {}

  protected:
    bool value(const WireRegister &reg, uint64_t *out) override;
    bool store(const WireRegister &, uint64_t) override { return false; }

  private:
    rimuhost::MachineAccess &cpu_;
};

// A task: each register as the plugin answers it, from the task's saved context or, where the
// plugin says the register is in the processor (the running task's, the floating-point
// owner's), the processor's; writes go where the plugin keeps the register.
//
// With the plugin's reads of a live processor at hand (processor), a register the plugin
// answered with exactly one read of that register from the processor is read and written
// straight there from then on (until the next stop, when the object is made anew): the plugin
// decides per stop which registers of a task are in the processor.
class TaskRegisters final : public ValueRegisters {
  public:
    // writable: false for a dump, whose registers are refused writes. suspect: the task's saved
    // context failed a kernel check, so only the registers a check still trusts are shown. cpu:
    // the processor's registers, for the stand-ins of the registers no task context holds.
    TaskRegisters(const RegisterMap &map, rimuhost::KernelClient &kernel, uint64_t taskId,
                  bool writable, LinePrefetch *processor, bool suspect,
                  rimuhost::MachineAccess *cpu)
        : ValueRegisters(map), kernel_(kernel), taskId_(taskId), writable_(writable),
          suspect_(suspect), processor_(processor), cpu_(cpu) {}

  protected:
    bool value(const WireRegister &reg, uint64_t *out) override;
    bool store(const WireRegister &reg, uint64_t value) override;

  private:
    bool part(int hostReg, uint32_t *value);
    bool pluginValue(const WireRegister &reg, uint64_t *out);
    bool standIn(const WireRegister &reg, uint64_t *out);

    rimuhost::KernelClient &kernel_;
    uint64_t taskId_;
    bool writable_;
    bool suspect_;
    LinePrefetch *processor_;
    rimuhost::MachineAccess *cpu_;
    std::set<int> inProcessor_; // host registers the plugin reads from the processor
};

} // namespace rimugdb
