#!/usr/bin/env python3
"""A plugin that misbehaves as RIMU_FAKE_MODE says, after reading GDB's first request."""
import os
import signal
import sys
import time

mode = os.environ.get("RIMU_FAKE_MODE", "crash")
os.read(0, 65536)
if mode == "crash":
    os.kill(os.getpid(), signal.SIGSEGV)
elif mode == "hang":
    time.sleep(600)
elif mode == "garbage":
    os.write(1, b"Segmentation fault in a text that is not JSON}\n")
elif mode == "braces":
    os.write(1, b'{"jsonrpc": "2.0", not json}')
elif mode == "no-status":
    os.write(1, b'{"jsonrpc":"2.0","result":{"answer":42},"id":0}')
elif mode == "unfinished":
    os.write(1, b'{"jsonrpc": "2.0", "result": ')
elif mode == "complains":
    sys.stderr.write("fake_plugin: no licence for this host\n")
    sys.stderr.flush()
time.sleep(600)
