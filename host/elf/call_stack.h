// The call stack of a real program's CPU, unwound as GDB unwinds it: frame 0 is the function
// holding pc, each frame further out comes from the program's call-frame information
// (.debug_frame, else .eh_frame), with Cortex-M exception entries followed through their
// stacked frames.
#pragma once

#include "host/elf/arm_core.h"
#include "host/elf/elf_file.h"
#include "host/program/inferior.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace rimuhost {

class CallFrameUnwinder {
  public:
    CallFrameUnwinder() = default;
    CallFrameUnwinder(const CallFrameUnwinder &) = delete;
    CallFrameUnwinder &operator=(const CallFrameUnwinder &) = delete;
    ~CallFrameUnwinder();

    // Opens the program's call-frame information and its core's architecture; the same line
    // as loadProgram when the file is no usable program.
    bool open(const std::string &elfPath, std::string *error);
    // The same from the program's file opened already, which must outlive the unwinder.
    void open(const ElfFile &file);

    // The core the program was built for (its ELF's build attributes).
    const ArmCore &core() const { return core_; }

    // At most maxFrames frames, newest first, named from the program (its address naming,
    // as loadProgram installs it), registers and memory read through cpu. A frame GDB shows
    // without a procedure name (an exception entry, a return to address 0) has an empty one.
    // Functions inlined at a frame's address are frames of their own, as GDB shows them. It
    // ends where GDB's backtrace ends: past main, past the program's entry function, where no
    // call-frame information describes a frame further out than frame 0, or at a frame that
    // repeats. An exception entry (EXC_RETURN in lr, a value the core's architecture returns
    // with) is followed through the frame it stacked: on the process stack when bit 2 says
    // so and the CPU shows PSP, else on the stack the handler returns on; 8 words, 26 with a
    // floating-point part (bit 4 clear), and on Armv8-M 16 more for s16-s31 when FPCCR.TS is
    // set and 10 words of integrity signature and r4-r11 below it when bit 5 (DCRS) is
    // clear. Armv6-M has basic frames only. A frame on the other security state's stack
    // (Armv8-M, bit 6 unlike bit 0) cannot be read through the CPU's stack pointers: the
    // backtrace ends at the entry, as it does at a value the architecture never returns with.
    std::vector<StackFrame> unwind(const Inferior &program, MachineAccess &cpu,
                                   size_t maxFrames) const;

  private:
    std::unique_ptr<ElfFile> owned_; // the file open(path) opened
    const ElfFile *file_ = nullptr;
    ArmCore core_;
    Dwarf_CFI *debugFrame_ = nullptr; // owned by the Dwarf handle
    Dwarf_CFI *ehFrame_ = nullptr;    // ours
};

// Passes memory and registers through to another source and answers the call stack with an
// unwinder, afresh each time it is asked (the target may have run in between).
class UnwindingAccess final : public ForwardingAccess {
  public:
    UnwindingAccess(MachineAccess &inner, const Inferior &program,
                    const CallFrameUnwinder &unwinder, size_t maxFrames = 64)
        : ForwardingAccess(inner), program_(program), unwinder_(unwinder), maxFrames_(maxFrames) {}

    const std::vector<StackFrame> &callStack() override;

  private:
    const Inferior &program_;
    const CallFrameUnwinder &unwinder_;
    size_t maxFrames_;
    std::vector<StackFrame> frames_;
};

} // namespace rimuhost
