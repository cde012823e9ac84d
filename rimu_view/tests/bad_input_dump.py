"""GDB's side of the bad-input check: the test kernel stopped at its task-level stop, saved as
raw RAM with the register text and as a core file, for rimu-view to be given spoilt copies of.
Runs inside gdb-multiarch through gdb/tests/run_gdb.sh; RIMU_VIEW_WORK names the folder."""

import os
import re

import gdb

WORK = os.environ["RIMU_VIEW_WORK"]


def path(name):
    return os.path.join(WORK, name)


def ram_range():
    """The lowest and highest address of the program's sections in RAM (0x20000000 up)."""
    spans = []
    for line in gdb.execute("info files", to_string=True).splitlines():
        found = re.match(r"\s*0x([0-9a-f]+) - 0x([0-9a-f]+) is (\S+)", line)
        if found and int(found.group(1), 16) >= 0x20000000:
            spans.append((int(found.group(1), 16), int(found.group(2), 16)))
    return min(s for s, _ in spans), max(e for _, e in spans)


gdb.execute("break rimu_stop_task_level", to_string=True)
gdb.execute("continue", to_string=True)
start, end = ram_range()
gdb.execute("dump binary memory %s 0x%x 0x%x" % (path("ram.bin"), start, end), to_string=True)
with open(path("ram.txt"), "w") as out:
    out.write("0x%x\n" % start)
with open(path("regs.txt"), "w") as out:
    out.write(gdb.execute("info all-registers", to_string=True))
gdb.execute("gcore %s" % path("stop.core"), to_string=True)
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass  # the stub may be gone already: its end is no finding
gdb.execute("quit 0")
