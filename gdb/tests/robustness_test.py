"""A plugin that crashes, hangs or answers garbage, and bad user input: one clear line each,
and the GDB session goes on with a fresh plugin."""

import os
import signal
import sys

import gdb

HERE = os.path.dirname(os.path.abspath(__file__))
gdb.execute("source %s" % os.path.join(HERE, "..", "rimu.py"))

failures = []


def error_of(command):
    """The one-line error a command gives, or None when it succeeds."""
    try:
        gdb.execute(command, to_string=True)
    except gdb.error as e:
        text = str(e)
        if "\n" in text.strip() or "Traceback" in text:
            failures.append("%s: not one line: %r" % (command, text))
        return text
    return None


def expect(command, want):
    got = error_of(command)
    if got != want:
        failures.append("%s:\n  got  %r\n  want %r" % (command, got, want))


gdb.execute("break fixture_stop")
gdb.execute("continue")
fake = os.path.join(HERE, "fake_plugin.py")
fresh = "; the next rimu command starts a fresh plugin"

# (mode, the error GDB shows)
MISBEHAVIOUR = [
    ("crash", "rimu: the plugin ended by signal SIGSEGV" + fresh),
    ("hang", "rimu: the plugin did not answer within 1 s and was ended" + fresh),
    ("garbage", "rimu: the plugin wrote something that is not a JSON object: "
                "'Segmentation fault in a text that is not JSON}\\n'" + fresh),
    ("braces", "rimu: the plugin answered OSA_Client_OsaInit with text that is not JSON: "
               "{\"jsonrpc\": \"2.0\", not json}" + fresh),
    ("no-status", "rimu: the plugin answered OSA_Client_OsaInit without a result status: "
                  "{\"jsonrpc\":\"2.0\",\"result\":{\"answer\":42},\"id\":0}" + fresh),
]
gdb.execute("set rimu timeout 1")
for mode, want in MISBEHAVIOUR:
    os.environ["RIMU_FAKE_MODE"] = mode
    gdb.execute("set rimu plugin %s" % fake)
    expect("rimu tasks", want)
    # The session goes on: GDB still reads the target.
    if int(gdb.parse_and_eval("sample.x")) != 1:
        failures.append("after %s GDB no longer reads the target" % mode)

# The real plugin, as a child and in-process, starts fresh after the faults. The fixture has
# no kernel: TargetInit is refused with the plugin's own message.
refused = "rimu: the plugin cannot show the kernel here (TargetInit answered 1)"
gdb.execute("set rimu timeout 10")
gdb.execute("set rimu plugin %s" % os.environ["RIMU_OSA_PLUGIN"])
gdb.execute("set rimu library %s" % os.environ["RIMU_OSA_LIBRARY"])
hostings = ["child", "in-process"] if os.environ.get("RIMU_GDB_IN_PROCESS", "1") == "1" \
    else ["child"]
for hosting in hostings:
    gdb.execute("set rimu hosting %s" % hosting)
    shown = gdb.execute("rimu status", to_string=True)
    try:
        gdb.execute("rimu tasks", to_string=True)
    except gdb.error as e:
        if str(e) != refused:
            failures.append("%s: %r" % (hosting, str(e)))
    from rimu_bridge import commands
    messages = commands.BRIDGE.session.host.messages
    want = [(2, "Error: Unable to find OSA kernel version.  OSA requires\n"
                "       the kernel to be built with symbol information.\n")]
    if messages != want:
        failures.append("%s: messages %r" % (hosting, messages))

# Bad input from the user.
BAD_INPUT = [
    ("rimu objects nosuch", "rimu objects: unknown object type nosuch (one of tasks, timers, "
     "mutexes, semaphores, queues, event-flags, block-pools, memory-pools)"),
    ("rimu objects tasks timers", "rimu objects: one object type at most"),
    ("rimu regs", "rimu regs: name one task (its address or its name)"),
    ("rimu bt", "rimu bt: name one task (its address or its name)"),
    ("rimu tasks extra", "rimu tasks: unexpected extra"),
    ("rimu record", "rimu record: give a file name, or stop"),
    ("rimu record /nonexistent/folder/x.rec",
     "rimu record: cannot write /nonexistent/folder/x.rec: No such file or directory"),
]
for command, want in BAD_INPUT:
    expect(command, want)

# A running target (the last check: GDB ends with the target still running).
gdb.execute("delete")
gdb.execute("continue &")
expect("rimu tasks", "rimu: the target is running; stop it first")

for line in failures:
    print("FAIL", line)
print("robustness: %d failures" % len(failures))
sys.stdout.flush()
# GDB cannot quit or kill while an all-stop remote target runs and no event loop turns inside
# this script: end the plugin session, then the emulator this GDB started (a running QEMU does
# not end when its pipe closes), then the process.
commands.BRIDGE.end_session()


def end_own_emulators():
    """Ends the qemu-system-arm processes whose parent is this GDB, by their process id."""
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read()
        except OSError:
            continue
        name = fields[fields.find("(") + 1:fields.rfind(")")]
        parent = int(fields[fields.rfind(")") + 2:].split()[1])
        if parent == me and name.startswith("qemu-system"):
            try:
                os.kill(int(entry), signal.SIGKILL)
            except OSError:
                pass


end_own_emulators()
os._exit(1 if failures else 0)
