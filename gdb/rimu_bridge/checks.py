"""The host's checks of the kernel's data after a view, with the rules and texts of
kernel_checks.json (the data the C++ hosts are built with): stack use, and a finding with a
marked cell for each wrong value. The plugin's answers stay as they came."""

import re

from . import data_files, registers
from .errors import TargetError

DATA = data_files.load("kernel_checks.json", "host/view", "the kernel checks")
RULES = {rule["id"]: rule["text"] for rule in DATA["rules"]}
MARK = DATA["mark"]
LIMITS = DATA["limits"]
PROGRAM = DATA["program"]
REGISTER_MAP = DATA["registerMap"]
# What a task with a register finding still shows (by register name).
SHOWN_WHEN_SUSPECT = tuple(DATA["suspectRegisters"]["shown"])
# The check command's exit status for scripts when it found something (rimu-view --check).
FINDINGS_EXIT = 7

# Where the stack fill byte comes from: the program (when it names one), never, or a byte.
FILL_FROM_PROGRAM, FILL_OFF = "auto", "off"


def _filled(pattern, values):
    return re.sub(r"\{(\w+)\}", lambda m: str(values[m.group(1)])
                  if m.group(1) in values else m.group(0), pattern)


def rule_text(rule, **values):
    """A rule's text with its {NAME} placeholders filled; one without a value stays."""
    return _filled(RULES.get(rule, rule), values)


class Finding:
    def __init__(self, rule, text, row=None, column=None):
        self.rule, self.text, self.row, self.column = rule, text, row, column

    def json(self):
        return {"rule": self.rule, "text": self.text, "row": self.row, "column": self.column}


def hex32(value):
    return "0x%08x" % value


def _number(cell):
    """The number at the start of an answered cell ("0x20000680 (pi_low)", "512"), or None."""
    if cell.status != 0 or not cell.text:
        return None
    word = cell.text.partition(" ")[0]
    try:
        if word[:2].lower() == "0x":
            return int(word[2:], 16)
        if word[0] in "+ ":
            return None
        return int(word, 10)
    except ValueError:
        return None


def _column(table, key):
    for i, column in enumerate(table.kind.columns):
        if column.key == key:
            return i
    return None


def _value(table, row, key):
    i = _column(table, key)
    return None if i is None or i >= len(table.rows[row]) else _number(table.rows[row][i])


def row_name(table, row):
    """How the view names a row's object: its Id and, when it has one, its name."""
    cells = table.rows[row]
    number = _number(cells[0]) if cells else None
    text = hex32(number) if number is not None else (cells[0].text if cells else "")
    name = _column(table, "name")
    if name is not None and cells[name].status == 0 and cells[name].text:
        text += " (%s)" % cells[name].text
    return text


def _add(table, rule, row, key, **values):
    table.findings.append(Finding(rule, rule_text(rule, **values), row, key))


def fill_byte(target, setting):
    """The byte the kernel fills its task stacks with, or None."""
    if setting == FILL_OFF:
        return None
    if setting != FILL_FROM_PROGRAM:
        return int(setting) & 0xFF
    try:
        return target.evaluate(PROGRAM["stackFillVariable"]) & 0xFF
    except TargetError:
        pass
    try:
        return int(target.macro(PROGRAM["stackFillMacro"]), 0) & 0xFF
    except (TargetError, ValueError, AttributeError):
        return None


def _check_stacks(target, table, saved_sp, fill):
    used, peak = _column(table, "stack_used"), _column(table, "stack_peak")
    for row in range(len(table.rows)):
        task = _value(table, row, "id")
        sp = saved_sp.get(task)
        start, size = _value(table, row, "stack_start"), _value(table, row, "stack_size")
        if sp is None or start is None or size is None or size < 0:
            continue
        end = start + size
        values = dict(task=row_name(table, row), sp=hex32(sp), start=hex32(start),
                      end=hex32(end))
        faults = _stack_pointer_faults(sp, start, size, task=values["task"])
        for rule, filled in faults:
            _add(table, rule, row, "stack_used", **filled)
        if not faults and used is not None:
            table.rows[row][used].text = str(end - sp)
        if fill is None or size == 0 or size > LIMITS["largestStackScanned"] or peak is None:
            continue
        try:
            stack = target.read_memory(start, size)
        except TargetError:
            continue
        untouched = len(stack) - len(stack.lstrip(bytes([fill])))
        table.rows[row][peak].text = str(size - untouched)
        if untouched == 0:
            _add(table, "stack_filled_to_start", row, "stack_peak", fill="%02x" % fill,
                 **values)


def unreadable_rule(target, object_id):
    """Whether a list's next row can be one of the kernel's objects: ring_no_id when the plugin
    gave no Id (object_id None), ring_unreadable when the Id is no address an object can start
    at or its memory cannot be read; None for an object."""
    if object_id is None:
        return "ring_no_id"
    if object_id % LIMITS["objectAlignment"]:
        return "ring_unreadable"
    try:
        target.read_memory(object_id, 4)
    except TargetError:
        return "ring_unreadable"
    return None


def register_map_finding(target):
    """The Finding of a broken register description (register_map_broken), or None when it is
    sound or the program has none."""
    name = PROGRAM["registerMap"]
    try:
        address = target.evaluate("&" + name)
        size = target.evaluate("sizeof(%s)" % name)
        context = target.evaluate(PROGRAM["registerContextBytes"])
        codes = target.read_memory(address, size) if 0 < size <= 1024 else None
    except TargetError:
        return None
    if codes is None:
        return None
    faults = REGISTER_MAP["faults"]
    words = context // 4
    sp = registers.BY_NAME["sp"]
    why = None
    if context % 4 or words < REGISTER_MAP["minimumContextWords"]:
        why = _filled(faults["contextSize"], dict(context=PROGRAM["registerContextBytes"],
                                                  bytes=context,
                                                  least=REGISTER_MAP["minimumContextWords"]))
    elif sp < len(codes) and codes[sp] != REGISTER_MAP["stackPointerCode"]:
        why = _filled(faults["stackPointer"], dict(code=codes[sp],
                                                   expected=REGISTER_MAP["stackPointerCode"]))
    else:
        owner = {}
        for register in REGISTER_MAP["saved"]:
            number = registers.BY_NAME[register]
            code = codes[number] if number < len(codes) else REGISTER_MAP["notSavedCode"]
            if code >= words:
                why = _filled(faults["unsaved"], dict(register=register, code=code))
                break
            if code in owner:
                why = _filled(faults["shared"], dict(register=owner[code], other=register,
                                                     code=code))
                break
            owner[code] = register
    if why is None:
        return None
    return Finding("register_map_broken", rule_text("register_map_broken", map=name, why=why))


def task_register_findings(task, stack, values):
    """What a task's registers as the plugin gave them say about themselves (task: as the view
    names it; stack: (start, size) or None; values: {register name: value or None}): its saved
    stack pointer against its stack, its pc's alignment, its xPSR's Thumb bit. Each Finding's column is the
    register's name."""
    found = []
    sp = values.get("sp")
    if sp is not None and stack is not None:
        start, size = stack
        for rule, filled in _stack_pointer_faults(sp, start, size, task=task):
            found.append(Finding(rule, rule_text(rule, **filled), None, "sp"))
    pc = values.get("pc")
    if pc is not None and pc % REGISTER_MAP["pcAlignment"]:
        found.append(Finding("pc_misaligned", rule_text("pc_misaligned", task=task,
                                                        pc=hex32(pc)), None, "pc"))
    xpsr = values.get("xpsr")
    if xpsr is not None and not xpsr & REGISTER_MAP["thumbBit"]:
        found.append(Finding("xpsr_not_thumb", rule_text("xpsr_not_thumb", task=task,
                                                         xpsr=hex32(xpsr)), None, "xpsr"))
    return found


def task_stack(table, row):
    """(start, size) of a task table row's stack, or None."""
    start, size = _value(table, row, "stack_start"), _value(table, row, "stack_size")
    return None if start is None or size is None or size < 0 else (start, size)


def _stack_pointer_faults(sp, start, size, **values):
    """[(rule, values)] of a saved stack pointer against its stack area."""
    end = start + size
    values = dict(values, sp=hex32(sp), start=hex32(start), end=hex32(end))
    faults = []
    if sp % LIMITS["stackAlignment"]:
        faults.append(("sp_misaligned", values))
    if sp < start:
        faults.append(("sp_overflow" if start - sp <= size else "sp_outside",
                       dict(values, bytes=start - sp)))
    elif sp > end:
        faults.append(("sp_outside", values))
    return faults


def _check_priorities(target, table):
    try:
        count = target.evaluate(PROGRAM["maxPriorities"])
    except TargetError:
        return
    if not count:
        # Every priority the plugin shows is counted down from the kernel's number of them.
        table.findings.append(Finding("priorities_none", rule_text(
            "priorities_none", expression=PROGRAM["maxPriorities"], value=count), None,
            DATA["priorityColumns"][0]))
        return
    for key in DATA["priorityColumns"]:
        i = _column(table, key)
        for row in range(len(table.rows) if i is not None else 0):
            value = _number(table.rows[row][i])
            if value is not None and not 0 <= value < count:
                _add(table, "priority_range", row, key, task=row_name(table, row),
                     column=table.kind.columns[i].header, value=table.rows[row][i].text,
                     highest=count - 1)


def _check_waiters(target, tables, task_table):
    if task_table is not None:
        task_count = len(task_table.rows)
        all_tasks = not task_table.broken
        pended_on = {}
        for row in range(len(task_table.rows)):
            object_id = _value(task_table, row, "pended_on")
            if object_id is not None:
                pended_on[object_id] = pended_on.get(object_id, 0) + 1
    else:
        try:
            task_count = target.type_size(PROGRAM["taskSlotsType"]) * 8
        except TargetError:
            return
        all_tasks, pended_on = False, {}
    for table in tables:
        for key in DATA["waiterColumns"]:
            i = _column(table, key)
            for row in range(len(table.rows) if i is not None else 0):
                waiters = _number(table.rows[row][i])
                if waiters is None:
                    continue
                values = dict(type=table.kind.singular, object=row_name(table, row),
                              column=table.kind.columns[i].header, waiters=waiters,
                              tasks=task_count)
                if not 0 <= waiters <= task_count:
                    _add(table, "waiters_exceed_tasks", row, key, **values)
                    continue
                object_id = _value(table, row, "id")
                if key != "waiters" or not all_tasks or table.kind.key == "tasks" or \
                        object_id is None:
                    continue
                pended = pended_on.get(object_id, 0)
                if pended != waiters:
                    _add(table, "pended_not_waiting", row, key, pended=pended, **values)


def _check_current(task_table, current, view_findings):
    if current is None or task_table is None or not task_table.rows:
        return  # a kernel build that lists no tasks says nothing about the current one
    rows = [r for r in range(len(task_table.rows)) if _value(task_table, r, "id") == current]
    if not rows:
        view_findings.append(Finding("current_unknown", rule_text(
            "current_unknown", id=hex32(current), count=len(task_table.rows))))
        return
    status = _column(task_table, "status")
    cell = task_table.rows[rows[0]][status] if status is not None else None
    if cell is not None and cell.shown() != DATA["runningStatus"]:
        _add(task_table, "current_not_running", rows[0], "status",
             task=row_name(task_table, rows[0]), status=cell.shown(),
             running=DATA["runningStatus"])


def _check_ids_once(tables, view_findings):
    first = {}
    for table in tables:
        for row in range(len(table.rows)):
            object_id = _number(table.rows[row][0]) if table.rows[row] else None
            if object_id is None:
                continue
            seen = first.setdefault(object_id, (table, row))
            if seen[0] is table:
                continue
            view_findings.append(Finding("id_twice", rule_text(
                "id_twice", id=hex32(object_id), type=seen[0].kind.singular,
                object=row_name(seen[0], seen[1]), other=table.kind.singular,
                again=row_name(table, row))))


def check(target, tables, current, saved_sp, fill):
    """Runs every rule over the tables of one view (Tables of views.walk; current: the running
    task's id or None; saved_sp: {task id: its saved stack pointer}; fill: the stack fill
    byte or None). Fills the stack-use cells and each table's findings; returns the findings
    about the view as a whole."""
    task_table = next((t for t in tables if t.kind.key == "tasks"), None)
    view_findings = []
    if task_table is not None:
        _check_stacks(target, task_table, saved_sp, fill)
        _check_priorities(target, task_table)
    _check_waiters(target, tables, task_table)
    _check_current(task_table, current, view_findings)
    _check_ids_once(tables, view_findings)
    broken_map = register_map_finding(target)
    if broken_map is not None:
        view_findings.append(broken_map)
    from . import waits  # it reads this module's data
    view_findings += waits.Graph(tables).findings
    return view_findings


def finding_lines(tables, view_findings):
    return [f.text for t in tables for f in t.findings] + [f.text for f in view_findings]


def check_text(tables, view_findings):
    """The check command's output: a line per finding, then their count."""
    lines = finding_lines(tables, view_findings)
    if not lines:
        return "no findings in %d tables of %d objects\n" % (
            len(tables), sum(len(t.rows) for t in tables))
    return "".join(line + "\n" for line in lines) + "%d finding%s\n" % (
        len(lines), "" if len(lines) == 1 else "s")
