// Whole tarnsim sessions against the plugin process, run side by side, each also played back.
#pragma once

#include <string>
#include <vector>

#include "session_record.h"
#include "tests/support/child_run.h"

namespace e2e {

struct SessionSpec {
    std::string name;              // unique; names the files of the session
    std::vector<std::string> args; // tarnsim options besides --plugin and --record
};

struct SessionResult {
    ChildOutcome tarnsim;   // its exit code (0: the plugin behaved) and its OS view
    int pluginExit = -1;    // the plugin's own exit code; -1 when it never ended by itself
    std::string pluginErr;  // everything the plugin wrote to standard error
    std::string recordPath; // the conversation as tarnsim recorded it
    SessionRecord record;
    ChildOutcome playback; // rimu_osa -file on the record
};

// Runs the sessions not run before in this process, in parallel; the results stay for the
// whole test program, so suites can share a session (the plain demo session, say).
void RunSessions(const std::vector<SessionSpec> &descs);
// A session run by RunSessions.
const SessionResult &Session(const std::string &name);

// What rimu_osa -file prints after replaying every line of a record.
std::string PlaybackSuccessLine(const std::string &recordPath);

// The plain session on the demo target, the reference the other sessions are held against.
extern const SessionSpec kDemoSession;

} // namespace e2e
