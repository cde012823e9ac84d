// The host call shared by plugin mode and playback: a message source behind one small interface,
// each incoming message classified once, host requests answered while waiting, the kept answer.
#include "os_aware/osa_host_call.h"

#include <cstring>

#include "os_aware/jr_dispatch.h"
#include "simple_json/json_holders.h"
#include "shared/gen.h"

namespace {

// The last answer returned, in a block reused from answer to answer; replaced only when a call
// level returns, after every inner level has finished with its own answer. Its tree and the
// reader's error text wait there until the outgoing-request layer takes them.
struct KeptAnswer {
    char *text;
    size_t capacity;
    JsonValue *tree;
    JsonOutput error;
    bool parsed; // tree and error belong to text and have not been taken
};
KeptAnswer kept{};

// The nesting level of the host call running now; 0 outside any.
int32_t depth = 0;

// One level deeper for as long as a host call runs, on every path out of it.
class LevelGuard {
  public:
    LevelGuard() : level_(++depth) {}
    ~LevelGuard() { --depth; }
    LevelGuard(const LevelGuard &) = delete;
    LevelGuard &operator=(const LevelGuard &) = delete;
    int32_t level() const { return level_; }

  private:
    int32_t level_;
};

void ForgetParsed() {
    if (kept.parsed) {
        json_free(kept.tree);
        json_output_free(&kept.error);
    }
    kept.tree = nullptr;
    kept.error = JsonOutput{};
    kept.parsed = false;
}

// Keeps a copy of the text; with parsed set, also its tree and error text (taken over).
const char *KeepAnswer(const char *text, bool parsed, JsonTree *tree, JsonBuffer *error) {
    ForgetParsed();
    size_t length = std::strlen(text);
    kept.text = static_cast<char *>(gen_grow_zeroed(kept.text, &kept.capacity, length + 1, 256, 1));
    std::memcpy(kept.text, text, length + 1);
    if (parsed) {
        kept.tree = tree->release();
        kept.error = error->release();
        kept.parsed = true;
    }
    return kept.text;
}

// A host request is an object with a "method" member of any kind; everything else, a text the
// reader rejects included, is the answer.
bool IsHostRequest(const JsonValue *tree) {
    return tree != nullptr && tree->kind == JSON_OBJECT && json_object_find(tree, "method") >= 0;
}

} // namespace

const char *OsaHostCall(const OsaTransport *transport, const char *request) {
    if (request == nullptr || !transport->sendRequest(request))
        return nullptr;
    LevelGuard level;
    for (;;) {
        const char *message = transport->receive(level.level());
        if (message == nullptr)
            return nullptr;
        JsonBuffer error;
        JsonTree tree(json_parse(message, error.get()));
        if (!IsHostRequest(tree.get()))
            return KeepAnswer(message, true, &tree, &error);
        if (!transport->sendResponse(JrDispatchParsed(tree.release())))
            return KeepAnswer(message, false, nullptr, nullptr);
    }
}

bool OsaHostCallTakeAnswer(const char *answer, JsonValue **tree, JsonOutput *error) {
    if (answer == nullptr || answer != kept.text || !kept.parsed)
        return false;
    *tree = kept.tree;
    *error = kept.error;
    kept.tree = nullptr;
    kept.error = JsonOutput{};
    kept.parsed = false;
    return true;
}
