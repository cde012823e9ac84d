#!/usr/bin/env bash
# Records the example sessions in examples/ afresh with tarnsim against the plugin.
#
#   tools/regenerate_examples.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR (default build) holds rimu_osa and tarnsim/tarnsim; they are built there when
# missing. OUT_DIR (default examples) receives one NAME.rec per session below. The sessions
# run with the plugin's folder as working directory and the plugin named "./rimu_osa", so the
# recorded "sharedLibPath" is the same on every machine; records carry no time stamps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
out=${2:-examples}
case $build in /*) ;; *) build=$root/$build ;; esac
case $out in /*) ;; *) out=$root/$out ;; esac

# NAME and tarnsim options, one session a line.
sessions=(
  "demo_session --target demo"
  "list64_session --target list64"
  "startup_refused --target startup"
  # Host requests nested every 40th plugin request; three answers spoilt, two of them inside
  # a nested request and one in the outer request it interrupted.
  "nested_faults --target demo --nest 40 --fault error:921:3"
)

if [ ! -x "$build/rimu_osa" ] || [ ! -x "$build/tarnsim/tarnsim" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ >/dev/null
  cmake --build "$build" --target rimu_osa tarnsim
fi
mkdir -p "$out"

cd "$build"
# The sessions run side by side; each writes only its own record.
pids=()
for session in "${sessions[@]}"; do
  read -r -a words <<<"$session"
  ./tarnsim/tarnsim --plugin ./rimu_osa "${words[@]:1}" --record "$out/${words[0]}.rec" >/dev/null &
  pids+=($!)
done
failed=0
for i in "${!sessions[@]}"; do
  read -r -a words <<<"${sessions[$i]}"
  if wait "${pids[$i]}"; then
    echo "$out/${words[0]}.rec"
  else
    echo "regenerate_examples: the session ${words[0]} misbehaved" >&2
    failed=1
  fi
done
exit $failed
