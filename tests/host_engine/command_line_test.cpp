// The host commands' command-line frame: how words become options and operands, and the usage
// text it lays out from a command's table.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "host/cli/command_line.h"

namespace {

using rimuhost::CommandLineAsk;

// Runs one small command table through readCommandLine and usageText and compares the results in
// full. The codes tag the table's entries: the reader hands them back in GivenOption, which is how
// a test knows the entry a word matched. TestCommand builds the description that both tests share,
// with operands allowed or not.
enum Code { kName, kFlag, kList };

// Supplies extra lines for the --list entry. They appear in the usage text unchanged, right below
// the entry's help, so they bring their own indentation and line ends.
bool twoMoreLines(std::string *lines) {
    *lines += "      one\n      two\n";
    return true;
}

// The entries differ in layout: a tag that fits the column, an option without a value whose help
// has a second line, a heading with no name, and a tag too long for the column. --version and
// --help are not listed here, yet the reader knows them and the usage text ends its options with
// them.
const rimuhost::OptionEntry kOptions[] = {
    {"name", "NAME", "a value", kName},
    {"flag", nullptr, "no value;\nits second line", kFlag},
    {nullptr, nullptr, "\nMore:", kFlag},
    {"list", "ITEM[:ITEM...]", "a tag longer than the column", kList, twoMoreLines},
};

const rimuhost::ExitStatusText kStatuses[] = {
    {0, "when it worked"},
    {2, "for a usage error"},
    {5, "when the target cannot be used (a stub that closes, a dump that is cut short), which "
        "takes more than one line to say"},
};

// The 16 is the column where help text starts: "  --name NAME" takes 13 characters and is padded
// by 3, while "  --list ITEM[:ITEM...]" takes 23, so its help moves to the next line.
rimuhost::CommandDescription TestCommand(bool operands) {
    return {"tool", "tool 1.0\n", "Usage: tool [options]\n", kOptions,  std::size(kOptions),
            16,     kStatuses,    std::size(kStatuses),      "A note.", operands};
}

TEST(CommandLine, WordsBecomeOptionsAndOperands) {
    // The options and operands hold what was read before the reader stopped, so a failing case can
    // still list some: "--flag --name" gives kFlag and then the error.
    struct Case {
        std::vector<std::string> words;
        bool operands;
        CommandLineAsk ask;
        std::vector<std::pair<int, std::string>> given;
        std::vector<std::string> operandsSeen;
        std::string error;
    };
    // Words are judged from left to right and the first one that settles the matter wins: "--bogus
    // --help" is wrong use, but "-h --bogus" is help. A value is cut at the first equals sign, so
    // "--name=b=c" gives "b=c", and "--name=" gives an empty value, not an error. After "--" even
    // "-h" is an operand, and a lone "-" is one anywhere.
    const Case cases[] = {
        {{"--name", "a", "--flag", "--name=b=c", "--name="},
         false,
         CommandLineAsk::Run,
         {{kName, "a"}, {kFlag, ""}, {kName, "b=c"}, {kName, ""}},
         {},
         ""},
        {{"x", "--flag", "-", "--", "--name", "-h"},
         true,
         CommandLineAsk::Run,
         {{kFlag, ""}},
         {"x", "-", "--name", "-h"},
         ""},
        {{"x"}, false, CommandLineAsk::WrongUse, {}, {}, "unexpected argument x"},
        {{"--nam", "a"}, false, CommandLineAsk::WrongUse, {}, {}, "unknown option --nam"},
        {{"-n"}, false, CommandLineAsk::WrongUse, {}, {}, "unknown option -n"},
        {{"--flag=1"}, false, CommandLineAsk::WrongUse, {}, {}, "--flag takes no value"},
        {{"--flag", "--name"},
         false,
         CommandLineAsk::WrongUse,
         {{kFlag, ""}},
         {},
         "--name needs a value"},
        {{"--bogus", "--help"}, false, CommandLineAsk::WrongUse, {}, {}, "unknown option --bogus"},
        {{"--name", "a", "-h", "--bogus"}, false, CommandLineAsk::Help, {{kName, "a"}}, {}, ""},
        {{"--version", "--help"}, false, CommandLineAsk::Version, {}, {}, ""},
    };
    for (const Case &c : cases) {
        // Names the case by its first word, so a case needs at least one word.
        SCOPED_TRACE(c.words[0]);
        std::vector<rimuhost::GivenOption> given;
        std::vector<std::string> operands;
        std::string error;
        EXPECT_EQ(
            rimuhost::readCommandLine(TestCommand(c.operands), c.words, &given, &operands, &error),
            c.ask);
        // Plain pairs let one comparison check the codes, the values and their order.
        std::vector<std::pair<int, std::string>> seen;
        for (const rimuhost::GivenOption &option : given) {
            seen.emplace_back(option.code, option.value);
        }
        EXPECT_EQ(seen, c.given);
        EXPECT_EQ(operands, c.operandsSeen);
        EXPECT_EQ(error, c.error);
    }
}

// The exit statuses run together as one paragraph, joined by semicolons, closed by a full stop,
// followed by the note and wrapped between words.
TEST(CommandLine, UsageTextLaysOutTheTable) {
    EXPECT_EQ(rimuhost::usageText(TestCommand(false)),
              "Usage: tool [options]\n"
              "  --name NAME   a value\n"
              "  --flag        no value;\n"
              "                its second line\n"
              "\n"
              "More:\n"
              "  --list ITEM[:ITEM...]\n"
              "                a tag longer than the column\n"
              "      one\n"
              "      two\n"
              "  --version     show the version and exit\n"
              "  --help        show this text and exit\n"
              "\n"
              "Exit status: 0 when it worked; 2 for a usage error; 5 when the target cannot be "
              "used (a stub\n"
              "that closes, a dump that is cut short), which takes more than one line to say. A "
              "note.\n");
}

} // namespace
