"""rimu-gdbserver --listen with one GDB after another in front of QEMU: a GDB that detaches,
disconnects or quits ends its connection only, and the next GDB on the same port finds the
target stopped (the server stops it when it still runs) with every task as a thread; a second
GDB during a session is refused at once and the attached one goes on; QEMU killed while the
target runs, in a session or between two, ends the server with status 5 (the stub was lost) and a line naming it.

Usage: sessions_test.py SERVER ELF (plain Python 3). Exit status 0 when every check passed."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
import scenarios  # noqa: E402

SERVER, ELF = sys.argv[1], sys.argv[2]
BUILD = os.path.splitext(os.path.basename(ELF))[0]
TASKS = sorted(t["name"] for t in scenarios.tasks(BUILD))
failures = []


def check(label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


class Server:
    """The server on a free port with QEMU (halted at reset) as its stub."""

    def __init__(self):
        qemu = " ".join(["qemu-system-arm"] + scenarios.QEMU_ARGS +
                        ["-S", "-gdb", "stdio", "-kernel", ELF])
        self.proc = subprocess.Popen(
            ["timeout", "-k", "5", "120", SERVER, "--elf", ELF, "--listen", "127.0.0.1:0",
             "--remote", "| " + qemu], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.stderr = b""
        threading.Thread(target=self._drain, daemon=True).start()
        deadline = time.time() + 20
        self.port = None
        while self.port is None and time.time() < deadline and self.proc.poll() is None:
            found = re.search(rb"listening on 127\.0\.0\.1:(\d+)", self.stderr)
            self.port = int(found.group(1)) if found else None
            time.sleep(0.02)

    def _drain(self):
        for line in self.proc.stderr:
            self.stderr += line

    def qemu_pid(self):
        """QEMU's process: the child of the server (itself the child of timeout)."""
        def children(pid):
            try:
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    return [int(p) for p in f.read().split()]
            except OSError:
                return []
        for server in children(self.proc.pid):
            for child in children(server):
                return child
        return None

    def alive(self):
        return self.proc.poll() is None

    def end(self, timeout=10):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait()
            return None


def gdb_args(port, commands):
    args = ["timeout", "-k", "5", "60", "gdb-multiarch", "-nx", "-batch", "-q",
            "-ex", "set pagination off", "-ex", "set confirm off", "-ex", "file " + ELF,
            "-ex", "target remote 127.0.0.1:%d" % port]
    for command in commands:
        args += ["-ex", command]
    return args


def gdb(port, *commands):
    """One GDB session's output (standard output and error together)."""
    done = subprocess.run(gdb_args(port, commands), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.stdout


def task_names(output):
    """The thread names of "info threads"."""
    return sorted(set(re.findall(r'^\*?\s+\d+\s+Thread [\d.]+ "([^"]+)"', output, re.M)) -
                  {"CPU", "Handler mode"})


SHOW = ("info threads", "echo FRAME \n", "frame")

# The program would run to its end once a GDB detaches: its exit spins instead.
SPIN_AT_EXIT = "set var *(unsigned short *)rimu_cpu_exit = 0xe7fe"

server = Server()
check("listening", server.port is not None, True)
if server.port:
    port = server.port
    out = gdb(port, "break rimu_stop_task_level", "continue", "delete", SPIN_AT_EXIT,
              "info threads", "detach")
    check("first GDB: tasks", task_names(out), TASKS)
    check("first GDB: detached", "[Inferior 1 (process 1) detached]" in out, True)
    time.sleep(0.3)
    check("server after a detach", server.alive(), True)

    # The target ran on after the detach: the server stops it for the next GDB.
    out = gdb(port, *SHOW, "disconnect")
    check("after a detach: tasks", task_names(out), TASKS)
    frame = out.split("FRAME", 1)[-1]
    check("after a detach: stopped elsewhere (the target ran)",
          frame.lstrip().startswith("#0 ") and "rimu_stop_task_level" not in frame, True)
    check("server after a disconnect", server.alive(), True)

    # During a session another GDB is refused at once; the session goes on and quits.
    flag = os.path.join(tempfile.mkdtemp(prefix="rimu-sessions-"), "refused")
    attached = subprocess.Popen(
        gdb_args(port, ["echo ATTACHED\\n", "shell while [ ! -e %s ]; do sleep 0.05; done" % flag]
                 + list(SHOW) + ["quit"]),
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen = ""
    while "ATTACHED" not in seen and attached.poll() is None:
        seen += attached.stdout.readline()
    started = time.time()
    refused = gdb(port, "info threads")
    seconds = time.time() - started
    open(flag, "w").close()
    out = seen + attached.communicate(timeout=60)[0]
    os.remove(flag)
    os.rmdir(os.path.dirname(flag))
    check("second GDB refused",
          "Remote failure reply: E.rimu-gdbserver serves one GDB at a time and another is "
          "attached" in refused, True)
    check("second GDB refused at once", seconds < 5, True)
    check("refusal logged", b"refused a second GDB from 127.0.0.1:" in server.stderr, True)
    check("the attached GDB went on: tasks", task_names(out), TASKS)
    check("server after a quit", server.alive(), True)

    # QEMU killed while the target runs in a session: GDB is told, the server ends with 1.
    session = subprocess.Popen(gdb_args(port, ["echo RUNNING\\n", "continue"]),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    seen = ""
    while "RUNNING" not in seen and session.poll() is None:
        seen += session.stdout.readline()
    time.sleep(0.5)
    qemu = server.qemu_pid()
    check("QEMU found", qemu is not None, True)
    if qemu:
        os.kill(qemu, signal.SIGKILL)
    out = seen + session.communicate(timeout=60)[0]
    check("killed while running in a session: GDB told", "qemu-system-arm" in out and
          "Remote connection closed" in out, True)
    check("killed while running in a session: exit status", server.end(), 5)
server.end()

# QEMU killed while the target runs between sessions: the server ends at once.
server = Server()
if server.port:
    out = gdb(server.port, "break rimu_stop_task_level", "continue", "delete", SPIN_AT_EXIT,
              "detach")
    check("detach before the kill", "[Inferior 1 (process 1) detached]" in out, True)
    qemu = server.qemu_pid()
    check("QEMU found between sessions", qemu is not None, True)
    started = time.time()
    if qemu:
        os.kill(qemu, signal.SIGKILL)
    check("killed between sessions: exit status", server.end(), 5)
    check("killed between sessions: at once", time.time() - started < 3, True)
    check("killed between sessions: said", b"rimu-gdbserver: qemu-system-arm" in server.stderr,
          True)
server.end()

for line in failures:
    print("FAIL", line)
print("gdbserver sessions: %d failures" % len(failures))
sys.exit(1 if failures else 0)
