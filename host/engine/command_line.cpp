// Counts, the view's width and the child plugin's end, as the host's commands take them.
#include "host/engine/command_line.h"

#include "host/engine/process_link.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace rimuhost {

// Small helpers for the host's commands: a strict decimal parser, a view width that falls back
// from the terminal to COLUMNS to no limit, and the ending of a child plugin. The width lookup
// uses the parser, so a COLUMNS with trailing characters counts as unset.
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
    // A terminal that reports zero columns falls through to COLUMNS.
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

bool finishChildPlugin(ProcessLink &link, std::vector<std::string> *notes) {
    bool behaved = true;
    int exitCode = 0;
    std::string endError;
    if (!link.ended() && !link.finish(&exitCode, &endError)) {
        notes->push_back(endError);
        behaved = false;
    } else if (!link.ended() && exitCode != 0) {
        notes->push_back("the plugin ended with exit code " + std::to_string(exitCode));
        behaved = false;
    }
    // Text on standard error adds a note but leaves the result alone: a plugin that ended well
    // after printing still gives true.
    if (!link.process().errorText().empty()) {
        notes->push_back("the plugin's standard error:\n" + link.process().errorText());
    }
    return behaved;
}

} // namespace rimuhost
