"""The bridge's logic without GDB, under plain python3: the views over a scripted plugin and a
fake target (titles, typed cells, owners, broken rings, the current task), the session's
answers to the plugin's requests (refusals and the bridge's own faults), TargetInit's held
messages, and the child-process transport against programs that are no plugin."""

import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from rimu_bridge import session as session_module, views  # noqa: E402
from rimu_bridge.errors import TargetError  # noqa: E402
from rimu_bridge.session import Session  # noqa: E402
from rimu_bridge.transport import ChildPlugin, PluginFault, check_plugin_file  # noqa: E402

CELLS = os.path.join(HERE, "..", "..", "tests", "support", "view_cells.json")
FAKE = os.path.join(HERE, "fake_plugin.py")


class Stats:
    def reset(self):
        self.memory_reads = self.memory_hits = self.evaluations = self.evaluation_hits = 0


class FakeTarget:
    """The program and CPU as a table: expressions and type sizes the plugin may ask for."""

    def __init__(self, values=None, sizes=None):
        self.values = dict(values or {})
        self.sizes = dict(sizes or {})
        self.stats = Stats()
        self.caching = True

    def host_version(self):
        return (13, 1, 0)

    def is_big_endian(self):
        return False

    def is_running(self):
        return False

    def evaluate(self, text):
        value = self.values.get(text)
        if isinstance(value, Exception):
            raise value
        if value is None:
            raise TargetError("No symbol in current context: %s" % text)
        return value

    def type_size(self, name):
        if name not in self.sizes:
            raise TargetError("No type named %s." % name)
        return self.sizes[name]

    def read_memory(self, address, count):
        """Every object the fake plugin lists is readable: zeros."""
        return bytes(count)


class Settings:
    hosting, timeout, plugin, library = "scripted", None, "scripted", ""


class ScriptedKernel:
    """A plugin object that answers the view's requests from tables. lists: {type id: [object
    attributes by id, ...]}; after the last object the list ends, unless loop_to names the
    index a ring comes back to (None: a ring that never ends)."""

    mode, pid, path = "scripted", 0, "scripted"

    def __init__(self, answer, lists, loop_to=-1, names=None, current=0, target_init=None):
        self.answer, self.lists, self.loop_to = answer, lists, loop_to
        self.names = names or {}            # type id -> objTypeName the plugin answers
        self.current = current
        self.target_init = target_init      # (status, [messages shown meanwhile])
        self.cursor = {}
        self.timeout = self.deadline = None
        self.requests = []

    def service(self, method, **params):
        """A request of the plugin to the host; the parsed answer."""
        text = json.dumps({"jsonrpc": "2.0", "method": method,
                           "params": dict({"context": 1}, **params), "id": 100})
        return json.loads(self.answer(text))

    def _object(self, type_id):
        objects, at = self.lists.get(type_id, []), self.cursor[type_id]
        if self.loop_to is None:
            return {0: "0x%x" % (0x20000000 + 0x40 * at), 1: "t%d" % at}
        return objects[at]

    def call(self, text):
        request = json.loads(text)
        method, p = request["method"], request["params"]
        self.requests.append(method)
        result = {"return": 0}
        if method == "OSA_Client_TargetInit" and self.target_init:
            status, messages = self.target_init
            for message in messages:
                self.service("OSA_Service_MessageDisplay", messageType=2, message=message)
            result["return"] = status
        elif method == "OSA_Client_GuiObjectCheck":
            result["visible"] = 1 if p["objTypeId"] in self.lists else 0
            result["objTypeName"] = self.names.get(p["objTypeId"], p["objTypeName"])
        elif method == "OSA_Client_ObjectListInit":
            self.cursor[p["objTypeId"]] = 0
            result["return"] = 0 if self.lists.get(p["objTypeId"]) or self.loop_to is None else 1
        elif method == "OSA_Client_ObjectListNext":
            type_id = p["objTypeId"]
            self.cursor[type_id] += 1
            if self.loop_to is not None and self.cursor[type_id] == len(self.lists[type_id]):
                if self.loop_to < 0:
                    result["return"] = 2
                else:
                    self.cursor[type_id] = self.loop_to
        elif method == "OSA_Client_ObjectListAttribute":
            value = self._object(p["objTypeId"]).get(p["objAtrId"], "")
            if isinstance(value, int):
                result["return"] = value  # a failure status for this cell
            else:
                result["objAtrValue"] = value
        elif method == "OSA_Client_CurrentTaskGet":
            result["taskId"] = self.current
        return json.dumps({"jsonrpc": "2.0", "result": result, "id": request["id"]}), None

    def error_output(self):
        return ""

    def kill(self):
        pass

    def close(self):
        pass


def task(address, name, **more):
    row = {0: "0x%x" % address, 1: name}
    row.update(more)
    return row


class Views(unittest.TestCase):
    def open(self, target=None, **kernel):
        shown = []
        made = {}

        def plugin(answer):
            made["plugin"] = ScriptedKernel(answer, **kernel)
            return made["plugin"]
        s = Session(Settings(), target or FakeTarget(), shown.append, plugin=plugin)
        s.open()
        return s, made["plugin"], shown

    def test_cells_follow_the_one_table_of_cell_cases(self):
        with open(CELLS) as f:
            cases = json.load(f)["cases"]
        self.assertTrue(cases)
        for c in cases:
            with self.subTest(c):
                self.assertEqual(views.cell_json(c["type"], c["cell"], c["status"]), c["json"])

    def test_titles_and_keys_come_from_the_data_file_not_the_plugin(self):
        # A list-head build answers its second views, in the singular.
        s, _, _ = self.open(lists={9: [task(0x20000680, "a")], 10: [{0: "0x20001000"}]},
                            names={9: "Task", 10: "Timer"})
        self.assertTrue(s.attach()[0])
        tasks = views.walk(s, views.BY_KEY["tasks"])
        self.assertEqual(tasks.text().splitlines()[0], "Tasks (1)")
        self.assertEqual(tasks.json()["type_id"], 9)
        self.assertEqual(views.walk(s, views.BY_KEY["timers"]).text().splitlines()[0],
                         "Timers (1)")
        self.assertEqual([c.key for c in views.BY_KEY["tasks"].columns][:4],
                         ["id", "name", "status", "priority"])

    def test_a_ring_that_loops_ends_at_the_first_id_that_comes_again(self):
        ring = [task(0x20000680 + 0x80 * i, "t%d" % i) for i in range(3)]
        s, _, _ = self.open(lists={1: ring}, loop_to=1)
        s.attach()
        table = views.walk(s, views.BY_KEY["tasks"])
        self.assertEqual(len(table.rows), 3)
        self.assertEqual(table.broken,
                         "the task ring is broken after 3 tasks: 0x20000700 comes again")
        self.assertEqual(table.text().splitlines()[-1], "(%s)" % table.broken)
        self.assertEqual(table.json()["broken"], table.broken)

    def test_a_task_list_is_never_longer_than_the_kernel_has_task_slots(self):
        target = FakeTarget(sizes={"struct RIMU_WAIT_LIST_STRUCT": 4})
        s, _, _ = self.open(target, lists={1: []}, loop_to=None)
        s.attach()
        table = views.walk(s, views.BY_KEY["tasks"], attributes=(0, 1))
        self.assertEqual(len(table.rows), 32)
        self.assertEqual(table.broken, "the task ring is broken: it goes on after 32 tasks, "
                                       "the most the kernel has task slots for")

    def test_a_mutex_owner_is_named_by_the_task_id_of_the_task_table(self):
        target = FakeTarget({"&((RIMU_TASK *)0)->core": 12})
        lists = {1: [task(0x20000680, "pi_low"), task(0x20000700, "pi_high")],
                 3: [{0: "0x20001000", 1: "pi_mutex", 22: "0x2000068c (pi_low)"},
                     {0: "0x20001020", 1: "free_mutex", 22: ""},
                     {0: "0x20001040", 1: "odd", 22: "0x30000000 (gone)"}]}
        s, _, _ = self.open(target, lists=lists)
        s.attach()
        owners = [r["owner"] for r in views.walk(s, views.BY_KEY["mutexes"]).json()["rows"]]
        self.assertEqual(owners, [{"id": "0x20000680", "name": "pi_low"}, None,
                                  {"id": "0x30000000", "name": "gone"}])

    def test_no_running_task_is_none(self):
        s, _, _ = self.open(lists={1: [task(0x20000680, "a")]}, current=0)
        s.attach()
        current = views.current_task(s)
        self.assertEqual((current, views.current_json(s, current), views.current_text(s, current)),
                         (None, {"id": None, "name": None}, "none"))

    def test_target_init_messages_are_held_for_the_caller(self):
        said = "Error: Cannot start OSA before data and bss are initialized.\n"
        s, _, shown = self.open(lists={}, target_init=(2, [said]))
        self.assertEqual(s.attach(), (False, [said]))
        self.assertEqual(shown, [])
        self.assertEqual(s.host.messages, [(2, said)])

    def test_a_fault_of_the_bridge_is_an_internal_error_not_a_refusal(self):
        target = FakeTarget({"rimu_kernel_max_priorities": ZeroDivisionError("boom"),
                             "&missing": TargetError("No symbol \"missing\" in current context.")})
        s, plugin, _ = self.open(target, lists={})
        refused = plugin.service("OSA_Service_ExpressionEval", expression="&missing",
                                 valueType=11)
        self.assertEqual(refused["result"], {"return": 1})
        self.assertEqual(s.host.last_refusal, "OSA_Service_ExpressionEval: No symbol \"missing\" "
                                              "in current context.")
        faulted = plugin.service("OSA_Service_ExpressionEval",
                                 expression="rimu_kernel_max_priorities", valueType=11)
        self.assertEqual(faulted["error"]["code"], -32603)
        self.assertTrue(faulted["error"]["message"].startswith(
            "Internal error: OSA_Service_ExpressionEval: ZeroDivisionError: boom ("))
        self.assertEqual((s.host.refusals, len(s.host.internal_errors)), (1, 1))


class Transport(unittest.TestCase):
    def start(self, path, mode=None, timeout=5.0):
        if mode:
            os.environ["RIMU_FAKE_MODE"] = mode
        plugin = ChildPlugin(path, timeout, lambda text, message: "{}")
        self.addCleanup(plugin.kill)
        return plugin

    def test_files_that_are_no_plugin_are_named_before_they_start(self):
        cases = [("/nonexistent/rimu_osa", "there is no plugin /nonexistent/rimu_osa"),
                 (HERE, "the plugin %s is not a file" % HERE),
                 (os.path.join(HERE, "fixture.c"),
                  "the plugin %s is not executable" % os.path.join(HERE, "fixture.c"))]
        library = os.environ.get("RIMU_OSA_LIBRARY")
        if library and os.path.isfile(library):
            cases.append((library, "the plugin %s is a shared library: set rimu plugin to the "
                                   "plugin's executable (rimu_osa), or load the library with "
                                   "set rimu hosting in-process" % library))
        for path, want in cases:
            with self.subTest(path):
                self.assertEqual(check_plugin_file(path), want)
        self.assertIsNone(check_plugin_file(sys.executable))

    def test_a_program_that_echoes_its_input_is_no_plugin(self):
        plugin = self.start("/bin/cat")
        with self.assertRaises(PluginFault) as caught:
            plugin.call('{"jsonrpc":"2.0","method":"OSA_Client_OsaInit","params":{},"id":0}')
        self.assertEqual(str(caught.exception), "/bin/cat is no rimu plugin: it sent GDB's own "
                                                "request OSA_Client_OsaInit back")

    def test_a_time_out_says_what_the_plugin_wrote(self):
        cases = [("unfinished", "; it wrote '{\"jsonrpc\": \"2.0\", \"result\":', no whole "
                                "message"),
                 ("complains", "; on its error stream: fake_plugin: no licence for this host"),
                 ("hang", "")]
        for mode, said in cases:
            with self.subTest(mode):
                plugin = self.start(FAKE, mode, timeout=0.5)
                with self.assertRaises(PluginFault) as caught:
                    plugin.call("{}")
                self.assertEqual(str(caught.exception), "the plugin %s did not answer within "
                                                        "0.5 s and was ended%s" % (FAKE, said))

    def test_closing_a_hung_plugin_without_a_time_out_takes_the_goodbye_budget(self):
        session_module.GOODBYE_SECONDS, budget = 0.3, session_module.GOODBYE_SECONDS
        self.addCleanup(setattr, session_module, "GOODBYE_SECONDS", budget)
        os.environ["RIMU_FAKE_MODE"] = "hang"
        settings = Settings()
        settings.hosting, settings.plugin = "child", FAKE
        s = Session(settings, FakeTarget(), lambda text: None)
        started = time.monotonic()
        s.close()
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertIsNotNone(s.plugin.exit_code(wait=1.0))


if __name__ == "__main__":
    unittest.main()
