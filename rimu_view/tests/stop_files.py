"""GDB's side of the view check: at one stop of the test kernel, what the GDB bridge shows and
records, and the stop saved the ways plain GDB can save it (raw RAM and the register text, a
core file). Runs inside gdb-multiarch through gdb/tests/run_gdb.sh.

Environment: RIMU_VIEW_SYMBOL (the stop point's function), RIMU_VIEW_WORK (the folder the files
go to), RIMU_VIEW_CORE (0: no core file), RIMU_OSA_PLUGIN (the plugin the bridge starts)."""

import json
import os
import sys

import gdb

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
gdb.execute("source %s" % os.path.join(HERE, "..", "..", "gdb", "rimu.py"))
from rimu_bridge import commands  # noqa: E402

sys.path.insert(0, HERE)
from gdb_ram import ram_range  # noqa: E402

WORK = os.environ["RIMU_VIEW_WORK"]


def path(name):
    return os.path.join(WORK, name)


def last_json(command):
    """The JSON document a view command prints last (the plugin's messages come first)."""
    text = gdb.execute(command, to_string=True).strip().splitlines()
    return json.loads(text[-1]) if text else None


gdb.execute("break %s" % os.environ["RIMU_VIEW_SYMBOL"], to_string=True)
gdb.execute("continue", to_string=True)

views = {}
gdb.execute("rimu record %s" % path("bridge.rec"), to_string=True)
for name, command in (("tasks", "rimu tasks --json"), ("objects", "rimu objects --json")):
    try:
        views[name] = last_json(command)
    except gdb.error as error:
        views[name] = {"error": str(error)}
tasks = (views["tasks"] or {}).get("objects", {}).get("tasks", {}).get("rows", [])
views["registers"] = {}
for task in tasks:
    views["registers"][task["id"]] = last_json("rimu regs %s --json" % task["id"])
gdb.execute("rimu record stop", to_string=True)
with open(path("bridge_views.json"), "w") as out:
    json.dump(views, out)

start, end = ram_range()
gdb.execute("dump binary memory %s 0x%x 0x%x" % (path("ram.bin"), start, end), to_string=True)
with open(path("ram.txt"), "w") as out:
    out.write("0x%x\n" % start)
with open(path("regs.txt"), "w") as out:
    out.write(gdb.execute("info all-registers", to_string=True))
# gcore saves the stack above sp besides the program's sections: with sp outside them (the
# start-up code's and a fault handler's main stack at the top of the board's RAM) it reads up to
# a hundred megabytes, so the core is made only where sp is in the program's RAM.
sp = int(gdb.parse_and_eval("$sp")) & 0xFFFFFFFF
if start <= sp < end and os.environ.get("RIMU_VIEW_CORE", "1") == "1":
    gdb.execute("gcore %s" % path("stop.core"), to_string=True)
elif os.path.exists(path("stop.core")):
    os.remove(path("stop.core"))

commands.BRIDGE.end_session()
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass  # QEMU may already be gone: the stub's end is not this script's concern
gdb.execute("quit 0")
