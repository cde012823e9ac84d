"""Who waits on whom: the wait-for graph of a view's tables (views.Table), its chains, deadlocks
and priority inversions, with the texts of kernel_checks.json's "waits" part; the same graph,
texts and JSON as the C++ hosts' host/view/wait_graph."""

from . import checks

WAITS = checks.DATA.get("waits", {})
PEND_STATUSES = WAITS.get("pendStatuses", {})
OWNED_TABLE = WAITS.get("ownedTable")
READY_STATUSES = set(WAITS.get("readyStatuses", ()))
EXITED_STATUS = WAITS.get("exitedStatus")
RELEASES = WAITS.get("releases", {})
TEXTS = WAITS.get("texts", {})
# The kernel-check rules the graph reports.
RULES = ("pend_link_broken", "waits_on_own_mutex", "mutex_without_owner", "deadlock",
         "deadlock_waiter", "priority_inversion", "owner_exited", "owner_not_task",
         "owner_waits")

# How a chain ends, as the JSON view names it.
RELEASED, HOLDER, CYCLE, OWNER_EXITED, OWNER_NOT_TASK, NO_OWNER, OWN_MUTEX, BROKEN, UNKNOWN = (
    "released", "holder", "cycle", "owner_exited", "owner_not_task", "no_owner", "own_mutex",
    "broken", "unknown")


def _fill(pattern, values):
    out, i = "", 0
    while i < len(pattern):
        close = pattern.find("}", i) if pattern[i] == "{" else -1
        if close >= 0 and pattern[i + 1:close] in values:
            out += str(values[pattern[i + 1:close]])
            i = close + 1
            continue
        out += pattern[i]
        i += 1
    return out


def phrase(key, **values):
    return _fill(TEXTS.get(key, key), values)


class _Text:
    """A cell's text as an answered cell, for the checks' reading of numbers."""

    def __init__(self, text):
        self.text, self.status = text, 0


def _number(cell):
    return checks._number(cell)


def _text_number(text):
    return checks._number(_Text(text))


def _answered(table, row, key):
    i = checks._column(table, key)
    if i is None or i >= len(table.rows[row]) or table.rows[row][i].status != 0:
        return None
    return table.rows[row][i].text


def _text(table, row, key):
    text = _answered(table, row, key)
    return text if text is not None else ""


def _value(table, row, key):
    text = _answered(table, row, key)
    if text is None:
        return None
    i = checks._column(table, key)
    return _number(table.rows[row][i])


def _brief_reference(cell):
    """"0x20000404 (sem_empty)" -> "sem_empty"; the cell when it has no name."""
    at = cell.find(" (")
    if at >= 0 and len(cell) > at + 3 and cell.endswith(")"):
        return cell[at + 2:-1]
    return cell


class Node:
    def __init__(self, table_index, table, row):
        self.table, self.row = table_index, row
        number = _number(table.rows[row][0]) if table.rows[row] else None
        self.id = number if number is not None else 0
        self.name = _text(table, row, "name")
        self.shown = checks.hex32(self.id) + (" (%s)" % self.name if self.name else "")
        self.brief = self.name or checks.hex32(self.id)
        self.type = table.kind.singular
        self.status, self.priority = "", None
        if table.kind.key == "tasks":
            self.status = _text(table, row, "status")
            self.priority = _priority(table, row)

    def ref(self):
        return {"id": checks.hex32(self.id), "name": self.name or None}


def _priority(tasks, row):
    """The priority a task runs at: its active one when the view shows it, else its own."""
    value = _value(tasks, row, "active")
    return value if value is not None else _value(tasks, row, "priority")


class Chain:
    def __init__(self):
        self.nodes, self.end, self.text, self.cycle_start = [], RELEASED, "", 0


class Graph:
    """The graph of one view's tables: nodes, edges, a chain per pended task, the cycles, the
    inversions and the findings (checks.Finding, about the view as a whole)."""

    def __init__(self, tables):
        self.tables = list(tables)
        self.nodes, self.edges, self.chains, self.cycles, self.inversions = [], [], [], [], []
        self.findings = []
        self._node_at, self._edges_seen = {}, set()
        self._by_key, self._rows = {}, {}
        self._task_table = None
        self._pended_count = None
        for t, table in enumerate(self.tables):
            self._by_key.setdefault(table.kind.key, t)
            if table.kind.key == "tasks" and self._task_table is None:
                self._task_table = t
            rows = self._rows.setdefault(t, {})
            for row in range(len(table.rows)):
                number = _number(table.rows[row][0]) if table.rows[row] else None
                if number is not None:
                    rows.setdefault(number, row)
        if self._task_table is None:
            return
        for row in range(len(self._tasks().rows)):
            if self._pended_table(row) is not None:
                self._chain_of(row)
        self._collect_cycles()
        self._collect_inversions()
        self._collect_long_chains()

    def _tasks(self):
        return self.tables[self._task_table]

    def _pended_table(self, row):
        return PEND_STATUSES.get(_text(self._tasks(), row, "status"))

    def _node(self, table, row):
        at = self._node_at.get((table, row))
        if at is None:
            at = self._node_at[(table, row)] = len(self.nodes)
            self.nodes.append(Node(table, self.tables[table], row))
        return at

    def _edge(self, frm, to, owned_by, timeout):
        if (frm, to) not in self._edges_seen:
            self._edges_seen.add((frm, to))
            self.edges.append((frm, to, owned_by, timeout))

    def _waiters_agree(self, t, row, object_id):
        """Whether an object's waiter count (where the view shows one) is the number of
        listed tasks pended on it."""
        waiters = _value(self.tables[t], row, "waiters")
        if waiters is None:
            return True
        if self._pended_count is None:
            self._pended_count = {}
            tasks = self._tasks()
            for r in range(len(tasks.rows)):
                pended = _text_number(_text(tasks, r, "pended_on"))
                if pended is not None:
                    self._pended_count[pended] = self._pended_count.get(pended, 0) + 1
        return self._pended_count.get(object_id, 0) == waiters

    def _timeout(self, row):
        ticks = _value(self._tasks(), row, "timeout")
        return ticks if ticks is not None and ticks >= 0 else None

    def _task_item(self, row):
        node = self.nodes[self._node(self._task_table, row)]
        ticks = self._timeout(row)
        if ticks is not None:
            return phrase("taskTimeout", task=node.brief, ticks=ticks)
        return phrase("task", task=node.brief)

    def _release_text(self, t, row):
        table = self.tables[t]
        key = table.kind.key
        values = {"object": self.nodes[self._node(t, row)].brief}
        for column in table.kind.columns:
            text = _answered(table, row, column.key)
            values[column.key] = text if text is not None else ""
        messages = _value(table, row, "messages")
        if messages is not None:
            capacity = _value(table, row, "capacity")
            if messages == 0:
                key += "_empty"
            elif capacity is not None and messages >= capacity:
                key += "_full"
        pattern = RELEASES.get(key, RELEASES.get(table.kind.key))
        if pattern is None:
            return phrase("object", type=table.kind.singular, object=values["object"])
        return _fill(pattern, values)

    def _finding(self, rule, **values):
        self.findings.append(checks.Finding(rule, checks.rule_text(rule, **values)))

    def _chain_of(self, start):
        """Follows one pended task's waits: every step ends the chain or moves on to a task
        not yet in it, so no chain is longer than the task list."""
        tt = self._task_table
        tasks = self._tasks()
        chain = Chain()
        chain.nodes.append(self._node(tt, start))
        items = [self._task_item(start)]
        position = {start: 0}
        current = start
        while True:
            first = current == start
            waiter = self.nodes[chain.nodes[-1]]
            key = self._pended_table(current)
            status = _text(tasks, current, "status")
            link = _text(tasks, current, "pended_on")
            object_id = _text_number(link)
            t = self._by_key.get(key)
            if t is None or object_id is None:
                chain.end = UNKNOWN
                singular = next((k.singular for k in _object_types() if k.key == key), key)
                items.append(phrase("object", type=singular, object=_brief_reference(link)))
                break
            objects = self.tables[t]
            row = self._rows[t].get(object_id)
            if row is None:
                chain.end = BROKEN
                items.append(phrase("broken", object=_brief_reference(link),
                                    type=objects.kind.singular))
                if first:
                    self._finding("pend_link_broken", task=waiter.shown, status=status,
                                  object=checks.hex32(object_id), type=objects.kind.singular)
                break
            if not self._waiters_agree(t, row, object_id):
                # The checks report the count; a link into such an object leads nowhere.
                chain.end = BROKEN
                items.append(phrase("miscounted", type=objects.kind.singular,
                                    object=_brief_reference(link)))
                break
            obj = self._node(t, row)
            self._edge(chain.nodes[-1], obj, False, self._timeout(current))
            chain.nodes.append(obj)
            object_shown = self.nodes[obj].shown
            if key != OWNED_TABLE:
                chain.end = RELEASED
                items.append(self._release_text(t, row))
                break
            items.append(phrase("mutex", object=self.nodes[obj].brief))
            owner_cell = _text(objects, row, "owner")
            owner_id = _text_number(owner_cell)
            if not owner_id:
                chain.end = NO_OWNER
                items.append(phrase("noOwner"))
                if first:
                    self._finding("mutex_without_owner", task=waiter.shown, object=object_shown)
                break
            owner = self._rows[tt].get(owner_id)
            if owner is None:
                chain.end = OWNER_NOT_TASK
                shown = checks.hex32(owner_id)
                items.append(phrase("ownerNotTask", owner=shown))
                if first:
                    self._finding("owner_not_task", task=waiter.shown, object=object_shown,
                                  owner=shown)
                break
            owner_node = self._node(tt, owner)
            self._edge(obj, owner_node, True, None)
            holder = self.nodes[owner_node]
            if owner == current:
                chain.end = OWN_MUTEX
                items.append(phrase("ownMutex", task=holder.brief))
                if first:
                    self._finding("waits_on_own_mutex", task=waiter.shown, object=object_shown)
                break
            chain.nodes.append(owner_node)
            if owner in position:
                chain.end = CYCLE
                chain.cycle_start = position[owner]
                items.append(phrase("cycle", task=holder.brief))
                break
            owner_status = _text(tasks, owner, "status")
            if owner_status == EXITED_STATUS:
                chain.end = OWNER_EXITED
                items.append(phrase("ownerExited", task=holder.brief))
                if first:
                    self._finding("owner_exited", task=waiter.shown, object=object_shown,
                                  owner=holder.shown)
                break
            if self._pended_table(owner) is None:
                chain.end = HOLDER
                items.append(phrase("holder", task=holder.brief, status=owner_status))
                break
            position[owner] = len(chain.nodes) - 1
            items.append(self._task_item(owner))
            current = owner
        chain.text = phrase("arrow").join(items)
        self.chains.append(chain)

    def _collect_cycles(self):
        known = {}
        for chain in self.chains:
            if chain.end != CYCLE:
                continue
            tasks = chain.nodes[chain.cycle_start:-1:2]
            mutexes = chain.nodes[chain.cycle_start + 1:-1:2]
            turn = min(range(len(tasks)), key=lambda i: self.nodes[tasks[i]].row)
            tasks, mutexes = tasks[turn:] + tasks[:turn], mutexes[turn:] + mutexes[:turn]
            members = frozenset(tasks)
            if members not in known:
                known[members] = len(self.cycles)
                self.cycles.append({"tasks": tasks, "mutexes": mutexes, "waiting": []})
            if chain.cycle_start > 0:
                self.cycles[known[members]]["waiting"].append(chain.nodes[0])
        arrow, separator = phrase("arrow"), phrase("listSeparator")
        for cycle in self.cycles:
            steps = []
            for task, mutex in zip(cycle["tasks"], cycle["mutexes"]):
                steps += [self.nodes[task].shown, phrase("mutex", object=self.nodes[mutex].shown)]
            steps.append(self.nodes[cycle["tasks"][0]].shown)
            members = separator.join(self.nodes[t].shown for t in cycle["tasks"])
            self._finding("deadlock", count=len(cycle["tasks"]), cycle=arrow.join(steps))
            for waiter in cycle["waiting"]:
                chain = next(c for c in self.chains if c.nodes[0] == waiter)
                obj = self.nodes[chain.nodes[1]]
                self._finding("deadlock_waiter", task=self.nodes[waiter].shown,
                              type=self.tables[obj.table].kind.singular, object=obj.shown,
                              tasks=members)

    def _collect_inversions(self):
        tasks = self._tasks()
        for chain in self.chains:
            if len(chain.nodes) < 3 or chain.end == OWNER_EXITED:
                continue
            mutex = self.nodes[chain.nodes[1]]
            if self.tables[mutex.table].kind.key != OWNED_TABLE:
                continue
            waiter, owner = self.nodes[chain.nodes[0]].row, self.nodes[chain.nodes[2]].row
            priority, owner_priority = _priority(tasks, waiter), _priority(tasks, owner)
            if priority is None or owner_priority is None or owner_priority <= priority:
                continue
            ready = []
            for row in range(len(tasks.rows)):
                p = _priority(tasks, row)
                if row in (waiter, owner) or _text(tasks, row, "status") not in READY_STATUSES \
                        or p is None or not priority <= p < owner_priority:
                    continue
                ready.append((self._node(self._task_table, row), p))
            shown = [phrase("readyTask", task=self.nodes[n].shown, priority=p) for n, p in ready]
            self._finding("priority_inversion", task=self.nodes[chain.nodes[0]].shown,
                          priority=priority, object=mutex.shown,
                          owner=self.nodes[chain.nodes[2]].shown, owner_priority=owner_priority,
                          ready=phrase("listSeparator").join(shown) if shown
                          else phrase("none_ready"))
            self.inversions.append(dict(task=chain.nodes[0], priority=priority,
                                        mutex=chain.nodes[1], owner=chain.nodes[2],
                                        owner_priority=owner_priority, ready=ready))

    def _collect_long_chains(self):
        """Mutexes whose owner is pended itself, outside a deadlock: the longest chain of
        waits from one of their waiters to its end."""
        longest = {}
        for chain in self.chains:
            if chain.end == CYCLE:
                continue
            for k in range(1, len(chain.nodes) - 2, 2):
                waits = (len(chain.nodes) - k + 1) // 2
                longest[chain.nodes[k]] = max(longest.get(chain.nodes[k], 0), waits)
        for mutex in sorted(longest, key=lambda n: self.nodes[n].row):
            m = self.nodes[mutex]
            owner_id = _text_number(_text(self.tables[m.table], m.row, "owner"))
            owner = self._node(self._task_table, self._rows[self._task_table][owner_id])
            self._finding("owner_waits", object=m.shown, owner=self.nodes[owner].shown,
                          length=longest[mutex])

    def json(self):
        hexid = checks.hex32
        return {
            "nodes": [dict(n.ref(), type=n.type, status=n.status or None, priority=n.priority)
                      for n in self.nodes],
            "edges": [{"from": hexid(self.nodes[f].id), "to": hexid(self.nodes[t].id),
                       "kind": "owned_by" if owned else "waits_on", "timeout": timeout}
                      for f, t, owned, timeout in self.edges],
            "chains": [{"task": self.nodes[c.nodes[0]].ref(),
                        "path": [hexid(self.nodes[n].id) for n in c.nodes], "end": c.end,
                        "text": c.text} for c in self.chains],
            "cycles": [{key: [self.nodes[n].ref() for n in c[key]]
                        for key in ("tasks", "mutexes", "waiting")} for c in self.cycles],
            "inversions": [{"task": self.nodes[i["task"]].ref(), "priority": i["priority"],
                            "mutex": self.nodes[i["mutex"]].ref(),
                            "owner": self.nodes[i["owner"]].ref(),
                            "owner_priority": i["owner_priority"],
                            "ready": [dict(self.nodes[n].ref(), priority=p)
                                      for n, p in i["ready"]]} for i in self.inversions],
            "findings": [f.json() for f in self.findings],
        }

    def text(self):
        if not self.chains:
            return phrase("none") + "\n"
        out = phrase("title", count=len(self.chains),
                     tasks="task" if len(self.chains) == 1 else "tasks") + "\n"
        out += "".join(c.text + "\n" for c in self.chains)
        out += "".join("%s %s\n" % (checks.MARK, f.text) for f in self.findings)
        return out

    def dot(self):
        in_cycle = set()
        for c in self.cycles:
            tasks, mutexes = c["tasks"], c["mutexes"]
            for i, task in enumerate(tasks):
                in_cycle.add((task, mutexes[i]))
                in_cycle.add((mutexes[i], tasks[(i + 1) % len(tasks)]))
        out = ('digraph waits {\n  rankdir=LR;\n  node [fontname="Helvetica"];\n'
               '  edge [fontname="Helvetica", fontsize=10];\n')
        for n in self.nodes:
            if n.status:
                label = n.brief + "\n" + n.status + (
                    "" if n.priority is None else ", priority %d" % n.priority)
            else:
                label = n.type + " " + n.brief
            out += "  %s [label=%s, shape=%s];\n" % (_dot(checks.hex32(n.id)), _dot(label),
                                                     "box" if n.status else "ellipse")
        for f, t, owned, timeout in self.edges:
            label = "owned by" if owned else "waits" if timeout is None else \
                "waits, %d ticks left" % timeout
            out += "  %s -> %s [label=%s%s%s];\n" % (
                _dot(checks.hex32(self.nodes[f].id)), _dot(checks.hex32(self.nodes[t].id)),
                _dot(label), ", style=dashed" if owned else "",
                ", color=red, fontcolor=red" if (f, t) in in_cycle else "")
        # A priority inversion: the ready tasks that run while the owner cannot.
        for i in self.inversions:
            for ready, _ in i["ready"]:
                out += ('  %s -> %s [label="runs before", style=dotted, color=orange, '
                        'fontcolor=orange];\n' % (_dot(checks.hex32(self.nodes[ready].id)),
                                                   _dot(checks.hex32(self.nodes[i["owner"]].id))))
        return out + "}\n"


def _dot(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


def _object_types():
    from . import views
    return views.OBJECT_TYPES
