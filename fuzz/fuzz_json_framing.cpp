// Fuzz target: the framing test that says when a message on standard input is complete.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os_aware/transport/osa_framing.h"
#include "simple_json/json.h"
#include "base/gen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = static_cast<char *>(gen_alloc(size + 1, 1));
    memcpy(text, data, size);
    text[size] = '\0';
    (void)JsonObjectIsComplete(text);

    // An object as the plugin writes it must always frame as one whole message, or the
    // host could never read the plugin's own texts.
    JsonOutput error{};
    JsonValue *tree = json_parse(text, &error);
    if (tree != nullptr && tree->kind == JSON_OBJECT) {
        JsonOutput written{};
        json_write(&written, tree);
        if (!JsonObjectIsComplete(json_output_text(&written))) {
            fprintf(stderr, "fuzz_json_framing: written object not complete\n%s\n",
                    json_output_text(&written));
            abort();
        }
        json_output_free(&written);
    }
    json_free(tree);
    json_output_free(&error);
    gen_free(text);
    return 0;
}
