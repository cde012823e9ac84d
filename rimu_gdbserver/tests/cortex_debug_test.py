"""Cortex-Debug's own GDB/MI sequence for an external server (servertype "external", gdbTarget
at rimu-gdbserver's --listen port), sent to GDB as the extension sends it: extended-remote, its
default attach (monitor halt), its launch (monitor reset halt, load, monitor reset halt, a run
to a function), its restart (monitor reset halt), and a stop that detaches; one session after
the other on the same server, each seeing every task as a thread. (Cortex-Debug's adapter
ships inside the editor extension only, so its commands are replayed here.)

Usage: cortex_debug_test.py SERVER ELF (plain Python 3). Exit status 0 when every check
passed."""

import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
sys.path.insert(0, HERE)
import scenarios  # noqa: E402
from mi import Mi, MiError  # noqa: E402

SERVER, ELF = sys.argv[1], sys.argv[2]
BUILD = os.path.splitext(os.path.basename(ELF))[0]
TASKS = sorted(t["name"] for t in scenarios.tasks(BUILD))
failures = []


def check(label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


qemu = " ".join(["qemu-system-arm"] + scenarios.QEMU_ARGS + ["-S", "-gdb", "stdio", "-kernel", ELF])
server = subprocess.Popen(["timeout", "-k", "5", "120", SERVER, "--elf", ELF, "--listen",
                           "127.0.0.1:0", "--remote", "| " + qemu],
                          stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
said = b""
while server.poll() is None and not re.search(rb"listening on 127\.0\.0\.1:(\d+)", said):
    said += server.stderr.readline()
threading.Thread(target=server.stderr.read, daemon=True).start()
port = re.search(rb"listening on 127\.0\.0\.1:(\d+)", said).group(1).decode()


def session():
    """GDB set up as Cortex-Debug sets it up, connected to the server."""
    mi = Mi(["timeout", "-k", "5", "60", "gdb-multiarch", "-i", "mi", "-nx", "-q"])
    for command in ("-gdb-set target-async on", "-interpreter-exec console \"set print pretty\"",
                    "-file-exec-and-symbols %s" % ELF,
                    "-target-select extended-remote 127.0.0.1:%s" % port):
        mi.run(command)
    return mi


def monitor(mi, command):
    mi.run('-interpreter-exec console "monitor %s"' % command)


def reset_halt(mi):
    """What Cortex-Debug sends to reset, then QEMU's own reset: QEMU's monitor answers "reset
    halt" with its unknown-command line (passed through as it came) and resets only on
    system_reset, which a QEMU set-up puts in the IDE's reset commands."""
    monitor(mi, "reset halt")
    monitor(mi, "system_reset")


def tasks(mi):
    _, info = mi.run("-thread-info")
    return sorted(t.get("name") for t in info["threads"] if t.get("name") in TASKS)


def run_to(mi, function):
    mi.run("-break-insert -t %s" % function)
    stopped = mi.resume("-exec-continue")
    return stopped.get("frame", {}).get("func")


try:
    # The default attach: monitor halt, then the IDE looks, and a breakpoint in a task; its
    # stop detaches.
    mi = session()
    monitor(mi, "halt")
    check("attach: to the task-level stop", run_to(mi, "rimu_stop_task_level"),
          "rimu_stop_task_level")
    check("attach: tasks", tasks(mi), TASKS)
    check("attach: a breakpoint in a task", run_to(mi, "app_fault_read"), "app_fault_read")
    # The program would run to its end (and QEMU with it) once detached: its exit spins.
    mi.run('-data-evaluate-expression "*(unsigned short *)rimu_cpu_exit = 0xe7fe"')
    mi.run("-target-detach")
    mi.close()
    time.sleep(0.2)
    check("attach: the server after the detach", server.poll(), None)

    # The launch: reset and halt, load, reset and halt, run to a function; then a restart.
    mi = session()
    reset_halt(mi)
    mi.run("-target-download")
    reset_halt(mi)
    check("launch: run to the task-level stop", run_to(mi, "rimu_stop_task_level"),
          "rimu_stop_task_level")
    check("launch: tasks", tasks(mi), TASKS)
    reset_halt(mi)  # restart
    check("restart: run to the task-level stop", run_to(mi, "rimu_stop_task_level"),
          "rimu_stop_task_level")
    # Without a reset, the target the detach left running, stopped by the server for GDB.
    check("launch: tasks", tasks(mi), TASKS)
    # load wrote the program's exit back: it spins again, so the detach leaves it running.
    mi.run('-data-evaluate-expression "*(unsigned short *)rimu_cpu_exit = 0xe7fe"')
    mi.run("-target-detach")
    mi.close()
    time.sleep(0.2)
    check("launch: the server after the detach", server.poll(), None)
except MiError as e:
    failures.append(str(e))
server.terminate()
server.wait()

for line in failures:
    print("FAIL", line)
print("gdbserver Cortex-Debug sequence: %d failures" % len(failures))
sys.exit(1 if failures else 0)
