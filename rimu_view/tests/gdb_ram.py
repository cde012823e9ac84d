"""The program's RAM as GDB's scripts of the view checks save it: one span from the lowest to the
highest address of the program's sections at 0x20000000 and above (runs inside gdb-multiarch)."""

import re

import gdb


def ram_range():
    """The lowest and highest address of the program's sections in RAM (0x20000000 up)."""
    spans = []
    for line in gdb.execute("info files", to_string=True).splitlines():
        found = re.match(r"\s*0x([0-9a-f]+) - 0x([0-9a-f]+) is (\S+)", line)
        if found and int(found.group(1), 16) >= 0x20000000:
            spans.append((int(found.group(1), 16), int(found.group(2), 16)))
    return min(s for s, _ in spans), max(e for _, e in spans)
