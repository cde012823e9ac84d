// The dump writer and reader over a simulated source: what is saved, what is refused, and the
// lines a bad dump gets.
#include "dump_fixture.h"

#include "host/dump/elf_image.h"
#include "host/dump/sha256.h"

#include <functional>

using namespace rimuhost;
using dumptest::readBytes;
using dumptest::writeBytes;

namespace {

// Lies inside the first RAM region, 0x20000000 to 0x2000010f. An SP outside the saved memory would
// add a stack warning to the result, and tests that expect no warnings would fail.
constexpr uint32_t kCpuSp = 0x20000080;

// Gives each test a program file on disk and a simulated source whose mapped memory matches the
// RAM that program declares, so an unchanged request() succeeds. Tests then alter the request, the
// source or the written bytes and compare the exact outcome. `dir` must stay declared before the
// two paths, because their initialisers call dir.file() and members are built in declaration
// order.
class DumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // ScratchFolder reports a failed mkdtemp as an empty path. Stopping here keeps the test
        // body from running with paths such as "/app.elf".
        ASSERT_FALSE(dir.path().empty());
        program.write(elfPath);
        // These two ranges repeat what TinyProgram declares: .data and .bss make 0x10 + 0x100 =
        // 0x110 bytes, and the segment without a section has 0x40. Change them together, or the
        // default dump gets unreadable parts.
        source.fill(0x20000000, 0x110);
        source.fill(0x20001000, 0x40);
        // Register r holds 0xc0de0000 + r, so two registers swapped on the way through the file
        // show up as a mismatch. The floating-point ones are set too.
        for (int r = 0; r < kRegCount; ++r) {
            source.registers[r] = 0xc0de0000u | static_cast<uint32_t>(r);
        }
        // Must follow the loop, which gave SP a value that points to no mapped memory.
        source.registers[kRegSp] = kCpuSp;
    }

    // The smallest request that succeeds; the CPU's thread keeps its default id and name. It holds
    // a plain pointer to the fixture's source, so a test that works on a copy of the source has to
    // redirect `r.source`.
    CoreDumpRequest request() {
        CoreDumpRequest r;
        r.programPath = elfPath;
        r.corePath = corePath;
        r.source = &source;
        return r;
    }

    // A dump with the CPU's thread and two more, one of them without floating-point registers.
    CoreDumpRequest threeThreads() {
        CoreDumpRequest r = request();
        r.cpuThreadId = 0x20000100;
        r.cpuThreadName = "ctrl";
        DumpThread worker{0x20000200, "worker", {}};
        for (int reg = kRegR0; reg <= kRegXpsr; ++reg) {
            worker.registers[reg] = 0x57000000u | static_cast<uint32_t>(reg);
        }
        // Inside the first RAM region, so this thread gets no stack warning.
        worker.registers[kRegSp] = 0x20000040;
        // Of the floating-point registers only S31 and FPSCR are known here; S0 to S30 stay unset.
        // This lets tests tell an unknown register from one that is 0.
        worker.registers[kRegS0 + 31] = 0xc00e0030;
        worker.registers[kRegFpscr] = 0xe1c0009f;
        DumpThread quiet{0x20000300, "", {}};
        // With just PC and SP set and an empty name, this thread covers the sparse end: everything
        // else has to come back as unknown.
        quiet.registers[kRegPc] = 0x8;
        quiet.registers[kRegSp] = 0x20001010;
        r.otherThreads = {worker, quiet};
        return r;
    }

    dumptest::ScratchFolder dir;
    std::string elfPath = dir.file("app.elf");
    std::string corePath = dir.file("app.core");
    dumptest::TinyProgram program;
    dumptest::TestSource source;
};

// Round trip: what readCoreDump returns is compared with the source and the request, not with
// constants, so the test follows changes to the fixture.
TEST_F(DumpTest, ReadsBackTheMemoryThreadsAndProgramItWrote) {
    // This range is outside the program's RAM and has to be mapped first, or it would be reported
    // as unreadable.
    source.fill(0x40000000, 0x20);
    CoreDumpRequest r = threeThreads();
    // The second region lies wholly inside the RAM at 0x20000000 and must vanish in the merge,
    // which is why three regions are expected and not four.
    r.extraRegions = {{0x40000000, 0x20}, {0x20000008, 0x10}};
    CoreDumpResult result;
    std::string error;
    ASSERT_TRUE(writeCoreDump(r, &result, &error)) << error;
    const std::vector<DumpRegion> expected = {
        {0x20000000, 0x110}, {0x20001000, 0x40}, {0x40000000, 0x20}};
    EXPECT_EQ(result.saved, expected);
    EXPECT_TRUE(result.unreadable.empty());
    // The streamed part of an EXPECT runs only on failure, so `warnings[0]` is not touched when
    // the list is empty.
    EXPECT_TRUE(result.warnings.empty()) << result.warnings[0];
    EXPECT_EQ(result.fileSize, readBytes(corePath).size());

    CoreDumpContents contents;
    ASSERT_TRUE(readCoreDump(corePath, &contents, &error)) << error;
    const std::vector<uint8_t> file = readBytes(corePath);
    // Fatal on purpose: the loop indexes `segments` by the size of `expected`.
    ASSERT_EQ(contents.segments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const DumpSegment &s = contents.segments[i];
        EXPECT_EQ(DumpRegion({s.address, s.size}), expected[i]);
        // The bytes must all be in the file, with no zero-filled tail, before the range at
        // `fileOffset` can be compared over the full `size`.
        ASSERT_EQ(s.fileSize, s.size);
        std::vector<uint8_t> wanted(s.size);
        // Reads the Memory object directly and so bypasses the read counter and `peerLost` of
        // TestSource.
        ASSERT_TRUE(source.memory.read(s.address, s.size, wanted.data()));
        EXPECT_EQ(
            std::vector<uint8_t>(file.begin() + s.fileOffset, file.begin() + s.fileOffset + s.size),
            wanted)
            << "segment at " << s.address;
    }

    // The CPU's thread comes first and the others follow in request order, hence the `i + 1`
    // below.
    ASSERT_EQ(contents.threads.size(), 3u);
    EXPECT_EQ(contents.threads[0].id, 0x20000100u);
    EXPECT_EQ(contents.threads[0].name, "ctrl");
    EXPECT_EQ(contents.threads[0].registers, source.registers);
    for (size_t i = 0; i < r.otherThreads.size(); ++i) {
        EXPECT_EQ(contents.threads[i + 1].id, r.otherThreads[i].id);
        EXPECT_EQ(contents.threads[i + 1].name, r.otherThreads[i].name);
        // Compares optional values: a register that was unset must come back unset, not as 0.
        EXPECT_EQ(contents.threads[i + 1].registers, r.otherThreads[i].registers) << i;
    }

    DumpIdentity identity;
    ASSERT_TRUE(programIdentity(elfPath, &identity, &error)) << error;
    EXPECT_EQ(contents.identity, identity);
    EXPECT_EQ(result.identity, dumpIdentityText(identity));
    EXPECT_TRUE(contents.hasTargetDescription);
    // Prefilled to prove that a matching dump clears the warning, not merely leaves it alone.
    std::string warning = "stale";
    EXPECT_TRUE(checkDumpMatchesProgram(corePath, elfPath, &warning, &error)) << error;
    EXPECT_EQ(warning, "");
}

// Unreadable memory narrows the dump but does not fail it. The 0x4000 unmapped bytes are 8 pieces
// of 2 KiB, about 24 reads at 3 per piece, where word by word would take 4096; the bound of 60
// leaves room for the readable regions.
TEST_F(DumpTest, WhatCannotBeReadIsLeftOutAndSaid) {
    CoreDumpRequest r = threeThreads();
    // The first runs 16 bytes past the mapped RAM; the second is not mapped at all.
    r.extraRegions = {{0x20000100, 0x20}, {0x50000000, 0x4000}};
    // An unmapped stack pointer costs a warning that names the thread; the thread itself is still
    // written.
    r.otherThreads[0].registers[kRegSp] = 0x30000000;
    CoreDumpResult result;
    std::string error;
    ASSERT_TRUE(writeCoreDump(r, &result, &error)) << error;
    // The readable half of the first extra region, 0x20000100 to 0x2000010f, is already part of
    // the program's RAM, so the saved list is the usual one. The other 0x10 bytes, from
    // 0x20000110, appear as unreadable.
    EXPECT_EQ(result.saved, std::vector<DumpRegion>({{0x20000000, 0x110}, {0x20001000, 0x40}}));
    EXPECT_EQ(result.unreadable,
              std::vector<DumpRegion>({{0x20000110, 0x10}, {0x50000000, 0x4000}}));
    EXPECT_EQ(result.warnings,
              std::vector<std::string>(
                  {"0x20000110-0x2000011f cannot be read: left out of the dump",
                   "0x50000000-0x50003fff cannot be read: left out of the dump",
                   "thread 0x20000200 \"worker\": its stack at 0x30000000 is not in the dump; its "
                   "backtrace ends at its first frame"}));
    // Unmapped memory is not tried word by word: 3 reads per piece of 2 KiB.
    EXPECT_LT(source.reads, 60);
    CoreDumpContents contents;
    EXPECT_TRUE(readCoreDump(corePath, &contents, &error)) << error;
}

// A lost peer is treated differently from unmapped memory: the whole dump is given up instead of
// listing every region as unreadable.
TEST_F(DumpTest, ATargetThatStopsAnsweringLeavesNoFile) {
    source.peerLost = true;
    std::string error;
    // The result pointer may be null when the caller wants no details.
    EXPECT_FALSE(writeCoreDump(request(), nullptr, &error));
    EXPECT_EQ(error, "cannot write the dump " + corePath + ": the target stopped answering");
    // One read is enough to notice the loss; a retry or a move to the next region would raise the
    // count.
    EXPECT_EQ(source.reads, 1);
    // Neither the core nor a partly written file under another name may remain.
    EXPECT_EQ(dir.names(), std::vector<std::string>({"app.elf"}));
}

TEST_F(DumpTest, AnExistingFileIsKeptUnlessOverwriteIsAsked) {
    writeBytes(corePath, {'k', 'e', 'e', 'p'});
    std::string error;
    EXPECT_FALSE(writeCoreDump(request(), nullptr, &error));
    EXPECT_EQ(error, corePath + " already exists: not overwritten");
    // Checks the content as well as the error, since a file truncated before the refusal would
    // still exist.
    EXPECT_EQ(readBytes(corePath), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));

    CoreDumpRequest r = request();
    r.overwrite = true;
    ASSERT_TRUE(writeCoreDump(r, nullptr, &error)) << error;
    CoreDumpContents contents;
    EXPECT_TRUE(readCoreDump(corePath, &contents, &error)) << error;
    // Also shows that replacing the file leaves no helper file next to it.
    EXPECT_EQ(dir.names(), std::vector<std::string>({"app.core", "app.elf"}));
}

// Table of refusals. Each case spoils a fresh request and a fresh copy of the source, then the
// full error text and the folder's listing are checked.
TEST_F(DumpTest, RequestsThatCannotBeDumpedSayWhyAndWriteNothing) {
    writeBytes(dir.file("text.elf"), {'h', 'i', '\n'});
    // The folder "gone" is never created, and the writer is expected to fail rather than to make
    // it.
    const std::string missingFolderCore = dir.file("gone/app.core");
    struct Case {
        const char *what;
        // Receives both objects because some cases break the request and one breaks the source.
        std::function<void(CoreDumpRequest &, dumptest::TestSource &)> spoil;
        std::string error;
    };
    const std::string prefix = "cannot write the dump " + corePath + ": ";
    const Case cases[] = {
        {"a thread twice",
         [](CoreDumpRequest &r, dumptest::TestSource &) {
             r.otherThreads = {{5, "a", {}}, {5, "b", {}}};
         },
         prefix + "thread 0x00000005 is listed twice"},
        {"thread id 0", [](CoreDumpRequest &r, dumptest::TestSource &) { r.cpuThreadId = 0; },
         prefix + "a thread has the id 0"},
        {"empty region",
         [](CoreDumpRequest &r, dumptest::TestSource &) {
             r.extraRegions = {{0x1000, 0}};
         },
         prefix + "the region 0x00001000:0x00000000 is empty or leaves the 32-bit address space"},
        {"region past 4 GiB",
         [](CoreDumpRequest &r, dumptest::TestSource &) {
             // 0xfffffff0 + 0x20 is 0x100000010, 16 bytes past the end of the address space.
             r.extraRegions = {{0xfffffff0, 0x20}};
         },
         prefix + "the region 0xfffffff0:0x00000020 is empty or leaves the 32-bit address space"},
        {"all of the address space",
         [](CoreDumpRequest &r, dumptest::TestSource &) {
             // Each half is a valid region by itself, ending at or below 4 GiB. Together they make
             // 0x100000000 bytes, so it is the total that gets refused.
             r.extraRegions = {{0, 0x80000000}, {0x80000000, 0x80000000}};
         },
         prefix + "4294967296 bytes of memory do not fit in a 32-bit core file"},
        {"no registers", [](CoreDumpRequest &, dumptest::TestSource &s) { s.registers = {}; },
         prefix + "the CPU's registers cannot be read"},
        {"no program",
         [this](CoreDumpRequest &r, dumptest::TestSource &) {
             r.programPath = dir.file("none.elf");
         },
         "cannot read " + dir.file("none.elf") + ": No such file or directory"},
        {"program not ELF",
         [this](CoreDumpRequest &r, dumptest::TestSource &) {
             r.programPath = dir.file("text.elf");
         },
         dir.file("text.elf") + " is not an ELF file"},
        {"no folder",
         [&](CoreDumpRequest &r, dumptest::TestSource &) { r.corePath = missingFolderCore; },
         "cannot write the dump " + missingFolderCore + ": No such file or directory"},
    };
    for (const Case &c : cases) {
        // A copy per case, so that registers cleared by one case are back for the next. `r.source`
        // has to point at this copy before `spoil` runs.
        dumptest::TestSource spoilt = source;
        CoreDumpRequest r = request();
        r.source = &spoilt;
        c.spoil(r, spoilt);
        std::string error;
        EXPECT_FALSE(writeCoreDump(r, nullptr, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // Checked after every case, so the case that leaves a file behind is named.
        EXPECT_EQ(dir.names(), std::vector<std::string>({"app.elf", "text.elf"})) << c.what;
    }
}

// .text is not writable and is left out. .data, .bss and their common segment collapse into one
// region, while the RAM at 0x20001000 is known from its segment alone.
TEST_F(DumpTest, TheProgramsRamIsItsWritableSectionsAndSegments) {
    std::vector<DumpRegion> regions;
    std::string error;
    ASSERT_TRUE(programRamRegions(elfPath, &regions, &error)) << error;
    EXPECT_EQ(regions, std::vector<DumpRegion>({{0x20000000, 0x110}, {0x20001000, 0x40}}));

    // Input is unsorted on purpose. 0x100-0x1ff swallows 0x150 and joins the adjacent 0x200-0x207
    // to give 0x108 bytes; 0x300-0x30f overlaps 0x30c-0x31b to give 0x1c; the empty region at
    // 0x400 disappears.
    EXPECT_EQ(mergeDumpRegions({{0x300, 0x10},
                                {0x100, 0x100},
                                {0x200, 0x8},
                                {0x150, 0x10},
                                {0x400, 0},
                                {0x30c, 0x10}}),
              std::vector<DumpRegion>({{0x100, 0x108}, {0x300, 0x1c}}));
}

TEST(DumpRegionText, IsAddressColonSize) {
    // Selects which of the two error texts is due: SYNTAX for text that is not two numbers around
    // a colon, RANGE for numbers that describe no valid region.
    enum Verdict { GOOD, SYNTAX, RANGE };
    struct Case {
        const char *text;
        Verdict verdict;
        DumpRegion region;
    };
    // The limits are tested from both sides: 0xfffffff0:16 ends exactly at 4 GiB and passes, 17
    // bytes go one too far. An address of 0x100000000 counts as RANGE, so it must not be cut to 32
    // bits while parsing. A sign or a leading space, which the strtoul family would accept, is
    // SYNTAX.
    const Case cases[] = {
        {"0x20000000:0x1000", GOOD, {0x20000000, 0x1000}},
        {"536870912:4096", GOOD, {0x20000000, 0x1000}},
        {"0XE000ED00:0x40", GOOD, {0xe000ed00, 0x40}},
        {"0xfffffff0:16", GOOD, {0xfffffff0, 16}},
        {"0xfffffff0:17", RANGE, {}},
        {"0x20000000:0", RANGE, {}},
        {"0x100000000:0x10", RANGE, {}},
        {"ram", SYNTAX, {}},
        {"0x20000000", SYNTAX, {}},
        {"0x20000000:", SYNTAX, {}},
        {":0x10", SYNTAX, {}},
        {"0x2000zz00:0x10", SYNTAX, {}},
        {"-1:0x10", SYNTAX, {}},
        {" 0x10:0x10", SYNTAX, {}},
    };
    for (const Case &c : cases) {
        DumpRegion region;
        std::string error;
        const bool ok = parseDumpRegion(c.text, &region, &error);
        EXPECT_EQ(ok, c.verdict == GOOD) << c.text;
        const std::string start = std::string("bad region \"") + c.text + "\": ";
        // The region is compared only on success; what a failed parse leaves in it is not
        // specified here.
        if (c.verdict == GOOD) {
            EXPECT_EQ(region, c.region) << c.text;
        } else if (c.verdict == SYNTAX) {
            EXPECT_EQ(error, start + "expected ADDRESS:SIZE, such as 0x20000000:0x1000");
        } else {
            EXPECT_EQ(error, start + "it must hold at least one byte and end inside the 32-bit "
                                     "address space");
        }
    }
}

TEST_F(DumpTest, AProgramIsNamedByItsBuildIdElseByItsSectionsDigest) {
    std::string error;
    DumpIdentity plain;
    ASSERT_TRUE(programIdentity(elfPath, &plain, &error)) << error;
    EXPECT_EQ(plain.kind, DUMP_IDENTITY_SECTIONS_SHA256);
    EXPECT_EQ(plain.bytes.size(), 32u);

    // Same layout, sizes and names, with one byte of .data changed, so the digest has to cover
    // section contents and not just headers.
    dumptest::TinyProgram other = program;
    other.dataByte = 0x12;
    other.write(dir.file("other.elf"));
    DumpIdentity changed;
    ASSERT_TRUE(programIdentity(dir.file("other.elf"), &changed, &error)) << error;
    EXPECT_NE(changed, plain);

    dumptest::TinyProgram withId = program;
    // The first byte checks that the text keeps leading zeros: 01 02 ab ff must print as 0102abff.
    withId.buildId = {0x01, 0x02, 0xab, 0xff};
    withId.write(dir.file("id.elf"));
    DumpIdentity byId;
    ASSERT_TRUE(programIdentity(dir.file("id.elf"), &byId, &error)) << error;
    EXPECT_EQ(dumpIdentityText(byId), "build id 0102abff");

    // Checks the hash against the widely published digest of "abc", because the comparisons above
    // would also hold for a wrong but consistent hash.
    Sha256 abc;
    abc.update(reinterpret_cast<const uint8_t *>("abc"), 3);
    const std::array<uint8_t, 32> sum = abc.finish();
    EXPECT_EQ(dumpIdentityText({DUMP_IDENTITY_SECTIONS_SHA256, {sum.begin(), sum.end()}}),
              "sections sha256 "
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Gives every note of the name and type another type.
void renameNotes(std::vector<uint8_t> &bytes, std::string_view name, uint32_t type,
                 uint32_t newType) {
    // Parses its own copy of the bytes just to locate the notes; the patch goes into the caller's
    // vector at the same offsets.
    ElfImage core;
    std::string error;
    // A fatal failure in a helper returns from the helper only, so the calling test continues with
    // unpatched bytes.
    ASSERT_TRUE(core.parse(std::string(bytes.begin(), bytes.end()), "core", &error)) << error;
    const char *start = core.fileBytes(0, bytes.size()).data();
    for (const ElfNote &n : core.notes()) {
        if (n.name == name && n.type == type) {
            const size_t descAt = static_cast<size_t>(n.desc.data() - start);
            // A note is three 4-byte words (name size, description size, type), then the name with
            // its NUL padded to 4, then the description. For "RIMU" the padded name is (4 + 1 + 3)
            // & ~3 = 8 bytes, so the type is 12 bytes before the description.
            const size_t typeAt = descAt - ((n.name.size() + 1 + 3) & ~size_t{3}) - 4;
            // Overwriting the type in place keeps all sizes and offsets valid, so the reader sees
            // an unfamiliar note, not a damaged file.
            putLe32(&bytes[typeAt], newType);
        }
    }
}

// One good dump is written once, and every case damages a copy of its bytes. Thus each error comes
// from a single change.
TEST_F(DumpTest, BadDumpsGetOneLineEach) {
    std::string error;
    ASSERT_TRUE(writeCoreDump(threeThreads(), nullptr, &error)) << error;
    const std::vector<uint8_t> good = readBytes(corePath);
    dumptest::TinyProgram other = program;
    other.dataByte = 0x99;
    const std::string otherElf = dir.file("other.elf");
    other.write(otherElf);
    DumpIdentity mine, theirs;
    ASSERT_TRUE(programIdentity(elfPath, &mine, &error));
    ASSERT_TRUE(programIdentity(otherElf, &theirs, &error));

    const std::string bad = dir.file("bad.core");
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> spoil;
        std::string program;
        std::string error; // empty: accepted, with the warning
        std::string warning = "";
    };
    // The "of another program" case leaves the bytes alone and differs only in the ELF it is
    // compared with. The last case uses that same other ELF but is accepted with a warning,
    // because without the identity note there is nothing to compare.
    const Case cases[] = {
        {"zero-length", [](std::vector<uint8_t> &b) { b.clear(); }, elfPath, bad + " is empty"},
        {"cut in its header", [](std::vector<uint8_t> &b) { b.resize(30); }, elfPath,
         bad + " is truncated: the ELF header needs 52 bytes, the file has 30"},
        {"cut in its memory", [](std::vector<uint8_t> &b) { b.resize(b.size() - 8); }, elfPath,
         bad + " is truncated: the memory at 0x20001000 ends at offset " +
             std::to_string(good.size()) + ", the file has " + std::to_string(good.size() - 8) +
             " bytes"},
        {"not ELF", [](std::vector<uint8_t> &b) { b.assign(100, 'x'); }, elfPath,
         bad + " is not an ELF file"},
        {"a program, not a core", [&](std::vector<uint8_t> &b) { b = readBytes(elfPath); }, elfPath,
         bad + " is not an ARM core file"},
        {"overlapping regions",
         [](std::vector<uint8_t> &b) {
             // Offset 8 of an ELF32 program header is the virtual address. Header 2 describes the
             // 0x40 bytes at 0x20001000; moved to 0x20000100 they end at 0x2000013f and run into
             // the region that ends at 0x2000010f.
             putLe32(&b[kElfHeaderSize + 2 * kElfProgramHeaderSize + 8], 0x20000100);
         },
         elfPath,
         bad + " has overlapping memory regions 0x20000000-0x2000010f and 0x20000100-0x2000013f"},
        {"no register note", [](std::vector<uint8_t> &b) { renameNotes(b, "CORE", 1, 0x7777); },
         elfPath, bad + " holds no register note (NT_PRSTATUS)"},
        {"of another program", [](std::vector<uint8_t> &) {}, otherElf,
         bad + " was made from another program (" + dumpIdentityText(mine) + ", " + otherElf +
             " has " + dumpIdentityText(theirs) + ")"},
        {"without identity",
         [](std::vector<uint8_t> &b) { renameNotes(b, "RIMU", 0x524d0001, 0x7777); }, otherElf, "",
         bad + " does not name the program it was made from: " + otherElf + " is taken on trust"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes);
        writeBytes(bad, bytes);
        std::string warning, line;
        const bool ok = checkDumpMatchesProgram(bad, c.program, &warning, &line);
        EXPECT_EQ(ok, c.error.empty()) << c.what;
        EXPECT_EQ(line, c.error) << c.what;
        EXPECT_EQ(warning, c.warning) << c.what;
    }
}

TEST_F(DumpTest, ACoreWithoutOurThreadRecordsReadsAsGdbWroteIt) {
    std::string error;
    ASSERT_TRUE(writeCoreDump(threeThreads(), nullptr, &error)) << error;
    std::vector<uint8_t> bytes = readBytes(corePath);
    // Hides the per-thread records that carry names and the set of known registers; the standard
    // register notes stay.
    renameNotes(bytes, "RIMU", 0x524d0002, 0x7777);
    writeBytes(corePath, bytes);
    CoreDumpContents contents;
    ASSERT_TRUE(readCoreDump(corePath, &contents, &error)) << error;
    ASSERT_EQ(contents.threads.size(), 3u);
    for (size_t i = 0; i < contents.threads.size(); ++i) {
        const DumpThreadInfo &t = contents.threads[i];
        EXPECT_EQ(t.name, "");
        // The third thread has no floating-point registers, so no note for them.
        const int known = i == 2 ? kRegS0 : kRegMsp;
        for (int r = 0; r < kRegCount; ++r) {
            EXPECT_EQ(t.registers[r].has_value(), r < known) << i << " " << r;
        }
    }
    EXPECT_EQ(contents.threads[1].registers[4], 0x57000004u);
    EXPECT_EQ(contents.threads[1].registers[kRegS0], 0u); // unknown, written as 0
}

} // namespace
