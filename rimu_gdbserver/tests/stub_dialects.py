"""A test-only stub adapter: QEMU's GDB stub behind the answers of a probe's GDB server, so that
rimu-gdbserver's tests meet each dialect without the probe. It runs QEMU ("-gdb stdio") as its
child, speaks QEMU's protocol to it, and on its own standard input and output answers as the
named probe server does: its qSupported (PacketSize, no-ack, memory map), its target
description (register names, numbers, sizes and the g block), its packet-size and memory-read
limits, its stop replies and threads of its own, its monitor replies, and the packets it lacks.

A packet longer than the dialect's PacketSize ends the adapter with a line on standard error:
a real stub would misbehave there, and the test is to fail.

Usage: stub_dialects.py DIALECT QEMU_COMMAND... (plain Python 3)
Dialects: openocd, pyocd, bmp, probe-rs, jlink, nodesc (a stub that sends no description)."""

import os
import select
import subprocess
import sys


def reg(name, bits, regnum=None, feature="org.gnu.gdb.arm.m-profile", in_g=True, type_=None):
    return dict(name=name, bits=bits, regnum=regnum, feature=feature, in_g=in_g, type=type_)


CORE = ["r%d" % i for i in range(13)] + ["sp", "lr", "pc"]
VFP = "org.gnu.gdb.arm.vfp"
SYSTEM = "org.gnu.gdb.arm.m-system"


def doubles(first, feature=VFP, in_g=False):
    return [reg("d%d" % i, 64, None if first is None else first + i, feature, in_g,
                "ieee_double") for i in range(16)]


# Each dialect: what its qSupported says, its registers (in the order of its description),
# its stop replies' thread part, its own thread answers, its monitor reply form, the memory map
# (None: none) and the packets it lacks or answers its own way.
DIALECTS = {
    # One description, regnum = list index, "xPSR", system registers of 1 to 8 bits, no 19.
    "openocd": dict(
        supported="PacketSize=4000;qXfer:memory-map:read+;qXfer:features:read+;"
                  "qXfer:threads:read+;QStartNoAckMode+;vContSupported+",
        packet_size=0x4000,
        registers=[reg(n, 32, i) for i, n in enumerate(CORE)] + [reg("xPSR", 32, 16)] +
        [reg("msp", 32, 17, SYSTEM, False, "data_ptr"), reg("psp", 32, 18, SYSTEM, False, "data_ptr"),
         reg("primask", 1, 20, SYSTEM, False, "int8"), reg("basepri", 8, 21, SYSTEM, False, "int8"),
         reg("faultmask", 1, 22, SYSTEM, False, "int8"), reg("control", 3, 23, SYSTEM, False, "int8")]
        + doubles(42) + [reg("fpscr", 32, 58, VFP, False, "int")],
        stop_thread=None, thread_list="", current_thread=None, thread_info="l",
        monitor="openocd", memory_map=True, unknown_p="close", vcont="vCont;c;C;s;S"),
    # Explicit numbers with gaps; g holds every listed register in number order.
    "pyocd": dict(
        supported="qXfer:features:read+;QStartNoAckMode+;qXfer:threads:read+;PacketSize=800;"
                  "qXfer:memory-map:read+",
        packet_size=0x800,
        registers=[reg(n, 32, i) for i, n in enumerate(CORE)] + [reg("xpsr", 32, 16)] +
        [reg(n, 32, 17 + i, SYSTEM) for i, n in
         enumerate(["msp", "psp", "control", "primask", "basepri", "faultmask"])] +
        [reg("fpscr", 32, 33, VFP)] + doubles(48, in_g=True),
        stop_thread="1", thread_list='<thread id="1">Thread mode</thread>', current_thread="1",
        thread_info="", monitor="pyocd", memory_map=True, unknown_p="empty",
        vcont="vCont;c;C;s;S;r;t"),
    # xpsr 25, 8-bit system registers packed in g, 1024-byte packets, reads of 512 bytes.
    "bmp": dict(
        supported="PacketSize=400;qXfer:memory-map:read+;qXfer:features:read+;vContSupported+;"
                  "QStartNoAckMode+",
        packet_size=0x400, max_read=512,
        registers=[reg(n, 32) for n in CORE] + [reg("xpsr", 32, 25)] +
        [reg(n, 32, feature=SYSTEM) for n in ("msp", "psp")] +
        [reg(n, 8, feature=SYSTEM, type_="int8") for n in
         ("primask", "basepri", "faultmask", "control")] +
        [reg("fpscr", 32, feature=VFP)] + doubles(None, in_g=True),
        stop_thread="1", thread_list=None, current_thread="1", thread_info="m1",
        monitor="bmp", memory_map=True, unknown_p="E01", vcont="vCont;c;C;s;S;t"),
    # No numbers; g is the first feature (with msp, psp and the packed "extra" in it); no Z0.
    "probe-rs": dict(
        supported="PacketSize=1000;vContSupported+;multiprocess+;QStartNoAckMode+;hwbreak+;"
                  "qXfer:features:read+;qXfer:memory-map:read+",
        packet_size=0x1000,
        registers=[reg(n, 32) for n in CORE] +
        [reg(n, 32) for n in ("msp", "psp", "xpsr", "extra")] +
        doubles(None, in_g=False) + [reg("fpscr", 32, feature=VFP, in_g=False)],
        stop_thread="p01.01", thread_list=None, current_thread="p01.01",
        thread_info="mp01.01", monitor="probe-rs", memory_map=True, unknown_p="E00",
        vcont="vCont;c;C;s;S", annex_only="target.xml"),
    # xpsr 25, 32-bit system registers 26-31, s0-s31 as registers and d0-d15; no memory map.
    # (Whether J-Link answers p is not known: here it does, or no register beyond g could be
    # read at all, through the server or not.)
    "jlink": dict(
        supported="PacketSize=4000;qXfer:memory-map:read-;QStartNoAckMode+;hwbreak+;"
                  "qXfer:features:read+",
        packet_size=0x4000,
        registers=[reg(n, 32, i) for i, n in enumerate(CORE)] + [reg("xpsr", 32, 25)] +
        [reg(n, 32, 26 + i, SYSTEM, False) for i, n in
         enumerate(["msp", "psp", "primask", "basepri", "faultmask", "control"])] +
        [reg("fpscr", 32, 32, "org.gnu.gdb.arm.m-float", False)] +
        [reg("s%d" % i, 32, 33 + i, "org.gnu.gdb.arm.m-float", False, "float")
         for i in range(32)] + doubles(65, "org.gnu.gdb.arm.m-float"),
        stop_thread=None, thread_list=None, current_thread=None, thread_info="",
        monitor="bmp", memory_map=False, unknown_p="E01", vcont="vCont;c;C;s;S"),
    # No description at all: GDB's default layout from the 68-byte g; no p, no no-ack mode.
    "nodesc": dict(
        supported="PacketSize=1000", packet_size=0x1000,
        registers=[reg(n, 32, i) for i, n in enumerate(CORE)] + [reg("xpsr", 32, 25)],
        stop_thread=None, thread_list=None, current_thread=None, thread_info="",
        monitor="bmp", memory_map=False, no_description=True, unknown_p="empty",
        p_unsupported=True, vcont="vCont;c;C;s;S", stop_form="S"),
}

# QEMU's numbers: r0-pc 0-15, xpsr 0x19, d0-d15 0x1a-0x29, fpscr 0x2a.
QEMU_NUMBER = dict({n: i for i, n in enumerate(CORE)}, xpsr=0x19, fpscr=0x2a,
                   **{"d%d" % i: 0x1a + i for i in range(16)})

MEMORY_MAP = ('<?xml version="1.0"?>\n<memory-map>\n'
              '<memory type="flash" start="0x0" length="0x400000">'
              '<property name="blocksize">0x400</property></memory>\n'
              '<memory type="ram" start="0x20000000" length="0x20000000"/>\n'
              '<memory type="ram" start="0x40000000" length="0xc0000000"/>\n'
              '</memory-map>\n')


def checksum(data):
    return b"%02x" % (sum(data) & 0xFF)


def frame(payload):
    data = payload.encode("latin-1") if isinstance(payload, str) else payload
    return b"$" + data + b"#" + checksum(data)


def unescape(data):
    out, i = bytearray(), 0
    while i < len(data):
        if data[i] == 0x7D:
            out.append(data[i + 1] ^ 0x20)
            i += 2
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


class Link:
    """Framed packets over two descriptors; acks sent and skipped unless no-ack."""

    def __init__(self, rfd, wfd):
        self.rfd, self.wfd, self.buffer, self.noack = rfd, wfd, b"", False

    def write(self, data):
        os.write(self.wfd, data)

    def send(self, payload):
        self.write(frame(payload))

    def fill(self):
        chunk = os.read(self.rfd, 65536)
        if not chunk:
            raise EOFError
        self.buffer += chunk

    def next_event(self):
        """('packet', payload bytes) | ('interrupt', None) | None when nothing whole is here."""
        while self.buffer[:1] in (b"+", b"-"):
            self.buffer = self.buffer[1:]
        if self.buffer[:1] == b"\x03":
            self.buffer = self.buffer[1:]
            return "interrupt", None
        start = self.buffer.find(b"$")
        end = self.buffer.find(b"#", start + 1) if start >= 0 else -1
        if start < 0 or end < 0 or len(self.buffer) < end + 3:
            return None
        payload = self.buffer[start + 1:end]
        self.buffer = self.buffer[end + 3:]
        if not self.noack:
            self.write(b"+")
        return "packet", payload

    def packet(self):
        while True:
            event = self.next_event()
            if event is not None:
                return event
            self.fill()


class Qemu(Link):
    """QEMU's stub: requests and replies, console output collected."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        super().__init__(self.proc.stdout.fileno(), self.proc.stdin.fileno())
        self.console = []

    def ask(self, payload):
        self.send(payload)
        while True:
            _, reply = self.packet()
            text = reply.decode("latin-1")
            if text.startswith("O") and text != "OK" and all(
                    c in "0123456789abcdef" for c in text[1:]) and len(text) > 1:
                self.console.append(bytes.fromhex(text[1:]).decode("latin-1"))
                continue
            return reply


class Adapter:
    def __init__(self, dialect, qemu_argv):
        self.name, self.d = dialect, DIALECTS[dialect]
        self.qemu = Qemu(qemu_argv)
        self.gdb = Link(0, 1)
        self.qemu.ask("qSupported:multiprocess+")
        # QEMU answers p and gives its 68-byte g only once target.xml was read.
        self.qemu.ask("qXfer:features:read:target.xml:0,ffb")
        self.layout = self.number_registers()
        self.xml = self.description()

    # --- registers ---------------------------------------------------------------------
    def number_registers(self):
        """(number, register) in the numbering GDB gives the description: regnum or next."""
        out, next_number = [], 0
        for r in self.d["registers"]:
            number = r["regnum"] if r["regnum"] is not None else next_number
            out.append((number, r))
            next_number = number + 1
        return sorted(out, key=lambda item: item[0])

    def description(self):
        features, order = {}, []
        for r in self.d["registers"]:
            if r["feature"] not in features:
                features[r["feature"]] = []
                order.append(r["feature"])
            attrs = 'name="%s" bitsize="%d"' % (r["name"], r["bits"])
            if r["regnum"] is not None:
                attrs += ' regnum="%d"' % r["regnum"]
            if r["type"]:
                attrs += ' type="%s"' % r["type"]
            features[r["feature"]].append("<reg %s/>" % attrs)
        body = "".join('<feature name="%s">\n%s\n</feature>\n' % (f, "\n".join(features[f]))
                       for f in order)
        return ('<?xml version="1.0"?>\n<!DOCTYPE target SYSTEM "gdb-target.dtd">\n'
                "<target>\n<architecture>arm</architecture>\n" + body + "</target>\n")

    @staticmethod
    def size(r):
        return (r["bits"] + 7) // 8

    def qemu_value(self, name):
        """The register's bytes from QEMU, little-endian; zeros for what QEMU lacks."""
        lname = name.lower()
        if lname.startswith("s") and lname[1:].isdigit():
            d = self.qemu_value("d%d" % (int(lname[1:]) // 2))
            return d[4:] if int(lname[1:]) % 2 else d[:4]
        number = QEMU_NUMBER.get(lname)
        if number is None:
            return None
        reply = self.qemu.ask("p%x" % number).decode()
        return bytes.fromhex(reply) if reply and reply[0] != "E" else None

    def register_bytes(self, r):
        value = self.qemu_value(r["name"])
        size = self.size(r)
        return (value or b"\0" * size)[:size].ljust(size, b"\0")

    def g_block(self):
        core = bytes.fromhex(self.qemu.ask("g").decode())  # r0-pc, xpsr
        out = b""
        for _, r in self.layout:
            if not r["in_g"]:
                continue
            name = r["name"].lower()
            if name in CORE:
                out += core[CORE.index(name) * 4:CORE.index(name) * 4 + 4]
            elif name == "xpsr":
                out += core[64:68]
            else:
                out += self.register_bytes(r)
        return out

    def write_register(self, r, data):
        name = r["name"].lower()
        if name.startswith("s") and name[1:].isdigit():
            n = int(name[1:])
            d = bytearray(self.qemu_value("d%d" % (n // 2)))
            d[(n % 2) * 4:(n % 2) * 4 + 4] = data
            return self.qemu.ask("P%x=%s" % (QEMU_NUMBER["d%d" % (n // 2)], d.hex()))
        number = QEMU_NUMBER.get(name)
        if number is None:
            return b"OK"  # what QEMU lacks stays as it is
        return self.qemu.ask("P%x=%s" % (number, data.hex()))

    def by_number(self, number):
        for n, r in self.layout:
            if n == number:
                return r
        return None

    # --- replies -----------------------------------------------------------------------
    def stop(self, reply):
        """QEMU's stop reply ("T05thread:p01.01;...") in the dialect's form."""
        text = reply.decode("latin-1")
        if text[:1] not in "TS":
            return text
        signal = text[1:3]
        if self.d.get("stop_form") == "S":
            return "S" + signal
        fields = [f for f in text[3:].split(";") if f and not f.startswith("thread:")]
        thread = self.d["stop_thread"]
        if thread is not None:
            fields.insert(0, "thread:" + thread)
        return "T" + signal + "".join(f + ";" for f in fields)

    def xfer(self, text, annex_and_range):
        offset, length = (int(x, 16) for x in annex_and_range.rsplit(":", 1)[1].split(","))
        piece = text[offset:offset + length]
        return ("l" if offset + length >= len(text) else "m") + piece

    def monitor(self, command):
        """QEMU runs the command; its output comes back in the dialect's form."""
        self.qemu.console = []
        reply = self.qemu.ask("qRcmd," + command.encode().hex()).decode()
        output = "".join(self.qemu.console)
        form = self.d["monitor"]
        if form == "pyocd":  # one reply: the output's hex, or "OK\n"'s
            return [(output or "OK\n").encode().hex()]
        if form == "probe-rs" and command not in ("info", "reset", "reset halt"):
            return ["O" + "commands: info, reset, reset halt\n".encode().hex(), "OK"]
        lines = ["O" + output.encode().hex()] if output else []
        if form == "openocd" and reply.startswith("E"):
            return lines + ["E01"]
        return lines + [reply]

    def answer(self, payload):
        """The replies to one packet (a list), or "run" after a resume."""
        d, text = self.d, payload.decode("latin-1")
        if len(payload) > d["packet_size"]:
            sys.stderr.write("stub adapter (%s): a %d-byte packet exceeds PacketSize=%x: %s...\n"
                             % (self.name, len(payload), d["packet_size"], text[:40]))
            sys.exit(1)
        if text.startswith("qSupported"):
            return [d["supported"]]
        if text == "QStartNoAckMode":
            if "QStartNoAckMode+" not in d["supported"]:
                return [""]
            self.gdb.send("OK")
            self.gdb.noack = True
            return []
        if text.startswith("qXfer:features:read:"):
            annex = text[len("qXfer:features:read:"):].split(":")[0]
            if d.get("no_description") or (d.get("annex_only") and annex != d["annex_only"]):
                return ["" if d.get("no_description") else "E00"]
            return [self.xfer(self.xml, text)]
        if text.startswith("qXfer:memory-map:read:"):
            return [self.xfer(MEMORY_MAP, text)] if d["memory_map"] else [""]
        if text.startswith("qXfer:threads:read:"):
            if d["thread_list"] is None:
                return [""]
            return [self.xfer("<threads>\n%s\n</threads>\n" % d["thread_list"], text)]
        if text == "qfThreadInfo":
            return [d["thread_info"]]
        if text == "qsThreadInfo":
            return ["l" if d["thread_info"] else ""]
        if text == "qC":
            return ["QC" + d["current_thread"] if d["current_thread"] else ""]
        if text[:1] in "HT" and not text.startswith("qT"):
            return ["OK"]
        if text == "?":
            return [self.stop(self.qemu.ask("?"))]
        if text == "g":
            return [self.g_block().hex()]
        if text.startswith("G"):
            data, at = bytes.fromhex(text[1:]), 0
            for _, r in self.layout:
                if r["in_g"]:
                    self.write_register(r, data[at:at + self.size(r)])
                    at += self.size(r)
            return ["OK"]
        if text.startswith("p"):
            if d.get("p_refused"):
                return ["E01"]
            if d.get("p_unsupported"):
                return [""]
            r = self.by_number(int(text[1:], 16))
            if r is None:
                if d["unknown_p"] == "close":
                    sys.stderr.write("stub adapter (%s): p of a number it does not have: %s; "
                                     "closing, as OpenOCD does\n" % (self.name, text))
                    sys.exit(1)
                return ["" if d["unknown_p"] == "empty" else d["unknown_p"]]
            return [self.register_bytes(r).hex()]
        if text.startswith("P"):
            if d.get("p_refused") or d.get("p_unsupported"):
                return ["E01" if d.get("p_refused") else ""]
            number, value = text[1:].split("=")
            r = self.by_number(int(number, 16))
            return [self.write_register(r, bytes.fromhex(value)).decode()] if r else ["E01"]
        if text.startswith("m") and d.get("max_read"):
            if int(text.split(",")[1], 16) > d["max_read"]:
                return ["E02"]
        if text == "vCont?":
            return [d["vcont"]]
        if text.startswith("qRcmd,"):
            return self.monitor(bytes.fromhex(text[6:]).decode())
        if text.startswith("vFlashErase") and d["memory_map"]:
            return ["OK"]  # the writes replace the bytes
        if text.startswith("vFlashWrite:") and d["memory_map"]:
            addr_text, data = payload[len("vFlashWrite:"):].split(b":", 1)
            data = unescape(data)
            addr = int(addr_text, 16)
            for at in range(0, len(data), 0x400):
                piece = data[at:at + 0x400]
                reply = self.qemu.ask("M%x,%x:%s" % (addr + at, len(piece), piece.hex()))
                if reply != b"OK":
                    return ["E05"]
            return ["OK"]
        if text == "vFlashDone" and d["memory_map"]:
            return ["OK"]
        if text in ("D", "D;1"):
            reply = self.qemu.ask("D;1")
            return [reply.decode()]
        if text.startswith(("c", "s", "C", "S", "vCont;")):
            self.qemu.send(text)
            return "run"
        # Everything else as QEMU answers it: memory, breakpoints, the rest.
        return [self.qemu.ask(payload).decode("latin-1")]

    def run(self):
        running = False
        while True:
            fds = [self.gdb.rfd] + ([self.qemu.rfd] if running else [])
            ready = select.select(fds, [], [])[0]
            if self.gdb.rfd in ready:
                self.gdb.fill()
            if running and self.qemu.rfd in ready:
                self.qemu.fill()
            while running:
                event = self.qemu.next_event()
                if event is None:
                    break
                text = event[1].decode("latin-1")
                if text.startswith("O") and text != "OK":
                    self.gdb.send(text)  # QEMU's console output while it runs
                    continue
                running = False
                self.gdb.send(self.stop(event[1]))
            while True:
                event = self.gdb.next_event()
                if event is None:
                    break
                kind, payload = event
                if kind == "interrupt":
                    if running:
                        self.qemu.write(b"\x03")
                    continue
                if running:
                    continue  # all-stop: nothing else while the target runs
                replies = self.answer(payload)
                if replies == "run":
                    running = True
                    continue
                for reply in replies:
                    self.gdb.send(reply)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in DIALECTS:
        sys.exit("usage: stub_dialects.py %s QEMU_COMMAND..." % "|".join(DIALECTS))
    adapter = Adapter(sys.argv[1], sys.argv[2:])
    try:
        adapter.run()
    except EOFError:
        pass
    finally:
        if adapter.qemu.proc.poll() is None:
            adapter.qemu.proc.kill()
        adapter.qemu.proc.wait()


if __name__ == "__main__":
    main()
