// A hand-written strict scan of plugin requests into reusable storage, without a document tree.
#include "host/wire/flat_request.h"

#include "host/wire/host_json.h"
#include "host/wire/wire.h"

#include <limits>

namespace rimuhost {

namespace {

// Depth 1 is the message object, depth 2 the "params" object; deeper values are only checked.
enum class TopKey { Other, Jsonrpc, Method, Params, Id, Result, Error };

// Turns one JSON-RPC message text into the flags, strings and member lists of a caller's
// FlatRequest. parseFlatRequest clears the result, tries ShapeScan on the common request layout,
// and if that gives up clears it again and runs Scanner from the first byte. Scanner descends
// recursively: value calls object, object calls member, and member hands the names of the message
// object to topMember, which passes a target list to the next object through opening_. Both scans
// move a cursor p_ towards end_, and a false return abandons the scan with fields half written, so
// the result counts only after true. Member lists are reused by count, so entries past the count
// hold leftovers.
TopKey topKeyOf(std::string_view name) {
    if (name == "result") {
        return TopKey::Result;
    }
    if (name == "error") {
        return TopKey::Error;
    }
    if (name == "jsonrpc") {
        return TopKey::Jsonrpc;
    }
    if (name == "method") {
        return TopKey::Method;
    }
    if (name == "params") {
        return TopKey::Params;
    }
    return name == "id" ? TopKey::Id : TopKey::Other;
}

// Deeper nesting is refused rather than risking the stack: no plugin request nests beyond three.
constexpr int kMaxDepth = 512;

// The bytes a string holds as they are: printable ASCII other than the quote and the backslash.
// Runs of them are skipped one table look-up a byte; every other byte takes the careful path.
struct PlainBytes {
    // Indexed by the byte as unsigned char. The loop also marks 0x7f, which JSON allows unescaped;
    // control bytes and everything from 0x80 up stay false.
    bool plain[256] = {};
    constexpr PlainBytes() {
        for (int c = 0x20; c < 0x80; ++c) {
            plain[c] = c != '"' && c != '\\';
        }
    }
};
constexpr PlainBytes kPlain;

// What one scalar turned out to be, for the member that holds it.
enum class ValueKind { Null, Boolean, Integer, Float, Text, Container };

// The integer means something only for kind Integer. Strings and containers leave raw empty, so a
// caller that needs their text notes the start of the value itself.
struct Scalar {
    ValueKind kind = ValueKind::Null;
    int64_t integer = 0;
    std::string_view raw; // the number's or literal's text
};

class Scanner {
  public:
    Scanner(std::string_view text, FlatRequest *out)
        : p_(text.data()), end_(p_ + text.size()), out_(out) {}

    // Exactly one value must fill the text: after it and its trailing blanks the cursor has to
    // stand at the end, so "{} x" is refused. The outermost value may be of any kind and has depth
    // 0.
    bool run() {
        skipSpace();
        if (!value(0)) {
            return false;
        }
        skipSpace();
        return p_ == end_;
    }

  private:
    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    bool literal(std::string_view word) {
        // The length is compared first so that the view below cannot reach past the text. What
        // follows the word is left to the caller: in "truex" the x fails as neither a comma, a
        // closing character nor the end.
        if (static_cast<size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // The cursor moves only once all four digits are good. "00e9" gives 0xe9, in either letter
    // case.
    bool hex4(uint32_t *code) {
        if (end_ - p_ < 4) {
            return false;
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hexDigitValue(p_[i]);
            if (d < 0) {
                return false;
            }
            v = v << 4 | static_cast<uint32_t>(d);
        }
        p_ += 4;
        *code = v;
        return true;
    }

    // Expects a code point up to 0x10ffff that is no surrogate, which escape ensures. For 0x20ac
    // the three-byte branch writes 0xe0|0x2, 0x80|0x02 and 0x80|0x2c, that is e2 82 ac.
    static void appendUtf8(std::string *out, uint32_t code) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xc0 | code >> 6);
            *out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xe0 | code >> 12);
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
            *out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            *out += static_cast<char>(0xf0 | code >> 18);
            *out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
            *out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    // One UTF-8 sequence of two to four bytes starting at p_, as RFC 3629 allows it.
    bool utf8Sequence() {
        auto byte = [](const char *q) { return static_cast<unsigned char>(*q); };
        unsigned char lead = byte(p_);
        int length = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the second byte
        // Leads 0xc0 and 0xc1 are left out because they could only spell ASCII in two bytes, and
        // 0x80 to 0xbf because those bytes only continue a sequence.
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            // The narrowed second byte refuses overlong forms after 0xe0 and, on the next line,
            // the surrogates U+D800 to U+DFFF after 0xed.
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            // After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one above 0x8f
            // would pass U+10FFFF.
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        } else {
            return false;
        }
        // The length test has to come first, since the bytes after the lead are read without any
        // further check against end_.
        if (end_ - p_ < length || byte(p_ + 1) < low || byte(p_ + 1) > high) {
            return false;
        }
        for (int i = 2; i < length; ++i) {
            if (byte(p_ + i) < 0x80 || byte(p_ + i) > 0xbf) {
                return false;
            }
        }
        p_ += length;
        return true;
    }

    // A string after its opening quote, decoded into *out (null: only checked).
    bool string(std::string *out) {
        // The target is reused storage, so text from an earlier parse must go before anything is
        // appended. On failure it keeps the part decoded so far.
        if (out != nullptr) {
            out->clear();
        }
        // Each round copies a run of plain bytes in one append, then deals with the single byte
        // that stopped it.
        for (;;) {
            const char *run = p_;
            while (p_ < end_ && kPlain.plain[static_cast<unsigned char>(*p_)]) {
                ++p_;
            }
            if (out != nullptr) {
                out->append(run, static_cast<size_t>(p_ - run));
            }
            if (p_ == end_) {
                return false;
            }
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            // JSON wants control bytes escaped, so a raw newline or tab inside a string makes the
            // whole text invalid.
            if (c < 0x20) {
                return false;
            }
            if (c >= 0x80) {
                const char *start = p_;
                if (!utf8Sequence()) {
                    return false;
                }
                if (out != nullptr) {
                    out->append(start, static_cast<size_t>(p_ - start));
                }
                continue;
            }
            // Only a backslash can be left here: the quote, control bytes and bytes from 0x80 up
            // were handled above, and all the rest is plain.
            if (!escape(out)) {
                return false;
            }
        }
    }

    // Called with the cursor on the backslash; on success leaves it after the whole escape, which
    // for a surrogate pair is twelve characters. With a null target the escape is still checked in
    // full.
    bool escape(std::string *out) {
        ++p_; // the backslash
        if (p_ == end_) {
            return false;
        }
        char e = *p_++;
        char plain = 0;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            plain = e;
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            uint32_t code = 0;
            // A low surrogate may only come second in a pair, so one standing first is refused.
            if (!hex4(&code) || (code >= 0xdc00 && code <= 0xdfff)) {
                return false;
            }
            if (code >= 0xd800 && code <= 0xdbff) {
                uint32_t second = 0;
                if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                    return false;
                }
                p_ += 2;
                if (!hex4(&second) || second < 0xdc00 || second > 0xdfff) {
                    return false;
                }
                code = 0x10000 + ((code - 0xd800) << 10) + (second - 0xdc00);
            }
            if (out != nullptr) {
                appendUtf8(out, code);
            }
            return true;
        }
        default:
            return false;
        }
        if (out != nullptr) {
            *out += plain;
        }
        return true;
    }

    // A number; integers that fit 64 bits (signed, or unsigned when not negative) are Integer,
    // everything else Float.
    bool number(Scalar *s) {
        const char *start = p_;
        bool negative = p_ < end_ && *p_ == '-';
        if (negative) {
            ++p_;
        }
        // A digit must follow the optional minus. This is also where value ends up for a byte that
        // starts no JSON value, so such bytes fail here.
        if (p_ == end_ || *p_ < '0' || *p_ > '9') {
            return false;
        }
        uint64_t magnitude = 0;
        bool overflow = false;
        // A leading zero stands alone in JSON. In "01" the number ends after the 0, and the 1 then
        // fails in the caller as an unexpected byte.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                uint64_t digit = static_cast<uint64_t>(*p_ - '0');
                // Tests whether the next step would exceed 64 bits before taking it. With
                // magnitude 1844674407370955161 a digit 5 still fits and gives the maximum, while
                // a digit 6 lowers the limit to ...160 and sets the flag. The loop goes on
                // regardless, because an oversized number is still valid JSON and must be
                // consumed.
                if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                    overflow = true;
                }
                magnitude = magnitude * 10 + digit;
                ++p_;
            }
        }
        bool isFloat = false;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) {
                return false;
            }
            isFloat = true;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (!digits()) {
                return false;
            }
            isFloat = true;
        }
        s->raw = std::string_view(start, static_cast<size_t>(p_ - start));
        constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
        // -9223372036854775808 is still an Integer, while one less becomes a Float. A Float has no
        // converted value, just its raw text.
        if (isFloat || overflow || (negative && magnitude > kMinMagnitude)) {
            s->kind = ValueKind::Float;
        } else {
            s->kind = ValueKind::Integer;
            // Subtracting in unsigned arithmetic also works for a magnitude of 2^63, whose
            // positive form does not fit int64_t. A large unsigned value keeps its bits, so
            // 18446744073709551615 is stored as -1 and the sign in raw tells the two apart.
            s->integer =
                negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        }
        return true;
    }

    // At least one digit is required, which refuses "1." and "1e+".
    bool digits() {
        const char *start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            ++p_;
        }
        return p_ > start;
    }

    // A value at the given depth; strings go to *text when given.
    bool value(int depth, Scalar *s = nullptr, std::string *text = nullptr) {
        // Stands in for callers that only want the value checked, so the cases below can write
        // through s without testing it.
        Scalar local;
        if (s == nullptr) {
            s = &local;
        }
        // The outermost value has depth 0 and each container adds one, so a value at depth 513 is
        // refused. This bounds the recursion through object and array.
        if (p_ == end_ || depth > kMaxDepth) {
            return false;
        }
        switch (*p_) {
        case '{':
            s->kind = ValueKind::Container;
            return object(depth);
        case '[':
            s->kind = ValueKind::Container;
            return array(depth);
        case '"':
            ++p_;
            s->kind = ValueKind::Text;
            return string(text);
        case 't':
            s->kind = ValueKind::Boolean;
            s->raw = "true";
            return literal("true");
        case 'f':
            s->kind = ValueKind::Boolean;
            s->raw = "false";
            return literal("false");
        case 'n':
            s->kind = ValueKind::Null;
            s->raw = "null";
            return literal("null");
        default:
            return number(s);
        }
    }

    bool array(int depth) {
        if (depth == 0) {
            out_->isObject = false;
        }
        ++p_;
        skipSpace();
        // The empty array is settled before the loop, because inside the loop a value must follow.
        // That is why "[1,]" fails: after the comma, value meets the closing bracket.
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            if (!value(depth + 1)) {
                return false;
            }
            bool closed = false;
            if (!elementEnd(']', &closed)) {
                return false;
            }
            if (closed) {
                return true;
            }
        }
    }

    // After one element of an array or an object: its closing character (*closed set) or a
    // comma and the blanks after it (*closed clear); false for anything else.
    bool elementEnd(char close, bool *closed) {
        skipSpace();
        if (p_ == end_) {
            return false;
        }
        if (*p_ == close) {
            ++p_;
            *closed = true;
            return true;
        }
        if (*p_ != ',') {
            return false;
        }
        ++p_;
        skipSpace();
        *closed = false;
        return true;
    }

    bool object(int depth) {
        if (depth == 0) {
            out_->isObject = true;
        }
        // The target is taken once: opening_ is emptied before the members are read, so neither a
        // nested object nor a later one can pick it up. At other depths members have no target and
        // are just checked.
        Members into = depth == 1 ? opening_ : Members{};
        opening_ = Members{};
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            // Reached after the opening brace or after a comma, so a trailing comma as in {"a":1,}
            // fails on the brace.
            if (p_ == end_ || *p_ != '"') {
                return false;
            }
            ++p_;
            if (!member(depth, into)) {
                return false;
            }
            bool closed = false;
            if (!elementEnd('}', &closed)) {
                return false;
            }
            if (closed) {
                return true;
            }
        }
    }

    // Where the members of an object at depth 1 go ("params", "result", "error"), if anywhere.
    struct Members {
        std::vector<FlatMember> *list = nullptr;
        size_t *count = nullptr;
    };

    // A member after the opening quote of its name.
    bool member(int depth, Members into) {
        std::string *name = nullptr;
        FlatMember *param = nullptr;
        if (into.list != nullptr) {
            // The list grows only when all its entries are in use; otherwise an entry of an
            // earlier parse is overwritten and its string buffers serve again. The pointer taken
            // below stays valid while the value is read, since nested members are not added to
            // this list.
            if (*into.count == into.list->size()) {
                into.list->emplace_back();
            }
            param = &(*into.list)[(*into.count)++];
            // A reused entry still has its old kind. Its integer and text may stay old too, so
            // each is to be read only under the matching kind.
            param->kind = FlatMember::Other;
            name = &param->name;
        } else if (depth == 0) {
            name = &key_;
        }
        // With a null name, as in deeper objects, the name is checked and dropped. Duplicate names
        // are not merged here: each gets its own entry, and the look-ups choose among them.
        if (!string(name) || !colon()) {
            return false;
        }
        Scalar s;
        if (param != nullptr) {
            const char *start = p_;
            // Floats, literals and containers are checked as strictly as the rest but stay Other,
            // with just their raw text to show for it.
            if (!value(depth + 1, &s, &param->text)) {
                return false;
            }
            param->raw = std::string_view(start, static_cast<size_t>(p_ - start));
            if (s.kind == ValueKind::Integer) {
                param->kind = FlatMember::Integer;
                param->integer = s.integer;
            } else if (s.kind == ValueKind::Text) {
                param->kind = FlatMember::Text;
            }
            return true;
        }
        if (depth != 0) {
            return value(depth + 1);
        }
        return topMember(topKeyOf(key_));
    }

    // Leaves the cursor on the first byte of the value. member and topMember rely on this when
    // they note where raw starts or look for an opening brace.
    bool colon() {
        skipSpace();
        if (p_ == end_ || *p_ != ':') {
            return false;
        }
        ++p_;
        skipSpace();
        return true;
    }

    // The value of a member of the message object, kept where the host looks for it.
    bool topMember(TopKey key) {
        Scalar s;
        switch (key) {
        case TopKey::Other:
            return value(1);
        case TopKey::Jsonrpc:
            out_->hasJsonrpc = true;
            if (!value(1, &s, &out_->jsonrpc)) {
                return false;
            }
            // value writes the string only for a text value, so without this the field could still
            // hold "2.0" from an earlier parse or an earlier "jsonrpc" member.
            if (s.kind != ValueKind::Text) {
                out_->jsonrpc.assign(1, '\x01'); // not a string: never "2.0"
            }
            return true;
        case TopKey::Method:
            out_->hasMethod = true;
            if (!value(1, &s, &out_->method)) {
                return false;
            }
            out_->methodIsText = s.kind == ValueKind::Text;
            // The method of an earlier parse or an earlier duplicate would otherwise remain beside
            // a cleared methodIsText.
            if (!out_->methodIsText) {
                out_->method.clear();
            }
            return true;
        case TopKey::Params: {
            out_->hasParams = true;
            // A later "params" replaces an earlier one, as a JSON object keeps the last.
            out_->paramCount = 0;
            // The brace has to be seen before value consumes it, because opening_ must be set by
            // the time object runs. Any other kind of value leaves the list empty.
            out_->paramsIsObject = p_ < end_ && *p_ == '{';
            if (out_->paramsIsObject) {
                opening_ = Members{&out_->params, &out_->paramCount};
            }
            bool ok = value(1);
            opening_ = Members{};
            return ok;
        }
        case TopKey::Result:
        case TopKey::Error: {
            // Both parts are read the same way. Setting the count to 0 lets a later duplicate
            // replace the members of an earlier one, and raw covers the value even when it is not
            // an object.
            FlatObject &part = key == TopKey::Result ? out_->result : out_->error;
            part.present = true;
            part.count = 0;
            part.isObject = p_ < end_ && *p_ == '{';
            if (part.isObject) {
                opening_ = Members{&part.members, &part.count};
            }
            const char *start = p_;
            bool ok = value(1);
            opening_ = Members{};
            part.raw = std::string_view(start, static_cast<size_t>(p_ - start));
            return ok;
        }
        case TopKey::Id:
            out_->hasId = true;
            if (!value(1, &s, &idScratch_)) {
                return false;
            }
            // All id fields are set again for each "id" met, so the last duplicate wins entirely.
            out_->idIsValid = s.kind == ValueKind::Text || s.kind == ValueKind::Integer;
            out_->idIsInteger = s.kind == ValueKind::Integer;
            out_->idInteger = s.integer;
            out_->idText.clear();
            if (s.kind == ValueKind::Text) {
                appendJsonString(out_->idText, idScratch_);
            } else if (s.kind == ValueKind::Integer) {
                // The sign in raw decides how the stored bits are printed: 18446744073709551615 is
                // held as -1 but comes back unsigned, and "-0" comes back as "0".
                out_->idText = s.raw.front() == '-'
                                   ? std::to_string(s.integer)
                                   : std::to_string(static_cast<uint64_t>(s.integer));
            } else if (s.kind == ValueKind::Boolean || s.kind == ValueKind::Null) {
                // Booleans and null are echoed as they came although idIsValid is false; floats,
                // arrays and objects are answered with null.
                out_->idText = s.raw;
            } else {
                out_->idText = "null";
            }
            return true;
        }
        return false;
    }

    // The next unread byte. The text need not end in a zero byte, so the cursor is compared with
    // end_ before a read.
    const char *p_;
    const char *end_;
    FlatRequest *out_;
    std::string key_;
    std::string idScratch_;
    Members opening_; // set just before the value of "params", "result" or "error"
};

// The plugin's own requests take one shape: {"jsonrpc":"2.0","method":M,"params":{...},"id":N}
// in that order, the params integers and strings of plain bytes, blanks anywhere between. This
// scan reads that shape alone and gives up (false) at the first byte outside it: the strict
// scan then reads the text from its start, with every check and refusal it makes of any text.
// What it keeps is what the strict scan keeps of the same text.
class ShapeScan {
  public:
    ShapeScan(std::string_view text, FlatRequest *out)
        : p_(text.data()), end_(p_ + text.size()), out_(out) {}

    bool run() {
        // The names must match, but the texts of "jsonrpc" and "method" are just stored, so
        // another version string passes as well. Both may already be overwritten when a later step
        // gives up.
        if (!expect('{') || !key("jsonrpc") || !quoted(&out_->jsonrpc) || !expect(',') ||
            !key("method") || !quoted(&out_->method) || !expect(',') || !key("params") ||
            !expect('{')) {
            return false;
        }
        out_->isObject = out_->hasJsonrpc = out_->hasMethod = out_->methodIsText = true;
        out_->hasParams = out_->paramsIsObject = true;
        // An empty "params" closes at once. Otherwise each member is followed by the closing brace
        // or by a comma and another name.
        if (!next('}')) {
            for (;;) {
                if (out_->paramCount == out_->params.size()) {
                    out_->params.emplace_back();
                }
                FlatMember &m = out_->params[out_->paramCount++];
                if (!quoted(&m.name) || !expect(':') || !scalar(&m)) {
                    return false;
                }
                if (next('}')) {
                    break;
                }
                if (!expect(',')) {
                    return false;
                }
            }
        }
        if (!expect(',') || !key("id")) {
            return false;
        }
        // Blanks go first so that the copied id text starts at its first digit or sign; the end is
        // likewise noted before expect moves over the brace.
        skipBlanks();
        const char *idStart = p_;
        if (!integer(&out_->idInteger)) {
            return false;
        }
        const char *idEnd = p_;
        if (!expect('}')) {
            return false;
        }
        skipBlanks();
        if (p_ != end_) {
            return false;
        }
        out_->hasId = out_->idIsValid = out_->idIsInteger = true;
        // As the strict scan writes an integer id back: its value, without a sign for zero.
        if (idEnd - idStart == 2 && idStart[0] == '-' && idStart[1] == '0') {
            out_->idText = "0";
        } else {
            // The text can be copied because JSON permits no leading zeros or plus sign, which
            // leaves one spelling for each other integer.
            out_->idText.assign(idStart, idEnd);
        }
        return true;
    }

  private:
    void skipBlanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }
    // The byte c after blanks, taken; false (nothing taken but the blanks) for anything else.
    bool next(char c) {
        skipBlanks();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // The same test as next. run uses expect where the byte is required and next where its absence
    // selects another path.
    bool expect(char c) { return next(c); }
    // A string of plain bytes after blanks, into *out.
    bool quoted(std::string *out) {
        if (!next('"')) {
            return false;
        }
        const char *start = p_;
        while (p_ < end_ && kPlain.plain[static_cast<unsigned char>(*p_)]) {
            ++p_;
        }
        if (p_ == end_ || *p_ != '"') {
            return false; // an escape, a byte beyond ASCII, a control byte or the end
        }
        // No escape can occur in a run of plain bytes, so the text is already its decoded form.
        // The target is left alone when the string is refused.
        out->assign(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
    }
    bool key(std::string_view name) { return quoted(&key_) && key_ == name && next(':'); }
    // An integer of JSON's grammar that the strict scan keeps as an Integer, followed by a
    // byte that cannot continue a number.
    bool integer(int64_t *out) {
        bool negative = p_ < end_ && *p_ == '-';
        if (negative) {
            ++p_;
        }
        if (p_ == end_ || *p_ < '0' || *p_ > '9') {
            return false;
        }
        uint64_t magnitude = 0;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                uint64_t digit = static_cast<uint64_t>(*p_ - '0');
                // Such a number is a Float to the strict scan, so this scan has to give up instead
                // of storing a wrapped value.
                if (magnitude > (UINT64_MAX - digit) / 10) {
                    return false;
                }
                magnitude = magnitude * 10 + digit;
                ++p_;
            }
        }
        // A fraction or exponent would make a Float. A digit can only turn up here after a leading
        // zero, as in "01".
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) {
            return false;
        }
        if (negative && magnitude > (uint64_t{1} << 63)) {
            return false;
        }
        *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }
    // The start is noted after the blanks, so raw holds the value alone. Floats, literals and
    // containers give false here and send the whole text to the strict scan.
    bool scalar(FlatMember *m) {
        skipBlanks();
        const char *start = p_;
        if (p_ < end_ && *p_ == '"') {
            if (!quoted(&m->text)) {
                return false;
            }
            m->kind = FlatMember::Text;
        } else {
            if (!integer(&m->integer)) {
                return false;
            }
            m->kind = FlatMember::Integer;
        }
        m->raw = std::string_view(start, static_cast<size_t>(p_ - start));
        return true;
    }

    const char *p_;
    const char *end_;
    FlatRequest *out_;
    std::string key_;
};

} // namespace

// Walks back from paramCount, not from the size of the list, since entries beyond it belong to
// earlier messages. The returned pointer refers to storage that the next parse overwrites.
const FlatMember *FlatRequest::param(std::string_view name) const {
    for (size_t i = paramCount; i > 0; --i) {
        if (params[i - 1].name == name) {
            return &params[i - 1];
        }
    }
    return nullptr;
}

const FlatMember *FlatObject::member(std::string_view name) const {
    for (size_t i = count; i > 0; --i) {
        if (members[i - 1].name == name) {
            return &members[i - 1];
        }
    }
    return nullptr;
}

// On false *out keeps its former value, so a caller can preset a default.
bool FlatObject::integer(std::string_view name, int64_t *out) const {
    const FlatMember *m = member(name);
    if (m == nullptr || m->kind != FlatMember::Integer) {
        return false;
    }
    *out = m->integer;
    return true;
}

bool parseFlatRequest(std::string_view text, FlatRequest *out) {
    out->isObject = out->hasJsonrpc = out->hasMethod = out->methodIsText = false;
    out->hasParams = out->paramsIsObject = out->hasId = out->idIsValid = false;
    out->idIsInteger = false;
    // This view and the raw views point into the caller's buffer, which must outlive their use.
    out->text = text;
    out->paramCount = 0;
    // The raw views of both parts keep what an earlier parse left, so present has to be consulted
    // first.
    out->result.present = out->result.isObject = false;
    out->result.count = 0;
    out->error.present = out->error.isObject = false;
    out->error.count = 0;
    out->idText = "null";
    if (ShapeScan(text, out).run()) {
        return true;
    }
    // Not the plugin's shape: read again from the start, everything reset.
    out->isObject = out->hasJsonrpc = out->hasMethod = out->methodIsText = false;
    // ShapeScan may have set flags and counted members before giving up: with "params":{"a":1.5}
    // it stops with isObject true and paramCount 1. It does not touch result or error, so those
    // need no second reset.
    out->hasParams = out->paramsIsObject = out->hasId = out->idIsValid = false;
    out->idIsInteger = false;
    out->paramCount = 0;
    out->idText = "null";
    Scanner scanner(text, out);
    return scanner.run();
}

void appendJsonString(std::string &out, std::string_view text) {
    for (unsigned char c : text) {
        // One byte beyond ASCII hands the whole text to the JSON library, which adds the quotes
        // itself and replaces invalid UTF-8. This is decided before anything is appended, so the
        // two ways never mix.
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

} // namespace rimuhost
