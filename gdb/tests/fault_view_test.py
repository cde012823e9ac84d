"""rimu-view --fault at the test kernel's fault stop, from QEMU's stub and from raw RAM images
with the fault status registers' range, against scenarios.py's expectations: the exception,
the fault bits and address, the faulting task and its backtrace from the faulting instruction.

Run inside gdb-multiarch (run_gdb.sh). Environment: RIMU_E2E_BUILD, RIMU_E2E_WORK, RIMU_VIEW."""

import json
import os
import subprocess
import sys

import gdb

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
sys.path.insert(0, os.path.join(HERE, ".."))
import scenarios  # noqa: E402
from rimu_bridge import core_file  # noqa: E402

BUILD, WORK, VIEW = os.environ["RIMU_E2E_BUILD"], os.environ["RIMU_E2E_WORK"], os.environ["RIMU_VIEW"]
ELF = gdb.current_progspace().filename
FAULT = scenarios.stop_point(BUILD, "fault")["fault"]
SCB = scenarios.SCB_FAULT_REGISTERS
failures = []


def check(label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


def fault_view(label, arguments):
    done = subprocess.run([VIEW, "--elf", ELF, "--fault", "--json"] + arguments,
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        failures.append("%s: exit %d: %s" % (label, done.returncode, done.stderr.strip()))
        return
    view = json.loads(done.stdout)
    number, name = FAULT["exception"]
    check(label + " exception", view["exception"], {"number": number, "name": name})
    check(label + " task", view["task"]["name"], FAULT["task"])
    status = view["fault_status"]
    if not scenarios.core(BUILD)["fault_registers"]:
        check(label + " fault status registers", status, {})
        check(label + " no fault status registers said",
              any(n.startswith("Armv6-M has no fault status registers") for n in view["notes"]),
              True)
    else:
        cfsr = int(status["CFSR"]["value"], 16)
        check(label + " CFSR bits", cfsr & FAULT["cfsr"], FAULT["cfsr"])
        check(label + " HFSR bits", int(status["HFSR"]["value"], 16) & FAULT["hfsr"],
              FAULT["hfsr"])
        if FAULT["address"] is not None:
            check(label + " BFAR", int(status["BFAR"]["value"], 16), FAULT["address"])
    check(label + " architecture", view["architecture"], scenarios.core(BUILD)["profile"])
    check(label + " stack overflow", view["stack_overflow"], FAULT["stack_overflow"])
    frames = [f["function"] for f in view["backtrace"]]
    check(label + " backtrace", frames, FAULT["task_frames"] + [scenarios.TASK_OUTERMOST_FRAME])
    instruction = int(gdb.parse_and_eval("(unsigned int)&%s & ~1" % FAULT["instruction"]))
    check(label + " faulting instruction", int(view["backtrace"][0]["pc"], 16), instruction)


gdb.execute("break %s" % scenarios.STOPS["fault"]["symbol"], to_string=True)
gdb.execute("continue", to_string=True)
inferior = gdb.selected_inferior()
ram = []
scb_first, scb_last = min(SCB.values()), max(SCB.values()) + 4
for number, (address, size) in enumerate(core_file.Program(ELF).ram +
                                         [(scb_first, scb_last - scb_first)]):
    path = os.path.join(WORK, "fault%d.bin" % number)
    with open(path, "wb") as f:
        f.write(bytes(inferior.read_memory(address, size)))
    ram += ["--ram", "0x%x:%s" % (address, path)]
registers = os.path.join(WORK, "fault_regs.txt")
with open(registers, "w") as f:
    f.write(gdb.execute("info all-registers", to_string=True))
fault_view("raw images", ram + ["--regs", registers])
qemu = "| qemu-system-arm %s -S -gdb stdio -kernel %s" % (" ".join(scenarios.qemu_args(BUILD)), ELF)
fault_view("QEMU's stub", ["--remote", qemu, "--run-to", scenarios.STOPS["fault"]["symbol"]])

for line in failures:
    print("FAIL", line)
print("fault view %s: %d failures" % (BUILD, len(failures)))
sys.stdout.flush()
try:
    gdb.execute("kill", to_string=True)
except gdb.error:
    pass  # the stub may be gone already: its end is no finding
gdb.execute("quit %d" % (1 if failures else 0))
