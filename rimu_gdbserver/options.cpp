// rimu-gdbserver's command line.
#include "rimu_gdbserver/options.h"

#include <cstdlib>

namespace rimugdb {

const char kUsage[] =
    "Usage: rimu-gdbserver --elf FILE (--remote '| COMMAND ARGS...' | --remote HOST:PORT |\n"
    "                      --core FILE | --ram ADDRESS:FILE... --regs FILE)\n"
    "                      [--listen [HOST:]PORT [--once]] [--plugin PATH] [--timeout SECONDS]\n"
    "                      [--ram-region ADDRESS:SIZE]...\n"
    "A GDB remote-protocol server that shows every rimu task as a thread; everything else\n"
    "goes to the upstream stub. Without --listen, GDB talks on standard input and output:\n"
    "  (gdb) target remote | rimu-gdbserver --elf app.elf --remote '| qemu-system-arm ... -gdb "
    "stdio'\n"
    "  --elf FILE          the program the target runs (its debug information and code)\n"
    "  --remote WHERE      the upstream stub: '| COMMAND' (started without a shell) or HOST:PORT\n"
    "  --core FILE         serve a dump of a stopped target (an ELF core file) instead\n"
    "  --ram ADDRESS:FILE  serve raw memory images (repeat for more) with the registers of\n"
    "  --regs FILE         GDB's \"info all-registers\" text\n"
    "  --ram-region A:SIZE memory that monitor rimu dump saves besides the program's RAM\n"
    "  --listen [H:]PORT   serve GDB over TCP on PORT (host 127.0.0.1 unless H is given), one\n"
    "                      GDB at a time, waiting for the next after each\n"
    "  --once              with --listen: end when the first GDB disconnects\n"
    "  --plugin PATH       run the plugin executable PATH as a child process (default: the\n"
    "                      plugin linked into this program)\n"
    "  --timeout SECONDS   how long the stub and the plugin may take to answer (default 5)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 after a detach, a kill, the program's exit or the last GDB; 1 when the stub\n"
    "closed, hung or broke the protocol (GDB is told why before its connection ends); 2 for a\n"
    "usage error; 3 when the program, the stub, the dump, the plugin or the --listen address\n"
    "cannot be used.\n";

namespace {

// "--name VALUE" or "--name=VALUE".
bool takeValue(const std::vector<std::string> &args, size_t *i, const std::string &name,
               std::string *value, bool *matched, std::string *error) {
    const std::string &arg = args[*i];
    *matched = false;
    if (arg == name) {
        *matched = true;
        if (*i + 1 >= args.size()) {
            *error = name + " needs a value";
            return false;
        }
        *value = args[++*i];
        return true;
    }
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        *matched = true;
        *value = arg.substr(name.size() + 1);
        return true;
    }
    return true;
}

} // namespace

bool parseOptions(const std::vector<std::string> &args, Options *options, std::string *error) {
    std::string listen;
    std::string timeout;
    struct ValueOption {
        const char *name;
        std::string *value;
    };
    const ValueOption valueOptions[] = {
        {"--elf", &options->elf},       {"--remote", &options->remote}, {"--listen", &listen},
        {"--plugin", &options->plugin}, {"--timeout", &timeout},        {"--core", &options->core},
        {"--regs", &options->regs},
    };
    // Options that may come more than once.
    struct ListOption {
        const char *name;
        std::vector<std::string> *values;
    };
    const ListOption listOptions[] = {{"--ram", &options->ram},
                                      {"--ram-region", &options->ramRegions}};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options->help = true;
            continue;
        }
        if (arg == "--version") {
            options->version = true;
            continue;
        }
        if (arg == "--once") {
            options->once = true;
            continue;
        }
        bool matched = false;
        for (const ListOption &o : listOptions) {
            std::string value;
            if (!takeValue(args, &i, o.name, &value, &matched, error)) {
                return false;
            }
            if (matched) {
                o.values->push_back(value);
                break;
            }
        }
        for (const ValueOption &o : valueOptions) {
            if (matched) {
                break;
            }
            if (!takeValue(args, &i, o.name, o.value, &matched, error)) {
                return false;
            }
            if (matched) {
                break;
            }
        }
        if (!matched) {
            *error = "unknown option " + arg;
            return false;
        }
    }
    if (options->help || options->version) {
        return true;
    }
    int sources = (options->remote.empty() ? 0 : 1) + (options->core.empty() ? 0 : 1) +
                  (options->ram.empty() ? 0 : 1);
    if (options->elf.empty() || sources != 1) {
        *error = "--elf and one of --remote, --core or --ram are required";
        return false;
    }
    if (options->ram.empty() != options->regs.empty()) {
        *error = "--ram and --regs go together";
        return false;
    }
    if (!listen.empty()) {
        size_t colon = listen.rfind(':');
        options->listenHost = colon == std::string::npos ? "127.0.0.1" : listen.substr(0, colon);
        options->listenPort = colon == std::string::npos ? listen : listen.substr(colon + 1);
        if (options->listenHost.empty()) {
            options->listenHost = "127.0.0.1";
        }
        char *end = nullptr;
        long port = std::strtol(options->listenPort.c_str(), &end, 10);
        if (options->listenPort.empty() || *end != '\0' || port < 0 || port > 65535) {
            *error = "--listen needs [HOST:]PORT, not " + listen;
            return false;
        }
    } else if (options->once) {
        *error = "--once goes with --listen";
        return false;
    }
    if (!timeout.empty()) {
        char *end = nullptr;
        double seconds = std::strtod(timeout.c_str(), &end);
        if (*end != '\0' || seconds <= 0 || seconds > 3600) {
            *error = "--timeout needs a number of seconds, not " + timeout;
            return false;
        }
        options->timeoutMs = static_cast<int>(seconds * 1000);
    }
    return true;
}

} // namespace rimugdb
