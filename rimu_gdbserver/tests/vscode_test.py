"""The VS Code launch configurations of rimu_gdbserver/vscode/launch.json: the settings an IDE
needs to use the server (GDB/MI with gdb-multiarch, the server as the target behind a pipe, no
run command after connecting), QEMU's arguments as the test kernel's runs use them, and the QEMU
configuration's own commands run through GDB/MI as the IDE sends them, listing every task.

Usage: vscode_test.py SOURCE_DIR BUILD_DIR (plain Python 3). Exit status 0 when every check
passed."""

import json
import os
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
configurations = document["configurations"]
check("configurations", len(configurations), 2)
for config in configurations:
    name = config["name"]
    for key, want in (("type", "cppdbg"), ("request", "launch"), ("MIMode", "gdb"),
                      ("miDebuggerPath", "gdb-multiarch"), ("stopAtEntry", False),
                      ("launchCompleteCommand", "None")):
        check("%s: %s" % (name, key), config.get(key), want)
    program = config["program"]
    commands = [c["text"] for c in config["customLaunchSetupCommands"]]
    check("%s: loads the program" % name, commands[0], "file " + program)
    target = commands[-1]
    check("%s: the server behind a pipe" % name, target.startswith("target remote | "), True)
    words = shlex.split(target[len("target remote | "):])
    check("%s: the server" % name, words[0], "${workspaceFolder}/build/rimu_gdbserver/rimu-gdbserver")
    options = dict(zip(words[1::2], words[2::2]))
    check("%s: --elf" % name, options.get("--elf"), program)
    remote = options.get("--remote", "")
    if remote.startswith("|"):
        check("%s: QEMU's command" % name, shlex.split(remote[1:]),
              ["qemu-system-arm"] + scenarios.QEMU_ARGS + ["-S", "-gdb", "stdio", "-kernel",
                                                          program])
    else:
        host, _, port = remote.rpartition(":")
        check("%s: --remote HOST:PORT" % name, bool(host) and port.isdigit(), True)


def expand(text):
    return text.replace("${workspaceFolder}/build", BUILD).replace("${workspaceFolder}", SOURCE)


# The QEMU configuration as VS Code runs it: its commands through GDB/MI, then a stop.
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
