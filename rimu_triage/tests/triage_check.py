"""Signatures and triage over the generated crash set (tools/crash_dumps): a signature is the
same for dumps of one crash kind in different task states, from a core and from raw images,
differs across kinds and holds no address; rimu-triage sorts the set into exactly its kinds
with the right counts, lists the bad dumps with their reasons while it sorts the rest, and the
map and grouping steps run apart give the same summary.

Usage: triage_check.py RIMU_TRIAGE RIMU_VIEW ELF SET WORK"""

import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "crash_dumps"))
import make_crash_dumps as crash_set  # noqa: E402

TRIAGE, VIEW, ELF, SET, WORK = sys.argv[1:6]
# What each bad dump's reason must say.
BAD_REASONS = {"truncated": "is truncated", "no ELF": "is not an ELF file",
               "another program": "was made from another program"}
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=300)
    if result.returncode != 0:
        sys.exit("%s ended with %d: %s" % (" ".join(command), result.returncode, result.stderr))
    return result.stdout


def source_of(dump):
    if dump.endswith(".raw"):
        images = sorted(f for f in os.listdir(dump) if f.endswith(".bin"))
        args = []
        for image in images:
            args += ["--ram", "%s:%s" % (image[:-4], os.path.join(dump, image))]
        return args + ["--regs", os.path.join(dump, "regs.txt")]
    return ["--core", dump]


def signature(dump):
    return json.loads(run([VIEW, "--elf", ELF] + source_of(dump) + ["--signature", "--json"]))


def task_state(dump):
    view = json.loads(run([VIEW, "--elf", ELF] + source_of(dump) + ["--json"]))
    return [(t["name"], t["status"], t["priority"]) for t in view["objects"]["tasks"]["rows"]]


with open(os.path.normpath(SET) + ".json") as f:
    manifest = json.load(f)

# Signatures: per kind, two cores and a raw folder in different task states.
by_kind = {}
for kind, facts in crash_set.KINDS.items():
    folder = os.path.join(SET, kind)
    dumps = sorted(os.path.join(folder, d) for d in os.listdir(folder))
    chosen = [d for d in dumps if d.endswith(".core")][:2] + [d for d in dumps if d.endswith(".raw")][:1]
    check(len(chosen) == 3, "%s: the set has no two cores and a raw folder" % kind)
    states = [task_state(d) for d in chosen]
    check(len({json.dumps(s) for s in states}) == len(states),
          "%s: the dumps chosen do not differ in their tasks' states" % kind)
    signatures = [signature(d) for d in chosen]
    check(len({s["id"] for s in signatures}) == 1,
          "%s: signatures differ: %s" % (kind, [s["id"] for s in signatures]))
    first = signatures[0]
    check(first["kind"] == facts["kind"] and first["function"] == facts["function"] and
          first["task"] == crash_set.CRASHED_TASK,
          "%s: the signature says %s" % (kind, first["title"]))
    check("0x" not in json.dumps(first), "%s: the signature holds an address: %s" % (kind, first))
    check(signature(chosen[0]) == first, "%s: the signature changed between two runs" % kind)
    by_kind[kind] = first["id"]
check(len(set(by_kind.values())) == len(by_kind), "two kinds share a signature: %s" % by_kind)

# Triage of the whole set, in two worker processes.
out = os.path.join(WORK, "triage")
shutil.rmtree(out, ignore_errors=True)
run([TRIAGE, "--elf", ELF, "--out", out, "--jobs", "2", SET])
with open(os.path.join(out, "summary.json")) as f:
    summary = json.load(f)
counts = {s["id"]: s["count"] for s in summary["signatures"]}
expected = {by_kind[kind]: n for kind, n in manifest["kinds"].items()}
check(counts == expected, "triage counts %s, the set has %s" % (counts, expected))
for s in summary["signatures"]:
    check(s["report"] is not None and os.path.exists(os.path.join(out, s["report"])),
          "signature %s has no example report" % s["id"])
reasons = {os.path.basename(u["dump"]): u["reason"] for u in summary["unreadable"]}
check(set(reasons) == set(manifest["bad"]), "unreadable %s, the bad dumps are %s"
      % (sorted(reasons), sorted(manifest["bad"])))
for name, what in manifest["bad"].items():
    check(BAD_REASONS[what] in reasons.get(name, ""),
          "%s: the reason %r does not say %r" % (name, reasons.get(name), BAD_REASONS[what]))
with open(os.path.join(out, "dumps.jsonl")) as f:
    lines = [json.loads(line) for line in f]
check(len(lines) == manifest["dumps"] + len(manifest["bad"]),
      "dumps.jsonl has %d lines for %d dumps" % (len(lines), manifest["dumps"] + len(manifest["bad"])))
check(summary["dumps"] == len(lines), "the summary counts %d dumps" % summary["dumps"])

# The map step in two halves, as a batch engine runs it, then the grouping step.
dumps = sorted(l["dump"] for l in lines)
parts = []
for n, half in enumerate((dumps[:len(dumps) // 2], dumps[len(dumps) // 2:])):
    part = os.path.join(WORK, "part%d.jsonl" % n)
    with open(part, "w") as f:
        f.write(run([TRIAGE, "--elf", ELF, "--map", "--jobs", "1"] + half))
    parts.append(part)
combined = os.path.join(WORK, "combined")
shutil.rmtree(combined, ignore_errors=True)
run([TRIAGE, "--elf", ELF, "--combine", "--out", combined] + parts)
with open(os.path.join(combined, "summary.json")) as f:
    again = json.load(f)
check(again == summary, "the map and grouping steps run apart give another summary")

for failure in failures:
    print("FAILED:", failure)
print("%d checks failed" % len(failures) if failures else "signatures and triage: all checks passed")
sys.exit(1 if failures else 0)
