// Helpers shared by the JSON library tests: written texts and parse outcomes as std::string.
#pragma once

#include <string>

#include "simple_json/json.h"

inline std::string Written(const JsonValue *value) {
    JsonOutput out{};
    json_write(&out, value);
    std::string text = json_output_text(&out);
    json_output_free(&out);
    return text;
}

// The compact text of what the reader built, or its whole error text.
inline std::string ParseOutcome(const char *text) {
    JsonOutput error{};
    JsonValue *value = json_parse(text, &error);
    std::string outcome = value != nullptr ? Written(value) : json_output_text(&error);
    if ((value == nullptr) == (error.length == 0))
        outcome = "inconsistent: tree and error text disagree";
    json_free(value);
    json_output_free(&error);
    return outcome;
}
