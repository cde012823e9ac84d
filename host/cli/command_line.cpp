// The command-line frame, counts, the view's width and the child plugin's end, as the host's
// commands take them.
#include "host/cli/command_line.h"

#include "host/cli/exit_status.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rimuhost {

namespace {

constexpr size_t kUsageWidth = 92;

// The text in lines of at most width columns, each after indent.
std::string wrapped(const std::string &text, size_t width, const std::string &indent) {
    std::string out;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        std::string word =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = indent;
        }
        line += (line.empty() || line == indent ? "" : " ") + word;
    }
    return out + line + "\n";
}

// The help lines of an option, the first beside its tag (or under it when the tag is long).
std::string optionLines(const OptionEntry &option, size_t column) {
    std::string tag = std::string("  --") + option.name;
    if (option.value != nullptr) {
        tag += std::string(" ") + option.value;
    }
    std::string out = tag;
    if (tag.size() + 1 > column) {
        out += "\n" + std::string(column, ' ');
    } else {
        out += std::string(column - tag.size(), ' ');
    }
    for (const char *c = option.help; *c != '\0'; ++c) {
        out += *c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, *c);
    }
    out += "\n";
    std::string more;
    if (option.more != nullptr && option.more(&more)) {
        out += more;
    }
    return out;
}

const OptionEntry *findOption(const CommandDescription &command, const std::string &name) {
    for (size_t i = 0; i < command.optionCount; ++i) {
        if (command.options[i].name != nullptr && name == command.options[i].name) {
            return &command.options[i];
        }
    }
    return nullptr;
}

} // namespace

std::string usageText(const CommandDescription &command) {
    std::string out = command.synopsis;
    for (size_t i = 0; i < command.optionCount; ++i) {
        const OptionEntry &option = command.options[i];
        out += option.name == nullptr ? std::string(option.help) + "\n"
                                      : optionLines(option, command.helpColumn);
    }
    out +=
        "  --version" + std::string(command.helpColumn - 11, ' ') + "show the version and exit\n";
    out += "  --help" + std::string(command.helpColumn - 8, ' ') + "show this text and exit\n\n";
    std::string statuses = "Exit status:";
    for (size_t i = 0; i < command.statusCount; ++i) {
        statuses += (i == 0 ? " " : "; ") + std::to_string(command.statuses[i].status) + " " +
                    command.statuses[i].meaning;
    }
    statuses += ".";
    if (*command.notes != '\0') {
        statuses += std::string(" ") + command.notes;
    }
    return out + wrapped(statuses, kUsageWidth, "");
}

int usageError(const CommandDescription &command, const std::string &text) {
    std::fprintf(stderr, "%s: %s (try --help)\n", command.tool, text.c_str());
    return kExitUsage;
}

CommandLineAsk readCommandLine(const CommandDescription &command,
                               const std::vector<std::string> &words,
                               std::vector<GivenOption> *given, std::vector<std::string> *operands,
                               std::string *error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            if (!command.operands) {
                *error = "unexpected argument " + word;
                return CommandLineAsk::WrongUse;
            }
            operands->push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            return CommandLineAsk::Help;
        }
        if (word == "--version") {
            return CommandLineAsk::Version;
        }
        size_t equals = word.find('=');
        std::string name = word.substr(0, equals);
        const OptionEntry *option =
            name.compare(0, 2, "--") == 0 ? findOption(command, name.substr(2)) : nullptr;
        if (option == nullptr) {
            *error = "unknown option " + name;
            return CommandLineAsk::WrongUse;
        }
        GivenOption taken{option->code, {}};
        if (option->value == nullptr && equals != std::string::npos) {
            *error = name + " takes no value";
            return CommandLineAsk::WrongUse;
        }
        if (option->value != nullptr && equals != std::string::npos) {
            taken.value = word.substr(equals + 1);
        } else if (option->value != nullptr) {
            if (i + 1 >= words.size()) {
                *error = name + " needs a value";
                return CommandLineAsk::WrongUse;
            }
            taken.value = words[++i];
        }
        given->push_back(std::move(taken));
    }
    return CommandLineAsk::Run;
}

int parseCommandLine(const CommandDescription &command, int argc, char **argv,
                     std::vector<GivenOption> *given, std::vector<std::string> *operands) {
    std::string error;
    switch (readCommandLine(command, std::vector<std::string>(argv + 1, argv + argc), given,
                            operands, &error)) {
    case CommandLineAsk::Help:
        std::fputs(usageText(command).c_str(), stdout);
        return kExitOk;
    case CommandLineAsk::Version:
        std::fputs(command.version, stdout);
        return kExitOk;
    case CommandLineAsk::WrongUse:
        return usageError(command, error);
    case CommandLineAsk::Run:
        break;
    }
    return -1;
}

bool parseCount(const char *text, long min, long max, long *out) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

size_t viewWidth() {
    struct winsize size {};
    if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0) {
        return size.ws_col;
    }
    long columns = 0;
    const char *env = std::getenv("COLUMNS");
    if (env != nullptr && parseCount(env, 1, 100000, &columns)) {
        return static_cast<size_t>(columns);
    }
    return 0;
}

} // namespace rimuhost
