// Unwinding a Cortex-M program's call stack with its DWARF call-frame information.
#include "host/elf/call_stack.h"

#include <dwarf.h>

#include <array>
#include <utility>
#include <vector>

namespace rimuhost {

namespace {

constexpr int kArmRegisters = 16; // r0 to r15: DWARF and host numbers are the same
constexpr int kSp = 13, kLr = 14, kPc = 15;

struct Registers {
    std::array<uint64_t, kArmRegisters> value{};
    std::array<bool, kArmRegisters> known{};
};

bool readWord(MachineAccess &cpu, uint64_t addr, uint64_t *out) {
    uint8_t b[4];
    if (!cpu.readMemory(addr, 4, b)) {
        return false;
    }
    *out = uint64_t{b[0]} | uint64_t{b[1]} << 8 | uint64_t{b[2]} << 16 | uint64_t{b[3]} << 24;
    return true;
}

// A DWARF expression of call-frame information over the frame's registers. A location unless
// it ends with DW_OP_stack_value or names a register (then its value is the result).
bool evaluateOps(const Dwarf_Op *ops, size_t count, const Registers &regs, uint64_t cfa,
                 MachineAccess &cpu, bool isLocation, uint64_t *out) {
    std::vector<uint64_t> stack;
    bool value = !isLocation;
    auto reg = [&](uint64_t r, uint64_t *v) {
        if (r >= kArmRegisters || !regs.known[r]) {
            return false;
        }
        *v = regs.value[r];
        return true;
    };
    auto pop = [&](uint64_t *v) {
        if (stack.empty()) {
            return false;
        }
        *v = stack.back();
        stack.pop_back();
        return true;
    };
    size_t steps = 0;
    for (size_t i = 0; i < count; ++i) {
        if (++steps > 1000) {
            return false; // a loop of branches
        }
        const Dwarf_Op &op = ops[i];
        uint8_t atom = op.atom;
        uint64_t a = 0, b = 0;
        if (atom >= DW_OP_breg0 && atom <= DW_OP_breg31) {
            if (!reg(atom - DW_OP_breg0, &a)) {
                return false;
            }
            stack.push_back(a + op.number);
            continue;
        }
        if (atom >= DW_OP_reg0 && atom <= DW_OP_reg31) {
            if (!reg(atom - DW_OP_reg0, &a)) {
                return false;
            }
            stack.push_back(a);
            value = true;
            continue;
        }
        if (atom >= DW_OP_lit0 && atom <= DW_OP_lit31) {
            stack.push_back(static_cast<uint64_t>(atom - DW_OP_lit0));
            continue;
        }
        switch (atom) {
        case DW_OP_call_frame_cfa:
            stack.push_back(cfa);
            break;
        case DW_OP_bregx:
            if (!reg(op.number, &a)) {
                return false;
            }
            stack.push_back(a + op.number2);
            break;
        case DW_OP_regx:
            if (!reg(op.number, &a)) {
                return false;
            }
            stack.push_back(a);
            value = true;
            break;
        case DW_OP_const1u:
        case DW_OP_const2u:
        case DW_OP_const4u:
        case DW_OP_const8u:
        case DW_OP_constu:
        case DW_OP_const1s:
        case DW_OP_const2s:
        case DW_OP_const4s:
        case DW_OP_const8s:
        case DW_OP_consts:
        case DW_OP_addr:
            stack.push_back(op.number);
            break;
        case DW_OP_dup:
            if (stack.empty()) {
                return false;
            }
            stack.push_back(stack.back());
            break;
        case DW_OP_drop:
            if (!pop(&a)) {
                return false;
            }
            break;
        case DW_OP_over:
            if (stack.size() < 2) {
                return false;
            }
            stack.push_back(stack[stack.size() - 2]);
            break;
        case DW_OP_swap:
            if (stack.size() < 2) {
                return false;
            }
            std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
            break;
        case DW_OP_plus_uconst:
            if (stack.empty()) {
                return false;
            }
            stack.back() += op.number;
            break;
        case DW_OP_deref: {
            uint64_t word = 0;
            if (!pop(&a) || !readWord(cpu, a & 0xFFFFFFFFu, &word)) {
                return false;
            }
            stack.push_back(word);
            break;
        }
        case DW_OP_plus:
        case DW_OP_minus:
        case DW_OP_mul:
        case DW_OP_and:
        case DW_OP_or:
        case DW_OP_xor:
        case DW_OP_shl:
        case DW_OP_shr:
        case DW_OP_eq:
        case DW_OP_ne:
        case DW_OP_lt:
        case DW_OP_gt:
            if (!pop(&b) || !pop(&a)) {
                return false;
            }
            stack.push_back(atom == DW_OP_plus    ? a + b
                            : atom == DW_OP_minus ? a - b
                            : atom == DW_OP_mul   ? a * b
                            : atom == DW_OP_and   ? a & b
                            : atom == DW_OP_or    ? a | b
                            : atom == DW_OP_xor   ? a ^ b
                            : atom == DW_OP_shl   ? (b < 64 ? a << b : 0)
                            : atom == DW_OP_shr   ? (b < 64 ? a >> b : 0)
                            : atom == DW_OP_eq    ? uint64_t{a == b}
                            : atom == DW_OP_ne    ? uint64_t{a != b}
                            : atom == DW_OP_lt    ? uint64_t{a < b}
                                                  : uint64_t{a > b});
            break;
        case DW_OP_skip:
        case DW_OP_bra: {
            if (atom == DW_OP_bra) {
                if (!pop(&a)) {
                    return false;
                }
                if (a == 0) {
                    break; // not taken
                }
            }
            // The target is counted in bytes from the end of this three-byte operation.
            uint64_t target = op.offset + 3 + static_cast<uint64_t>(static_cast<int16_t>(op.number));
            size_t j = 0;
            while (j < count && ops[j].offset != target) {
                ++j;
            }
            if (j == count && target <= ops[count - 1].offset) {
                return false; // into the middle of an operation
            }
            i = j - 1; // the loop's ++i lands on it, or past the last operation: the end
            break;
        }
        case DW_OP_nop:
            break;
        case DW_OP_stack_value:
            value = true;
            break;
        default:
            return false;
        }
    }
    if (stack.empty()) {
        return false;
    }
    uint64_t result = stack.back() & 0xFFFFFFFFu;
    if (value) {
        *out = result;
        return true;
    }
    return readWord(cpu, result, out);
}

// One frame out with the call-frame information at lookup: the caller's registers.
bool unwindWithCfi(Dwarf_CFI *cfi, uint64_t lookup, const Registers &regs, MachineAccess &cpu,
                   Registers *caller, bool *signal) {
    if (!cfi) {
        return false;
    }
    Dwarf_Frame *frame = nullptr;
    if (dwarf_cfi_addrframe(cfi, lookup, &frame) != 0) {
        return false;
    }
    bool ok = false;
    Dwarf_Op *ops = nullptr;
    size_t count = 0;
    uint64_t cfa = 0;
    if (dwarf_frame_cfa(frame, &ops, &count) == 0 && count > 0 &&
        evaluateOps(ops, count, regs, 0, cpu, false, &cfa)) {
        ok = true;
        Registers out;
        for (int r = 0; r < kArmRegisters; ++r) {
            Dwarf_Op mem[3];
            Dwarf_Op *rule = nullptr;
            size_t n = 0;
            if (r == kSp || dwarf_frame_register(frame, r, mem, &rule, &n) != 0) {
                continue;
            }
            size_t i = static_cast<size_t>(r);
            if (n == 0 && rule == nullptr) { // same value
                out.value[i] = regs.value[i];
                out.known[i] = regs.known[i];
            } else if (n > 0) {
                out.known[i] = evaluateOps(rule, n, regs, cfa, cpu, true, &out.value[i]);
            }
        }
        // The caller continues where a rule for pc says (an exception entry's stacked pc),
        // else at the return address; its stack pointer is the frame's CFA.
        Dwarf_Addr start = 0, end = 0;
        bool signalFrame = false;
        int returnColumn = dwarf_frame_info(frame, &start, &end, &signalFrame);
        Dwarf_Op mem[3];
        Dwarf_Op *pcRule = nullptr;
        size_t pcOps = 0;
        // (The ABI's own rule, pc in lr, is no such rule: the return address column says it.)
        bool pcHasRule = dwarf_frame_register(frame, kPc, mem, &pcRule, &pcOps) == 0 &&
                         pcOps > 0 &&
                         !(pcOps == 1 && (pcRule[0].atom == DW_OP_regx ||
                                          (pcRule[0].atom >= DW_OP_reg0 &&
                                           pcRule[0].atom <= DW_OP_reg31)));
        if (!pcHasRule && (returnColumn < 0 || returnColumn >= kArmRegisters ||
                           !out.known[static_cast<size_t>(returnColumn)])) {
            ok = false;
        } else if (pcHasRule && !out.known[kPc]) {
            ok = false;
        } else {
            if (!pcHasRule) {
                out.value[kPc] = out.value[static_cast<size_t>(returnColumn)];
                out.known[kPc] = true;
            }
            out.value[kSp] = cfa;
            out.known[kSp] = true;
            *caller = out;
            *signal = signalFrame;
        }
    }
    free(frame);
    return ok;
}

bool looksLikeExceptionReturn(uint64_t value) {
    return (value & 0xFF000000u) == 0xFF000000u;
}

// What an exception entry stacked, read from the EXC_RETURN value it left in lr.
struct ExceptionFrame {
    bool valid = false;         // a value the architecture returns with
    bool processStack = false;  // SPSEL (bit 2)
    bool fpPart = false;        // FType (bit 4) clear: s0-s15, FPSCR and a reserved word
    bool calleeContext = false; // Armv8-M DCRS (bit 5) clear: signature, reserved, r4-r11 first
    bool secureStack = false;   // Armv8-M S (bit 6)
    bool otherState = false;    // Armv8-M: S unlike ES (bit 0), the other security state's stack
};

// The low bytes of the EXC_RETURN values each architecture before Armv8-M returns with.
constexpr uint8_t kArmv6MReturns[] = {0xF1, 0xF9, 0xFD};
constexpr uint8_t kArmv7MReturns[] = {0xE1, 0xE9, 0xED, 0xF1, 0xF9, 0xFD};

template <size_t N> bool oneOf(const uint8_t (&values)[N], uint64_t value) {
    for (uint8_t v : values) {
        if ((0xFFFFFF00u | v) == value) {
            return true;
        }
    }
    return false;
}

ExceptionFrame decodeExceptionReturn(MProfile profile, uint64_t value) {
    ExceptionFrame f;
    f.processStack = (value & 0x4) != 0;
    f.fpPart = (value & 0x10) == 0;
    if (isArmv8M(profile)) {
        // Bits 31 to 7 set, bit 1 clear; Baseline has no floating-point unit.
        f.valid =
            (value & 0xFFFFFF82u) == 0xFFFFFF80u && !(profile == MProfile::V8MBaseline && f.fpPart);
        f.calleeContext = (value & 0x20) == 0;
        f.secureStack = (value & 0x40) != 0;
        f.otherState = f.secureStack != ((value & 0x1) != 0);
    } else if (profile == MProfile::V6M) {
        f.valid = oneOf(kArmv6MReturns, value);
    } else if (profile == MProfile::V7M) {
        f.valid = oneOf(kArmv7MReturns, value);
    } else {
        f.valid = looksLikeExceptionReturn(value); // no attributes: as before, Armv7-M's bits
    }
    return f;
}

constexpr uint64_t kBasicFrameBytes = 0x20, kFpFrameBytes = 0x68, kFpHighBytes = 0x40;
constexpr uint64_t kCalleeContextBytes = 0x28; // integrity signature, reserved, r4-r11
constexpr uint64_t kFpccr = 0xE000EF34;
constexpr uint64_t kFpccrTs = 1u << 26; // Armv8-M: s16-s31 are stacked too (secure state)

} // namespace

CallFrameUnwinder::~CallFrameUnwinder() {
    if (ehFrame_) {
        dwarf_cfi_end(ehFrame_);
    }
}

bool CallFrameUnwinder::open(const std::string &elfPath, std::string *error) {
    auto file = std::make_unique<ElfFile>();
    if (!file->open(elfPath, error)) {
        return false;
    }
    open(*file);
    owned_ = std::move(file);
    return true;
}

void CallFrameUnwinder::open(const ElfFile &file) {
    if (ehFrame_) {
        dwarf_cfi_end(ehFrame_);
    }
    file_ = &file;
    debugFrame_ = dwarf_getcfi(file.dwarf());
    ehFrame_ = dwarf_getcfi_elf(file.elf());
    core_ = readArmCore(file.elf());
}

std::vector<StackFrame> CallFrameUnwinder::unwind(const Inferior &program, MachineAccess &cpu,
                                                  size_t maxFrames) const {
    std::vector<StackFrame> frames;
    Registers regs;
    for (int r = 0; r < kArmRegisters; ++r) {
        size_t i = static_cast<size_t>(r);
        regs.known[i] = cpu.readRegister(r, &regs.value[i]);
        regs.value[i] &= 0xFFFFFFFFu;
    }
    if (!regs.known[kPc]) {
        return frames;
    }
    const AddressNaming *naming = program.addressNaming();
    // The functions inlined at an address (innermost first), then the function; never empty.
    auto proceduresAt = [&](uint64_t addr) {
        std::vector<std::string> names;
        if (naming) {
            names = naming->procedures(addr);
        } else if (SymbolInfo s; program.symbolFromAddress(addr, &s, nullptr)) {
            names.push_back(s.name);
        }
        if (names.empty()) {
            names.emplace_back();
        }
        return names;
    };
    std::string entryProcedure = proceduresAt((file_ ? file_->entry() : 0) & ~uint64_t{1}).back();
    uint64_t addressInBlock = regs.value[kPc];
    for (size_t physical = 0; frames.size() < maxFrames; ++physical) {
        // GDB shows each function inlined at the address as a frame of its own.
        std::vector<std::string> names = proceduresAt(addressInBlock);
        for (size_t k = 0; k + 1 < names.size() && frames.size() < maxFrames; ++k) {
            frames.push_back({names[k], regs.value[kPc]});
        }
        if (frames.size() >= maxFrames) {
            break;
        }
        std::string name = names.back();
        frames.push_back({name, regs.value[kPc]});
        // GDB's backtrace stops past main and past the program's entry function.
        if (frames.size() >= maxFrames || name == "main" ||
            (!entryProcedure.empty() && name == entryProcedure)) {
            break;
        }
        Registers caller;
        bool signalFrame = false;
        // The rules at the call (just before a return address) describe a caller's frame.
        if (!unwindWithCfi(debugFrame_, addressInBlock, regs, cpu, &caller, &signalFrame) &&
            !unwindWithCfi(ehFrame_, addressInBlock, regs, cpu, &caller, &signalFrame)) {
            // Without call-frame information only a function that has not begun yet can be
            // left (to lr, with the stack as it is); once its code has moved the stack, GDB's
            // backtrace ends there too.
            SymbolInfo function;
            uint64_t offset = 1;
            if (physical != 0 || !regs.known[kLr] ||
                !program.symbolFromAddress(regs.value[kPc], &function, &offset) ||
                function.kind != SymbolKind::Function ||
                (function.address & ~uint64_t{1}) != regs.value[kPc]) {
                break;
            }
            caller = regs;
            caller.value[kPc] = regs.value[kLr];
        }
        uint64_t returnTo = caller.value[kPc];
        if (looksLikeExceptionReturn(returnTo)) {
            // An exception entry: the interrupted code's registers are on the stack EXC_RETURN
            // names, the process stack (bit 2 set) where the CPU shows its pointer, else (as
            // GDB does without one) the stack this frame returns on.
            const ExceptionFrame entry = decodeExceptionReturn(core_.profile, returnTo);
            frames.push_back({"", returnTo});
            if (frames.size() >= maxFrames || !entry.valid || entry.otherState) {
                break;
            }
            uint64_t sp = 0;
            if (!(entry.processStack && cpu.readRegister(kRegPsp, &sp))) {
                if (!caller.known[kSp]) {
                    break;
                }
                sp = caller.value[kSp];
            }
            sp &= 0xFFFFFFFFu;
            Registers interrupted = caller;
            bool read = true;
            if (entry.calleeContext) {
                // r4-r11 lie above the integrity signature and its reserved word.
                for (size_t i = 0; i < 8 && read; ++i) {
                    read = readWord(cpu, sp + 8 + 4 * i, &interrupted.value[4 + i]);
                    interrupted.known[4 + i] = read;
                }
                sp += kCalleeContextBytes;
            }
            static const int kStacked[] = {0, 1, 2, 3, 12, kLr, kPc};
            for (size_t i = 0; i < 7 && read; ++i) {
                size_t r = static_cast<size_t>(kStacked[i]);
                read = readWord(cpu, sp + 4 * i, &interrupted.value[r]);
                interrupted.known[r] = read;
            }
            uint64_t xpsr = 0;
            if (!read || !readWord(cpu, sp + 28, &xpsr)) {
                break;
            }
            uint64_t frameSize = entry.fpPart ? kFpFrameBytes : kBasicFrameBytes;
            // Armv8-M stacks s16-s31 too for the secure state when FPCCR.TS says so (its reset
            // value, clear, where the register cannot be read).
            uint64_t fpccr = 0;
            if (entry.fpPart && isArmv8M(core_.profile) && entry.secureStack &&
                readWord(cpu, kFpccr, &fpccr) && (fpccr & kFpccrTs) != 0) {
                frameSize += kFpHighBytes;
            }
            interrupted.value[kSp] = (sp + frameSize + ((xpsr & 0x200) ? 4 : 0)) & 0xFFFFFFFFu;
            interrupted.known[kSp] = true;
            interrupted.value[kPc] &= ~uint64_t{1};
            regs = interrupted;
            addressInBlock = regs.value[kPc];
            continue;
        }
        returnTo &= ~uint64_t{1};
        if (returnTo == 0) {
            frames.push_back({"", 0}); // GDB's "0x00000000 in ?? ()" ends the backtrace
            break;
        }
        if (returnTo == regs.value[kPc] && caller.value[kSp] == regs.value[kSp]) {
            break; // the same frame again: a corrupt stack
        }
        caller.value[kPc] = returnTo;
        regs = caller;
        // A caller's pc is a return address: the call itself lies just before it. Code an
        // exception interrupted (out of a frame that describes the exception entry) was at
        // the pc itself.
        addressInBlock = signalFrame ? returnTo : returnTo - 1;
    }
    return frames;
}

const std::vector<StackFrame> &UnwindingAccess::callStack() {
    frames_ = unwinder_.unwind(program_, inner(), maxFrames_);
    return frames_;
}

} // namespace rimuhost
