"""rimu-view given bad input: files that are no ELF, no debug information or no kernel, dumps
that are cut short, missing, empty or of another build, a register text without pc, two sources
at once, a stop point the program lacks, and stubs that cannot be started, close at once, never
answer, send broken packets or are not listening, wrong use of the command line (checked before
a stub is started) and files to write or read that cannot be used. Each case must end within its time limit with
the exit status the usage text documents, exactly one line on standard error naming the file or
the peer and what is wrong, and nothing on standard output.

Usage: bad_input_check.py RIMU_VIEW FIRMWARE_DIR FIXTURE_ELF WORK (FIRMWARE_DIR holds the test
kernel's ELFs, FIXTURE_ELF is a program without the kernel: the GDB bridge's fixture)."""

import os
import re
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
VIEW, FIRMWARE, FIXTURE, WORK = sys.argv[1:5]
ELF = os.path.join(FIRMWARE, "rimu_m32_frame.elf")
OTHER_ELF = os.path.join(FIRMWARE, "rimu_l64_owner.elf")
# The time a case may take; the silent stub's case waits --timeout 1 of it.
CASE_SECONDS = 15
# The client's first request, named in the lines of a stub that fails the handshake.
HANDSHAKE = '"qSupported:swbreak+;hwbreak+;vContSupported+"'

# Stubs that speak the protocol badly, run as the stub's command.
STUBS = {
    # Every packet answered with a frame whose checksum is wrong.
    "bad_checksum_stub.py": 'while os.read(0, 4096):\n    os.write(1, b"+$OK#00")\n',
    # One frame that never ends: more bytes than any packet may have.
    "endless_frame_stub.py": 'os.read(0, 4096)\nos.write(1, b"+$" + b"A" * 100000)\n'
                             'time.sleep(30)\n',
}


def work(name):
    return os.path.join(WORK, name)


def make_dumps():
    """The 32-task build stopped at its task-level stop, saved by plain GDB."""
    env = dict(os.environ, RIMU_VIEW_WORK=WORK)
    gdb = subprocess.run(["sh", os.path.join(ROOT, "gdb", "tests", "run_gdb.sh"), "60", ELF,
                          os.path.join(HERE, "bad_input_dump.py")], env=env,
                         capture_output=True, text=True, timeout=90)
    if gdb.returncode != 0:
        print(gdb.stdout, gdb.stderr)
        sys.exit("bad-input check: GDB's side ended with %d" % gdb.returncode)


def make_bad_files():
    with open(work("notes.txt"), "w") as out:
        out.write("these are notes, not a program\n")
    subprocess.run(["arm-none-eabi-strip", "-g", ELF, "-o", work("no_dwarf.elf")], check=True)
    with open(work("stop.core"), "rb") as f:
        core = f.read()
    with open(work("cut.core"), "wb") as out:
        out.write(core[:len(core) // 2])
    open(work("empty.bin"), "wb").close()
    with open(work("regs.txt")) as f:
        registers = f.read().splitlines(True)
    with open(work("no_pc.txt"), "w") as out:
        out.writelines(line for line in registers if not line.startswith("pc "))
    for name, body in STUBS.items():
        with open(work(name), "w") as out:
            out.write("#!/usr/bin/env python3\nimport os, time\n" + body)
        os.chmod(work(name), 0o755)
    os.mkdir(work("a_directory"))
    os.mkfifo(work("a_fifo"))
    with open(work("unreadable.core"), "wb") as out:
        out.write(core)
    os.chmod(work("unreadable.core"), 0)
    return len(core) // 2


def free_port():
    """A TCP port on this machine where nothing listens (just given back by the system)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exact(text):
    return re.escape(text)


os.makedirs(WORK, exist_ok=True)
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
make_dumps()
cut_size = make_bad_files()
with open(work("ram.txt")) as f:
    RAM = "%s:%s" % (f.read().strip(), work("ram.bin"))
RAW = ["--ram", RAM, "--regs", work("regs.txt")]
PORT = free_port()

# (case, rimu-view's arguments after --elf, exit status, the one line on standard error as a
# regular expression)
CASES = [
    ("a file that is no ELF", [work("notes.txt"), "--core", work("stop.core")], 4,
     exact("%s: is no ELF file" % work("notes.txt"))),
    ("an ELF without DWARF", [work("no_dwarf.elf"), "--core", work("stop.core")], 4,
     exact("%s: has no DWARF debug information (no .debug_info); build it with -g"
           % work("no_dwarf.elf"))),
    ("an ELF without the kernel", [FIXTURE] + RAW, 4,
     exact("no rimu kernel in %s (TargetInit answered " % FIXTURE) + r"\d+\): Error: .+"),
    ("a truncated core", [ELF, "--core", work("cut.core")], 5,
     exact(work("cut.core") + ": is truncated: segment ") + r"\d+ \(at 0x[0-9a-f]+\) ends at "
     r"byte \d+ " + exact("of %d" % cut_size)),
    ("a core of another build", [OTHER_ELF, "--core", work("stop.core")], 5,
     exact("%s does not match %s: the program's " % (work("stop.core"), OTHER_ELF))
     + r"\.\w+ differs from segment \d+ at 0x[0-9a-f]+"),
    ("a raw image that does not exist",
     [ELF, "--ram", "0x20000000:" + work("missing.bin"), "--regs", work("regs.txt")], 5,
     exact("%s: cannot open: No such file or directory" % work("missing.bin"))),
    ("an empty raw image",
     [ELF, "--ram", "0x20000000:" + work("empty.bin"), "--regs", work("regs.txt")], 5,
     exact("%s: is empty" % work("empty.bin"))),
    # Paths that are no file: refused without being read (a FIFO would wait for a writer).
    ("a directory as the core", [ELF, "--core", work("a_directory")], 5,
     exact("%s: is a directory, not a file" % work("a_directory"))),
    ("a FIFO as the core", [ELF, "--core", work("a_fifo")], 5,
     exact("%s: is a FIFO, not a file" % work("a_fifo"))),
    ("a directory as a raw image",
     [ELF, "--ram", "0x20000000:" + work("a_directory"), "--regs", work("regs.txt")], 5,
     exact("%s: is a directory, not a file" % work("a_directory"))),
    ("a FIFO as the registers", [ELF, "--ram", RAM, "--regs", work("a_fifo")], 5,
     exact("%s: is a FIFO, not a file" % work("a_fifo"))),
    ("a raw image without its address",
     [ELF, "--ram", work("ram.bin"), "--regs", work("regs.txt")], 2,
     exact('"%s" is not ADDRESS:FILE' % work("ram.bin"))),
    ("a register text without pc", [ELF, "--ram", RAM, "--regs", work("no_pc.txt")], 5,
     exact('%s: holds no pc or no sp in the form "info all-registers" prints'
           % work("no_pc.txt"))),
    ("two sources at once", [ELF, "--core", work("stop.core")] + RAW, 2,
     exact("name one memory source: --remote, --core or --ram")),
    ("a stop point the program lacks",
     [ELF, "--remote", "| true", "--run-to", "no_such_function"], 2,
     exact("no function or label no_such_function in %s" % ELF)),
    ("a stub command that does not exist", [ELF, "--remote", "| " + work("no_such_stub")], 5,
     exact("no_such_stub: cannot start the command: No such file or directory")),
    ("a stub that closes at once", [ELF, "--remote", "| true"], 5,
     exact("true: closed the connection (exit status 0)")),
    ("a stub that never answers", [ELF, "--remote", "| sleep 30", "--timeout", "1"], 5,
     exact("sleep: no answer within 1000 ms to " + HANDSHAKE)),
    ("a stub whose checksums are wrong",
     [ELF, "--remote", "| " + work("bad_checksum_stub.py")], 5,
     exact('bad_checksum_stub.py: sent 4 broken frames in reply to %s, the last "OK"'
           % HANDSHAKE)),
    ("a stub whose frame never ends",
     [ELF, "--remote", "| " + work("endless_frame_stub.py")], 5,
     exact("endless_frame_stub.py: sent a packet longer than 65536 bytes in reply to "
           + HANDSHAKE)),
    ("HOST:PORT where nothing listens", [ELF, "--remote", "127.0.0.1:%d" % PORT], 5,
     exact("127.0.0.1:%d: cannot connect: Connection refused" % PORT)),
    # The command line: one frame for every host command, every argument checked before the
    # stub is started (a started stub would say it closed the connection instead).
    ("an unknown option", [ELF, "--core", work("stop.core"), "--bogus"], 2,
     exact("unknown option --bogus (try --help)")),
    ("an option without its value", [ELF, "--core"], 2,
     exact("--core needs a value (try --help)")),
    ("a flag given a value", [ELF, "--core", work("stop.core"), "--json=yes"], 2,
     exact("--json takes no value (try --help)")),
    ("a word that is no option", [ELF, "--core", work("stop.core"), "stray"], 2,
     exact("unexpected argument stray (try --help)")),
    ("a bad timeout", [ELF, "--remote", "| true", "--timeout", "0"], 2,
     exact("--timeout needs seconds from 1 to 3600 (try --help)")),
    ("a bad stack fill", [ELF, "--remote", "| true", "--stack-fill", "0x100"], 2,
     exact("--stack-fill needs auto, off or a byte from 0 to 255 (try --help)")),
    ("--dot without --waits", [ELF, "--remote", "| true", "--dot"], 2,
     exact("--dot needs --waits (try --help)")),
    ("--run-to without a live stub", [ELF, "--core", work("stop.core"), "--run-to", "main"], 2,
     exact("--run-to needs a live target (--remote) (try --help)")),
    ("--record beside --compare-record",
     [ELF, "--remote", "| true", "--record", work("x.rec"), "--compare-record", work("y.rec")], 2,
     exact("--record cannot be combined with --compare-record, which runs no plugin "
           "(try --help)")),
    ("--check beside --compare-record",
     [ELF, "--remote", "| true", "--check", "--compare-record", work("y.rec")], 2,
     exact("--compare-record cannot be combined with --check or --fault (try --help)")),
    ("a record file that cannot be written",
     [ELF, "--remote", "| true", "--record", work("no_folder/x.rec")], 9,
     exact("cannot open record file %s" % work("no_folder/x.rec"))),
    ("a record to compare that does not exist",
     [ELF, "--remote", "| true", "--compare-record", work("missing.rec")], 9,
     exact("%s: cannot be read" % work("missing.rec"))),
    ("a plugin that does not exist",
     [ELF, "--remote", "| true", "--plugin", work("no_plugin")], 3,
     exact("cannot find the plugin %s: No such file or directory" % work("no_plugin"))),
    ("a report page that cannot be written",
     [ELF, "--remote", "| true", "--html", work("no_folder/report.html")], 9,
     exact("cannot write the report %s" % work("no_folder/report.html"))),
]

# Root reads any file: the unreadable case needs an ordinary user.
if os.geteuid() != 0:
    CASES.append(("an unreadable core", [ELF, "--core", work("unreadable.core")], 5,
                  exact("%s: cannot open: Permission denied" % work("unreadable.core"))))

failures = []
for case, args, status, line in CASES:
    started = time.monotonic()
    try:
        done = subprocess.run([VIEW, "--elf"] + args, capture_output=True, text=True,
                              timeout=CASE_SECONDS)
    except subprocess.TimeoutExpired:
        failures.append("%s: still running after %d s" % (case, CASE_SECONDS))
        continue
    seconds = time.monotonic() - started
    problems = []
    if done.returncode != status:
        problems.append("exit status %d, not %d" % (done.returncode, status))
    if done.stdout:
        problems.append("standard output is not empty: %r" % done.stdout[:300])
    if not re.fullmatch("rimu-view: " + line + "\n", done.stderr):
        problems.append("standard error is not the one line expected:\n    got  %r\n    want "
                        "rimu-view: %s" % (done.stderr[:600], line))
    for problem in problems:
        failures.append("%s: %s" % (case, problem))
    print("%-36s %5.2f s %s" % (case, seconds, "FAIL" if problems else "ok"))

for failure in failures:
    print("FAIL", failure)
print("bad-input check: %d cases, %d failures" % (len(CASES), len(failures)))
if failures:
    sys.exit(1)
shutil.rmtree(WORK, ignore_errors=True)  # kept when a case failed, to look at
