"""The VS Code launch configurations of rimu_gdbserver/vscode/launch.json and the task of
tasks.json that starts the server for those that connect to a port: the settings each IDE
extension needs (cppdbg: GDB/MI with gdb-multiarch, the server behind a pipe or at the task's
port, no run command after connecting; Cortex-Debug: an external server at the task's port;
Eclipse CDT's adapter: the server it starts on a free port and the pattern that finds the port,
or the task's port), QEMU's arguments as the test kernel's runs use them, and the QEMU
configuration's own commands run through GDB/MI as the IDE sends them, listing every task.

Usage: vscode_test.py SOURCE_DIR BUILD_DIR (plain Python 3). Exit status 0 when every check
passed."""

import json
import os
import re
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "firmware"))
import scenarios  # noqa: E402
from mi import Mi  # noqa: E402

SOURCE, BUILD = sys.argv[1], sys.argv[2]
failures = []


def check(label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


with open(os.path.join(HERE, "..", "vscode", "launch.json")) as f:
    document = json.load(f)
with open(os.path.join(HERE, "..", "vscode", "tasks.json")) as f:
    tasks = {t["label"]: t for t in json.load(f)["tasks"]}
configurations = document["configurations"]
SERVER_PATH = "${workspaceFolder}/build/rimu_gdbserver/rimu-gdbserver"


def qemu_command(name, remote, program):
    check("%s: QEMU's command" % name, shlex.split(remote[1:]),
          ["qemu-system-arm"] + scenarios.QEMU_ARGS + ["-S", "-gdb", "stdio", "-kernel", program])


def server_options(name, words, program):
    options = dict(zip(words[0::2], words[1::2]))
    check("%s: --elf" % name, options.get("--elf"), program)
    remote = options.get("--remote", "")
    if remote.startswith("|"):
        qemu_command(name, remote, program)
    else:
        host, _, port = remote.rpartition(":")
        check("%s: --remote HOST:PORT" % name, bool(host) and port.isdigit(), True)
    return options


def listening_task(name, config, port):
    """The task that starts the server before the IDE connects: --listen on the port."""
    task = tasks.get(config.get("preLaunchTask"))
    check("%s: the server's task" % name, task is not None, True)
    if task:
        check("%s: the task runs the server" % name, task["command"], SERVER_PATH)
        options = server_options(name, task["args"], config.get("program",
                                                                 config.get("executable")))
        check("%s: the task listens on the port" % name, options.get("--listen"), port)
        check("%s: the task waits for the server" % name,
              bool(re.search(task["problemMatcher"]["background"]["endsPattern"],
                             "rimu-gdbserver: listening on 127.0.0.1:%s" % port)), True)


def check_cppdbg(name, config):
    for key, want in (("type", "cppdbg"), ("request", "launch"), ("MIMode", "gdb"),
                      ("miDebuggerPath", "gdb-multiarch"), ("stopAtEntry", False),
                      ("launchCompleteCommand", "None")):
        check("%s: %s" % (name, key), config.get(key), want)
    program = config["program"]
    if "miDebuggerServerAddress" in config:
        listening_task(name, config, config["miDebuggerServerAddress"].rpartition(":")[2])
        return
    commands = [c["text"] for c in config["customLaunchSetupCommands"]]
    check("%s: loads the program" % name, commands[0], "file " + program)
    target = commands[-1]
    check("%s: the server behind a pipe" % name, target.startswith("target remote | "), True)
    words = shlex.split(target[len("target remote | "):])
    check("%s: the server" % name, words[0], SERVER_PATH)
    server_options(name, words[1:], program)


def check_cortex_debug(name, config):
    for key, want in (("servertype", "external"), ("gdbPath", "gdb-multiarch")):
        check("%s: %s" % (name, key), config.get(key), want)
    host, _, port = config["gdbTarget"].rpartition(":")
    listening_task(name, config, port)


def check_gdbtarget(name, config):
    check("%s: gdb" % name, config.get("gdb"), "gdb-multiarch")
    target = config["target"]
    if config["request"] == "attach":
        listening_task(name, config, target["port"])
        return
    check("%s: the server" % name, target["server"], SERVER_PATH)
    options = server_options(name, target["serverParameters"], config["program"])
    check("%s: a free port" % name, options.get("--listen"), "127.0.0.1:0")
    found = re.search(target["serverPortRegExp"], "rimu-gdbserver: listening on 127.0.0.1:40123\n")
    check("%s: the port found in the server's line" % name, found and found.group(1), "40123")


CHECKS = {"cppdbg": check_cppdbg, "cortex-debug": check_cortex_debug,
          "gdbtarget": check_gdbtarget}
check("configurations", sorted(c["type"] for c in configurations),
      ["cortex-debug"] * 2 + ["cppdbg"] * 3 + ["gdbtarget"] * 2)
for config in configurations:
    CHECKS[config["type"]](config["name"], config)


def expand(text):
    return text.replace("${workspaceFolder}/build", BUILD).replace("${workspaceFolder}", SOURCE)


# The QEMU configuration as VS Code runs it: its commands through GDB/MI, then a stop. (The
# Eclipse CDT adapter's launch configuration runs in dap_test.py.)
config = configurations[0]
program = expand(config["program"])
build = os.path.splitext(os.path.basename(program))[0]
mi = Mi([config["miDebuggerPath"], "-i", "mi", "-nx", "-q"])
for command in config["customLaunchSetupCommands"]:
    mi.run("-interpreter-exec console %s" % json.dumps(expand(command["text"])))
mi.run("-break-insert rimu_stop_task_level")
mi.resume("-exec-continue")
_, info = mi.run("-thread-info")
names = sorted(t.get("name") for t in info["threads"])
check("tasks in the IDE's thread list", names, sorted(t["name"] for t in scenarios.tasks(build)))
mi.close()

for line in failures:
    print("FAIL", line)
print("gdbserver VS Code configuration: %d failures" % len(failures))
sys.exit(1 if failures else 0)
