"""Broken kernel data on the test kernel: every corruption of corruptions.json applied to the live
target (GDB's set var through QEMU) and, the same bytes, to raw RAM images of the stop; the
GDB bridge's views and check, and rimu-view's check over the images, must each end within a
second, list no row twice and report the corruption by one of its rules. Before and after,
the intact kernel shows no finding and exactly the same view, and a dump the bridge writes
(rimu dump) shows through rimu-view --core the bridge's own view.

Run inside gdb-multiarch (run_gdb.sh). Environment: RIMU_E2E_BUILD, RIMU_E2E_WORK,
RIMU_VIEW (the rimu-view executable), RIMU_VIEW_SECONDS, RIMU_GDB_IN_PROCESS,
RIMU_OSA_PLUGIN/LIBRARY."""

import json
import os
import subprocess
import sys
import time

import gdb

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
gdb.execute("source %s" % os.path.join(HERE, "..", "rimu.py"))
import scenarios  # noqa: E402
from rimu_bridge import commands, core_file  # noqa: E402

BUILD, WORK = os.environ["RIMU_E2E_BUILD"], os.environ["RIMU_E2E_WORK"]
VIEW = os.environ["RIMU_VIEW"]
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


def view_raw(patches, *options):
    """rimu-view over the images with the patches [(address, bytes)]: (exit, output, s)."""
    arguments = [VIEW, "--elf", ELF, "--regs", registers_file] + list(options)
    for address, data, path in images:
        patched = bytearray(data)
        for at, value in patches:
            if address <= at and at + len(value) <= address + len(data):
                patched[at - address:at - address + len(value)] = value
        with open(path, "wb") as f:
            f.write(patched)
        arguments += ["--ram", "0x%x:%s" % (address, path)]
    started = time.perf_counter()
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout, time.perf_counter() - started


with open(os.path.join(HERE, "corruptions.json")) as f:
    CASES = json.load(f)["cases"]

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
                took > SECONDS:
            fail("%s: rimu-view --check over the images: exit %d in %.2f s, %s" % (
                label, status, took, [f["text"] for f in reported]))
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
