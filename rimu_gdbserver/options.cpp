// rimu-gdbserver's command line.
#include "rimu_gdbserver/options.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "host/access/rsp_client.h"
#include "host/cli/exit_status.h"

namespace rimugdb {

namespace {

// Turns the argument words into a filled Options or a one-line error. kCommand ties the option and
// status tables to the shared command-line reader; parseOptions runs that reader, sorts the given
// options by OptionCode into Options, then checks how they combine. Two helpers take the harder
// values: checkRemoteCommand tidies a '|' command in place, and parseListen splits the TCP
// address. The --listen and --timeout values stay plain text until the whole list has been read.
enum OptionCode {
    kOptElf,
    kOptRemote,
    kOptCore,
    kOptRam,
    kOptRegs,
    kOptRamRegion,
    kOptListen,
    kOptOnce,
    kOptPlugin,
    kOptTimeout,
};

// A new option needs a code in the enum, a row here and a case in parseOptions. Without the case
// its value reaches the default branch and is dropped without an error.
const rimuhost::OptionEntry kOptions[] = {
    {"elf", "FILE", "the program the target runs (its debug information and code)", kOptElf},
    {"remote", "WHERE", "the upstream stub: '| COMMAND' (started without a shell) or HOST:PORT",
     kOptRemote},
    {"core", "FILE", "serve a dump of a stopped target (an ELF core file) instead", kOptCore},
    {"ram", "ADDRESS:FILE", "serve raw memory images (repeat for more) with the registers of",
     kOptRam},
    {"regs", "FILE", "GDB's \"info all-registers\" text", kOptRegs},
    {"ram-region", "A:SIZE", "memory that monitor rimu dump saves besides the program's RAM",
     kOptRamRegion},
    {"listen", "[H:]PORT",
     "serve GDB over TCP on PORT (host 127.0.0.1 unless H is given; an\n"
     "IPv6 address in brackets: [::1]:PORT), one GDB at a time, waiting\n"
     "for the next after each",
     kOptListen},
    {"once", nullptr, "with --listen: end when the first GDB disconnects", kOptOnce},
    {"plugin", "PATH",
     "run the plugin executable PATH as a child process (default: the\n"
     "plugin linked into this program)",
     kOptPlugin},
    {"timeout", "SECONDS", "how long the stub and the plugin may take to answer (default 5)",
     kOptTimeout},
};

const rimuhost::ExitStatusText kStatuses[] = {
    {rimuhost::kExitOk, "GDB detached or quit (or the program ended, or the last GDB went)"},
    {rimuhost::kExitUsage, "a usage error"},
    {rimuhost::kExitNoPlugin, "the plugin cannot be started"},
    {rimuhost::kExitBadProgram, "the program cannot be used"},
    {rimuhost::kExitBadTarget,
     "the dump or the stub cannot be used, or the stub was lost (it closed, broke the protocol "
     "or stopped answering; GDB is told why before its connection ends)"},
    {rimuhost::kExitCannotListen, "the --listen address cannot be used"},
};

} // namespace

// The header's extern declaration gives this const object external linkage, while the tables it
// points to stay private to the unnamed namespace. std::size keeps the two counts in step when
// rows are added.
const rimuhost::CommandDescription kCommand = {
    "rimu-gdbserver",
    "rimu-gdbserver 1.0\n",
    "Usage: rimu-gdbserver --elf FILE (--remote '| COMMAND ARGS...' | --remote HOST:PORT |\n"
    "                      --core FILE | --ram ADDRESS:FILE... --regs FILE)\n"
    "                      [--listen [HOST:]PORT [--once]] [--plugin PATH] [--timeout SECONDS]\n"
    "                      [--ram-region ADDRESS:SIZE]...\n"
    "A GDB remote-protocol server that shows every rimu task as a thread; everything else\n"
    "goes to the upstream stub. Without --listen, GDB talks on standard input and output:\n"
    "  (gdb) target remote | rimu-gdbserver --elf app.elf --remote '| qemu-system-arm ... -gdb "
    "stdio'\n"
    "\n"
    "Options (a value follows as --name value or --name=value):\n",
    kOptions,
    std::size(kOptions),
    22,
    kStatuses,
    std::size(kStatuses),
    "",
    false,
};

namespace {

// Words of a shell command line that only a shell understands.
bool isShellSyntax(const std::string &word) {
    // An operator must be the whole word, so "&&" standing alone is refused while an argument such
    // as "a=1&b=2" passes.
    static const char *const kOperators[] = {"|", "||", "&", "&&", ";", "(", ")"};
    for (const char *op : kOperators) {
        if (word == op) {
            return true;
        }
    }
    // Redirections start a word; substitutions may sit anywhere in one.
    static const char *const kStarts[] = {">", "<", "1>", "2>", "&>"};
    for (const char *start : kStarts) {
        // Compares only as many characters as the operator has, so "2>/dev/null" matches "2>" and
        // a word shorter than the operator cannot match.
        if (word.compare(0, std::strlen(start), start) == 0) {
            return true;
        }
    }
    return word.find("$(") != std::string::npos || word.find('`') != std::string::npos;
}

// "| COMMAND": started without a shell. A leading "exec" (the habit from shells) is dropped;
// other shell syntax is a usage error that says so.
bool checkRemoteCommand(std::string *remote, std::string *error) {
    // An empty value (the source is --core or --ram) and HOST:PORT have nothing to check here and
    // pass unchanged.
    if (remote->empty() || (*remote)[0] != '|') {
        return true;
    }
    std::vector<std::string> words;
    std::string splitError;
    // The words serve only for the checks below. What is kept in *remote is still the command
    // text, not the split words.
    if (!rimuhost::splitCommandWords(std::string_view(*remote).substr(1), &words, &splitError)) {
        *error = "--remote: " + splitError;
        return false;
    }
    for (const std::string &word : words) {
        if (isShellSyntax(word)) {
            *error = "--remote: \"" + word +
                     "\" is shell syntax, but the command runs without a shell (use '| sh -c "
                     "\"...\"' for one)";
            return false;
        }
    }
    // Cuts "exec" out of the raw text: in "| exec qemu -S" start is 2 and rest is 7, which leaves
    // "| qemu -S". The raw text is compared as well as the first word because the cut counts raw
    // characters; an exec written in another way stays. Requiring a second word means there is
    // something left to run after the cut.
    size_t start = remote->find_first_not_of(" \t", 1);
    if (words.size() > 1 && words[0] == "exec" && remote->compare(start, 4, "exec") == 0) {
        size_t rest = remote->find_first_not_of(" \t", start + 4);
        *remote = "| " + remote->substr(rest);
    }
    return true;
}

// [HOST:]PORT, the host 127.0.0.1 when none is given, an IPv6 address without its brackets.
bool parseListen(const std::string &listen, Options *options, std::string *error) {
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:2331"
    // gives host "[::1]" and port "2331". Without a colon the whole value is the port.
    size_t colon = listen.rfind(':');
    std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
    std::string port = colon == std::string::npos ? listen : listen.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    char *end = nullptr;
    long number = std::strtol(port.c_str(), &end, 10);
    // An empty port needs its own test, because strtol then stops at the terminating zero just as
    // it does after a good number. A number too large for long comes back as LONG_MAX and fails
    // the range check. A bracket still in the host means the pair was incomplete, as in
    // "[::1:2331".
    if (port.empty() || *end != '\0' || number < 0 || number > 65535 ||
        host.find_first_of("[]") != std::string::npos) {
        *error = "--listen needs [HOST:]PORT, not " + listen;
        return false;
    }
    // The port is stored as the text given; the number served only for the range check. An empty
    // host, as in ":2331", also becomes 127.0.0.1.
    options->listenHost = host.empty() ? "127.0.0.1" : host;
    options->listenPort = port;
    return true;
}

} // namespace

// Fills *options as it goes, so after a false return it may hold some of the values and should not
// be used. The checks run in order and the first failure decides the message.
bool parseOptions(const std::vector<std::string> &args, Options *options, std::string *error) {
    std::vector<rimuhost::GivenOption> given;
    switch (rimuhost::readCommandLine(kCommand, args, &given, nullptr, error)) {
    case rimuhost::CommandLineAsk::WrongUse:
        return false;
    // Help and version return true before the required options are checked, so they work without
    // --elf. The caller has to look at these two flags before it uses the other fields.
    case rimuhost::CommandLineAsk::Help:
        options->help = true;
        return true;
    case rimuhost::CommandLineAsk::Version:
        options->version = true;
        return true;
    case rimuhost::CommandLineAsk::Run:
        break;
    }
    std::string listen;
    std::string timeout;
    for (const rimuhost::GivenOption &option : given) {
        switch (option.code) {
        case kOptElf:
            options->elf = option.value;
            break;
        case kOptRemote:
            options->remote = option.value;
            break;
        case kOptCore:
            options->core = option.value;
            break;
        case kOptRam:
            options->ram.push_back(option.value);
            break;
        case kOptRegs:
            options->regs = option.value;
            break;
        case kOptRamRegion: {
            rimuhost::DumpRegion region;
            std::string why;
            if (!rimuhost::parseDumpRegion(option.value, &region, &why)) {
                *error = "--ram-region: " + why; // why names the value
                return false;
            }
            options->ramRegions.push_back(region);
            break;
        }
        case kOptListen:
            listen = option.value;
            break;
        case kOptOnce:
            options->once = true;
            break;
        case kOptPlugin:
            options->plugin = option.value;
            break;
        case kOptTimeout:
            timeout = option.value;
            break;
        default:
            break;
        }
    }
    // Counts the kinds of source, not the values: three --ram images are one source, while --core
    // together with --ram makes two and is refused.
    int sources = (options->remote.empty() ? 0 : 1) + (options->core.empty() ? 0 : 1) +
                  (options->ram.empty() ? 0 : 1);
    if (options->elf.empty() || sources != 1) {
        *error = "--elf and one of --remote, --core or --ram are required";
        return false;
    }
    // May rewrite options->remote, so it works on the stored string and not on a copy.
    if (!checkRemoteCommand(&options->remote, error)) {
        return false;
    }
    // Either one without the other is an error. This also catches --regs beside --core or
    // --remote, which the source count above does not look at.
    if (options->ram.empty() != options->regs.empty()) {
        *error = "--ram and --regs go together";
        return false;
    }
    if (!listen.empty()) {
        if (!parseListen(listen, options, error)) {
            return false;
        }
    } else if (options->once) {
        *error = "--once goes with --listen";
        return false;
    }
    if (!timeout.empty()) {
        char *end = nullptr;
        // Fractions are allowed. Text that is no number, such as "abc", leaves end at its first
        // character and is refused, as is a number with a unit, such as "5s".
        double seconds = std::strtod(timeout.c_str(), &end);
        if (*end != '\0' || seconds <= 0 || seconds > 3600) {
            *error = "--timeout needs a number of seconds, not " + timeout;
            return false;
        }
        // Drops what is left below a millisecond: 2.5 becomes 2500 and 1.2345 becomes 1234. The
        // upper limit of 3600 seconds gives 3600000, well within int.
        options->timeoutMs = static_cast<int>(seconds * 1000);
    }
    return true;
}

} // namespace rimugdb
