"""The whole chain on the test kernel: QEMU runs it, GDB hosts the plugin through the bridge, and
every answer is checked against what the application set up (its own records in target memory
and the scenario list of the firmware).

Environment: RIMU_E2E_STOP (the stop point), RIMU_E2E_KIND (task, interrupt or startup),
RIMU_E2E_HOSTING (child or in-process), RIMU_E2E_WORK (a folder for the record), RIMU_OSA_PLUGIN
and RIMU_OSA_LIBRARY."""

import json
import os
import subprocess
import sys

import gdb

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
gdb.execute("source %s" % os.path.join(HERE, "..", "rimu.py"))
from rimu_bridge import commands, registers  # noqa: E402

failures = []
STOP, KIND = os.environ["RIMU_E2E_STOP"], os.environ["RIMU_E2E_KIND"]
HOSTING = os.environ.get("RIMU_E2E_HOSTING", "child")
WORK = os.environ.get("RIMU_E2E_WORK", "/tmp")


def check(label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


def finish():
    for line in failures:
        print("FAIL", line)
    print("kernel %s %s %s: %d failures" % (STOP, KIND, HOSTING, len(failures)))
    sys.stdout.flush()
    commands.BRIDGE.end_session()
    gdb.execute("quit %d" % (1 if failures else 0))


def value(expression):
    return int(gdb.parse_and_eval(expression)) & 0xFFFFFFFF


def view(command):
    return json.loads(gdb.execute(command + " --json", to_string=True))


def cpu_registers():
    """Every register of the CPU GDB can read, by host register name."""
    frame = gdb.newest_frame()
    found = {}
    for number, name, gdb_name in registers.HOST_REGISTERS:
        try:
            found[name] = commands.BRIDGE.target.read_register(number)
        except Exception:
            found[name] = None
    return found


gdb.execute("set rimu plugin %s" % os.environ["RIMU_OSA_PLUGIN"])
gdb.execute("set rimu library %s" % os.environ["RIMU_OSA_LIBRARY"])
gdb.execute("set rimu hosting %s" % HOSTING)
gdb.execute("break %s" % STOP, to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("delete", to_string=True)

if KIND == "startup":
    # Before data and bss are initialised the plugin refuses, with its own message.
    try:
        gdb.execute("rimu tasks", to_string=True)
        failures.append("rimu tasks worked in the start-up code")
    except gdb.error as e:
        check("refusal", str(e), "rimu: the plugin cannot show the kernel here (TargetInit "
                                 "answered 2)")
    check("message", commands.BRIDGE.session.host.messages,
          [(2, "Error: Cannot start OSA before data and bss are initialized.\n")])
    finish()

# What the application set up: its task table, and each slot's loaded register values.
slot_count = value("sizeof(app_task_defs) / sizeof(app_task_defs[0])")
filler = slot_count - 1
max_tasks = value("sizeof(app_task_regs) / sizeof(app_task_regs[0])")
STATUS_TEXT = {0: "Ready", 1: "Exited", 2: "Halted", 3: "Pended (sleep)", 4: "Pended (queue)",
               5: "Pended (semaphore)", 6: "Pended (event flags)", 7: "Pended (block pool)",
               8: "Pended (mutex)", 9: "Pended (malloc pool)"}


def slot_of(name):
    for s in range(filler):
        if gdb.parse_and_eval("app_task_defs[%d].name" % s).string() == name:
            return s
    if name.startswith("fill_"):
        return int(name[5:])
    return None


# Without rimu_cpu_pendsv_enter the plugin does not test for the alignment word the exception
# entry inserted: it reports such a task's stack pointer 4 bytes below the one it blocked with.
has_pendsv = False
try:
    gdb.parse_and_eval("&rimu_cpu_pendsv_enter")
    has_pendsv = True
except gdb.error:
    pass


def loaded(slot):
    """The register values the application loaded into a task before it blocked, as the
    plugin's rules give them back."""
    base = "app_task_regs[%d]" % slot
    regs = {"r%d" % i: value("%s.r[%d]" % (base, i)) for i in range(13)}
    regs["lr"] = value(base + ".lr")
    gap = 4 if value(base + ".misalign") and not has_pendsv else 0
    regs["sp"] = value(base + ".sp_at_block") - gap
    if value(base + ".use_fp"):
        regs.update({"s%d" % i: value("%s.s[%d]" % (base, i)) for i in range(32)})
        regs["fpscr"] = value(base + ".fpscr")
    return regs


tasks = view("rimu tasks")
by_name = {t["name"]: t for t in tasks["tasks"]}
running = value("rimu_kernel_running_task")
check("current task", tasks["current"], "0x%08x" % running)
check("task count", len(tasks["tasks"]), value("rimu_kernel_task_count")
      if gdb.lookup_global_symbol("rimu_kernel_task_count") else len(tasks["tasks"]))

# Statuses: at the task-level stop every task shows what the application expects of it.
if KIND == "task":
    for name, task in by_name.items():
        slot = slot_of(name)
        if slot is None:
            continue
        want = STATUS_TEXT[value("app_task_defs[%d].status_at_stop" % min(slot, filler))]
        if int(task["id"], 16) == running:
            want = "Running"
        check("status of %s" % name, task["status"], want)

# Registers of every task whose values the application loaded and that is switched out (or
# preempted inside the interrupt handler: read from its stack like a switched-out one).
spin_loop = value("&app_spin_loop") & ~1
svc_return = value("&app_regs_svc_return") & ~1
unserved = ("msp", "psp", "primask", "basepri", "faultmask", "control")
checked = 0
for name, task in by_name.items():
    slot = slot_of(name)
    task_id = int(task["id"], 16)
    if slot is None or task["status"] in ("Exited",) or task_id == running and KIND == "task":
        continue
    got = view("rimu regs %s" % name)["registers"]
    pc = int(got["pc"], 16) if got["pc"] else None
    if pc not in (spin_loop, svc_return):
        continue  # blocked somewhere the application did not load known values
    checked += 1
    for reg, want in loaded(slot).items():
        check("%s %s" % (name, reg), got[reg], "0x%08x" % want)
    for reg in unserved:
        check("%s %s" % (name, reg), got[reg], None)
    if not value("app_task_regs[%d].use_fp" % slot) and not gdb.lookup_global_symbol(
            "rimu_cpu_fp_task"):
        for i in range(32):
            check("%s s%d of a frame without floating-point part" % (name, i),
                  got["s%d" % i], None)
if checked < 5:
    failures.append("only %d tasks with known registers were checked" % checked)

# The running task at task level: its registers come from the processor.
if KIND == "task":
    live = [t for t in tasks["tasks"] if int(t["id"], 16) == running][0]
    got = view("rimu regs %s" % live["name"])["registers"]
    cpu = cpu_registers()
    for reg in ["r%d" % i for i in range(13)] + ["sp", "lr", "pc", "xpsr"]:
        check("running %s" % reg, got[reg], "0x%08x" % cpu[reg])
    slot = slot_of(live["name"])
    for reg in ["r%d" % i for i in range(13)]:
        check("running %s as loaded" % reg, got[reg], "0x%08x" % loaded(slot)[reg])

# The interrupt stop: the preempted task runs at interrupt level and is read from its stack.
if KIND == "interrupt":
    check("interrupt level", value("rimu_kernel_interrupt_level") > 0, True)
    preempted = [t for t in tasks["tasks"] if int(t["id"], 16) == running][0]
    got = view("rimu regs %s" % preempted["name"])["registers"]
    check("preempted pc", got["pc"], "0x%08x" % spin_loop)
    check("preempted sp", got["sp"], "0x%08x" % loaded(slot_of(preempted["name"]))["sp"])

# Objects: every type has its named objects; the mutex owner and priority inheritance show.
objects = view("rimu objects")
names = {kind: sorted(o["name"] for o in rows) for kind, rows in objects.items()}
for kind, want in (("semaphores", ["sem_empty", "sem_never", "sem_ready"]),
                   ("mutexes", ["free_mutex", "pi_mutex"]),
                   ("queues", ["fp_queue", "mail", "rx_queue"]),
                   ("event_flags", ["events"]), ("block_pools", ["blocks"])):
    check("%s names" % kind, names.get(kind), want)
if KIND == "task":
    pi = [m for m in objects["mutexes"] if m["name"] == "pi_mutex"][0]
    check("pi_mutex owner", pi["owner"].split(" ")[-1], "(pi_low)")
    check("pi_mutex waiters", pi["waiters"], "1")
    check("inherited priority", by_name["pi_low"]["active"], by_name["pi_high"]["priority"])
    check("exit code", by_name["exiter"]["exit_code"], "0x1234")

# rimu bt names the function each blocked task waits in and leaves the CPU as it was.
before = cpu_registers()
level = gdb.selected_frame().level()
for name, function in (("sem_wait", "app_regs_svc"), ("spin", "app_regs_spin")):
    out = gdb.execute("rimu bt %s" % name, to_string=True)
    first = out.splitlines()[0] if out else ""
    check("bt %s" % name, " %s " % function in first + " ", True)
check("registers after rimu bt", cpu_registers(), before)
check("selected frame after rimu bt", gdb.selected_frame().level(), level)

# A recorded session plays back.
record = os.path.join(WORK, "session.rec")
gdb.execute("rimu record %s" % record, to_string=True)
gdb.execute("rimu tasks", to_string=True)
gdb.execute("rimu regs sem_wait", to_string=True)
gdb.execute("rimu record stop", to_string=True)
played = subprocess.run([os.environ["RIMU_OSA_PLUGIN"], "-file", record], capture_output=True,
                        text=True, timeout=60)
check("playback", (played.returncode, played.stdout.startswith("Successfully played back")),
      (0, True))

# A saved register written through the plugin is what the task sees when it resumes: the
# application's record of the value is changed too, so its own check agrees.
if KIND == "task" and gdb.lookup_global_symbol("rimu_cpu_exit") is not None:
    task_id = int(by_name["sem_wait"]["id"], 16)
    slot = slot_of("sem_wait")
    session = commands.BRIDGE.ready_session()
    result = session.call("OSA_Client_TaskRegisterWrite", taskId=task_id, register=5,
                          value=0x5EED0005)
    check("register write", result["return"], 0)
    check("read back", view("rimu regs sem_wait")["registers"]["r5"], "0x5eed0005")
    gdb.execute("set var app_task_regs[%d].r[5] = 0x5EED0005" % slot)
    gdb.execute("break rimu_cpu_exit", to_string=True)
    gdb.execute("continue", to_string=True)
    check("seen after resuming", value("app_task_regs[%d].seen_r[5]" % slot), 0x5EED0005)
    check("the application's own checks", value("app_failures"), 0)

finish()
