// The event log: always-on diagnostic entries on named channels, kept in a per-thread history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct EventLogScope {
    const char *channel;
    int32_t depth;
};

void EventLogText(const char *channel, const char *text);
// The same for a text whose length the caller knows (up to a NUL, if one comes first).
void EventLogTextBytes(const char *channel, const char *text, size_t length);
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

// One argument of a timed scope's label, kept as it was passed so that the label can be
// formatted when the history is dumped instead of on every call.
struct EventLogLabelArgument {
    enum Tag : uint8_t { NUMBER32, NUMBER64, POINTER, TEXT, FLOATING };
    Tag tag;
    union {
        int64_t number;
        const void *pointer;
        const char *text;
        double floating;
    };

    template <typename T> static EventLogLabelArgument of(T value) {
        EventLogLabelArgument a;
        if constexpr (std::is_same_v<T, const char *> || std::is_same_v<T, char *>) {
            a.tag = TEXT;
            a.text = value;
        } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
            a.tag = POINTER;
            a.pointer = value;
        } else if constexpr (std::is_floating_point_v<T>) {
            static_assert(sizeof(T) <= sizeof(double), "long double labels are not kept");
            a.tag = FLOATING;
            a.floating = value;
        } else {
            static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "not a printf argument");
            static_assert(sizeof(T) <= sizeof(int64_t));
            // As the argument travels through "...": promoted to int, or a 64-bit number.
            a.tag = sizeof(T) <= sizeof(int) ? NUMBER32 : NUMBER64;
            a.number = static_cast<int64_t>(value);
        }
        return a;
    }
};

// A timed scope that ends on every path out of the block that opened it. Its label is
// formatted printf-style ("I64" accepted) by EventLogPrintf's rule.
class EventLogTimedScope {
  public:
    template <typename... Args>
    EventLogTimedScope(EventLogScope *scope, const char *format, Args... args) : scope_(scope) {
        const EventLogLabelArgument kept[] = {EventLogLabelArgument::of(args)...,
                                              EventLogLabelArgument::of(0)};
        if (!deferred(format, kept, sizeof...(Args)))
            formatted(format, args...);
    }
    ~EventLogTimedScope();
    EventLogTimedScope(const EventLogTimedScope &) = delete;
    EventLogTimedScope &operator=(const EventLogTimedScope &) = delete;

  private:
    // Keeps the label unformatted; false when it must be formatted now instead.
    bool deferred(const char *format, const EventLogLabelArgument *args, size_t count);
    void formatted(const char *format, ...);
    EventLogScope *scope_;
};
