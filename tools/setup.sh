#!/usr/bin/env bash
# Installs the Debian packages a task needs, where they are missing.
#
#   tools/setup.sh demo    what `make demo` needs: the build of the plugin, tarnsim and the suites
#   tools/setup.sh [test]  everything `make test` needs: the demo set and the rest of the toolchain
#   tools/setup.sh docs    what renders the README's pictures (Graphviz for rimu waits --dot)
set -euo pipefail

# Builds the plugin, tarnsim and the test suites (so that one suite can be run after the demo).
demo_packages=(cmake ninja-build pkg-config g++ libgtest-dev libgmock-dev nlohmann-json3-dev libdw-dev libelf-dev)
# The sanitizer build and the fuzzers (clang), benchmarks, memcheck, the Windows build under wine.
test_packages=(clang clang-tidy libclang-rt-14-dev libbenchmark-dev rapidjson-dev valgrind python3
               g++-mingw-w64-x86-64-posix wine wine64)
# The firmware run in the emulator and the GDB bridge.
target_packages=(gcc-arm-none-eabi libnewlib-arm-none-eabi qemu-system-arm gdb-multiarch)
# The README's rendered wait-for graph (docs/).
docs_packages=(graphviz)

case ${1:-test} in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${demo_packages[@]}" "${test_packages[@]}" "${target_packages[@]}") ;;
  docs) packages=("${docs_packages[@]}") ;;
  *) echo "usage: tools/setup.sh [demo|test|docs]" >&2; exit 2 ;;
esac
if [ -n "${RIMU_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$RIMU_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
