"""Execution through rimu-gdbserver, as a user drives GDB across several stops of one run: a
breakpoint hit in a task names that task's thread (also when the step over it faults), a
thread-specific breakpoint stops only in
its thread (GDB steps over the other threads' hits), stepping while a switched-out task's thread
is selected steps the CPU and says so once, and the thread list of a later stop shows what
changed meanwhile.

Usage: execution_test.py SERVER ELF (plain Python 3; QEMU's arguments from firmware/scenarios.py).
Environment: RIMU_E2E_BUILD. Exit status 0 when every check passed."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
import scenarios  # noqa: E402
from mi import Mi  # noqa: E402

SERVER, ELF = sys.argv[1], sys.argv[2]
BUILD = os.environ["RIMU_E2E_BUILD"]
TASKS = scenarios.tasks(BUILD)
SLOT = {t["name"]: t["slot"] for t in TASKS}
failures = []
task_id = {}  # thread name -> the id the server gives it (the task's address)

# The tasks the test kernel's control task wakes after the fault; each calls app_finish and then
# returns from its entry function, so the kernel shows it as exited at the program's end.
WOKEN = ("sleeper", "q_rx", "sem_wait", "flag_wait", "bpool_wait", "pi_low", "pi_high",
         "mpool_wait", "align", "fp_wait")
# Switched out at the task-level stop, waiting at its kernel call: its thread is selected for
# the steps, and its calls of app_finish are the ones the thread-specific breakpoint is for.
OTHER = "sem_wait"
STEP_NOTE = ('rimu-gdbserver: "%s" is switched out; only the CPU can step, so the step runs the '
             "thread on the CPU\n" % OTHER)


def check(label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


def threads():
    """{GDB number: (name, details)} of the thread list, and the current thread's number."""
    _, info = mi.run("-thread-info")
    rows = {int(t["id"]): (t.get("name"), t.get("details")) for t in info["threads"]}
    for t in info["threads"]:
        task_id[t.get("name")] = int(t["target-id"].rpartition(".")[2]) & 0xFFFFFFFF
    return rows, int(info["current-thread-id"])


def resume(command):
    """Runs a CLI command that resumes the target and waits for the stop; (GDB's console text,
    the target's console output (O packets) as a list of texts)."""
    mark = len(mi.streams)
    mi.resume('-interpreter-exec console "%s"' % command)
    shown = mi.streams[mark:]
    return ("".join(text for kind, text in shown if kind == "~"),
            [text for kind, text in shown if kind == "@"])


def evaluate(expression, thread=None):
    where = " --thread %d" % thread if thread is not None else ""
    _, out = mi.run("-data-evaluate-expression%s \"%s\"" % (where, expression))
    return int(out["value"].split()[0], 0) & 0xFFFFFFFF


def hit_line(number, name, breakpoint, function):
    return '\nThread %d "%s" hit Breakpoint %d, %s (' % (number, name, breakpoint, function)


qemu = "qemu-system-arm %s -S -gdb stdio -kernel %s" % (" ".join(scenarios.qemu_args(BUILD)), ELF)
mi = Mi(["gdb-multiarch", "-i", "mi", "-nx", "-q", ELF])
mi.run("-gdb-set confirm off")
mi.run('-interpreter-exec console "target remote | %s --elf %s --remote \\"| %s\\""'
       % (SERVER, ELF, qemu))

# The task-level stop: the control task hits the breakpoint, and the stop names its thread.
mi.run("-break-insert rimu_stop_task_level")
shown, _ = resume("continue")
mi.run("-break-delete")
before, current = threads()
number = {name: n for n, (name, _) in before.items()}
check("tasks at the task-level stop", sorted(number), sorted(SLOT))
check("stop in ctrl", current, number.get("ctrl"))
check("hit in ctrl", hit_line(number.get("ctrl", 0), "ctrl", 1, "rimu_stop_task_level") in shown,
      True)

# Two steps with a switched-out task's thread selected: the CPU steps (the control task moves
# on, the other task stays where it waits), and the server says so once.
other_pc = evaluate("$pc", number[OTHER])
ctrl_pc = evaluate("$pc", number["ctrl"])
notes = []
for _ in range(2):
    mi.run("-thread-select %d" % number[OTHER])
    _, target_output = resume("stepi")
    notes += target_output
    _, current = threads()
    check("stepped thread", current, number["ctrl"])
check("the step note, once over two steps", notes.count(STEP_NOTE), 1)
check("%s did not move" % OTHER, evaluate("$pc", number[OTHER]), other_pc)
check("ctrl moved", evaluate("$pc", number["ctrl"]) != ctrl_pc, True)

# A breakpoint hit in a task names the task's thread. Continuing from it GDB steps that thread
# alone over the breakpoint, into the fault the load raises, and takes the stop only in the
# same thread (any other is an internal error of GDB's): the task, now switched out.
FAULT_FUNCTION = scenarios.stop_point(BUILD, "fault")["fault"]["function"]  # the core's fault
mi.run("-break-insert %s" % FAULT_FUNCTION)
shown, _ = resume("continue")
_, current = threads()
check("stop in faulter", current, number["faulter"])
check("hit in faulter", hit_line(number["faulter"], "faulter", 2, FAULT_FUNCTION) in shown, True)

# A breakpoint for one thread: other woken tasks reach app_finish first and GDB steps over their
# hits without a word; the stop is in that thread, in its own call (its slot the argument).
mi.run("-break-insert -p %d app_finish" % number[OTHER])
shown, _ = resume("continue")
_, current = threads()
check("thread-specific stop", current, number[OTHER])
check("hit in %s" % OTHER, shown.count("hit Breakpoint"), 1)
check("hit line", hit_line(number[OTHER], OTHER, 3, "app_finish") in shown, True)
check("slot of the call", evaluate("slot"), SLOT[OTHER])
finished_first = [n for n in WOKEN if evaluate("app_done[%d]" % SLOT[n]) == 1]
check("others reached app_finish first", finished_first != [], True)
mi.run("-break-delete")

# A plain breakpoint: the next task that calls app_finish, named by its thread.
mi.run("-break-insert app_finish")
shown, _ = resume("continue")
_, current = threads()
slot = evaluate("slot")
name = [t["name"] for t in TASKS if t["slot"] == slot][0]
check("stop in the caller's thread", current, number.get(name))
check("hit line", hit_line(number.get(name, 0), name, 4, "app_finish") in shown, True)
mi.run("-break-delete")

# The program's end: the kernel creates and deletes no task after start, so the same threads
# (the same numbers) remain; what changed is their status.
mi.run("-break-insert rimu_cpu_exit")
resume("continue")
after, current = threads()
check("same threads at the end", {n: r[0] for n, r in after.items()},
      {n: r[0] for n, r in before.items()})
check("stop in ctrl at the end", current, number["ctrl"])
for n, (name, details) in sorted(after.items()):
    if name in WOKEN or name == "faulter":
        check("%s at the end" % name, (details or "").split(",")[0], "Exited")
    elif name != "ctrl":
        check("%s unchanged" % name, details, before[n][1])
# The faulting task's thread is its RIMU_TASK: the kernel ended it with the fault's exit code.
check("faulter's exit code", evaluate("((RIMU_TASK *)%d)->exit_code" % task_id["faulter"]), 0xFA17)

mi.close()
for line in failures:
    print("FAIL", line)
print("gdbserver execution %s: %d failures" % (BUILD, len(failures)))
sys.exit(1 if failures else 0)
