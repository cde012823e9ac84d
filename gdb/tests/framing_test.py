"""The bridge's framer of the plugin's messages held against the one table of framing cases
(tests/support/framing_cases.json, which the plugin's own suites read too). Plain python3: the
transport module needs no GDB."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from rimu_bridge.transport import PluginFault, split_object  # noqa: E402

CASES = os.path.join(HERE, "..", "..", "tests", "support", "framing_cases.json")


def first_object(text):
    """Where split_object says the first whole object ends: its end, "incomplete" or "invalid"."""
    try:
        found = split_object(text)
    except PluginFault:
        return "invalid"
    if found is None:
        return "incomplete"
    message, _, rest = found
    end = len(text) - len(rest)
    assert text[:end].endswith(message), (text, message)
    return end


class FramingTable(unittest.TestCase):
    def test_the_bridge_finds_the_first_object_as_the_table_says(self):
        with open(CASES) as f:
            cases = json.load(f)["cases"]
        self.assertTrue(cases)
        for case in cases:
            with self.subTest(case["what"]):
                self.assertEqual(first_object(case["text"]), case["first"])

    def test_an_object_fed_as_it_grows_frames_only_when_whole(self):
        # The plugin's answers arrive in pieces: every prefix of a whole object that ends
        # before its closing brace is incomplete, wherever the cut falls.
        with open(CASES) as f:
            cases = json.load(f)["cases"]
        for case in cases:
            end = case["first"]
            if not isinstance(end, int):
                continue
            for cut in range(end):
                with self.subTest(case["what"], cut=cut):
                    self.assertIn(first_object(case["text"][:cut]), ("incomplete",))


if __name__ == "__main__":
    unittest.main()
