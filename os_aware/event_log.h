// The event log: always-on diagnostic entries on named channels, kept in a per-thread history.
#pragma once

#include <cstddef>
#include <cstdint>

struct EventLogScope {
    const char *channel;
    int32_t depth;
};

void EventLogText(const char *channel, const char *text);
void EventLogPrintf(const char *channel, const char *format, ...);
void EventLogScopeBegin(EventLogScope *scope, const char *text);
void EventLogScopeEnd(EventLogScope *scope);
void EventLogDumpHistory(const char *directory);
void EventLogSetHistorySize(size_t bytes);
// Makes the event log the sink of the shared message printer, so every printed message is also
// kept on the channel of its severity.
void EventLogInstallMessageSink();

// The process-wide scope of the host services' timed entries ("OsaPluginTime").
EventLogScope *EventLogPluginTimeScope();

// A timed scope that ends on every path out of the block that opened it.
class EventLogTimedScope {
  public:
    EventLogTimedScope(EventLogScope *scope, const char *format, ...);
    ~EventLogTimedScope();
    EventLogTimedScope(const EventLogTimedScope &) = delete;
    EventLogTimedScope &operator=(const EventLogTimedScope &) = delete;

  private:
    EventLogScope *scope_;
};
