// The event log: entries on named channels kept in a per-thread ring history, and its dump file.
#include "os_aware/event_log/event_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "os_aware/platform/platform.h"
#include "base/gen.h"
#include "base/gen_holders.h"
#include "base/gen_internal.h"

namespace {
// Entry limits that callers rely on.
constexpr size_t kChannelMaxBytes = 255;
constexpr size_t kTextMaxBytes = 16383;
// EventLogPrintf formats into this much stack first, and at most this many characters at all.
constexpr size_t kPrintfFirstPassBytes = 128;
constexpr size_t kPrintfMaxCharacters = 16384;

// An entry in the ring: this header, then the channel bytes, then the payload bytes. Stored
// byte by byte (no padding), so the smallest useful history holds exactly one largest entry.
struct EntryHeader {
    uint32_t totalBytes;
    uint8_t kind;
    uint8_t channelBytes;
    int32_t depth;
    uint64_t nanoseconds;
};
constexpr size_t kHeaderBytes = 4 + 1 + 1 + 4 + 8;
constexpr size_t kMinimumHistoryBytes = kHeaderBytes + kChannelMaxBytes + kTextMaxBytes;
static_assert(kMinimumHistoryBytes == 16656);

// A timed scope's begin keeps its label unformatted (the format and its arguments) and is
// formatted only when the history is dumped; the dump shows it as any other begin.
enum EntryKind : uint8_t {
    ENTRY_TEXT = 0,
    ENTRY_SCOPE_BEGIN = 1,
    ENTRY_SCOPE_END = 2,
    ENTRY_SCOPE_BEGIN_DEFERRED = 3,
};
const char *const kKindNames[] = {"text", "begin", "end", "begin"};

// History size when nothing else is said; the environment setting changes it, 0 switches it off.
constexpr size_t kDefaultHistoryBytes = size_t(256) * 1024;
const char kHistorySizeVariable[] = "RIMU_OSA_EVENT_LOG_BYTES";

// A thread's history. Plain data, so reaching it on the hot path costs no initialisation check.
struct History {
    char *ring;
    size_t size;
    uint64_t written; // bytes ever written; the write position is written % size
    uint64_t oldest;  // where the oldest whole entry starts, on the same scale
    // written % size and oldest % size, kept up to date so that an entry costs no division.
    size_t writeOffset;
    size_t oldestOffset;
    uint32_t threadNumber;
    bool initialised; // the first entry or size setting of this thread has been seen
    bool retired;     // the thread is ending: nothing more is kept
};
thread_local History threadHistory;

std::atomic<uint32_t> nextThreadNumber{1};
std::atomic<int64_t> timeOrigin{0};

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Frees the ring when its thread ends; made once per thread that sets up a history.
struct HistoryReaper {
    ~HistoryReaper() {
        gen_free(threadHistory.ring);
        threadHistory.ring = nullptr;
        threadHistory.size = 0;
        threadHistory.retired = true;
    }
};

size_t ConfiguredHistoryBytes() {
    const char *setting = getenv(kHistorySizeVariable);
    if (setting == nullptr || setting[0] == '\0')
        return kDefaultHistoryBytes;
    char *end = nullptr;
    errno = 0;
    unsigned long long bytes = strtoull(setting, &end, 0);
    if (errno != 0 || end == setting || *end != '\0')
        return kDefaultHistoryBytes;
    if (bytes == 0)
        return 0;
    return bytes < kMinimumHistoryBytes ? kMinimumHistoryBytes : static_cast<size_t>(bytes);
}

// Gives the thread its number and time origin, and arranges for the ring to be freed.
void InitialiseThread(History *history) {
    history->initialised = true;
    history->threadNumber = nextThreadNumber.fetch_add(1, std::memory_order_relaxed);
    int64_t unset = 0;
    timeOrigin.compare_exchange_strong(unset, SteadyNanoseconds(), std::memory_order_relaxed);
    thread_local HistoryReaper reaper;
    (void)reaper;
}

void EmptyHistory(History *history) {
    history->written = 0;
    history->oldest = 0;
    history->writeOffset = 0;
    history->oldestOffset = 0;
}

// The history entries of this thread go to, or absent when there is none.
History *CurrentHistory() {
    History *history = &threadHistory;
    if (history->ring != nullptr)
        return history;
    if (history->initialised || history->retired)
        return nullptr;
    int savedErrno = errno;
    InitialiseThread(history);
    size_t bytes = ConfiguredHistoryBytes();
    if (bytes != 0) {
        history->ring = static_cast<char *>(gen_alloc_or_null(bytes, 1));
        history->size = history->ring != nullptr ? bytes : 0;
        if (history->ring != nullptr)
            gen_leak_check_ignore(history->ring);
        EmptyHistory(history);
    }
    errno = savedErrno;
    return history->ring != nullptr ? history : nullptr;
}

void RingWrite(History *history, uint64_t position, const void *bytes, size_t length) {
    size_t start = static_cast<size_t>(position % history->size);
    size_t first = length < history->size - start ? length : history->size - start;
    memcpy(history->ring + start, bytes, first);
    if (first < length)
        memcpy(history->ring, static_cast<const char *>(bytes) + first, length - first);
}

void RingReadAt(const History *history, size_t start, void *bytes, size_t length) {
    size_t first = length < history->size - start ? length : history->size - start;
    memcpy(bytes, history->ring + start, first);
    if (first < length)
        memcpy(static_cast<char *>(bytes) + first, history->ring, length - first);
}

void RingRead(const History *history, uint64_t position, void *bytes, size_t length) {
    RingReadAt(history, static_cast<size_t>(position % history->size), bytes, length);
}

// An offset moved on by at most the ring's size, back inside the ring.
size_t RingAdvance(const History *history, size_t offset, size_t by) {
    offset += by;
    return offset >= history->size ? offset - history->size : offset;
}

void HeaderEncode(const EntryHeader &header, char *bytes) {
    memcpy(bytes, &header.totalBytes, 4);
    bytes[4] = static_cast<char>(header.kind);
    bytes[5] = static_cast<char>(header.channelBytes);
    memcpy(bytes + 6, &header.depth, 4);
    memcpy(bytes + 10, &header.nanoseconds, 8);
}

EntryHeader HeaderRead(const History *history, uint64_t position) {
    char bytes[kHeaderBytes];
    RingRead(history, position, bytes, kHeaderBytes);
    EntryHeader header;
    memcpy(&header.totalBytes, bytes, 4);
    header.kind = static_cast<uint8_t>(bytes[4]);
    header.channelBytes = static_cast<uint8_t>(bytes[5]);
    memcpy(&header.depth, bytes + 6, 4);
    memcpy(&header.nanoseconds, bytes + 10, 8);
    return header;
}

// The stored length of the oldest entry; only its first four bytes are read.
uint32_t OldestEntryBytes(const History *history) {
    uint32_t total = 0;
    if (history->oldestOffset + sizeof total <= history->size)
        memcpy(&total, history->ring + history->oldestOffset, sizeof total); // one load
    else
        RingReadAt(history, history->oldestOffset, &total, sizeof total);
    return total;
}

// Copies one entry into the thread's history, dropping the oldest entries to make room; the
// payload is at most kTextMaxBytes.
void WriteEntryBytes(History *history, const char *channel, EntryKind kind, int32_t depth,
                     const char *text, size_t textBytes) {
    if (channel == nullptr)
        channel = "(null)";
    size_t channelBytes = strnlen(channel, kChannelMaxBytes);
    size_t total = kHeaderBytes + channelBytes + textBytes;

    while (history->written - history->oldest + total > history->size) {
        uint32_t dropped = OldestEntryBytes(history);
        history->oldest += dropped;
        history->oldestOffset = RingAdvance(history, history->oldestOffset, dropped);
    }
    EntryHeader header = {static_cast<uint32_t>(total), kind, static_cast<uint8_t>(channelBytes),
                          depth, static_cast<uint64_t>(SteadyNanoseconds())};
    uint64_t position = history->written;
    size_t start = history->writeOffset;
    if (start + total <= history->size) {
        // The usual case: the entry lies in one piece.
        char *out = history->ring + start;
        HeaderEncode(header, out);
        memcpy(out + kHeaderBytes, channel, channelBytes);
        memcpy(out + kHeaderBytes + channelBytes, text, textBytes);
    } else {
        char headerBytes[kHeaderBytes];
        HeaderEncode(header, headerBytes);
        RingWrite(history, position, headerBytes, kHeaderBytes);
        RingWrite(history, position + kHeaderBytes, channel, channelBytes);
        RingWrite(history, position + kHeaderBytes + channelBytes, text, textBytes);
    }
    history->written = position + total;
    history->writeOffset = RingAdvance(history, start, total);
}

void WriteEntry(const char *channel, EntryKind kind, int32_t depth, const char *text) {
    History *history = CurrentHistory();
    if (history == nullptr)
        return;
    if (text == nullptr)
        text = "";
    WriteEntryBytes(history, channel, kind, depth, text, strnlen(text, kTextMaxBytes));
}

// A formatted text: in the caller's inline buffer when short, else in a heap block to free.
struct FormattedText {
    char inlineText[kPrintfFirstPassBytes];
    char *heapText;
    const char *text;
};

void FormatText(FormattedText *out, const char *format, va_list args) {
    out->heapText = nullptr;
    if (format == nullptr) {
        out->text = "(null)";
        return;
    }
    if (strcmp(format, "%s") == 0) {
        const char *only = va_arg(args, const char *);
        out->text = only != nullptr ? only : "(null)";
        return;
    }
    va_list firstPass;
    va_copy(firstPass, args);
    int length = gen_vsnprintf(out->inlineText, sizeof out->inlineText, format, firstPass);
    va_end(firstPass);
    out->text = out->inlineText;
    if (length >= 0 && static_cast<size_t>(length) < sizeof out->inlineText)
        return;
    size_t capped = (length < 0 || static_cast<size_t>(length) > kPrintfMaxCharacters)
                        ? kPrintfMaxCharacters
                        : static_cast<size_t>(length);
    out->heapText = static_cast<char *>(gen_alloc_or_null(capped + 1, 1));
    if (out->heapText == nullptr)
        return; // the 127-character cut stands in
    gen_vsnprintf(out->heapText, capped + 1, format, args);
    out->text = out->heapText;
}

// A deferred label: the format with its NUL, then each argument as a tag byte and its value
// (8 bytes; a text adds a 4-byte length and its bytes). Labels that do not fit here, or whose
// format uses positional arguments, are formatted at once instead.
constexpr size_t kDeferredLabelBytes = 512;

void PutBytes(char *out, size_t *used, const void *bytes, size_t length) {
    if (length != 0) // an absent text has no bytes, and memcpy must not see its null pointer
        memcpy(out + *used, bytes, length);
    *used += length;
}

bool DeferLabel(char *out, size_t *used, const char *format, const EventLogLabelArgument *args,
                size_t count) {
    size_t formatBytes = strlen(format) + 1;
    if (formatBytes > kDeferredLabelBytes || memchr(format, '$', formatBytes) != nullptr)
        return false;
    *used = 0;
    PutBytes(out, used, format, formatBytes);
    for (size_t i = 0; i < count; ++i) {
        const EventLogLabelArgument &a = args[i];
        size_t textBytes = a.tag == EventLogLabelArgument::TEXT && a.text != nullptr
                               ? strnlen(a.text, kDeferredLabelBytes + 1)
                               : 0;
        size_t extra = a.tag == EventLogLabelArgument::TEXT ? 4 + textBytes : 0;
        if (*used + 1 + 8 + extra > kDeferredLabelBytes)
            return false;
        uint8_t tag = a.tag;
        PutBytes(out, used, &tag, 1);
        PutBytes(out, used, &a.number, 8);
        if (a.tag == EventLogLabelArgument::TEXT) {
            uint32_t length = static_cast<uint32_t>(textBytes);
            PutBytes(out, used, &length, 4);
            PutBytes(out, used, a.text, textBytes);
        }
    }
    return true;
}

// One conversion of a format: from its '%' to past its conversion character.
struct Conversion {
    const char *start;
    const char *end;
    int stars; // '*' widths and precisions, each taking an int argument first
};

// The next conversion at or after p ("%%" is literal text); false at the end of the format.
bool NextConversion(const char *p, Conversion *out) {
    for (; (p = strchr(p, '%')) != nullptr; ++p) {
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const char *q = p + 1;
        int stars = 0;
        while (*q != '\0' && strchr("-+ #0'123456789.*", *q) != nullptr)
            stars += *q++ == '*';
        while (*q != '\0' && strchr("hlLqjztI64", *q) != nullptr)
            ++q;
        *out = {p, *q != '\0' ? q + 1 : q, stars};
        return true;
    }
    return false;
}

// The text of a deferred label, as EventLogPrintf's rule would have formatted it: at most
// kPrintfMaxCharacters characters, then cut at the first NUL and to the entry limit.
// scratch holds a copy of one text argument while it is formatted.
size_t FormatDeferredLabel(const char *stored, size_t storedBytes, char *text, char *scratch) {
    const char *format = stored;
    const char *argument = stored + strnlen(stored, storedBytes) + 1;
    const char *storedEnd = stored + storedBytes;
    size_t used = 0;
    auto putLiteral = [&](const char *from, const char *to) {
        for (const char *q = from; q < to && used < kPrintfMaxCharacters; ++q) {
            text[used++] = *q;
            if (q[0] == '%' && q[1] == '%')
                ++q;
        }
    };
    // The next stored argument; false when none is left.
    auto take = [&](uint8_t *tag, int64_t *number, const char **bytes, uint32_t *length) {
        if (storedEnd - argument < 9)
            return false;
        *tag = static_cast<uint8_t>(*argument);
        memcpy(number, argument + 1, 8);
        argument += 9;
        *bytes = nullptr;
        *length = 0;
        if (*tag == EventLogLabelArgument::TEXT) {
            memcpy(length, argument, 4);
            *bytes = argument + 4;
            argument += 4 + *length;
        }
        return true;
    };
    const char *p = format;
    Conversion conversion;
    while (NextConversion(p, &conversion)) {
        putLiteral(p, conversion.start);
        p = conversion.end;
        int widths[2] = {0, 0};
        uint8_t tag = 0;
        int64_t number = 0;
        const char *bytes = nullptr;
        uint32_t length = 0;
        bool complete = true;
        for (int i = 0; i < conversion.stars && i < 2 && complete; ++i) {
            complete = take(&tag, &number, &bytes, &length);
            widths[i] = static_cast<int>(number);
        }
        if (!complete || conversion.stars > 2 || !take(&tag, &number, &bytes, &length))
            break;
        char conversionCharacter = conversion.end[-1];
        if (conversionCharacter == 'n')
            continue; // it writes through a pointer and shows nothing
        char piece[64];
        size_t pieceBytes = static_cast<size_t>(conversion.end - conversion.start);
        if (pieceBytes >= sizeof piece)
            break;
        memcpy(piece, conversion.start, pieceBytes);
        piece[pieceBytes] = '\0';
        char *out = text + used;
        size_t room = kPrintfMaxCharacters - used + 1;
        auto show = [&](auto value) {
            int shown = conversion.stars == 0 ? gen_snprintf(out, room, piece, value)
                        : conversion.stars == 1
                            ? gen_snprintf(out, room, piece, widths[0], value)
                            : gen_snprintf(out, room, piece, widths[0], widths[1], value);
            if (shown > 0)
                used += static_cast<size_t>(shown) < room ? static_cast<size_t>(shown) : room - 1;
        };
        if (tag == EventLogLabelArgument::TEXT && conversionCharacter == 's') {
            if (bytes == nullptr || number == 0) {
                show(static_cast<const char *>(nullptr));
            } else {
                memcpy(scratch, bytes, length);
                scratch[length] = '\0';
                show(static_cast<const char *>(scratch));
            }
        } else if (tag == EventLogLabelArgument::TEXT || tag == EventLogLabelArgument::POINTER) {
            void *pointer = nullptr;
            memcpy(&pointer, &number, sizeof pointer);
            show(pointer);
        } else if (tag == EventLogLabelArgument::FLOATING) {
            double floating = 0;
            memcpy(&floating, &number, sizeof floating);
            show(floating);
        } else if (tag == EventLogLabelArgument::NUMBER32) {
            show(static_cast<int>(number));
        } else {
            show(static_cast<long long>(number));
        }
    }
    putLiteral(p, p + strlen(p));
    text[used] = '\0';
    return strnlen(text, kTextMaxBytes);
}

// Dump file output through a buffer of its own, so that dumping allocates nothing more; the
// label buffer holds one deferred label while it is formatted.
struct DumpWriter {
    int fd;
    bool failed;
    int error; // the system's reason once failed
    size_t used;
    char buffer[8192];
    char label[kPrintfMaxCharacters + 1];
    char argument[kDeferredLabelBytes + 1];
};

void DumpFlush(DumpWriter *writer) {
    const char *bytes = writer->buffer;
    size_t left = writer->used;
    while (left > 0 && !writer->failed) {
        ssize_t written = write(writer->fd, bytes, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            writer->failed = true;
            writer->error = errno;
            break;
        }
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    writer->used = 0;
}

void DumpPut(DumpWriter *writer, const char *bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (writer->used == sizeof writer->buffer)
            DumpFlush(writer);
        writer->buffer[writer->used++] = bytes[i];
    }
}

void DumpText(DumpWriter *writer, const char *text) {
    DumpPut(writer, text, strlen(text));
}

// Control bytes, the separator and the escape character itself are written as escapes, so
// that every entry stays on one line and its fields stay apart.
void DumpEscaped(DumpWriter *writer, const char *bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        char escape[8];
        switch (c) {
        case '\\':
            DumpPut(writer, "\\\\", 2);
            break;
        case '\t':
            DumpPut(writer, "\\t", 2);
            break;
        case '\n':
            DumpPut(writer, "\\n", 2);
            break;
        case '\r':
            DumpPut(writer, "\\r", 2);
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                snprintf(escape, sizeof escape, "\\x%02X", c);
                DumpPut(writer, escape, 4);
            } else {
                DumpPut(writer, reinterpret_cast<const char *>(&c), 1);
            }
        }
    }
}

// Copies part of the ring out in pieces and writes it escaped.
void DumpRingEscaped(DumpWriter *writer, const History *history, uint64_t position, size_t length) {
    char piece[512];
    while (length > 0) {
        size_t part = length < sizeof piece ? length : sizeof piece;
        RingRead(history, position, piece, part);
        DumpEscaped(writer, piece, part);
        position += part;
        length -= part;
    }
}

// One line: time stamp, channel, kind and depth, text; separated by tabs.
void DumpEntry(DumpWriter *writer, const History *history, uint64_t position,
               const EntryHeader &header) {
    char field[64];
    int64_t sinceOrigin =
        static_cast<int64_t>(header.nanoseconds) - timeOrigin.load(std::memory_order_relaxed);
    if (sinceOrigin < 0)
        sinceOrigin = 0;
    snprintf(field, sizeof field, "%lld.%09lld\t", static_cast<long long>(sinceOrigin / 1000000000),
             static_cast<long long>(sinceOrigin % 1000000000));
    DumpText(writer, field);
    DumpRingEscaped(writer, history, position + kHeaderBytes, header.channelBytes);
    const char *kind =
        header.kind < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[header.kind] : "?";
    if (header.kind == ENTRY_TEXT) {
        snprintf(field, sizeof field, "\t%s\t", kind);
    } else {
        snprintf(field, sizeof field, "\t%s %d\t", kind, static_cast<int>(header.depth));
    }
    DumpText(writer, field);
    size_t textBytes = header.totalBytes - kHeaderBytes - header.channelBytes;
    uint64_t textPosition = position + kHeaderBytes + header.channelBytes;
    if (header.kind == ENTRY_SCOPE_BEGIN_DEFERRED && textBytes <= kDeferredLabelBytes) {
        char stored[kDeferredLabelBytes];
        RingRead(history, textPosition, stored, textBytes);
        size_t length = FormatDeferredLabel(stored, textBytes, writer->label, writer->argument);
        DumpEscaped(writer, writer->label, length);
    } else {
        DumpRingEscaped(writer, history, textPosition, textBytes);
    }
    DumpPut(writer, "\n", 1);
}

// Creates the directory and any missing parents; true when it exists afterwards. On failure
// path is cut after the folder that could not be made, and errno says why.
bool MakeDirectories(char *path) {
    for (char *p = path + PlatformPathRootLength(path); *p != '\0'; ++p) {
        if (!PlatformIsPathSeparator(*p))
            continue;
        char separator = *p;
        *p = '\0';
        bool made = PlatformMakeFolder(path);
        if (!made)
            return false;
        *p = separator;
    }
    return PlatformMakeFolder(path);
}

// The dump is asked for by a person, whose request is answered with success whatever happened:
// one line on standard error tells them what could not be written and why.
void ReportDumpFailure(const char *what, const char *path, int error) {
    fprintf(stderr, "OSA plugin: Cannot write the event log: %s %s: %s\n", what, path,
            strerror(error));
    fflush(stderr);
}
} // namespace

void EventLogText(const char *channel, const char *text) {
    WriteEntry(channel, ENTRY_TEXT, 0, text != nullptr ? text : "(null)");
}

void EventLogTextBytes(const char *channel, const char *text, size_t length) {
    History *history = CurrentHistory();
    if (history == nullptr)
        return;
    if (text == nullptr) {
        text = "(null)";
        length = std::strlen(text);
    }
    WriteEntryBytes(history, channel, ENTRY_TEXT, 0, text,
                    strnlen(text, std::min(length, kTextMaxBytes)));
}

void EventLogPrintf(const char *channel, const char *format, ...) {
    int savedErrno = errno;
    FormattedText formatted;
    va_list args;
    va_start(args, format);
    FormatText(&formatted, format, args);
    va_end(args);
    WriteEntry(channel, ENTRY_TEXT, 0, formatted.text);
    gen_free(formatted.heapText);
    errno = savedErrno;
}

void EventLogScopeBegin(EventLogScope *scope, const char *text) {
    if (scope == nullptr)
        return;
    scope->depth += 1;
    WriteEntry(scope->channel, ENTRY_SCOPE_BEGIN, scope->depth, text != nullptr ? text : "(null)");
}

void EventLogScopeEnd(EventLogScope *scope) {
    if (scope == nullptr || scope->depth <= 0)
        return;
    WriteEntry(scope->channel, ENTRY_SCOPE_END, scope->depth, "");
    scope->depth -= 1;
}

namespace {
// Writes the history to the file at path; false (errno set) when it could not be written.
bool DumpToFile(const History *history, const char *path) {
    GenText block(static_cast<char *>(gen_alloc(1, sizeof(DumpWriter))));
    DumpWriter *writer = reinterpret_cast<DumpWriter *>(block.get());
    writer->fd = PlatformOpenOutputFile(path);
    if (writer->fd < 0) {
        ReportDumpFailure("cannot create", path, errno);
        return false;
    }
    for (uint64_t position = history->oldest; position < history->written;) {
        EntryHeader header = HeaderRead(history, position);
        DumpEntry(writer, history, position, header);
        position += header.totalBytes;
    }
    DumpFlush(writer);
    if (close(writer->fd) != 0 && !writer->failed) {
        writer->failed = true;
        writer->error = errno;
    }
    if (writer->failed)
        ReportDumpFailure("cannot write", path, writer->error);
    return !writer->failed;
}
} // namespace

void EventLogDumpHistory(const char *directory) {
    const History *history = &threadHistory;
    if (history->ring == nullptr)
        return;
    int savedErrno = errno;
    if (directory == nullptr || directory[0] == '\0')
        directory = ".";
    GenText folder(gen_strdup(directory));
    if (!MakeDirectories(folder.get())) {
        ReportDumpFailure("cannot make the folder", folder.get(), errno);
    } else {
        GenText path(gen_asprintf("%s/rimu_osa-%d-%u.log", directory, static_cast<int>(getpid()),
                                  static_cast<unsigned>(history->threadNumber)));
        DumpToFile(history, path.get());
    }
    errno = savedErrno;
}

void EventLogSetHistorySize(size_t bytes) {
    if (bytes < kMinimumHistoryBytes)
        return;
    History *history = &threadHistory;
    if (history->retired)
        return;
    if (!history->initialised)
        InitialiseThread(history);
    // A size from outside may be more than can be had: then the old history is only emptied.
    char *ring = static_cast<char *>(gen_alloc_or_null(bytes, 1));
    if (ring != nullptr) {
        gen_leak_check_ignore(ring);
        gen_free(history->ring);
        history->ring = ring;
        history->size = bytes;
    }
    EmptyHistory(history);
}

void EventLogInstallMessageSink() {
    gen_set_message_sink(EventLogText);
}

EventLogScope *EventLogPluginTimeScope() {
    static EventLogScope scope = {"OsaPluginTime", 0};
    return &scope;
}

bool EventLogTimedScope::deferred(const char *format, const EventLogLabelArgument *args,
                                  size_t count) {
    if (scope_ == nullptr)
        return true;
    if (format == nullptr || strcmp(format, "%s") == 0)
        return false;
    History *history = CurrentHistory();
    char stored[kDeferredLabelBytes];
    size_t storedBytes = 0;
    if (history != nullptr && !DeferLabel(stored, &storedBytes, format, args, count))
        return false;
    // Formatting the label on every service call would cost more than the entry itself.
    scope_->depth += 1;
    if (history != nullptr)
        WriteEntryBytes(history, scope_->channel, ENTRY_SCOPE_BEGIN_DEFERRED, scope_->depth, stored,
                        storedBytes);
    return true;
}

void EventLogTimedScope::formatted(const char *format, ...) {
    int savedErrno = errno;
    FormattedText formatted;
    va_list args;
    va_start(args, format);
    FormatText(&formatted, format, args);
    va_end(args);
    EventLogScopeBegin(scope_, formatted.text);
    gen_free(formatted.heapText);
    errno = savedErrno;
}

EventLogTimedScope::~EventLogTimedScope() {
    int savedErrno = errno;
    EventLogScopeEnd(scope_);
    errno = savedErrno;
}
