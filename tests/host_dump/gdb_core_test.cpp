// A dump of the real test kernel: QEMU runs it to a stop point, GDB reads its RAM and registers,
// the writer makes a core with three threads, and plain GDB opens the core next to the ELF and
// shows what it showed live.
#include "dump_fixture.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

using namespace rimuhost;

namespace {

// `status` stays -1 if the shell could not be started; otherwise it is the wait status from
// pclose, where 0 means success.
struct ShellRun {
    int status = -1;
    std::string output;
};

// Runs the command to its end and collects its output. The appended redirection belongs to the
// last command of an && chain, so that is the one whose error text is captured.
ShellRun runShell(const std::string &command) {
    ShellRun run;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        // Appends by count, not as a C string, so NUL bytes in the output do not cut it short.
        run.output.append(buffer.data(), n);
    }
    run.status = pclose(pipe);
    return run;
}

// Makes one shell word of any text. A single quote cannot occur inside single quotes, so it closes
// them, adds an escaped quote and reopens: it's becomes 'it'\''s'.
std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The text between "@@name\n" and the next "@@" marker.
std::string section(const std::string &output, const std::string &name) {
    const std::string marker = "@@" + name + "\n";
    const size_t start = output.find(marker);
    if (start == std::string::npos) {
        // Returned as text so that a failed comparison prints which section is absent.
        return "(no section " + name + ")";
    }
    const size_t from = start + marker.size();
    // With no later marker, find returns npos and the length is still huge, so the rest of the
    // output is taken.
    return output.substr(from, output.find("@@", from) - from);
}

// Registers from `info all-registers`: the raw bits where GDB gives them, else the number.
DumpRegisters parseRegisters(const std::string &text) {
    // Reverse lookup from printed name to register number; lines that start with another word are
    // skipped.
    std::map<std::string, int> numbers;
    for (int r = 0; r < kRegCount; ++r) {
        numbers[std::string(hostRegisterName(r))] = r;
    }
    DumpRegisters out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, value;
        fields >> name >> value;
        const auto found = numbers.find(name);
        if (found == numbers.end()) {
            continue;
        }
        // For "s31 3.14 (raw 0x40490fdb)" the + 5 skips "(raw " and leaves the hex digits, and
        // strtoull stops at the bracket. Without the raw form the second column is parsed, in hex
        // or decimal because the base is 0. Registers GDB does not print stay unset.
        const size_t raw = line.find("(raw 0x");
        const std::string digits = raw == std::string::npos ? value : line.substr(raw + 5);
        out[found->second] = static_cast<uint32_t>(std::strtoull(digits.c_str(), nullptr, 0));
    }
    return out;
}

// What both sessions print, live and from the core: the same text expected.
const char kViewCommands[] = "bt\n"
                             "info registers\n"
                             "p $d0\n"
                             "p $s31\n"
                             "p/x $fpscr\n"
                             "p/x app_data_marker\n"
                             "p app_task_regs[3].sp_at_block\n"
                             "p *rimu_kernel_running_task\n";

constexpr uint32_t kSpinS31 = 0x40490fdb; // 3.14159274

// One parameter set of the test. `fpu` decides whether VFP notes and float values are expected in
// the core or must be absent.
struct Stop {
    const char *build; // an ELF of <build dir>/firmware
    const char *stop;  // a stop point of firmware/scenarios.py
    bool fpu = true;   // the build's core has floating-point registers
};

class GdbCore : public ::testing::TestWithParam<Stop> {};

// Two GDB sessions are compared. The live one saves RAM to files and prints registers and a view
// between "@@" markers; those feed a TestSource, from which the core is written; the second
// session opens the core and prints the same view. Missing tools or an unbuilt ELF skip the test
// instead of failing it.
TEST_P(GdbCore, PlainGdbOpensTheDumpAsItSawTheTarget) {
    const std::string elf =
        std::string(RIMU_BINARY_DIR) + "/firmware/" + GetParam().build + ".elf";
    if (!std::filesystem::exists(elf)) {
        GTEST_SKIP() << elf << " is not built";
    }
    if (runShell("command -v qemu-system-arm && command -v gdb-multiarch").status != 0) {
        GTEST_SKIP() << "qemu-system-arm or gdb-multiarch is missing";
    }
    // The emulator's arguments and the stop point's function, on two lines.
    const ShellRun scenario = runShell(
        "cd " + quoted(std::string(RIMU_SOURCE_DIR) + "/firmware") +
        " && python3 -c 'import scenarios as s; print(\" \".join(s.qemu_args(\"" +
        GetParam().build + "\"))); "
        "print(s.STOPS[\"" + GetParam().stop + "\"][\"symbol\"], end=\"\")'");
    ASSERT_EQ(scenario.status, 0) << scenario.output;
    // The first print ends with a newline and the second does not, so splitting at the first
    // newline leaves a function name that can go straight into the `break` command.
    const std::string qemuArgs = scenario.output.substr(0, scenario.output.find('\n'));
    const std::string stopFunction = scenario.output.substr(scenario.output.find('\n') + 1);

    dumptest::ScratchFolder dir;
    std::vector<DumpRegion> ram;
    std::string error;
    ASSERT_TRUE(programRamRegions(elf, &ram, &error)) << error;

    // QEMU starts halted (-S) and talks to GDB over the pipe, so the breakpoint is in place before
    // the first instruction runs.
    std::ostringstream live;
    live << "set pagination off\nset confirm off\nset width 0\n"
         << "target remote | exec qemu-system-arm " << qemuArgs << " -S -gdb stdio -kernel " << elf
         << "\n"
         << "break " << stopFunction << "\ncontinue\n";
    // GDB's end address is exclusive, so start plus size covers exactly the region. The file
    // number is the index in `ram`, which the loop that loads the files relies on.
    for (size_t i = 0; i < ram.size(); ++i) {
        live << "dump binary memory " << dir.file("ram" + std::to_string(i)) << " "
             << ram[i].address << " " << ram[i].address + ram[i].size << "\n";
    }
    // `output` prints a bare value with no newline, hence the extra echo, and does not enter the
    // value history. With `print` here, the $1, $2 numbers in the live view would differ from
    // those in the core's view.
    live << "echo @@registers\\n\ninfo all-registers\n"
         << "echo @@spin\\n\noutput/x (unsigned)&app_spin_loop\necho \\n\n"
         << "echo @@running\\n\noutput/x (unsigned)rimu_kernel_running_task\necho \\n\n"
         << "echo @@view\\n\n"
         << kViewCommands << "echo @@end\\n\nkill\n";
    const std::string liveScript = live.str();
    dumptest::writeBytes(dir.file("live.gdb"), {liveScript.begin(), liveScript.end()});
    // -nx keeps personal GDB settings out of the text being compared, and the timeout ends a
    // session whose breakpoint is never reached.
    const ShellRun liveRun = runShell("timeout -k 5 60 gdb-multiarch -nx -batch -q " + quoted(elf) +
                                 " -x " + quoted(dir.file("live.gdb")));
    // A script stops at its first error, so the end marker shows that all the commands before it
    // ran.
    ASSERT_NE(liveRun.output.find("@@end"), std::string::npos) << liveRun.output;

    dumptest::TestSource source;
    for (size_t i = 0; i < ram.size(); ++i) {
        const std::vector<uint8_t> bytes = dumptest::readBytes(dir.file("ram" + std::to_string(i)));
        // A short or absent file must stop the test here, because the view would otherwise be
        // compared over incomplete memory.
        ASSERT_EQ(bytes.size(), ram[i].size);
        source.memory.map(ram[i].address, ram[i].size);
        source.memory.write(ram[i].address, bytes.size(), bytes.data());
    }
    source.registers = parseRegisters(section(liveRun.output, "registers"));
    // A core without floating-point unit shows none of its registers (and its dump has none).
    ASSERT_TRUE(source.registers[kRegPc] &&
                (source.registers[kRegS0 + 31] && source.registers[kRegFpscr]) == GetParam().fpu)
        << section(liveRun.output, "registers");
    // Clears the Thumb bit that the address of a function may carry; a PC value does not have it.
    const uint32_t spin = static_cast<uint32_t>(
        std::strtoul(section(liveRun.output, "spin").c_str(), nullptr, 0) & ~1ul);
    const uint32_t running = static_cast<uint32_t>(
        std::strtoul(section(liveRun.output, "running").c_str(), nullptr, 0));
    // strtoul gives 0 for text that is no number, so this also catches a section that is absent or
    // holds an error message.
    ASSERT_NE(spin, 0u);
    ASSERT_NE(running, 0u);

    CoreDumpRequest request;
    request.programPath = elf;
    request.corePath = dir.file("app.core");
    request.source = &source;
    request.cpuThreadId = running;
    request.cpuThreadName = "running";
    // Two invented threads with ids 0x100 and 0x200 above the running task's. They copy the CPU's
    // core registers, SP included, so their stacks are in the saved RAM and no warning is due.
    for (uint32_t n = 1; n <= 2; ++n) {
        DumpThread t{running + 0x100 * n, "spin_" + std::to_string(n), {}};
        for (int r = kRegR0; r <= kRegXpsr; ++r) {
            t.registers[r] = *source.registers[r];
        }
        // Marks the thread: 0x44440001 and 0x44440002 are looked for in the second session to
        // prove that switching threads switches registers.
        t.registers[4] = 0x44440000 + n;
        t.registers[kRegLr] = 0;
        t.registers[kRegPc] = spin;
        // Gives one thread a float register and the other none, to tell a known value from
        // `<unavailable>`. It is set on builds without floating-point registers too, where the
        // checks still expect no VFP note and `void`.
        if (n == 1) {
            t.registers[kRegS0 + 31] = kSpinS31;
        }
        request.otherThreads.push_back(t);
    }
    CoreDumpResult result;
    ASSERT_TRUE(writeCoreDump(request, &result, &error)) << error;
    EXPECT_TRUE(result.warnings.empty()) << result.warnings[0];
    // VFP notes (named "LINUX") and the VFP feature only where the core has the registers.
    const std::vector<uint8_t> core = dumptest::readBytes(request.corePath);
    const std::string coreText(core.begin(), core.end());
    // The explicit length 6 keeps the NUL in the search text, so it matches a complete note name.
    EXPECT_EQ(coreText.find(std::string("LINUX\0", 6)) != std::string::npos, GetParam().fpu);
    EXPECT_EQ(coreText.find("org.gnu.gdb.arm.vfp") != std::string::npos, GetParam().fpu);

    std::ostringstream post;
    // The view comes first here as well, before any other `p`, so its value numbers start at $1 as
    // they did live.
    post << "set pagination off\nset width 0\ncore-file " << request.corePath << "\n"
         << "echo @@view\\n\n"
         << kViewCommands << "echo @@threads\\n\ninfo threads\n"
         << "echo @@thread2\\n\nthread 2\ninfo registers r4 lr pc\np $s31\nbt 1\n"
         << "echo @@thread3\\n\nthread 3\np/x $r4\np $s31\necho @@end\\n\n";
    const std::string postScript = post.str();
    dumptest::writeBytes(dir.file("post.gdb"), {postScript.begin(), postScript.end()});
    const ShellRun postRun = runShell("timeout -k 5 60 gdb-multiarch -nx -batch -q " + quoted(elf) +
                                 " -x " + quoted(dir.file("post.gdb")));
    ASSERT_NE(postRun.output.find("@@end"), std::string::npos) << postRun.output;

    EXPECT_EQ(section(postRun.output, "view"), section(liveRun.output, "view"))
        << "live:\n" << liveRun.output << "\ncore:\n" << postRun.output;
    const std::string threads = section(postRun.output, "threads");
    for (const DumpThread &t : request.otherThreads) {
        // GDB prints ids in decimal, and the trailing space keeps one id from matching the start
        // of a longer one.
        EXPECT_NE(threads.find("LWP " + std::to_string(t.id) + " "), std::string::npos) << threads;
    }
    // The star marks the selected thread: the CPU's thread must be number 1 and current as soon as
    // the core is opened.
    EXPECT_NE(threads.find("* 1    LWP " + std::to_string(running) + " "), std::string::npos)
        << threads;
    EXPECT_NE(threads.find(stopFunction + " ()"), std::string::npos) << threads;
    const std::string thread2 = section(postRun.output, "thread2");
    EXPECT_NE(thread2.find("r4             0x44440001"), std::string::npos) << thread2;
    EXPECT_NE(thread2.find(GetParam().fpu ? " = 3.14159274\n" : " = void\n"), std::string::npos)
        << thread2;
    EXPECT_NE(thread2.find("#0  app_regs_spin ()"), std::string::npos) << thread2;
    const std::string thread3 = section(postRun.output, "thread3");
    EXPECT_NE(thread3.find("0x44440002"), std::string::npos) << thread3;
    EXPECT_NE(thread3.find(GetParam().fpu ? " = <unavailable>\n" : " = void\n"),
              std::string::npos)
        << thread3;
}

// Every kernel build at task level, and one stop inside an interrupt handler (its backtrace runs
// through the exception frame on the stack).
INSTANTIATE_TEST_SUITE_P(TestKernel, GdbCore,
                         ::testing::Values(Stop{"rimu_m32_frame", "task_level"},
                                           Stop{"rimu_l64_owner", "task_level"},
                                           Stop{"rimu_um64_frame", "task_level"},
                                           Stop{"rimu_ul32_min", "task_level"},
                                           Stop{"rimu_m32_frame", "interrupt"},
                                           Stop{"rimu_m3_m32", "task_level", false},
                                           Stop{"rimu_m33_l32_frame", "task_level"},
                                           Stop{"rimu_m7_ul32_owner", "task_level"},
                                           Stop{"rimu_m0_um32_small", "task_level", false}),
                         [](const ::testing::TestParamInfo<Stop> &info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores. The build alone is not enough, as rimu_m32_frame runs
                             // at two stops.
                             return std::string(info.param.build) + "_" + info.param.stop;
                         });

} // namespace
