// A core our dump writer made, read as every server and viewer reads a core: the threads with
// their names and known registers, and the check that it is served with its own program.
#include "host/access/core_access.h"
#include "host/dump/elf_image.h"
#include "host_dump/dump_fixture.h"

#include <gtest/gtest.h>

namespace rimuhost {
namespace {

TEST(CoreNamesTest, ThreadsNamesAndProgramComeFromOurNotes) {
    dumptest::ScratchFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string elfPath = dir.file("app.elf");
    const std::string otherPath = dir.file("other.elf");
    const std::string corePath = dir.file("app.core");
    dumptest::TinyProgram program;
    program.write(elfPath);
    dumptest::TinyProgram other = program;
    other.dataByte = 0x99;
    other.write(otherPath);

    dumptest::TestSource source;
    source.fill(0x20000000, 0x110);
    source.fill(0x20001000, 0x40);
    for (int r = 0; r <= kRegXpsr; ++r) {
        source.registers[r] = 0xc0de0000u | static_cast<uint32_t>(r);
    }
    source.registers[kRegMsp] = 0x20000100;
    CoreDumpRequest request;
    request.programPath = elfPath;
    request.corePath = corePath;
    request.source = &source;
    request.cpuThreadId = 0x20000100;
    request.cpuThreadName = "ctrl";
    DumpThread worker{0x20000200, "worker", {}};
    worker.registers[kRegPc] = 0x8;
    worker.registers[kRegSp] = 0x20000040;
    request.otherThreads = {worker};
    std::string error;
    ASSERT_TRUE(writeCoreDump(request, nullptr, &error)) << error;

    CoreAccess core;
    ASSERT_TRUE(core.open(corePath, &error)) << error;
    ASSERT_EQ(core.threads().size(), 2u);
    EXPECT_EQ(core.threads()[0].id, 0x20000100u);
    EXPECT_EQ(core.threads()[0].name, "ctrl");
    EXPECT_EQ(core.threads()[1].id, 0x20000200u);
    EXPECT_EQ(core.threads()[1].name, "worker");
    EXPECT_EQ(core.threads()[1].registers, worker.registers);
    // The CPU's registers as the source gave them: those it could not give are absent.
    uint64_t value = 0;
    ASSERT_TRUE(core.readRegister(kRegMsp, &value));
    EXPECT_EQ(value, 0x20000100u);
    EXPECT_FALSE(core.readRegister(kRegS0, &value));
    EXPECT_EQ(core.lastFailure(), AccessFailure::Unavailable);

    ElfImage theirs;
    ASSERT_TRUE(theirs.open(otherPath, &error)) << error;
    DumpIdentity mine, another;
    ASSERT_TRUE(programIdentity(elfPath, &mine, &error)) << error;
    ASSERT_TRUE(programIdentity(otherPath, &another, &error)) << error;
    EXPECT_FALSE(core.addProgram(theirs, &error));
    EXPECT_EQ(error, corePath + " was made from another program (" + dumpIdentityText(mine) + ", " +
                         otherPath + " has " + dumpIdentityText(another) + ")");
    ElfImage own;
    ASSERT_TRUE(own.open(elfPath, &error)) << error;
    EXPECT_TRUE(core.addProgram(own, &error)) << error;
}

} // namespace
} // namespace rimuhost
