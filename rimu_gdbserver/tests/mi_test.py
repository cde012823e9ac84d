"""GDB/MI through rimu-gdbserver, as an IDE drives it: -thread-info gives every task with its
name and details, -stack-list-frames --thread N each task's frames, and -thread-select N then
-data-list-register-values the task's own registers.

Usage: mi_test.py SERVER ELF (plain Python 3; QEMU's arguments from firmware/scenarios.py).
Environment: RIMU_E2E_BUILD, RIMU_E2E_STOP. Exit status 0 when every check passed."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
import scenarios  # noqa: E402
from mi import Mi  # noqa: E402

SERVER, ELF = sys.argv[1], sys.argv[2]
BUILD, STOP = os.environ["RIMU_E2E_BUILD"], os.environ["RIMU_E2E_STOP"]
STOP_POINT = scenarios.stop_point(BUILD, STOP)
failures = []
checked = [0]


def check(label, got, want):
    checked[0] += 1
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


def extra_text(task):
    """The details GDB gives a task's thread: status, pended-on object, priority."""
    status = scenarios.task_status(BUILD, STOP, task)
    text = ("Running" if task["name"] == STOP_POINT.get("running") and status == 0
            else scenarios.STATUS_TEXT[status])
    text += " on %s" % task["pended_on"] if "pended_on" in task else ""
    holder = scenarios.mutex_holder(task["name"])
    text += ", owned by %s" % holder if holder else ""
    return text + ", priority %d" % scenarios.shown_priority(task["priority"])


qemu = "qemu-system-arm %s -S -gdb stdio -kernel %s" % (" ".join(scenarios.qemu_args(BUILD)), ELF)
mi = Mi(["gdb-multiarch", "-i", "mi", "-nx", "-q", ELF])
mi.run("-gdb-set confirm off")
mi.run('-interpreter-exec console "target remote | %s --elf %s --remote \\"| %s\\""'
       % (SERVER, ELF, qemu))
mi.run("-break-insert %s" % STOP_POINT["symbol"])
mi.resume("-exec-continue")
mi.run("-break-delete")

_, info = mi.run("-thread-info")
threads = info["threads"]
if STOP_POINT.get("target_init_refused"):
    # Before the kernel is up the CPU is the one thread.
    check("threads at start-up", [t.get("name") for t in threads], ["CPU"])
tasks = [] if STOP_POINT.get("target_init_refused") else scenarios.tasks(BUILD)
by_name = {}
for t in threads:
    by_name.setdefault(t.get("name"), []).append(t)
for task in tasks:
    rows = by_name.get(task["name"], [])
    check("-thread-info %s" % task["name"], len(rows), 1)
    if rows:
        check("%s details" % task["name"], rows[0].get("details"), extra_text(task))
        check("%s state" % task["name"], rows[0].get("state"), "stopped")
check("current thread is listed", info["current-thread-id"] in [t["id"] for t in threads], True)

# Register numbers as GDB/MI gives them: the names by -data-list-register-names.
_, names = mi.run("-data-list-register-names")
number = {name: str(i) for i, name in enumerate(names["register-names"]) if name}

for task in tasks:
    rows = by_name.get(task["name"], [])
    if not rows:
        continue
    thread = rows[0]["id"]
    frames = scenarios.expected_frames(BUILD, STOP, task)
    if frames is not None:
        _, stack = mi.run("-stack-list-frames --thread %s" % thread)
        check("-stack-list-frames %s" % task["name"],
              [f.get("func") for f in stack["stack"]], frames + [scenarios.TASK_OUTERMOST_FRAME])
    want = {r: v for r, v in scenarios.expected_registers(BUILD, STOP, task).items()
            if isinstance(v, int) and r in number}
    if not want:
        continue
    mi.run("-thread-select %s" % thread)
    _, values = mi.run("-data-list-register-values x %s"
                       % " ".join(number[r] for r in sorted(want)))
    got = {v["number"]: v["value"] for v in values["register-values"]}
    for r, v in want.items():
        check("%s %s" % (task["name"], r), got.get(number[r]), "0x%x" % v)

mi.close()
for line in failures:
    print("FAIL", line)
print("gdbserver MI %s %s: %d checks, %d failures" % (BUILD, STOP, checked[0], len(failures)))
sys.exit(1 if failures else 0)
