// A plugin request read strictly by a hand-written scan into reusable storage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rimuhost {

// A member of "params" that is a scalar the host understands; anything else is Other.
struct FlatMember {
    enum Kind { Integer, Text, Other };
    std::string name;
    Kind kind = Other;
    int64_t integer = 0; // unsigned values above the signed range keep their bits
    std::string text;
};

// The parts of a JSON-RPC message the host looks at. The storage is kept between parses, so
// serving a request allocates nothing once the buffers have grown.
struct FlatRequest {
    bool isObject = false;
    bool hasJsonrpc = false;
    std::string jsonrpc; // the text when "jsonrpc" is a string
    bool hasMethod = false;
    bool methodIsText = false;
    std::string method;
    bool hasParams = false;
    bool paramsIsObject = false;
    std::vector<FlatMember> params; // the first paramCount entries are in use
    size_t paramCount = 0;
    bool hasId = false;
    bool idIsValid = false; // an integer or a string
    std::string idText;     // the id written back as JSON ("null" when it cannot be echoed)

    // The last member of that name (as a JSON object keeps the last of duplicate names).
    const FlatMember *param(std::string_view name) const;
};

// Strict: false for any text that is not exactly one valid JSON value (nesting deeper than 512
// counts as invalid). The message need not
// be a request; the flags say what it holds.
bool parseFlatRequest(std::string_view text, FlatRequest *out);

// Appends text as a quoted JSON string (bytes that are not UTF-8 become U+FFFD).
void appendJsonString(std::string &out, std::string_view text);

} // namespace rimuhost
