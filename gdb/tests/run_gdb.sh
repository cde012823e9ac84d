#!/bin/sh
# Runs one GDB script against a program in QEMU under a time limit, with the emulator's
# arguments of every run of the test kernel (firmware/scenarios.py's qemu-args for the build
# RIMU_E2E_BUILD, its core's board; without it the Cortex-M4F's).
# Usage: run_gdb.sh SECONDS ELF SCRIPT [GDB options...]; the script's settings come from the
# environment (RIMU_OSA_PLUGIN, RIMU_OSA_LIBRARY and what the script reads itself). GDB's batch
# mode ends with 0 even when a script raised: a script that does not quit with its own code
# ends with 3.
set -eu
seconds=$1 elf=$2 script=$3
shift 3
here=$(dirname "$0")
qemu_args=$(cd "$here/../../firmware" && python3 scenarios.py qemu-args ${RIMU_E2E_BUILD:-})
exec timeout -k 5 "$seconds" gdb-multiarch -nx -batch -q \
  -ex "set pagination off" -ex "set confirm off" \
  -ex "file $elf" \
  -ex "target remote | exec qemu-system-arm $qemu_args -S -gdb stdio -kernel $elf" \
  "$@" -x "$script" -ex "quit 3"
