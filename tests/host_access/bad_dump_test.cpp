// Dumps that cannot be used, as a table: each gives one line naming the file and what is
// wrong. The core files are made here, as small as they can be.
#include "host/access/core_access.h"
#include "host/access/raw_image_access.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace rimuhost {
namespace {

// Builds small, deliberately damaged or mismatched dump files in a scratch folder and checks that
// opening them, or pairing them with a program, fails with an exact message. The helpers assemble
// an ELF core in memory from notes and loads; the fixture writes it to disk and cleans up. One
// test feeds such cores to CoreAccess, one adds a program to cores that open well, and one gives
// RawImageAccess memory images with a register text and checks how its ADDRESS:FILE arguments are
// parsed.
const std::string kProgram = std::string(RIMU_BINARY_DIR) + "/firmware/rimu_m32_frame.elf";

struct Load {
    uint32_t addr;
    std::string bytes;
    // Zero means the header states the real size of bytes.
    uint32_t claimedSize = 0; // above the bytes' size: a segment the file does not hold
};

// Copies the object's memory as it lies, so T must be a plain struct, and the byte order is the
// host's; core() declares little-endian.
template <typename T> void put(std::string *out, const T &value) {
    out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

// The header keeps the unpadded sizes, with the name's terminating zero counted, while name and
// desc are each padded to 4 bytes. For "CORE" and 148 bytes: 12 + 5 is padded to 20, and the whole
// note is 168 bytes.
std::string note(const char *name, uint32_t type, const std::string &desc) {
    std::string out;
    Elf32_Nhdr header{static_cast<Elf32_Word>(std::strlen(name) + 1),
                      static_cast<Elf32_Word>(desc.size()), type};
    put(&out, header);
    out.append(name, std::strlen(name) + 1);
    out.resize((out.size() + 3) & ~size_t{3}, '\0');
    out += desc;
    out.resize((out.size() + 3) & ~size_t{3}, '\0');
    return out;
}

// An ELF32 core of the given type with one PT_NOTE and the loads.
std::string core(const std::string &notes, const std::vector<Load> &loads, uint16_t type = ET_CORE) {
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = type;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof eh;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = static_cast<Elf32_Half>(1 + loads.size());
    std::string out;
    put(&out, eh);
    // File offsets are worked out before any content is written: the notes start right after all
    // the headers, and the loads follow in order. With one load that is 52 + 2 * 32 = 116.
    uint32_t offset = sizeof eh + eh.e_phnum * sizeof(Elf32_Phdr);
    Elf32_Phdr ph{PT_NOTE, offset, 0, 0, static_cast<Elf32_Word>(notes.size()), 0, 0, 4};
    put(&out, ph);
    offset += static_cast<uint32_t>(notes.size());
    for (const Load &load : loads) {
        uint32_t size = load.claimedSize ? load.claimedSize : static_cast<uint32_t>(load.bytes.size());
        Elf32_Phdr lh{PT_LOAD, offset, load.addr, load.addr, size, size, PF_R | PF_W, 1};
        put(&out, lh);
        // Advances by the bytes really written, not by the claimed size, so the offsets match what
        // the last loop appends.
        offset += static_cast<uint32_t>(load.bytes.size());
    }
    out += notes;
    for (const Load &load : loads) {
        out += load.bytes;
    }
    return out;
}

// 148 is the descriptor size the reader insists on, as the "shortregisters" case shows. Zeroed
// registers are enough for a core to open.
std::string prstatus() { return note("CORE", NT_PRSTATUS, std::string(148, '\0')); }

class BadDumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/rimu_bad_dump_XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array, not a
        // literal.
        dir_ = mkdtemp(dirTemplate);
    }
    void TearDown() override {
        // The files go first because rmdir removes only an empty folder.
        for (const std::string &path : files_) {
            unlink(path.c_str());
        }
        rmdir(dir_.c_str());
    }
    std::string file(const std::string &name, const std::string &bytes) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        files_.push_back(path);
        return path;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(BadDumpTest, CoreFilesThatCannotBeUsed) {
    const std::string good = prstatus();
    // Each case breaks one thing. In "truncated" the load starts at 116 + 168 = 284 and claims 64
    // bytes, hence 348, but only 16 are there, hence 300. In "overlap" the shared 16 bytes differ,
    // 'a' against 'b'. "brokennote" cuts 8 bytes off a 168-byte note whose header still promises
    // 148 bytes of descriptor.
    const struct {
        const char *name;
        std::string bytes;
        std::string error; // after "<path>: "
    } kCases[] = {
        {"empty", "", "is empty"},
        {"text", "Program terminated with signal SIGTRAP\n", "is not an ELF file"},
        {"elf64", std::string(ELFMAG) + "\x02\x01" + std::string(60, '\0'),
         "is not a 32-bit little-endian ELF file"},
        {"program", core(good, {}, ET_EXEC), "is not a core file (ELF type 2)"},
        {"truncated", core(good, {{0x20000000, std::string(16, 'a'), 64}}),
         "is truncated: segment 1 (at 0x20000000) ends at byte 348 of 300"},
        {"overlap",
         core(good, {{0x20000000, std::string(32, 'a')}, {0x20000010, std::string(32, 'b')}}),
         "segment 2 (0x20000010 to 0x20000030) overlaps segment 1 (0x20000000 to 0x20000020) with "
         "other bytes"},
        {"noregisters", core(note("CORE", NT_PRPSINFO, std::string(124, '\0')), {}),
         "holds no registers (no NT_PRSTATUS note)"},
        {"shortregisters", core(note("CORE", NT_PRSTATUS, std::string(72, '\0')), {}),
         "its NT_PRSTATUS note has 72 bytes, not 148"},
        {"brokennote", core(good.substr(0, good.size() - 8), {}),
         "has a broken note: type 0x1 runs past the end of its notes"},
    };
    for (const auto &c : kCases) {
        std::string path = file(c.name, c.bytes);
        CoreAccess access;
        std::string error;
        EXPECT_FALSE(access.open(path, &error)) << c.name;
        EXPECT_EQ(error, path + ": " + c.error) << c.name;
    }
}

TEST_F(BadDumpTest, DumpsOfAnotherProgram) {
    ElfImage program;
    std::string error;
    if (!program.open(kProgram, &error)) {
        GTEST_SKIP() << "the test kernel is not built: " << error;
    }
    // The vector table at 0 as the dump holds it, one byte changed.
    std::string reset(program.readOnlyRegions().front().bytes.substr(0, 8));
    // Flips one bit in the second word of the table. The load starts at address 0, so index 5 is
    // the 0x5 in the expected message.
    reset[5] ^= 1;
    std::string path = file("other.core", core(prstatus(), {{0, reset}}));
    CoreAccess access;
    // The core is well formed, so opening it succeeds; the mismatch can show only once a program
    // is added.
    ASSERT_TRUE(access.open(path, &error)) << error;
    EXPECT_FALSE(access.addProgram(program, &error));
    EXPECT_EQ(error, path + " does not match " + kProgram +
                         ": the program's .reset differs from segment 1 at 0x5");

    // A build id in the dump that is not the program's (the program has none: only a dump
    // carrying one and a program carrying another differ).
    std::string ids = prstatus() + note("GNU", NT_GNU_BUILD_ID, "\x12\x34");
    std::string idPath = file("id.core", core(ids, {}));
    // The same access is opened again and must now answer for the new file. This core has no
    // loads, so no memory bytes can contradict the program.
    ASSERT_TRUE(access.open(idPath, &error)) << error;
    EXPECT_EQ(access.image().buildId(), "1234");
    EXPECT_TRUE(access.addProgram(program, &error)) << error;
}

TEST_F(BadDumpTest, RawImagesThatCannotBeUsed) {
    std::string regs = file("regs.txt", "sp             0x20001a60          0x20001a60\n"
                                        "pc             0x1790              0x1790 <f>\n");
    std::string noPc = file("nopc.txt", "r0             0x0                 0\n");
    std::string ram = file("ram.bin", std::string(64, 'r'));
    std::string other = file("other.bin", std::string(64, 'o'));
    std::string empty = file("empty.bin", "");
    // Images are 64 bytes (0x40) long, so "overlap" shares 0x20000020 to 0x20000040 with different
    // bytes, and "beyond32bits" would end at 0x100000020.
    const struct {
        const char *name;
        std::vector<RawImage> images;
        std::string registers;
        // The whole message, path included, because the file at fault may be an image or the
        // register text.
        std::string error;
    } kCases[] = {
        {"empty", {{0x20000000, empty}}, regs, empty + ": is empty"},
        {"missing", {{0x20000000, dir_ + "/none.bin"}}, regs,
         dir_ + "/none.bin: cannot open: No such file or directory"},
        {"overlap", {{0x20000000, ram}, {0x20000020, other}}, regs,
         other + " (0x20000020 to 0x20000060) overlaps " + ram +
             " (0x20000000 to 0x20000040) with other bytes"},
        {"beyond32bits", {{0xffffffe0, ram}}, regs,
         ram + ": " + ram + " at 0xffffffe0 runs past the 32-bit address space"},
        {"nopc", {{0x20000000, ram}}, noPc,
         noPc + ": holds no pc or no sp in the form \"info all-registers\" prints"},
    };
    for (const auto &c : kCases) {
        RawImageAccess access;
        std::string error;
        EXPECT_FALSE(access.open(c.images, c.registers, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    RawImage image;
    std::string error;
    ASSERT_TRUE(parseRawImageArgument("0x20000000:ram.bin", &image, &error));
    EXPECT_EQ(image.addr, 0x20000000u);
    EXPECT_EQ(image.path, "ram.bin");
    // Decimal addresses work too, and only the first colon separates, so a path may contain
    // colons.
    ASSERT_TRUE(parseRawImageArgument("4096:a:b.bin", &image, &error));
    EXPECT_EQ(image.addr, 4096u);
    EXPECT_EQ(image.path, "a:b.bin");
    EXPECT_FALSE(parseRawImageArgument("ram.bin", &image, &error));
    EXPECT_EQ(error, "\"ram.bin\" is not ADDRESS:FILE");
    // 0x100000000 is 2^32, the first value that no longer fits in 32 bits.
    EXPECT_FALSE(parseRawImageArgument("0x100000000:ram.bin", &image, &error));
    EXPECT_EQ(error, "\"0x100000000\" is not an address of the 32-bit space");
}

} // namespace
} // namespace rimuhost
