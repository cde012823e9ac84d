#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, where they are missing.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev nlohmann-json3-dev rapidjson-dev valgrind python3
          g++-mingw-w64-x86-64-posix wine wine64
          gcc-arm-none-eabi libnewlib-arm-none-eabi qemu-system-arm gdb-multiarch)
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
