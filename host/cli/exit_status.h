// The exit statuses of the host's commands: one meaning per number, whichever command ends.
#pragma once

namespace rimuhost {

constexpr int kExitOk = 0;            // the command did its work
constexpr int kExitMisbehaved = 1;    // the plugin misbehaved (bad JSON, a crash, a hang)
constexpr int kExitUsage = 2;         // a usage error: the command line is wrong
constexpr int kExitNoPlugin = 3;      // the plugin cannot be found or started
constexpr int kExitBadProgram = 4;    // the program's ELF cannot be used
constexpr int kExitBadTarget = 5;     // the target (a stub, a dump) cannot be used or was lost
constexpr int kExitNoKernel = 6;      // the plugin cannot show the kernel at this point
constexpr int kExitFindings = 7;      // a check found wrong kernel data
constexpr int kExitRecordDiffers = 8; // answers differ from a record's
constexpr int kExitFileUnusable = 9;  // a file to write (or a list to read) cannot be used
constexpr int kExitCannotListen = 10; // the address to listen on cannot be used

} // namespace rimuhost
