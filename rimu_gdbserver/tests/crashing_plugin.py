#!/usr/bin/env python3
"""A plugin executable that crashes on the host's first request, for rimu-gdbserver's --plugin."""
import os
import signal

os.read(0, 65536)
os.kill(os.getpid(), signal.SIGSEGV)
