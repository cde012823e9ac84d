// rimu-gdbserver's command line.
#pragma once

#include <string>
#include <vector>

namespace rimugdb {

struct Options {
    std::string elf;                     // --elf FILE: the program
    std::string remote;                  // --remote "| COMMAND" or HOST:PORT: the upstream stub
    std::string core;                    // --core FILE: serve a dump, an ELF core file
    std::vector<std::string> ram;        // --ram ADDRESS:FILE (repeated): serve raw memory images
    std::string regs;                    // --regs FILE: the registers that go with --ram
    std::vector<std::string> ramRegions; // --ram-region ADDRESS:SIZE: more for monitor rimu dump
    std::string listenHost; // --listen [HOST:]PORT: serve GDB over TCP (127.0.0.1 by default)
    std::string listenPort; // empty: GDB on standard input and output
    bool once = false;      // --once: end after the first GDB disconnects
    std::string plugin;     // --plugin PATH: host the plugin as a child process
    int timeoutMs = 5000;   // --timeout SECONDS: for each answer of the stub and the plugin
    bool help = false;
    bool version = false;
};

// False with *error (one line) for a usage error.
bool parseOptions(const std::vector<std::string> &args, Options *options, std::string *error);

extern const char kUsage[];

} // namespace rimugdb
