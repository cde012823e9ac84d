"""The kernel views: which object types and attributes are asked for, and their shapes."""

from . import registers

# Object-list statuses of the plugin: an empty list, the end of a list.
LIST_EMPTY, LIST_END = 1, 2
MAX_OBJECTS = 1000


class Column:
    def __init__(self, attribute, header, key):
        self.attribute, self.header, self.key = attribute, header, key


def _columns(*rows):
    return tuple(Column(*row) for row in rows)


TASK_COLUMNS = _columns(
    (0, "Id", "id"), (1, "Name", "name"), (2, "Status", "status"),
    (3, "Priority", "priority"), (4, "Active", "active"), (11, "Preempt", "preempt"),
    (5, "Pended on", "pended_on"), (6, "Mutexes", "mutexes"),
    (7, "Mutex waiters", "mutex_waiters"), (8, "Stack size", "stack_size"),
    (10, "Stack start", "stack_start"), (18, "Slice", "slice"), (19, "Slice left", "slice_left"),
    (20, "Exit code", "exit_code"), (21, "Timeout", "timeout"), (22, "TLS offset", "tls_offset"))
TIMER_COLUMNS = _columns(
    (0, "Id", "id"), (1, "Name", "name"), (12, "Remaining", "remaining"),
    (13, "Active", "active"), (14, "Alarm", "alarm"), (15, "Repeat", "repeat"),
    (26, "Repeat ticks", "repeat_ticks"), (16, "Function", "function"), (17, "Input", "input"))
MUTEX_COLUMNS = _columns(
    (0, "Id", "id"), (1, "Name", "name"), (9, "Waiters", "waiters"), (22, "Owner", "owner"),
    (23, "Nesting", "nesting"), (24, "Inherit", "inherit"),
    (25, "Top waiter priority", "top_waiter_priority"))
SEMAPHORE_COLUMNS = _columns((0, "Id", "id"), (1, "Name", "name"), (9, "Waiters", "waiters"),
                             (32, "Count", "count"))
QUEUE_COLUMNS = _columns((0, "Id", "id"), (1, "Name", "name"), (9, "Waiters", "waiters"),
                         (42, "Messages", "messages"), (43, "Capacity", "capacity"),
                         (44, "Message size", "message_size"))
EVENT_FLAG_COLUMNS = _columns((0, "Id", "id"), (1, "Name", "name"), (9, "Waiters", "waiters"),
                              (52, "Flags", "flags"), (53, "Requested", "requested"))
BLOCK_POOL_COLUMNS = _columns((0, "Id", "id"), (1, "Name", "name"), (9, "Waiters", "waiters"),
                              (62, "Block size", "block_size"), (63, "Available", "available"),
                              (64, "Total", "total"))
MEMORY_POOL_COLUMNS = _columns((0, "Id", "id"), (1, "Name", "name"), (9, "Waiters", "waiters"),
                               (72, "Available", "available"), (73, "Size", "size"),
                               (74, "Fragments", "fragments"),
                               (75, "Smallest request", "smallest_request"))


class ObjectType:
    def __init__(self, key, title, type_ids, columns):
        self.key, self.title, self.type_ids, self.columns = key, title, type_ids, columns


# Tasks, timers and mutexes have two views (ids 1 to 3 and 9 to 11); the plugin says through
# GuiObjectCheck which of them the kernel build wants shown.
OBJECT_TYPES = (
    ObjectType("tasks", "Tasks", (1, 9), TASK_COLUMNS),
    ObjectType("timers", "Timers", (2, 10), TIMER_COLUMNS),
    ObjectType("mutexes", "Mutexes", (3, 11), MUTEX_COLUMNS),
    ObjectType("semaphores", "Semaphores", (4,), SEMAPHORE_COLUMNS),
    ObjectType("queues", "Queues", (5,), QUEUE_COLUMNS),
    ObjectType("event_flags", "Event flags", (6,), EVENT_FLAG_COLUMNS),
    ObjectType("block_pools", "Block pools", (7,), BLOCK_POOL_COLUMNS),
    ObjectType("memory_pools", "Memory pools", (8,), MEMORY_POOL_COLUMNS),
)
BY_KEY = {t.key: t for t in OBJECT_TYPES}


def object_type(name):
    """The object type a user named (tasks, event-flags, "Event flags", ...), or None."""
    return BY_KEY.get(name.strip().lower().replace("-", "_").replace(" ", "_"))


class Cell:
    """One attribute answer: its text, or the plugin's failure status."""

    def __init__(self, text=None, status=0):
        self.text, self.status = text, status

    def shown(self):
        return self.text if self.status == 0 else "(return %d)" % self.status

    def json(self):
        return self.text if self.status == 0 else None


def visible_view(session, kind):
    """(type id, title) of the view of this object type the kernel shows, or None."""
    for type_id in kind.type_ids:
        if type_id not in session.views:
            result = session.call("OSA_Client_GuiObjectCheck", objTypeName=kind.title,
                                  objTypeId=type_id, visible=1)
            shown = result["return"] == 0 and result.get("visible") != 0
            session.views[type_id] = (shown, result.get("objTypeName", kind.title))
        shown, title = session.views[type_id]
        if shown:
            return type_id, title
    return None


def walk(session, kind, attributes=None):
    """(title, rows) of one object type; each row a list of Cells in column order (of the
    columns whose attribute ids are listed, or of all)."""
    view = visible_view(session, kind)
    if view is None:
        return kind.title, []
    type_id, title = view
    status = session.call("OSA_Client_ObjectListInit", objTypeId=type_id,
                          showAllObjects=0)["return"]
    rows = []
    while status == 0 and len(rows) < MAX_OBJECTS:
        row = []
        for column in kind.columns:
            if attributes is not None and column.attribute not in attributes:
                continue
            result = session.call("OSA_Client_ObjectListAttribute", objTypeId=type_id,
                                  objAtrId=column.attribute, valueType=0)
            value = result.get("objAtrValue")
            row.append(Cell(value if isinstance(value, str) else str(value), result["return"]))
        rows.append(row)
        status = session.call("OSA_Client_ObjectListNext", objTypeId=type_id)["return"]
    session.call("OSA_Client_ObjectListCleanup", objTypeId=type_id)
    return title, rows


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


def rows_json(kind, rows):
    return [{column.key: cell.json() for column, cell in zip(kind.columns, row)} for row in rows]


def current_task(session):
    result = session.call("OSA_Client_CurrentTaskGet", checkInKernel=1, coreId=1,
                          coreInUserMode=0)
    if result["return"] != 0 or not isinstance(result.get("taskId"), int):
        return None
    return result["taskId"]


def task_registers(session, task_id):
    """[(name, value or None)] of every host register of a task."""
    values = []
    for number, name, _ in registers.HOST_REGISTERS:
        result = session.call("OSA_Client_TaskRegisterRead", taskId=task_id, register=number)
        value = result.get("value")
        values.append((name, value & 0xFFFFFFFF
                       if result["return"] == 0 and isinstance(value, int) else None))
    return values
