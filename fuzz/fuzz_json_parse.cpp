// Fuzz target: the JSON reader, and the writer's text read back to the same tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simple_json/json.h"
#include "base/gen.h"

namespace {

[[noreturn]] void Fail(const char *what, const char *text) {
    fprintf(stderr, "fuzz_json_parse: %s\n%s\n", what, text);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = static_cast<char *>(gen_alloc(size + 1, 1));
    memcpy(text, data, size);
    text[size] = '\0';

    JsonOutput error{};
    JsonValue *tree = json_parse(text, &error);
    if (tree == nullptr && error.length == 0) {
        Fail("rejected without an error text", text);
    }
    if (tree != nullptr) {
        if (error.length != 0) {
            Fail("accepted with an error text", text);
        }
        // Whatever the reader accepts, the writer must write as text the reader accepts
        // again, and that text must not change on a second round.
        JsonOutput first{};
        json_write(&first, tree);
        JsonValue *again = json_parse(json_output_text(&first), &error);
        if (again == nullptr) {
            Fail("the written text does not read back", json_output_text(&first));
        }
        JsonOutput second{};
        json_write(&second, again);
        if (first.length != second.length ||
            memcmp(json_output_text(&first), json_output_text(&second), first.length) != 0) {
            Fail("the text changed on a second round", json_output_text(&first));
        }
        json_output_free(&second);
        json_output_free(&first);
        json_free(again);
        json_free(tree);
    }
    json_output_free(&error);
    gen_free(text);
    return 0;
}
