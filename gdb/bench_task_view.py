"""Measures the full task view (rimu tasks) on a stopped target: requests, round trips, GDB's
target reads and wall time, with and without the caches, in both hosting modes.

Run by gdb/bench_task_view.sh ELF STOP; prints one table (medians of RIMU_BENCH_RUNS runs)."""

import os
import statistics
import sys
import time

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename)))
gdb.execute("source %s" % os.path.join(sys.path[0], "rimu.py"))

from rimu_bridge import commands  # noqa: E402

BRIDGE = commands.BRIDGE
runs = int(os.environ.get("RIMU_BENCH_RUNS", "5"))
gdb.execute("break %s" % os.environ["RIMU_BENCH_STOP"], to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("set rimu plugin %s" % os.environ["RIMU_OSA_PLUGIN"])
gdb.execute("set rimu library %s" % os.environ["RIMU_OSA_LIBRARY"])


def one_view():
    """The figures of one rimu tasks as it runs after a stop: layouts known, memory not."""
    BRIDGE.target.forget_memory()
    session = BRIDGE.session
    before = (session.counts.requests, session.counts.services,
              BRIDGE.target.stats.memory_reads)
    started = time.perf_counter()
    gdb.execute("rimu tasks", to_string=True)
    seconds = time.perf_counter() - started
    return (session.counts.requests - before[0], session.counts.services - before[1],
            BRIDGE.target.stats.memory_reads - before[2], seconds)


rows = []
for hosting in ("child", "in-process"):
    for cache in ("on", "off"):
        gdb.execute("set rimu hosting %s" % hosting)
        gdb.execute("set rimu cache %s" % cache)
        started = time.perf_counter()
        first = gdb.execute("rimu tasks", to_string=True)
        cold = time.perf_counter() - started
        figures = [one_view() for _ in range(runs)]
        requests, services, reads = figures[0][:3]
        wall = statistics.median(f[3] for f in figures)
        tasks = first.splitlines()[0]
        rows.append((hosting, cache, tasks, requests, requests + services, reads, cold, wall))

print("| hosting | cache | view | requests | round trips | GDB target reads | first view "
      "(with TargetInit) | view after a stop (median of %d) |" % runs)
print("|---|---|---|---|---|---|---|---|")
for hosting, cache, tasks, requests, trips, reads, cold, wall in rows:
    print("| %s | %s | %s | %d | %d | %d | %.3f s | %.3f s |"
          % (hosting, cache, tasks, requests, trips, reads, cold, wall))
sys.stdout.flush()
gdb.execute("quit 0")
