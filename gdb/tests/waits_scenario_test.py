"""Who waits on whom on the waits test kernel (firmware/app/app_waits.c) at its stop, in every
host against firmware/scenarios.py's WAITS: the GDB bridge (rimu waits, rimu check), rimu-gdbserver
live (monitor rimu waits and check, each thread's text) and serving a dump of the stop,
rimu-view from a fresh QEMU's stub and from that dump. Every host's graph document, text and
Graphviz text must be the bridge's, and the bridge's the scenario's.

Run inside gdb-multiarch through rimu-gdbserver in front of QEMU (run_threads_test.sh), with the
bridge loaded. Environment: RIMU_SERVER, RIMU_VIEW (the executables), RIMU_E2E_WORK (a folder)."""

import json
import os
import subprocess
import sys

import gdb

HERE = os.path.dirname(os.path.abspath(sys._getframe().f_code.co_filename))
FIRMWARE = os.path.join(HERE, "..", "..", "firmware")
sys.path.insert(0, FIRMWARE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "rimu_gdbserver", "tests"))
gdb.execute("source %s" % os.path.join(HERE, "..", "rimu.py"))
import scenarios  # noqa: E402
from gdb_script import Checks  # noqa: E402
from rimu_bridge import waits as bridge_waits  # noqa: E402

W = scenarios.WAITS
ELF = gdb.current_progspace().filename
SERVER, VIEW, WORK = os.environ["RIMU_SERVER"], os.environ["RIMU_VIEW"], os.environ["RIMU_E2E_WORK"]
STUB = "| qemu-system-arm %s -S -gdb stdio -kernel %s" % (" ".join(scenarios.QEMU_ARGS), ELF)
CHECKS = Checks("waits %s" % W["build"])
check, finish = CHECKS.check, CHECKS.finish


def run(command):
    try:
        return gdb.execute(command, to_string=True)
    except gdb.error as e:
        return "error: %s" % e


def last_json(text):
    try:
        return json.loads(text.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"unreadable": text}


def view(*options):
    """rimu-view's (exit status, standard output) with these options."""
    done = subprocess.run([VIEW, "--elf", ELF] + list(options), capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout


gdb.execute("break %s" % W["symbol"], to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("delete", to_string=True)

# The tasks as the scenario has them, and every object's view naming for the texts.
objects = last_json(run("rimu objects --json")).get("objects", {})
tasks = objects.get("tasks", {}).get("rows", [])
check("tasks", [(t["name"], t["priority"], t["status"], (t["pended_on"] or {}).get("name"))
                for t in tasks], [tuple(t) for t in W["tasks"]])
ref = {}
for table in objects.values():
    for row in table["rows"]:
        ref[row["name"]] = {"id": row["id"], "name": row["name"]}
shown = {name: "%s (%s)" % (r["id"], name) for name, r in ref.items()}
ticks = next((t["timeout"] for t in tasks if t["name"] == "ch_1"), None)
if not isinstance(ticks, int) or not 0 < ticks <= W["chain_timeout"]:
    check("ch_1's ticks left", ticks, "1 to %d" % W["chain_timeout"])


def ids(names):
    return [ref[n]["id"] for n in names]


expected = {
    "chains": [{"task": ref[path[0]], "path": ids(path), "end": end,
                "text": text.replace("{ticks}", str(ticks))} for path, end, text in W["chains"]],
    "cycles": [{key: [ref[n] for n in c[key]] for key in ("tasks", "mutexes", "waiting")}
               for c in W["cycles"]],
    "inversions": [{"task": ref[i["task"]], "priority": i["priority"], "mutex": ref[i["mutex"]],
                    "owner": ref[i["owner"]], "owner_priority": i["owner_priority"],
                    "ready": [dict(ref[n], priority=p) for n, p in i["ready"]]}
                   for i in W["inversions"]],
    "findings": [{"rule": rule, "text": bridge_waits._fill(text, shown), "row": None,
                  "column": None} for rule, text in W["findings"]],
}
expected_edges = set()
for path, _, _ in W["chains"]:
    for i in range(len(path) - 1):
        expected_edges.add((ref[path[i]]["id"], ref[path[i + 1]]["id"],
                            "owned_by" if i % 2 else "waits_on"))

# The bridge against the scenario.
graph = last_json(run("rimu waits --json")).get("waits", {})
for key, want in expected.items():
    check("bridge waits %s" % key, graph.get(key), want)
check("bridge waits edges", {(e["from"], e["to"], e["kind"]) for e in graph.get("edges", [])},
      expected_edges)
check("bridge waits nodes", sorted(n["id"] for n in graph.get("nodes", [])),
      sorted({i for e in expected_edges for i in e[:2]}
             | {ref[n]["id"] for i in W["inversions"] for n, _ in i["ready"]}))
found = last_json(run("rimu check --json")).get("findings", [])
check("bridge check", [f for f in found if f["rule"] in bridge_waits.RULES],
      [dict(table=None, **f) for f in expected["findings"]])
text = run("rimu waits")
check("bridge waits text", text,
      "Who waits on whom: %d pended tasks\n" % len(W["chains"])
      + "".join(c["text"] + "\n" for c in expected["chains"])
      + "".join("! %s\n" % f["text"] for f in expected["findings"]))
dot = run("rimu waits --dot")
check("bridge waits dot", dot.startswith("digraph waits {\n") and dot.endswith("}\n"), True)
document = {"waits": graph}

# rimu-gdbserver, live: its monitor and each thread's text.
check("server waits", last_json(run("monitor rimu waits --json")), document)
check("server waits text", run("monitor rimu waits"), text)
check("server waits dot", run("monitor rimu waits --dot"), dot)
server_check = last_json(run("monitor rimu check --json")).get("findings", [])
check("server check", [f for f in server_check if f["rule"] in bridge_waits.RULES],
      [dict(table=None, **f) for f in expected["findings"]])


def thread_texts(label):
    gdb.execute("info threads", to_string=True)
    details = {t.name: t.details for t in gdb.selected_inferior().threads()}
    for name, want in W["thread_texts"].items():
        check("%s thread text of %s" % (label, name), details.get(name), want)


thread_texts("server")

# A dump of the stop, through rimu-view and through the server.
core = os.path.join(WORK, "waits.core")
run("rimu dump %s --force" % core)
status, out = view("--remote", STUB, "--run-to", W["symbol"], "--waits", "--json")
check("rimu-view from the stub", (status, last_json(out)), (0, document))
status, out = view("--remote", STUB, "--run-to", W["symbol"], "--json")
try:
    whole = json.loads(out).get("waits")
except ValueError:
    whole = out
check("rimu-view's JSON view", (status, whole), (0, graph))
for label, source in (("the stub", ["--remote", STUB, "--run-to", W["symbol"]]),
                      ("the dump", ["--core", core])):
    check("rimu-view text from %s" % label, view(*(source + ["--waits"])), (0, text))
status, out = view("--core", core, "--waits", "--json")
check("rimu-view from the dump", (status, last_json(out)), (0, document))
check("rimu-view dot from the dump", view("--core", core, "--waits", "--dot"), (0, dot))
status, out = view("--core", core, "--check", "--json")
check("rimu-view check from the dump",
      (status, [f for f in last_json(out).get("findings", []) if f["rule"] in bridge_waits.RULES]),
      (7, [dict(table=None, **f) for f in expected["findings"]]))

run("disconnect")
run("target remote | %s --elf %s --core %s" % (SERVER, ELF, core))
check("server from the dump", last_json(run("monitor rimu waits --json")), document)
check("server text from the dump", run("monitor rimu waits"), text)
thread_texts("server from the dump")
finish()
