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
    std::string_view raw; // the value's JSON text, inside the text scanned
};

// The members of an object at the top of a message ("result", "error"), read like "params".
struct FlatObject {
    bool present = false;
    bool isObject = false;
    std::string_view raw;            // the value's JSON text, inside the text scanned
    std::vector<FlatMember> members; // the first count entries are in use
    size_t count = 0;

    // The last member of that name.
    const FlatMember *member(std::string_view name) const;
    // The member as an integer; false when it is missing or not an integer.
    bool integer(std::string_view name, int64_t *out) const;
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
    bool idIsInteger = false;
    int64_t idInteger = 0;
    std::string_view text; // the whole text scanned
    // An answer's parts.
    FlatObject result;
    FlatObject error;

    // The last member of that name (as a JSON object keeps the last of duplicate names).
    const FlatMember *param(std::string_view name) const;
};

// Strict: false for any text that is not exactly one valid JSON value (nesting deeper than 512
// counts as invalid). The message need not
// be a request; the flags say what it holds.
bool parseFlatRequest(std::string_view text, FlatRequest *out);

// Appends text as a quoted JSON string (bytes that are not UTF-8 become U+FFFD).
void appendJsonString(std::string &out, std::string_view text);

// A flat "params" object written straight as compact JSON, members in the order added: the
// same text as dumpCompact of the tree built in that order.
class ParamsText {
  public:
    explicit ParamsText(int64_t context) { integer("context", context); }
    ParamsText &integer(std::string_view name, int64_t value) {
        return number(name, std::to_string(value));
    }
    ParamsText &unsignedInteger(std::string_view name, uint64_t value) {
        return number(name, std::to_string(value));
    }
    const std::string &text() {
        if (!closed_) {
            text_ += '}';
            closed_ = true;
        }
        return text_;
    }

  private:
    ParamsText &number(std::string_view name, const std::string &digits) {
        text_ += text_.empty() ? '{' : ',';
        appendJsonString(text_, name);
        text_ += ':';
        text_ += digits;
        return *this;
    }
    std::string text_;
    bool closed_ = false;
};

} // namespace rimuhost
