"""Self-check of the test kernel at one stop point, run by gdb-multiarch: rebuilds every
task's registers from its stack with the kernel's own layout variables and compares them,
and the tasks' and objects' members, the stack fill and the fault stop's registers and
backtrace, with what the application set up.

gdb-multiarch -nx -batch -iex "python SELFCHECK_ARGS = [ELF, BUILD, STOP, SCENARIOS_DIR]"
              -x selfcheck.py   (ends with quit 0 when everything matched)"""
import struct
import sys

import gdb

ELF, BUILD, STOP, SCENARIOS_DIR = SELFCHECK_ARGS  # noqa: F821 (set by -iex)
sys.path.insert(0, SCENARIOS_DIR)
import scenarios  # noqa: E402

failures = []
checked = [0]


def fail(text):
    failures.append(text)
    gdb.write("FAIL %s\n" % text)


def check(ok, text):
    checked[0] += 1
    if not ok:
        fail(text)


def value(expr):
    return int(gdb.parse_and_eval(expr)) & 0xFFFFFFFF


def exists(expr):
    try:
        gdb.parse_and_eval(expr)
        return True
    except gdb.error:
        return False


def words(addr, count):
    data = gdb.selected_inferior().read_memory(addr, 4 * count).tobytes()
    return list(struct.unpack("<%dI" % count, data))


def word(addr):
    return words(addr, 1)[0]


def live_register(name):
    v = gdb.parse_and_eval("$" + name)
    if name.startswith("s") and name[1:].isdigit():
        return struct.unpack("<I", struct.pack("<f", float(v)))[0]
    return int(v) & 0xFFFFFFFF


class Layout:
    """The kernel's description of its saved contexts."""

    def __init__(self):
        size = value("sizeof(rimu_kernel_register_stack_offsets)")
        base = value("&rimu_kernel_register_stack_offsets")
        self.map = list(gdb.selected_inferior().read_memory(base, size).tobytes())
        self.stack_size = value("rimu_kernel_reg_stack_size")
        self.exc_return = None
        if exists("&rimu_cpu_reg_offset_exc_return"):
            self.exc_return = value("rimu_cpu_reg_offset_exc_return")
            self.skip = value("rimu_cpu_reg_offset_novfp_skip")
            self.count = value("rimu_cpu_reg_offset_novfp_count")
        self.has_pendsv = exists("&rimu_cpu_pendsv_enter")
        self.has_fp_owner = exists("&rimu_cpu_fp_task")
        self.core_offset = value("&((RIMU_TASK *)0)->core")

    def registers(self, task, live, fp_owner):
        """Register name -> value, or None where the context does not hold it."""
        stack_last = value("((RIMU_TASK *)%d)->stack_last" % task)
        short = False
        if self.exc_return is not None:
            short = (word(stack_last + 4 * self.exc_return) & 0x10) != 0
        top = value("(unsigned int)((RIMU_TASK *)%d)->stack_start" % task) + value(
            "((RIMU_TASK *)%d)->stack_size" % task)
        out = {}
        for number, code in enumerate(self.map):
            name = scenarios.REGISTER_NAMES[number]
            fp = 128 <= code <= 252
            if code == 255:
                out[name] = None  # not saved, or not on this core
                continue
            if (live and not fp) or (fp and fp_owner):
                # QEMU's stub has no MSP, PSP, CONTROL or mask registers.
                out[name] = None if number >= scenarios.REGISTER_NUMBER["msp"] else live_register(name)
                continue
            if code in (253, 254):
                sp = stack_last + (4 * self.count if short else self.stack_size)
                if self.has_pendsv and word(sp - 4) & 0x200:
                    sp += 4
                out[name] = sp if code == 254 else sp >> 31
            elif fp:
                out[name] = word(top - 4 * (code - 128))
            elif short and 1 <= code <= self.skip:
                out[name] = None
            else:
                index = code - self.skip if short else code
                out[name] = None if short and index >= self.count else word(stack_last + 4 * index)
        return out


def walk(list_index):
    """Header addresses of the ring of one kernel list."""
    head = value("rimu_kernel_object_list[%d]" % list_index)
    out, h = [], head
    while h and len(out) < 200:
        out.append(h)
        h = value("((struct RIMU_OBJECT_STRUCT *)%d)->created.next" % h)
        if h == head:
            break
    return out


def name_of(header):
    return gdb.parse_and_eval("((struct RIMU_OBJECT_STRUCT *)%d)->name" % header).string()


def pend_prefix():
    return "u.pending" if exists("&((struct RIMU_OBJECT_STRUCT *)0)->u.pending") else "pending"


def waiters(header, task_by_slot, task_names):
    """Names of the tasks on an object's pend list, as the kernel keeps them."""
    p = "((struct RIMU_OBJECT_STRUCT *)%d)->%s" % (header, pend_prefix())
    if scenarios.BUILDS[BUILD]["pend_as_list"]:
        out, t = [], value(p + ".head")
        while t and len(out) < 100:
            out.append(task_names[t])
            t = value("((RIMU_TASK *)%d)->pending.next" % t)
        check(len(out) == value(p + ".count"), "waiter count of %s" % name_of(header))
        return out
    slots = scenarios.BUILDS[BUILD]["max_tasks"]
    mask = 0
    for i in range(slots // 32):
        mask |= value(p + ".mask.word[%d]" % i) << (32 * i)
    found = [s for s in range(slots) if mask & (1 << (slots - 1 - s))]
    return [task_by_slot[s] for s in found]


def check_startup():
    check(gdb.selected_frame().name() == "rimu_stop_startup", "stopped in rimu_stop_startup")
    outer = gdb.selected_frame().older()
    check(outer is not None and outer.name() == "rimu_cpu_reset_handler",
          "outer procedure is rimu_cpu_reset_handler")
    pc = value("$pc")
    check(value("&rimu_reset_begin") <= pc < value("&rimu_reset_end"), "pc in the reset section")
    prefix = scenarios.BUILDS[BUILD]["boot_labels"]
    for label in ("begin_reset", "end_reset"):
        check(exists("&" + prefix + label) if prefix else not exists("&__zarn" + label),
              "boot label %s" % label)
    check(value("app_data_marker") != 0x600DDA7A, "data not initialised yet")


def check_boot_text():
    """The boot-code stop: outside the reset section and the start-up procedures, inside the
    range of the boot code's labels, which are code labels (GDB: no debug information)."""
    stop = scenarios.STOPS[STOP]
    check(gdb.selected_frame().name() == stop["symbol"], "stopped in %s" % stop["symbol"])
    outer = gdb.selected_frame().older()
    check(outer is not None and outer.name() == stop["outer_procedure"],
          "outer procedure is %s" % stop["outer_procedure"])
    pc = value("$pc")
    check(not value("&rimu_reset_begin") <= pc < value("&rimu_reset_end"),
          "pc outside the reset section")
    prefix = scenarios.BUILDS[BUILD]["boot_labels"]
    begin, end = prefix + "begin_ROM_boottext", prefix + "end_ROM_boottext"
    for label in (begin, end):
        check("no debug info" in str(gdb.parse_and_eval(label).type), "%s is a code label" % label)
    check(value("&" + begin) <= pc < value("&" + end), "pc in the boot code's range")
    check(value("app_data_marker") != 0x600DDA7A, "data not initialised yet")


def check_tasks(layout):
    stop = scenarios.stop_point(BUILD, STOP)
    expected = {t["name"]: t for t in scenarios.tasks(BUILD)}
    running = value("rimu_kernel_running_task")
    level = value("rimu_kernel_interrupt_level") & 0xFF
    check(level == stop["interrupt_level"], "interrupt level %d" % level)
    # A core with a process stack limit: the running task's is its stack bottom.
    check(exists("&rimu_cpu_stack_limit") == scenarios.core(BUILD)["psplim"],
          "rimu_cpu_stack_limit exists")
    if scenarios.core(BUILD)["psplim"]:
        check(value("rimu_cpu_stack_limit") ==
              value("(unsigned int)((RIMU_TASK *)%d)->stack_start" % running),
              "the running task's stack limit")
    fp_task = value("rimu_cpu_fp_task") if layout.has_fp_owner else 0
    check(layout.has_fp_owner == scenarios.BUILDS[BUILD]["fp_owner"], "rimu_cpu_fp_task exists")
    headers = walk(1)
    tasks = [h - layout.core_offset for h in headers]
    task_names = {t: name_of(t + layout.core_offset) for t in tasks}
    check(sorted(task_names.values()) == sorted(expected), "task names")
    table = [value("rimu_kernel_sched_info.static_task_array[%d]" % i)
             for i in range(scenarios.BUILDS[BUILD]["max_tasks"])]
    task_by_slot = {i: task_names.get(t) for i, t in enumerate(table) if t}
    for task in tasks:
        name = task_names[task]
        want = expected.get(name)
        if want is None:
            continue
        tp = "((RIMU_TASK *)%d)->" % task
        check(table[want["slot"]] == task, "%s in slot %d" % (name, want["slot"]))
        status = value(tp + "status") & 0xFF
        check(status == scenarios.task_status(BUILD, STOP, want), "%s status %d" % (name, status))
        check((task == running) == (name == stop["running"]), "%s running" % name)
        check(value(tp + "static_priority") & 0xFF == want["priority"], "%s priority" % name)
        active = value(tp + "active_priority") & 0xFF
        check(active == want.get("active_priority", want["priority"]),
              "%s active priority %d" % (name, active))
        parent = value(tp + "pending.parent")
        on = want.get("pended_on")
        check((name_of(parent) if parent else None) == on, "%s pended on %s" % (name, on))
        timer = value(tp + "wait_timer.active.next") != 0
        if scenarios.task_status(BUILD, STOP, want) == want["status"]:
            check(timer == bool(want.get("wait_timer")), "%s wait timer" % name)
        if "exit_code" in want:
            check(value(tp + "exit_code") == want["exit_code"], "%s exit code" % name)
        if want.get("terminated"):
            if exists("&((RIMU_TASK *)0)->terminated"):
                check(value(tp + "terminated") & 0xFF == 1, "%s terminated" % name)
            else:
                check(value(tp + "exit_code") == scenarios.TERMINATED_EXIT_CODE,
                      "%s terminated exit code" % name)
        tls = scenarios.expected_tls(BUILD, STOP, want)
        check(exists("&__c_tls_init") == (tls is not None), "__c_tls_init exists")
        if tls:
            image = value("&__zarn_tls_rw_start")
            top = value("(unsigned int)%sstack_start + %sstack_size" % (tp, tp))
            begin, end = value("&__zarnbegin_stack"), value("&__zarnend_stack")
            on_section = begin <= value("(unsigned int)%sstack_start" % tp) and top <= end
            check(on_section == tls["image"], "%s on the stack section" % name)
            copy = image if tls["image"] else top
            check(value("(unsigned int)%stls_pointer" % tp) == copy - 8, "%s thread pointer" % name)
            check(word(copy) == tls["value"], "%s thread-local value %x" % (name, word(copy)))
        regs = layout.registers(task, task == running and level == 0, task == fp_task)
        for reg, exp in scenarios.expected_registers(BUILD, STOP, want).items():
            got = regs.get(reg)
            checked[0] += 1
            if isinstance(exp, str):
                exp = value(exp)
            if got != exp:
                fail("%s %s: got %s, expected %s" % (
                    name, reg, "unavailable" if got is None else hex(got),
                    "unavailable" if exp is None else hex(exp)))
        xc = scenarios.xpsr_check(BUILD, STOP, want)
        if xc:
            check(regs["xpsr"] is not None and regs["xpsr"] & xc[0] == xc[1],
                  "%s xpsr %s" % (name, hex(regs["xpsr"] or 0)))
        frames = scenarios.expected_frames(BUILD, STOP, want)
        if frames:
            block = gdb.block_for_pc(regs["pc"])
            function = block.function.name if block and block.function else None
            check(function == frames[0], "%s waits in %s, expected %s" % (name, function,
                                                                          frames[0]))
        check(value(tp + "stack_last") >= value("(unsigned int)%sstack_start" % tp),
              "%s context within its stack" % name)
        check_stack_fill(name, tp)
    return task_by_slot, task_names


def check_stack_fill(name, tp):
    """Builds that fill task stacks name the byte; every stack's lowest word was never used."""
    fill = scenarios.BUILDS[BUILD]["stack_fill"]
    check(exists("&rimu_kernel_stack_fill_byte") == (fill is not None),
          "rimu_kernel_stack_fill_byte exists")
    if fill is not None:
        check(value("rimu_kernel_stack_fill_byte") & 0xFF == fill, "stack fill byte")
        bottom = word(value("(unsigned int)%sstack_start" % tp))
        check(bottom == fill * 0x01010101, "%s stack bottom %x" % (name, bottom))


def check_fault(fault, task_names):
    """The fault status registers, what the kernel recorded, and the CPU's backtrace from the
    handler through the exception frame into the faulting task."""
    if scenarios.core(BUILD)["fault_registers"]:
        scb = {reg: word(address) for reg, address in scenarios.SCB_FAULT_REGISTERS.items()}
        check(scb["cfsr"] & fault["cfsr"] == fault["cfsr"], "CFSR %x" % scb["cfsr"])
        check(scb["hfsr"] & fault["hfsr"] == fault["hfsr"], "HFSR %x" % scb["hfsr"])
        if fault["address"] is not None:
            check(scb["bfar"] == fault["address"], "BFAR %x" % scb["bfar"])
    else:
        scb = {reg: 0 for reg in scenarios.SCB_FAULT_REGISTERS}  # none to read or record
    ipsr = value("$xpsr") & 0x1FF
    check(ipsr == fault["exception"][0], "exception %d" % ipsr)
    task = value("rimu_kernel_fault_info.task")
    check(task_names.get(task) == fault["task"], "faulting task %s" % task_names.get(task))
    for reg in ("cfsr", "hfsr", "bfar"):
        check(value("rimu_kernel_fault_info." + reg) == scb[reg], "recorded %s" % reg)
    frames, frame = [], gdb.newest_frame()
    while frame is not None and len(frames) < 20:
        frames.append(frame.name())
        if frame.name() == "rimu_cpu_interrupt":
            check(frame.type() == gdb.SIGTRAMP_FRAME, "the interrupt entry is a signal frame")
        frame = frame.older()
    check(frames == fault["cpu_frames"] + [scenarios.TASK_OUTERMOST_FRAME],
          "CPU backtrace %s" % frames)


MEMBER_CHECKS = {
    "timer": ("RIMU_TIMER", ("alarm_ticks", "expiration_input")),
    "mutex": ("RIMU_MUTEX", ("nesting_count", "priority_inherit", "inherited_priority")),
    "semaphore": ("RIMU_SEM", ("count",)),
    "queue": ("RIMU_QUEUE", ("msg_size", "num_msgs")),
    "event_flags": ("RIMU_EFLAGS", ("flags", "requested_flags")),
    "block_pool": ("RIMU_BPOOL", ("block_size", "total_blocks", "available_blocks")),
    "memory_pool": ("RIMU_MPOOL", ("buf_size", "available_bytes", "fragments",
                                   "min_pending_allocation_size")),
}


def check_objects(layout, task_by_slot, task_names):
    for kind, (type_name, members) in MEMBER_CHECKS.items():
        want = scenarios.objects(BUILD, kind)
        headers = walk(scenarios.OBJECT_LIST_INDEX[kind])
        check([name_of(h) for h in headers] == [o["name"] for o in want], "%s names" % kind)
        for h, o in zip(headers, want):
            p = "((%s *)%d)->" % (type_name, h)
            for m in members:
                got = value(p + m) & (0xFF if m in ("priority_inherit", "inherited_priority") else
                                      0xFFFFFFFF)
                check(got == o[m], "%s %s %d, expected %d" % (o["name"], m, got, o[m]))
            if "waiters" in o:
                got = waiters(h, task_by_slot, task_names)
                check(got == o["waiters"], "%s waiters %s" % (o["name"], got))
            if kind == "mutex":
                owner = value(p + "owner")
                check((task_names.get(owner) if owner else None) == o["owner"],
                      "%s owner" % o["name"])
            if kind == "timer":
                check((value(p + "active.next") != 0) == o["active"], "%s active" % o["name"])
                fn = gdb.parse_and_eval(p + "expiration_function")
                check(o["expiration_function"] in str(fn), "%s function %s" % (o["name"], fn))
            if kind == "queue":
                cap = (value(p + "buf_end") - value(p + "buf_start")) // (4 * o["msg_size"])
                check(cap == o["capacity"], "%s capacity %d" % (o["name"], cap))


def main():
    elf_qemu = " ".join(["qemu-system-arm"] + scenarios.qemu_args(BUILD) +
                        ["-kernel", ELF, "-S", "-gdb", "stdio"])
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("target remote | exec " + elf_qemu, to_string=True)
    stop = scenarios.stop_point(BUILD, STOP)
    address = value("&" + stop["symbol"]) & ~1
    gdb.execute("break *%d" % address, to_string=True)
    gdb.execute("continue", to_string=True)
    check(value("$pc") == address, "stopped at %s" % stop["symbol"])
    if STOP == "startup":
        check_startup()
    elif not scenarios.kernel_up(STOP):
        check_boot_text()
    else:
        check(value("app_data_marker") == 0x600DDA7A, "data initialised")
        layout = Layout()
        task_by_slot, task_names = check_tasks(layout)
        check_objects(layout, task_by_slot, task_names)
        if "fault" in stop:
            check_fault(stop["fault"], task_names)
    gdb.write("selfcheck %s %s: %d checks, %d failures\n" % (BUILD, STOP, checked[0],
                                                             len(failures)))


try:
    main()
except Exception as e:  # a broken run must fail the test, never end GDB with 0
    fail("exception: %r" % e)
gdb.execute("quit %d" % min(len(failures), 100))
