// rimu-gdbserver's command line.
#pragma once

#include <string>
#include <vector>

#include "host/dump/core_dump.h"
#include "host/cli/command_line.h"

namespace rimugdb {

struct Options {
    std::string elf;              // --elf FILE: the program
    std::string remote;           // --remote "| COMMAND" or HOST:PORT: the upstream stub
    std::string core;             // --core FILE: serve a dump, an ELF core file
    std::vector<std::string> ram; // --ram ADDRESS:FILE (repeated): serve raw memory images
    std::string regs;             // --regs FILE: the registers that go with --ram
    std::vector<rimuhost::DumpRegion> ramRegions; // --ram-region ADDRESS:SIZE: more to dump
    std::string listenHost; // --listen [HOST:]PORT: serve GDB over TCP (127.0.0.1 by default;
                            // an IPv6 address in brackets, [::1]:PORT, is kept without them)
    std::string listenPort; // empty: GDB on standard input and output
    bool once = false;      // --once: end after the first GDB disconnects
    std::string plugin;     // --plugin PATH: host the plugin as a child process
    int timeoutMs = 5000;   // --timeout SECONDS: for each answer of the stub and the plugin
    bool help = false;
    bool version = false;
};

// False with *error (one line) for a usage error; every value is checked here, before anything
// is started.
bool parseOptions(const std::vector<std::string> &args, Options *options, std::string *error);

// The command's options, usage text and exit statuses.
extern const rimuhost::CommandDescription kCommand;

} // namespace rimugdb
