"""The host register numbering the plugin uses (host/cortex_m/host_registers.json, the data the
C++ hosts are built with), mapped to the register names GDB knows."""

from . import data_files

_NAMES = data_files.load("host_registers.json", "host/cortex_m",
                         "the host register numbering")["registers"]

# (host register number, name shown to people and in JSON, GDB register name): a register's
# number is its place in the data file, and GDB knows it by the same name.
HOST_REGISTERS = tuple((number, name, name) for number, name in enumerate(_NAMES))

BY_NUMBER = {number: (name, gdb_name) for number, name, gdb_name in HOST_REGISTERS}
BY_NAME = {name: number for number, name, _ in HOST_REGISTERS}

# The registers a switched-out task's backtrace needs in the CPU: r0 to r12, sp, lr, pc, xPSR.
UNWIND_REGISTERS = tuple(range(BY_NAME["xpsr"] + 1))

FLOAT_FIRST, FLOAT_LAST = BY_NAME["s0"], BY_NAME["s31"]


def is_float(number):
    return FLOAT_FIRST <= number <= FLOAT_LAST
