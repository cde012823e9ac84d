// The program's file opened once: every reader of it (the loader, the unwinder, the image the
// dump readers take) sees the same bytes as opening the file for itself, and an image handed
// on keeps those bytes after the file is closed.
#include "host/dump/elf_image.h"
#include "host/elf/call_stack.h"
#include "host/elf/elf_file.h"
#include "host/elf/program_loader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace rimuhost;

std::string firmwarePath() {
    return std::string(RIMU_BINARY_DIR) + "/firmware/rimu_m32_frame.elf";
}

TEST(ElfFile, ItsReadersSeeWhatTheFileAloneGives) {
    const std::string path = firmwarePath();
    if (access(path.c_str(), R_OK) != 0) {
        GTEST_SKIP() << path << " is not built (arm-none-eabi-gcc missing?)";
    }
    ElfImage image; // an image copied out of the file, used after the file is closed
    Inferior shared;
    {
        auto file = std::make_unique<ElfFile>();
        std::string error;
        ASSERT_TRUE(file->open(path, &error)) << error;
        ASSERT_TRUE(file->imageRead()) << file->imageError();
        ASSERT_TRUE(loadProgram(*file, &shared, &error)) << error;
        CallFrameUnwinder unwinder;
        unwinder.open(*file);
        CallFrameUnwinder alone;
        ASSERT_TRUE(alone.open(path, &error)) << error;
        EXPECT_EQ(unwinder.core().profile, alone.core().profile);
        EXPECT_EQ(unwinder.core().fpu, alone.core().fpu);
        image = file->image();
    }

    ElfImage read;
    std::string error;
    ASSERT_TRUE(read.open(path, &error)) << error;
    EXPECT_EQ(image.name(), read.name());
    EXPECT_EQ(image.buildId(), read.buildId());
    ASSERT_EQ(image.sections().size(), read.sections().size());
    const auto kept = image.readOnlyRegions(), fresh = read.readOnlyRegions();
    ASSERT_EQ(kept.size(), fresh.size());
    ASSERT_FALSE(kept.empty());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].addr, fresh[i].addr);
        EXPECT_EQ(kept[i].what, fresh[i].what);
        EXPECT_EQ(kept[i].bytes, fresh[i].bytes) << kept[i].what;
    }

    Inferior own;
    ASSERT_TRUE(loadProgram(path, &own, &error)) << error;
    SymbolInfo fromShared, fromOwn;
    ASSERT_TRUE(shared.lookupSymbol("main", &fromShared));
    ASSERT_TRUE(own.lookupSymbol("main", &fromOwn));
    EXPECT_EQ(fromShared.address, fromOwn.address);
}

} // namespace
