"""GDB's side of the bad-input check: the test kernel stopped at its task-level stop, saved as
raw RAM with the register text and as a core file, for rimu-view to be given spoilt copies of.
Runs inside gdb-multiarch through gdb/tests/run_gdb.sh; RIMU_VIEW_WORK names the folder."""

import os
import sys

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename)))
from gdb_ram import ram_range  # noqa: E402

WORK = os.environ["RIMU_VIEW_WORK"]


def path(name):
    return os.path.join(WORK, name)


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
