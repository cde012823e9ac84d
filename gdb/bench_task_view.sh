#!/bin/sh
# Measures rimu tasks on ELF stopped at STOP (a function or label), both hosting modes, with
# and without caches. Usage: gdb/bench_task_view.sh ELF STOP [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${3:-$here/../build}
RIMU_OSA_PLUGIN=$build/rimu_osa RIMU_OSA_LIBRARY=$build/librimu_osa.so RIMU_BENCH_STOP=$2 \
  exec "$here/tests/run_gdb.sh" 300 "$1" "$here/bench_task_view.py"
