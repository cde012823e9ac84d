"""The kernel views: which object types and attributes are asked for, and their shapes."""

from . import checks, data_files, registers
from .errors import TargetError

# Object-list statuses of the plugin: an empty list, the end of a list.
LIST_EMPTY, LIST_END = 1, 2
# The longest list walked; task lists end at the kernel's number of task slots.
MAX_OBJECTS = checks.LIMITS["maxObjectsPerList"]


class Column:
    def __init__(self, entry):
        # A computed column is the host's own value (stack use), never asked of the plugin.
        self.computed = entry.get("computed")
        self.attribute = entry.get("attribute")
        self.header = entry["title"]
        self.key = entry["key"]
        self.type = entry["type"]


class ObjectType:
    def __init__(self, entry):
        self.key = entry["key"]
        self.title = entry["title"]
        self.singular, self.plural = entry["singular"], entry["plural"]
        self.type_ids = tuple(entry["typeIds"])
        self.columns = tuple(Column(c) for c in entry["columns"])

    @property
    def name(self):
        """The name users type: tasks, event-flags."""
        return self.key.replace("_", "-")


def _load_object_types():
    # The kernel view's tables, the same data tarnsim is built from.
    document = data_files.load("kernel_view_columns.json", "host/view", "the kernel view's tables")
    return tuple(ObjectType(t) for t in document["objectTypes"])


# Tasks, timers and mutexes have two views (ids 1 to 3 and 9 to 11); the plugin says through
# GuiObjectCheck which of them the kernel build wants shown. Either stands under the table's
# one title.
OBJECT_TYPES = _load_object_types()
BY_KEY = {t.key: t for t in OBJECT_TYPES}


def object_type(name):
    """The object type a user named (tasks, event-flags, "Event flags", ...), or None."""
    return BY_KEY.get(name.strip().lower().replace("-", "_").replace(" ", "_"))


def hex32(value):
    return "0x%08x" % value


def _number(text, base):
    if not text or text[0].isspace() or (base == 16 and text[:2].lower() != "0x"):
        return None
    try:
        return int(text, base)
    except ValueError:
        return None


def _reference(text):
    """"0x20000404 (sem_empty)" or "0x800" as {"id", "name"}; the text when it is neither."""
    address, _, rest = text.partition(" ")
    number = _number(address, 16)
    if number is None or (rest and not (len(rest) > 2 and rest[0] == "(" and rest[-1] == ")")):
        return text
    return {"id": hex32(number), "name": rest[1:-1] if rest else None}


def cell_json(column_type, text, status=0):
    """A cell as the JSON view gives it, by the type its column has in the data file: null for
    an empty cell or one the plugin failed, integers, hex strings (addresses with eight
    digits), {"id", "name"} for references; a text that does not read as its type stays one."""
    if status != 0 or text is None or text == "":
        return None
    if column_type == "integer":
        number = _number(text, 10)
    elif column_type == "address":
        number = _number(text, 16)
        number = None if number is None else hex32(number)
    elif column_type in ("object", "task"):
        return _reference(text)
    else:
        return text
    return text if number is None else number


class Cell:
    """One attribute answer: its text, or the plugin's failure status."""

    def __init__(self, text=None, status=0):
        self.text, self.status = text, status

    def shown(self):
        return self.text if self.status == 0 else "(return %d)" % self.status


class Table:
    """One object type's walk: its rows (lists of Cells in column order) and, when the list
    did not end as it should, why it stopped."""

    def __init__(self, kind, type_id, rows, broken=None, findings=None):
        self.kind, self.type_id, self.rows, self.broken = kind, type_id, rows, broken
        self.findings = findings or []  # checks.Finding: the host's, a marked cell each

    def text(self):
        marked = {(f.row, f.column) for f in self.findings if f.row is not None and f.column}
        shown = [[cell.shown() + (checks.MARK if (r, column.key) in marked else "")
                  for column, cell in zip(self.kind.columns, row)]
                 for r, row in enumerate(self.rows)]
        out = "%s (%d)\n" % (self.kind.title, len(self.rows))
        out += table_text([c.header for c in self.kind.columns], shown)
        if self.broken:
            out += "(%s)\n" % self.broken
        for f in self.findings:
            if not (f.row is None and f.text == self.broken):
                out += "%s %s\n" % (checks.MARK, f.text)
        return out

    def json(self):
        return {"title": self.kind.title, "type_id": self.type_id,
                "rows": [{column.key: cell_json(column.type, cell.text, cell.status)
                          for column, cell in zip(self.kind.columns, row)}
                         for row in self.rows],
                "broken": self.broken, "findings": [f.json() for f in self.findings]}


def visible_view(session, kind):
    """The type id of the view of this object type the kernel shows, or None."""
    for type_id in kind.type_ids:
        if type_id not in session.views:
            result = session.call("OSA_Client_GuiObjectCheck", objTypeName=kind.title,
                                  objTypeId=type_id, visible=1)
            session.views[type_id] = result["return"] == 0 and result.get("visible") != 0
        if session.views[type_id]:
            return type_id
    return None


def task_slots(session):
    """The kernel's number of task slots (one bit each in a task wait mask)."""
    try:
        return min(session.target.type_size("struct RIMU_WAIT_LIST_STRUCT") * 8, MAX_OBJECTS)
    except TargetError:
        return MAX_OBJECTS


def walk(session, kind, attributes=None):
    """The Table of one object type, of the columns whose attribute ids are listed (or of all).
    A list that gives an Id it has given before (a ring broken by an overwrite), or an object
    that cannot be read, ends there."""
    type_id = visible_view(session, kind)
    if type_id is None:
        return Table(kind, None, [])
    columns = [c for c in kind.columns if attributes is None or c.attribute in attributes]
    limit = task_slots(session) if kind.key == "tasks" else MAX_OBJECTS
    status = session.call("OSA_Client_ObjectListInit", objTypeId=type_id,
                          showAllObjects=0)["return"]
    rows, seen, broken = [], set(), None
    rule = None
    while status == 0:
        if len(rows) == limit:
            rule = "ring_endless_tasks" if kind.key == "tasks" else "ring_endless"
            broken = checks.rule_text(rule, type=kind.singular, types=kind.plural, count=limit)
            break
        row = []
        for column in columns:
            if column.computed:  # filled by the checks
                row.append(Cell(""))
                continue
            result = session.call("OSA_Client_ObjectListAttribute", objTypeId=type_id,
                                  objAtrId=column.attribute, valueType=0)
            value = result.get("objAtrValue")
            row.append(Cell(value if isinstance(value, str) else str(value), result["return"]))
        if columns and columns[0].attribute == 0:
            number = _number(row[0].text, 16) if row[0].status == 0 else None
            # A row whose object cannot be read is no object: the ring ends before it.
            rule = checks.unreadable_rule(session.target, number)
            if rule is not None:
                broken = checks.rule_text(
                    rule, type=kind.singular, count=len(rows),
                    id=hex32(number) if number is not None else "",
                    objects=kind.singular if len(rows) == 1 else kind.plural)
                break
            if number in seen:
                rule = "ring_repeats"
                broken = checks.rule_text(
                    rule, type=kind.singular, count=len(rows), id=hex32(number),
                    objects=kind.singular if len(rows) == 1 else kind.plural)
                break
            seen.add(number)
        rows.append(row)
        status = session.call("OSA_Client_ObjectListNext", objTypeId=type_id)["return"]
    session.call("OSA_Client_ObjectListCleanup", objTypeId=type_id)
    table = Table(kind, type_id, rows, broken,
                  [checks.Finding(rule, broken)] if broken else [])
    if kind.key == "tasks" and [c.attribute for c in columns[:2]] == [0, 1]:
        session.tasks = [(_number(r[0].text, 16), r[1].text if r[1].status == 0 else "")
                         for r in rows if r[0].status == 0 and _number(r[0].text, 16) is not None]
    _show_owners_as_tasks(session, table)
    return table


def tasks(session):
    """[(task id, name)] of the task table, asked for once per stop."""
    if session.tasks is None:
        walk(session, BY_KEY["tasks"], attributes=(0, 1))
        if session.tasks is None:  # the kernel build shows no task list
            session.tasks = []
    return session.tasks


def _show_owners_as_tasks(session, table):
    """The plugin names a mutex's owner by the owning task's object header (the task's address
    plus the offset of its `core` member); the view names it by the task's Id, as the task
    table does."""
    columns = [i for i, c in enumerate(table.kind.columns) if c.type == "task"]
    if not columns or not table.rows:
        return
    try:
        offset = session.target.evaluate("&((RIMU_TASK *)0)->core")
    except TargetError:
        return
    by_header = {(task + offset) & 0xFFFFFFFF: (task, name) for task, name in tasks(session)}
    for row in table.rows:
        for i in columns:
            cell = row[i]
            header = _number(cell.text.partition(" ")[0], 16) if cell.status == 0 else None
            if header in by_header:
                task, name = by_header[header]
                cell.text = hex32(task) + (" (%s)" % name if name else "")


def table_text(headers, rows):
    widths = [len(h) for h in headers]
    for row in rows:
        for i, cell in enumerate(row):
            widths[i] = max(widths[i], len(cell))
    lines = []
    for cells in [headers] + rows:
        line = "  ".join(cell.ljust(widths[i]) for i, cell in enumerate(cells))
        lines.append(line.rstrip())
    return "\n".join(lines) + "\n"


def current_task(session):
    """The running task's id, or None when the plugin names none (0: no task runs)."""
    result = session.call("OSA_Client_CurrentTaskGet", checkInKernel=1, coreId=1,
                          coreInUserMode=0)
    task = result.get("taskId")
    if result["return"] != 0 or not isinstance(task, int) or task == 0:
        return None
    return task


def current_json(session, task):
    """{"id", "name"} of the running task ({"id": null, ...} when none runs)."""
    if task is None:
        return {"id": None, "name": None}
    names = [name for number, name in tasks(session) if number == task]
    return {"id": hex32(task), "name": names[0] or None if names else None}


def current_text(session, task):
    if task is None:
        return "none"
    names = [name for number, name in tasks(session) if number == task and name]
    return hex32(task) + (" (%s)" % names[0] if names else "")


def task_registers(session, task_id):
    """[(name, value or None)] of every host register of a task."""
    values = []
    for number, name, _ in registers.HOST_REGISTERS:
        result = session.call("OSA_Client_TaskRegisterRead", taskId=task_id, register=number)
        value = result.get("value")
        values.append((name, value & 0xFFFFFFFF
                       if result["return"] == 0 and isinstance(value, int) else None))
    return values


def task_stack(session, task_id):
    """(start, size) of a task's stack as the task table gives it, or None."""
    kind = BY_KEY["tasks"]
    wanted = ("id", "stack_start", "stack_size")
    attributes = [c.attribute for c in kind.columns if c.key in wanted]
    keys = [c.key for c in kind.columns if c.attribute in attributes]
    table = walk(session, kind, attributes=attributes)
    for row in table.rows:
        cells = dict(zip(keys, row))
        numbers = {key: _number(cells[key].text, 16 if key != "stack_size" else 10)
                   if cells[key].status == 0 else None for key in wanted}
        if numbers["id"] == task_id:
            if numbers["stack_start"] is None or numbers["stack_size"] is None:
                return None
            return numbers["stack_start"], numbers["stack_size"]
    return None


def register_findings(session, task_id, values):
    """The kernel checks of a switched-out task's registers as the plugin gave them
    ([(name, value or None)] of task_registers): its saved stack pointer against its stack, its
    xPSR, and the kernel's register description; none for the running task, whose registers
    are the CPU's own."""
    if task_id == current_task(session):
        return []
    found = checks.task_register_findings(current_text(session, task_id),
                                          task_stack(session, task_id), dict(values))
    broken_map = checks.register_map_finding(session.target)
    if broken_map is not None:
        found.append(broken_map)
    return found


def saved_stack_pointers(session):
    """{task id: its saved stack pointer} of every listed task, as the plugin gives them."""
    out = {}
    for task, _ in tasks(session):
        result = session.call("OSA_Client_TaskRegisterRead", taskId=task,
                              register=registers.BY_NAME["sp"])
        if result["return"] == 0 and isinstance(result.get("value"), int):
            out[task] = result["value"] & 0xFFFFFFFF
    return out


def checked(session, tables, current, fill_setting):
    """Runs the kernel checks over the tables of one view (see checks.check); the findings
    about the view as a whole."""
    saved = saved_stack_pointers(session) if any(t.kind.key == "tasks" for t in tables) else {}
    fill = checks.fill_byte(session.target, fill_setting)
    return checks.check(session.target, tables, current, saved, fill)
