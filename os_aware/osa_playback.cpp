// Record playback: replays a recorded host conversation and checks every plugin text against it.
#include "os_aware/osa_playback.h"

#include <cstdio>
#include <cstring>

#include "os_aware/jr_dispatch.h"
#include "simple_json/json.h"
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
constexpr size_t RECORD_READ_BLOCK = size_t(1) << 20;

struct RecordStream {
    std::FILE *file;
    char *block;
    size_t position;
    size_t filled;
    bool ended; // end of file or a read error seen: no further line comes
};

RecordStream record{};
int32_t lineNumber = 0;

// One line buffer per nesting level of host calls: an outer level still holds its message
// while inner levels read theirs.
PlaybackLine *levelLines = nullptr;
int32_t levelCount = 0;
int32_t levelDepth = 0;

// The last answer handed out by PlaybackHostCall, kept in a reused block.
PlaybackLine keptAnswer{};

const char *LabelOf(bool fromHost) {
    return fromHost ? "TARN" : "PLUGIN";
}

void LineReserve(PlaybackLine *line, size_t bytes) {
    if (bytes <= line->capacity) {
        return;
    }
    size_t capacity = line->capacity == 0 ? 256 : line->capacity;
    while (capacity < bytes) {
        capacity *= 2;
    }
    line->text = static_cast<char *>(gen_realloc(line->text, int64_t(capacity)));
    line->capacity = capacity;
}

bool RecordFill() {
    if (record.ended || record.file == nullptr) {
        return false;
    }
    record.position = 0;
    record.filled = std::fread(record.block, 1, RECORD_READ_BLOCK, record.file);
    if (record.filled == 0) {
        record.ended = true;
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
    // The last line may lack its line feed.
    if (!gotAny) {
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
    if (level >= levelCount) {
        int32_t count = levelCount == 0 ? 8 : levelCount * 2;
        while (count <= level) {
            count *= 2;
        }
        levelLines = static_cast<PlaybackLine *>(
            gen_realloc(levelLines, int64_t(size_t(count) * sizeof *levelLines)));
        std::memset(levelLines + levelCount, 0, size_t(count - levelCount) * sizeof *levelLines);
        levelCount = count;
    }
    return &levelLines[level];
}

const char *KeepAnswer(const char *text) {
    size_t length = std::strlen(text);
    LineReserve(&keptAnswer, length + 1);
    std::memcpy(keptAnswer.text, text, length + 1);
    return keptAnswer.text;
}

bool IsHostRequest(const char *message) {
    JsonOutput parseError{};
    JsonValue *tree = json_parse(message, &parseError);
    json_output_free(&parseError);
    JsonValue *method = nullptr;
    bool isRequest =
        tree != nullptr && tree->kind == JSON_OBJECT && json_object_get(tree, "method", &method);
    json_free(tree);
    return isRequest;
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
        if (reportMissing) {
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

const char *PlaybackHostCall(const char *request) {
    if (request == nullptr) {
        return nullptr;
    }
    // Level 0 belongs to PlaybackRun; each nested host call takes the next one.
    PlaybackLine *line = LevelLine(++levelDepth);
    const char *answer = nullptr;
    const char *recorded = PlaybackNextMessage(line, false, true);
    if (!TextsEqual(recorded, request)) {
        std::printf("Got different request to %s on line %d:\n%s\n", "TARN", lineNumber, request);
        PlaybackStatus = PLAYBACK_MISMATCH;
    }
    for (;;) {
        const char *message = PlaybackNextMessage(line, true, true);
        if (message == nullptr) {
            break;
        }
        if (!IsHostRequest(message)) {
            answer = KeepAnswer(message);
            break;
        }
        const char *response = OSA_Client_CmdParser(message);
        // Inner levels may have grown the level table; the texts themselves stay put.
        line = LevelLine(levelDepth);
        recorded = PlaybackNextMessage(line, false, true);
        if (!TextsEqual(recorded, response)) {
            std::printf("Got different request to %s on line %d:\n%s\n", "TARN", lineNumber,
                        response != nullptr ? response : "<NULL>");
            PlaybackStatus = PLAYBACK_MISMATCH;
        }
    }
    --levelDepth;
    return answer;
}

int32_t PlaybackRun(const char *path) {
    record = RecordStream{};
    record.file = path != nullptr ? std::fopen(path, "r") : nullptr;
    lineNumber = 0;
    if (record.file == nullptr) {
        std::printf("Cannot open file to read: %s\n", path != nullptr ? path : "(null)");
        return PLAYBACK_CANNOT_OPEN;
    }
    record.block = static_cast<char *>(gen_alloc(RECORD_READ_BLOCK, 1));
    PlaybackLine *line = LevelLine(0);
    while (PlaybackIgnoreErrors || PlaybackStatus == PLAYBACK_OK) {
        const char *message = PlaybackNextMessage(line, true, false);
        if (message == nullptr) {
            break;
        }
        const char *response = OSA_Client_CmdParser(message);
        line = LevelLine(0);
        const char *recorded = PlaybackNextMessage(line, false, true);
        if (!TextsEqual(recorded, response)) {
            std::printf("Got different result to %s on line %d:\n%s\n", "TARN", lineNumber,
                        response != nullptr ? response : "<NULL>");
            PlaybackStatus = PLAYBACK_MISMATCH;
            break;
        }
    }
    if (PlaybackStatus == PLAYBACK_OK) {
        std::printf("Successfully played back all %d lines from %s.\n", lineNumber, path);
    }
    std::fclose(record.file);
    gen_free(record.block);
    record = RecordStream{};
    return PlaybackStatus;
}
