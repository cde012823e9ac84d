"""At a stop point of a test-kernel run under QEMU: the CPU's registers, RAM and GDB's frames.
Run by gdb-multiarch after `target remote | qemu...`; $RIMU_STOP names the function to stop in
and $RIMU_OUT the folder that receives `registers` (r0..r15 one a line, hex), `ram.bin`
(from 0x20000000 to $RIMU_RAM_END, 0x20040000 without it) and `frames` (each frame's procedure
name, "-" for none, newest first)."""

import os

import gdb

out = os.environ["RIMU_OUT"]
gdb.execute("break " + os.environ["RIMU_STOP"], to_string=True)
gdb.execute("continue", to_string=True)
with open(os.path.join(out, "registers"), "w") as f:
    for name in ["r%d" % i for i in range(13)] + ["sp", "lr", "pc"]:
        f.write("%x\n" % (int(gdb.parse_and_eval("$" + name)) & 0xFFFFFFFF))
gdb.execute("dump binary memory %s 0x20000000 %s" % (os.path.join(out, "ram.bin"),
                                                    os.environ.get("RIMU_RAM_END", "0x20040000")))
with open(os.path.join(out, "frames"), "w") as f:
    frame = gdb.newest_frame()
    while frame is not None:
        f.write("%s\n" % (frame.name() or "-"))
        frame = frame.older()
gdb.execute("kill", to_string=True)
gdb.execute("quit 0")
