// The context the rimu kernel saves on a task's stack when it switches the task out, described
// once: every word of the frame, the register map derived from it, and the frame's words.
#pragma once

#include "host/program/inferior.h"

#include <cstdint>
#include <vector>

namespace rimuhost {
namespace rimu_layout {

// A frame with a floating-point part has all 33 words; a frame without one lacks s16 to s31,
// so every later word sits 16 words lower.
constexpr uint32_t kFullFrameWords = 33;
constexpr uint32_t kShortFrameWords = 17;
constexpr uint32_t kNoFpSkip = 16;
constexpr uint32_t kExcReturnWord = 0;
constexpr uint32_t kExcReturnNoFp = 0xFFFFFFFD; // bit 4 set: no floating-point part
constexpr uint32_t kExcReturnFp = 0xFFFFFFED;
// Floating-point registers of a task live in an area at the top of its stack: s_n at
// top - 4 * (n + 1), FPSCR at top - 4 * 33.
constexpr uint32_t kFpAreaWords = 33;

// What one word of the saved context holds.
constexpr int kFrameExcReturn = -1;
struct FrameWord {
    int hostReg;       // the host's register number, or kFrameExcReturn
    bool inShortFrame; // also saved when the task has no floating-point part
};

// The whole frame, lowest address (the task's saved stack pointer) first.
// clang-format off
constexpr FrameWord kSavedFrame[kFullFrameWords] = {
    {kFrameExcReturn, true},
    // s16 to s31: only in a frame with a floating-point part
    {kRegS0 + 16, false}, {kRegS0 + 17, false}, {kRegS0 + 18, false}, {kRegS0 + 19, false},
    {kRegS0 + 20, false}, {kRegS0 + 21, false}, {kRegS0 + 22, false}, {kRegS0 + 23, false},
    {kRegS0 + 24, false}, {kRegS0 + 25, false}, {kRegS0 + 26, false}, {kRegS0 + 27, false},
    {kRegS0 + 28, false}, {kRegS0 + 29, false}, {kRegS0 + 30, false}, {kRegS0 + 31, false},
    // r4 to r11, saved by the kernel
    {4, true}, {5, true}, {6, true}, {7, true}, {8, true}, {9, true}, {10, true}, {11, true},
    // what the exception entry stacks: r0 to r3, r12, lr, pc, xPSR
    {0, true}, {1, true}, {2, true}, {3, true}, {12, true},
    {kRegLr, true}, {kRegPc, true}, {kRegXpsr, true},
};
// clang-format on

// The register map the kernel exports (rimu_kernel_register_stack_offsets), one code per host
// register number: 0..127 words of the full frame, 128 + n floating-point area index, 254 the
// stack pointer before the context was saved, 255 not saved. s16 to s31 are read from the
// floating-point area, which every task that uses them has.
void defaultRegisterMap(uint8_t map[kRegCount]);

// The words of a task's saved frame, lowest address first (33 for a full frame, 17 otherwise).
// regs holds the task's registers by host number; a live task (its registers are in the
// processor) gets an outdated context: every integer register but xPSR inverted.
std::vector<uint32_t> savedFrameWords(const std::vector<uint32_t> &regs, bool fullFrame,
                                      bool fpFrame, bool usesFp, bool live);

} // namespace rimu_layout
} // namespace rimuhost
