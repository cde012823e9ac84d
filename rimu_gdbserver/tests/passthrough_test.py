"""What rimu-gdbserver does not own passes through it whole: the same GDB session through the
server and straight to QEMU, side by side — `load` then a run to a stop, `monitor info
registers` and an unknown monitor command (QEMU's own text and result), `compare-sections`, a
reset (`monitor system_reset`) and a run to the stop again (through the server with the right
threads) — then, through the server, a record of the plugin made with `monitor rimu record`
that plays back with `rimu_osa -file`, and QEMU killed while the target is stopped: GDB's next
packet gets an error, the server says why once and ends with status 5 (the stub was lost).

Usage: passthrough_test.py SERVER ELF PLUGIN WORKDIR (plain Python 3; it runs GDB itself, and
this file again inside GDB for each side). Environment: RIMU_E2E_BUILD."""

import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
import scenarios  # noqa: E402

BUILD = os.environ["RIMU_E2E_BUILD"]
STOP = scenarios.STOPS["task_level"]
RESULT = "RESULT "

try:
    import gdb
except ImportError:
    gdb = None


def command(text):
    """(output, True) or (GDB's error text, False)."""
    try:
        return gdb.execute(text, to_string=True), True
    except gdb.error as e:
        return str(e), False


def stop_view():
    """Where the run stopped: the function, and through the server the threads' names and the
    selected thread's name."""
    view = {"function": gdb.selected_frame().name()}
    if os.environ["RIMU_SIDE"] == "server":
        gdb.execute("info threads", to_string=True)
        view["threads"] = sorted(t.name for t in gdb.selected_inferior().threads())
        view["stopped in"] = gdb.selected_thread().name
    return view


def descendants(pid):
    """Processes started below pid, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def inside_gdb():
    side = os.environ["RIMU_SIDE"]
    out = {}
    text, ok = command("load")
    out["load"] = ([l for l in text.splitlines() if l.startswith(("Loading section", "Start"))],
                   ok)
    gdb.execute("break %s" % STOP["symbol"], to_string=True)
    gdb.execute("continue", to_string=True)
    out["stop after load"] = stop_view()
    out["monitor info registers"] = command("monitor info registers")
    out["unknown monitor command"] = command("monitor rimu_no_such_command")
    out["compare-sections"] = command("compare-sections")
    out["reset"] = command("monitor system_reset")
    gdb.execute("continue", to_string=True)
    out["stop after reset"] = stop_view()
    if side == "server":
        record = os.environ["RIMU_RECORD"]
        out["record"] = [command("monitor rimu record %s" % record)[1],
                         command("monitor rimu tasks")[1], command("info threads")[1],
                         command("monitor rimu record stop")[1]]
        # QEMU killed while stopped: the next packet gets an error.
        for pid in descendants(os.getpid()):
            try:
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == "qemu-system-arm":
                        os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.5)
        out["read after the stub died"] = command("x/2x &app_failures")[1]
    print(RESULT + json.dumps(out))
    sys.stdout.flush()
    command("kill")
    gdb.execute("quit 0")


def run_side(side, remote):
    argv = ["timeout", "-k", "5", "100", "gdb-multiarch", "-nx", "-batch", "-q",
            "-ex", "set pagination off", "-ex", "set confirm off", "-ex", "file " + ELF,
            "-ex", "target remote " + remote, "-x", os.path.abspath(__file__)]
    done = subprocess.run(argv, capture_output=True, text=True,
                          env=dict(os.environ, RIMU_SIDE=side, RIMU_RECORD=RECORD))
    for line in done.stdout.splitlines():
        if line.startswith(RESULT):
            return json.loads(line[len(RESULT):]), ""
    return None, done.stdout[-2000:] + done.stderr[-2000:]


def main():
    global ELF, RECORD
    server, ELF, plugin, workdir = sys.argv[1:5]
    RECORD = os.path.join(workdir, "passthrough_%s.rec" % BUILD)
    qemu = "qemu-system-arm %s -S -gdb stdio -kernel %s" % (" ".join(scenarios.QEMU_ARGS), ELF)
    errors = os.path.join(workdir, "passthrough_%s.stderr" % BUILD)
    status = os.path.join(workdir, "passthrough_%s.status" % BUILD)
    for path in (errors, status, RECORD):
        if os.path.exists(path):
            os.remove(path)
    # The server's standard error and exit status kept in files: GDB shows neither once the
    # connection is gone.
    through = ("| sh -c '%s --elf %s --remote \"| %s\" 2>%s; echo $? >%s'"
               % (server, ELF, qemu, errors, status))
    failures = []
    direct, why = run_side("direct", "| " + qemu)
    served, why2 = run_side("server", through)
    if direct is None or served is None:
        print("FAIL a side gave nothing:\n%s\n%s" % (why, why2))
        return 1

    def check(label, got, want):
        if got != want:
            failures.append("%s: through the server %r, straight to QEMU %r" % (label, got, want))

    for key in ("load", "monitor info registers", "unknown monitor command",
                "compare-sections", "reset"):
        check(key, served[key], direct[key])
    check("load worked", direct["load"][1] and len(direct["load"][0]) > 1, True)
    check("QEMU's own refusal", direct["unknown monitor command"][0].startswith("unknown command"),
          True)
    check("every section matched", "MIS-MATCHED" not in direct["compare-sections"][0] and
          direct["compare-sections"][0].count("matched.") >= 2, True)
    tasks = sorted(t["name"] for t in scenarios.tasks(BUILD))
    for stop in ("stop after load", "stop after reset"):
        check(stop + ": function", served[stop]["function"], direct[stop]["function"])
        check(stop + ": threads", served[stop]["threads"], tasks)
        check(stop + ": stopped in", served[stop]["stopped in"], STOP["running"])
    check("a read after the stub died fails", served["read after the stub died"], False)
    check("monitor rimu record, a view, threads, record stop", served["record"], [True] * 4)
    played = subprocess.run(["timeout", "60", plugin, "-file", RECORD], capture_output=True,
                            text=True)
    check("the record plays back", (played.returncode, played.stdout.splitlines()[-1:]),
          (0, ["Successfully played back all %d lines from %s."
               % (sum(1 for _ in open(RECORD)), RECORD)]))
    deadline = time.time() + 10
    while not os.path.exists(status) and time.time() < deadline:
        time.sleep(0.05)
    with open(status) as f:
        check("the server's exit status", f.read().strip(), "5")
    with open(errors) as f:
        said = [l for l in f.read().splitlines() if "qemu-system-arm: closed the connection" in l]
    check("the stub's end said once", said,
          ["rimu-gdbserver: qemu-system-arm: closed the connection (ended by signal 9)"])
    for line in failures:
        print("FAIL", line)
    print("gdbserver pass-through %s: %d failures" % (BUILD, len(failures)))
    return 1 if failures else 0


if gdb is not None:
    inside_gdb()
elif __name__ == "__main__":
    sys.exit(main())
