"""A session of the GDB bridge recorded at a stop of a test-kernel run under QEMU, with the CPU's
registers and RAM there. Run by gdb-multiarch after `target remote | qemu...`; $RIMU_STOP names
the function to stop in, $RIMU_BRIDGE the bridge's rimu.py, $RIMU_PLUGIN the plugin, and
$RIMU_OUT the folder that receives `session.rec`, `registers` (in the host's numbering, r0 to
fpscr, one a line, hex) and `ram.bin` (from 0x20000000)."""

import os

import gdb

out = os.environ["RIMU_OUT"]
gdb.execute("source " + os.environ["RIMU_BRIDGE"], to_string=True)
gdb.execute("set rimu plugin " + os.environ["RIMU_PLUGIN"], to_string=True)
gdb.execute("break " + os.environ["RIMU_STOP"], to_string=True)
gdb.execute("continue", to_string=True)
with open(os.path.join(out, "registers"), "w") as f:
    for name in ["r%d" % i for i in range(13)] + ["sp", "lr", "pc", "xpsr"]:
        f.write("%x\n" % (int(gdb.parse_and_eval("$" + name)) & 0xFFFFFFFF))
    # s0 to s31 as their bits, then fpscr: the host's numbers 17 to 49.
    for i in range(32):
        f.write("%x\n" % (int(gdb.parse_and_eval("$s%d" % i).format_string(format="x"), 16)
                          & 0xFFFFFFFF))
    f.write("%x\n" % (int(gdb.parse_and_eval("$fpscr")) & 0xFFFFFFFF))
gdb.execute("dump binary memory %s 0x20000000 0x20040000" % os.path.join(out, "ram.bin"))
gdb.execute("rimu record " + os.path.join(out, "session.rec"), to_string=True)
for command in ("rimu objects --json", "rimu current", "rimu regs ctrl"):
    try:
        gdb.execute(command, to_string=True)
    except gdb.error:
        pass
gdb.execute("rimu record stop", to_string=True)
gdb.execute("kill", to_string=True)
gdb.execute("quit 0")
