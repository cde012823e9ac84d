// The framing cases every framer of the plugin's messages is held against, read from
// tests/support/framing_cases.json (the bridge's tests read the same file).
#pragma once

#include <cstddef>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct FramingCase {
    std::string text;
    std::string what;
    bool whole;   // the text holds exactly one object (the plugin's test)
    bool invalid; // the text cannot begin an object
    bool firstComplete;
    size_t firstEnd; // where the first whole object ends, when firstComplete
};

// The cases of the table; empty when the file cannot be read (a test then fails on it).
inline std::vector<FramingCase> LoadFramingCases() {
    std::vector<FramingCase> cases;
    std::ifstream file(RIMU_SOURCE_DIR "/tests/support/framing_cases.json");
    nlohmann::json table = nlohmann::json::parse(file, nullptr, false);
    if (table.is_discarded() || !table.contains("cases"))
        return cases;
    for (const nlohmann::json &row : table["cases"]) {
        FramingCase c{row["text"], row["what"], row["whole"], false, false, 0};
        const nlohmann::json &first = row["first"];
        if (first.is_number()) {
            c.firstComplete = true;
            c.firstEnd = first.get<size_t>();
        } else {
            c.invalid = first == "invalid";
        }
        cases.push_back(c);
    }
    return cases;
}
