"""rimu-gdbserver when things go wrong, with this script as GDB on the server's standard input
and output and as the upstream stub at HOST:PORT: bad checksums NAKed, oversized and unknown
packets, foreign monitor commands; the stub closing or hanging while asked, while running and
after an interrupt gives GDB an answer and the server a clean end; --listen with and without
--once (a second GDB refused during a session, the stub's end between sessions); a plugin that
crashes leaves the CPU thread and a message; usage errors and dumps that are no files (a
directory, a FIFO) give one line and the documented status.

Usage: robustness_test.py SERVER ELF (plain Python 3). Exit status 0 when every check passed."""

import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SERVER, ELF = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
MARK = 0x6BAD0000  # the address whose read makes the stub misbehave
failures = []


def check(label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


def frame(payload):
    data = payload.encode("latin-1")
    return b"$" + data + b"#%02x" % (sum(data) & 0xFF)


class Packets:
    """Framed packets off a byte stream: acks and 0x03 apart."""

    def __init__(self, read):
        self.read, self.buffer = read, b""

    def next(self, timeout):
        """('+'|'-'|'\\x03'|'packet', payload) or None at the end or time-out."""
        deadline = time.time() + timeout
        while True:
            while self.buffer[:1] in (b"+", b"-", b"\x03"):
                byte, self.buffer = self.buffer[:1], self.buffer[1:]
                return byte.decode(), None
            start = self.buffer.find(b"$")
            end = self.buffer.find(b"#", start)
            if start >= 0 and end >= 0 and len(self.buffer) >= end + 3:
                payload = self.buffer[start + 1:end].decode("latin-1")
                self.buffer = self.buffer[end + 3:]
                return "packet", payload
            chunk = self.read(deadline - time.time())
            if not chunk:
                return None
            self.buffer += chunk


class FakeStub(threading.Thread):
    """A stub at 127.0.0.1:port for a Cortex-M with no target description: zeros everywhere.
    mode: "close" or "hang" when MARK is read, "close-running" a moment after a resume,
    "deaf" to the interrupt."""

    def __init__(self, mode=""):
        super().__init__(daemon=True)
        self.mode = mode
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.start()

    def run(self):
        conn, _ = self.listener.accept()

        def read(left):
            ready = select.select([conn], [], [], max(left, 0))[0]
            return conn.recv(65536) if ready else b""
        packets, running = Packets(read), False
        while True:
            event = packets.next(0.3 if running else 60)
            if event is None:
                if running and self.mode == "close-running":
                    conn.close()
                    return
                if running:
                    continue
                return
            kind, payload = event
            if kind == "\x03":
                if self.mode != "deaf":
                    running = False
                    conn.sendall(frame("T02"))
                continue
            if kind != "packet":
                continue
            conn.sendall(b"+")
            reply = self.answer(payload)
            if reply == "close":
                conn.close()
                return
            if reply == "run":
                running = True
            elif isinstance(reply, tuple):  # console output, then the answer
                conn.sendall(frame("O" + reply[0].encode().hex()) + frame(reply[1]))
            elif reply is not None:
                conn.sendall(frame(reply))

    def answer(self, payload):
        if self.mode == "fileio" and payload.startswith(("vCont;c", "c")):
            return "Fwrite,1,20000000,4"  # semihosting's write, for GDB to do
        if payload.startswith("qSupported"):
            return "PacketSize=1000;vContSupported+"
        if payload == "vCont?":
            return "vCont;c;C;s;S"
        if payload == "?":
            return "S05"
        if payload == "g":
            return "00" * 68
        if payload.startswith("p"):
            return "00000000"
        if payload.startswith("m"):
            addr, length = (int(x, 16) for x in payload[1:].split(","))
            if addr == MARK and self.mode in ("close", "hang"):
                return "close" if self.mode == "close" else None
            return "00" * length if length <= 0x800 else "E22"
        if payload.startswith(("vCont;c", "c")):
            return "run"
        if payload == "D":
            return "OK"
        if payload == "qRcmd," + hex_text("reset halt"):
            return ("resetting\n", "OK")
        if payload.startswith(("X", "M")):
            self.writes = getattr(self, "writes", []) + [len(payload)]
            return "OK"
        if self.mode == "fileio" and payload.startswith("F"):
            self.file_reply = payload
            return "T05"
        return ""


class Server:
    """rimu-gdbserver with this script as GDB on its standard streams (or over TCP)."""

    def __init__(self, stub, *extra, listen=False):
        argv = [SERVER, "--elf", ELF, "--remote", "127.0.0.1:%d" % stub.port,
                "--timeout", "1"] + list(extra)
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.stderr = b""
        threading.Thread(target=self._drain, daemon=True).start()
        self.conn = None
        if not listen:
            self.connect_pipes()

    def _drain(self):
        for line in self.proc.stderr:
            self.stderr += line

    def connect_pipes(self):
        fd = self.proc.stdout.fileno()

        def read(left):
            ready = select.select([fd], [], [], max(left, 0))[0]
            return os.read(fd, 65536) if ready else b""
        self.write = lambda data: (self.proc.stdin.write(data), self.proc.stdin.flush())
        self.packets = Packets(read)

    def connect_tcp(self, port):
        self.conn = socket.create_connection(("127.0.0.1", port), timeout=5)
        conn = self.conn

        def read(left):
            ready = select.select([conn], [], [], max(left, 0))[0]
            try:
                return conn.recv(65536) if ready else b""
            except OSError:
                return b""
        self.write = conn.sendall
        self.packets = Packets(read)

    def send(self, raw):
        try:
            self.write(raw)
        except OSError:
            pass  # the server has gone; what it said is still read

    def reply(self, timeout=5):
        """The next packet (console output collected apart), or None."""
        self.console = getattr(self, "console", "")
        while True:
            event = self.packets.next(timeout)
            if event is None:
                return None
            kind, payload = event
            if kind != "packet":
                continue
            self.send(b"+")
            if payload.startswith("O") and payload != "OK" and re.fullmatch(r"O([0-9a-f]{2})+", payload):
                self.console += bytes.fromhex(payload[1:]).decode()
                continue
            return payload

    def ask(self, payload, timeout=5):
        self.send(frame(payload))
        return self.reply(timeout)

    def end(self, timeout=5):
        """The exit status once the server ends within timeout (None if it does not)."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def said(self, text, timeout=3):
        """Whether the server's standard error holds text (waiting for it a while)."""
        deadline = time.time() + timeout
        while text not in self.stderr and time.time() < deadline:
            time.sleep(0.02)
        return text in self.stderr

    def listening_port(self):
        deadline = time.time() + 5
        while time.time() < deadline:
            found = re.search(rb"listening on 127\.0\.0\.1:(\d+)", self.stderr)
            if found:
                return int(found.group(1))
            time.sleep(0.02)
        return None


def hex_text(text):
    return text.encode().hex()


# Framing and refusals, one server.
server = Server(FakeStub())
check("qSupported", server.ask("qSupported:multiprocess+").startswith("PacketSize=4000;"), True)
check("stop reply", server.ask("?"), "T05thread:p1.1;")
server.send(b"$g#00")  # a bad checksum
check("bad checksum NAKed", server.packets.next(5), ("-", None))
check("unknown packet: the stub's answer", server.ask("qNoSuchThing"), "")
check("the stub's monitor command", server.ask("qRcmd," + hex_text("reset halt")), "OK")
check("the stub's monitor output", "resetting\n" in server.console, True)
server.console = ""
check("monitor rimu help", server.ask("qRcmd," + hex_text("rimu help")), "OK")
check("monitor rimu help lists the server's commands",
      server.console.startswith("rimu-gdbserver's commands (every other monitor command goes "
                                "to the stub):\n") and "monitor rimu record FILE" in server.console,
      True)
server.console = ""
check("monitor rimu dump without FILE", server.ask("qRcmd," + hex_text("rimu dump")), "E01")
check("monitor rimu dump without FILE says so",
      server.console.startswith("rimu dump: FILE is missing\nusage: monitor rimu "), True)
check("oversized packet", server.ask("m" + "0" * 0x4100), "E01")
check("oversized packet reported", server.said(b"(PacketSize=4000) was refused"), True)
check("after all that, memory", server.ask("m0,4"), "00000000")
check("one thread before the kernel",
      re.findall(r'<thread id="([^"]+)"', server.ask("qXfer:threads:read::0,fff")), ["p1.1"])
check("detach", server.ask("D;1"), "OK")
check("exit after detach", server.end(), 0)

# The stub closes or hangs while asked: an error reply, then a clean end.
for mode, text in (("close", b"closed the connection"), ("hang", b"no answer within")):
    server = Server(FakeStub(mode))
    server.ask("qSupported")
    server.ask("?")
    started = time.time()
    check("%s: reply" % mode, server.ask("m%x,4" % MARK), "E01")
    check("%s: exit status" % mode, server.end(), 5)
    check("%s: within the time-out" % mode, time.time() - started < 4, True)
    check("%s: message" % mode, server.said(text), True)

# The stub closes while the target runs: GDB gets the reason, then the end of the stream.
server = Server(FakeStub("close-running"))
server.ask("qSupported")
server.ask("?")
server.send(frame("vCont;c"))
check("closed while running: end of stream", server.reply(5), None)
check("closed while running: told", "closed the connection" in server.console, True)
check("closed while running: exit status", server.end(), 5)

# The stub ignores the interrupt: the server gives up after the time-out.
server = Server(FakeStub("deaf"))
server.ask("qSupported")
server.ask("?")
server.send(frame("vCont;c"))
time.sleep(0.2)
server.send(b"\x03")
check("deaf to the interrupt: end of stream", server.reply(5), None)
check("deaf to the interrupt: exit status", server.end(), 5)
check("deaf to the interrupt: message", server.said(b"no stop within"), True)
check("deaf to the interrupt: GDB told", "no stop within 1000 ms of the interrupt" in server.console,
      True)

# --listen: one GDB after the other; a detach lets the target run and the next GDB finds it
# stopped; a second GDB while one is attached is refused at once; the stub's end while nobody
# is attached ends the server.
stub = FakeStub("close-running")
server = Server(stub, "--listen", "127.0.0.1:0", listen=True)
port = server.listening_port()
check("listening", port is not None, True)
if port:
    server.connect_tcp(port)
    check("first GDB", server.ask("?"), "T05thread:p1.1;")
    server.conn.close()
    time.sleep(0.2)
    check("still serving", server.proc.poll(), None)
    # A kill ends the session only: the stub keeps the target.
    server.connect_tcp(port)
    check("kill", server.ask("vKill;1"), "OK")
    check("kill ends the connection", server.reply(2), None)
    time.sleep(0.1)
    check("still serving after a kill", server.proc.poll(), None)
    server.connect_tcp(port)
    check("second GDB", server.ask("qSupported").startswith("PacketSize="), True)
    check("second GDB stop", server.ask("?"), "T05thread:p1.1;")
    first = server.conn
    server.connect_tcp(port)
    started = time.time()
    check("a GDB during a session is refused", server.ask("qSupported"),
          "E.rimu-gdbserver serves one GDB at a time and another is attached")
    check("refused at once", time.time() - started < 1, True)
    check("refused, then closed", server.reply(2), None)
    check("refusal logged", server.said(b"refused a second GDB from 127.0.0.1:"), True)
    server.conn = first
    server.write = first.sendall
    server.packets = Packets(lambda left: first.recv(65536) if select.select(
        [first], [], [], max(left, 0))[0] else b"")
    check("the attached GDB goes on", server.ask("m0,4"), "00000000")
    check("second GDB detaches", server.ask("D"), "OK")
    time.sleep(0.05)
    check("the target runs on after the detach", server.proc.poll(), None)
    # The stub closes while the target runs and nobody is attached.
check("the stub's end while detached: exit status", server.end(), 5)
check("the stub's end while detached: message", server.said(b"closed the connection"), True)

server = Server(FakeStub(), "--listen", "0", "--once", listen=True)
port = server.listening_port()
if port:
    server.connect_tcp(port)
    check("--once GDB", server.ask("?"), "T05thread:p1.1;")
    server.conn.close()
check("--once ends when GDB goes", server.end(), 0)

# A write longer than the stub takes goes in pieces it takes; a File-I/O call of the stub goes
# to GDB, and GDB's answer back to the stub, the target running on from it.
stub = FakeStub("fileio")
server = Server(stub)
server.ask("qSupported")
server.ask("?")
data = bytes(range(256)) * 48  # 0x3000 bytes, escapes included
escaped = data.replace(b"}", b"}]").replace(b"#", b"}\x03").replace(b"$", b"}\x04") \
    .replace(b"*", b"}\x0a")
server.send(b"$" + b"X20000000,3000:" + escaped + b"#%02x" % (sum(b"X20000000,3000:" + escaped) % 256))
check("long write", server.reply(), "OK")
check("long write in pieces the stub takes",
      len(stub.writes) > 1 and max(stub.writes) <= 0x1000, True)
check("File-I/O request to GDB", server.ask("vCont;c"), "Fwrite,1,20000000,4")
check("GDB reads memory meanwhile", server.ask("m20000000,4"), "00000000")
check("GDB's answer, then the stop", server.ask("F4"), "T05thread:1;")
check("the stub got GDB's answer", getattr(stub, "file_reply", None), "F4")
server.ask("D")
check("after File-I/O: exit", server.end(), 0)

# A plugin that crashes: the CPU thread, and a message.
server = Server(FakeStub(), "--plugin", os.path.join(HERE, "crashing_plugin.py"))
server.ask("qSupported:multiprocess+")
check("crashed plugin: stop on the CPU", server.ask("?"), "T05thread:p1.1;")
check("crashed plugin: the CPU alone",
      re.findall(r'<thread id="([^"]+)"', server.ask("qXfer:threads:read::0,fff")), ["p1.1"])
check("crashed plugin: message", server.said(b"the plugin cannot be used"), True)
check("crashed plugin: memory still served", server.ask("m0,4"), "00000000")
server.ask("D")
check("crashed plugin: exit", server.end(), 0)

# Usage errors, dumps that are no files and an address that cannot be listened on, behind
# GDB's pipe: one line (all of standard error lands in GDB's console), the documented status,
# nothing on standard output, and no stub started: every argument is checked first.
WORK = tempfile.mkdtemp(prefix="rimu-gdbserver-robustness-")
FIFO = os.path.join(WORK, "a_fifo")
os.mkfifo(FIFO)
NOT_ELF = os.path.join(WORK, "notes.txt")
with open(NOT_ELF, "w") as f:
    f.write("no program\n")
STARTED = os.path.join(WORK, "stub_started")
STUB = ["--elf", ELF, "--remote", "| touch " + STARTED]  # leaves a mark when started
TAKEN_V4 = socket.socket()
TAKEN_V4.bind(("127.0.0.1", 0))
TAKEN_V4.listen(1)
TAKEN_V6 = socket.socket(socket.AF_INET6)
TAKEN_V6.bind(("::1", 0))
TAKEN_V6.listen(1)
PORT_V4, PORT_V6 = TAKEN_V4.getsockname()[1], TAKEN_V6.getsockname()[1]
for args, status, line in (
        (["--bogus"], 2, "unknown option --bogus (try --help)"),
        (["-x"], 2, "unknown option -x (try --help)"),
        (["--elf"], 2, "--elf needs a value (try --help)"),
        (["--once=yes"], 2, "--once takes no value (try --help)"),
        (["stray"], 2, "unexpected argument stray (try --help)"),
        (["--elf", ELF], 2, "--elf and one of --remote, --core or --ram are required (try --help)"),
        (["--elf", ELF, "--remote", "| qemu-system-arm -S 2>/dev/null"], 2,
         "--remote: \"2>/dev/null\" is shell syntax, but the command runs without a shell "
         "(use '| sh -c \"...\"' for one) (try --help)"),
        (STUB + ["--ram-region", "0x20000000"], 2,
         "--ram-region: bad region \"0x20000000\": expected ADDRESS:SIZE, such as "
         "0x20000000:0x1000 (try --help)"),
        (STUB + ["--ram-region=0x20000000:0"], 2,
         "--ram-region: bad region \"0x20000000:0\": it must hold at least one byte and end "
         "inside the 32-bit address space (try --help)"),
        (STUB + ["--listen", "[::1]"], 2, "--listen needs [HOST:]PORT, not [::1] (try --help)"),
        (STUB + ["--listen", "host:port"], 2,
         "--listen needs [HOST:]PORT, not host:port (try --help)"),
        (STUB + ["--once"], 2, "--once goes with --listen (try --help)"),
        (STUB + ["--timeout", "0"], 2, "--timeout needs a number of seconds, not 0 (try --help)"),
        (STUB + ["--plugin", os.path.join(WORK, "no_plugin")], 3,
         "cannot find the plugin %s: No such file or directory" % os.path.join(WORK, "no_plugin")),
        (STUB + ["--listen", "%d" % PORT_V4], 10,
         "cannot listen on 127.0.0.1:%d: Address already in use" % PORT_V4),
        (STUB + ["--listen", "[::1]:%d" % PORT_V6], 10,
         "cannot listen on ::1:%d: Address already in use" % PORT_V6),
        (["--elf", ELF, "--core", WORK], 5, WORK + ": is a directory, not a file"),
        (["--elf", ELF, "--core", FIFO], 5, FIFO + ": is a FIFO, not a file"),
        (["--elf", ELF, "--ram", "0x20000000:" + FIFO, "--regs", WORK], 5,
         FIFO + ": is a FIFO, not a file"),
        (["--elf", ELF, "--ram", "0x20000000:" + ELF, "--regs", WORK], 5,
         WORK + ": is a directory, not a file"),
        (["--elf", NOT_ELF, "--core", ELF], 4, NOT_ELF + ": is no ELF file")):
    done = subprocess.run([SERVER] + args, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=10)
    check("%s: status" % args[1:], done.returncode, status)
    check("%s: one line" % args[1:], done.stderr, "rimu-gdbserver: %s\n" % line)
    check("%s: standard output" % args[1:], done.stdout, "")
    check("%s: no stub started" % args[1:], os.path.exists(STARTED), False)
TAKEN_V4.close()
TAKEN_V6.close()
shutil.rmtree(WORK)

for line in failures:
    print("FAIL", line)
print("gdbserver robustness: %d failures" % len(failures))
sys.exit(1 if failures else 0)
