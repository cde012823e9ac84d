// Whether a path names a plugin program a host can start, and what to tell the user if not.
#pragma once

#include <string>

namespace rimuhost {

// False with *error naming the path and what is wrong: nothing there, not a regular file, not
// executable, or a shared library (with a hint to pass the executable instead).
bool checkPluginPath(const std::string &path, std::string *error);

} // namespace rimuhost
