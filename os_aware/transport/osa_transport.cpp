// The conversation with the host: the serve loop and the host call shared by both modes.
#include "os_aware/transport/osa_transport.h"

#include "os_aware/jsonrpc/jr_dispatch.h"
#include "simple_json/json_holders.h"

namespace {

// One level deeper for as long as a host call runs, on every path out of it.
class LevelGuard {
  public:
    explicit LevelGuard(int32_t *level) : level_(level) { ++*level_; }
    ~LevelGuard() { --*level_; }
    LevelGuard(const LevelGuard &) = delete;
    LevelGuard &operator=(const LevelGuard &) = delete;

  private:
    int32_t *level_;
};

// A host request is an object with a "method" member of any kind; everything else, a text the
// reader rejects included, is the answer.
bool IsHostRequest(const JsonValue *tree) {
    return tree != nullptr && tree->kind == JSON_OBJECT && json_object_find(tree, "method") >= 0;
}

} // namespace

int32_t OsaTransport::serve() {
    while (serving()) {
        OsaMessage request{};
        if (!receive(&request))
            break;
        size_t length = 0;
        const char *response = JrDispatch(request.text, &length);
        if (!sendResult(response, length))
            break;
    }
    return served();
}

bool OsaTransport::hostCall(const char *request, size_t length, JrAnswer *answer) {
    if (request == nullptr || !sendRequest(request, length))
        return false;
    LevelGuard level(&level_);
    for (;;) {
        OsaMessage message{};
        if (!receive(&message))
            return false;
        JsonBuffer error;
        JsonTree tree(json_parse(message.text, error.get()));
        if (IsHostRequest(tree.get())) {
            size_t responseLength = 0;
            const char *response = JrDispatchParsed(tree.release(), &responseLength);
            if (sendResponse(response, responseLength))
                continue;
            // The host request stands for the answer; its first tree went to the dispatcher.
            tree.reset(json_parse(message.text, error.get()));
        }
        answer->text = message.text;
        answer->tree = tree.release();
        answer->error = error.release();
        return true;
    }
}
