"""GDB's side of the crash-dump generator: runs the test kernel to its fault stop with one crash
kind chosen, and saves the stop as a core file (the bridge's rimu dump, with the fault status
registers) and as raw images with GDB's register text, plus the addresses of the task fields
the generator varies. Runs inside gdb-multiarch through gdb/tests/run_gdb.sh.

Environment: CRASH_KIND (app_crash_kind's value), CRASH_OUT (the folder the files go to),
RIMU_OSA_PLUGIN (the plugin the bridge starts)."""

import json
import os
import re
import sys

import gdb

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
gdb.execute("source %s" % os.path.join(HERE, "..", "..", "gdb", "rimu.py"))
from rimu_bridge import commands  # noqa: E402

OUT = os.environ["CRASH_OUT"]
KIND = int(os.environ["CRASH_KIND"])
# The fault status registers CFSR, HFSR, MMFAR and BFAR (with the reserved word between).
SCB_FAULT_RANGE = (0xE000ED28, 20)


def value(expression):
    return int(gdb.parse_and_eval(expression)) & 0xFFFFFFFF


def ram_range():
    """The lowest and highest address of the program's sections in RAM (0x20000000 up)."""
    spans = []
    for line in gdb.execute("info files", to_string=True).splitlines():
        found = re.match(r"\s*0x([0-9a-f]+) - 0x([0-9a-f]+) is (\S+)", line)
        if found and int(found.group(1), 16) >= 0x20000000:
            spans.append((int(found.group(1), 16), int(found.group(2), 16)))
    return min(s for s, _ in spans), max(e for _, e in spans)


gdb.execute("break main", to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("set var app_crash_kind = %d" % KIND, to_string=True)
gdb.execute("break rimu_stop_fault", to_string=True)
gdb.execute("continue", to_string=True)

os.makedirs(OUT, exist_ok=True)
gdb.execute("rimu dump %s --force --ram-region 0x%x:%d"
            % (os.path.join(OUT, "stop.core"), SCB_FAULT_RANGE[0], SCB_FAULT_RANGE[1]),
            to_string=True)
raw = os.path.join(OUT, "stop.raw")
os.makedirs(raw, exist_ok=True)
start, end = ram_range()
for base, stop in ((start, end), (SCB_FAULT_RANGE[0], SCB_FAULT_RANGE[0] + SCB_FAULT_RANGE[1])):
    gdb.execute("dump binary memory %s 0x%x 0x%x" % (os.path.join(raw, "0x%08x.bin" % base),
                                                       base, stop), to_string=True)
with open(os.path.join(raw, "regs.txt"), "w") as out:
    out.write(gdb.execute("info all-registers", to_string=True))

# The fields a variation may change: every filler task's status, priorities and run count,
# and two objects' counts. None of them is the faulting task's.
tasks = value("rimu_kernel_sched_info.static_task_array[0]")  # noqa: F841 (the kernel is up)
faulter = value("rimu_kernel_fault_info.task")
fields = []
slots = int(gdb.parse_and_eval("sizeof(rimu_kernel_sched_info.static_task_array) / "
                               "sizeof(rimu_kernel_sched_info.static_task_array[0])"))
for slot in range(slots):
    task = "rimu_kernel_sched_info.static_task_array[%d]" % slot
    if value(task) == 0 or value(task) == faulter:
        continue
    name = gdb.parse_and_eval("%s->core.name" % task).string()
    if not name.startswith("fill_"):
        continue
    fields.append(dict(address=value("&%s->status" % task), size=1, values=[0, 2, 3]))
    fields.append(dict(address=value("&%s->run_count" % task), size=4, values=list(range(1, 50))))
    priorities = list(range(1, 30))
    fields.append(dict(address=value("&%s->static_priority" % task), size=1, values=priorities,
                       same_as_next=True))
    fields.append(dict(address=value("&%s->active_priority" % task), size=1, values=priorities))
fields.append(dict(address=value("&sem_ready.count"), size=4, values=list(range(0, 10))))
fields.append(dict(address=value("&events.flags"), size=4, values=list(range(0, 256))))
with open(os.path.join(OUT, "fields.json"), "w") as out:
    json.dump(dict(ram_start=start, fields=fields), out)

commands.BRIDGE.end_session()
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass  # QEMU may already be gone
gdb.execute("quit 0")
