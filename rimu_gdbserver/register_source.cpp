// Where a thread's registers come from and where its writes go: the CPU through the stub, the
// CPU from a dump, or a task through the plugin; one object per thread, answering g, p, G, P.
#include "rimu_gdbserver/register_source.h"

#include "host/view/kernel_checks.h"

namespace rimugdb {

namespace {

constexpr const char kErrorReply[] = "E01";

// A register as the machine holds it, made of its host registers (least significant word
// first); false when the host has no number for it or the machine cannot give one.
bool machineValue(rimuhost::MachineAccess &machine, const WireRegister &reg, uint64_t *out) {
    if (reg.hostRegs.empty()) {
        return false;
    }
    uint64_t whole = 0;
    for (size_t i = 0; i < reg.hostRegs.size(); ++i) {
        uint64_t part = 0;
        if (!machine.readRegister(reg.hostRegs[i], &part)) {
            return false;
        }
        whole |= (part & 0xffffffffu) << (32 * i);
    }
    *out = whole;
    return true;
}

// As many 'x' as the register has hex digits: GDB shows it as unavailable.
std::string unavailable(size_t bytes) {
    return std::string(bytes * 2, 'x');
}

} // namespace

std::string StubCpuRegisters::writeAll(std::string_view packet) {
    std::string answer = pass_(packet);
    written_();
    return answer;
}

std::string StubCpuRegisters::writeOne(std::string_view packet, const WireRegister *) {
    std::string answer = pass_(packet);
    written_();
    return answer;
}

std::string ValueRegisters::readAll(std::string_view) {
    std::string out;
    for (size_t i = 0; i < map_.gCount(); ++i) {
        const WireRegister &reg = map_.registers()[i];
        uint64_t v = 0;
        size_t bytes = size_t(reg.bits) / 8;
        out += value(reg, &v) ? hexLittleEndian(v, bytes) : unavailable(bytes);
    }
    if (out.size() < map_.gBytes() * 2) {
        out.append(map_.gBytes() * 2 - out.size(), 'x');
    }
    return out;
}

std::string ValueRegisters::readOne(std::string_view, const WireRegister *reg) {
    if (reg == nullptr) {
        return "E14"; // what the stub answers for a number it does not have
    }
    uint64_t v = 0;
    size_t bytes = size_t(reg->bits) / 8;
    return value(*reg, &v) ? hexLittleEndian(v, bytes) : unavailable(bytes);
}

std::string ValueRegisters::writeOne(std::string_view packet, const WireRegister *reg) {
    size_t eq = packet.find('=');
    uint64_t v = 0;
    if (reg == nullptr || eq == std::string_view::npos ||
        !parseHexLittleEndian(packet.substr(eq + 1), size_t(reg->bits) / 8, &v)) {
        return kErrorReply;
    }
    return store(*reg, v) ? "OK" : kErrorReply;
}

std::string ValueRegisters::writeAll(std::string_view packet) {
    std::string_view hex = packet.substr(1);
    for (size_t i = 0; i < map_.gCount(); ++i) {
        const WireRegister &reg = map_.registers()[i];
        size_t bytes = size_t(reg.bits) / 8;
        if (hex.size() < reg.gOffset * 2 + bytes * 2) {
            break;
        }
        std::string_view digits = hex.substr(reg.gOffset * 2, bytes * 2);
        if (digits.find('x') != std::string_view::npos) {
            continue; // GDB leaves what it does not know
        }
        uint64_t v = 0;
        if (!parseHexLittleEndian(digits, bytes, &v)) {
            return kErrorReply;
        }
        // Only what changed: a saved context has no room for some (sp is where it lies).
        uint64_t old = 0;
        if (value(reg, &old) && old == v) {
            continue;
        }
        if (!store(reg, v)) {
            return kErrorReply;
        }
    }
    return "OK";
}

bool DumpCpuRegisters::value(const WireRegister &reg, uint64_t *out) {
    return machineValue(cpu_, reg, out);
}

bool TaskRegisters::part(int hostReg, uint32_t *value) {
    if (suspect_ && !rimuhost::shownWhenSuspect(hostReg)) {
        return false;
    }
    if (processor_ != nullptr && inProcessor_.count(hostReg) != 0) {
        uint64_t whole = 0;
        if (!processor_->processor().readRegister(hostReg, &whole)) {
            return false;
        }
        *value = uint32_t(whole);
        return true;
    }
    uint64_t before = processor_ != nullptr ? processor_->registerReads() : 0;
    if (!kernel_.readRegister(taskId_, hostReg, value)) {
        return false;
    }
    if (processor_ != nullptr && processor_->registerReads() == before + 1 &&
        processor_->lastRegister() == hostReg) {
        inProcessor_.insert(hostReg);
    }
    return true;
}

bool TaskRegisters::value(const WireRegister &reg, uint64_t *out) {
    return pluginValue(reg, out) || standIn(reg, out);
}

// A register the plugin gives no value of, as the register map stands it in.
bool TaskRegisters::standIn(const WireRegister &reg, uint64_t *out) {
    switch (reg.standIn) {
    case TaskStandIn::TaskSp: {
        uint32_t sp = 0;
        if (!kernel_.readRegister(taskId_, rimuhost::kRegSp, &sp)) {
            return false;
        }
        *out = sp;
        return true;
    }
    case TaskStandIn::CpuValue:
        return cpu_ != nullptr && machineValue(*cpu_, reg, out);
    case TaskStandIn::Zero:
        *out = 0;
        return true;
    case TaskStandIn::None:
        break;
    }
    return false;
}

bool TaskRegisters::pluginValue(const WireRegister &reg, uint64_t *out) {
    if (reg.hostRegs.empty()) {
        return false;
    }
    uint64_t whole = 0;
    for (size_t i = 0; i < reg.hostRegs.size(); ++i) {
        uint32_t piece = 0;
        if (!part(reg.hostRegs[i], &piece)) {
            return false;
        }
        whole |= uint64_t(piece) << (32 * i);
    }
    *out = whole;
    return true;
}

bool TaskRegisters::store(const WireRegister &reg, uint64_t value) {
    if (!writable_ || reg.hostRegs.empty()) {
        return false;
    }
    for (size_t i = 0; i < reg.hostRegs.size(); ++i) {
        int hostReg = reg.hostRegs[i];
        uint32_t piece = uint32_t(value >> (32 * i));
        if (processor_ != nullptr && inProcessor_.count(hostReg) != 0) {
            if (!processor_->processor().writeRegister(hostReg, piece)) {
                return false;
            }
            kernel_.forgetRegisters(); // what it read of the processor is old now
            continue;
        }
        if (!kernel_.writeRegister(taskId_, hostReg, piece)) {
            return false;
        }
    }
    return true;
}

} // namespace rimugdb
