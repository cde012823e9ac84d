// One stop of the test kernel under QEMU, read three ways: through QEMU's stub with
// RemoteAccess, from a core file real GDB's gcore wrote at the same stop, and from the raw RAM
// image and register text real GDB wrote there. All three must equal what GDB read.
#include "host/access/core_access.h"
#include "host/dump/elf_image.h"
#include "host/access/raw_image_access.h"
#include "host/access/register_text.h"
#include "host/access/remote_access.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace rimuhost {
namespace {

const std::string kElf = std::string(RIMU_BINARY_DIR) + "/firmware/rimu_m32_frame.elf";
const char kStopSymbol[] = "rimu_stop_task_level";
// firmware/scenarios.py's QEMU_ARGS: deterministic runs (-icount), no console on the streams.
const char kQemuArgs[] = RIMU_QEMU_ARGS;

bool onPath(const char *program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string qemuCommand() {
    return std::string("qemu-system-arm ") + kQemuArgs + " -kernel " + kElf + " -S -gdb stdio";
}

// What GDB saw at the stop, made once for the suite.
struct GdbStop {
    std::string skip; // why the suite cannot run, when it cannot
    std::string dir;
    ElfImage program;
    uint64_t ramBase = 0;
    std::string ram;
    RegisterText registers;
    uint64_t stopAddress = 0;
};

GdbStop *gdbStop = nullptr;

class QemuStopTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        gdbStop = new GdbStop;
        GdbStop &s = *gdbStop;
        std::string error;
        if (!onPath("qemu-system-arm") || !onPath("gdb-multiarch")) {
            s.skip = "qemu-system-arm or gdb-multiarch is not installed";
            return;
        }
        if (!s.program.open(kElf, &error)) {
            s.skip = "the test kernel is not built: " + error;
            return;
        }
        // RAM as the program lays it out: from its first writable section to the stack's end.
        uint64_t end = 0;
        s.ramBase = UINT64_MAX;
        for (const ElfSection &sec : s.program.sections()) {
            if ((sec.flags & SHF_ALLOC) && (sec.flags & SHF_WRITE) && sec.size > 0) {
                s.ramBase = std::min(s.ramBase, sec.addr);
                end = std::max(end, sec.addr + sec.size);
            }
        }
        char dirTemplate[] = "/tmp/rimu_access_XXXXXX";
        s.dir = mkdtemp(dirTemplate);
        std::ostringstream script;
        script << "set pagination off\nset confirm off\n"
               << "target remote | " << qemuCommand() << "\n"
               << "break " << kStopSymbol << "\ncontinue\n"
               << "set logging overwrite on\nset logging redirect on\n"
               << "set logging file " << s.dir << "/regs.txt\nset logging enabled on\n"
               << "info all-registers\nset logging enabled off\n"
               << "set logging file " << s.dir << "/stop.txt\nset logging enabled on\n"
               << "printf \"%u\\n\", $pc\nset logging enabled off\n"
               << "dump binary memory " << s.dir << "/ram.bin " << s.ramBase << " " << end << "\n"
               << "gcore " << s.dir << "/app.core\nkill\nquit\n";
        std::ofstream(s.dir + "/make.gdb") << script.str();
        std::string command = "timeout 30 gdb-multiarch -batch -nx -x " + s.dir + "/make.gdb " +
                              kElf + " >" + s.dir + "/gdb.log 2>&1";
        if (std::system(command.c_str()) != 0) {
            s.skip = "GDB could not make the dumps; see " + s.dir + "/gdb.log";
            return;
        }
        s.ram = readFile(s.dir + "/ram.bin");
        s.stopAddress = std::strtoull(readFile(s.dir + "/stop.txt").c_str(), nullptr, 10);
        if (!parseRegisterText(readFile(s.dir + "/regs.txt"), &s.registers, &error)) {
            s.skip = "GDB's register text: " + error;
        }
    }
    static void TearDownTestSuite() {
        if (!gdbStop->dir.empty()) {
            std::string command = "rm -rf " + gdbStop->dir;
            std::system(command.c_str());
        }
        delete gdbStop;
        gdbStop = nullptr;
    }

  protected:
    void SetUp() override {
        if (!gdbStop->skip.empty()) {
            GTEST_SKIP() << gdbStop->skip;
        }
    }

    // Every register GDB printed equals the access's; the rest are unavailable.
    static void expectGdbRegisters(MachineAccess &access, const char *source) {
        const RegisterText &gdb = gdbStop->registers;
        for (int r = 0; r < kRegCount; ++r) {
            uint64_t value = 0;
            bool ok = access.readRegister(r, &value);
            if (gdb.present[static_cast<size_t>(r)]) {
                ASSERT_TRUE(ok) << source << " " << hostRegisterName(r);
                EXPECT_EQ(value, gdb.values[static_cast<size_t>(r)])
                    << source << " " << hostRegisterName(r);
            } else {
                EXPECT_FALSE(ok) << source << " " << hostRegisterName(r);
                EXPECT_EQ(access.lastFailure(), AccessFailure::Unavailable);
            }
        }
    }

    static void expectGdbRam(MachineAccess &access, const char *source) {
        std::vector<uint8_t> bytes(gdbStop->ram.size());
        ASSERT_TRUE(access.readMemory(gdbStop->ramBase, bytes.size(), bytes.data())) << source;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), gdbStop->ram.begin(),
                               [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
            << source;
    }

    // Code and constants read as the program holds them.
    static void expectProgramBytes(MachineAccess &access, const char *source) {
        for (const ByteRegion &part : gdbStop->program.readOnlyRegions()) {
            std::string bytes(part.bytes.size(), '\0');
            ASSERT_TRUE(access.readMemory(part.addr, bytes.size(),
                                          reinterpret_cast<uint8_t *>(bytes.data())))
                << source << " " << part.what;
            EXPECT_EQ(bytes, part.bytes) << source << " " << part.what;
        }
    }
};

TEST_F(QemuStopTest, StubAnswersAsGdbRead) {
    RspClient client;
    ASSERT_TRUE(client.connect("| " + qemuCommand())) << client.error();
    EXPECT_EQ(client.peer(), "qemu-system-arm");
    EXPECT_TRUE(client.descriptionAnnexes().count("arm-vfp.xml"));
    RemoteAccess access(client);
    StopReply stop;
    std::string error;
    ASSERT_TRUE(access.runTo(gdbStop->stopAddress, 5000, &stop, &error)) << error;
    EXPECT_EQ(stop.kind, 'T');

    expectGdbRegisters(access, "stub");
    expectGdbRam(access, "stub");
    expectProgramBytes(access, "stub");
    // Read again: every line comes from the cache.
    uint64_t fetched = access.stats().lineFetches;
    expectGdbRam(access, "stub, cached");
    EXPECT_EQ(access.stats().lineFetches, fetched);
    EXPECT_GT(access.stats().lineHits, 0u);
    // Read ahead in the RAM: one word's miss brings its block, and those lines hold what GDB
    // read.
    access.invalidate();
    access.setReadAheadRanges({{gdbStop->ramBase, gdbStop->ramBase + gdbStop->ram.size()}});
    uint8_t first[4] = {};
    ASSERT_TRUE(access.readMemory(gdbStop->ramBase, 4, first));
    EXPECT_EQ(access.stats().readAheadLines,
              RemoteAccess::kReadAheadBytes / RemoteAccess::kLineSize - 1);
    fetched = access.stats().lineFetches;
    expectGdbRam(access, "stub, read ahead");
    EXPECT_EQ(access.stats().lineFetches - fetched,
              (gdbStop->ram.size() - RemoteAccess::kReadAheadBytes + RemoteAccess::kLineSize - 1) /
                  RemoteAccess::kLineSize);

    // A write reaches the target and clears the cache.
    uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
    uint8_t back[4] = {};
    ASSERT_TRUE(access.writeMemory(gdbStop->ramBase, 4, word));
    ASSERT_TRUE(access.readMemory(gdbStop->ramBase, 4, back));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(word, word + 4));
    EXPECT_GT(access.stats().lineFetches, fetched);
    // A register write is read back; the s registers are halves of the d registers.
    ASSERT_TRUE(access.writeRegister(kRegS0 + 3, 0x3fc00000));
    uint64_t value = 0;
    ASSERT_TRUE(access.readRegister(kRegS0 + 3, &value));
    EXPECT_EQ(value, 0x3fc00000u);
    ASSERT_TRUE(access.readRegister(kRegS0 + 2, &value));
    EXPECT_EQ(value, gdbStop->registers.values[kRegS0 + 2]);

    // An address nothing is mapped at.
    EXPECT_FALSE(access.readMemory(0xf0000000, 4, back));
    EXPECT_EQ(access.lastFailure(), AccessFailure::Unavailable);
    ASSERT_FALSE(access.callStack().empty());
    EXPECT_EQ(access.callStack()[0].pc, gdbStop->stopAddress);
}

// The client ends the QEMU it started through the monitor's quit, so QEMU prints nothing
// ("k" would make it say the stub terminated it): at the client's end and on kill().
TEST_F(QemuStopTest, EndsItsQemuWithoutALine) {
    for (bool killed : {false, true}) {
        std::string log = gdbStop->dir + "/stderr.txt";
        std::fflush(stderr);
        int saved = dup(STDERR_FILENO);
        FILE *file = std::fopen(log.c_str(), "w");
        ASSERT_NE(file, nullptr);
        dup2(fileno(file), STDERR_FILENO);
        bool connected = false;
        std::string killText;
        {
            RspClient client;
            connected = client.connect("| " + qemuCommand());
            if (connected && killed) {
                EXPECT_TRUE(client.kill());
                killText = client.error();
            }
        }
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        std::fclose(file);
        ASSERT_TRUE(connected);
        EXPECT_EQ(killText, killed ? "qemu-system-arm: the target was killed" : "");
        EXPECT_EQ(readFile(log), "") << "killed " << killed;
    }
}

TEST_F(QemuStopTest, CoreFileAnswersAsGdbRead) {
    CoreAccess core;
    std::string error;
    ASSERT_TRUE(core.open(gdbStop->dir + "/app.core", &error)) << error;
    ASSERT_TRUE(core.addProgram(gdbStop->program, &error)) << error;
    ASSERT_EQ(core.threads().size(), 1u);
    EXPECT_TRUE(core.threads()[0].registers[kRegFpscr].has_value());
    EXPECT_NE(core.description().find("org.gnu.gdb.arm.vfp"), std::string::npos);
    expectGdbRegisters(core, "core");
    expectGdbRam(core, "core");
    expectProgramBytes(core, "core");
    uint8_t byte = 1;
    EXPECT_FALSE(core.writeMemory(gdbStop->ramBase, 1, &byte));
    EXPECT_EQ(core.lastFailure(), AccessFailure::ReadOnly);
    EXPECT_FALSE(core.writeRegister(kRegR0, 0));
    EXPECT_EQ(core.lastFailure(), AccessFailure::ReadOnly);
    EXPECT_FALSE(core.readMemory(0xf0000000, 1, &byte));
    EXPECT_EQ(core.lastFailure(), AccessFailure::Unavailable);
}

TEST_F(QemuStopTest, RawImagesAnswerAsGdbRead) {
    RawImageAccess raw;
    std::string error;
    ASSERT_TRUE(raw.open({{gdbStop->ramBase, gdbStop->dir + "/ram.bin"}},
                         gdbStop->dir + "/regs.txt", &error))
        << error;
    ASSERT_TRUE(raw.addProgram(gdbStop->program, &error)) << error;
    expectGdbRegisters(raw, "raw");
    expectGdbRam(raw, "raw");
    expectProgramBytes(raw, "raw");
    uint8_t bytes[8];
    // Just past the image: nothing holds it.
    EXPECT_FALSE(raw.readMemory(gdbStop->ramBase + gdbStop->ram.size() - 4, 8, bytes));
    EXPECT_EQ(raw.lastFailure(), AccessFailure::Unavailable);
    EXPECT_FALSE(raw.writeMemory(gdbStop->ramBase, 1, bytes));
    EXPECT_EQ(raw.lastFailure(), AccessFailure::ReadOnly);
}

} // namespace
} // namespace rimuhost
