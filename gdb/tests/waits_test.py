"""The bridge's wait-for graph without GDB, under plain python3: every small view of
tests/host_waits/wait_cases.json (the table the host library's suite reads too) gives its
chains and findings, the kernel checks report the same findings, and a ring of 64 tasks stays
one bounded cycle."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from rimu_bridge import checks, views, waits  # noqa: E402

CASES = os.path.join(HERE, "..", "..", "tests", "host_waits", "wait_cases.json")


def tables_of(tables):
    """views.Table objects from rows given as {column key: cell}, in the view's order."""
    out = []
    for kind in views.OBJECT_TYPES:
        if kind.key in tables:
            rows = [[views.Cell(row.get(c.key, "")) for c in kind.columns]
                    for row in tables[kind.key]]
            out.append(views.Table(kind, kind.type_ids[0], rows))
    return out


class FakeTarget:
    """A program that answers nothing: the checks that read it find nothing."""

    def evaluate(self, expression):
        raise checks.TargetError("no program")

    def type_size(self, name):
        raise checks.TargetError("no program")


class WaitCases(unittest.TestCase):
    def test_every_case(self):
        with open(CASES) as f:
            cases = json.load(f)["cases"]
        self.assertTrue(cases)
        for case in cases:
            with self.subTest(case["name"]):
                graph = waits.Graph(tables_of(case["tables"]))
                self.assertEqual([c.text for c in graph.chains], case["chains"])
                self.assertEqual([f.text for f in graph.findings], case["findings"])
                tables = tables_of(case["tables"])
                found = checks.check(FakeTarget(), tables, None, {}, None)
                self.assertEqual([f.text for f in found if f.rule in waits.RULES],
                                 case["findings"])

    def test_json_and_dot_of_the_deadlock(self):
        with open(CASES) as f:
            case = json.load(f)["cases"][1]
        graph = waits.Graph(tables_of(case["tables"]))
        document = graph.json()
        self.assertEqual(document["nodes"][0], {"id": "0x20000100", "name": "dl_a",
                                                "type": "task", "status": "Pended (mutex)",
                                                "priority": 11})
        self.assertEqual(document["cycles"][0]["waiting"], [{"id": "0x20000108",
                                                             "name": "dl_c"}])
        self.assertEqual(graph.text().splitlines()[0], "Who waits on whom: 3 pended tasks")
        self.assertIn('  "0x20000100" -> "0x20000200" [label="waits", color=red, '
                      'fontcolor=red];\n', graph.dot())

    def test_a_ring_of_64_tasks(self):
        tasks, mutexes = [], []
        for i in range(64):
            tasks.append({"id": "0x%08x" % (0x20001000 + i * 16), "name": "t%d" % i,
                          "status": "Pended (mutex)", "priority": "5",
                          "pended_on": "0x%08x (m%d)" % (0x20008000 + i * 16, i)})
            mutexes.append({"id": "0x%08x" % (0x20008000 + i * 16), "name": "m%d" % i,
                            "owner": "0x%08x" % (0x20001000 + (i + 1) % 64 * 16)})
        graph = waits.Graph(tables_of({"tasks": tasks, "mutexes": mutexes}))
        self.assertEqual(len(graph.cycles), 1)
        self.assertEqual(len(graph.cycles[0]["tasks"]), 64)
        self.assertEqual([f.rule for f in graph.findings], ["deadlock"])


if __name__ == "__main__":
    unittest.main()
