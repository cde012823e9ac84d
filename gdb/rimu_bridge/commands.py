"""The rimu commands and settings of GDB, and the GDB events that drive the plugin."""

import json
import os
import shutil
import time

import gdb

from . import registers, views
from .gdb_target import GdbTarget, TargetError
from .session import CONTEXT, Session, SessionError
from .transport import PluginFault

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _first_existing(candidates):
    for path in candidates:
        if path and os.path.isfile(path):
            return os.path.abspath(path)
    return ""


def default_plugin():
    return _first_existing([os.environ.get("RIMU_OSA_PLUGIN"),
                            os.path.join(HERE, "..", "..", "..", "bin", "rimu_osa"),
                            os.path.join(HERE, "..", "build", "rimu_osa"),
                            shutil.which("rimu_osa")])


def default_library():
    return _first_existing([os.environ.get("RIMU_OSA_LIBRARY"),
                            os.path.join(HERE, "..", "..", "..", "lib", "librimu_osa.so"),
                            os.path.join(HERE, "..", "build", "librimu_osa.so")])


class Bridge:
    """The one plugin session of this GDB and what it needs from GDB."""

    def __init__(self):
        self.target = GdbTarget()
        self.session = None
        self.running = False
        self.last_view = None
        self.plugin = default_plugin()
        self.library = default_library()
        self.hosting = "child"
        self.timeout = 10
        self.cache = True

    def console(self, text):
        # The plugin's messages are its errors: GDB's error stream, so that a view's own output
        # (one JSON document with --json) stays whole on the last line.
        gdb.write(text if text.endswith("\n") else text + "\n", gdb.STDERR)

    # Sessions -------------------------------------------------------------------------------

    def end_session(self):
        if self.session is not None:
            self.session.close()
            self.session = None

    def _new_session(self, record_path=None):
        self.end_session()
        if self.hosting == "child" and not self.plugin:
            raise gdb.GdbError("rimu: no plugin executable: set rimu plugin PATH")
        if self.hosting == "in-process" and not self.library:
            raise gdb.GdbError("rimu: no plugin library: set rimu library PATH")
        self.target.caching = self.cache
        # The record file first: a file that cannot be written starts no plugin.
        record = open(record_path, "w") if record_path is not None else None
        try:
            session = Session(self, self.target, self.console)
        except PluginFault:
            if record is not None:
                record.close()
            raise
        session.record = record
        self.session = session
        session.open()
        return session

    def fault(self, error):
        """A misbehaving plugin: say what happened, forget it, keep GDB going."""
        if self.session is not None:
            self.session.abandon()
            self.session = None
        raise gdb.GdbError("rimu: %s; the next rimu command starts a fresh plugin" % error)

    def stopped_target(self):
        thread = gdb.selected_thread()
        inferior = gdb.selected_inferior()
        if inferior is None or inferior.pid == 0 or thread is None:
            raise gdb.GdbError("rimu: no program is being debugged")
        if thread.is_running():
            raise gdb.GdbError("rimu: the target is running; stop it first")

    def ready_session(self):
        """A session whose plugin has found the kernel of the stopped program."""
        self.stopped_target()
        session = self.session
        if session is None or session.closed:
            session = self._new_session()
        if not session.target_ready:
            self.target.forget_memory()
            if not session.attach():
                raise gdb.GdbError("rimu: the plugin cannot show the kernel here (TargetInit "
                                   "answered %d)" % session.target_status)
        return session

    def run(self, name, body):
        """Runs one view, turning every failure into one line and measuring it."""
        counts_before = None
        started = time.perf_counter()
        try:
            session = self.ready_session()
            counts_before = (session.counts.requests, session.counts.services,
                             self.target.stats.memory_reads)
            body(session)
        except PluginFault as e:
            self.fault(e)
        except SessionError as e:
            raise gdb.GdbError("rimu: %s" % e)
        except TargetError as e:
            raise gdb.GdbError("rimu: %s" % e)
        except (gdb.GdbError, gdb.error):
            raise
        except Exception as e:  # a fault of the bridge itself: one line, the session goes on
            raise gdb.GdbError("rimu: internal error (%s: %s)" % (type(e).__name__, e))
        finally:
            if counts_before is not None and self.session is not None:
                c = self.session.counts
                self.last_view = {
                    "command": name, "requests": c.requests - counts_before[0],
                    "services": c.services - counts_before[1],
                    "memory_reads": self.target.stats.memory_reads - counts_before[2],
                    "seconds": time.perf_counter() - started}

    # Events ---------------------------------------------------------------------------------

    def on_stop(self, event):
        self.running = False
        self.target.forget_memory()
        if self.session is not None and self.session.target_ready:
            try:
                self.session.notify()
            except PluginFault as e:
                self.session.abandon()
                self.session = None
                gdb.write("rimu: %s; the next rimu command starts a fresh plugin\n" % e)
            except SessionError as e:
                gdb.write("rimu: %s\n" % e)

    def on_continue(self, event):
        self.running = True
        self.target.forget_memory()
        if self.session is not None:
            self.session.task_index = None

    def on_program_gone(self, event=None):
        self.target.forget_program()
        if self.session is not None:
            try:
                self.session.detach()
            except (PluginFault, SessionError):
                self.session.abandon()
                self.session = None

    def on_memory_changed(self, event):
        self.target.forget_memory()
        if self.session is not None:
            self.session.task_index = None

    def on_exit(self, event=None):
        try:
            self.end_session()
        except Exception:
            pass


BRIDGE = Bridge()


def _split(arguments):
    words = gdb.string_to_argv(arguments)
    as_json = "--json" in words
    return [w for w in words if w != "--json"], as_json


def _emit_json(document):
    gdb.write(json.dumps(document) + "\n")


def _hex(value):
    return "0x%08x" % value


def _number(text):
    try:
        return int(text, 0)
    except (TypeError, ValueError):
        return None


def _resolve_task(session, text):
    """The task id of a task address or task name, or a one-line error. The names are asked
    for once per stop."""
    if session.task_index is None:
        _, rows = views.walk(session, views.BY_KEY["tasks"], attributes=(0, 1))
        session.task_index = {}
        for row in rows:
            number = _number(row[0].text)
            if number is not None:
                session.task_index.setdefault(row[1].text, number)
    ids = session.task_index
    if text in ids:
        return ids[text]
    try:
        number = int(text, 0)
    except ValueError:
        raise gdb.GdbError("rimu: no task named %s" % text)
    if number not in ids.values():
        raise gdb.GdbError("rimu: no task at 0x%x" % number)
    return number


class RimuPrefix(gdb.Command):
    """Views of the rimu kernel through the OS-awareness plugin."""

    def __init__(self):
        super().__init__("rimu", gdb.COMMAND_DATA, gdb.COMPLETE_NONE, True)


class RimuTasks(gdb.Command):
    """rimu tasks [--json]: every task, one row a task."""

    def __init__(self):
        super().__init__("rimu tasks", gdb.COMMAND_DATA)

    def invoke(self, arguments, from_tty):
        words, as_json = _split(arguments)
        if words:
            raise gdb.GdbError("rimu tasks: unexpected %s" % words[0])

        def body(session):
            kind = views.BY_KEY["tasks"]
            title, rows = views.walk(session, kind)
            current = views.current_task(session)
            if as_json:
                _emit_json({"tasks": views.rows_json(kind, rows),
                            "current": _hex(current) if current is not None else None})
                return
            gdb.write("%s (%d)\n" % (title, len(rows)))
            gdb.write(views.table_text([c.header for c in kind.columns],
                                       [[cell.shown() for cell in row] for row in rows]))
            if current is not None:
                names = [row[1].text for row in rows if _number(row[0].text) == current]
                gdb.write("Current task: %s%s\n" % (_hex(current),
                                                    " (%s)" % names[0] if names else ""))
        BRIDGE.run("tasks", body)


class RimuObjects(gdb.Command):
    """rimu objects [TYPE] [--json]: every kernel object of every type, or of one type.

TYPE is one of tasks, timers, mutexes, semaphores, queues, event-flags, block-pools,
memory-pools."""

    def __init__(self):
        super().__init__("rimu objects", gdb.COMMAND_DATA)

    def invoke(self, arguments, from_tty):
        words, as_json = _split(arguments)
        if len(words) > 1:
            raise gdb.GdbError("rimu objects: one object type at most")
        kinds = views.OBJECT_TYPES
        if words:
            kind = views.object_type(words[0])
            if kind is None:
                raise gdb.GdbError("rimu objects: unknown object type %s (one of %s)"
                                   % (words[0], ", ".join(k.key.replace("_", "-")
                                                          for k in views.OBJECT_TYPES)))
            kinds = (kind,)

        def body(session):
            document = {}
            for kind in kinds:
                if views.visible_view(session, kind) is None:
                    continue
                title, rows = views.walk(session, kind)
                if as_json:
                    document[kind.key] = views.rows_json(kind, rows)
                    continue
                gdb.write("%s (%d)\n" % (title, len(rows)))
                gdb.write(views.table_text([c.header for c in kind.columns],
                                           [[cell.shown() for cell in row] for row in rows]))
                gdb.write("\n")
            if as_json:
                _emit_json(document)
        BRIDGE.run("objects", body)


class RimuRegs(gdb.Command):
    """rimu regs TASK [--json]: every register of a task (address or name)."""

    def __init__(self):
        super().__init__("rimu regs", gdb.COMMAND_DATA)

    def invoke(self, arguments, from_tty):
        words, as_json = _split(arguments)
        if len(words) != 1:
            raise gdb.GdbError("rimu regs: name one task (its address or its name)")

        def body(session):
            task = _resolve_task(session, words[0])
            values = views.task_registers(session, task)
            if as_json:
                _emit_json({"task": _hex(task),
                            "registers": {name: _hex(v) if v is not None else None
                                          for name, v in values}})
                return
            gdb.write("Registers of task %s\n" % _hex(task))
            for name, value in values:
                gdb.write("%-10s %s\n" % (name, _hex(value) if value is not None
                                          else "unavailable"))
        BRIDGE.run("regs", body)


class RimuBt(gdb.Command):
    """rimu bt TASK: the backtrace of a task, from the registers the kernel saved for it.

The task's registers are loaded into the CPU for the backtrace and every register is put
back exactly afterwards, also when the backtrace fails."""

    def __init__(self):
        super().__init__("rimu bt", gdb.COMMAND_STACK)

    def invoke(self, arguments, from_tty):
        words, _ = _split(arguments)
        if len(words) != 1:
            raise gdb.GdbError("rimu bt: name one task (its address or its name)")

        def body(session):
            task = _resolve_task(session, words[0])
            saved_values = dict(views.task_registers(session, task))
            target = BRIDGE.target
            wanted = [(n, saved_values[registers.BY_NUMBER[n][0]])
                      for n in registers.UNWIND_REGISTERS]
            if saved_values["pc"] is None or saved_values["sp"] is None:
                raise gdb.GdbError("rimu bt: the plugin gives no pc or sp for that task")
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
                    gdb.execute("frame %d" % level, to_string=True)
                except gdb.error:
                    pass
            gdb.write(output)
            if changed:
                raise gdb.GdbError("rimu bt: could not restore %s" % ", ".join(changed))
        BRIDGE.run("bt", body)


class RimuCurrent(gdb.Command):
    """rimu current [--json]: the task the plugin says is running."""

    def __init__(self):
        super().__init__("rimu current", gdb.COMMAND_DATA)

    def invoke(self, arguments, from_tty):
        words, as_json = _split(arguments)
        if words:
            raise gdb.GdbError("rimu current: unexpected %s" % words[0])

        def body(session):
            current = views.current_task(session)
            name = None
            if current is not None:
                result = session.call("OSA_Client_TaskNameGet", taskId=current)
                name = result.get("name") if result["return"] == 0 else None
            if as_json:
                _emit_json({"current": _hex(current) if current is not None else None,
                            "name": name})
            elif current is None:
                gdb.write("No current task.\n")
            else:
                gdb.write("Current task: %s%s\n" % (_hex(current),
                                                   " (%s)" % name if name else ""))
        BRIDGE.run("current", body)


class RimuRecord(gdb.Command):
    """rimu record FILE | rimu record stop: record the conversation with a fresh plugin.

From FILE on, every request of GDB and every answer is written in the playback record
format; "rimu record stop" ends the session (its clean-up included) and closes the file,
which then replays with rimu_osa -file FILE."""

    def __init__(self):
        super().__init__("rimu record", gdb.COMMAND_DATA, gdb.COMPLETE_FILENAME)

    def invoke(self, arguments, from_tty):
        words = gdb.string_to_argv(arguments)
        if len(words) != 1:
            raise gdb.GdbError("rimu record: give a file name, or stop")
        if words[0] == "stop":
            recording = BRIDGE.session is not None and BRIDGE.session.record is not None
            BRIDGE.end_session()
            gdb.write("rimu: recording %s.\n" % ("ended" if recording else "was not on"))
            return
        path = os.path.abspath(os.path.expanduser(words[0]))
        try:
            BRIDGE._new_session(record_path=path)
        except OSError as e:
            raise gdb.GdbError("rimu record: cannot write %s: %s" % (path, e.strerror))
        except PluginFault as e:
            BRIDGE.fault(e)
        gdb.write("rimu: recording to %s.\n" % path)


class RimuLog(gdb.Command):
    """rimu log DIR: have the plugin write its event log into DIR."""

    def __init__(self):
        super().__init__("rimu log", gdb.COMMAND_DATA, gdb.COMPLETE_FILENAME)

    def invoke(self, arguments, from_tty):
        words = gdb.string_to_argv(arguments)
        if len(words) != 1:
            raise gdb.GdbError("rimu log: give a folder")
        folder = os.path.abspath(os.path.expanduser(words[0]))
        try:
            session = BRIDGE.session
            if session is None or session.closed:
                session = BRIDGE._new_session()
            session.call("OSA_Client_HistoryLogDump", dirPath=folder)
        except PluginFault as e:
            BRIDGE.fault(e)
        gdb.write("rimu: event log written to %s.\n" % folder)


class RimuStatus(gdb.Command):
    """rimu status [--json]: the plugin, its context, the counts and timings."""

    def __init__(self):
        super().__init__("rimu status", gdb.COMMAND_DATA)

    def invoke(self, arguments, from_tty):
        _, as_json = _split(arguments)
        s = BRIDGE.session
        live = s is not None and not s.closed
        stats = BRIDGE.target.stats
        document = {
            "plugin": BRIDGE.plugin if BRIDGE.hosting == "child" else BRIDGE.library,
            "hosting": BRIDGE.hosting,
            "running": live,
            "pid": s.plugin.pid if live else None,
            "context": CONTEXT if live else None,
            "kernel_found": bool(live and s.target_ready),
            "recording": bool(live and s.record is not None),
            "requests": s.counts.requests if live else 0,
            "service_requests": s.counts.services if live else 0,
            "seconds_in_plugin": round(s.counts.seconds, 6) if live else 0,
            "messages": len(s.host.messages) if live else 0,
            "cache": BRIDGE.cache,
            "memory_reads": stats.memory_reads, "memory_cache_hits": stats.memory_hits,
            "evaluations": stats.evaluations, "evaluation_cache_hits": stats.evaluation_hits,
            "last_view": BRIDGE.last_view,
        }
        if as_json:
            _emit_json(document)
            return
        gdb.write("Plugin: %s (%s)\n" % (document["plugin"] or "(none found)", BRIDGE.hosting))
        if not live:
            gdb.write("No plugin session is open.\n")
        else:
            gdb.write("Process %d, context %d, kernel %s%s\n" % (
                s.plugin.pid, CONTEXT, "found" if s.target_ready else "not found",
                ", recording" if s.record is not None else ""))
            gdb.write("%d requests, %d service requests, %.3f s in the plugin, "
                      "%d messages\n" % (s.counts.requests, s.counts.services,
                                         s.counts.seconds, len(s.host.messages)))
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


class Setting(gdb.Parameter):
    """A rimu setting; changing one ends the current plugin session."""

    def __init__(self, name, kind, attribute, doc, *enum):
        self.set_doc = "Set " + doc
        self.show_doc = "Show " + doc
        self.__doc__ = doc
        self._attribute = attribute
        if enum:
            super().__init__("rimu " + name, gdb.COMMAND_DATA, kind, list(enum))
        else:
            super().__init__("rimu " + name, gdb.COMMAND_DATA, kind)
        self.value = getattr(BRIDGE, attribute)

    def get_set_string(self):
        value = self.value
        if self._attribute in ("plugin", "library") and value:
            value = os.path.abspath(os.path.expanduser(value))
        setattr(BRIDGE, self._attribute, value)
        BRIDGE.end_session()
        return ""

    def get_show_string(self, svalue):
        return svalue


def register():
    RimuPrefix()
    for command in (RimuTasks, RimuObjects, RimuRegs, RimuBt, RimuCurrent, RimuRecord,
                    RimuLog, RimuStatus):
        command()
    RimuSet()
    RimuShow()
    Setting("plugin", gdb.PARAM_OPTIONAL_FILENAME, "plugin",
            "the plugin executable started as a child process.")
    Setting("library", gdb.PARAM_OPTIONAL_FILENAME, "library",
            "the plugin library (librimu_osa.so) loaded in-process.")
    Setting("hosting", gdb.PARAM_ENUM, "hosting",
            "how the plugin is hosted: child (its own process) or in-process.",
            "child", "in-process")
    Setting("timeout", gdb.PARAM_ZUINTEGER_UNLIMITED, "timeout",
            "the seconds a child plugin may take to answer before it is ended.")
    Setting("cache", gdb.PARAM_BOOLEAN, "cache",
            "whether target memory and program layouts are cached while the target is stopped.")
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
