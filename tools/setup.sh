#!/usr/bin/env bash
# Installs the Debian packages a task needs, where they are missing.
#
#   tools/setup.sh demo    what `make demo` needs: the build of the plugin, tarnsim and the suites
#   tools/setup.sh [test]  everything `make test` needs: the demo set and the rest of the toolchain
#   tools/setup.sh docs    what renders the README's pictures (Graphviz for rimu waits --dot)
set -euo pipefail

# Builds the plugin, tarnsim and the test suites (so that one suite can be run after the demo).
demo_packages=(cmake ninja-build pkg-config g++ libgtest-dev libgmock-dev nlohmann-json3-dev libdw-dev libelf-dev)
# The sanitizer build and the fuzzers (clang), benchmarks, memcheck, the Windows build under wine,
# the rendering of the manual pages.
test_packages=(clang clang-tidy libclang-rt-14-dev libbenchmark-dev rapidjson-dev valgrind python3
               g++-mingw-w64-x86-64-posix wine wine64 groff-base man-db)
# The firmware run in the emulator and the GDB bridge.
target_packages=(gcc-arm-none-eabi libnewlib-arm-none-eabi qemu-system-arm gdb-multiarch)
# The crash report page's check in a real browser (headless Chromium driven by playwright-core,
# which comes from the npm registry into tools/report_browser/node_modules, see below).
# (Debian's npm only where no npm is there: a Node.js from elsewhere brings its own.)
browser_packages=(chromium nodejs)
# The README's rendered wait-for graph (docs/).
docs_packages=(graphviz)

case ${1:-test} in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${demo_packages[@]}" "${test_packages[@]}" "${target_packages[@]}"
              "${browser_packages[@]}") ;;
  docs) packages=("${docs_packages[@]}") ;;
  *) echo "usage: tools/setup.sh [demo|test|docs]" >&2; exit 2 ;;
esac
if [ -n "${RIMU_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$RIMU_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

# playwright-core, for the page check, at the version tools/report_browser/package.json pins,
# into that folder's node_modules (ignored by git); it drives the system's chromium.
install_browser_driver() {
  [ "${1:-test}" = test ] || return 0
  local dir
  dir="$(cd "$(dirname "$0")" && pwd)/report_browser"
  [ -f "$dir/node_modules/playwright-core/package.json" ] && return 0
  echo "setup: installing playwright-core into $dir/node_modules"
  (cd "$dir" && npm install --no-audit --no-fund --loglevel=error)
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${1:-test}" = test ] && ! command -v npm >/dev/null; then
  missing+=(npm)
fi
if [ ${#missing[@]} -eq 0 ]; then
  install_browser_driver "${1:-test}"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_browser_driver "${1:-test}"
