#!/bin/sh
# Runs one GDB script against a test-kernel ELF in QEMU behind rimu-gdbserver, under a time limit.
# Usage: run_threads_test.sh SECONDS SERVER ELF SCRIPT; QEMU's arguments come from
# firmware/scenarios.py, for the build RIMU_E2E_BUILD (its core's board; without it the
# Cortex-M4F's). A script that does not quit with its own code ends with 3. With
# RIMU_STUB_DIALECT set, QEMU sits behind stub_dialects.py answering as that probe's server.
set -eu
seconds=$1 server=$2 elf=$3 script=$4
here=$(dirname "$0")
qemu_args=$(cd "$here/../../firmware" && python3 scenarios.py qemu-args ${RIMU_E2E_BUILD:-})
adapter=
if [ -n "${RIMU_STUB_DIALECT:-}" ]; then
  adapter="python3 $here/stub_dialects.py $RIMU_STUB_DIALECT "
fi
exec timeout -k 5 "$seconds" gdb-multiarch -nx -batch -q \
  -ex "set pagination off" -ex "set confirm off" \
  -ex "file $elf" \
  -ex "target remote | $server --elf $elf --remote '| ${adapter}qemu-system-arm $qemu_args -S -gdb stdio -kernel $elf'" \
  -x "$script" -ex "quit 3"
