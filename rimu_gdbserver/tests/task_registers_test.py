"""Every register of every thread through rimu-gdbserver is what the plugin answers for its task,
the running task's floating-point registers included (in a kernel with an FPU owner they are the
task's own, not the processor's): against the GDB bridge's `rimu regs TASK --json` straight to
QEMU, live, from a dump made at the stop, and through GDB/MI in the running task's thread; and
s0 written in the running task's thread goes where the plugin keeps it (with an FPU owner: the
task's save area, the owner's, the processor's, unchanged).

Usage: task_registers_test.py SERVER ELF PLUGIN WORKDIR (plain Python 3; it runs GDB itself,
and this file again inside GDB for each side). Environment: RIMU_E2E_BUILD, RIMU_E2E_STOP."""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
sys.path.insert(0, HERE)
import scenarios  # noqa: E402

BUILD, STOP = os.environ["RIMU_E2E_BUILD"], os.environ["RIMU_E2E_STOP"]
RESULT = "RESULT "

try:
    import gdb
except ImportError:
    gdb = None


def inside_gdb():
    """One side, run by GDB: prints RESULT and a JSON document."""
    side = os.environ["RIMU_SIDE"]
    names = [t["name"] for t in scenarios.tasks(BUILD)]
    if side != "dump":
        gdb.execute("break %s" % scenarios.STOPS[STOP]["symbol"], to_string=True)
        gdb.execute("continue", to_string=True)
        gdb.execute("delete", to_string=True)
    out = {}
    if side == "bridge":
        gdb.execute("source %s" % os.path.join(HERE, "..", "..", "gdb", "rimu.py"))
        for name in names:
            doc = json.loads(gdb.execute("rimu regs %s --json" % name, to_string=True))
            out[name] = {r: (None if v is None else int(v, 16))
                         for r, v in doc["registers"].items()}
    else:
        gdb.execute("info threads", to_string=True)
        known = {r.name for r in gdb.selected_frame().architecture().registers()}
        for thread in gdb.selected_inferior().threads():
            thread.switch()
            frame = gdb.newest_frame()
            values = {}
            for name in sorted(known):
                try:
                    raw = frame.read_register(name)
                    values[name] = int(raw.format_string(format="x"), 16) & 0xFFFFFFFF
                except (ValueError, gdb.error):
                    values[name] = None
            out[thread.name] = values
        if side == "server":
            gdb.execute("monitor rimu dump %s --force" % os.environ["RIMU_DUMP"], to_string=True)
            out = {"threads": out, "write": write_in_running_task()}
    print(RESULT + json.dumps(out))
    sys.stdout.flush()
    try:
        if side != "dump":
            gdb.execute("kill", to_string=True)
    except gdb.error:
        pass
    gdb.execute("quit 0")


def bits(name):
    return int(gdb.newest_frame().read_register(name).format_string(format="x"), 16)


def write_in_running_task():
    """s0 written in the running task's thread: (its thread, the plugin's view of the task, the
    FPU owner's thread) after the write; the owner's s0 is the processor's. None on a core
    without floating-point registers (there is no s0 to write)."""
    if not scenarios.has_fpu(BUILD):
        return None
    running = scenarios.STOPS[STOP]["running"]
    owner = scenarios.fp_task(BUILD, STOP)
    threads = {t.name: t for t in gdb.selected_inferior().threads()}
    if owner is not None:
        threads[owner].switch()
        before = bits("s0")
    threads[running].switch()
    gdb.execute("set var $s0 = 1.5", to_string=True)  # 0x3fc00000
    got = {"thread": bits("s0")}
    doc = json.loads(gdb.execute("monitor rimu regs %s --json" % running, to_string=True))
    got["plugin"] = int(doc["registers"]["s0"], 16)
    if owner is not None:
        threads[owner].switch()
        got["owner unchanged"] = bits("s0") == before
    return got


def run_side(side, remote, env):
    """(the side's document, or None with the GDB output)."""
    argv = ["timeout", "-k", "5", "100", "gdb-multiarch", "-nx", "-batch", "-q",
            "-ex", "set pagination off", "-ex", "set confirm off", "-ex", "file " + ELF,
            "-ex", "target remote " + remote, "-x", os.path.abspath(__file__)]
    done = subprocess.run(argv, capture_output=True, text=True,
                          env=dict(os.environ, RIMU_SIDE=side, **env))
    for line in done.stdout.splitlines():
        if line.startswith(RESULT):
            return json.loads(line[len(RESULT):]), None
    return None, done.stdout[-2000:] + done.stderr[-2000:]


def compare(label, bridge, threads, failures):
    """Every register GDB has and the plugin answers, in every task's thread."""
    checked = 0
    for name, want in bridge.items():
        got = threads.get(name)
        if got is None:
            failures.append("%s: no thread %s" % (label, name))
            continue
        for reg, value in want.items():
            if reg not in got:
                continue  # the stub has no such register (QEMU: msp, psp, ...)
            checked += 1
            if got[reg] != value:
                failures.append("%s: %s %s: got %s, the plugin answers %s" % (
                    label, name, reg, None if got[reg] is None else "0x%08x" % got[reg],
                    None if value is None else "0x%08x" % value))
    return checked


def mi_running_task(server_remote, bridge, failures):
    """-data-list-register-values in the running task's thread, as an IDE asks."""
    from mi import Mi
    running = scenarios.STOPS[STOP]["running"]
    mi = Mi(["timeout", "-k", "5", "100", "gdb-multiarch", "-i", "mi", "-nx", "-q", ELF])
    mi.run("-gdb-set confirm off")
    mi.run('-interpreter-exec console "target remote %s"' % server_remote.replace('"', '\\"'))
    mi.run("-break-insert %s" % scenarios.STOPS[STOP]["symbol"])
    mi.resume("-exec-continue")
    _, info = mi.run("-thread-info")
    ids = [t["id"] for t in info["threads"] if t.get("name") == running]
    _, names = mi.run("-data-list-register-names")
    number = {n: str(i) for i, n in enumerate(names["register-names"]) if n}
    checked = 0
    if len(ids) != 1:
        failures.append("MI: %d threads of %s" % (len(ids), running))
    else:
        mi.run("-thread-select %s" % ids[0])
        want = {r: v for r, v in bridge[running].items() if r in number and v is not None}
        _, values = mi.run("-data-list-register-values r %s" % " ".join(number[r] for r in want))
        got = {v["number"]: v["value"] for v in values["register-values"]}
        for reg, value in want.items():
            checked += 1
            if got.get(number[reg]) is None or int(got[number[reg]], 16) != value:
                failures.append("MI: %s %s: got %s, the plugin answers 0x%08x"
                                % (running, reg, got.get(number[reg]), value))
    mi.close()
    return checked


def main():
    global ELF
    server, ELF, plugin, workdir = sys.argv[1:5]
    qemu = "qemu-system-arm %s -S -gdb stdio -kernel %s" % (" ".join(scenarios.qemu_args(BUILD)),
                                                             ELF)
    dump = os.path.join(workdir, "task_registers_%s_%s.core" % (BUILD, STOP))
    through = "| %s --elf %s --remote '| %s'" % (server, ELF, qemu)
    failures = []
    bridge, why = run_side("bridge", "| " + qemu, {"RIMU_OSA_PLUGIN": plugin})
    if bridge is None:
        print("FAIL the bridge straight to QEMU gave nothing:\n" + why)
        return 1
    checked = 0
    for side, remote in (("server", through),
                         ("dump", "| %s --elf %s --core %s" % (server, ELF, dump))):
        threads, why = run_side(side, remote, {"RIMU_DUMP": dump})
        if threads is None:
            failures.append("%s gave nothing:\n%s" % (side, why))
            continue
        if side == "server":
            threads, write = threads["threads"], threads["write"]
            want = {"thread": 0x3FC00000, "plugin": 0x3FC00000}
            if scenarios.fp_task(BUILD, STOP) is not None:
                want["owner unchanged"] = True
            if not scenarios.has_fpu(BUILD):
                want = None
            if write != want:
                failures.append("s0 written in the running task's thread: got %r, want %r"
                                % (write, want))
        checked += compare(side, bridge, threads, failures)
    checked += mi_running_task(through, bridge, failures)
    for line in failures:
        print("FAIL", line)
    print("gdbserver task registers %s %s: %d registers compared, %d failures"
          % (BUILD, STOP, checked, len(failures)))
    return 1 if failures else 0


if gdb is not None:
    inside_gdb()
elif __name__ == "__main__":
    sys.exit(main())
