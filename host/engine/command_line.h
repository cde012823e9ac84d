// What the host's commands share: counts on their command line, the view's width, and the end
// of a plugin hosted as a child process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rimuhost {

class ProcessLink;

// A decimal count from min to max, the whole text; false otherwise.
bool parseCount(const char *text, long min, long max, long *out);

// The terminal's width; else $COLUMNS; else 0, no limit (a file or a pipe gets every column).
size_t viewWidth();

// After the session: waits for the child plugin to end (unless it already has) and adds a note
// for an end that went wrong (a crash, a hang, a non-zero exit code) and for anything it wrote
// on its standard error. False when the plugin misbehaved in ending.
bool finishChildPlugin(ProcessLink &link, std::vector<std::string> *notes);

} // namespace rimuhost
