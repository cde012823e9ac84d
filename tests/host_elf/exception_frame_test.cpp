// The unwinder through exception entries of each Cortex-M architecture: a small fixture built
// for each (exception_fixture.S), a handler stopped with EXC_RETURN in lr and the frame the
// architecture stacks for that value laid out in memory. Where the frame is followed, the
// interrupted function's return address is found only at the stack pointer the frame's size
// gives, so a wrong size, a missed alignment word or callee context shows as a wrong frame.
#include "gdb_check.h"
#include "host/elf/call_stack.h"
#include "host/elf/program_loader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace rimuhost;

struct FrameCase {
    const char *name;
    const char *cpu;     // the compiler's -mcpu for the fixture: its build attributes
    uint32_t excReturn;  // lr of the handler
    bool cpuShowsPsp;    // else (as QEMU's stub) the frame is read at the handler's sp
    unsigned frameWords; // what the entry stacked from r0: 8, 26, or 42 (Armv8-M, FPCCR.TS)
    bool calleeContext;  // Armv8-M DCRS clear: signature, reserved word, r4-r11 below r0
    bool alignmentWord;  // xPSR bit 9: a word above the frame
    bool fpccrTs;        // FPCCR (0xe000ef34) readable with TS set
    bool followed;       // the backtrace goes on into the interrupted code
};

const FrameCase kCases[] = {
    // Armv6-M: three return values, basic frames only.
    {"v6m_thread_psp", "cortex-m0", 0xFFFFFFFD, true, 8, false, false, false, true},
    {"v6m_thread_msp", "cortex-m0", 0xFFFFFFF9, true, 8, false, false, false, true},
    {"v6m_handler", "cortex-m0", 0xFFFFFFF1, true, 8, false, true, false, true},
    {"v6m_psp_aligned_no_psp_shown", "cortex-m0", 0xFFFFFFFD, false, 8, false, true, false, true},
    {"v6m_no_fp_frames", "cortex-m0", 0xFFFFFFED, true, 26, false, false, false, false},
    {"v6m_no_armv8m_bits", "cortex-m0", 0xFFFFFFBC, true, 8, false, false, false, false},
    // Armv7-M: with and without the floating-point part.
    {"v7m_basic", "cortex-m3", 0xFFFFFFFD, true, 8, false, false, false, true},
    {"v7m_fp_psp", "cortex-m4", 0xFFFFFFED, true, 26, false, false, false, true},
    {"v7m_fp_msp_aligned", "cortex-m4", 0xFFFFFFE9, true, 26, false, true, false, true},
    {"v7m_fp_handler", "cortex-m4", 0xFFFFFFE1, true, 26, false, false, false, true},
    {"v7m_no_armv8m_bits", "cortex-m4", 0xFFFFFFBC, true, 8, false, false, false, false},
    // Armv8-M Mainline: SPSEL, FType, DCRS, S and ES.
    {"v8m_secure_basic", "cortex-m33", 0xFFFFFFFD, true, 8, false, false, false, true},
    {"v8m_secure_basic_aligned", "cortex-m33", 0xFFFFFFFD, false, 8, false, true, false, true},
    {"v8m_secure_fp", "cortex-m33", 0xFFFFFFED, true, 26, false, false, false, true},
    {"v8m_secure_fp_ts", "cortex-m33", 0xFFFFFFED, true, 42, false, false, true, true},
    {"v8m_callee_context", "cortex-m33", 0xFFFFFFDD, true, 8, true, false, false, true},
    {"v8m_callee_context_fp_ts", "cortex-m33", 0xFFFFFFCD, true, 42, true, true, true, true},
    {"v8m_nonsecure_fp_ignores_ts", "cortex-m33", 0xFFFFFFAC, true, 26, false, false, true, true},
    {"v8m_nonsecure_basic", "cortex-m33", 0xFFFFFFBC, true, 8, false, false, false, true},
    {"v8m_nonsecure_stack_from_secure", "cortex-m33", 0xFFFFFFBD, true, 8, false, false, false,
     false},
    {"v8m_bit1_set", "cortex-m33", 0xFFFFFFFF, true, 8, false, false, false, false},
    // Armv8-M Baseline: no floating-point frames.
    {"v8m_baseline_basic", "cortex-m23", 0xFFFFFFFD, true, 8, false, false, false, true},
    {"v8m_baseline_no_fp", "cortex-m23", 0xFFFFFFED, true, 26, false, false, false, false},
};

constexpr uint64_t kStack = 0x20000000, kStackSize = 0x1000;
constexpr uint64_t kFrameBase = 0x20000400; // where the entry stacked the frame
constexpr uint64_t kHandlerSp = 0x20000c00; // the main stack the handler runs on
constexpr uint64_t kFpccr = 0xE000EF34;

class ExceptionFrames : public ::testing::Test {
  protected:
    // The fixture built for each processor once.
    static std::string elfFor(const std::string &cpu, std::string *why) {
        static std::map<std::string, std::string> built;
        if (auto found = built.find(cpu); found != built.end()) {
            return found->second;
        }
        static std::string dir;
        if (dir.empty()) {
            char folder[] = "/tmp/rimu_exception_frames_XXXXXX";
            if (mkdtemp(folder) == nullptr) {
                *why = "cannot make a temporary folder";
                return "";
            }
            dir = folder;
        }
        const std::string elf = dir + "/" + cpu + ".elf";
        const std::string command =
            "arm-none-eabi-gcc -mcpu=" + cpu + " -mthumb -nostdlib -g -Wl,-Ttext=0x1000 " +
            "-Wl,-efixture_start " +
            hostelf::quoted(std::string(RIMU_SOURCE_DIR) + "/tests/host_elf/exception_fixture.S") +
            " -o " + hostelf::quoted(elf) + " 2>/dev/null";
        if (hostelf::runCommand(command) != 0) {
            *why = "cannot build the fixture: " + command;
            return "";
        }
        built[cpu] = elf;
        return elf;
    }
};

void putWord(Inferior &target, uint64_t address, uint64_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    target.memory().write(address, 4, bytes);
}

uint64_t symbol(const Inferior &target, const char *name) {
    SymbolInfo s;
    return target.lookupSymbol(name, &s) ? s.address & ~uint64_t{1} : 0;
}

TEST_F(ExceptionFrames, EachArchitecturesEntriesAreFollowedByItsRules) {
    if (!hostelf::haveTool("arm-none-eabi-gcc")) {
        GTEST_SKIP() << "arm-none-eabi-gcc is not installed";
    }
    for (const FrameCase &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const std::string elf = elfFor(c.cpu, &why);
        ASSERT_FALSE(elf.empty()) << why;
        Inferior target;
        std::string error;
        ASSERT_TRUE(loadProgram(elf, &target, &error)) << error;
        hostelf::mapLoadableSections(elf, &target);
        ASSERT_TRUE(target.memory().map(kStack, kStackSize));
        const uint64_t handler = symbol(target, "fixture_handler");
        const uint64_t here = symbol(target, "fixture_interrupted_here");
        const uint64_t back = symbol(target, "fixture_start_return");
        ASSERT_TRUE(handler && here && back);

        // The frame: Armv8-M's callee context, r0-r3, r12, lr, pc, xPSR, the floating-point
        // part, the alignment word; then the interrupted function's saved r4 and lr.
        const bool processStack = (c.excReturn & 0x4) != 0;
        const uint64_t base = processStack && !c.cpuShowsPsp ? kHandlerSp : kFrameBase;
        uint64_t at = base;
        if (c.calleeContext) {
            putWord(target, at, 0xFEFA125B);
            at += 4 * 10;
        }
        putWord(target, at + 4 * 6, here | 1);
        putWord(target, at + 4 * 7, 0x01000000u | (c.alignmentWord ? 0x200u : 0u));
        const uint64_t interruptedSp = at + 4 * c.frameWords + (c.alignmentWord ? 4 : 0);
        putWord(target, interruptedSp, 0x44444444);
        putWord(target, interruptedSp + 4, back | 1);
        if (c.fpccrTs) {
            ASSERT_TRUE(target.memory().map(kFpccr & ~uint64_t{0xfff}, 0x1000));
            putWord(target, kFpccr, 1u << 26);
        }
        target.writeRegister(kRegPc, handler);
        target.writeRegister(kRegLr, c.excReturn);
        target.writeRegister(kRegSp, processStack ? kHandlerSp : base);
        target.writeRegister(kRegPsp, processStack ? base : 0x20000f00);

        CallFrameUnwinder unwinder;
        ASSERT_TRUE(unwinder.open(elf, &error)) << error;
        hostelf::StubLikeAccess stub(target.access());
        MachineAccess &cpu = c.cpuShowsPsp ? static_cast<MachineAccess &>(target.access()) : stub;
        std::vector<std::string> names;
        std::vector<uint64_t> pcs;
        for (const StackFrame &f : unwinder.unwind(target, cpu, 16)) {
            names.push_back(f.procedure.empty() ? "-" : f.procedure);
            pcs.push_back(f.pc);
        }
        const std::vector<std::string> followed = {"fixture_handler", "-", "fixture_interrupted",
                                                   "fixture_start"};
        const std::vector<std::string> endsAtEntry = {"fixture_handler", "-"};
        EXPECT_EQ(names, c.followed ? followed : endsAtEntry);
        if (pcs.size() == followed.size()) {
            EXPECT_EQ(pcs[1], c.excReturn);
            EXPECT_EQ(pcs[2], here);
            EXPECT_EQ(pcs[3], back);
        }
    }
}

} // namespace
