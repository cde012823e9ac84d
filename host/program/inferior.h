// One debugged program and its CPU as the host sees them: the program's types and symbols and
// the host's expression and command language over them, and the machine interface through which
// a source (the simulated model, a GDB stub, a dump) supplies memory, registers and the call
// stack.
//
// Host register numbers (readRegister, writeRegister, and the index into the kernel's register
// map rimu_kernel_register_stack_offsets) are the places of host/cortex_m/host_registers.json:
// r0 to r12, sp, lr, pc, xpsr, s0 to s31, fpscr, msp, psp, primask, basepri, faultmask,
// control (host/program/host_registers.h, written from it, names them kRegR0 to kRegControl).
// Registers are 32 bits wide; other numbers fail.
//
// Memory spaces: a target has one flat 32-bit memory. Every memory-space code names it (the
// kernel module reads and writes with space 4), so the space argument is not taken here.
//
// No call throws: every operation answers true/false and, where it can fail for a reason the
// host should show, an error text.
#pragma once

#include "host/program/host_registers.h"
#include "host/program/memory.h"
#include "host/program/types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rimuhost {

// The host's name of a register number ("r0", "sp", "xpsr", "s12", "fpscr"); empty when none.
std::string_view hostRegisterName(int hostRegNo);

// The integer value of an evaluated expression. Non-scalar results are not values.
struct EvalValue {
    uint64_t value = 0;     // signed types sign-extended to 64 bits, others zero-extended
    uint32_t size = 0;      // bytes of the result's type (4 for an address)
    bool isAddress = false; // a pointer, an address ("&x"), an array or a function
    bool isSigned = false;
    const CType *type = nullptr; // the result's type; owned by the target
};

enum class SymbolKind { Variable, Function, Label };

struct SymbolInfo {
    std::string name;
    SymbolKind kind = SymbolKind::Variable;
    uint64_t address = 0;
    uint64_t size = 0;           // bytes of a variable, address range of a function, 0 for a label
    const CType *type = nullptr; // variables and functions; absent for labels
    std::string typeName;
};

struct FieldInfo {
    uint64_t offset = 0;    // byte offset from the start of the structure (nested paths summed)
    uint64_t size = 0;      // byte width of the member (of its container unit for a bit-field)
    int32_t bitOffset = -1; // bit-fields only, in allocation order (see CMember)
    int32_t bitSize = -1;
    const CType *type = nullptr;
    std::string typeName;
};

// One frame of the call stack; frame 0 is the current one.
struct StackFrame {
    std::string procedure;
    uint64_t pc = 0;
};

// Where debuggers answer the same question differently, the rules a target's expression
// language follows: the simulated host's own, or GDB's, the reference for a real program (the
// value of an array is no number; "print /a" prints "0x413 <fn+2>"; a frame without a
// procedure name has no $_PROCEDURE; a macro expands to its body with the object-like macros
// in it expanded).
enum class Dialect { Host, Gdb };

// Names addresses as a debugger does. A real program's loader installs one that answers as GDB
// names them from the program's functions and its linker symbol table.
class AddressNaming {
  public:
    virtual ~AddressNaming() = default;
    // The address as "print /a" prints it.
    virtual std::string addressText(uint64_t addr) const = 0;
    // The symbol an address belongs to, as Inferior::symbolFromAddress.
    virtual bool symbolFromAddress(uint64_t addr, SymbolInfo *out, uint64_t *offset) const = 0;
    // The procedures a code address lies in, as the frames there show them: the functions
    // inlined at it, innermost first, then the function itself (or the linker symbol's name
    // where no function is described); empty when none.
    virtual std::vector<std::string> procedures(uint64_t addr) const = 0;
};

// What the target's CPU and the host report about themselves.
struct TargetFacts {
    int32_t majorCpuType = 3; // the host's code for an ARM core
    int32_t minorCpuType = 0;
    uint32_t coreCount = 1;
    uint32_t currentCore = 0; // 0-based
    int32_t tarnMajor = 7;    // _TARN_MAJOR_VERSION and friends
    int32_t tarnMinor = 2;
    int32_t tarnMicro = 1;
    int64_t briskVer = 0;     // $_BRISK_VER: debug-server version, 0 when none
    int64_t targetOs = 0;     // $_TARGET_OS
    int64_t isSystemDump = 0; // $_IS_SYSTEM_DUMP
};

// Why a memory or register access failed, for the host to show and to answer with.
enum class AccessFailure {
    None,
    Unavailable, // the address is not mapped, the register is not there, the peer refused
    ReadOnly,    // the target cannot be written (a dump)
    PeerLost,    // the stub closed or stopped answering
};

// What a stopped machine supplies (the simulated CPU, a stub or a dump): the CPU's memory and
// registers and the call stack.
// The program (types, symbols, macros) is the Inferior's own and does not change with the source.
class MachineAccess {
  public:
    virtual ~MachineAccess() = default;
    // Both fail, touching nothing, when any byte of the range is unavailable.
    virtual bool readMemory(uint64_t addr, size_t n, uint8_t *out) = 0;
    virtual bool writeMemory(uint64_t addr, size_t n, const uint8_t *in) = 0;
    virtual bool readRegister(int hostRegNo, uint64_t *out) = 0;
    virtual bool writeRegister(int hostRegNo, uint64_t value) = 0;
    // The call stack, frame 0 the current one; a source that cannot unwind gives what it has.
    virtual const std::vector<StackFrame> &callStack() = 0;
    // Why the last failed access failed.
    virtual AccessFailure lastFailure() const { return AccessFailure::Unavailable; }
};

// Passes every access on to another source: the base of sources that watch or add to another
// (a recorder, a read-ahead, an unwinder), each overriding only what it changes.
class ForwardingAccess : public MachineAccess {
  public:
    explicit ForwardingAccess(MachineAccess &inner) : inner_(inner) {}
    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override {
        return inner_.readMemory(addr, n, out);
    }
    bool writeMemory(uint64_t addr, size_t n, const uint8_t *in) override {
        return inner_.writeMemory(addr, n, in);
    }
    bool readRegister(int hostRegNo, uint64_t *out) override {
        return inner_.readRegister(hostRegNo, out);
    }
    bool writeRegister(int hostRegNo, uint64_t value) override {
        return inner_.writeRegister(hostRegNo, value);
    }
    const std::vector<StackFrame> &callStack() override { return inner_.callStack(); }
    AccessFailure lastFailure() const override { return inner_.lastFailure(); }

  protected:
    MachineAccess &inner() const { return inner_; }

  private:
    MachineAccess &inner_;
};

// The simulated CPU: a sparse memory, a register file and a call stack set by the builder.
class SimulatedAccess final : public MachineAccess {
  public:
    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override;
    bool writeMemory(uint64_t addr, size_t n, const uint8_t *in) override;
    bool readRegister(int hostRegNo, uint64_t *out) override;
    bool writeRegister(int hostRegNo, uint64_t value) override;
    const std::vector<StackFrame> &callStack() override { return frames; }

    Memory memory;
    std::array<uint32_t, kRegCount> registers{};
    std::vector<StackFrame> frames;
};

// The debugged program as the host sees it (GDB calls it the inferior): its types, symbols, macros
// and expression language over the memory, registers and call stack of a MachineAccess.
class Inferior {
  public:
    explicit Inferior(bool bigEndian = false);
    Inferior(const Inferior &) = delete;
    Inferior &operator=(const Inferior &) = delete;

    bool bigEndian() const { return bigEndian_; }

    // Memory: false when any byte is unmapped (nothing is read or written then).
    bool readMemory(uint64_t addr, size_t n, uint8_t *out) const;
    bool writeMemory(uint64_t addr, size_t n, const uint8_t *in);
    // A scalar of 1, 2, 4 or 8 bytes in the target's byte order.
    bool readUnsigned(uint64_t addr, size_t size, uint64_t *out) const;
    bool writeUnsigned(uint64_t addr, size_t size, uint64_t value);

    bool readRegister(int hostRegNo, uint64_t *out) const;
    bool writeRegister(int hostRegNo, uint64_t value);

    // C expressions over the program's symbols and types: identifiers (variables read from
    // memory, functions and linker labels as addresses, macros, enumerators), literals, casts,
    // sizeof, unary & * - ~ !, . -> [], and the binary arithmetic, shift, comparison, bitwise
    // and logical operators; "$pc" and the other registers, "$_BRISK_VER", "$_TARGET_OS",
    // "$_IS_SYSTEM_DUMP", "$T_sym_exists(name)". False with an error text for an unknown
    // symbol, type or member, a non-scalar result, a read outside mapped memory or a syntax
    // error. out may be null.
    bool evaluate(std::string_view expr, EvalValue *out, std::string *error) const;
    // A text with back-quoted commands replaced by their output: "`print /a &x[2]+0`" gives
    // "x+0x8". Text outside back quotes is kept as it is.
    bool evaluateString(std::string_view text, std::string *out, std::string *error) const;
    // Host commands separated by ';': "E", "E n" (select the frame n out, for the rest of the
    // command only), "tprintf(\"fmt\", args...)" (printf conversions; "%s" takes a string
    // literal, $_PROCEDURE or a char pointer), "print [/a|/x|/d|/u] EXPR" (a line ending in a
    // line feed; /a names the address symbolically). The output is the statements' output
    // joined; a failing statement fails the command with no output.
    bool executeCommand(std::string_view command, std::string *output, std::string *error) const;

    // Symbols.
    bool lookupSymbol(std::string_view name, SymbolInfo *out) const;
    // The symbol whose range holds addr (a variable or function; a label only at its exact
    // address), with addr's offset from its start.
    bool symbolFromAddress(uint64_t addr, SymbolInfo *out, uint64_t *offset) const;
    // The address printed symbolically: "name", "name+0x10", or "0x20001000" without a symbol.
    std::string addressText(uint64_t addr) const;

    // Types. The structure may be named by a typedef, "struct tag", "union tag" or a bare tag;
    // the field may be a dotted path ("core.pending.mask").
    bool structFieldFind(std::string_view structName, std::string_view field, FieldInfo *out) const;
    bool typeSize(std::string_view typeName, uint64_t *out) const;

    // Macros: the value text and, when it is a number, its value.
    bool macroText(std::string_view name, std::string *out) const;
    bool macroValue(std::string_view name, int64_t *out) const;
    // An enumerator of the enumeration "enum tag", a bare tag or a typedef name.
    bool enumValue(std::string_view enumName, std::string_view member, int64_t *out) const;

    // Call stack.
    size_t frameCount() const { return callStack().size(); }
    bool procedureName(size_t frame, std::string *out) const;
    const std::vector<StackFrame> &callStack() const { return access_->callStack(); }

    // The source of memory, registers and call stack: the built-in simulated CPU until another
    // is set. The target does not own it; null restores the simulated one.
    void setAccess(MachineAccess *access) { access_ = access ? access : &simulated_; }
    MachineAccess &access() const { return *access_; }

    const TargetFacts &facts() const { return facts_; }
    TargetFacts &facts() { return facts_; }

    // Building the program (used by the rimu builder, the program loader and by tests); the
    // memory and the call stack are the simulated CPU's.
    Memory &memory() { return simulated_.memory; }
    const Memory &memory() const { return simulated_.memory; }
    TypeTable &types() { return types_; }
    const TypeTable &types() const { return types_; }
    bool addVariable(std::string_view name, const CType *type, uint64_t address);
    bool addFunction(std::string_view name, uint64_t address, uint64_t size,
                     const CType *type = nullptr);
    // A label has no type of its own unless given one: its value is its address. size counts
    // for naming addresses only.
    bool addLabel(std::string_view name, uint64_t address, const CType *type = nullptr,
                  uint64_t size = 0);
    void setMacro(std::string_view name, std::string_view text);
    void setCallStack(std::vector<StackFrame> frames);

    Dialect dialect() const { return dialect_; }
    void setDialect(Dialect dialect) { dialect_ = dialect; }
    // Replaces the naming of addresses from this target's own symbols; null restores it.
    void setAddressNaming(std::unique_ptr<AddressNaming> naming) { naming_ = std::move(naming); }
    const AddressNaming *addressNaming() const { return naming_.get(); }

    // Internal symbol record, shared with the evaluator.
    struct Symbol {
        std::string name;
        SymbolKind kind;
        uint64_t address;
        uint64_t size;
        const CType *type;
    };
    const Symbol *findSymbol(std::string_view name) const;

  private:
    bool bigEndian_;
    SimulatedAccess simulated_;
    MachineAccess *access_ = &simulated_;
    TypeTable types_;
    std::map<std::string, Symbol, std::less<>> symbols_;
    std::multimap<uint64_t, const Symbol *> byAddress_;
    std::map<std::string, std::string, std::less<>> macros_;
    TargetFacts facts_;
    Dialect dialect_ = Dialect::Host;
    std::unique_ptr<AddressNaming> naming_;
};

} // namespace rimuhost
