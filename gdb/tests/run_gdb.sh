#!/bin/sh
# Runs one GDB script against a program in QEMU (mps2-an386, Cortex-M4F), under a time limit.
# Usage: run_gdb.sh SECONDS ELF SCRIPT [GDB options...]; the script's settings come from the
# environment (RIMU_OSA_PLUGIN, RIMU_OSA_LIBRARY and what the script reads itself). GDB's batch
# mode ends with 0 even when a script raised: a script that does not quit with its own code
# ends with 3.
set -eu
seconds=$1 elf=$2 script=$3
shift 3
exec timeout -k 5 "$seconds" gdb-multiarch -nx -batch -q \
  -ex "set pagination off" -ex "set confirm off" \
  -ex "file $elf" \
  -ex "target remote | exec qemu-system-arm -M mps2-an386 -cpu cortex-m4 -icount shift=4,sleep=off -semihosting-config enable=on,target=native -S -gdb stdio -display none -serial null -monitor none -kernel $elf" \
  "$@" -x "$script" -ex "quit 3"
