// Record playback: replays a recorded host conversation and checks every plugin text against it.
#include "os_aware/osa_playback.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os_aware/jr_dispatch.h"
#include "os_aware/osa_host_call.h"
#include "os_aware/platform.h"
#include "shared/gen.h"

bool PlaybackIgnoreErrors = false;
int32_t PlaybackStatus = 0;

namespace {

enum : int32_t {
    PLAYBACK_OK = 0,
    PLAYBACK_CANNOT_OPEN = 2,
    PLAYBACK_BAD_RECORD = 3,
    PLAYBACK_MISMATCH = 4,
};

// Recordings are large; read them in big blocks and cut lines out of the block.
constexpr size_t kRecordReadBlock = size_t(1) << 20;

struct RecordStream {
    std::FILE *file;
    const char *path;
    char *block;
    size_t position;
    size_t filled;
    int64_t offset; // bytes read from the file so far
    bool ended;     // end of file or a read error seen: no further line comes
    bool failed;    // a read failed: the record did not end, it broke off
    int error;      // the system's reason for the failed read
    bool reported;  // the failed read has been reported
};

RecordStream record{};
int32_t lineNumber = 0;

// One line buffer per nesting level of host calls (0 for PlaybackRun): an outer level still
// holds its message while inner levels read theirs.
PlaybackLine *levelLines = nullptr;
size_t levelCount = 0;

// The plugin's lines, compared as soon as they are read.
PlaybackLine pluginLine{};

const char *LabelOf(bool fromHost) {
    return fromHost ? "TARN" : "PLUGIN";
}

void LineReserve(PlaybackLine *line, size_t bytes) {
    line->text = static_cast<char *>(gen_grow_zeroed(line->text, &line->capacity, bytes, 256, 1));
}

// Set by PlaybackTestFailReadAt: the read that reaches this byte of the file fails.
int64_t failReadAt = -1;

bool RecordFill() {
    if (record.ended || record.file == nullptr) {
        return false;
    }
    record.position = 0;
    size_t wanted = kRecordReadBlock;
    bool injected = failReadAt >= 0 && record.offset >= failReadAt;
    if (failReadAt >= 0 && !injected && failReadAt - record.offset < int64_t(wanted)) {
        wanted = size_t(failReadAt - record.offset);
    }
    errno = 0;
    record.filled = injected ? 0 : std::fread(record.block, 1, wanted, record.file);
    record.offset += int64_t(record.filled);
    if (record.filled == 0) {
        record.ended = true;
        if (injected || std::ferror(record.file)) {
            record.failed = true;
            record.error = injected || errno == 0 ? EIO : errno;
        }
        return false;
    }
    return true;
}

// Copies the next line (without its line feed) into line; false when there is none.
bool RecordReadLine(PlaybackLine *line, size_t *length) {
    if (record.file == nullptr || record.ended) {
        return false;
    }
    size_t used = 0;
    bool gotAny = false;
    for (;;) {
        if (record.position == record.filled && !RecordFill()) {
            break;
        }
        const char *start = record.block + record.position;
        size_t available = record.filled - record.position;
        const char *end = static_cast<const char *>(std::memchr(start, '\n', available));
        size_t take = end != nullptr ? size_t(end - start) : available;
        LineReserve(line, used + take + 1);
        std::memcpy(line->text + used, start, take);
        used += take;
        gotAny = true;
        if (end != nullptr) {
            record.position += take + 1;
            line->text[used] = '\0';
            *length = used;
            return true;
        }
        record.position = record.filled;
    }
    // The last line may lack its line feed; a line cut off by a failed read is no line.
    if (!gotAny || record.failed) {
        return false;
    }
    line->text[used] = '\0';
    *length = used;
    return true;
}

bool IsPrefixByte(char c) {
    return (c >= '0' && c <= '9') || c == ':' || c == '.' || c == ' ' || c == '\t';
}

bool TextsEqual(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return std::strcmp(a, b) == 0;
}

PlaybackLine *LevelLine(int32_t level) {
    levelLines = static_cast<PlaybackLine *>(
        gen_grow_zeroed(levelLines, &levelCount, size_t(level) + 1, 8, sizeof *levelLines));
    return &levelLines[level];
}

} // namespace

int32_t PlaybackParseLine(const char *line, size_t length, bool fromHost, size_t *messageStart,
                          size_t *messageLength) {
    size_t at = 0;
    while (at < length && IsPrefixByte(line[at])) {
        ++at;
    }
    const char *label = LabelOf(fromHost);
    size_t labelLength = std::strlen(label);
    if (length - at < labelLength) {
        return PLAYBACK_LINE_WRONG_LABEL;
    }
    for (size_t i = 0; i < labelLength; ++i) {
        char c = line[at + i];
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
        if (c != label[i]) {
            return PLAYBACK_LINE_WRONG_LABEL;
        }
    }
    at += labelLength;
    while (at < length && gen_isspace(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    if (at == length || line[at] != ':') {
        return PLAYBACK_LINE_NO_COLON;
    }
    ++at;
    while (at < length && gen_isspace(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    size_t end = length;
    while (end > at && gen_isspace(static_cast<unsigned char>(line[end - 1]))) {
        --end;
    }
    *messageStart = at;
    *messageLength = end - at;
    return PLAYBACK_LINE_MESSAGE;
}

const char *PlaybackNextMessage(PlaybackLine *line, bool fromHost, bool reportMissing) {
    const char *label = LabelOf(fromHost);
    if (line->text != nullptr) {
        line->text[0] = '\0';
    }
    size_t length = 0;
    if (!RecordReadLine(line, &length)) {
        if (record.failed) {
            // Reported once, where it broke off; every message after it is missing for that
            // reason alone.
            if (!record.reported) {
                std::printf("Cannot read line %d from %s: %s\n", lineNumber + 1, record.path,
                            std::strerror(record.error));
                record.reported = true;
            }
            PlaybackStatus = PLAYBACK_BAD_RECORD;
        } else if (reportMissing) {
            std::printf("Expect a message from %s at line %d\n", label, lineNumber + 1);
            PlaybackStatus = PLAYBACK_BAD_RECORD;
        }
        return nullptr;
    }
    ++lineNumber;
    size_t start = 0;
    size_t messageLength = 0;
    switch (PlaybackParseLine(line->text, length, fromHost, &start, &messageLength)) {
    case PLAYBACK_LINE_WRONG_LABEL:
        std::printf("Expect a message from %s at line %d\n", label, lineNumber);
        PlaybackStatus = PLAYBACK_BAD_RECORD;
        return nullptr;
    case PLAYBACK_LINE_NO_COLON:
        std::printf("Invalid syntax at line %d\n", lineNumber);
        PlaybackStatus = PLAYBACK_BAD_RECORD;
        return nullptr;
    default:
        line->text[start + messageLength] = '\0';
        return line->text + start;
    }
}

namespace {

// Compares what the plugin sent with the next recorded plugin line; a difference (a missing line
// counts as one) is reported under the given format and makes the status 4.
bool MatchPluginLine(const char *sent, const char *format) {
    const char *recorded = PlaybackNextMessage(&pluginLine, false, true);
    if (TextsEqual(recorded, sent)) {
        return true;
    }
    if (recorded == nullptr && record.failed) {
        return false; // the record broke off: nothing to compare with, and that was reported
    }
    std::printf(format, "TARN", lineNumber, sent != nullptr ? sent : "<NULL>");
    PlaybackStatus = PLAYBACK_MISMATCH;
    return false;
}

const char *const kDifferentRequest = "Got different request to %s on line %d:\n%s\n";

// A request of the plugin goes on in any case: the recorded answer follows it.
bool RecordSendRequest(const char *request) {
    MatchPluginLine(request, kDifferentRequest);
    return true;
}

const char *RecordReceive(int32_t level) {
    return PlaybackNextMessage(LevelLine(level), true, true);
}

bool RecordSendResponse(const char *response) {
    MatchPluginLine(response, kDifferentRequest);
    return true;
}

const OsaTransport kRecordTransport = {RecordSendRequest, RecordReceive, RecordSendResponse};

} // namespace

const char *PlaybackHostCall(const char *request) {
    return OsaHostCall(&kRecordTransport, request);
}

void PlaybackTestFailReadAt(int64_t offset) {
    failReadAt = offset;
}

int32_t PlaybackRun(const char *path) {
    record = RecordStream{};
    record.file = path != nullptr ? std::fopen(path, "r") : nullptr;
    record.path = path;
    lineNumber = 0;
    // A folder or a device opens, but is no record: its first read would end it as if empty.
    if (record.file != nullptr && !PlatformFileIsRegular(record.file)) {
        std::fclose(record.file);
        record.file = nullptr;
    }
    if (record.file == nullptr) {
        std::printf("Cannot open file to read: %s\n", path != nullptr ? path : "(null)");
        return PLAYBACK_CANNOT_OPEN;
    }
    record.block = static_cast<char *>(gen_alloc(kRecordReadBlock, 1));
    while (PlaybackIgnoreErrors || PlaybackStatus == PLAYBACK_OK) {
        // Level 0 is this loop's; host calls take the next ones, and may grow the table.
        const char *message = PlaybackNextMessage(LevelLine(0), true, false);
        if (message == nullptr) {
            break;
        }
        const char *response = OSA_Client_CmdParser(message);
        if (!MatchPluginLine(response, "Got different result to %s on line %d:\n%s\n")) {
            break;
        }
    }
    if (record.failed) {
        PlaybackStatus = PLAYBACK_BAD_RECORD;
    }
    if (PlaybackStatus == PLAYBACK_OK) {
        std::printf("Successfully played back all %d lines from %s.\n", lineNumber, path);
    }
    std::fclose(record.file);
    gen_free(record.block);
    record = RecordStream{};
    return PlaybackStatus;
}
