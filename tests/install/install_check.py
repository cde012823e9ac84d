#!/usr/bin/env python3
"""cmake --install into a temporary prefix, then every installed tool run from there.

The prefix holds each command, the plugin's library, the data files, the GDB bridge and a
manual page per command; each command prints its usage; the installed plugin plays an
examples/ recording back; the installed tarnsim hosts the installed plugin; each page renders
without a warning and has its sections, with every exit status its program defines; GDB loads
the installed bridge, which finds the installed plugin and library. Plain Python 3; the
arguments come from cmake/install.cmake. Exit status 0 when every check passed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The recording the installed plugin plays back.
RECORDING = "examples/demo_session.rec"
# The exit statuses of the host's commands, one table for all of them, and the sources of each
# program that name the ones it ends with (its kExit constants).
EXIT_TABLE = "host/cli/exit_status.h"
STATUS_SOURCES = {"tarnsim": ["tarnsim/main.cpp"], "rimu-view": ["rimu_view/main.cpp"],
                  "rimu-gdbserver": ["rimu_gdbserver/main.cpp", "rimu_gdbserver/options.cpp"],
                  "rimu-triage": ["rimu_triage/main.cpp"]}
HELP_ARGUMENT = {"rimu_osa": "-help"}
SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


def run(command, seconds=60, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=seconds, **kwargs)


def clean_environment():
    """The environment without the variables that point the bridge or tarnsim elsewhere."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("RIMU_")}
    env["PATH"] = "/usr/bin:/bin"
    return env


def page_statuses(page_text):
    """The statuses the EXIT STATUS section of a page lists."""
    section = page_text.split('.SH "EXIT STATUS"', 1)[-1].split("\n.SH ", 1)[0]
    return {int(n) for n in re.findall(r"^\.B (\d+)$", section, re.M)}


def program_statuses(source_dir, sources):
    """The statuses the program's sources end with: each kExit constant they name, numbered by
    the shared table."""
    with open(os.path.join(source_dir, EXIT_TABLE)) as f:
        table = {name: int(n) for name, n in
                 re.findall(r"constexpr int (kExit\w+) = (\d+);", f.read())}
    named = set()
    for source in sources:
        with open(os.path.join(source_dir, source)) as f:
            named |= set(re.findall(r"\b(kExit\w+)\b", f.read()))
    unknown = named - set(table)
    check(not unknown, "%s name exit statuses the table %s lacks: %s"
          % (", ".join(sources), EXIT_TABLE, sorted(unknown)))
    return {table[name] for name in named if name in table}


def check_files(args, prefix):
    expected = [os.path.join(args.bindir, c) for c in args.commands]
    expected.append(os.path.join(args.libdir, "librimu_osa.so"))
    share = os.path.join(args.datadir, "rimu_osa")
    expected += [os.path.join(share, f) for f in ("kernel_view_columns.json", "kernel_checks.json",
                                                   "host_registers.json", "cortex_m_exceptions.json",
                                                   "cortex_m_target.json", "gdb/rimu.py")]
    bridge = os.path.join(args.source, "gdb", "rimu_bridge")
    expected += [os.path.join(share, "gdb", "rimu_bridge", f) for f in sorted(os.listdir(bridge))
                 if f.endswith(".py")]
    expected += [os.path.join(args.mandir, "man1", p + ".1") for p in args.pages]
    for path in expected:
        check(os.path.isfile(os.path.join(prefix, path)), "installed: " + path)


def check_commands(args, prefix):
    for command in args.commands:
        path = os.path.join(prefix, args.bindir, command)
        result = run([path, HELP_ARGUMENT.get(command, "--help")], env=clean_environment())
        check(result.returncode == 0 and command in result.stdout.split("\n")[0],
              "%s prints its usage (status %d): %s" % (command, result.returncode,
                                                       result.stdout[:200] + result.stderr))
    plugin = os.path.join(prefix, args.bindir, "rimu_osa")
    result = run([plugin, "-file", os.path.join(args.source, RECORDING)])
    check(result.returncode == 0 and "Successfully played back" in result.stdout,
          "the installed plugin plays %s back (status %d): %s"
          % (RECORDING, result.returncode, result.stdout[-300:]))
    if "tarnsim" in args.commands:
        record = os.path.join(prefix, "tarnsim.rec")
        result = run([os.path.join(prefix, args.bindir, "tarnsim"), "--record", record],
                     env=clean_environment(), cwd=prefix)
        hosted = '"sharedLibPath":"%s"' % plugin
        check(result.returncode == 0 and os.path.isfile(record) and hosted in open(record).read(),
              "the installed tarnsim hosts the installed plugin %s (status %d): %s"
              % (plugin, result.returncode, result.stderr[-300:]))


def check_pages(args, prefix):
    for command in args.pages:
        page = os.path.join(prefix, args.mandir, "man1", command + ".1")
        if not os.path.isfile(page):
            continue
        text = open(page).read()
        if command in STATUS_SOURCES:
            missing = program_statuses(args.source, STATUS_SOURCES[command]) - \
                page_statuses(text)
            check(not missing, "%s's page lists its exit statuses %s" % (command, sorted(missing)))
        check(page_statuses(text), "%s's page lists exit statuses" % command)
        if args.groff:
            result = run([args.groff, "-man", "-Tutf8", "-ww", "-z", page])
            check(result.returncode == 0 and not result.stderr,
                  "%s's page renders without a warning: %s" % (command, result.stderr))
        if args.man:
            env = dict(clean_environment(), MANWIDTH="80", MAN_KEEP_FORMATTING="")
            result = run([args.man, "-l", page], env=env)
            shown = result.stdout
            check(result.returncode == 0 and all(s in shown for s in SECTIONS),
                  "man -l %s shows %s (status %d): %s" % (page, ", ".join(SECTIONS),
                                                          result.returncode, result.stderr))


def check_bridge(args, prefix):
    if not args.gdb:
        print("SKIP: the bridge in GDB (gdb-multiarch is missing; tools/setup.sh installs it)")
        return
    script = os.path.join(prefix, args.datadir, "rimu_osa", "gdb", "rimu.py")
    command = [args.gdb, "-nx", "-batch", "-ex", "source " + script, "-ex", "show rimu plugin",
               "-ex", "show rimu library", "-ex", "help rimu"]
    if args.timeout:
        command = [args.timeout, "-k", "5", "60"] + command
    result = run(command, seconds=90, env=clean_environment(), cwd=prefix)
    plugin = os.path.join(prefix, args.bindir, "rimu_osa")
    library = os.path.join(prefix, args.libdir, "librimu_osa.so")
    check(result.returncode == 0 and not result.stderr.strip(),
          "GDB sources the installed bridge (status %d): %s" % (result.returncode, result.stderr))
    check('The plugin executable is "%s".' % plugin in result.stdout,
          "the installed bridge finds the installed plugin: " + result.stdout)
    check('The plugin library is "%s".' % library in result.stdout,
          "the installed bridge finds the installed library: " + result.stdout)


def main():
    parser = argparse.ArgumentParser()
    for name in ("cmake", "build", "source", "bindir", "libdir", "datadir", "mandir", "gdb",
                 "timeout", "groff", "man"):
        parser.add_argument("--" + name, default="")
    parser.add_argument("--commands", nargs="*", default=[])
    parser.add_argument("--pages", nargs="*", default=[])
    args = parser.parse_args()
    for name in ("gdb", "timeout", "groff", "man"):  # a program CMake did not find
        if getattr(args, name).endswith("-NOTFOUND"):
            setattr(args, name, "")
    prefix = tempfile.mkdtemp(prefix="install_check_", dir=args.build)
    try:
        result = run([args.cmake, "--install", args.build, "--prefix", prefix], seconds=120)
        if not check(result.returncode == 0, "cmake --install: " + result.stdout + result.stderr):
            return 1
        check_files(args, prefix)
        check_commands(args, prefix)
        check_pages(args, prefix)
        check_bridge(args, prefix)
    finally:
        if not failures:
            shutil.rmtree(prefix)
    print("%d failures%s" % (len(failures), "" if not failures else "; the prefix is " + prefix))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
