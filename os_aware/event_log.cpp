// The event log: entries on named channels kept in a per-thread history.
#include "os_aware/event_log.h"

void EventLogText(const char *, const char *) {}
void EventLogPrintf(const char *, const char *, ...) {}
void EventLogScopeBegin(EventLogScope *, const char *) {}
void EventLogScopeEnd(EventLogScope *) {}
void EventLogDumpHistory(const char *) {}
void EventLogSetHistorySize(size_t) {}

EventLogScope *EventLogPluginTimeScope() {
    static EventLogScope scope = {"OsaPluginTime", 0};
    return &scope;
}

EventLogTimedScope::EventLogTimedScope(EventLogScope *scope, const char *, ...) : scope_(scope) {}
EventLogTimedScope::~EventLogTimedScope() { EventLogScopeEnd(scope_); }
