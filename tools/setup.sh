#!/usr/bin/env bash
# Installs the Debian packages a task needs, where they are missing.
#
#   tools/setup.sh demo    what `make demo` needs: the build of the plugin, tarnsim and the suites
#   tools/setup.sh [test]  everything `make test` needs: the demo set, the rest of the toolchain
#                          and the npm packages of the tests (in tools/npm)
set -euo pipefail

# Builds the plugin, tarnsim and the test suites (so that one suite can be run after the demo).
demo_packages=(cmake ninja-build pkg-config g++ libgtest-dev libgmock-dev nlohmann-json3-dev libdw-dev libelf-dev)
# The sanitizer build and the fuzzers (clang), benchmarks, memcheck, the Windows build under wine.
test_packages=(clang clang-tidy libclang-rt-14-dev libbenchmark-dev rapidjson-dev valgrind python3
               g++-mingw-w64-x86-64-posix wine wine64)
# The firmware run in the emulator and the GDB bridge.
target_packages=(gcc-arm-none-eabi libnewlib-arm-none-eabi qemu-system-arm gdb-multiarch)

case ${1:-test} in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${demo_packages[@]}" "${test_packages[@]}" "${target_packages[@]}") ;;
  *) echo "usage: tools/setup.sh [demo|test]" >&2; exit 2 ;;
esac
if [ -n "${RIMU_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$RIMU_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

# The IDE's debug adapter the rimu-gdbserver tests drive runs on Node.js: the machine's, else
# Debian's.
if [ "${1:-test}" = test ] && ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages for the tests, in tools/npm (ignored by git): Eclipse CDT's debug adapter, which
# the DAP test of rimu-gdbserver drives as an IDE does. No lock file is written.
npm_packages=(cdt-gdb-adapter@1.7.0)
if [ "${1:-test}" = test ]; then
  npm_dir=$(cd "$(dirname "$0")" && pwd)/npm
  for p in "${npm_packages[@]}"; do
    name=${p%@*} version=${p##*@}
    installed=$(node -p "require('$npm_dir/node_modules/$name/package.json').version" 2>/dev/null || true)
    if [ "$installed" != "$version" ]; then
      echo "setup: installing $p (npm) into tools/npm"
      mkdir -p "$npm_dir"
      npm install --prefix "$npm_dir" --no-package-lock --no-save --no-audit --no-fund \
        --omit=dev --loglevel=error "$p"
    fi
  done
fi
