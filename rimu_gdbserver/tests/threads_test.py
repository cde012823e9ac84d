"""GDB drives QEMU through rimu-gdbserver: every task a thread with its name, status, registers
and backtrace; registers written in a switched-out task's thread reach the task.

Run inside gdb-multiarch (see run_threads_test.sh). Environment: RIMU_E2E_BUILD, RIMU_E2E_STOP
(names from firmware/scenarios.py)."""

import os
import re
import sys

import gdb

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
sys.path.insert(0, HERE)
import scenarios  # noqa: E402
from gdb_script import Checks, frame_names  # noqa: E402

BUILD, STOP = os.environ["RIMU_E2E_BUILD"], os.environ["RIMU_E2E_STOP"]
STOP_POINT = scenarios.stop_point(BUILD, STOP)
CHECKS = Checks("gdbserver %s %s" % (BUILD, STOP))
check, finish = CHECKS.check, CHECKS.finish

# Where a switched-out task's saved pc points, and the function bt shows there.
WAIT_FUNCTION = {"app_regs_svc_return": "app_regs_svc", "app_spin_loop": "app_regs_spin"}
CORE = ["r%d" % i for i in range(13)] + ["sp", "lr", "pc"]


def value(expression):
    return int(gdb.parse_and_eval(expression)) & 0xFFFFFFFF


def register_bits(name):
    """A register of the selected thread by its bits; None when GDB shows it unavailable."""
    try:
        # As the stub spells it ("xPSR"); GDB matches architecture names whatever their case.
        name = {r.lower(): r for r in GDB_REGISTERS}.get(name, name)
        raw = gdb.selected_frame().read_register(name)
        return int(raw.format_string(format="x"), 16) & 0xFFFFFFFF
    except (ValueError, gdb.error):
        return None


def thread_rows():
    """The thread list as {GDB number: (name, extra text)}."""
    gdb.execute("info threads", to_string=True)  # brings the list up to date
    return {t.num: (t.name, t.details) for t in gdb.selected_inferior().threads()}


gdb.execute("break %s" % STOP_POINT["symbol"], to_string=True)
gdb.execute("continue", to_string=True)
stopped_in = gdb.selected_thread().name  # GDB selects the thread the stop reply names
gdb.execute("delete", to_string=True)
rows = thread_rows()

if STOP_POINT.get("target_init_refused"):
    # Before the kernel is up the CPU is the one thread.
    check("threads at start-up", [r[0] for r in rows.values()], ["CPU"])
    check("the CPU's text at start-up", [r[1] for r in rows.values()], ["kernel not up"])
    finish()

expected = scenarios.tasks(BUILD)
by_name = {}
for number, (name, extra) in rows.items():
    by_name.setdefault(name, []).append(number)
for t in expected:
    check("thread of %s" % t["name"], len(by_name.get(t["name"], [])), 1)
# Nothing but the tasks and the handler's thread: none the stub reports of its own.
check("threads that are no task", sorted(set(by_name) - {t["name"] for t in expected}
                                         - {"Handler mode"}), [])
if STOP_POINT["interrupt_level"] > 0:
    check("handler thread", len(by_name.get("Handler mode", [])), 1)
    check("stop names the handler", stopped_in, "Handler mode")
else:
    check("stop names the running task", stopped_in, STOP_POINT["running"])

# Status and priority as the plugin gives them, in each thread's extra text.
for t in expected:
    numbers = by_name.get(t["name"])
    if not numbers:
        continue
    status = scenarios.task_status(BUILD, STOP, t)
    text = ("Running" if t["name"] == STOP_POINT["running"] and status == 0
            else scenarios.STATUS_TEXT[status])
    text += " on %s" % t["pended_on"] if "pended_on" in t else ""
    holder = scenarios.mutex_holder(t["name"])
    text += ", owned by %s" % holder if holder else ""
    text += ", priority %d" % scenarios.shown_priority(t["priority"])
    check("%s extra" % t["name"], rows[numbers[0]][1], text)

# Every task's registers in its own thread, and its backtrace.
GDB_REGISTERS = {r.name for r in gdb.selected_frame().architecture().registers()}
for t in expected:
    numbers = by_name.get(t["name"])
    want = scenarios.expected_registers(BUILD, STOP, t)
    if not numbers:
        continue
    gdb.execute("thread %d" % numbers[0], to_string=True)
    for reg, expected_value in want.items():
        if reg in ("msp", "psp", "primask", "basepri", "faultmask", "control"):
            continue  # not in QEMU's register set
        if reg not in {r.lower() for r in GDB_REGISTERS}:
            continue  # a stub without a description: GDB's default set has no FP registers
        if isinstance(expected_value, str):
            expected_value = value(expected_value)
        check("%s %s" % (t["name"], reg), register_bits(reg), expected_value)
    xpsr = scenarios.xpsr_check(BUILD, STOP, t)
    if xpsr is not None:
        bits = register_bits("xpsr")
        check("%s xpsr bits" % t["name"], bits is not None and bits & xpsr[0], xpsr[1])
    if t.get("pc") in WAIT_FUNCTION and t.get("regs") == "loaded" and want:
        first = gdb.execute("bt 1", to_string=True).splitlines()[0]
        check("bt %s" % t["name"], WAIT_FUNCTION[t["pc"]] in first, True)
    # A task that blocked the ordinary way: every frame from the kernel call to its entry
    # function, then the kernel's task shell.
    frames = scenarios.expected_frames(BUILD, STOP, t)
    if frames is not None:
        check("bt %s" % t["name"], frame_names(),
              frames + [scenarios.TASK_OUTERMOST_FRAME])

# At the fault stop the handler's thread runs through the exception entry into the task.
fault = STOP_POINT.get("fault")
if fault:
    gdb.execute("thread %d" % by_name["Handler mode"][0], to_string=True)
    check("bt Handler mode", frame_names(),
          [f if f != "rimu_cpu_interrupt" else "<signal handler called>"
           for f in fault["cpu_frames"]] + [scenarios.TASK_OUTERMOST_FRAME])

# thread apply all bt ends, one backtrace per thread.
out = gdb.execute("thread apply all bt", to_string=True)
check("thread apply all bt", out.count("\nThread ") + out.startswith("Thread "), len(rows))

# A register written in a switched-out task's thread is what the task finds when it resumes.
if STOP_POINT["interrupt_level"] == 0:
    t = [t for t in expected if t["name"] == "sem_wait"][0]
    gdb.execute("thread %d" % by_name["sem_wait"][0], to_string=True)
    gdb.execute("set var $r5 = 0x5EED0005")
    check("read back", register_bits("r5"), 0x5EED0005)
    gdb.execute("set var app_task_regs[%d].r[5] = 0x5EED0005" % t["slot"])
    gdb.execute("break rimu_cpu_exit", to_string=True)
    gdb.execute("continue", to_string=True)
    check("seen after resuming", value("app_task_regs[%d].seen_r[5]" % t["slot"]), 0x5EED0005)
    check("the application's own checks", value("app_failures"), 0)
    # The second stop's list: the tasks that exited meanwhile say so.
    after = thread_rows()
    check("threads after the second stop", len(after) > 1, True)

finish()
