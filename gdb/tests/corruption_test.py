"""Broken kernel data on the test kernel: every corruption of corruptions.json applied to the live
target (GDB's set var through QEMU) and, the same bytes, to raw RAM images of the stop; the
GDB bridge's views and check, rimu-view's check over the images and rimu-gdbserver's over the
same images must each end within a second, list no row twice and report the corruption by one
of its rules; a task whose registers the corruption makes up shows them as findings in every
host (rimu regs, rimu bt, the server's thread text and registers). Before and after,
the intact kernel shows no finding and exactly the same view, and a dump the bridge writes
(rimu dump) shows through rimu-view --core the bridge's own view.

Run inside gdb-multiarch (run_gdb.sh). Environment: RIMU_E2E_BUILD, RIMU_E2E_WORK,
RIMU_VIEW (the rimu-view executable), RIMU_GDBSERVER (rimu-gdbserver's), RIMU_VIEW_SECONDS, RIMU_GDB_IN_PROCESS,
RIMU_OSA_PLUGIN/LIBRARY."""

import html
import json
import os
import re
import struct
import subprocess
import sys
import time

import gdb

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
gdb.execute("source %s" % os.path.join(HERE, "..", "rimu.py"))
import scenarios  # noqa: E402
from rimu_bridge import checks, commands, core_file  # noqa: E402

MARK = checks.MARK

BUILD, WORK = os.environ["RIMU_E2E_BUILD"], os.environ["RIMU_E2E_WORK"]
VIEW = os.environ["RIMU_VIEW"]
# rimu-gdbserver, run over the same images (none: not built).
SERVER = os.environ.get("RIMU_GDBSERVER")
OPTIONS = scenarios.BUILDS[BUILD]
ELF = gdb.current_progspace().filename
# The longest a view of broken data may take (more in a sanitizer build).
SECONDS = float(os.environ.get("RIMU_VIEW_SECONDS", "1"))
failures = []


def fail(text):
    failures.append(text)


def run(command):
    return gdb.execute(command, to_string=True)


def json_of(command):
    started = time.perf_counter()
    text = run(command)
    took = time.perf_counter() - started
    return json.loads(text.strip().splitlines()[-1]), took


def rows_once(label, objects):
    for key, table in objects.items():
        ids = [row["id"] for row in table["rows"]]
        if len(ids) != len(set(ids)):
            fail("%s: a row repeats in %s" % (label, key))


def expression(text):
    pending = "u.pending" if OPTIONS["pend_in_union"] else "pending"
    text = text.replace("{pending}", pending)
    for slot in range(OPTIONS["max_tasks"] - 1, -1, -1):
        text = text.replace("{task%d}" % slot, "rimu_kernel_sched_info.static_task_array[%d]"
                            % slot)
    return text


def writes_of(case):
    writes = case["writes"]
    if isinstance(writes, dict):
        writes = writes["list" if OPTIONS["pend_as_list"] else "mask"]
    return [(expression(lhs), expression(rhs)) for lhs, rhs in writes]


def place(lvalue):
    address = int(gdb.parse_and_eval("(unsigned int)&(%s)" % lvalue))
    size = int(gdb.parse_and_eval("sizeof(%s)" % lvalue))
    return address, size


inferior = gdb.selected_inferior()
gdb.execute("set rimu hosting %s" % ("in-process" if os.environ.get("RIMU_GDB_IN_PROCESS") == "1"
                                     else "child"))
gdb.execute("break %s" % scenarios.STOPS["task_level"]["symbol"], to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("delete", to_string=True)

# The intact kernel: no finding, and the view a dump of it gives through rimu-view --core.
intact, _ = json_of("rimu objects --json")
intact_tasks, _ = json_of("rimu tasks --json")
check, _ = json_of("rimu check --json")
if check["count"]:
    fail("the intact kernel has findings: %s" % [f["text"] for f in check["findings"]])
core = os.path.join(WORK, "intact.core")
if os.path.exists(core):
    os.unlink(core)
run("rimu dump %s" % core)
# Plain GDB opens it with the core's registers: VFP notes and VFP registers only where the
# core has a floating-point unit.
with open(core, "rb") as f:
    core_bytes = f.read()
for what, marker in (("VFP notes", b"LINUX\0"), ("VFP registers", b"org.gnu.gdb.arm.vfp")):
    if (marker in core_bytes) != scenarios.has_fpu(BUILD):
        fail("the bridge's dump has %s: %s" % (what, marker in core_bytes))
plain = subprocess.run(["gdb-multiarch", "-nx", "-batch", ELF, core, "-ex", "info threads",
                        "-ex", "p $fpscr"], capture_output=True, text=True, timeout=60)
if plain.returncode != 0 or "LWP" not in plain.stdout:
    fail("plain GDB cannot open the bridge's dump: %s" % plain.stderr.strip()[:300])
elif ("= void" in plain.stdout) == scenarios.has_fpu(BUILD):
    fail("plain GDB's fpscr from the bridge's dump: %s" % plain.stdout.strip()[-100:])
shown = subprocess.run([VIEW, "--elf", ELF, "--core", core, "--json"], capture_output=True,
                       text=True, timeout=30)
if shown.returncode != 0:
    fail("rimu-view --core of the bridge's dump: exit %d: %s" % (shown.returncode,
                                                                  shown.stderr.strip()))
else:
    view = json.loads(shown.stdout)
    if view["objects"] != intact["objects"]:
        fail("rimu-view --core of the bridge's dump shows another view than the bridge")
    if view["current_task"] != intact_tasks["current_task"]:
        fail("the dump's current task: %r, the bridge's %r" % (view["current_task"],
                                                                intact_tasks["current_task"]))

# Raw RAM images of the stop and the CPU's registers as GDB prints them.
images = []
for number, (address, size) in enumerate(core_file.Program(ELF).ram):
    path = os.path.join(WORK, "ram%d.bin" % number)
    data = bytes(inferior.read_memory(address, size))
    images.append((address, data, path))
registers_file = os.path.join(WORK, "regs.txt")
with open(registers_file, "w") as f:
    f.write(run("info all-registers"))


def in_ram(patches):
    return all(any(a <= at and at + len(value) <= a + len(d) for a, d, _ in images)
               for at, value in patches)


def patched_program(patches):
    """The ELF, or a copy with the patches outside the RAM images written into its loadable
    segments (read-only data the images do not hold comes from the program)."""
    outside = [patch for patch in patches if not in_ram([patch])]
    if not outside:
        return ELF
    with open(ELF, "rb") as f:
        program = bytearray(f.read())
    phoff, = struct.unpack_from("<I", program, 28)
    phentsize, phnum = struct.unpack_from("<HH", program, 42)
    for at, value in outside:
        for n in range(phnum):
            kind, offset, vaddr, paddr, filesz = struct.unpack_from(
                "<IIIII", program, phoff + n * phentsize)
            for base in (vaddr, paddr):
                if kind == 1 and base <= at and at + len(value) <= base + filesz:
                    program[offset + at - base:offset + at - base + len(value)] = value
    path = os.path.join(WORK, "patched.elf")
    with open(path, "wb") as f:
        f.write(program)
    return path


def raw_source(patches):
    """The --elf, --ram and --regs options of the images with the patches [(address, bytes)]."""
    arguments = ["--elf", patched_program(patches), "--regs", registers_file]
    for address, data, path in images:
        patched = bytearray(data)
        for at, value in patches:
            if address <= at and at + len(value) <= address + len(data):
                patched[at - address:at - address + len(value)] = value
        with open(path, "wb") as f:
            f.write(patched)
        arguments += ["--ram", "0x%x:%s" % (address, path)]
    return arguments


def view_raw(patches, *options):
    """rimu-view over the images with the patches [(address, bytes)]: (exit, output, s)."""
    arguments = [VIEW] + raw_source(patches) + list(options)
    started = time.perf_counter()
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout, time.perf_counter() - started


class Server:
    """rimu-gdbserver over the images, spoken to in the remote protocol on its standard
    streams as GDB speaks it: the thread list, a thread's registers, monitor commands."""

    def __init__(self, patches):
        self.process = subprocess.Popen([SERVER] + raw_source(patches),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.started = time.perf_counter()

    def packet(self, payload):
        data = payload.encode()
        self.process.stdin.write(b"$%s#%02x" % (data, sum(data) & 0xFF))
        self.process.stdin.flush()
        while True:
            reply = self._one()
            if not reply.startswith("O") or reply == "OK":
                return reply
            self.console += bytes.fromhex(reply[1:]).decode(errors="replace")

    def _one(self):
        out = self.process.stdout
        byte = out.read(1)
        while byte != b"$":
            if not byte:
                raise ValueError("rimu-gdbserver ended")
            byte = out.read(1)
        payload = bytearray()
        byte = out.read(1)
        while byte != b"#":
            payload += byte
            byte = out.read(1)
        out.read(2)
        self.process.stdin.write(b"+")
        self.process.stdin.flush()
        return payload.decode(errors="replace")

    def monitor(self, command):
        self.console = ""
        reply = self.packet("qRcmd," + command.encode().hex())
        return self.console, reply

    def threads(self):
        """[(thread id, its text)] as qXfer:threads gives them."""
        xml = self.packet("qXfer:threads:read::0,ffff")[1:]
        found = re.findall(r'<thread id="p1\.([0-9a-f]+)"[^>]*>([^<]*)</thread>', xml)
        return [(int(number, 16), html.unescape(text)) for number, text in found]

    def registers(self, thread):
        """{register number: known} of the g packet of a thread (the first 17 registers)."""
        self.packet("Hgp1.%x" % thread)
        hex_text = self.packet("g")
        return [hex_text[8 * n:8 * n + 8] != "x" * 8 for n in range(17)]

    def end(self):
        try:
            self.process.stdin.write(b"$k#6b")
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return time.perf_counter() - self.started


def check_server(label, case, patches, bridge_ids, task_id, view_texts):
    """The corruption through rimu-gdbserver over the images: its check says what rimu-view's
    says over them, its task threads are tasks, and a task whose registers are made up shows
    only sp and pc."""
    server = Server(patches)
    try:
        server.packet("QStartNoAckMode")
        server.packet("?")
        text, _ = server.monitor("rimu check --json")
        findings = json.loads(text.strip().splitlines()[-1])["findings"]
        if sorted(f["text"] for f in findings) != view_texts:
            fail("%s: rimu-gdbserver's check says %s, rimu-view's %s" % (
                label, sorted(f["text"] for f in findings), view_texts))
        threads = dict(server.threads())
        if "current_unknown" in case["expect"]:
            text, _ = server.monitor("rimu tasks --json")
            if not json.loads(text.strip().splitlines()[-1])["findings"]:
                fail("%s: rimu-gdbserver's monitor rimu tasks --json has no finding" % label)
            if MARK not in threads.get(1, ""):
                fail("%s: rimu-gdbserver's CPU thread: %r" % (label, threads.get(1)))
        if case.get("threads"):
            made_up = sorted(set(threads) - set(bridge_ids) - {1})
            if made_up:
                fail("%s: rimu-gdbserver shows threads of no task: %s" % (
                    label, ["0x%x" % n for n in made_up]))
        if task_id is not None:
            shown = [n for n, known in enumerate(server.registers(task_id)) if known]
            if MARK not in threads.get(task_id, "") or shown != [13, 15]:
                fail("%s: rimu-gdbserver's thread 0x%x: %r, registers %s shown" % (
                    label, task_id, threads.get(task_id), shown))
        for number, extra in threads.items():
            if "priority 4294967295" in extra and MARK not in extra:
                fail("%s: rimu-gdbserver's thread 0x%x: %r" % (label, number, extra))
    finally:
        took = server.end()
    if took > SECONDS * 2:
        fail("%s: rimu-gdbserver took %.2f s" % (label, took))


def check_task_registers(label, task_id):
    """The bridge's rimu regs --json and rimu bt of a task whose registers are made up."""
    regs, _ = json_of("rimu regs 0x%x --json" % task_id)
    if not regs["findings"]:
        fail("%s: rimu regs of 0x%x has no finding: %s" % (label, task_id, regs["registers"]))
    shown = run("rimu bt 0x%x" % task_id)
    if not shown.startswith("Backtrace stopped: ") or "#0" in shown:
        fail("%s: rimu bt of 0x%x: %r" % (label, task_id, shown))


with open(os.path.join(HERE, "corruptions.json")) as f:
    CASES = json.load(f)["cases"]
# Broken data is never a deadlock: a broken owner or pend link ends a chain of waits.
NEVER = {"deadlock", "deadlock_waiter"}

for case in CASES:
    label = "%s: %s" % (BUILD, case["name"])
    writes = writes_of(case)
    saved, patches = [], []
    try:
        for lhs, rhs in writes:
            address, size = place(lhs)
            saved.append((address, bytes(inferior.read_memory(address, size))))
            run("set var %s = %s" % (lhs, rhs))
            patches.append((address, bytes(inferior.read_memory(address, size))))
    except gdb.error as e:
        fail("%s: cannot apply it: %s" % (label, e))
        continue
    try:
        objects, took = json_of("rimu objects --json")
        if took > SECONDS:
            fail("%s: rimu objects took %.2f s" % (label, took))
        rows_once(label + " (bridge)", objects["objects"])
        found, took = json_of("rimu check --json")
        if took > SECONDS:
            fail("%s: rimu check took %.2f s" % (label, took))
        rules = {f["rule"] for f in found["findings"]}
        bridge_texts = sorted(f["text"] for f in found["findings"])
        if rules & NEVER:
            fail("%s: the bridge reports a deadlock: %s" % (
                label, [f["text"] for f in found["findings"]]))
        if not rules & set(case["expect"]):
            fail("%s: the bridge reports %s, not one of %s" % (
                label, [f["text"] for f in found["findings"]], case["expect"]))
        status, output, took = view_raw(patches, "--json")
        if took > SECONDS or status not in (0, 1):
            fail("%s: rimu-view over the images: exit %d in %.2f s" % (label, status, took))
        elif status == 0:
            rows_once(label + " (rimu-view)", json.loads(output)["objects"])
        status, output, took = view_raw(patches, "--check", "--json")
        reported = json.loads(output)["findings"] if status == 7 else []
        if status != 7 or not {f["rule"] for f in reported} & set(case["expect"]) or \
                {f["rule"] for f in reported} & NEVER or took > SECONDS:
            fail("%s: rimu-view --check over the images: exit %d in %.2f s, %s" % (
                label, status, took, [f["text"] for f in reported]))
        elif in_ram(patches) and sorted(f["text"] for f in reported) != bridge_texts:
            # The plugin reads the kernel's constants once, when it takes the target: the
            # live bridge's plugin may not have seen a constant overwritten since.
            fail("%s: rimu-view --check says %s, the bridge %s" % (
                label, sorted(f["text"] for f in reported), bridge_texts))
        view_texts = sorted(f["text"] for f in reported)
        task_id = None
        if "task" in case:
            task_id = int(gdb.parse_and_eval("(unsigned int)%s" % expression(
                "{task%d}" % case["task"])))
            check_task_registers(label, task_id)
        bridge_ids = [int(row["id"], 16) for row in objects["objects"]["tasks"]["rows"]
                      if row["id"]] if "tasks" in objects["objects"] else []
        if SERVER:
            check_server(label, case, patches, bridge_ids, task_id, view_texts)
    except (gdb.error, ValueError, KeyError) as e:
        fail("%s: %s" % (label, e))
    finally:
        for address, data in reversed(saved):
            inferior.write_memory(address, data)
        # Python's writes raise no memory-changed event: the bridge is told as GDB tells it.
        commands.BRIDGE.on_memory_changed(None)

# The intact kernel again, exactly as before.
after, _ = json_of("rimu objects --json")
if after != intact:
    fail("%s: after the corruptions were undone the view differs" % BUILD)
status, output, _ = view_raw([], "--check")
if status != 0:
    fail("%s: rimu-view --check over the intact images: exit %d: %s" % (BUILD, status, output))

for line in failures:
    print("FAIL", line)
print("corruptions %s: %d cases, %d failures" % (BUILD, len(CASES), len(failures)))
sys.stdout.flush()
commands.BRIDGE.end_session()
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass  # the stub may be gone already: its end is no finding
gdb.execute("quit %d" % (1 if failures else 0))
