// The call stack unwound from a real stop of each test kernel under QEMU (registers and RAM as
// GDB read them there) against GDB's own frames at the same stop.
#include "gdb_check.h"
#include "host/elf/call_stack.h"
#include "host/elf/program_loader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using namespace rimuhost;

const hostelf::Stop kStops[] = {
    {"rimu_m32_frame", "rimu_stop_startup"},   {"rimu_m32_frame", "rimu_stop_task_level"},
    {"rimu_m32_frame", "rimu_stop_interrupt"}, {"rimu_l64_owner", "rimu_stop_task_level"},
    {"rimu_l64_owner", "rimu_stop_interrupt"}, {"rimu_l64_owner", "rimu_stop_boot_text"},
    {"rimu_um64_frame", "rimu_stop_interrupt"},
    {"rimu_ul32_min", "rimu_stop_startup"},    {"rimu_ul32_min", "rimu_stop_interrupt"},
    // An assembly function, a C function inside an interrupt, exception handlers whose lr is
    // EXC_RETURN (the process stack QEMU's stub cannot give ends the backtrace there).
    {"rimu_m32_frame", "app_regs_svc"},        {"rimu_m32_frame", "rimu_kernel_tick"},
    {"rimu_m32_frame", "rimu_cpu_pendsv_handler"}, {"rimu_m32_frame", "rimu_cpu_systick_handler"},
    // Functions inlined where the stop is, a kernel call through its exception entry.
    {"rimu_m32_frame", "link_insert"}, {"rimu_m32_frame", "wake"},
    // The other cores with their RAM at 0x20000000: Armv7-M without a floating-point unit
    // and with the double-precision one, Armv6-M (its 16 KiB of RAM).
    {"rimu_m3_m32", "rimu_stop_interrupt"}, {"rimu_m3_m32", "rimu_cpu_pendsv_handler"},
    {"rimu_m7_ul32_owner", "rimu_stop_interrupt"},
    {"rimu_m0_um32_small", "rimu_stop_interrupt"}, {"rimu_m0_um32_small", "rimu_stop_fault"},
    {"rimu_m0_um32_small", "rimu_cpu_pendsv_handler"},
};

// QEMU's arguments for a build: its core's board (firmware/scenarios.py's qemu-args).
std::string qemuArgsOf(const std::string &build) {
    std::string command = "cd " + hostelf::quoted(std::string(RIMU_SOURCE_DIR) + "/firmware") +
                          " && python3 scenarios.py qemu-args " + hostelf::quoted(build);
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out.empty() ? std::string(RIMU_QEMU_ARGS) : out;
}

// The end of the RAM gdb_frames.py saves: the Cortex-M0 board has 16 KiB.
const char *ramEndOf(const std::string &build) {
    return build.rfind("rimu_m0_", 0) == 0 ? "0x20004000" : "0x20040000";
}

// Runs the ELF to the stop under QEMU and GDB; the folder with what gdb_frames.py wrote.
bool runToStop(const std::string &build, const std::string &elf, const char *symbol,
               std::string *dir, std::string *why) {
    char folder[] = "/tmp/rimu_unwind_XXXXXX";
    if (!mkdtemp(folder)) {
        *why = "cannot make a temporary folder";
        return false;
    }
    *dir = folder;
    // QEMU as every run of the build starts it (firmware/scenarios.py's qemu-args).
    std::string qemu = "exec qemu-system-arm " + qemuArgsOf(build) + " -S -gdb stdio -kernel " + elf;
    std::string command = "RIMU_STOP=" + hostelf::quoted(symbol) +
                          " RIMU_RAM_END=" + ramEndOf(build) +
                          " RIMU_OUT=" + hostelf::quoted(*dir) +
                          " timeout 60 gdb-multiarch -batch -nx -ex " +
                          hostelf::quoted("file " + elf) + " -ex " +
                          hostelf::quoted("target remote | " + qemu) + " -x " +
                          hostelf::quoted(std::string(RIMU_SOURCE_DIR) +
                                          "/tests/host_elf/gdb_frames.py") +
                          " >" + hostelf::quoted(*dir + "/log") + " 2>&1";
    if (hostelf::runCommand(command) != 0) {
        *why = "gdb-multiarch and QEMU did not reach " + std::string(symbol);
        return false;
    }
    return true;
}

class UnwindAgainstGdb : public ::testing::TestWithParam<hostelf::Stop> {};

TEST_P(UnwindAgainstGdb, FramesAreGdbs) {
    const hostelf::Stop &stop = GetParam();
    std::string elf = std::string(RIMU_BINARY_DIR) + "/firmware/" + stop.elf + ".elf";
    if (access(elf.c_str(), R_OK) != 0) {
        GTEST_SKIP() << elf << " is not built (arm-none-eabi-gcc missing?)";
    }
    if (!hostelf::haveTool("gdb-multiarch") || !hostelf::haveTool("qemu-system-arm")) {
        GTEST_SKIP() << "gdb-multiarch or qemu-system-arm is not installed";
    }
    std::string dir, why;
    ASSERT_TRUE(runToStop(stop.elf, elf, stop.symbol, &dir, &why)) << why;

    Inferior target;
    std::string error;
    ASSERT_TRUE(loadProgram(elf, &target, &error)) << error;
    hostelf::mapLoadableSections(elf, &target);
    std::ifstream ram(dir + "/ram.bin", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(ram)),
                               std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    for (const Memory::Region &r : target.memory().regions()) {
        // The RAM dump replaces the sections' bytes there.
        if (r.base >= 0x20000000 && r.base + r.size <= 0x20000000 + bytes.size()) {
            target.memory().write(r.base, r.size, bytes.data() + (r.base - 0x20000000));
        }
    }
    for (uint64_t at = 0x20000000; at < 0x20000000 + bytes.size(); at += 0x1000) {
        if (target.memory().map(at, 0x1000)) {
            target.memory().write(at, 0x1000, bytes.data() + (at - 0x20000000));
        }
    }
    std::vector<std::string> regs = hostelf::lines(dir + "/registers");
    ASSERT_EQ(regs.size(), 16u);
    for (int r = 0; r < 16; ++r) {
        target.writeRegister(r, std::strtoull(regs[static_cast<size_t>(r)].c_str(), nullptr, 16));
    }

    CallFrameUnwinder unwinder;
    ASSERT_TRUE(unwinder.open(elf, &error)) << error;
    std::vector<std::string> ours;
    hostelf::StubLikeAccess stub(target.access());
    for (const StackFrame &f : unwinder.unwind(target, stub, 64)) {
        ours.push_back(f.procedure.empty() ? "-" : f.procedure);
    }
    std::vector<std::string> gdbs = hostelf::lines(dir + "/frames");
    hostelf::runCommand("rm -rf " + hostelf::quoted(dir));
    EXPECT_EQ(ours, gdbs);

    // What the kernel module asks: the procedure of frame 0 and of the frame out.
    UnwindingAccess access(stub, target, unwinder);
    target.setAccess(&access);
    std::string output;
    ASSERT_TRUE(target.executeCommand("E; tprintf(\"%s\", $_PROCEDURE);", &output, &error));
    EXPECT_EQ(output, gdbs[0]);
    bool outer = target.executeCommand("E 1; tprintf(\"%s\", $_PROCEDURE);", &output, &error);
    EXPECT_EQ(outer, gdbs.size() > 1 && gdbs[1] != "-");
    if (outer) {
        EXPECT_EQ(output, gdbs[1]);
    }
    target.setAccess(nullptr);
}

INSTANTIATE_TEST_SUITE_P(TestKernels, UnwindAgainstGdb, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<hostelf::Stop> &info) {
                             return std::string(info.param.elf) + "_" + info.param.symbol;
                         });

} // namespace
