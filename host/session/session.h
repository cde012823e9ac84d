// A whole debugging session against the plugin: its three ways of walking the kernel.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/link/plugin_link.h"
#include "host/view/session_report.h"

namespace rimuhost {

class KernelClient;
class Inferior;

// Runs OsaInit, TargetInit, TargetNotify, every object list with every attribute, the
// registers of every task, the current task, the cleanups, the event-log dump when asked for
// and Exit. False when the plugin misbehaved (link.misbehaviour() says how); failed answers
// only add notes. A mutex's owner, which the plugin gives as the owning task's object header,
// is shown as that task's Id and name. A list that comes back to an object it has already
// given (a ring broken by a memory overwrite) ends there, and no task list is longer than
// the kernel's number of task slots.
bool runSession(PluginLink &link, const Inferior &target, const SessionOptions &options,
                SessionReport *report);

// The same view within the session a debugger keeps open across stops (OsaInit and TargetInit
// done, the stop notified): every object list, or only the table whose JSON key is tableKey
// (the task list walked first when its cells name tasks), and the current task; no task
// registers, no cleanup, no Exit. options give the checks their settings. False when the
// plugin misbehaved.
bool walkOpenSession(KernelClient &kernel, const SessionOptions &options,
                     const std::string &tableKey, SessionReport *report);

// The registers of one task through TaskRegisterRead in the session kept open (host register
// number, value); registers the plugin cannot give are left out. False when the plugin
// misbehaved.
bool readTaskRegisterSet(KernelClient &kernel, uint64_t taskId,
                         std::vector<std::pair<int, uint64_t>> *registers);

} // namespace rimuhost
