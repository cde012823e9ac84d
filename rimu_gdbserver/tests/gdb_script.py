"""What the server's GDB scripts share: the failures of a run and how it ends, and the frames
of the selected thread as GDB shows them."""

import sys

import gdb


class Checks:
    """The failures of one run; finish() prints them under the run's name and ends GDB with 1
    when there were any."""

    def __init__(self, name):
        self.name, self.failures = name, []

    def check(self, label, got, want):
        if got != want:
            self.failures.append("%s: got %r, want %r" % (label, got, want))

    def finish(self):
        for line in self.failures:
            print("FAIL", line)
        print("%s: %d failures" % (self.name, len(self.failures)))
        sys.stdout.flush()
        try:
            gdb.execute("kill", to_string=True)
        except gdb.error:
            pass  # the stub may be gone already: its end is no finding
        gdb.execute("quit %d" % (1 if self.failures else 0))


def frame_names():
    """The function of every frame of the selected thread's backtrace, newest first; an
    exception entry (a signal frame) as "<signal handler called>"."""
    names = []
    frame = gdb.newest_frame()
    while frame is not None and len(names) < 32:
        if frame.type() == gdb.SIGTRAMP_FRAME:
            names.append("<signal handler called>")
        else:
            names.append(frame.name())
        frame = frame.older()
    return names
