# The front door: `make demo` shows the plugin at work, `make test` runs every suite.
JOBS ?= $(shell nproc)

.PHONY: all setup setup-demo build test demo bench fuzz clean

all: build

# The demo needs a compiler, CMake, GoogleTest and nlohmann-json; the test command the rest.
setup-demo:
	@tools/setup.sh demo

setup:
	@tools/setup.sh test

build: setup-demo
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ >/dev/null
	cmake --build build -j $(JOBS)

test: setup
	tools/run_tests.sh

# Builds the plugin and tarnsim, shows the demo target's OS view and replays the recorded session.
demo: setup-demo
	@tools/demo.sh build

# Speed and memory: every benchmark with its ratio to a baseline from the same run.
BENCHMARKS = bench_json bench_dispatch bench_playback bench_roundtrip bench_event_log
BENCHMARKS += $(if $(wildcard bench/tarnsim_bench.cpp),bench_tarnsim)
BENCHMARKS += bench_elf_load
BENCHMARKS += $(if $(wildcard host/real/real_inferior.cpp),bench_view)
BENCHMARKS += bench_gdbserver
BENCHMARKS += bench_report
bench: setup
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
	  -DRIMU_BUILD_BENCH=ON -DRIMU_BUILD_TESTS=OFF >/dev/null
	cmake --build build-bench -j $(JOBS) --target $(BENCHMARKS)
	@for b in $(BENCHMARKS); do echo "== $$b"; build-bench/bench/$$b || exit 1; done

# Fuzzing for FUZZ_SECONDS per target (the test command runs 60).
FUZZ_SECONDS ?= 30
fuzz: setup
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DRIMU_SANITIZE=ON -DRIMU_BUILD_FUZZ=ON -DRIMU_BUILD_TESTS=OFF >/dev/null
	tools/run_fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-bench build-fuzz build-win
