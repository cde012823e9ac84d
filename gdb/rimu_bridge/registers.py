"""The host register numbering the plugin uses, mapped to the register names GDB knows."""

# (host register number, name shown to people and in JSON, GDB register name)
HOST_REGISTERS = tuple(
    [(n, "r%d" % n, "r%d" % n) for n in range(13)]
    + [(13, "sp", "sp"), (14, "lr", "lr"), (15, "pc", "pc"), (16, "xpsr", "xpsr")]
    + [(17 + n, "s%d" % n, "s%d" % n) for n in range(32)]
    + [(49, "fpscr", "fpscr"), (50, "msp", "msp"), (51, "psp", "psp"),
       (52, "primask", "primask"), (53, "basepri", "basepri"),
       (54, "faultmask", "faultmask"), (55, "control", "control")]
)

BY_NUMBER = {number: (name, gdb_name) for number, name, gdb_name in HOST_REGISTERS}
BY_NAME = {name: number for number, name, _ in HOST_REGISTERS}

# The registers a switched-out task's backtrace needs in the CPU: r0 to r12, sp, lr, pc, xPSR.
UNWIND_REGISTERS = tuple(range(17))

FLOAT_FIRST, FLOAT_LAST = 17, 48


def is_float(number):
    return FLOAT_FIRST <= number <= FLOAT_LAST
