"""Post-mortem through rimu-gdbserver: at a stop, `monitor rimu dump FILE` writes a core file
and GDB saves the RAM and the CPU's registers as a raw image and a register text; the server
then serves each of them (--core, --ram with --regs) with the same threads, names, registers
and backtraces as the live target, memory from the dump, and writes, continue and step refused.

Run inside gdb-multiarch (see run_threads_test.sh). Environment: RIMU_E2E_BUILD, RIMU_E2E_STOP,
RIMU_SERVER (the server), RIMU_DUMP_DIR (a folder for the files)."""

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
SERVER, FOLDER = os.environ["RIMU_SERVER"], os.environ["RIMU_DUMP_DIR"]
ELF = gdb.current_progspace().filename
STOP_POINT = scenarios.stop_point(BUILD, STOP)
CORE = os.path.join(FOLDER, "%s_%s.core" % (BUILD, STOP))
RAM = os.path.join(FOLDER, "%s_%s.ram" % (BUILD, STOP))
REGS = os.path.join(FOLDER, "%s_%s.regs" % (BUILD, STOP))
REGISTERS = ["r%d" % i for i in range(13)] + ["sp", "lr", "pc", "xpsr", "fpscr", "d0", "d15"]
CHECKS = Checks("gdbserver dump %s %s" % (BUILD, STOP))
check, finish = CHECKS.check, CHECKS.finish


def register(name):
    try:
        return int(gdb.selected_frame().read_register(name).format_string(format="x"), 16)
    except (ValueError, gdb.error):
        return None


def snapshot():
    """What GDB shows of the stop: {thread name: (details, registers, frames)}, the thread
    the stop names, and a variable from RAM."""
    gdb.execute("info threads", to_string=True)
    selected = gdb.selected_thread().name
    rows = {}
    for thread in gdb.selected_inferior().threads():
        thread.switch()
        rows[thread.name] = (thread.details, {r: register(r) for r in REGISTERS},
                             frame_names())
    return rows, selected, int(gdb.parse_and_eval("app_failures"))


def compare(what, got, want):
    rows, selected, variable = got
    check("%s: stop thread" % what, selected, want[1])
    check("%s: thread names" % what, sorted(rows), sorted(want[0]))
    check("%s: app_failures" % what, variable, want[2])
    for name, (details, registers, frames) in want[0].items():
        if name not in rows:
            continue
        check("%s: %s details" % (what, name), rows[name][0], details)
        check("%s: %s frames" % (what, name), rows[name][2], frames)
        for reg, value in registers.items():
            check("%s: %s %s" % (what, name, reg), rows[name][1].get(reg), value)


def ram_range():
    """The program's RAM: from the lowest to the highest writable allocated section."""
    text = gdb.execute("maint info sections", to_string=True)
    spans = [(int(a, 16), int(b, 16)) for a, b, flags in
             re.findall(r"\[\d+\]\s+0x([0-9a-f]+)->0x([0-9a-f]+) at 0x[0-9a-f]+: \S+ (.*)", text)
             if "ALLOC" in flags and "READONLY" not in flags and int(b, 16) > int(a, 16)]
    return min(a for a, _ in spans), max(b for _, b in spans)


def serve(arguments):
    gdb.execute("target remote | %s --elf %s %s" % (SERVER, ELF, arguments), to_string=True)


gdb.execute("break %s" % STOP_POINT["symbol"], to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("delete", to_string=True)
live = snapshot()
for path in (CORE, RAM, REGS):
    if os.path.exists(path):
        os.remove(path)
out = gdb.execute("monitor rimu dump %s" % CORE, to_string=True)
check("dump written", os.path.exists(CORE), True)
check("dump message", "rimu: wrote %s: %d threads" % (CORE, len(live[0])) in out, True)
# The same file again is refused; --force replaces it.
try:
    gdb.execute("monitor rimu dump %s" % CORE, to_string=True)
    check("second dump refused", False, True)
except gdb.error:
    pass
gdb.execute("monitor rimu dump %s --force" % CORE, to_string=True)
# A raw image of the RAM and the CPU's registers as GDB prints them, with the stop thread
# (the CPU) selected.
start, end = ram_range()
gdb.execute("dump binary memory %s 0x%x 0x%x" % (RAM, start, end))
gdb.execute("thread %d" % [t.num for t in gdb.selected_inferior().threads()
                           if t.name == live[1]][0], to_string=True)
cpu_text = gdb.execute("info all-registers", to_string=True)
owner = scenarios.fp_task(BUILD, STOP)
if owner is not None and STOP_POINT["interrupt_level"] == 0 and owner != live[1]:
    # With an FPU owner the thread on the CPU shows its task's own floating-point registers;
    # the processor's are the owner's, shown in its thread.
    gdb.execute("thread %d" % [t.num for t in gdb.selected_inferior().threads()
                               if t.name == owner][0], to_string=True)
    fp_line = re.compile(r"^(s\d+|d\d+|fpscr)\s")
    owner_fp = [l for l in gdb.execute("info all-registers", to_string=True).splitlines(True)
                if fp_line.match(l)]
    cpu_text = "".join(l for l in cpu_text.splitlines(True) if not fp_line.match(l)) + \
        "".join(owner_fp)
with open(REGS, "w") as f:
    f.write(cpu_text)
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass  # the stub may be gone already: its end is no finding

serve("--core %s" % CORE)
compare("core", snapshot(), live)
fault = STOP_POINT.get("fault")
if fault:
    # The dump names the faulting task and the function of the faulting instruction.
    text = gdb.execute("monitor rimu fault", to_string=True)
    check("dump's fault: task", "(%s)" % fault["task"] in text, True)
    check("dump's fault: function", "in %s\n" % fault["function"] in text, True)
out = ""
try:
    out = gdb.execute("continue", to_string=True)
except gdb.error as e:
    out = str(e)
check("continue refused", "continue and step are refused" in out, True)
try:
    gdb.execute("set var app_failures = 7", to_string=True)
    check("write refused", False, True)
except gdb.error as e:
    check("write refused", "Cannot access memory" in str(e), True)
out = gdb.execute("thread apply all bt", to_string=True)
check("thread apply all bt", out.count("\nThread ") + out.startswith("Thread "), len(live[0]))
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass  # the stub may be gone already: its end is no finding

serve("--ram 0x%x:%s --regs %s" % (start, RAM, REGS))
compare("raw image", snapshot(), live)
if STOP_POINT.get("target_init_refused"):
    # The dump's stop is the first the server shows: the plugin's refusal is its one message.
    try:
        gdb.execute("kill", to_string=True)
    except gdb.error:
        pass
    said = os.path.join(FOLDER, "%s_%s.said" % (BUILD, STOP))
    serve("--core %s 2>%s" % (CORE, said))
    with open(said) as f:
        check("the server's message at the dump's stop", f.read(), scenarios.STARTUP_MESSAGE)
finish()
