// Event-driven strict parse of plugin requests, without building a document tree.
#include "tarnsim/host/flat_request.h"

#include "tarnsim/host/host_json.h"

namespace tarnsim {

namespace {

// Depth 1 is the message object, depth 2 the "params" object; deeper values are only
// checked by the parser.
class FlatHandler : public nlohmann::json_sax<Json> {
  public:
    explicit FlatHandler(FlatRequest *out) : out_(out) {}

    bool null() override { return scalar(nullptr, 0, "null"); }
    bool boolean(bool value) override { return scalar(nullptr, 0, value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override {
        // The decimal text is built only at depth 1, where an id may need it; a param keeps just
        // the number.
        return depth_ == 1 ? integer(value, std::to_string(value)) : integer(value, {});
    }
    bool number_unsigned(number_unsigned_t value) override {
        // A param above INT64_MAX keeps its bit pattern, so 18446744073709551615 is stored as -1.
        // The text is made from the unsigned value and keeps the true digits.
        return depth_ == 1 ? integer(static_cast<int64_t>(value), std::to_string(value))
                           : integer(static_cast<int64_t>(value), {});
    }
    bool number_float(number_float_t, const string_t &text) override {
        return scalar(nullptr, 0, text);
    }
    bool string(string_t &value) override { return scalar(&value, 0, {}); }
    bool binary(binary_t &) override { return scalar(nullptr, 0, "null"); }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool key(string_t &name) override {
        if (depth_ == 1) {
            topKey_ = name == "jsonrpc"  ? TopKey::Jsonrpc
                      : name == "method" ? TopKey::Method
                      : name == "params" ? TopKey::Params
                      : name == "id"     ? TopKey::Id
                                         : TopKey::Other;
        } else if (depth_ == 2 && inParams_) {
            // The kind starts as Other and changes only when an integer or a string follows.
            // Booleans, nulls, floats, objects and arrays therefore leave it as it is.
            FlatMember &member = nextParam();
            member.name = name;
            member.kind = FlatMember::Other;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &) override {
        // Returning false makes sax_parse stop and report failure.
        return false;
    }

  private:
    // Slots from earlier parses are reused, so their strings can keep their storage. paramCount,
    // not params.size(), is the number of valid entries, and a reused slot still holds old text
    // and integer values; its kind tells which one counts.
    FlatMember &nextParam() {
        if (out_->paramCount == out_->params.size()) {
            out_->params.emplace_back();
        }
        return out_->params[out_->paramCount++];
    }

    // depth_ is read before it grows. In {"params":{"a":1}} the first brace arrives at depth 0 and
    // sets isObject, the second at depth 1 and sets inParams_, and key "a" then arrives at depth
    // 2.
    bool open(bool isObject) {
        if (depth_ == 0) {
            out_->isObject = isObject;
        } else if (depth_ == 1) {
            topMember(nullptr, nullptr, isObject ? "object" : "array");
            if (topKey_ == TopKey::Params) {
                out_->paramsIsObject = isObject;
                inParams_ = isObject;
            }
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1) {
            // Without this reset, the keys of a later object such as "extra":{"b":2} would also be
            // filed as params.
            inParams_ = false;
        }
        return true;
    }

    bool integer(int64_t value, const std::string &text) {
        // A key event comes before its value, so the value belongs to the member added last.
        if (depth_ == 2 && inParams_ && out_->paramCount > 0) {
            FlatMember &member = out_->params[out_->paramCount - 1];
            member.kind = FlatMember::Integer;
            member.integer = value;
        } else if (depth_ == 1) {
            topMember(nullptr, &text, {});
        }
        return true;
    }

    // A scalar other than an integer: a string when text is given, else raw JSON in raw.
    bool scalar(string_t *text, int, std::string_view raw) {
        if (depth_ == 2 && inParams_ && out_->paramCount > 0) {
            FlatMember &member = out_->params[out_->paramCount - 1];
            if (text != nullptr) {
                member.kind = FlatMember::Text;
                member.text = *text;
            }
        } else if (depth_ == 1) {
            topMember(text, nullptr, raw);
        }
        return true;
    }

    // A member of the message object; integerText is set for integers.
    void topMember(const std::string *text, const std::string *integerText, std::string_view raw) {
        if (topKey_ == TopKey::Jsonrpc) {
            out_->hasJsonrpc = true;
            out_->jsonrpc = text != nullptr ? *text : std::string();
            if (text == nullptr) {
                out_->jsonrpc = "\x01"; // not a string: never "2.0"
            }
        } else if (topKey_ == TopKey::Method) {
            out_->hasMethod = true;
            out_->methodIsText = text != nullptr;
            out_->method = text != nullptr ? *text : std::string();
        } else if (topKey_ == TopKey::Params) {
            out_->hasParams = true;
        } else if (topKey_ == TopKey::Id) {
            out_->hasId = true;
            // Only strings and integers are valid ids, but idText is filled for the others too, so
            // that an answer has something to carry.
            out_->idIsValid = text != nullptr || integerText != nullptr;
            out_->idText.clear();
            if (text != nullptr) {
                // idText holds finished JSON, not the bare value: the string abc becomes "abc"
                // with its quotes, while the integer 7 stays 7.
                appendJsonString(out_->idText, *text);
            } else if (integerText != nullptr) {
                out_->idText = *integerText;
            } else if (raw == "true" || raw == "false" || raw == "null") {
                out_->idText = raw;
            } else {
                // Floats, objects and arrays end here; an id of 1.5 is answered with null.
                out_->idText = "null";
            }
        }
    }

    FlatRequest *out_;
    // Number of objects and arrays now open.
    int depth_ = 0;
    // Stays true inside values nested in "params" as well, which is why its users also test for
    // depth 2.
    bool inParams_ = false;
    enum class TopKey { Other, Jsonrpc, Method, Params, Id };
    // The latest key seen at depth 1. It stays set while a nested value is read, as deeper keys do
    // not touch it.
    TopKey topKey_ = TopKey::Other;
};

} // namespace

// The search runs backwards, so the last of several members with one name wins. The pointer leads
// into params and holds only until the next parse into the same request.
const FlatMember *FlatRequest::param(std::string_view name) const {
    for (size_t i = paramCount; i > 0; --i) {
        if (params[i - 1].name == name) {
            return &params[i - 1];
        }
    }
    return nullptr;
}

// The request may be reused: flags and count are reset here, while jsonrpc and method keep old
// text that counts only when hasJsonrpc or hasMethod is set. When the result is false, the request
// may be partly filled.
bool parseFlatRequest(std::string_view text, FlatRequest *out) {
    out->isObject = out->hasJsonrpc = out->hasMethod = out->methodIsText = false;
    out->hasParams = out->paramsIsObject = out->hasId = out->idIsValid = false;
    out->paramCount = 0;
    out->idText = "null";
    FlatHandler handler(out);
    // The two flags make the parse strict: true rejects anything but whitespace after the value,
    // and false treats comments as errors.
    return Json::sax_parse(text.begin(), text.end(), &handler,
                           nlohmann::detail::input_format_t::json, true, false);
}

void appendJsonString(std::string &out, std::string_view text) {
    // This check runs before anything is appended, so a text with a non-ASCII byte goes whole to
    // dumpCompact and leaves no half-written string behind.
    for (unsigned char c : text) {
        if (c >= 0x80) {
            out += dumpCompact(Json(std::string(text)));
            return;
        }
    }
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                static const char digits[] = "0123456789abcdef";
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 0x0f];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

} // namespace tarnsim
