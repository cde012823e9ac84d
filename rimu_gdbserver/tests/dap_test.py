"""Eclipse CDT's debug adapter (cdt-gdb-adapter, its target adapter) in front of rimu-gdbserver,
driven over the Debug Adapter Protocol as an IDE drives it, with the adapter's defaults (no
monitor command is sent): a launch that starts the server (--listen on a free port, QEMU as the
stub) and an attach to a server already listening, each with initialize, configurationDone,
threads, stackTrace of every thread, the registers, continue to a breakpoint in a task (the stop
names its thread), pause, disconnect; then a second attach to the same server.

Usage: dap_test.py ADAPTER_JS SERVER ELF (plain Python 3; ADAPTER_JS is the adapter's
dist/debugTargetAdapter.js). Exit status 0 when every check passed."""

import json
import os
import re
import select
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
import scenarios  # noqa: E402

ADAPTER, SERVER, ELF = (os.path.abspath(a) for a in sys.argv[1:4])
if not os.path.exists(ADAPTER):
    sys.exit("dap_test.py: %s is missing: tools/setup.sh installs cdt-gdb-adapter" % ADAPTER)
BUILD = os.path.splitext(os.path.basename(ELF))[0]
TASKS = sorted(t["name"] for t in scenarios.tasks(BUILD))
QEMU = "| " + " ".join(["qemu-system-arm"] + scenarios.QEMU_ARGS +
                       ["-S", "-gdb", "stdio", "-kernel", ELF])
# What the server prints once it listens.
PORT_PATTERN = r"listening on 127\.0\.0\.1:([0-9]+)"
TIMEOUT = 30
failures = []


def check(label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


class Dap:
    """The adapter as a child, messages framed with Content-Length."""

    def __init__(self):
        self.proc = subprocess.Popen(["node", ADAPTER], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.seq, self.buffer, self.events, self.responses = 0, b"", [], {}

    def send(self, command, **arguments):
        self.seq += 1
        body = json.dumps({"seq": self.seq, "type": "request", "command": command,
                           "arguments": arguments}).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()
        return self.seq

    def message(self, deadline):
        while True:
            head, sep, rest = self.buffer.partition(b"\r\n\r\n")
            if sep:
                length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                if len(rest) >= length:
                    self.buffer = rest[length:]
                    return json.loads(rest[:length])
            left = deadline - time.time()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise TimeoutError("no message from the adapter in time")
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise EOFError("the adapter ended")
            self.buffer += chunk

    def pump(self, deadline):
        """One message: an event kept in order, a response kept by its request."""
        m = self.message(deadline)
        if os.environ.get("DAP_DEBUG"):  # every message, to see what the adapter did
            sys.stderr.write("%.2f <- %s\n" % (time.time() % 1000, json.dumps(m)[:400]))
        if m["type"] == "event":
            self.events.append(m)
        elif m["type"] == "response":
            self.responses[m["request_seq"]] = m

    def response(self, seq, command, timeout=TIMEOUT):
        """The response's body; a failed response raises."""
        deadline = time.time() + timeout
        while seq not in self.responses:
            self.pump(deadline)
        m = self.responses.pop(seq)
        if not m["success"]:
            raise RuntimeError("%s failed: %s" % (command, m.get("message")))
        return m.get("body") or {}

    def request(self, command, timeout=TIMEOUT, **arguments):
        return self.response(self.send(command, **arguments), command, timeout)

    def event(self, name, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while True:
            for i, e in enumerate(self.events):
                if e["event"] == name:
                    return self.events.pop(i)
            self.pump(deadline)

    def close(self):
        """As an IDE ends the adapter after its disconnect."""
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=1)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait()


def threads(dap):
    """{name: id}; the adapter shows the name with the details: "ctrl (Running, priority 1)"."""
    return {t["name"].split(" (")[0]: t["id"] for t in dap.request("threads")["threads"]}


def task_names(by_name):
    return sorted(n for n in by_name if n in TASKS)


def thread_named(dap, thread_id):
    return {v: k for k, v in threads(dap).items()}.get(thread_id)


def look(dap, label):
    """threads, stackTrace of every thread, the registers of the top frame of one."""
    by_name = threads(dap)
    check("%s: tasks as threads" % label, task_names(by_name), TASKS)
    empty = []
    for name, thread_id in by_name.items():
        frames = dap.request("stackTrace", threadId=thread_id, startFrame=0,
                             levels=20)["stackFrames"]
        if not frames:
            empty.append(name)
    check("%s: every thread has frames" % label, empty, [])
    frame = dap.request("stackTrace", threadId=by_name["sem_wait"], startFrame=0,
                        levels=1)["stackFrames"][0]
    check("%s: sem_wait waits in" % label, frame["name"].startswith("app_regs_svc"), True)
    scopes = dap.request("scopes", frameId=frame["id"])["scopes"]
    registers = [s for s in scopes if s["name"].lower().startswith("register")]
    check("%s: a Registers scope" % label, len(registers), 1)
    if registers:
        values = {v["name"]: v["value"] for v in dap.request(
            "variables", variablesReference=registers[0]["variablesReference"])["variables"]}
        check("%s: registers" % label, all(r in values for r in ["r0", "sp", "lr", "pc"]), True)
        want = int(dap.request("evaluate", expression="(unsigned int)&app_regs_svc_return & ~1",
                               frameId=frame["id"], context="watch")["result"].split()[0], 0)
        got = int(values.get("pc", "0").split()[0], 0) if "pc" in values else None
        check("%s: sem_wait's pc" % label, got, want)


def wait_stop(dap, label, reason, thread):
    stopped = dap.event("stopped")["body"]
    check("%s: stop reason" % label, stopped.get("reason"), reason)
    if thread:
        check("%s: the stop's thread" % label, thread_named(dap, stopped.get("threadId")), thread)


def run_to_task_breakpoint(dap, label):
    """A breakpoint in a task's code; continue; the stop names the task's thread. The program's
    exit is made a loop, so that it runs on for the pause."""
    dap.request("setFunctionBreakpoints", breakpoints=[{"name": "app_fault_read"}])
    by_name = threads(dap)
    dap.request("continue", threadId=by_name["ctrl"])
    wait_stop(dap, label + ", breakpoint in a task", "function breakpoint", "faulter")
    dap.request("setFunctionBreakpoints", breakpoints=[])
    frame = dap.request("stackTrace", threadId=threads(dap)["faulter"], startFrame=0,
                        levels=1)["stackFrames"][0]
    dap.request("evaluate", expression="*(unsigned short *)rimu_cpu_exit = 0xe7fe",
                context="watch", frameId=frame["id"])


def pause(dap, label):
    """The target runs; pause stops it, with the tasks as threads."""
    time.sleep(0.5)
    dap.request("pause", threadId=next(iter(threads(dap).values())))
    wait_stop(dap, label + ", pause", "SIGINT", None)
    check("%s: tasks after the pause" % label, task_names(threads(dap)), TASKS)


def start(dap, request, breakpoints, **arguments):
    """initialize, launch or attach, the breakpoints while configuring, configurationDone (the
    adapter resumes the target then)."""
    dap.request("initialize", adapterID="gdbtarget", clientID="rimu-test", linesStartAt1=True,
                columnsStartAt1=True, pathFormat="path")
    seq = dap.send(request, type="gdbtarget", request=request, gdb="gdb-multiarch",
                   program=ELF, **arguments)
    dap.event("initialized", timeout=60)
    dap.request("setFunctionBreakpoints", breakpoints=[{"name": b} for b in breakpoints])
    dap.request("configurationDone")
    dap.response(seq, request, timeout=60)


def continue_running(dap):
    by_name = threads(dap)
    dap.request("continue", threadId=next(iter(by_name.values())))


# Launch, with the shipped configuration (rimu_gdbserver/vscode/launch.json): the adapter
# starts the server, which starts QEMU (halted at reset); the IDE's breakpoint is set while
# configuring and the target runs to it.
def shipped(config):
    text = json.dumps(config)
    for path, real in (("${workspaceFolder}/build/rimu_gdbserver/rimu-gdbserver", SERVER),
                       ("${workspaceFolder}/build/firmware/rimu_m32_frame.elf", ELF)):
        text = text.replace(path, real)
    return json.loads(text)


with open(os.path.join(HERE, "..", "vscode", "launch.json")) as f:
    LAUNCH = [shipped(c) for c in json.load(f)["configurations"]
              if c["type"] == "gdbtarget" and c["request"] == "launch"][0]
dap = Dap()
try:
    start(dap, "launch", ["rimu_stop_task_level"], target=LAUNCH["target"])
    wait_stop(dap, "launch", "function breakpoint", "ctrl")
    dap.request("setFunctionBreakpoints", breakpoints=[])
    look(dap, "launch")
    run_to_task_breakpoint(dap, "launch")
    continue_running(dap)
    pause(dap, "launch")
    dap.request("disconnect")
except (RuntimeError, TimeoutError, EOFError) as e:
    failures.append("launch: %s" % e)
dap.close()

# Attach: to a server that listens already, twice; the second finds the target where the
# first left it, and runs it on.
server = subprocess.Popen(["timeout", "-k", "5", "120", SERVER, "--elf", ELF,
                           "--listen", "127.0.0.1:0", "--remote", QEMU],
                          stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
said = b""
while not re.search(PORT_PATTERN.encode(), said) and server.poll() is None:
    said += server.stderr.readline()
port = re.search(PORT_PATTERN.encode(), said).group(1).decode() if server.poll() is None else "0"
threading.Thread(target=server.stderr.read, daemon=True).start()
for attempt, label in ((1, "attach"), (2, "attach again")):
    dap = Dap()
    try:
        if attempt == 1:
            start(dap, "attach", ["rimu_stop_task_level"],
                  target={"host": "127.0.0.1", "port": port})
            wait_stop(dap, label, "function breakpoint", "ctrl")
            dap.request("setFunctionBreakpoints", breakpoints=[])
            look(dap, label)
            run_to_task_breakpoint(dap, label)
        else:
            start(dap, "attach", [], target={"host": "127.0.0.1", "port": port})
            pause(dap, label)
        dap.request("disconnect")
    except (RuntimeError, TimeoutError, EOFError) as e:
        failures.append("%s: %s" % (label, e))
    dap.close()
    time.sleep(0.2)
    check("%s: the server still serves" % label, server.poll(), None)
server.terminate()
server.wait()

for line in failures:
    print("FAIL", line)
print("gdbserver DAP (cdt-gdb-adapter): %d failures" % len(failures))
sys.exit(1 if failures else 0)
