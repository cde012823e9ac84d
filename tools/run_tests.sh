#!/usr/bin/env bash
# The test command: an optimised build and a sanitizer build, each running every suite.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== optimised build (g++, Release)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (clang++, Debug, AddressSanitizer + UndefinedBehaviorSanitizer)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DRIMU_SANITIZE=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== clang-tidy on the plugin's and the host tools' sources"
tools/run_clang_tidy.sh build-asan "$jobs"

tools/run_memcheck.sh build
tools/run_fuzz.sh 60
tools/run_windows_tests.sh
