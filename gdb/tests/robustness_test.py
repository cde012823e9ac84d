"""A plugin that crashes, hangs or answers garbage, files that are no plugin, Ctrl-C, the event
log, settings and bad user input: one clear line each, and the GDB session goes on with a fresh
plugin."""

import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import time

import gdb

HERE = os.path.dirname(os.path.abspath(__file__))
gdb.execute("source %s" % os.path.join(HERE, "..", "rimu.py"))
from rimu_bridge import commands  # noqa: E402

failures = []
PLUGIN, LIBRARY = os.environ["RIMU_OSA_PLUGIN"], os.environ["RIMU_OSA_LIBRARY"]
PROGRAM = gdb.current_progspace().filename
IN_PROCESS = os.environ.get("RIMU_GDB_IN_PROCESS", "1") == "1"
HOSTINGS = ["child", "in-process"] if IN_PROCESS else ["child"]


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


def check(label, got, want):
    if got != want:
        failures.append("%s:\n  got  %r\n  want %r" % (label, got, want))


def expect(command, want):
    check(command, error_of(command), want)


def use(plugin=PLUGIN, hosting="child", timeout="60", mode=None):
    if mode:
        os.environ["RIMU_FAKE_MODE"] = mode
    gdb.execute("set rimu hosting %s" % hosting)
    gdb.execute("set rimu timeout %s" % timeout)
    gdb.execute("set rimu plugin %s" % plugin)
    gdb.execute("set rimu library %s" % LIBRARY)


def temporary_copies():
    return sorted(n for n in os.listdir(tempfile.gettempdir()) if n.startswith("rimu_osa-"))


gdb.execute("break fixture_stop")
gdb.execute("continue")
fake = os.path.join(HERE, "fake_plugin.py")
fresh = "; the next rimu command starts a fresh plugin"

# Plugins that misbehave, and files that are no plugin: (plugin, fake mode, time-out, the error
# GDB shows). Only the hangs wait for the time-out; the others have time for a slow start of
# the fake plugin on a loaded machine.
MISBEHAVIOUR = [
    (fake, "crash", "60", "rimu: the plugin ended by signal SIGSEGV before it answered anything "
                          "(is %s the plugin's executable, rimu_osa?)%s" % (fake, fresh)),
    (fake, "hang", "1", "rimu: the plugin %s did not answer within 1 s and was ended%s"
                        % (fake, fresh)),
    (fake, "unfinished", "1", "rimu: the plugin %s did not answer within 1 s and was ended; it "
                              "wrote '{\"jsonrpc\": \"2.0\", \"result\":', no whole message%s"
                              % (fake, fresh)),
    (fake, "complains", "1", "rimu: the plugin %s did not answer within 1 s and was ended; on "
                             "its error stream: fake_plugin: no licence for this host%s"
                             % (fake, fresh)),
    (fake, "garbage", "60", "rimu: the plugin wrote something that is not a JSON object: "
                            "'Segmentation fault in a text that is not JSON}\\n'" + fresh),
    (fake, "braces", "60", "rimu: the plugin answered OSA_Client_OsaInit with text that is not "
                           "JSON: {\"jsonrpc\": \"2.0\", not json}" + fresh),
    (fake, "no-status", "60", "rimu: the plugin answered OSA_Client_OsaInit without a result "
                              "status: {\"jsonrpc\":\"2.0\",\"result\":{\"answer\":42},\"id\":0}"
                              + fresh),
    ("/bin/cat", None, "60", "rimu: /bin/cat is no rimu plugin: it sent GDB's own request "
                             "OSA_Client_OsaInit back" + fresh),
    (LIBRARY, None, "60", "rimu: the plugin %s is a shared library: set rimu plugin to the "
                          "plugin's executable (rimu_osa), or load the library with set rimu "
                          "hosting in-process%s" % (LIBRARY, fresh)),
    (os.path.join(HERE, "fixture.c"), None, "60", "rimu: the plugin %s is not executable%s"
                                                  % (os.path.join(HERE, "fixture.c"), fresh)),
    ("/nonexistent/rimu_osa", None, "60", "rimu: there is no plugin /nonexistent/rimu_osa"
                                          + fresh),
]
for plugin, mode, timeout, want in MISBEHAVIOUR:
    use(plugin, timeout=timeout, mode=mode)
    expect("rimu tasks", want)
    # The session goes on: GDB still reads the target.
    if int(gdb.parse_and_eval("sample.x")) != 1:
        failures.append("after %s GDB no longer reads the target" % mode)

# Libraries that are no plugin library: one line naming the file, no copy left behind.
if IN_PROCESS:
    libc = [p for p in ("/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6")
            if os.path.isfile(p)][:1]
    copies = temporary_copies()
    BAD_LIBRARIES = [(path, "rimu: %s is no rimu plugin library: it has no "
                            "OSA_Client_CmdParser%s" % (path, fresh)) for path in libc] + [
        (os.path.join(HERE, "fixture.c"), "rimu: cannot load the plugin library %s: %s: "
         "invalid ELF header%s" % ((os.path.join(HERE, "fixture.c"),) * 2 + (fresh,))),
        ("/nonexistent/librimu_osa.so", "rimu: there is no plugin library "
                                        "/nonexistent/librimu_osa.so" + fresh),
    ]
    gdb.execute("set rimu hosting in-process")
    for path, want in BAD_LIBRARIES:
        gdb.execute("set rimu library %s" % path)
        expect("rimu tasks", want)
    check("temporary copies left", temporary_copies(), copies)
    gdb.execute("set rimu library %s" % LIBRARY)

# Ctrl-C while a plugin hangs without a time-out: one line at once, the plugin's process ended
# (by its id), and the next commands neither wait nor fail.
use(fake, timeout="unlimited", mode="hang")
timer = threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT))
timer.start()
got = error_of("rimu tasks")
timer.join()
pid = int(got.split("(process ")[1].split(")")[0]) if got and "(process " in got else None
check("Ctrl-C", got, "rimu: interrupted; the plugin (process %s) was ended, the next rimu "
                     "command starts a fresh one" % pid)
try:
    os.kill(pid or 0x7FFFFFFF, 0)
    failures.append("Ctrl-C: the plugin's process %s is still there" % pid)
except OSError:
    pass
started = time.monotonic()
gdb.execute("set rimu timeout 60")
gdb.execute("rimu status", to_string=True)
check("the setting after Ctrl-C is quick", time.monotonic() - started < 1, True)

# The real plugin, as a child and in-process. The fixture has no kernel: TargetInit is refused,
# the bridge says so before the plugin's own message, which is in the error text too (a script
# that captures the output loses everything else) and, with --json, in the document.
plugin_said = ("Error: Unable to find OSA kernel version.  OSA requires\n"
               "       the kernel to be built with symbol information.\n")
refused = ("rimu: no rimu kernel in %s (TargetInit answered 1): Error: Unable to find OSA "
           "kernel version. OSA requires the kernel to be built with symbol information."
           % PROGRAM)
for hosting in HOSTINGS:
    use(hosting=hosting)
    expect("rimu tasks", refused)
    check("%s: messages" % hosting, commands.BRIDGE.session.host.messages, [(2, plugin_said)])
    document = json.loads(gdb.execute("rimu tasks --json", to_string=True).splitlines()[-1])
    check("%s: --json" % hosting, document,
          {"error": refused, "messages": [{"kind": "Error", "message_type": 2,
                                           "text": plugin_said.rstrip("\n")}]})

# A fault of the bridge's own code while it answers the plugin is no refusal: the command says
# so, and rimu status counts it apart.
use()
target = commands.BRIDGE.target
evaluate = target.evaluate
target.evaluate = lambda text: 1 // 0
try:
    got = error_of("rimu tasks")
finally:
    target.evaluate = evaluate
check("an internal error is named: %r" % got, got is not None and got.startswith(
    "rimu: no rimu kernel in") and "1 host service failed inside the bridge (last: "
    "OSA_Service_ExpressionEval: ZeroDivisionError: integer division or modulo by zero" in got,
    True)
status = json.loads(gdb.execute("rimu status --json", to_string=True))
check("status counts internal errors", status["internal_errors"] > 0, True)
check("status keeps the last", (status["last_internal_error"] or "").startswith(
    "OSA_Service_ExpressionEval: ZeroDivisionError"), True)

# The cache figures are the session's own.
gdb.execute("set rimu cache off")
error_of("rimu tasks")
status = json.loads(gdb.execute("rimu status --json", to_string=True))
check("no cache hits with the cache off", (status["cache"], status["memory_cache_hits"],
                                           status["evaluation_cache_hits"]), (False, 0, 0))
gdb.execute("set rimu cache on")

# The event log: written (child), or one line saying why not.
work = tempfile.mkdtemp(prefix="rimu_gdb_log_")
use()
gdb.execute("rimu log %s" % work, to_string=True)
written = [n for n in os.listdir(work) if n.startswith("rimu_osa-")]
check("event log written", len(written) == 1 and os.path.getsize(os.path.join(work, written[0]))
      > 0, True)
EVENT_LOG = [
    ("child", "/proc/nope",
     "rimu log: cannot make the folder /proc/nope: No such file or directory"),
    ("child", "/etc/passwd/sub",
     "rimu log: cannot make the folder /etc/passwd/sub: Not a directory"),
]
if IN_PROCESS:
    EVENT_LOG.append(("in-process", work + "/fresh", "rimu log: the plugin wrote no event log "
                      "into %s/fresh (it has logged nothing yet)" % work))
for hosting, folder, want in EVENT_LOG:
    use(hosting=hosting)
    expect("rimu log %s" % folder, want)
# A folder the plugin cannot write into: its own line, from its error stream (in-process, the
# process's), after a view so that it has logged something.
for hosting in HOSTINGS:
    use(hosting=hosting)
    error_of("rimu tasks")
    expect("rimu log /sys/kernel", "rimu log: the plugin wrote no event log into /sys/kernel: OSA "
           "plugin: Cannot write the event log: cannot create /sys/kernel/rimu_osa-%d-1.log: "
           "Permission denied" % commands.BRIDGE.session.plugin.pid)

# Settings: values the bridge cannot keep are refused, an empty file name searches again.
SETTINGS = [
    ("set rimu timeout 0.001", "rimu: the time-out is a number of seconds from 0.01 on "
                               "(fractions too), or 0 or unlimited for no limit; not 0.001"),
    ("set rimu timeout soon", "rimu: the time-out is a number of seconds from 0.01 on "
                              "(fractions too), or 0 or unlimited for no limit; not soon"),
    ("set rimu timeout 0.5", None),
]
for command, want in SETTINGS:
    expect(command, want)
SHOWN = [
    ("show rimu timeout", "A child plugin may take 0.5 s to answer.\n"),
    ("set rimu timeout 0", None),
    ("show rimu timeout", "A child plugin may take as long as it needs to answer.\n"),
    ("set rimu hosting in-process", None),
    ("show rimu hosting", "The plugin's library runs inside GDB (hosting in-process).\n"),
    ("set rimu hosting child", None),
    ("show rimu hosting", "The plugin runs as a child process (hosting child).\n"),
    ("set rimu plugin", None),
    ("show rimu plugin", 'The plugin executable is "%s".\n' % os.path.abspath(PLUGIN)),
]
for command, want in SHOWN:
    shown = gdb.execute(command, to_string=True)
    if want is not None:
        check(command, shown, want)
os.environ["RIMU_OSA_PLUGIN"] = "/nonexistent"
check("a missing plugin in the environment", commands.default_plugin()[1],
      "rimu: RIMU_OSA_PLUGIN names /nonexistent, which is not a file; it is not used")
os.environ["RIMU_OSA_PLUGIN"] = PLUGIN

# Bad input from the user: one rule for options and arguments in every command.
use()
BAD_INPUT = [
    ("rimu objects nosuch", "rimu objects: unknown object type nosuch (one of tasks, timers, "
     "mutexes, semaphores, queues, event-flags, block-pools, memory-pools)"),
    ("rimu objects tasks timers", "rimu objects: unexpected timers"),
    ("rimu regs", "rimu regs: name one task (its address or its name)"),
    ("rimu regs -1", "rimu regs: unknown option -1 (it takes --json)"),
    ("rimu bt", "rimu bt: name one task (its address or its name)"),
    ("rimu bt spin_fp --json", "rimu bt: unknown option --json (it takes no options)"),
    ("rimu tasks extra", "rimu tasks: unexpected extra"),
    ("rimu tasks --wide", "rimu tasks: unknown option --wide (it takes --json)"),
    ("rimu status --jsn", "rimu status: unknown option --jsn (it takes --json)"),
    ("rimu current now", "rimu current: unexpected now"),
    ("rimu record", "rimu record: give a file name, or stop"),
    ("rimu log", "rimu log: give a folder"),
    ("rimu record /nonexistent/folder/x.rec",
     "rimu record: cannot write /nonexistent/folder/x.rec: No such file or directory"),
]
for command, want in BAD_INPUT:
    expect(command, want)
COMPLETIONS = [
    ("rimu objects ev", ["rimu objects event-flags"]),
    ("rimu objects m", ["rimu objects memory-pools", "rimu objects mutexes"]),
    ("rimu tasks --j", ["rimu tasks --json"]),
]
for line, want in COMPLETIONS:
    check("complete %s" % line, gdb.execute("complete " + line, to_string=True).splitlines(),
          want)

# A running target (the last check: GDB ends with the target still running).
gdb.execute("delete")
gdb.execute("continue &")
expect("rimu tasks", "rimu: the target is running; stop it first")
expect("rimu log %s" % work, "rimu: the target is running; stop it first")

shutil.rmtree(work, ignore_errors=True)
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
