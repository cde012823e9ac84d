#!/usr/bin/env python3
"""Makes a set of crash dumps of the test kernel for triage: the four crash kinds of its
faulting task (a bus-fault read, a divide by zero, a failed assertion, a stack overflow), each
stopped once in the fault handler under QEMU and GDB, then copied many times with other task
states (the filler tasks' status, priorities and run counts, a semaphore's count and the event
flags, patched into the saved RAM), as core files and as folders of raw images. With --bad it
adds dumps that cannot be read: one cut short, one with a damaged header, one made from another
program and a file that is no dump.

Usage: make_crash_dumps.py --elf ELF --out DIR [--count N] [--raw-every K] [--bad]
       [--stops DIR]
Writes DIR/<kind>/NNNNN.core and DIR/<kind>/NNNNN.raw/ (every K-th dump), DIR/bad/..., and
beside DIR its manifest DIR.json: {"kinds": {kind: count}, "bad": {file: what is wrong},
"dumps": N}.
The stops are kept beside DIR, in DIR.stops/<kind>/ (stop.core, stop.raw/, fields.json), so
that DIR holds nothing but the set; --stops FOLDER takes them from there instead of running
QEMU again."""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
# The crash kinds by the names the set uses: app_crash_kind's value (firmware/app/app_crash.h),
# and what a crash report says of it: the fault kind of its signature, the faulting function
# and the exception the CPU is in at the stop.
KINDS = {
    "bus_fault": dict(value=0, kind="PRECISERR", function="app_fault_read",
                      exception="HardFault"),
    "divide_by_zero": dict(value=1, kind="DIVBYZERO", function="app_crash_divide",
                           exception="UsageFault"),
    "assertion": dict(value=2, kind="UNDEFINSTR", function="app_assert_failed",
                      exception="UsageFault"),
    "stack_overflow": dict(value=3, kind="stack overflow", function="app_stack_check_failed",
                           exception="UsageFault"),
}
# The task that crashes in every kind.
CRASHED_TASK = "faulter"
RAM_IMAGE = "0x20000000.bin"


def run_stops(elf, out, plugin):
    """Runs each kind to its fault stop once and saves it (stop_dumps_gdb.py)."""
    for kind, facts in KINDS.items():
        folder = os.path.join(out, kind)
        env = dict(os.environ, CRASH_KIND=str(facts["value"]), CRASH_OUT=folder, RIMU_OSA_PLUGIN=plugin)
        result = subprocess.run(
            ["sh", os.path.join(ROOT, "gdb", "tests", "run_gdb.sh"), "120", elf,
             os.path.join(HERE, "stop_dumps_gdb.py")],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0 or not os.path.exists(os.path.join(folder, "stop.core")):
            sys.exit("make_crash_dumps: the %s stop failed (%d):\n%s"
                     % (kind, result.returncode, result.stdout[-3000:]))


def core_loads(data):
    """(vaddr, offset, filesz) of each PT_LOAD of an ELF32 little-endian core."""
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    loads = []
    for i in range(phnum):
        p_type, p_offset, p_vaddr, _, p_filesz = struct.unpack_from("<IIIII", data, phoff + i * phentsize)
        if p_type == 1:
            loads.append((p_vaddr, p_offset, p_filesz))
    return loads


def core_note_offset(data, name, note_type):
    """The file offset of the descriptor of the first note with that name and type."""
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    for i in range(phnum):
        p_type, p_offset, _, _, p_filesz = struct.unpack_from("<IIIII", data, phoff + i * phentsize)
        if p_type != 4:
            continue
        at = p_offset
        while at + 12 <= p_offset + p_filesz:
            namesz, descsz, ntype = struct.unpack_from("<III", data, at)
            desc = at + 12 + ((namesz + 3) & ~3)
            if data[at + 12:at + 12 + namesz].rstrip(b"\0") == name and ntype == note_type:
                return desc
            at = desc + ((descsz + 3) & ~3)
    return None


def choices(fields, seed):
    """(address, size, value) for every field, chosen by the seed; a field marked same_as_next
    and the next one take the same choice (a task's stored and active priority)."""
    out = []
    carried = None
    for n, field in enumerate(fields):
        values = field["values"]
        pick = carried if carried is not None else (seed * 2654435761 + n * 40503) % 4294967296
        out.append((field["address"], field["size"], values[pick % len(values)]))
        carried = pick if field.get("same_as_next") else None
    return out


def patched_core(data, fields, seed):
    data = bytearray(data)
    loads = core_loads(data)
    for address, size, value in choices(fields, seed):
        for vaddr, offset, filesz in loads:
            if vaddr <= address and address + size <= vaddr + filesz:
                data[offset + address - vaddr:offset + address - vaddr + size] = value.to_bytes(size, "little")
                break
    return bytes(data)


def patched_raw(data, ram_start, fields, seed):
    data = bytearray(data)
    for address, size, value in choices(fields, seed):
        at = address - ram_start
        if 0 <= at and at + size <= len(data):
            data[at:at + size] = value.to_bytes(size, "little")
    return bytes(data)


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def make_set(stops, out, count, raw_every):
    kinds = {}
    per_kind = [count // len(KINDS) + (1 if k < count % len(KINDS) else 0) for k in range(len(KINDS))]
    number = 0
    for (kind, _), n in zip(KINDS.items(), per_kind):
        folder = os.path.join(stops, kind)
        with open(os.path.join(folder, "fields.json")) as f:
            plan = json.load(f)
        with open(os.path.join(folder, "stop.core"), "rb") as f:
            core = f.read()
        raw_folder = os.path.join(folder, "stop.raw")
        with open(os.path.join(raw_folder, RAM_IMAGE), "rb") as f:
            ram = f.read()
        target = os.path.join(out, kind)
        os.makedirs(target, exist_ok=True)
        for i in range(n):
            seed = number * 7919 + 1
            name = os.path.join(target, "%05d" % number)
            if raw_every and number % raw_every == raw_every - 1:
                shutil.copytree(raw_folder, name + ".raw", dirs_exist_ok=True)
                write(os.path.join(name + ".raw", RAM_IMAGE),
                      patched_raw(ram, plan["ram_start"], plan["fields"], seed))
            else:
                write(name + ".core", patched_core(core, plan["fields"], seed))
            number += 1
        kinds[kind] = n
    return kinds


def make_bad(stops, out):
    """Dumps that cannot be read, each with what is wrong with it."""
    folder = os.path.join(out, "bad")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(stops, "bus_fault", "stop.core"), "rb") as f:
        core = f.read()
    bad = {}
    write(os.path.join(folder, "truncated.core"), core[:len(core) // 2])
    bad["truncated.core"] = "truncated"
    damaged = bytearray(core)
    damaged[0:4] = b"\x7fELG"
    write(os.path.join(folder, "damaged.core"), bytes(damaged))
    bad["damaged.core"] = "no ELF"
    foreign = bytearray(core)
    at = core_note_offset(core, b"RIMU", 0x524D0001)
    foreign[at + 8] ^= 0xFF  # a byte of the identity itself: another program's dump
    write(os.path.join(folder, "foreign.core"), bytes(foreign))
    bad["foreign.core"] = "another program"
    write(os.path.join(folder, "notes.txt"), b"not a dump: what the tester wrote down\n")
    bad["notes.txt"] = "no ELF"
    return bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--raw-every", type=int, default=0)
    parser.add_argument("--bad", action="store_true")
    parser.add_argument("--stops", help="stops made before (DIR.stops of an earlier run)")
    parser.add_argument("--plugin", default=os.environ.get("RIMU_OSA_PLUGIN", ""))
    args = parser.parse_args()
    stops = args.stops or os.path.normpath(args.out) + ".stops"
    for kind in KINDS:
        shutil.rmtree(os.path.join(args.out, kind), ignore_errors=True)
    shutil.rmtree(os.path.join(args.out, "bad"), ignore_errors=True)
    if not args.stops:
        run_stops(args.elf, stops, args.plugin)
    manifest = dict(kinds=make_set(stops, args.out, args.count, args.raw_every), dumps=args.count)
    manifest["bad"] = make_bad(stops, args.out) if args.bad else {}
    with open(os.path.normpath(args.out) + ".json", "w") as f:
        json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
