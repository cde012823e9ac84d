// Files that are no usable program: each is refused with one line naming the file and what is
// wrong, and nothing crashes.
#include "gdb_check.h"
#include "host/elf/call_stack.h"
#include "host/elf/elf_file.h"
#include "host/elf/program_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace rimuhost;

// Derives damaged and unusual files from one built firmware ELF in a temporary folder, then offers
// each in turn to the loader, the unwinder and the two image readers. The loader's message is
// compared with the exact expected text, and the unwinder's with the loader's. The image inside an
// ElfFile must agree with an ElfImage opened alone on success, message, problem kind and error
// number. The intact firmware is used last, to show a refusal that depends on the target's byte
// order alone.
std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty vector still creates the file, with no bytes in it, which is how empty.elf comes about.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The offset of a section's bytes in an ELF32 little-endian file; 0 when absent.
size_t sectionOffset(const std::vector<uint8_t> &elf, const std::string &wanted) {
    // Bytes are assembled by hand, so the result depends on neither the host's byte order nor
    // alignment. Offsets are not checked against the size: pass a complete ELF32 file.
    auto word = [&](size_t at) {
        return static_cast<uint32_t>(elf[at] | elf[at + 1] << 8 | elf[at + 2] << 16 |
                                     elf[at + 3] << 24);
    };
    auto half = [&](size_t at) { return static_cast<uint32_t>(elf[at] | elf[at + 1] << 8); };
    // In the ELF32 header, the section table's offset is at 32, its entry count at 48 and the
    // index of the name table at 50. Entries are 40 bytes, with the name at 0 and the file offset
    // at 16, so entry 3 starts at shoff + 120 and its offset is read at shoff + 136.
    size_t shoff = word(32), count = half(48), names = half(50);
    size_t namesOffset = word(shoff + names * 40 + 16);
    for (size_t i = 0; i < count; ++i) {
        size_t header = shoff + i * 40;
        std::string name(reinterpret_cast<const char *>(&elf[namesOffset + word(header)]));
        if (name == wanted) {
            return word(header + 16);
        }
    }
    // Offset 0 holds the ELF header itself, so it cannot be mistaken for a section with contents.
    return 0;
}

TEST(BadInput, EachIsOneLineNamingTheFile) {
    std::string firmware = std::string(RIMU_BINARY_DIR) + "/firmware/rimu_m32_frame.elf";
    if (access(firmware.c_str(), R_OK) != 0) {
        GTEST_SKIP() << firmware << " is not built (arm-none-eabi-gcc missing?)";
    }
    char folder[] = "/tmp/rimu_bad_elf_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    std::vector<uint8_t> elf = readFile(firmware);
    // The prefixes of 3000 and 52 bytes cut below need a file at least that long.
    ASSERT_GT(elf.size(), 4096u);

    writeFile(dir + "/text.elf", {'h', 'e', 'l', 'l', 'o', '\n'});
    writeFile(dir + "/empty.elf", {});
    writeFile(dir + "/truncated.elf", std::vector<uint8_t>(elf.begin(), elf.begin() + 3000));
    // An ELF32 header is 52 bytes, so this copy is recognised as ELF while the section table it
    // points to is gone.
    std::vector<uint8_t> header(elf.begin(), elf.begin() + 52);
    writeFile(dir + "/header_only.elf", header);
    // The ARM objcopy is tried first and the host's second; either one's success satisfies the
    // assertion.
    ASSERT_EQ(hostelf::runCommand("arm-none-eabi-objcopy --strip-debug " +
                                  hostelf::quoted(firmware) + " " +
                                  hostelf::quoted(dir + "/stripped.elf") + " 2>/dev/null || "
                                  "objcopy --strip-debug " + hostelf::quoted(firmware) + " " +
                                  hostelf::quoted(dir + "/stripped.elf")),
              0);
    std::vector<uint8_t> future = elf;
    size_t info = sectionOffset(future, ".debug_info");
    ASSERT_NE(info, 0u);
    // A 32-bit DWARF unit starts with a 4-byte length, so the 2-byte version sits at bytes 4 and
    // 5, low byte first.
    future[info + 4] = 9; // the first unit's version
    future[info + 5] = 0;
    writeFile(dir + "/dwarf9.elf", future);
    ASSERT_EQ(mkfifo((dir + "/fifo.elf").c_str(), 0600), 0); // refused, not waited on

    struct Case {
        const char *file;
        const char *message;
    };
    // The empty name makes the path the folder itself, and missing.elf is never written.
    const Case cases[] = {
        {"missing.elf", "cannot open: No such file or directory"},
        {"", "is no regular file"},
        {"fifo.elf", "is no regular file"},
        {"text.elf", "is no ELF file"},
        {"empty.elf", "is no ELF file"},
        {"header_only.elf",
         "the file is truncated (its section headers end past the end of the file)"},
        {"truncated.elf",
         "the file is truncated (its section headers end past the end of the file)"},
        {"stripped.elf", "has no DWARF debug information (no .debug_info); build it with -g"},
        {"dwarf9.elf", "DWARF version 9 is not supported (versions 2 to 5 are)"},
    };
    // The checks are EXPECTs, so a failing case neither hides the later ones nor skips the removal
    // of the folder.
    for (const Case &c : cases) {
        std::string path = dir + "/" + c.file;
        Inferior target;
        std::string error;
        EXPECT_FALSE(loadProgram(path, &target, &error)) << path;
        EXPECT_EQ(error, path + ": " + c.message);
        CallFrameUnwinder unwinder;
        std::string unwindError;
        EXPECT_FALSE(unwinder.open(path, &unwindError));
        EXPECT_EQ(unwindError, error);
        // The file opened once still gives the dump readers its image's refusal in the
        // image's own words, as reading the file alone would.
        ElfFile once;
        std::string ignored;
        EXPECT_FALSE(once.open(path, &ignored));
        ElfImage alone;
        std::string imageError;
        // The two results are compared rather than both expected to be false, because a file
        // refused as a program may still be readable as an image.
        EXPECT_EQ(once.imageRead(), alone.open(path, &imageError)) << path;
        if (!once.imageRead()) {
            EXPECT_EQ(once.imageError(), imageError);
            EXPECT_EQ(once.image().problem().kind, alone.problem().kind) << path;
            EXPECT_EQ(once.image().problem().errorNumber, alone.problem().errorNumber) << path;
        }
    }
    hostelf::runCommand("rm -rf " + hostelf::quoted(dir));

    Inferior bigEndian(true);
    std::string error;
    EXPECT_FALSE(loadProgram(firmware, &bigEndian, &error));
    EXPECT_EQ(error, firmware + ": the program is little-endian but the target was made for the "
                                "other byte order");
}

} // namespace
