// Sessions the GDB bridge recorded at real stops of the test kernels under QEMU, answered again
// request for request by the loaded program (memory and registers as GDB read them at the stop)
// through the host's service engine: every OSA_Service_* answer must be the bridge's.
#include "gdb_check.h"
#include "host/elf/call_stack.h"
#include "host/elf/program_loader.h"
#include "host/service/service_engine.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace rimuhost;

// Replays a recorded bridge session against the host's service engine at a real stop of each
// listed build. GDB first drives QEMU to the stop and leaves the RAM, the registers and the
// session's text in a temporary folder. The test rebuilds that state in an Inferior: the ELF's
// sections, the RAM dump over them, the registers, then the unwinding CPU access. After that the
// recorded service requests are answered in order and compared with the bridge's replies.
const hostelf::Stop kStops[] = {
    {"rimu_m32_frame", "rimu_stop_interrupt"},
    {"rimu_l64_owner", "rimu_stop_task_level"},
    {"rimu_um64_frame", "rimu_stop_task_level"},
    {"rimu_ul32_min", "rimu_stop_startup"},
};

class RecordAgainstBridge : public ::testing::TestWithParam<hostelf::Stop> {};

TEST_P(RecordAgainstBridge, EveryServiceAnswerIsTheBridges) {
    const hostelf::Stop &stop = GetParam();
    std::string elf = std::string(RIMU_BINARY_DIR) + "/firmware/" + stop.elf + ".elf";
    if (access(elf.c_str(), R_OK) != 0) {
        GTEST_SKIP() << elf << " is not built (arm-none-eabi-gcc missing?)";
    }
    if (!hostelf::haveTool("gdb-multiarch") || !hostelf::haveTool("qemu-system-arm")) {
        GTEST_SKIP() << "gdb-multiarch or qemu-system-arm is not installed";
    }
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char folder[] = "/tmp/rimu_record_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    // QEMU as every run of the test kernel starts it (firmware/scenarios.py's QEMU_ARGS).
    std::string qemu = "exec qemu-system-arm " RIMU_QEMU_ARGS " -S -gdb stdio -kernel " + elf;
    // GDB starts QEMU itself and talks to its stub through a pipe; -S holds the CPU until GDB lets
    // it run. The timeout turns a stop that is never reached into a nonzero exit status, and -nx
    // keeps personal GDB settings out.
    std::string command =
        "RIMU_STOP=" + hostelf::quoted(stop.symbol) + " RIMU_OUT=" + hostelf::quoted(dir) +
        " RIMU_PLUGIN=" + hostelf::quoted(RIMU_OSA_EXE) +
        " RIMU_BRIDGE=" + hostelf::quoted(std::string(RIMU_SOURCE_DIR) + "/gdb/rimu.py") +
        " timeout 60 gdb-multiarch -batch -nx -ex " + hostelf::quoted("file " + elf) + " -ex " +
        hostelf::quoted("target remote | " + qemu) + " -x " +
        hostelf::quoted(std::string(RIMU_SOURCE_DIR) + "/tests/host_elf/gdb_record.py") + " >" +
        hostelf::quoted(dir + "/log") + " 2>&1";
    ASSERT_EQ(hostelf::runCommand(command), 0) << "the bridge's session did not run: " << dir;

    Inferior target;
    std::string error;
    ASSERT_TRUE(loadProgram(elf, &target, &error)) << error;
    hostelf::mapLoadableSections(elf, &target);
    std::ifstream ram(dir + "/ram.bin", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(ram)),
                               std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    // The dump starts at 0x20000000, so a region at 0x20000400 of size 0x80 takes bytes 0x400 to
    // 0x47f. This replaces the ELF's initial values with those at the stop.
    for (const Memory::Region &r : target.memory().regions()) {
        if (r.base >= 0x20000000 && r.base + r.size <= 0x20000000 + bytes.size()) {
            target.memory().write(r.base, r.size, bytes.data() + (r.base - 0x20000000));
        }
    }
    // Adds RAM that no section covers, such as stack space, in blocks of 0x100; a block is written
    // when map accepts it.
    for (uint64_t at = 0x20000000; at < 0x20000000 + bytes.size(); at += 0x100) {
        if (target.memory().map(at, 0x100)) {
            target.memory().write(at, 0x100, bytes.data() + (at - 0x20000000));
        }
    }
    std::vector<std::string> regs = hostelf::lines(dir + "/registers");
    // One line per register in number order, checked before the loop indexes them.
    ASSERT_EQ(regs.size(), static_cast<size_t>(kRegFpscr + 1));
    for (int r = 0; r <= kRegFpscr; ++r) {
        target.writeRegister(r, std::strtoull(regs[static_cast<size_t>(r)].c_str(), nullptr, 16));
    }
    CallFrameUnwinder unwinder;
    ASSERT_TRUE(unwinder.open(elf, &error)) << error;
    // The stub wraps the target's original access, so it must be made before setAccess replaces
    // that. Hiding the registers QEMU's stub lacks gives the host the same limits the bridge had.
    hostelf::StubLikeAccess stub(target.access());
    UnwindingAccess cpu(stub, target, unwinder);
    target.setAccess(&cpu);
    ServiceEngine engine(&target);

    std::vector<std::string> record = hostelf::lines(dir + "/session.rec");
    ASSERT_GT(record.size(), 10u) << "no session in " << dir;
    size_t served = 0;
    std::string differences;
    // A request counts when the reply stands on the very next line, so the loop stops one line
    // early.
    for (size_t i = 0; i + 1 < record.size(); ++i) {
        const std::string &line = record[i];
        if (line.rfind("PLUGIN: ", 0) != 0 || line.find("\"OSA_Service_") == std::string::npos ||
            record[i + 1].rfind("TARN: ", 0) != 0) {
            continue;
        }
        // Drops the 8 characters of "PLUGIN: "; the 6 of "TARN: " are dropped from the reply
        // below.
        std::string request = line.substr(8);
        std::string problem;
        std::string ours = engine.answerText(request, &problem);
        nlohmann::json mine = nlohmann::json::parse(ours, nullptr, false);
        nlohmann::json bridge = nlohmann::json::parse(record[i + 1].substr(6), nullptr, false);
        ++served;
        // Compares parsed JSON, so key order and spacing make no difference.
        if (mine != bridge) {
            differences += request + "\n  host:   " + ours + "\n  bridge: " +
                           record[i + 1].substr(6) + "\n";
        }
    }
    // cpu is destroyed before target, so the target must let go of it first.
    target.setAccess(nullptr);
    // Without this, a session holding no service request would pass with nothing compared.
    EXPECT_GT(served, 0u);
    EXPECT_TRUE(differences.empty()) << differences;
    // After a failure the folder stays, with the log and the recorded session to look into.
    if (differences.empty() && !HasFailure()) {
        hostelf::runCommand("rm -rf " + hostelf::quoted(dir));
    }
}

INSTANTIATE_TEST_SUITE_P(TestKernels, RecordAgainstBridge, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<hostelf::Stop> &info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique; ELF and symbol together give both.
                             return std::string(info.param.elf) + "_" + info.param.symbol;
                         });

} // namespace
