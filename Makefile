# The front door: `make demo` shows the plugin at work, `make test` runs every suite.
JOBS ?= $(shell nproc)

.PHONY: all setup build test demo bench fuzz clean

all: build

setup:
	@tools/setup.sh

build: setup
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ >/dev/null
	cmake --build build -j $(JOBS)

test: setup
	tools/run_tests.sh

clean:
	rm -rf build build-asan build-bench build-fuzz build-win
