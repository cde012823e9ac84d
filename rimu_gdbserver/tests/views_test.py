"""rimu-gdbserver's monitor views against the GDB bridge's, both through the server at the same
stop: `monitor rimu tasks|objects [TYPE]|regs TASK|check [--json]` print the bridge's tables
and text, and JSON documents equal to its own; at the fault stop `monitor rimu fault` names the
faulting task, its instruction and its backtrace.

Run inside gdb-multiarch with the bridge loaded (see run_threads_test.sh). Environment:
RIMU_E2E_BUILD, RIMU_E2E_STOP, RIMU_OSA_PLUGIN (the bridge's plugin)."""

import json
import os
import sys

import gdb

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
import scenarios  # noqa: E402

BUILD, STOP = os.environ["RIMU_E2E_BUILD"], os.environ["RIMU_E2E_STOP"]
failures = []
TYPES = ["tasks", "timers", "mutexes", "semaphores", "queues", "event-flags", "block-pools",
         "memory-pools"]


def check(label, got, want):
    if got != want:
        failures.append("%s: got %.300r, want %.300r" % (label, got, want))


MESSAGE = ("Error: ", "Warning: ", "Info: ")


def split_messages(text):
    """(the plugin's message lines, sorted; the rest): the bridge shows a message where it
    comes during the walk, the server before the view."""
    lines = text.splitlines(True)
    return (sorted(l for l in lines if l.startswith(MESSAGE)),
            "".join(l for l in lines if not l.startswith(MESSAGE)))


def run(command):
    try:
        return gdb.execute(command, to_string=True)
    except gdb.error as e:
        return "error: %s" % e


gdb.execute("source %s" % os.path.join(HERE, "..", "..", "gdb", "rimu.py"))
gdb.execute("break %s" % scenarios.stop_point(BUILD, STOP)["symbol"], to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("delete", to_string=True)
names = [t["name"] for t in scenarios.tasks(BUILD)]
views = ["tasks", "objects", "check"] + ["objects " + t for t in TYPES] + \
    ["regs " + n for n in (names[0], "sem_wait", "fp_wait", names[-1])]
for view in views:
    bridge = split_messages(run("rimu " + view))
    server = split_messages(run("monitor rimu " + view))
    check("%s text" % view, server, bridge)
    bridge = split_messages(run("rimu %s --json" % view))
    server = split_messages(run("monitor rimu %s --json" % view))
    check("%s messages" % view, server[0], bridge[0])
    try:
        check("%s JSON" % view, json.loads(server[1]), json.loads(bridge[1]))
    except ValueError:
        check("%s JSON" % view, server[1], bridge[1])

# The fault view at the fault stop: the faulting task, the instruction and its backtrace.
fault = scenarios.stop_point(BUILD, STOP).get("fault")
if fault:
    text = run("monitor rimu fault")
    check("fault: the task", "Faulting task: " in text and "(%s)" % fault["task"] in text, True)
    check("fault: the instruction", "in %s\n" % fault["function"] in text, True)
    check("fault: a stack overflow",
          "Stack overflow: the task " in text and
          "(%s) went below its stack limit\n" % fault["task"] in text, fault["stack_overflow"])
    frames = [line.split(" in ")[-1] for line in text.splitlines() if line.startswith("#")]
    check("fault: backtrace", frames, fault["task_frames"] + [scenarios.TASK_OUTERMOST_FRAME])
    document = json.loads(run("monitor rimu fault --json"))
    check("fault JSON: the task", document["task"]["name"], fault["task"])

for line in failures:
    print("FAIL", line)
print("gdbserver views %s %s: %d views, %d failures" % (BUILD, STOP, len(views), len(failures)))
sys.stdout.flush()
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass  # the stub may be gone already: its end is no finding
gdb.execute("quit %d" % (1 if failures else 0))
