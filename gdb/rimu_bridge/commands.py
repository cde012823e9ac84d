"""The rimu commands and settings of GDB, and the GDB events that drive the plugin."""

import json
import os
import shutil
import time

import gdb

from . import checks, core_file, cortex_m, registers, views, waits
from .gdb_target import GdbTarget, TargetError
from .session import CONTEXT, Session, SessionError
from .transport import HOSTINGS, PluginFault

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The smallest time-out a child plugin may be given, in seconds.
MIN_TIMEOUT = 0.01
# The event log's files, as the plugin names them in the folder it is given.
EVENT_LOG_PREFIX = "rimu_osa-"

# Where the plugin is looked for when no setting names it: (environment variable, places).
PLUGIN_SEARCH = ("RIMU_OSA_PLUGIN", (os.path.join(HERE, "..", "..", "..", "bin", "rimu_osa"),
                                     os.path.join(HERE, "..", "build", "rimu_osa")))
LIBRARY_SEARCH = ("RIMU_OSA_LIBRARY",
                  (os.path.join(HERE, "..", "..", "..", "lib", "librimu_osa.so"),
                   os.path.join(HERE, "..", "build", "librimu_osa.so")))


def _search(search, on_path=None):
    """(the first file found, a warning when the environment names a file that is not there)."""
    variable, places = search
    named = os.environ.get(variable)
    warning = None
    if named and not os.path.isfile(named):
        warning = "rimu: %s names %s, which is not a file; it is not used" % (variable, named)
    for path in [named] + list(places) + [shutil.which(on_path) if on_path else None]:
        if path and os.path.isfile(path):
            return os.path.abspath(path), warning
    return "", warning


def default_plugin():
    return _search(PLUGIN_SEARCH, "rimu_osa")


def default_library():
    return _search(LIBRARY_SEARCH)


def one_line(text):
    """A message of several lines (the plugin's continuation indents) as one line."""
    return " ".join(text.split())


def _hex(value):
    return "0x%08x" % value


class Bridge:
    """The one plugin session of this GDB and what it needs from GDB."""

    def __init__(self):
        self.target = GdbTarget()
        self.session = None
        self.last_view = None
        self.plugin, plugin_warning = default_plugin()
        self.library, library_warning = default_library()
        self.warnings = [w for w in (plugin_warning, library_warning) if w]
        self.hosting = "child"
        self.timeout = 10.0        # seconds, None for no limit
        self.cache = True
        self.stack_fill = checks.FILL_FROM_PROGRAM  # the stack fill byte: auto, off or a byte

    def console(self, text):
        # The plugin's messages are its errors: GDB's error stream, so that a view's own output
        # (one JSON document with --json) stays whole on the last line.
        gdb.write(text if text.endswith("\n") else text + "\n", gdb.STDERR)

    def live(self):
        return self.session is not None and not self.session.closed

    # Sessions -------------------------------------------------------------------------------

    def end_session(self):
        if self.session is not None:
            self.session.close()
            self.session = None

    def _new_session(self, record_path=None):
        self.end_session()
        if not self.plugin_file():
            raise gdb.GdbError(HOSTINGS[self.hosting].missing)
        self.target.caching = self.cache
        # The record file first: a file that cannot be written starts no plugin.
        record = open(record_path, "w") if record_path is not None else None
        try:
            session = Session(self, self.target, self.console)
        except BaseException:
            if record is not None:
                record.close()
            raise
        session.record = record
        self.session = session
        session.open()
        return session

    def plugin_file(self):
        """The plugin's file for the hosting chosen: its executable or its library."""
        return getattr(self, HOSTINGS[self.hosting].file_setting)

    def abandon(self):
        """Forgets the session without talking to its plugin again; the plugin it had."""
        session, self.session = self.session, None
        if session is None:
            return None
        session.abandon()
        return session.plugin

    def fault_error(self, error):
        """A misbehaving plugin: it is forgotten, GDB goes on."""
        self.abandon()
        return gdb.GdbError("rimu: %s; the next rimu command starts a fresh plugin" % error)

    def interrupted_error(self):
        plugin = self.abandon()
        if plugin is None:
            return gdb.GdbError("rimu: interrupted")
        return gdb.GdbError("rimu: interrupted; %s, the next rimu command starts a fresh one"
                            % plugin.dropped_text())

    def stopped_target(self):
        thread = gdb.selected_thread()
        inferior = gdb.selected_inferior()
        if inferior is None or inferior.pid == 0 or thread is None:
            raise gdb.GdbError("rimu: no program is being debugged")
        if thread.is_running():
            raise gdb.GdbError("rimu: the target is running; stop it first")

    def open_session(self):
        return self.session if self.live() else self._new_session()

    def ready_session(self):
        """A session whose plugin has found the kernel of the stopped program."""
        self.stopped_target()
        session = self.open_session()
        if not session.target_ready:
            self.target.forget_memory()
            ready, held = session.attach()
            if not ready:
                raise SessionError(self._refusal(session, held))
        return session

    def _refusal(self, session, held):
        """Why the plugin cannot show the kernel, with the texts it showed meanwhile."""
        status = session.target_status
        text = "the plugin cannot show the kernel here (TargetInit answered %d)" % status
        program = self.target.program()
        if program and self.target.has_symbols() and \
                not self.target.symbol_exists("rimu_kernel_object_list"):
            text = "no rimu kernel in %s (TargetInit answered %d)" % (program, status)
        said = one_line(" ".join(held))
        return text + (": " + said if said else "")

    def run(self, name, body, as_json=False, kernel=True):
        """Runs one command's body on a session (whose plugin has found the kernel, unless
        kernel is False): every failure becomes one line (with --json one document with the
        error and the plugin's messages), the figures of the view are kept for rimu status."""
        started = time.perf_counter()
        session = None
        before = None
        try:
            try:
                self.stopped_target()
                session = self.open_session()
                host = session.host
                before = (session.counts.requests, session.counts.services,
                          self.target.stats.memory_reads, len(host.messages),
                          len(host.internal_errors))
                if kernel:
                    self.ready_session()
                    if session.memory_written:
                        # The kernel's data may have changed under the plugin: it is told the
                        # target stopped anew before it is asked again.
                        session.memory_written = False
                        session.notify()
                body(session)
            except KeyboardInterrupt:
                raise self.interrupted_error()
            except PluginFault as e:
                raise self.fault_error(e)
            except (SessionError, TargetError, core_file.DumpError) as e:
                raise gdb.GdbError("rimu: %s" % e)
            except gdb.GdbError:
                raise
            except gdb.error as e:
                raise gdb.GdbError("rimu %s: %s" % (name, e))
            except Exception as e:  # a fault of the bridge itself: one line, the session goes on
                raise gdb.GdbError("rimu: internal error (%s: %s)" % (type(e).__name__, e))
        except gdb.GdbError as e:
            text = str(e)
            note = self._internal_note(session, before)
            if note:
                text += "; " + note
            if as_json:
                _emit_json({"error": text, "messages": self._messages(session, before)})
                return
            raise gdb.GdbError(text)
        else:
            note = self._internal_note(session, before)
            if note:
                self.console("rimu: " + note)
        finally:
            if before is not None and self.session is session:
                c = session.counts
                self.last_view = {
                    "command": name, "requests": c.requests - before[0],
                    "services": c.services - before[1],
                    "memory_reads": self.target.stats.memory_reads - before[2],
                    "seconds": time.perf_counter() - started}

    @staticmethod
    def _internal_note(session, before):
        if session is None or before is None:
            return None
        errors = session.host.internal_errors[before[4]:]
        if not errors:
            return None
        return "%d host service%s failed inside the bridge (last: %s)" % (
            len(errors), "" if len(errors) == 1 else "s", errors[-1])

    @staticmethod
    def _messages(session, before):
        if session is None:
            return []
        first = before[3] if before is not None else 0
        return [{"kind": MESSAGE_KINDS.get(kind, "Message type %d" % kind),
                 "message_type": kind, "text": text.rstrip("\n")}
                for kind, text in session.host.messages[first:]]

    # Events ---------------------------------------------------------------------------------

    def on_stop(self, event):
        self.target.forget_memory()
        if self.session is not None and self.session.target_ready:
            try:
                self.session.notify()
            except (PluginFault, KeyboardInterrupt) as e:
                self.abandon()
                gdb.write("rimu: %s; the next rimu command starts a fresh plugin\n"
                          % (e if isinstance(e, PluginFault) else "interrupted"))
            except SessionError as e:
                gdb.write("rimu: %s\n" % e)

    def on_continue(self, event):
        self.target.forget_memory()
        if self.session is not None:
            self.session.forget_stop()

    def on_program_gone(self, event=None):
        self.target.forget_program()
        if self.session is not None:
            try:
                self.session.detach()
            except (PluginFault, SessionError, KeyboardInterrupt):
                self.abandon()

    def on_memory_changed(self, event):
        self.target.forget_memory()
        if self.session is not None:
            self.session.forget_stop()
            self.session.memory_written = self.session.target_ready

    def on_exit(self, event=None):
        try:
            self.end_session()
        except BaseException:
            self.abandon()


BRIDGE = Bridge()

# The host's message types, as the JSON error document names them.
MESSAGE_KINDS = {-1: "Question", 0: "Info", 1: "Warning", 2: "Error"}


def _emit_json(document):
    gdb.write(json.dumps(document) + "\n")


# Options and arguments: one rule for every command ----------------------------------------

class Syntax:
    """What a command takes: its options (words that begin with "-"; "--" ends them), how
    many arguments, and the line that says what is missing."""

    def __init__(self, name, options=(), least=0, most=0, missing=None):
        self.name, self.options, self.least, self.most = name, options, least, most
        self.missing = missing or "rimu %s takes no arguments" % name

    def parse(self, arguments):
        """(the arguments, {option: [its values]}); an option named with a trailing "=" in
        options takes a value (--ram-region=A:S or --ram-region A:S) and may be repeated."""
        words, options, ended = [], {}, False
        argv = iter(gdb.string_to_argv(arguments))
        for word in argv:
            if not ended and word == "--":
                ended = True
            elif not ended and word.startswith("-") and len(word) > 1:
                name, equals, value = word.partition("=")
                if name + "=" in self.options:
                    if not equals:
                        value = next(argv, None)
                        if value is None:
                            raise gdb.GdbError("rimu %s: %s needs a value" % (self.name, name))
                    options.setdefault(name, []).append(value)
                    continue
                if word not in self.options:
                    raise gdb.GdbError("rimu %s: unknown option %s (%s)" % (
                        self.name, word, "it takes %s" % ", ".join(self.options)
                        if self.options else "it takes no options"))
                options[word] = []
            else:
                words.append(word)
        if len(words) < self.least:
            raise gdb.GdbError("rimu %s: %s" % (self.name, self.missing))
        if len(words) > self.most:
            raise gdb.GdbError("rimu %s: unexpected %s" % (self.name, words[self.most]))
        return words, options


def _resolve_task(session, text):
    """The task id of a task name or task Id (as the task table shows it), or a one-line
    error. The names are asked for once per stop."""
    known = views.tasks(session)
    for number, name in known:
        if name == text:
            return number
    try:
        number = int(text, 0)
    except ValueError:
        raise gdb.GdbError("rimu: no task named %s" % text)
    if number not in [n for n, _ in known]:
        raise gdb.GdbError("rimu: no task at 0x%x" % number)
    return number


def _task_json(session, task):
    names = [name for number, name in views.tasks(session) if number == task]
    return {"id": _hex(task), "name": names[0] or None if names else None}


def _complete_words(word, candidates):
    return sorted(c for c in set(candidates) if c.startswith(word))


def _complete_tasks(word):
    """Task names for completion: those of this stop, asked for if the target is stopped."""
    try:
        BRIDGE.stopped_target()
        session = BRIDGE.session
        if session is None or not session.target_ready:
            return []
        return _complete_words(word, [name for _, name in views.tasks(session) if name])
    except BaseException:  # completion never fails a command line
        return []


class RimuCommand(gdb.Command):
    """A rimu command: its syntax, its completion, and its body run through the bridge."""

    syntax = None
    category = gdb.COMMAND_DATA

    def __init__(self):
        super().__init__("rimu " + self.syntax.name, self.category)

    def complete(self, text, word):
        word = word or ""
        # GDB breaks words at "-" too: an option is completed from the whole last token.
        token = text.split()[-1] if text and not text[-1].isspace() else ""
        if token.startswith("-"):
            cut = len(token) - len(word)
            return [o[cut:] for o in _complete_words(token, self.syntax.options)]
        return self.complete_argument(word)

    def complete_argument(self, word):
        return []

    def invoke(self, arguments, from_tty):
        words, options = self.syntax.parse(arguments)
        self.run(words, options)


class RimuPrefix(gdb.Command):
    """Views of the rimu kernel through the OS-awareness plugin."""

    def __init__(self):
        super().__init__("rimu", gdb.COMMAND_DATA, gdb.COMPLETE_NONE, True)


class RimuTasks(RimuCommand):
    """rimu tasks [--json]: every task, one row a task, and the running one."""

    syntax = Syntax("tasks", ("--json",))

    def run(self, words, options):
        as_json = "--json" in options

        def body(session):
            table = views.walk(session, views.BY_KEY["tasks"])
            current = views.current_task(session)
            found = views.checked(session, [table], current, BRIDGE.stack_fill)
            if as_json:
                _emit_json({"objects": {"tasks": table.json()},
                            "current_task": views.current_json(session, current),
                            "findings": [f.json() for f in found]})
                return
            gdb.write(table.text())
            gdb.write("Current task: %s\n" % views.current_text(session, current))
            for f in found:
                gdb.write("%s %s\n" % (checks.MARK, f.text))
        BRIDGE.run("tasks", body, as_json)


class RimuObjects(RimuCommand):
    """rimu objects [TYPE] [--json]: every kernel object of every type, or of one type.

TYPE is one of tasks, timers, mutexes, semaphores, queues, event-flags, block-pools,
memory-pools."""

    syntax = Syntax("objects", ("--json",), 0, 1)

    def complete_argument(self, word):
        return _complete_words(word, [k.name for k in views.OBJECT_TYPES])

    def run(self, words, options):
        as_json = "--json" in options
        if len(words) > 1:
            raise gdb.GdbError("rimu objects: one object type at most")
        kinds = views.OBJECT_TYPES
        if words:
            kind = views.object_type(words[0])
            if kind is None:
                raise gdb.GdbError("rimu objects: unknown object type %s (one of %s)"
                                   % (words[0], ", ".join(k.name for k in views.OBJECT_TYPES)))
            kinds = (kind,)

        def body(session):
            tables = _walk_kinds(session, kinds)
            found = _check_tables(session, tables)
            if as_json:
                _emit_json({"objects": {t.kind.key: t.json() for t in tables}})
                return
            if not tables and len(kinds) == 1:
                gdb.write("%s: none in this kernel build\n" % kinds[0].title)
            for table in tables:
                gdb.write(table.text())
                gdb.write("\n")
            for f in found:
                gdb.write("%s %s\n" % (checks.MARK, f.text))
        BRIDGE.run("objects", body, as_json)


def _walk_kinds(session, kinds):
    """The Tables of the object types the kernel build shows, among kinds."""
    return [t for t in (views.walk(session, kind) for kind in kinds) if t.type_id is not None]


def _check_tables(session, tables):
    """The kernel checks over a view's tables (with the running task when the task table is
    among them); the findings about the view as a whole."""
    current = views.current_task(session) if any(t.kind.key == "tasks" for t in tables) \
        else None
    return views.checked(session, tables, current, BRIDGE.stack_fill)


class RimuCheck(RimuCommand):
    """rimu check [--json]: every rule of the kernel checks over the whole kernel.

One line per finding (a ring that loops, does not end or runs into memory holding no object,
a current task that is none of the tasks or not running, a saved stack pointer misaligned,
outside its stack or below its start, a stack used to its last byte, a priority outside the
kernel's range or no priorities, more waiters than tasks, a waiter count that differs from
the tasks pended on the object, an object listed twice, a broken register description, and
the waits' rules: deadlocks, priority inversions, mutexes whose owner exited, is no task or
waits itself, broken pend links), then their count. With findings the command fails ("rimu check: N findings"), so that
gdb -batch ends with status 1; --json prints {"findings": [...], "count": N} and does not."""

    syntax = Syntax("check", ("--json",))

    def run(self, words, options):
        as_json = "--json" in options
        counted = []

        def body(session):
            tables = _walk_kinds(session, views.OBJECT_TYPES)
            found = _check_tables(session, tables)
            if as_json:
                every = [dict(table=t.kind.key, **f.json()) for t in tables for f in t.findings]
                every += [dict(table=None, **f.json()) for f in found]
                _emit_json({"findings": every, "count": len(every)})
                return
            gdb.write(checks.check_text(tables, found))
            counted.append(len(checks.finding_lines(tables, found)))
        BRIDGE.run("check", body, as_json)
        if counted and counted[0]:
            raise gdb.GdbError("rimu check: %d finding%s" % (counted[0], "" if counted[0] == 1
                                                             else "s"))


class RimuWaits(RimuCommand):
    """rimu waits [--json | --dot]: who waits on whom over the whole kernel.

One line per pended task: its chain of waits, through each mutex's owner and what that owner
waits on, to what would release it; then the findings of the waits (deadlocks and the tasks
waiting on them, priority inversions, owners that exited or are no task, owners that wait
themselves). --json prints {"waits": {"nodes", "edges", "chains", "cycles", "inversions",
"findings"}}; --dot the graph for Graphviz (pipe rimu waits --dot | dot -Tsvg > waits.svg)."""

    syntax = Syntax("waits", ("--json", "--dot"))

    def run(self, words, options):
        as_json = "--json" in options
        if as_json and "--dot" in options:
            raise gdb.GdbError("rimu waits: --json or --dot, not both")

        def body(session):
            graph = waits.Graph(_walk_kinds(session, views.OBJECT_TYPES))
            if as_json:
                _emit_json({"waits": graph.json()})
            elif "--dot" in options:
                gdb.write(graph.dot())
            else:
                gdb.write(graph.text())
        BRIDGE.run("waits", body, as_json)


class RimuRegs(RimuCommand):
    """rimu regs TASK [--json]: every register of a task (its name or its Id).

A switched-out task's registers are checked: a register a finding is about is marked, and the
findings follow (in --json, "findings")."""

    syntax = Syntax("regs", ("--json",), 1, 1, "name one task (its address or its name)")

    def complete_argument(self, word):
        return _complete_tasks(word)

    def run(self, words, options):
        as_json = "--json" in options

        def body(session):
            task = _resolve_task(session, words[0])
            values = views.task_registers(session, task)
            found = views.register_findings(session, task, values)
            if as_json:
                _emit_json({"task": _task_json(session, task),
                            "registers": {name: _hex(v) if v is not None else None
                                          for name, v in values},
                            "findings": [{"rule": f.rule, "text": f.text, "register": f.column}
                                         for f in found]})
                return
            # A finding marks its register, or every register when it is about all of them.
            marked = {f.column for f in found}
            gdb.write("Registers of task %s\n" % views.current_text(session, task))
            for name, value in values:
                shown = _hex(value) if value is not None else "unavailable"
                if value is not None and (name in marked or None in marked):
                    shown += checks.MARK
                gdb.write("%-10s %s\n" % (name, shown))
            for f in found:
                gdb.write("%s %s\n" % (checks.MARK, f.text))
        BRIDGE.run("regs", body, as_json)


def _select_frame(level):
    """Selects the frame `level` out from the newest without a word on the console (GDB's
    frame command would print it, outside any captured output)."""
    frame = gdb.newest_frame()
    for _ in range(level):
        older = frame.older()
        if older is None:
            break
        frame = older
    frame.select()


class RimuBt(RimuCommand):
    """rimu bt TASK: the backtrace of a task, from the registers the kernel saved for it.

Registers the kernel checks find made up (a saved stack pointer misaligned or outside the
task's stack, an xPSR without the Thumb bit, a broken register description) are not unwound:
the command says "Backtrace stopped" and why.

The task's registers are loaded into the CPU for the backtrace and every register is put
back exactly afterwards, also when the backtrace fails; the selected frame stays selected."""

    syntax = Syntax("bt", (), 1, 1, "name one task (its address or its name)")
    category = gdb.COMMAND_STACK

    def complete_argument(self, word):
        return _complete_tasks(word)

    def run(self, words, options):
        def body(session):
            task = _resolve_task(session, words[0])
            saved_values = dict(views.task_registers(session, task))
            target = BRIDGE.target
            wanted = [(n, saved_values[registers.BY_NUMBER[n][0]])
                      for n in registers.UNWIND_REGISTERS]
            if saved_values["pc"] is None or saved_values["sp"] is None:
                raise gdb.GdbError("rimu bt: the plugin gives no pc or sp for that task")
            # Registers the checks find made up give no frame: the backtrace stops before one.
            found = views.register_findings(session, task, saved_values.items())
            if found:
                gdb.write(checks.rule_text("backtrace_stopped", finding=found[0].text) + "\n")
                for f in found[1:]:
                    gdb.write("%s %s\n" % (checks.MARK, f.text))
                return
            level = gdb.selected_frame().level()
            cpu = [(n, target.read_register(n)) for n in registers.UNWIND_REGISTERS]
            output = None
            try:
                for number, value in wanted:
                    if value is not None:
                        target.write_register(number, value)
                try:
                    output = gdb.execute("backtrace", to_string=True)
                except gdb.error as e:
                    output = "rimu bt: the backtrace failed: %s\n" % e
            finally:
                for number, value in cpu:
                    target.write_register(number, value)
                changed = [registers.BY_NUMBER[n][0] for n, v in cpu
                           if target.read_register(n) != v]
                try:
                    _select_frame(level)
                except gdb.error:
                    pass
            gdb.write(output)
            if changed:
                raise gdb.GdbError("rimu bt: could not restore %s" % ", ".join(changed))
        BRIDGE.run("bt", body)


class RimuCurrent(RimuCommand):
    """rimu current [--json]: the task the plugin says is running."""

    syntax = Syntax("current", ("--json",))

    def run(self, words, options):
        as_json = "--json" in options

        def body(session):
            current = views.current_task(session)
            name = None
            if current is not None:
                result = session.call("OSA_Client_TaskNameGet", taskId=current)
                name = result.get("name") if result["return"] == 0 else None
            if as_json:
                _emit_json({"current_task": {"id": _hex(current) if current is not None
                                             else None, "name": name or None}})
            elif current is None:
                gdb.write("Current task: none\n")
            else:
                gdb.write("Current task: %s%s\n" % (_hex(current),
                                                   " (%s)" % name if name else ""))
        BRIDGE.run("current", body, as_json)


class RimuRecord(RimuCommand):
    """rimu record FILE | rimu record stop: record the conversation with a fresh plugin.

From FILE on, every request of GDB and every answer is written in the playback record
format; "rimu record stop" ends the session (its clean-up included) and closes the file,
which then replays with rimu_osa -file FILE."""

    syntax = Syntax("record", (), 1, 1, "give a file name, or stop")

    def complete(self, text, word):
        return gdb.COMPLETE_FILENAME

    def run(self, words, options):
        if words[0] == "stop":
            recording = BRIDGE.live() and BRIDGE.session.record is not None
            try:
                BRIDGE.end_session()
            except KeyboardInterrupt:
                raise BRIDGE.interrupted_error()
            gdb.write("rimu: recording %s.\n" % ("ended" if recording else "was not on"))
            return
        path = os.path.abspath(os.path.expanduser(words[0]))
        try:
            BRIDGE._new_session(record_path=path)
        except OSError as e:
            raise gdb.GdbError("rimu record: cannot write %s: %s" % (path, e.strerror))
        except PluginFault as e:
            raise BRIDGE.fault_error(e)
        except KeyboardInterrupt:
            raise BRIDGE.interrupted_error()
        except SessionError as e:
            raise gdb.GdbError("rimu: %s" % e)
        gdb.write("rimu: recording to %s.\n" % path)


class RimuDump(RimuCommand):
    """rimu dump FILE [--force] [--ram-region ADDRESS:SIZE]...: an ELF core file of the target.

The program's RAM (its writable allocated sections and writable loadable segments, and every
--ram-region), the CPU's registers with the floating-point ones, one register set per task
(from the plugin) with the task's name, and a note naming the program, in the host library's
format: gdb-multiarch PROGRAM FILE opens it, rimu-view --core and rimu-gdbserver --core serve
it with every task a thread. The running task is the CPU's thread (in an exception handler the
CPU is thread 1, "Handler mode"). An existing FILE is kept unless --force; the file is written
beside its name and moved into place."""

    syntax = Syntax("dump", ("--force", "--ram-region="), 1, 1, "name the core file")

    def complete(self, text, word):
        return gdb.COMPLETE_FILENAME

    def run(self, words, options):
        path = os.path.abspath(os.path.expanduser(words[0]))
        written = []
        try:
            extra = [core_file.parse_region(r) for r in options.get("--ram-region", [])]
        except core_file.DumpError as e:
            raise gdb.GdbError("rimu dump: %s" % e)

        def body(session):
            target = BRIDGE.target
            if not os.path.isdir(os.path.dirname(path)):
                raise gdb.GdbError("rimu dump: cannot write the dump %s: no such folder"
                                   % path)
            if os.path.lexists(path) and "--force" not in options:
                raise gdb.GdbError("rimu dump: %s already exists: not overwritten (--force "
                                   "replaces it)" % path)
            program = core_file.Program(target.program())
            cpu = {}
            for number, _, _ in registers.HOST_REGISTERS:
                try:
                    cpu[number] = target.read_register(number)
                except TargetError:
                    pass
            threads = _dump_threads(session, cpu)
            regions = core_file.merge(program.ram + extra)
            pieces, missing = core_file.read_regions(
                lambda address, size: target._read_direct(address, size), regions)
            if not pieces:
                raise gdb.GdbError("rimu dump: cannot write the dump %s: none of the "
                                   "target's memory can be read" % path)
            core_file.publish(path, core_file.core_bytes(program, pieces, threads),
                              "--force" in options)
            for address, size in missing:
                gdb.write("rimu dump: 0x%08x-0x%08x cannot be read: left out of the dump\n"
                          % (address, address + size - 1))
            written.append("rimu: wrote %s: %d threads, %d memory regions (%d bytes), %s\n" % (
                path, len(threads), len(pieces), sum(len(d) for _, d in pieces),
                program.identity_text()))
        try:
            BRIDGE.run("dump", body, kernel=False)
        except gdb.GdbError as e:
            text = str(e)
            raise gdb.GdbError(text if text.startswith("rimu dump") else
                               text.replace("rimu: ", "rimu dump: ", 1))
        for line in written:
            gdb.write(line)


def _dump_threads(session, cpu):
    """[(thread id, name, {register: value}, is the CPU)] for a dump, the CPU's thread first:
    the running task (its registers the CPU's) in thread mode, thread 1 "Handler mode (...)"
    in an exception handler or "CPU" before the kernel runs; every other task with the
    registers the plugin reads from its stack."""
    if not session.target_ready:
        try:
            BRIDGE.ready_session()
        except (SessionError, gdb.GdbError):
            return [(1, "CPU", cpu, True)]
    listed = views.tasks(session)
    if not listed:
        return [(1, "CPU", cpu, True)]
    current = views.current_task(session)
    exception = cpu.get(registers.BY_NAME["xpsr"], 0) & 0x1FF
    threads = []
    if exception or current not in [task for task, _ in listed]:
        threads.append((1, "Handler mode (%s)" % cortex_m.exception_name(exception)
                        if exception else "CPU", cpu, True))
        current = None
    for task, name in listed:
        if task == current:
            threads.insert(0, (task & 0xFFFFFFFF, name, cpu, True))
            continue
        regs = {registers.BY_NAME[n]: v for n, v in views.task_registers(session, task)
                if v is not None}
        threads.append((task & 0xFFFFFFFF, name, regs, False))
    return threads


def _log_files(folder):
    """{name: (size, modification time)} of the event-log files in a folder."""
    found = {}
    try:
        names = os.listdir(folder)
    except OSError:
        return found
    for name in names:
        if name.startswith(EVENT_LOG_PREFIX):
            try:
                st = os.stat(os.path.join(folder, name))
            except OSError:
                continue
            found[name] = (st.st_size, st.st_mtime_ns)
    return found


class RimuLog(RimuCommand):
    """rimu log DIR: have the plugin write its event log into DIR (made if it is missing)."""

    syntax = Syntax("log", (), 1, 1, "give a folder")

    def complete(self, text, word):
        return gdb.COMPLETE_FILENAME

    def run(self, words, options):
        folder = os.path.abspath(os.path.expanduser(words[0]))
        written = []

        def body(session):
            try:
                os.makedirs(folder, exist_ok=True)
            except OSError as e:
                raise gdb.GdbError("rimu log: cannot make the folder %s: %s"
                                   % (folder, e.strerror))
            before = _log_files(folder)
            session.plugin.error_output()  # only what this request makes it say
            result = session.plugin.with_errors(
                lambda: session.call("OSA_Client_HistoryLogDump", dirPath=folder))
            said = one_line(session.plugin.error_output())
            after = _log_files(folder)
            new = sorted(n for n, (size, _) in after.items() if size > 0 and
                         before.get(n) != after[n])
            if result["return"] != 0 or not new:
                raise gdb.GdbError("rimu log: the plugin wrote no event log into %s%s%s" % (
                    folder, " (HistoryLogDump answered %d)" % result["return"]
                    if result["return"] else "", ": " + said if said else
                    session.plugin.empty_log_note))
            written.extend(os.path.join(folder, n) for n in new)
        BRIDGE.run("log", body, kernel=False)
        if written:
            gdb.write("rimu: event log written to %s.\n" % ", ".join(written))


class RimuStatus(RimuCommand):
    """rimu status [--json]: the plugin, its session, the counts, timings and failures."""

    syntax = Syntax("status", ("--json",))

    def run(self, words, options):
        s = BRIDGE.session
        live = BRIDGE.live()
        stats = BRIDGE.target.stats
        host = s.host if live else None
        document = {
            "plugin": BRIDGE.plugin_file(),
            "hosting": BRIDGE.hosting,
            "running": live,
            "pid": s.plugin.pid if live else None,
            "context": CONTEXT if live else None,
            "kernel_found": bool(live and s.target_ready),
            "recording": bool(live and s.record is not None),
            "requests": s.counts.requests if live else 0,
            "service_requests": s.counts.services if live else 0,
            "seconds_in_plugin": round(s.counts.seconds, 6) if live else 0,
            "messages": len(host.messages) if live else 0,
            "refusals": host.refusals if live else 0,
            "last_refusal": host.last_refusal if live else None,
            "internal_errors": len(host.internal_errors) if live else 0,
            "last_internal_error": host.internal_errors[-1]
            if live and host.internal_errors else None,
            "cache": BRIDGE.cache,
            "memory_reads": stats.memory_reads, "memory_cache_hits": stats.memory_hits,
            "evaluations": stats.evaluations, "evaluation_cache_hits": stats.evaluation_hits,
            "last_view": BRIDGE.last_view,
        }
        if "--json" in options:
            _emit_json(document)
            return
        gdb.write("Plugin: %s (%s)\n" % (document["plugin"] or "(none found)", BRIDGE.hosting))
        if not live:
            gdb.write("No plugin session is open.\n")
            return
        gdb.write("Process %d, context %d, kernel %s%s\n" % (
            s.plugin.pid, CONTEXT, "found" if s.target_ready else "not found",
            ", recording" if s.record is not None else ""))
        gdb.write("%d requests, %d service requests, %.3f s in the plugin, "
                  "%d messages\n" % (s.counts.requests, s.counts.services,
                                     s.counts.seconds, len(host.messages)))
        gdb.write("%d service requests refused%s\n" % (
            host.refusals, " (last: %s)" % host.last_refusal if host.last_refusal else ""))
        if host.internal_errors:
            gdb.write("%d host services failed inside the bridge (last: %s)\n"
                      % (len(host.internal_errors), host.internal_errors[-1]))
        gdb.write("Cache %s: %d memory reads (%d from the cache), %d expressions "
                  "(%d from the cache)\n" % ("on" if BRIDGE.cache else "off",
                                             stats.memory_reads, stats.memory_hits,
                                             stats.evaluations, stats.evaluation_hits))
        if BRIDGE.last_view:
            v = BRIDGE.last_view
            gdb.write("Last view (rimu %s): %d requests, %d service requests, %d memory "
                      "reads, %.3f s\n" % (v["command"], v["requests"], v["services"],
                                           v["memory_reads"], v["seconds"]))


# Settings -----------------------------------------------------------------------------------

class RimuSet(gdb.Command):
    """Settings of the rimu OS-awareness bridge."""

    def __init__(self):
        super().__init__("set rimu", gdb.COMMAND_DATA, gdb.COMPLETE_NONE, True)


class RimuShow(gdb.Command):
    """Settings of the rimu OS-awareness bridge."""

    def __init__(self):
        super().__init__("show rimu", gdb.COMMAND_DATA, gdb.COMPLETE_NONE, True)


def _file_setting(search):
    def accept(text):
        if not text:
            # Empty: the search of the start again (the environment, then the usual places).
            path, warning = search()
            if warning:
                BRIDGE.console(warning)
            return path
        return os.path.abspath(os.path.expanduser(text))
    return accept


def _timeout_setting(text):
    text = (text or "").strip()
    if text in ("unlimited", "0"):
        return None
    try:
        seconds = float(text)
    except ValueError:
        seconds = None
    if seconds is None or seconds != seconds or seconds < MIN_TIMEOUT or seconds == float("inf"):
        raise gdb.GdbError("rimu: the time-out is a number of seconds from %g on (fractions "
                           "too), or 0 or unlimited for no limit; not %s" % (MIN_TIMEOUT, text))
    return seconds


def _fill_setting(text):
    text = (text or "").strip().lower()
    if text in ("", checks.FILL_FROM_PROGRAM):
        return checks.FILL_FROM_PROGRAM
    if text == checks.FILL_OFF:
        return checks.FILL_OFF
    try:
        value = int(text, 0)
    except ValueError:
        value = -1
    if not 0 <= value <= 255:
        raise gdb.GdbError("rimu: the stack fill is auto, off or a byte from 0 to 255 "
                           "(0xA5); not %s" % text)
    return value


def _timeout_text(value):
    return "unlimited" if value is None else "%g" % value


# name: (GDB's kind, the bridge's attribute, what it sets, how a value is taken, the sentence
# show prints, the choices of an enumeration)
SETTINGS = {
    "plugin": (gdb.PARAM_OPTIONAL_FILENAME, "plugin",
               "the plugin executable started as a child process (empty: search again).",
               _file_setting(default_plugin),
               lambda v: 'The plugin executable is "%s".' % v if v else
               "No plugin executable was found.", ()),
    "library": (gdb.PARAM_OPTIONAL_FILENAME, "library",
                "the plugin library (librimu_osa.so) loaded in-process (empty: search again).",
                _file_setting(default_library),
                lambda v: 'The plugin library is "%s".' % v if v else
                "No plugin library was found.", ()),
    "hosting": (gdb.PARAM_ENUM, "hosting",
                "how the plugin is hosted: child (its own process) or in-process.", str,
                lambda v: HOSTINGS[v].shown, tuple(HOSTINGS)),
    "timeout": (gdb.PARAM_STRING, "timeout",
                "the seconds a child plugin may take to answer before it is ended "
                "(fractions allowed; 0 or unlimited: no limit).", _timeout_setting,
                lambda v: "A child plugin may take %s to answer." % (
                    "as long as it needs" if v is None else "%g s" % v), ()),
    "stack-fill": (gdb.PARAM_STRING, "stack_fill",
                   "the byte the kernel fills task stacks with, for each stack's deepest use "
                   "(auto: the byte the program names, if any; off; or a byte such as 0xA5).",
                   lambda text: _fill_setting(text),
                   lambda v: "Stacks are taken as filled with %s." % (
                       "the byte the program names, if it names one" if v == checks.FILL_FROM_PROGRAM
                       else "no known byte" if v == checks.FILL_OFF else "0x%02X" % int(v)), ()),
    "cache": (gdb.PARAM_BOOLEAN, "cache",
              "whether target memory and program layouts are cached while the target is "
              "stopped.", bool,
              lambda v: "Caching of target memory and program layouts is %s."
              % ("on" if v else "off"), ()),
}


class Setting(gdb.Parameter):
    """A rimu setting; changing one ends the current plugin session."""

    def __init__(self, name):
        kind, attribute, doc, self._accept, self._sentence, choices = SETTINGS[name]
        self.set_doc = "Set " + doc
        self.show_doc = "Show " + doc
        self.__doc__ = doc
        self._attribute = attribute
        if choices:
            super().__init__("rimu " + name, gdb.COMMAND_DATA, kind, list(choices))
        else:
            super().__init__("rimu " + name, gdb.COMMAND_DATA, kind)
        self.value = self._shown(getattr(BRIDGE, attribute))

    def _shown(self, value):
        if self._attribute == "stack_fill":
            return value if isinstance(value, str) else "0x%02X" % value
        return _timeout_text(value) if self._attribute == "timeout" else value

    def get_set_string(self):
        try:
            value = self._accept(self.value)
        except gdb.GdbError:
            self.value = self._shown(getattr(BRIDGE, self._attribute))
            raise
        setattr(BRIDGE, self._attribute, value)
        self.value = self._shown(value)
        try:
            BRIDGE.end_session()
        except KeyboardInterrupt:
            BRIDGE.abandon()
        return ""

    def get_show_string(self, svalue):
        return self._sentence(getattr(BRIDGE, self._attribute))


def register():
    RimuPrefix()
    for command in (RimuTasks, RimuObjects, RimuRegs, RimuBt, RimuCurrent, RimuCheck,
                    RimuWaits, RimuDump, RimuRecord, RimuLog, RimuStatus):
        command()
    RimuSet()
    RimuShow()
    for name in SETTINGS:
        Setting(name)
    for warning in BRIDGE.warnings:
        BRIDGE.console(warning)
    gdb.events.stop.connect(BRIDGE.on_stop)
    gdb.events.cont.connect(BRIDGE.on_continue)
    gdb.events.exited.connect(BRIDGE.on_program_gone)
    gdb.events.new_objfile.connect(BRIDGE.on_program_gone)
    gdb.events.clear_objfiles.connect(BRIDGE.on_program_gone)
    gdb.events.memory_changed.connect(BRIDGE.on_memory_changed)
    if hasattr(gdb.events, "connection_removed"):
        gdb.events.connection_removed.connect(BRIDGE.on_program_gone)
    if hasattr(gdb.events, "gdb_exiting"):
        gdb.events.gdb_exiting.connect(BRIDGE.on_exit)
