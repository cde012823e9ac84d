"""What the test kernel's builds contain and what its application has set up at each stop
point: read by the firmware self-check and by the GDB end-to-end tests (plain Python 3)."""

import json
import os

# Host register numbers, the numbering every host uses: index -> name.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host", "cortex_m",
                       "host_registers.json")) as _registers:
    REGISTER_NAMES = tuple(json.load(_registers)["registers"])
REGISTER_NUMBER = {name: i for i, name in enumerate(REGISTER_NAMES)}
# msp, psp, primask, basepri, faultmask, control: the CPU's, never a switched-out task's.
SYSTEM_REGISTERS = REGISTER_NAMES[REGISTER_NUMBER["msp"]:]

MAX_PRIORITIES = 32

# Each build is one ELF, ${CMAKE_BINARY_DIR}/firmware/<name>.elf; this table is the build
# matrix itself (firmware/CMakeLists.txt reads it through build_cmake()).
#   max_tasks: task slots (width of a wait mask); pend_as_list: pend lists are list heads
#   with a count (else task masks); pend_in_union: they live in union `u`; fp_owner: the
#   floating-point registers stay in the processor for rimu_cpu_fp_task and are saved at the
#   top of other tasks' stacks (else they are part of frame and context); optional_symbols:
#   rimu_cpu_reg_offset_*, rimu_cpu_pendsv_enter, RIMU_MPOOL.core, RIMU_TASK.terminated,
#   remaining_ticks (else expiration_tick), repeat_ticks (else alarm_repeat); boot_labels:
#   the prefix of the reset section's begin/end labels ("" for none); boot_text_labels: the
#   boot code's section is bounded by the linker script's labels <boot_labels>begin_ROM_boottext
#   and <boot_labels>end_ROM_boottext (text symbols without debug information); tls: thread-local
#   storage (__c_tls_init, __zarn_tls_rw_start, __zarnbegin_stack, __zarnend_stack);
#   stack_fill: the byte every task stack is filled with at creation (macro
#   RIMU_STACK_FILL_BYTE, variable rimu_kernel_stack_fill_byte), None for no filling;
#   core: the processor it runs on (CORES; "m4f" where not given). Each further core adds
#   one build whose kernel options differ from the others', so that it adds its checks once;
#   small: the application without its filler tasks and with smaller stacks (a core with
#   little RAM): every task status, object type and stop point, the idle task right after
#   the named tasks.
BUILDS = {
    "rimu_m32_frame": dict(max_tasks=32, pend_as_list=False, pend_in_union=False,
                           fp_owner=False, optional_symbols=True, boot_labels="__zarn", tls=False,
                           stack_fill=0xA5),
    "rimu_l64_owner": dict(max_tasks=64, pend_as_list=True, pend_in_union=False,
                           fp_owner=True, optional_symbols=True, boot_labels="___zarn", tls=True,
                           stack_fill=0xCD, boot_text_labels=True),
    "rimu_um64_frame": dict(max_tasks=64, pend_as_list=False, pend_in_union=True,
                            fp_owner=False, optional_symbols=True, boot_labels="__zarn",
                            tls=False, stack_fill=None),
    "rimu_ul32_min": dict(max_tasks=32, pend_as_list=True, pend_in_union=True,
                          fp_owner=False, optional_symbols=False, boot_labels="", tls=False,
                          stack_fill=None),
    "rimu_m3_m32": dict(core="m3", max_tasks=32, pend_as_list=False, pend_in_union=False,
                        fp_owner=False, optional_symbols=True, boot_labels="__zarn", tls=False,
                        stack_fill=0xA5),
    "rimu_m33_l32_frame": dict(core="m33", max_tasks=32, pend_as_list=True,
                               pend_in_union=False, fp_owner=False, optional_symbols=True,
                               boot_labels="__zarn", tls=False, stack_fill=0x5A),
    "rimu_m7_ul32_owner": dict(core="m7", max_tasks=32, pend_as_list=True, pend_in_union=True,
                               fp_owner=True, optional_symbols=True, boot_labels="___zarn",
                               tls=False, stack_fill=0xC3),
    "rimu_m0_um32_small": dict(core="m0", max_tasks=32, pend_as_list=False, pend_in_union=True,
                               fp_owner=False, optional_symbols=True, boot_labels="__zarn",
                               tls=False, stack_fill=None, small=True),
}

# The processors and their boards (QEMU machines), by build key `core`:
#   arch: the architecture; cpu, fpu: the compiler's -mcpu and -mfpu (None: no floating-point
#   unit, no s0-s31 and FPSCR in any context); board: QEMU's machine, with its memory map in
#   firmware/boards/<board>/; psplim: the core checks the process stack against PSPLIM (set
#   per task to the bottom of its stack); fault: the kind of fault the fault stop makes
#   (FAULTS); fault_registers: the core has CFSR, HFSR, MMFAR and BFAR (Armv6-M has none);
#   profile: the architecture as the fault view names it; port: the kernel's entry points
#   (firmware/rimu/) and regs: the application's register loader (firmware/app/) for the
#   core's instruction set.
THUMB2 = dict(port="rimu_cpu.S", regs="app_regs.S")
CORES = {
    "m4f": dict(THUMB2, arch="armv7e-m", cpu="cortex-m4", fpu="fpv4-sp-d16",
                board="mps2-an386", psplim=False, fault="bus", fault_registers=True,
                profile="Armv7-M"),
    "m3": dict(THUMB2, arch="armv7-m", cpu="cortex-m3", fpu=None, board="mps2-an385",
               psplim=False, fault="bus", fault_registers=True, profile="Armv7-M"),
    "m7": dict(THUMB2, arch="armv7e-m", cpu="cortex-m7", fpu="fpv5-d16", board="mps2-an500",
               psplim=False, fault="bus", fault_registers=True, profile="Armv7-M"),
    "m33": dict(THUMB2, arch="armv8-m.main", cpu="cortex-m33", fpu="fpv5-sp-d16",
                board="mps2-an505", psplim=True, fault="stack_overflow", fault_registers=True,
                profile="Armv8-M Mainline"),
    "m0": dict(port="rimu_cpu_v6m.S", regs="app_regs_v6m.S", arch="armv6-m", cpu="cortex-m0",
               fpu=None, board="microbit", psplim=False, fault="hard", fault_registers=False,
               profile="Armv6-M"),
}


def core(build):
    """The core entry (CORES) of a build."""
    return CORES[BUILDS[build].get("core", "m4f")]


def has_fpu(build):
    return core(build)["fpu"] is not None


def build_cpu_flags(build):
    """The cross compiler's processor options of a build."""
    c = core(build)
    if c["fpu"]:
        return ["-mcpu=" + c["cpu"], "-mthumb", "-mfloat-abi=hard", "-mfpu=" + c["fpu"]]
    return ["-mcpu=" + c["cpu"], "-mthumb", "-mfloat-abi=soft"]


def build_defines(build):
    """The compiler's -D options that select the build's kernel options."""
    opts = BUILDS[build]
    out = ["-DRIMU_MAX_TASKS=%d" % opts["max_tasks"]]
    for macro, key in (("RIMU_PEND_AS_LIST", "pend_as_list"), ("RIMU_PEND_IN_UNION", "pend_in_union"),
                       ("RIMU_FP_OWNER", "fp_owner"), ("RIMU_OPTIONAL_SYMBOLS", "optional_symbols"),
                       ("RIMU_TLS", "tls")):
        out.append("-D%s=%d" % (macro, opts[key]))
    if opts["stack_fill"] is not None:
        out.append("-DRIMU_STACK_FILL_BYTE=0x%02X" % opts["stack_fill"])
    c = core(build)
    out += ["-DRIMU_CORE_HAS_FPU=%d" % has_fpu(build), "-DRIMU_CORE_HAS_PSPLIM=%d" % c["psplim"],
            "-DRIMU_CORE_FAULT_%s=1" % c["fault"].upper(),
            "-DRIMU_CORE_FAULT_REGISTERS=%d" % c["fault_registers"],
            "-DRIMU_APP_SMALL=%d" % bool(opts.get("small"))]
    return out


def build_link_symbols(build):
    """The linker's options that give the build's labels their names."""
    opts = BUILDS[build]
    out = []
    if opts["boot_labels"]:
        out += ["-Wl,--defsym=%sbegin_reset=rimu_reset_begin" % opts["boot_labels"],
                "-Wl,--defsym=%send_reset=rimu_reset_end" % opts["boot_labels"]]
    if opts.get("boot_text_labels"):
        # The linker script provides them inside the boot code's section once asked for.
        out += ["-Wl,--undefined=%s%s_ROM_boottext" % (opts["boot_labels"], edge)
                for edge in ("begin", "end")]
    if opts["tls"]:
        out += ["-Wl,--defsym=__zarn_tls_rw_start=rimu_tls_start",
                "-Wl,--defsym=__zarnbegin_stack=rimu_stack_begin",
                "-Wl,--defsym=__zarnend_stack=rimu_stack_end"]
    return out


# Arguments after "qemu-system-arm" for every run (add "-kernel ELF", and for GDB
# "-S -gdb stdio"); a run to the end exits with the application's failure count.
# qemu_args(build) gives a build's (its core's board); QEMU_ARGS are the Cortex-M4F's, for the
# suites that run one of its builds. `python3 scenarios.py qemu-args [BUILD]` prints them for
# scripts.
QEMU_COMMON_ARGS = ["-icount", "shift=4,sleep=off", "-display", "none", "-serial", "null",
                    "-monitor", "none", "-semihosting-config", "enable=on,target=native"]


def qemu_args(build):
    c = core(build)
    return ["-M", c["board"], "-cpu", c["cpu"]] + QEMU_COMMON_ARGS


QEMU_ARGS = ["-M", CORES["m4f"]["board"], "-cpu", CORES["m4f"]["cpu"]] + QEMU_COMMON_ARGS

STARTUP_MESSAGE = "Error: Cannot start OSA before data and bss are initialized.\n"

# Stop points: break at `symbol` (a function) and continue from reset once.
#   target_init_refused: the plugin answers TargetInit with 2 and STARTUP_MESSAGE there;
#   outer_procedure: the procedure one frame out; needs: the stop is run only in builds with
#   this option (see stops()).
#   running: the task in rimu_kernel_running_task; interrupt_level: rimu_kernel_interrupt_level.
#   fault: at the fault stop, the task that faulted and how (FAULTS, the core's kind: see
#   stop_point(build, name)). It faulted at the instruction labelled `instruction` in `function`,
#   entering exception `exception` (number, name); the fault status registers have at least
#   the bits `cfsr` and `hfsr`, and BFAR holds `address` (None: BFAR is not valid).
#   The kernel saved the task's context on its stack as for an interrupt; the task's own
#   backtrace is `task_frames`. `cpu_frames` is the CPU's backtrace from the stop point:
#   the handler's frames, the interrupt entry (rimu_cpu_interrupt, a signal frame, which
#   GDB shows as "<signal handler called>") and then the faulting task's frames.
#   `stack_overflow`: the fault is the task's stack overflow (the view says so).
FAULT_ADDRESS = 0x6BAD0000
FAULTS = {
    # A read of the word at `address`, where no memory answers: a precise bus fault
    # (BFARVALID, PRECISERR) escalated to HardFault (FORCED).
    "bus": dict(task="faulter", function="app_fault_read", instruction="app_fault_load",
                exception=(3, "HardFault"), address=FAULT_ADDRESS, cfsr=0x00008200,
                hfsr=0x40000000, stack_overflow=False,
                task_frames=["app_fault_read", "task_faulter"],
                cpu_frames=["rimu_stop_fault", "rimu_kernel_fault", "rimu_cpu_interrupt",
                            "app_fault_read", "task_faulter"]),
    # A stack pointer move below the task's PSPLIM: UsageFault STKOF (UFSR bit 4, CFSR bit
    # 20); the move does not happen, so the frame lies on the task's stack above its limit.
    # The same read on Armv6-M: a HardFault, with no fault status registers to say more.
    "hard": dict(task="faulter", function="app_fault_read", instruction="app_fault_load",
                 exception=(3, "HardFault"), address=None, cfsr=0, hfsr=0, stack_overflow=False,
                 task_frames=["app_fault_read", "task_faulter"],
                 cpu_frames=["rimu_stop_fault", "rimu_kernel_fault", "rimu_cpu_interrupt",
                             "app_fault_read", "task_faulter"]),
    "stack_overflow": dict(task="faulter", function="app_stack_overflow",
                           instruction="app_overflow_move", exception=(6, "UsageFault"),
                           address=None, cfsr=0x00100000, hfsr=0, stack_overflow=True,
                           task_frames=["app_stack_overflow", "task_faulter"],
                           cpu_frames=["rimu_stop_fault", "rimu_kernel_fault",
                                       "rimu_cpu_interrupt", "app_stack_overflow",
                                       "task_faulter"]),
}
STOPS = {
    "startup": dict(symbol="rimu_stop_startup", target_init_refused=True,
                    outer_procedure="rimu_cpu_reset_handler"),
    # In the boot code, outside the reset section and the start-up procedures: only the boot
    # code's range, bounded by code labels, tells that data and bss are not initialised.
    "boot_text": dict(symbol="rimu_stop_boot_text", target_init_refused=True,
                      outer_procedure="rimu_cpu_boot_early", needs="boot_text_labels"),
    "task_level": dict(symbol="rimu_stop_task_level", running="ctrl", interrupt_level=0),
    "interrupt": dict(symbol="rimu_stop_interrupt", running="spin_fp", interrupt_level=1),
    "fault": dict(symbol="rimu_stop_fault", running="faulter", interrupt_level=1,
                  fault=FAULTS["bus"]),
}


def stop_point(build, name):
    """The stop point `name` as it is in the build: the fault stop with its core's fault."""
    out = dict(STOPS[name])
    if "fault" in out:
        out["fault"] = FAULTS[core(build)["fault"]]
    return out


def stops(build):
    """The stop points the build is run to, in STOPS order."""
    return [name for name, stop in STOPS.items()
            if not stop.get("needs") or BUILDS[build].get(stop["needs"])]


def kernel_up(stop):
    """Whether the kernel runs at the stop (the plugin shows it)."""
    return not STOPS[stop].get("target_init_refused")


# Every task's backtrace ends with the kernel's task shell, which called its entry function.
TASK_OUTERMOST_FRAME = "rimu_task_shell"
# The fault status registers (the debugger reads them as memory).
SCB_FAULT_REGISTERS = {"cfsr": 0xE000ED28, "hfsr": 0xE000ED2C, "mmfar": 0xE000ED34,
                       "bfar": 0xE000ED38}

STATUS_TEXT = {0: "Ready", 1: "Exited", 2: "Halted", 3: "Pended (sleep)", 4: "Pended (queue)",
               5: "Pended (semaphore)", 6: "Pended (event flags)", 7: "Pended (block pool)",
               8: "Pended (mutex)", 9: "Pended (malloc pool)"}

# The application's tasks in slot order (slot = creation order = static_task_array index).
#   priority: stored value (the debugger shows MAX_PRIORITIES - 1 - priority);
#   status: the `status` member at the task-level stop (at the interrupt stop "ctrl" is
#   ready, switched out inside a kernel call made from C); pended_on: name of the object in pending.parent;
#   regs: "loaded" when r0-r12 and lr hold the known values while switched out;
#   pc: where a switched-out task's saved pc points; fp: loads s0-s31 and FPSCR;
#   misalign: blocks with sp = 4 mod 8 (alignment word; not in builds without the optional
#   names); time_slice: ticks; frames: a task that blocks the ordinary way (no register
#   loaded), the function names of its backtrace from the kernel call to its entry function,
#   at the stops `frames_stops` (default: every stop where the kernel is up).
TASKS = [
    dict(name="ctrl", priority=30, status=0, regs="loaded", pc="rimu_stop_task_level",
         frames=["rimu_call", "task_ctrl"], frames_stops=("interrupt", "fault")),
    dict(name="spin", priority=2, status=0, regs="loaded", pc="app_spin_loop", time_slice=3),
    dict(name="spin_fp", priority=2, status=0, regs="loaded", pc="app_spin_loop", fp=True,
         misalign=True, time_slice=3),
    dict(name="sleeper", priority=10, status=3, regs="loaded", pc="app_regs_svc_return",
         wait_timer=True),
    dict(name="q_rx", priority=11, status=4, regs="loaded", pc="app_regs_svc_return",
         pended_on="rx_queue"),
    dict(name="sem_wait", priority=12, status=5, regs="loaded", pc="app_regs_svc_return",
         pended_on="sem_empty", wait_timer=True),
    dict(name="flag_wait", priority=13, status=6, regs="loaded", pc="app_regs_svc_return",
         pended_on="events"),
    dict(name="bpool_wait", priority=14, status=7, regs="loaded", pc="app_regs_svc_return",
         pended_on="blocks"),
    dict(name="pi_low", priority=5, active_priority=20, status=2, regs="loaded",
         pc="app_regs_svc_return", owned_mutexes=1, mutex_waiters=["pi_high"]),
    dict(name="pi_high", priority=20, status=8, regs="loaded", pc="app_regs_svc_return",
         pended_on="pi_mutex"),
    dict(name="mpool_wait", priority=15, status=9, regs="loaded", pc="app_regs_svc_return",
         pended_on="heap"),
    dict(name="exiter", priority=16, status=1, exit_code=0x1234),
    dict(name="victim", priority=4, status=1, regs="loaded", pc="app_regs_svc_return",
         terminated=True),
    dict(name="align", priority=9, status=5, regs="loaded", pc="app_regs_svc_return",
         pended_on="sem_empty", misalign=True),
    dict(name="fp_wait", priority=17, status=4, regs="loaded", pc="app_regs_svc_return",
         pended_on="fp_queue", fp=True, misalign=True),
    dict(name="nap", priority=6, status=3, frames=["rimu_call", "app_nap_forever", "task_nap"]),
    dict(name="deep_wait", priority=7, status=5, pended_on="sem_never",
         frames=["rimu_call", "app_wait_inner", "app_wait_outer", "task_deep_wait"]),
    dict(name="faulter", priority=8, status=2,
         frames=["rimu_call", "app_suspend_self", "task_faulter"],
         frames_stops=("task_level", "interrupt")),
]
FILLER_PRIORITY = 3
TERMINATED_EXIT_CODE = 0xDEAD  # what a terminated task shows without `terminated`


def tasks(build):
    """All tasks of a build in slot order: the named ones, the fillers (sleeping forever
    with loaded registers, named fill_NN after their slot) and the idle task in the last
    slot: every slot of the static task array is taken."""
    max_tasks = BUILDS[build]["max_tasks"]
    named = len(TASKS) if BUILDS[build].get("small") else max_tasks - 1
    out = []
    for slot in range(named):
        if slot < len(TASKS):
            t = dict(TASKS[slot])
        else:
            t = dict(name="fill_%02d" % slot, priority=FILLER_PRIORITY, status=3,
                     regs="loaded", pc="app_regs_svc_return")
        t["slot"] = slot
        if not BUILDS[build]["optional_symbols"]:
            t["misalign"] = False
        if not has_fpu(build):
            t["fp"] = False  # no floating-point registers to load
        out.append(t)
    out.append(dict(name="idle", priority=0, status=0, slot=named))
    return out


def task_status(build, stop, task):
    """The `status` member of the task at the stop."""
    if stop == "interrupt" and task["name"] == "ctrl":
        return 0  # its one-tick sleep ended in this very tick: ready, not yet switched in
    if stop == "fault" and task["name"] == "ctrl":
        return 3  # sleeping while the faulting task runs
    if stop == "fault" and task["name"] == STOPS[stop]["fault"]["task"]:
        return 0
    return task["status"]


def expected_frames(build, stop, task):
    """The function names of the task's backtrace (from its registers as the plugin gives
    them), newest first, down to its entry function; TASK_OUTERMOST_FRAME follows them and
    ends it. None where the stop has no such expectation for the task."""
    if not kernel_up(stop):
        return None
    fault = stop_point(build, stop).get("fault")
    if fault and task["name"] == fault["task"]:
        return fault["task_frames"]
    if "frames" not in task or stop not in task.get("frames_stops", STOPS):
        return None
    return task["frames"]


def register_value(slot, number):
    """The value the application loads into host register `number` (r0-r12, lr, s0-s31)."""
    return 0xC0000000 | (slot << 16) | number


def fpscr_value(slot):
    return ((slot & 0xF) << 28) | 0x01C0009F


def expected_registers(build, stop, task):
    """What a debugger should see for each register of the task at the stop, by name:
    an int; None when the plugin must answer a failure (not saved); a str, a GDB expression
    whose value is expected (symbol addresses, the stack pointer the application recorded).
    Registers without a deterministic value are left out; "xpsr" is never given: see
    xpsr_check."""
    opts = BUILDS[build]
    slot = task["slot"]
    fault = stop_point(build, stop).get("fault")
    if fault and task["name"] == fault["task"]:
        out = {"pc": "(unsigned int)&%s & ~1" % fault["instruction"]}
        for special in SYSTEM_REGISTERS:
            out[special] = None
        return out
    if not kernel_up(stop) or task.get("regs") != "loaded":
        return {}
    if stop in ("interrupt", "fault") and task["name"] == "ctrl":
        return {}  # sleeping inside a kernel call made from C
    live = stop == "task_level" and task["name"] == "ctrl"
    out = {}
    for r in range(13):
        out["r%d" % r] = register_value(slot, REGISTER_NUMBER["r%d" % r])
    out["sp"] = "app_task_regs[%d].sp_at_block" % slot
    if live:
        out["lr"] = "(unsigned int)&app_regs_stop_return | 1"
        out["pc"] = "(unsigned int)&rimu_stop_task_level & ~1"
        return out
    out["lr"] = register_value(slot, REGISTER_NUMBER["lr"])
    out["pc"] = "(unsigned int)&%s & ~1" % task["pc"]
    for special in SYSTEM_REGISTERS:
        out[special] = None
    if task.get("fp"):
        for n in range(32):
            out["s%d" % n] = register_value(slot, REGISTER_NUMBER["s%d" % n])
        out["fpscr"] = fpscr_value(slot)
    elif not has_fpu(build):
        for n in range(32):
            out["s%d" % n] = None  # the core has no floating-point registers
        out["fpscr"] = None
    elif opts["fp_owner"] or not opts["optional_symbols"]:
        # Own floating-point area (owner scheme) or full frames: never written by the task.
        for n in range(32):
            out["s%d" % n] = 0
        out["fpscr"] = 0
    else:
        for n in range(32):
            out["s%d" % n] = None  # a frame without floating-point part
        out["fpscr"] = None
    return out


def xpsr_check(build, stop, task):
    """(mask, value) that the task's xPSR must match, or None: the Thumb bit, and bit 9
    (alignment word) in saved frames."""
    fault = stop_point(build, stop).get("fault")
    if fault and task["name"] == fault["task"]:
        return (0x01000000, 0x01000000)
    if not kernel_up(stop) or task.get("regs") != "loaded":
        return None
    if stop == "task_level" and task["name"] == "ctrl":
        return (0x01000000, 0x01000000)
    if stop in ("interrupt", "fault") and task["name"] == "ctrl":
        return None
    return (0x01000200, 0x01000000 | (0x200 if task.get("misalign") else 0))


# Thread-local storage: the image at __zarn_tls_rw_start starts with app_tls_value
# (0x7150FFFF in the image; tasks in TLS_UNTOUCHED never write theirs). Every task but idle has its copy right above its stack area
# (local-storage offset stack_start + stack_size - __zarn_tls_rw_start); idle has stored
# priority 0 and runs on the linker's stack section, so it uses the image (offset 0).
TLS_IMAGE_VALUE = 0x7150FFFF
TLS_UNTOUCHED = ("spin", "spin_fp", "exiter", "idle", "nap", "deep_wait", "faulter")


def expected_tls(build, stop, task):
    """None without thread-local storage; else dict(image: the task uses the image itself,
    value: its app_tls_value)."""
    if not BUILDS[build]["tls"] or not kernel_up(stop):
        return None
    image = task["name"] == "idle"
    value = TLS_IMAGE_VALUE if task["name"] in TLS_UNTOUCHED else 0x71500000 | task["slot"]
    return dict(image=image, value=value)


def fp_task(build, stop):
    """Name of the task in rimu_cpu_fp_task (owner builds), else None."""
    if not BUILDS[build]["fp_owner"] or not kernel_up(stop):
        return None
    return "spin_fp"


# Objects by kernel list (rimu_kernel_object_list index), in ring order, with the members
# the application set; waiters by task name, most urgent first.
OBJECTS = {
    "timer": [
        dict(name="tick_timer", active=True, alarm_ticks=20, repeat_ticks=20,
             expiration_function="app_timer_expired", expiration_input=0x77),
        dict(name="oneshot", active=False, alarm_ticks=500, repeat_ticks=0,
             expiration_function="app_oneshot_expired", expiration_input=0x55),
    ],
    "mutex": [
        dict(name="pi_mutex", owner="pi_low", nesting_count=2, priority_inherit=1,
             inherited_priority=20, waiters=["pi_high"]),
        dict(name="free_mutex", owner=None, nesting_count=0, priority_inherit=0,
             inherited_priority=0, waiters=[]),
    ],
    "semaphore": [
        dict(name="sem_empty", count=0, waiters=["sem_wait", "align"]),
        dict(name="sem_ready", count=3, waiters=[]),
        dict(name="sem_never", count=0, waiters=["deep_wait"]),
    ],
    "queue": [
        dict(name="rx_queue", msg_size=2, capacity=4, num_msgs=0, waiters=["q_rx"]),
        dict(name="fp_queue", msg_size=1, capacity=8, num_msgs=0, waiters=["fp_wait"]),
        dict(name="mail", msg_size=1, capacity=4, num_msgs=3, waiters=[]),
    ],
    "event_flags": [
        dict(name="events", flags=0x30, requested_flags=0x5, waiters=["flag_wait"]),
    ],
    "block_pool": [
        dict(name="blocks", block_size=32, total_blocks=4, available_blocks=0,
             waiters=["bpool_wait"]),
    ],
    "memory_pool": [
        dict(name="heap", buf_size=1024, available_bytes=408, fragments=1,
             min_pending_allocation_size=800, waiters=["mpool_wait"]),
    ],
}
OBJECT_LIST_INDEX = {"task": 1, "timer": 2, "mutex": 3, "semaphore": 4, "queue": 5,
                     "event_flags": 6, "block_pool": 7, "memory_pool": 8}


def objects(build, kind):
    """The objects of one kind on the kernel's lists in this build (memory pools are on no
    list without the optional names)."""
    if kind == "memory_pool" and not BUILDS[build]["optional_symbols"]:
        return []
    return OBJECTS[kind]


def shown_priority(stored):
    return MAX_PRIORITIES - 1 - stored


def mutex_holder(name):
    """The task that owns the mutex the task `name` is pended on in the application, or None."""
    for m in OBJECTS["mutex"]:
        if name in m["waiters"]:
            return m["owner"]
    return None


# The waits scenario: one more ELF, the kernel of `kernel`'s build with the application
# `source` (app/app_waits.c) in place of app.c, stopped once at `symbol` with `running` on the
# CPU. Its tasks in creation order (= the task ring's order), with the priority the view
# shows, the status at the stop and what each is pended on; then the truth every host's wait
# graph must show there: each pended task's chain (task, object, owner, object, ... by name)
# and how it ends, the cycles, the inversions and the findings, their texts with {NAME} for the
# view's naming of that task or object ("0x20000680 (dl_a)"). ch_1 waits with a timeout of
# `chain_timeout` ticks: its chain names the ticks left, {ticks}.
WAITS = dict(
    build="rimu_m32_waits", kernel="rimu_m32_frame", source="app/app_waits.c",
    symbol="rimu_stop_waits", running="ctrl", chain_timeout=1000,
    tasks=[("ctrl", 1, "Running", None), ("dl_a", 10, "Pended (mutex)", "mtx_b"),
           ("dl_b", 11, "Pended (mutex)", "mtx_a"), ("dl_c", 12, "Pended (mutex)", "mtx_a"),
           ("quitter", 13, "Exited", None), ("orphan_w", 14, "Pended (mutex)", "mtx_orphan"),
           ("ch_3", 15, "Pended (semaphore)", "sem_io"), ("ch_2", 16, "Pended (mutex)", "mtx_c3"),
           ("ch_1", 17, "Pended (mutex)", "mtx_c2"), ("inv_high", 19, "Pended (mutex)", "mtx_inv"),
           ("inv_mid", 22, "Ready", None), ("inv_low", 25, "Ready", None),
           ("idle", 31, "Ready", None)],
    chains=[
        (["dl_a", "mtx_b", "dl_b", "mtx_a", "dl_a"], "cycle",
         "dl_a -> mutex mtx_b -> dl_b -> mutex mtx_a -> dl_a: a deadlock"),
        (["dl_b", "mtx_a", "dl_a", "mtx_b", "dl_b"], "cycle",
         "dl_b -> mutex mtx_a -> dl_a -> mutex mtx_b -> dl_b: a deadlock"),
        (["dl_c", "mtx_a", "dl_a", "mtx_b", "dl_b", "mtx_a", "dl_a"], "cycle",
         "dl_c -> mutex mtx_a -> dl_a -> mutex mtx_b -> dl_b -> mutex mtx_a -> dl_a: a deadlock"),
        (["orphan_w", "mtx_orphan", "quitter"], "owner_exited",
         "orphan_w -> mutex mtx_orphan -> quitter, which has exited"),
        (["ch_3", "sem_io"], "released", "ch_3 -> semaphore sem_io, count 0: released by a put"),
        (["ch_2", "mtx_c3", "ch_3", "sem_io"], "released",
         "ch_2 -> mutex mtx_c3 -> ch_3 -> semaphore sem_io, count 0: released by a put"),
        (["ch_1", "mtx_c2", "ch_2", "mtx_c3", "ch_3", "sem_io"], "released",
         "ch_1, {ticks} ticks left -> mutex mtx_c2 -> ch_2 -> mutex mtx_c3 -> ch_3 -> "
         "semaphore sem_io, count 0: released by a put"),
        (["inv_high", "mtx_inv", "inv_low"], "holder", "inv_high -> mutex mtx_inv -> inv_low, Ready"),
    ],
    cycles=[dict(tasks=["dl_a", "dl_b"], mutexes=["mtx_b", "mtx_a"], waiting=["dl_c"])],
    inversions=[dict(task="inv_high", priority=19, mutex="mtx_inv", owner="inv_low",
                     owner_priority=25, ready=[("inv_mid", 22)])],
    findings=[
        ("owner_exited", "task {orphan_w} is pended on mutex {mtx_orphan}, whose owner {quitter} "
                         "has exited"),
        ("deadlock", "deadlock of 2 tasks: {dl_a} -> mutex {mtx_b} -> {dl_b} -> mutex {mtx_a} "
                     "-> {dl_a}"),
        ("deadlock_waiter", "task {dl_c} waits on mutex {mtx_a}, which leads into the deadlock "
                            "of {dl_a}, {dl_b}: it waits for ever"),
        ("priority_inversion", "priority inversion: task {inv_high} waits at priority 19 on "
                               "mutex {mtx_inv}, owned by task {inv_low} at the lower priority "
                               "25; ready meanwhile at priorities between: {inv_mid} at 22"),
        ("owner_waits", "mutex {mtx_c2} is owned by task {ch_2}, which waits itself: a chain of "
                        "3 waits"),
        ("owner_waits", "mutex {mtx_c3} is owned by task {ch_3}, which waits itself: a chain of "
                        "2 waits"),
    ],
    # The thread text of a task pended on a mutex names the holder.
    thread_texts={"dl_a": "Pended (mutex) on mtx_b, owned by dl_b, priority 10",
                  "dl_c": "Pended (mutex) on mtx_a, owned by dl_a, priority 12",
                  "orphan_w": "Pended (mutex) on mtx_orphan, owned by quitter, priority 14",
                  "ch_1": "Pended (mutex) on mtx_c2, owned by ch_2, priority 17",
                  "inv_high": "Pended (mutex) on mtx_inv, owned by inv_low, priority 19",
                  "ch_3": "Pended (semaphore) on sem_io, priority 15",
                  "inv_mid": "Ready, priority 22"},
)


# Application variables a test can read: app_task_regs[slot] (the loaded values, sp_at_block,
# and seen_r/seen_s/seen_fpscr: what the task found in its registers after it resumed),
# app_done[slot] (1 once a woken task finished its checks), app_failures.


def build_cmake():
    """The build matrix, the stop points and the emulator's arguments as CMake commands
    (firmware/CMakeLists.txt includes them)."""
    lines = ["set(RIMU_FW_BUILDS %s)" % " ".join(BUILDS)]
    for build in BUILDS:
        lines.append("set(RIMU_FW_DEFINES_%s %s)" % (build, " ".join(build_defines(build))))
        lines.append("set(RIMU_FW_LINK_%s %s)" % (build, " ".join(build_link_symbols(build))))
        lines.append("set(RIMU_FW_CPU_%s %s)" % (build, " ".join(build_cpu_flags(build))))
        lines.append("set(RIMU_FW_BOARD_%s %s)" % (build, core(build)["board"]))
        lines.append("set(RIMU_FW_QEMU_ARGS_%s %s)" % (build, " ".join(qemu_args(build))))
        lines.append("set(RIMU_FW_PORT_%s %s)" % (build, core(build)["port"]))
        lines.append("set(RIMU_FW_REGS_%s %s)" % (build, core(build)["regs"]))
    lines.append("set(RIMU_FW_STOPS %s)" % " ".join(STOPS))
    for build in BUILDS:
        lines.append("set(RIMU_FW_STOPS_%s %s)" % (build, " ".join(stops(build))))
    lines.append("set(RIMU_FW_WAITS_BUILD %s)" % WAITS["build"])
    lines.append("set(RIMU_FW_WAITS_KERNEL %s)" % WAITS["kernel"])
    lines.append("set(RIMU_FW_WAITS_DEFINES %s)" % " ".join(build_defines(WAITS["kernel"])))
    lines.append("set(RIMU_FW_WAITS_LINK %s)" % " ".join(build_link_symbols(WAITS["kernel"])))
    lines.append("set(RIMU_FW_WAITS_SOURCE %s)" % WAITS["source"])
    lines.append("set(RIMU_FW_QEMU_ARGS %s)" % " ".join(QEMU_ARGS))
    return "\n".join(lines) + "\n"


# `python3 scenarios.py cmake|qemu-args [BUILD]`: what the build and the shell scripts read
# (qemu-args without a build: the Cortex-M4F's).
PRINTABLE = {"cmake": lambda: build_cmake(),
             "qemu-args": lambda build=None: " ".join(qemu_args(build) if build else
                                                      QEMU_ARGS) + "\n"}

if __name__ == "__main__":
    import sys

    if len(sys.argv) not in (2, 3) or sys.argv[1] not in PRINTABLE:
        sys.exit("usage: scenarios.py cmake | qemu-args [BUILD]")
    sys.stdout.write(PRINTABLE[sys.argv[1]](*sys.argv[2:]))
