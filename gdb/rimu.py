"""GDB entry of the rimu OS-awareness bridge: `source gdb/rimu.py` adds the rimu commands."""

import os
import sys

# GDB runs a sourced file in its __main__ namespace, where __file__ may name another script:
# the code's own file name is this file.
_here = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
if _here not in sys.path:
    sys.path.insert(0, _here)

from rimu_bridge import commands  # noqa: E402

if not getattr(commands, "registered", False):
    commands.register()
    commands.registered = True
