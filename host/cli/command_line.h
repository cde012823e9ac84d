// What the host's commands share: one frame for their command lines (a table of options, one
// parse loop, one way to report wrong use), counts and the view's width.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rimuhost {

// One option of a command: --NAME, or --NAME VALUE (also --NAME=VALUE) when value names one.
// A row without a name is a line of text in the usage (a heading, a blank line).
struct OptionEntry {
    const char *name;  // without the dashes
    const char *value; // the value's name in the usage; nullptr for an option without one
    const char *help;  // its lines, the first beside the option, '\n' before each further one
    int code;          // what the command's parse sees
    bool (*more)(std::string *lines) = nullptr; // lines the command adds under the help
};

// One exit status a command ends with, and what it means there.
struct ExitStatusText {
    int status;
    const char *meaning;
};

// What a command's frame needs: its name, its texts, its options and its exit statuses.
struct CommandDescription {
    const char *tool;     // the first word of every message ("tarnsim: ...")
    const char *version;  // the --version text
    const char *synopsis; // the usage text before the options, ending in a line feed
    const OptionEntry *options;
    size_t optionCount;
    size_t helpColumn; // where the options' help starts
    const ExitStatusText *statuses;
    size_t statusCount;
    const char *notes; // sentences after the exit statuses, or ""
    bool operands;     // words that are no option are the command's (else a usage error)
};

// An option as the command line gave it.
struct GivenOption {
    int code;
    std::string value;
};

// The usage text: the synopsis, the options and their help, and "Exit status: ...".
std::string usageText(const CommandDescription &command);

// Wrong use: "TOOL: TEXT (try --help)" on standard error; returns the usage error's status.
int usageError(const CommandDescription &command, const std::string &text);

// What the words of a command line asked for.
enum class CommandLineAsk { Run, Help, Version, WrongUse };

// Every option of words in order into *given and the other words into *operands ("--" ends the
// options); WrongUse with *error (one line) for a usage error.
CommandLineAsk readCommandLine(const CommandDescription &command,
                               const std::vector<std::string> &words,
                               std::vector<GivenOption> *given, std::vector<std::string> *operands,
                               std::string *error);

// Every option of argv in order into *given and the other words into *operands ("--" ends the
// options). --help (-h) prints the usage and --version the version. -1 to go on, else the
// status to end with at once (after --help, --version or a usage error, reported).
int parseCommandLine(const CommandDescription &command, int argc, char **argv,
                     std::vector<GivenOption> *given, std::vector<std::string> *operands);

// A decimal count from min to max, the whole text; false otherwise.
bool parseCount(const char *text, long min, long max, long *out);

// The terminal's width; else $COLUMNS; else 0, no limit (a file or a pipe gets every column).
size_t viewWidth();

} // namespace rimuhost
