// Reading a test kernel's ELF (DWARF types, variables, functions, macros, linker symbols) into
// an Inferior, against GDB loading the same file (`gdb-multiarch -batch -nx -ex 'file ELF'`,
// spawned a few times in the same run) and GDB starting with no file; and the program's readers
// in rimu-view over a dump with the fault view fed from one opening of the file, against each
// opening it for itself.
#include "bench/bench_support.h"
#include "host/dump/elf_image.h"
#include "host/elf/call_stack.h"
#include "host/elf/program_loader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iterator>
#include <string>

namespace {

std::string ElfPath(const char *name) {
    return std::string(RIMU_FW_DIR) + "/" + name + ".elf";
}

void BM_LoadProgram(benchmark::State &state, const char *name) {
    std::string path = ElfPath(name);
    for (auto _ : state) {
        rimuhost::Inferior target;
        std::string error;
        if (!rimuhost::loadProgram(path, &target, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(target.types().find("RIMU_TASK"));
    }
}

// The readers of the program in rimu-view --core --fault: the loader, the target's unwinder,
// the dump's copy of the program's read-only bytes and the fault view's unwinder.
void BM_ReadersShareOneFile(benchmark::State &state, const char *name) {
    std::string path = ElfPath(name);
    for (auto _ : state) {
        rimuhost::ElfFile file;
        rimuhost::Inferior target;
        std::string error;
        if (!file.open(path, &error) || !rimuhost::loadProgram(file, &target, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        rimuhost::CallFrameUnwinder unwinder;
        unwinder.open(file);
        benchmark::DoNotOptimize(file.image().readOnlyRegions().size());
        benchmark::DoNotOptimize(unwinder.core().profile);
    }
}

void BM_ReadersOpenTheirOwn(benchmark::State &state, const char *name) {
    std::string path = ElfPath(name);
    for (auto _ : state) {
        rimuhost::Inferior target;
        rimuhost::CallFrameUnwinder unwinder, faultUnwinder;
        rimuhost::ElfImage image;
        std::string error;
        if (!rimuhost::loadProgram(path, &target, &error) || !unwinder.open(path, &error) ||
            !image.open(path, &error) || !faultUnwinder.open(path, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(image.readOnlyRegions().size());
        benchmark::DoNotOptimize(unwinder.core().profile);
    }
}

void RunGdb(benchmark::State &state, const std::string &arguments) {
    std::string command = "gdb-multiarch -batch -nx " + arguments + " >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("gdb-multiarch cannot be run");
            return;
        }
    }
}

void BM_GdbFile(benchmark::State &state, const char *name) {
    RunGdb(state, "-ex 'file " + ElfPath(name) + "'");
}

void BM_GdbNoFile(benchmark::State &state) {
    RunGdb(state, "");
}

#define RIMU_ELF_BENCHMARKS(elf)                                                                \
    BENCHMARK_CAPTURE(BM_LoadProgram, elf, #elf)->UseRealTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_GdbFile, elf, #elf)                                                    \
        ->UseRealTime()                                                                         \
        ->Iterations(3)                                                                         \
        ->Unit(benchmark::kMillisecond)

RIMU_ELF_BENCHMARKS(rimu_m32_frame);
RIMU_ELF_BENCHMARKS(rimu_l64_owner);
RIMU_ELF_BENCHMARKS(rimu_um64_frame);
RIMU_ELF_BENCHMARKS(rimu_ul32_min);
BENCHMARK(BM_GdbNoFile)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadersShareOneFile, rimu_m32_frame, "rimu_m32_frame")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadersOpenTheirOwn, rimu_m32_frame, "rimu_m32_frame")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#define RIMU_ELF_COMPARISONS(elf)                                                               \
    {"BM_LoadProgram/" #elf "/real_time", "BM_GdbFile/" #elf "/iterations:3/real_time",        \
     "loading " #elf ".elf vs gdb-multiarch -batch -ex 'file ELF'", 1.0},                      \
    {                                                                                           \
        "BM_LoadProgram/" #elf "/real_time", "BM_GdbNoFile/iterations:3/real_time",             \
            "loading " #elf ".elf vs gdb-multiarch -batch with no file (its start-up)", 0       \
    }

const bench::Comparison kComparisons[] = {
    RIMU_ELF_COMPARISONS(rimu_m32_frame),
    RIMU_ELF_COMPARISONS(rimu_l64_owner),
    RIMU_ELF_COMPARISONS(rimu_um64_frame),
    RIMU_ELF_COMPARISONS(rimu_ul32_min),
    {"BM_ReadersShareOneFile/rimu_m32_frame/real_time",
     "BM_ReadersOpenTheirOwn/rimu_m32_frame/real_time",
     "rimu_m32_frame.elf's readers in rimu-view --core --fault, the file opened once vs by each",
     1.0},
};

} // namespace

int main(int argc, char **argv) {
    return bench::RunWithRatios(argc, argv, kComparisons, std::size(kComparisons));
}
