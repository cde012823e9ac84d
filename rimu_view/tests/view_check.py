"""rimu-view against the GDB bridge at one stop of the test kernel: GDB stops QEMU there, the
bridge shows and records the kernel, and the stop is saved as raw RAM with the register text and
as a core file; then rimu-view shows the same stop through QEMU's stub, the raw images and the
core, and answers the bridge's record. Every view must equal the bridge's, object for object and
register for register, and every recorded answer must be answered the same.

Usage: view_check.py RIMU_VIEW ELF STOP WORK (STOP a stop point of firmware/scenarios.py) (RIMU_OSA_PLUGIN names the plugin the bridge
starts)."""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "firmware"))
import scenarios  # noqa: E402

VIEW, ELF, STOP, WORK = sys.argv[1:5]
BUILD = os.path.splitext(os.path.basename(ELF))[0]  # <build>.elf
SYMBOL = scenarios.stop_point(BUILD, STOP)["symbol"]
failures = []


def check(label, got, want):
    if got != want:
        failures.append("%s:\n  got  %s\n  want %s" % (label, str(got)[:2000], str(want)[:2000]))


def work(name):
    return os.path.join(WORK, name)


def run_view(label, source_args, extra=("--json", "--registers")):
    done = subprocess.run([VIEW, "--elf", ELF] + source_args + list(extra), capture_output=True,
                          text=True, timeout=120)
    return done


os.makedirs(WORK, exist_ok=True)
env = dict(os.environ, RIMU_VIEW_SYMBOL=SYMBOL, RIMU_VIEW_WORK=WORK, RIMU_E2E_BUILD=BUILD)
# At the fault stop GDB's gcore saves more than a hundred megabytes (it follows the stacks of
# the fault's frames), and in the boot code it does not end: those stops are checked through
# the stub and the raw images.
core = scenarios.kernel_up(STOP) and "fault" not in scenarios.STOPS[STOP]
env["RIMU_VIEW_CORE"] = "1" if core else "0"
gdb = subprocess.run(["sh", os.path.join(ROOT, "gdb", "tests", "run_gdb.sh"), "120", ELF,
                      os.path.join(HERE, "stop_files.py")], env=env, capture_output=True,
                     text=True, timeout=180)
if gdb.returncode != 0:
    print(gdb.stdout, gdb.stderr)
    sys.exit("view check: GDB's side ended with %d" % gdb.returncode)
with open(work("bridge_views.json")) as f:
    bridge = json.load(f)
with open(work("ram.txt")) as f:
    ram_start = f.read().strip()

qemu = " ".join(["qemu-system-arm"] + scenarios.qemu_args(BUILD) +
               ["-kernel", ELF, "-S", "-gdb", "stdio"])
sources = {
    "stub": ["--remote", "| " + qemu, "--run-to", SYMBOL],
    "raw": ["--ram", "%s:%s" % (ram_start, work("ram.bin")), "--regs", work("regs.txt")],
    "core": ["--core", work("stop.core")],
}
if not os.path.exists(work("stop.core")):
    del sources["core"]  # no core at this stop (see stop_files.py)
# Where the plugin refuses (TargetInit 2, before data and bss are initialised) both hosts must
# refuse: the stop point says which, not the bridge.
kernel_up = scenarios.kernel_up(STOP)
bridge_up = bridge["tasks"] is not None and "error" not in bridge["tasks"]
check("the bridge shows the kernel", bridge_up, kernel_up)
if kernel_up and not bridge_up:
    sources = {}  # no view of the bridge's to compare with
views = {}
for name, args in sources.items():
    done = run_view(name, args)
    check("rimu-view through %s: exit status" % name, done.returncode, 0 if kernel_up else 6)
    try:
        views[name] = json.loads(done.stdout)
    except ValueError:
        failures.append("rimu-view through %s printed no JSON: %s %s" % (name, done.stdout,
                                                                       done.stderr))

for name, view in views.items():
    if not kernel_up:
        check("%s: the plugin's message" % name, [m["text"] for m in view["messages"]],
              [scenarios.STARTUP_MESSAGE.strip()])
        continue
    objects = view["objects"]
    check("%s: task table" % name, objects.get("tasks"), bridge["tasks"]["objects"]["tasks"])
    for key, table in bridge["objects"]["objects"].items():
        check("%s: table %s" % (name, key), objects.get(key), table)
    registers = {entry["task"]["id"]: entry for entry in view["task_registers"]}
    for task_id, entry in bridge["registers"].items():
        check("%s: registers of %s" % (name, task_id), registers.get(task_id), entry)
    check("%s: task count in the register view" % name, len(registers),
          len(bridge["registers"]))

# The bridge's record, answered again by the host library over each dump.
for name in [n for n in ("raw", "core") if n in sources]:
    done = run_view(name, sources[name], ["--compare-record", work("bridge.rec")])
    check("%s answers the bridge's record: exit status" % name, done.returncode, 0)
    if done.returncode != 0:
        failures.append(done.stdout[-3000:] + done.stderr)

for line in failures:
    print("FAIL", line)
print("view check %s at %s: %d failures" % (os.path.basename(ELF), SYMBOL, len(failures)))
sys.exit(1 if failures else 0)
