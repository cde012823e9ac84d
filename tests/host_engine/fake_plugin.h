// A scripted stand-in for the plugin process, run by this test program itself.
#pragma once

#include <string>

namespace rimuhost {

// The environment entries that make a child of this test program run the script: lines of
// "read" (one message, logged as "got: TEXT" or, at end of input, "eof: PARTIAL"),
// "write TEXT", "sleep MS", "kill" (ends by SIGKILL) and "exit CODE".
std::string fakePluginScriptEnv(const std::string &script);
std::string fakePluginLogEnv(const std::string &logPath);
// This test program's own path, to be started as the plugin.
std::string fakePluginPath();

} // namespace rimuhost
