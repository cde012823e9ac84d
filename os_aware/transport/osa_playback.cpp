// Record playback: replays a recorded host conversation and checks every plugin text against it.
#include "os_aware/transport/osa_playback.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os_aware/jsonrpc/jr_dispatch.h"
#include "os_aware/transport/osa_transport.h"
#include "os_aware/platform/platform.h"
#include "base/gen.h"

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

const char *const kDifferentRequest = "Got different request to %s on line %d:\n%s\n";
const char *const kDifferentResult = "Got different result to %s on line %d:\n%s\n";

const char *LabelOf(bool fromHost) {
    return fromHost ? "TARN" : "PLUGIN";
}

void LineReserve(PlaybackLine *line, size_t bytes) {
    line->text = static_cast<char *>(gen_grow_zeroed(line->text, &line->capacity, bytes, 256, 1));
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

// The record file read in blocks and cut into lines.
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

// The record file as the host's side of the conversation: its TARN lines are what the host
// sends, and what the plugin sends is compared with its PLUGIN lines. One line buffer per
// nesting level (0 for the serve loop), so that an outer level still holds its message while
// inner levels read theirs.
class RecordTransport final : public OsaTransport {
  public:
    // Opens the record; false (reported) when it cannot be read as one.
    bool open(const char *path) {
        record_ = RecordStream{};
        record_.file = path != nullptr ? std::fopen(path, "r") : nullptr;
        record_.path = path;
        lineNumber_ = 0;
        // A folder or a device opens, but is no record: its first read would end it as if
        // empty.
        if (record_.file != nullptr && !PlatformFileIsRegular(record_.file)) {
            std::fclose(record_.file);
            record_.file = nullptr;
        }
        if (record_.file == nullptr) {
            std::printf("Cannot open file to read: %s\n", path != nullptr ? path : "(null)");
            return false;
        }
        record_.block = static_cast<char *>(gen_alloc(kRecordReadBlock, 1));
        return true;
    }

    const char *nextMessage(PlaybackLine *line, bool fromHost, bool reportMissing);

    void failReadAt(int64_t offset) { failReadAt_ = offset; }

  protected:
    bool serving() override { return PlaybackIgnoreErrors || PlaybackStatus == PLAYBACK_OK; }

    // At level 0 the end of the record is the end of the replay; inside a host call the
    // answer is missing.
    bool receive(OsaMessage *message) override {
        PlaybackLine *line = levelLine();
        message->text = nextMessage(line, true, level() > 0);
        message->length = lineLength_;
        return message->text != nullptr;
    }

    bool sendResult(const char *response, size_t) override {
        return matchPluginLine(response, kDifferentResult);
    }

    int32_t served() override {
        if (record_.failed) {
            PlaybackStatus = PLAYBACK_BAD_RECORD;
        }
        if (PlaybackStatus == PLAYBACK_OK) {
            std::printf("Successfully played back all %d lines from %s.\n", lineNumber_,
                        record_.path);
        }
        std::fclose(record_.file);
        gen_free(record_.block);
        record_ = RecordStream{};
        return PlaybackStatus;
    }

    // A request of the plugin goes on in any case: the recorded answer follows it.
    bool sendRequest(const char *request, size_t) override {
        matchPluginLine(request, kDifferentRequest);
        return true;
    }

    bool sendResponse(const char *response, size_t) override {
        matchPluginLine(response, kDifferentRequest);
        return true;
    }

  private:
    bool fill();
    bool readLine(PlaybackLine *line, size_t *length);
    bool matchPluginLine(const char *sent, const char *format);

    PlaybackLine *levelLine() {
        levelLines_ = static_cast<PlaybackLine *>(gen_grow_zeroed(
            levelLines_, &levelCount_, size_t(level()) + 1, 8, sizeof *levelLines_));
        return &levelLines_[level()];
    }

    RecordStream record_{};
    int32_t lineNumber_ = 0;
    size_t lineLength_ = 0; // of the message nextMessage returned last
    PlaybackLine *levelLines_ = nullptr;
    size_t levelCount_ = 0;
    PlaybackLine pluginLine_{}; // the plugin's lines, compared as soon as they are read
    int64_t failReadAt_ = -1;   // the read that reaches this byte of the file fails
};

bool RecordTransport::fill() {
    if (record_.ended || record_.file == nullptr) {
        return false;
    }
    record_.position = 0;
    size_t wanted = kRecordReadBlock;
    bool injected = failReadAt_ >= 0 && record_.offset >= failReadAt_;
    if (failReadAt_ >= 0 && !injected && failReadAt_ - record_.offset < int64_t(wanted)) {
        wanted = size_t(failReadAt_ - record_.offset);
    }
    errno = 0;
    record_.filled = injected ? 0 : std::fread(record_.block, 1, wanted, record_.file);
    record_.offset += int64_t(record_.filled);
    if (record_.filled == 0) {
        record_.ended = true;
        if (injected || std::ferror(record_.file)) {
            record_.failed = true;
            record_.error = injected || errno == 0 ? EIO : errno;
        }
        return false;
    }
    return true;
}

// Copies the next line (without its line feed) into line; false when there is none.
bool RecordTransport::readLine(PlaybackLine *line, size_t *length) {
    if (record_.file == nullptr || record_.ended) {
        return false;
    }
    size_t used = 0;
    bool gotAny = false;
    for (;;) {
        if (record_.position == record_.filled && !fill()) {
            break;
        }
        const char *start = record_.block + record_.position;
        size_t available = record_.filled - record_.position;
        const char *end = static_cast<const char *>(std::memchr(start, '\n', available));
        size_t take = end != nullptr ? size_t(end - start) : available;
        LineReserve(line, used + take + 1);
        std::memcpy(line->text + used, start, take);
        used += take;
        gotAny = true;
        if (end != nullptr) {
            record_.position += take + 1;
            line->text[used] = '\0';
            *length = used;
            return true;
        }
        record_.position = record_.filled;
    }
    // The last line may lack its line feed; a line cut off by a failed read is no line.
    if (!gotAny || record_.failed) {
        return false;
    }
    line->text[used] = '\0';
    *length = used;
    return true;
}

const char *RecordTransport::nextMessage(PlaybackLine *line, bool fromHost, bool reportMissing) {
    const char *label = LabelOf(fromHost);
    if (line->text != nullptr) {
        line->text[0] = '\0';
    }
    lineLength_ = 0;
    size_t length = 0;
    if (!readLine(line, &length)) {
        if (record_.failed) {
            // Reported once, where it broke off; every message after it is missing for that
            // reason alone.
            if (!record_.reported) {
                std::printf("Cannot read line %d from %s: %s\n", lineNumber_ + 1, record_.path,
                            std::strerror(record_.error));
                record_.reported = true;
            }
            PlaybackStatus = PLAYBACK_BAD_RECORD;
        } else if (reportMissing) {
            std::printf("Expect a message from %s at line %d\n", label, lineNumber_ + 1);
            PlaybackStatus = PLAYBACK_BAD_RECORD;
        }
        return nullptr;
    }
    ++lineNumber_;
    size_t start = 0;
    size_t messageLength = 0;
    switch (PlaybackParseLine(line->text, length, fromHost, &start, &messageLength)) {
    case PLAYBACK_LINE_WRONG_LABEL:
        std::printf("Expect a message from %s at line %d\n", label, lineNumber_);
        PlaybackStatus = PLAYBACK_BAD_RECORD;
        return nullptr;
    case PLAYBACK_LINE_NO_COLON:
        std::printf("Invalid syntax at line %d\n", lineNumber_);
        PlaybackStatus = PLAYBACK_BAD_RECORD;
        return nullptr;
    default:
        line->text[start + messageLength] = '\0';
        lineLength_ = messageLength;
        return line->text + start;
    }
}

// Compares what the plugin sent with the next recorded plugin line; a difference (a missing line
// counts as one) is reported under the given format and makes the status 4.
bool RecordTransport::matchPluginLine(const char *sent, const char *format) {
    const char *recorded = nextMessage(&pluginLine_, false, true);
    if (TextsEqual(recorded, sent)) {
        return true;
    }
    if (recorded == nullptr && record_.failed) {
        return false; // the record broke off: nothing to compare with, and that was reported
    }
    std::printf(format, "TARN", lineNumber_, sent != nullptr ? sent : "<NULL>");
    PlaybackStatus = PLAYBACK_MISMATCH;
    return false;
}

RecordTransport playback;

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
    return playback.nextMessage(line, fromHost, reportMissing);
}

bool PlaybackHostCall(const char *request, size_t length, JrAnswer *answer) {
    return playback.hostCall(request, length, answer);
}

void PlaybackTestFailReadAt(int64_t offset) {
    playback.failReadAt(offset);
}

int32_t PlaybackRun(const char *path) {
    if (!playback.open(path)) {
        return PLAYBACK_CANNOT_OPEN;
    }
    return playback.serve();
}
