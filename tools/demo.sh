#!/usr/bin/env bash
# The demo: tarnsim debugs the demo target through the plugin and prints the debugger's OS view,
# then the plugin replays the recorded session on its own.
#
#   tools/demo.sh [BUILD_DIR]     (default build, the optimised build of make build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

echo "== building rimu_osa and tarnsim in $build"
log=$build/demo_build.log
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ &&
       cmake --build "$build" --target rimu_osa tarnsim; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

record=$build/demo_session.rec
echo "== tarnsim --target demo --record $record"
echo
"$build/tarnsim/tarnsim" --plugin "$build/rimu_osa" --target demo --record "$record"
echo
echo "== rimu_osa -file $record"
"$build/rimu_osa" -file "$record"
