"""The whole chain on the test kernel: QEMU runs one build, GDB hosts the plugin through the
bridge, and every answer is checked against what the application set up (firmware/scenarios.py
and the application's own records in target memory).

Environment: RIMU_E2E_BUILD and RIMU_E2E_STOP (names from scenarios.py), RIMU_E2E_HOSTING
(child or in-process), RIMU_E2E_WORK (a folder for the record), RIMU_OSA_PLUGIN and
RIMU_OSA_LIBRARY."""

import json
import os
import re
import subprocess
import sys

import gdb

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
gdb.execute("source %s" % os.path.join(HERE, "..", "rimu.py"))
import scenarios  # noqa: E402
from rimu_bridge import commands  # noqa: E402

failures = []
BUILD, STOP = os.environ["RIMU_E2E_BUILD"], os.environ["RIMU_E2E_STOP"]
HOSTING = os.environ.get("RIMU_E2E_HOSTING", "child")
WORK = os.environ.get("RIMU_E2E_WORK", "/tmp")
OPTIONS, STOP_POINT = scenarios.BUILDS[BUILD], scenarios.stop_point(BUILD, STOP)


def check(label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


def finish():
    for line in failures:
        print("FAIL", line)
    print("kernel %s %s %s: %d failures" % (BUILD, STOP, HOSTING, len(failures)))
    sys.stdout.flush()
    commands.BRIDGE.end_session()
    gdb.execute("quit %d" % (1 if failures else 0))


def value(expression):
    return int(gdb.parse_and_eval(expression)) & 0xFFFFFFFF


def view(command):
    """The JSON document of a view: its last line (messages of the plugin come before it)."""
    return json.loads(gdb.execute(command + " --json", to_string=True).splitlines()[-1])


def hex32(number):
    return "0x%08x" % number


def cpu_registers():
    """Every register of the CPU as GDB itself reads it, by host register name (None where
    GDB has none); floating-point registers by their bits."""
    frame = gdb.newest_frame()
    found = {}
    for name in scenarios.REGISTER_NAMES:
        try:
            raw = frame.read_register(name)
            found[name] = int(raw.format_string(format="x"), 16) & 0xFFFFFFFF
        except (ValueError, gdb.error):
            found[name] = None
    return found


gdb.execute("set rimu plugin %s" % os.environ["RIMU_OSA_PLUGIN"])
gdb.execute("set rimu library %s" % os.environ["RIMU_OSA_LIBRARY"])
gdb.execute("set rimu hosting %s" % HOSTING)
gdb.execute("break %s" % STOP_POINT["symbol"], to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("delete", to_string=True)

if STOP_POINT.get("target_init_refused"):
    # Before data and bss are initialised the plugin refuses, with its own message.
    try:
        gdb.execute("rimu tasks", to_string=True)
        failures.append("rimu tasks worked in the start-up code")
    except gdb.error as e:
        check("refusal", str(e), "rimu: the plugin cannot show the kernel here (TargetInit "
                                 "answered 2): " + " ".join(scenarios.STARTUP_MESSAGE.split()))
    check("message", commands.BRIDGE.session.host.messages, [(2, scenarios.STARTUP_MESSAGE)])
    finish()

# Tasks: names, statuses and attributes, under the same titles on every build.
tasks = view("rimu tasks")
task_rows = tasks["objects"]["tasks"]["rows"]
shown = {t["name"]: t for t in task_rows}
expected_tasks = scenarios.tasks(BUILD)
check("task names", sorted(shown), sorted(t["name"] for t in expected_tasks))
check("task list complete", tasks["objects"]["tasks"]["broken"], None)
running = [t for t in task_rows if t["name"] == STOP_POINT["running"]]
check("current task", tasks["current_task"],
      {"id": running[0]["id"], "name": running[0]["name"]} if running else
      {"id": None, "name": None})
check("interrupt level", value("rimu_kernel_interrupt_level"), STOP_POINT["interrupt_level"])
objects = view("rimu objects")["objects"]
object_ids = {o["name"]: o["id"] for table in objects.values() for o in table["rows"]}
TITLES = {"tasks": "Tasks", "timers": "Timers", "mutexes": "Mutexes",
          "semaphores": "Semaphores", "queues": "Queues", "event_flags": "Event flags",
          "block_pools": "Block pools", "memory_pools": "Memory pools"}
check("titles", {k: t["title"] for k, t in objects.items()},
      {k: title for k, title in TITLES.items() if k in objects})
titles_shown = [line.split(" (")[0] for line in
                gdb.execute("rimu objects", to_string=True).splitlines()
                if line.endswith(")") and line.split(" (")[0] in TITLES.values()]
check("titles of the text view", titles_shown, [TITLES[k] for k in objects])

for t in expected_tasks:
    got = shown.get(t["name"])
    if got is None:
        continue
    status = scenarios.task_status(BUILD, STOP, t)
    want = {
        "status": "Running" if t["name"] == STOP_POINT["running"] and status == 0
        else scenarios.STATUS_TEXT[status],
        "priority": scenarios.shown_priority(t["priority"]),
        "active": scenarios.shown_priority(t["active_priority"])
        if "active_priority" in t else None,
        "pended_on": {"id": hex32(value("&" + t["pended_on"])), "name": t["pended_on"]}
        if "pended_on" in t else None,
        "mutexes": t.get("owned_mutexes", 0),
        "mutex_waiters": len(t.get("mutex_waiters", [])),
        "slice": t.get("time_slice", 0),
    }
    if "exit_code" in t:
        want["exit_code"] = "0x%x" % t["exit_code"]
    for key, text in want.items():
        check("%s %s" % (t["name"], key), got[key], text)

# Registers: every register of every task whose values the application knows; the ones the
# register map cannot serve must be failures (null).
for t in expected_tasks:
    want = scenarios.expected_registers(BUILD, STOP, t)
    xpsr = scenarios.xpsr_check(BUILD, STOP, t)
    if not want and xpsr is None or t["name"] not in shown:
        continue
    got = view("rimu regs %s" % t["name"])["registers"]
    for reg, expected in want.items():
        if isinstance(expected, str):
            expected = value(expected)
        check("%s %s" % (t["name"], reg), got[reg],
              hex32(expected) if expected is not None else None)
    if xpsr is not None:
        mask, bits = xpsr
        check("%s xpsr bits" % t["name"], got["xpsr"] and int(got["xpsr"], 16) & mask, bits)

# The running task at task level comes from the processor.
if STOP_POINT["interrupt_level"] == 0:
    got = view("rimu regs %s" % STOP_POINT["running"])["registers"]
    cpu = cpu_registers()
    for reg in ["r%d" % i for i in range(13)] + ["sp", "lr", "pc", "xpsr"]:
        check("running %s from the CPU" % reg, got[reg], hex32(cpu[reg]))

# Objects: names in ring order and the members the application set.
KINDS = {"timer": "timers", "mutex": "mutexes", "semaphore": "semaphores", "queue": "queues",
         "event_flags": "event_flags", "block_pool": "block_pools",
         "memory_pool": "memory_pools"}
for kind, key in KINDS.items():
    want_objects = scenarios.objects(BUILD, kind)
    rows = objects[key]["rows"] if key in objects else []
    check("%s names" % kind, [o["name"] for o in rows], [o["name"] for o in want_objects])
    for want, got in zip(want_objects, rows):
        label = "%s %s" % (kind, want["name"])
        if "waiters" in want and "waiters" in got:
            check(label + " waiters", got["waiters"], len(want["waiters"]))
        expect = {}
        if kind == "timer":
            expect = {"active": int(want["active"]), "alarm": want["alarm_ticks"],
                      "function": want["expiration_function"],
                      "input": "0x%x" % want["expiration_input"]}
        elif kind == "mutex":
            # The owner by the Id the task table shows, which rimu regs takes.
            expect = {"owner": {"id": shown[want["owner"]]["id"], "name": want["owner"]}
                      if want["owner"] else None,
                      "nesting": want["nesting_count"],
                      "inherit": want["priority_inherit"]}
            if want["owner"]:
                check(label + " owner's registers", view("rimu regs %s" % shown[want["owner"]]
                                                         ["id"])["task"],
                      {"id": shown[want["owner"]]["id"], "name": want["owner"]})
        elif kind == "semaphore":
            expect = {"count": want["count"]}
        elif kind == "queue":
            expect = {"messages": want["num_msgs"], "capacity": want["capacity"],
                      "message_size": want["msg_size"]}
        elif kind == "event_flags":
            expect = {"flags": "0x%x" % want["flags"],
                      "requested": "0x%x" % want["requested_flags"]}
        elif kind == "block_pool":
            expect = {"block_size": want["block_size"],
                      "available": want["available_blocks"],
                      "total": want["total_blocks"]}
        elif kind == "memory_pool":
            expect = {"available": want["available_bytes"], "size": want["buf_size"],
                      "fragments": want["fragments"],
                      "smallest_request": want["min_pending_allocation_size"]}
        for column, text in expect.items():
            check("%s %s" % (label, column), got[column], text)

# rimu bt names the function each blocked task waits in and leaves the CPU and the user's
# frame as they were, without a word about the frame it selects again.
WAIT_FUNCTION = {"app_regs_svc_return": "app_regs_svc", "app_spin_loop": "app_regs_spin"}
if gdb.newest_frame().older() is not None:
    gdb.execute("up", to_string=True)
user_frame = gdb.selected_frame().name()
before = cpu_registers()
level = gdb.selected_frame().level()
for t in expected_tasks:
    if t["name"] not in ("sem_wait", "spin", "pi_high") or t["name"] == STOP_POINT["running"]:
        continue
    out = gdb.execute("rimu bt %s" % t["name"], to_string=True)
    first = out.splitlines()[0].split() if out else []
    check("bt %s" % t["name"], WAIT_FUNCTION[t["pc"]] in first, True)
    # GDB's own end of a backtrace may follow (on Armv8-M it shows the marker in lr as a
    # frame and then stops there).
    check("bt %s ends with its own frames" % t["name"],
          all(line.startswith(("#", " ", "Backtrace stopped: ")) for line in out.splitlines()),
          True)
# Tasks that block the ordinary way (and the faulting task at the fault stop) show every frame
# from where they stopped to their entry function, then the kernel's task shell.
FRAME_NAME = re.compile(r"#\d+\s+(?:0x[0-9a-f]+ in )?(\S+) \(")
for t in expected_tasks:
    frames = scenarios.expected_frames(BUILD, STOP, t)
    if frames:
        out = gdb.execute("rimu bt %s" % t["name"], to_string=True)
        names = [m.group(1) for m in map(FRAME_NAME.match, out.splitlines()) if m]
        check("bt %s frames" % t["name"], names, frames + [scenarios.TASK_OUTERMOST_FRAME])
check("registers after rimu bt", cpu_registers(), before)
check("selected frame after rimu bt", gdb.selected_frame().level(), level)

# Tasks the kernel does not have are one line each.
for command, want in (("rimu regs no_such_task", "rimu: no task named no_such_task"),
                      ("rimu bt 0x1234", "rimu: no task at 0x1234")):
    try:
        gdb.execute(command, to_string=True)
        failures.append("%s worked" % command)
    except gdb.error as e:
        check(command, str(e), want)

# A task ring that loops back to a task other than its head (created.next of the third task
# overwritten with the second's header) ends at the first task that comes again.
if STOP == "task_level":
    first = value("rimu_kernel_object_list[1]")
    second = value("((struct RIMU_OBJECT_STRUCT *)%d)->created.next" % first)
    third = value("((struct RIMU_OBJECT_STRUCT *)%d)->created.next" % second)
    link = "((struct RIMU_OBJECT_STRUCT *)%d)->created.next" % third
    kept = value(link)
    gdb.execute("set var %s = %d" % (link, second))
    try:
        broken = view("rimu tasks")["objects"]["tasks"]
    finally:
        gdb.execute("set var %s = %d" % (link, kept))
    core = value("&((RIMU_TASK *)0)->core")
    check("a looping ring", (len(broken["rows"]), broken["broken"]),
          (3, "the task ring is broken after 3 tasks: %s comes again" % hex32(second - core)))

# The plugin's event log goes where the user says.
log_dir = os.path.join(WORK, "log")
gdb.execute("rimu log %s" % log_dir, to_string=True)
check("event log written", any(f.startswith("rimu_osa-") for f in os.listdir(log_dir)), True)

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

# A saved register written through the plugin is what the task sees when it resumes; the
# application's record of the value is changed too, so its own checks agree.
if STOP_POINT["interrupt_level"] == 0:
    slot = [t for t in expected_tasks if t["name"] == "sem_wait"][0]["slot"]
    session = commands.BRIDGE.ready_session()
    result = session.call("OSA_Client_TaskRegisterWrite", taskId=int(shown["sem_wait"]["id"], 16),
                          register=5, value=0x5EED0005)
    check("register write", result["return"], 0)
    check("read back", view("rimu regs sem_wait")["registers"]["r5"], "0x5eed0005")
    gdb.execute("set var app_task_regs[%d].r[5] = 0x5EED0005" % slot)
    gdb.execute("break rimu_cpu_exit", to_string=True)
    gdb.execute("continue", to_string=True)
    check("seen after resuming", value("app_task_regs[%d].seen_r[5]" % slot), 0x5EED0005)
    check("the task finished", value("app_done[%d]" % slot), 1)
    check("the application's own checks", value("app_failures"), 0)

finish()
