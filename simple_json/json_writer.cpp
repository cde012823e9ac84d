// The compact JSON writer: "{ name : value }" spacing, integers in decimal, escaped byte texts.
#include <cstring>

#include "simple_json/json.h"

namespace {
// Bytes with a short escape of their own; every other control byte and every byte from 0x7F
// on is written as "\u00" and two lowercase hexadecimal digits.
struct NamedEscape {
    unsigned char byte;
    const char *text;
};
// Each text is exactly two characters, a backslash and a letter or sign. MakeEscapeTable depends
// on that: it copies two characters and sets the length to 2.
constexpr NamedEscape kNamedEscapes[] = {
    {0x08, "\\b"}, {0x09, "\\t"},  {0x0A, "\\n"},  {0x0C, "\\f"},
    {0x0D, "\\r"}, {0x22, "\\\""}, {0x5C, "\\\\"},
};

// The texts carry no closing NUL, so length alone says how many of the six bytes count.
struct EscapeTable {
    uint8_t length[256]; // 0 for a byte written unchanged
    char text[256][6];
};

// Two passes, run at compile time: the six-byte form first, then the short forms over it. The
// order matters, since the first pass would set a tab back to length 6.
constexpr EscapeTable MakeEscapeTable() {
    EscapeTable table{};
    const char hex[] = "0123456789abcdef";
    for (int byte = 0; byte < 256; ++byte) {
        if (byte >= 0x20 && byte < 0x7F)
            continue;
        const char escape[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 15]};
        for (int i = 0; i < 6; ++i)
            table.text[byte][i] = escape[i];
        table.length[byte] = 6;
    }
    // The quote (0x22) and the backslash (0x5C) lie in the range skipped above and get their
    // length only here.
    for (const NamedEscape &named : kNamedEscapes) {
        table.length[named.byte] = 2;
        table.text[named.byte][0] = named.text[0];
        table.text[named.byte][1] = named.text[1];
    }
    return table;
}
constexpr EscapeTable kEscapes = MakeEscapeTable();

// Appends without the closing NUL; the public entries terminate the text once at the end.
inline void Put(JsonOutput *out, const char *bytes, size_t length) {
    // The extra 1 keeps room for the closing NUL. out->text is read after this call, so a buffer
    // moved by it is picked up.
    if (out->length + length + 1 > out->capacity)
        json_output_reserve(out, length);
    memcpy(out->text + out->length, bytes, length);
    out->length += length;
}

template <size_t N> inline void PutLiteral(JsonOutput *out, const char (&literal)[N]) {
    // N counts the literal's own NUL, which must not reach the output.
    Put(out, literal, N - 1);
}

void PutInteger(JsonOutput *out, int64_t value) {
    // The longest text, -9223372036854775808, takes 20 characters.
    char digits[24];
    char *end = digits + sizeof digits;
    char *p = end;
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit
    // int64_t.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Digits come out lowest first, so the buffer is filled from its end. The test at the bottom
    // makes 0 print one digit.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    Put(out, p, static_cast<size_t>(end - p));
}

void PutString(JsonOutput *out, const char *text) {
    if (text == nullptr) {
        PutLiteral(out, "\"(null)\"");
        return;
    }
    PutLiteral(out, "\"");
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    for (;;) {
        const unsigned char *run = p;
        // No separate end test is needed: the NUL is a control byte with length 6, so it stops the
        // run too.
        while (kEscapes.length[*p] == 0)
            ++p;
        if (p != run)
            Put(out, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        if (*p == '\0')
            break;
        Put(out, kEscapes.text[*p], kEscapes.length[*p]);
        ++p;
    }
    PutLiteral(out, "\"");
}

void PutValue(JsonOutput *out, const JsonValue *value) {
    if (value == nullptr) {
        PutLiteral(out, "null");
        return;
    }
    switch (value->kind) {
    case JSON_BOOLEAN:
        if (value->payload.integer != 0)
            PutLiteral(out, "true");
        else
            PutLiteral(out, "false");
        return;
    case JSON_INTEGER:
        PutInteger(out, value->payload.integer);
        return;
    case JSON_STRING:
        PutString(out, value->payload.text);
        return;
    case JSON_OBJECT: {
        PutLiteral(out, "{ ");
        // Null members are skipped, so the index cannot decide on the comma: with member 0 null,
        // member 1 would start with one.
        bool first = true;
        for (uint32_t i = 0; i < value->count; ++i) {
            const JsonMember *member = value->payload.members[i];
            if (member == nullptr)
                continue;
            if (!first)
                PutLiteral(out, ", ");
            first = false;
            PutString(out, member->name);
            PutLiteral(out, " : ");
            PutValue(out, member->value);
        }
        PutLiteral(out, " }");
        return;
    }
    case JSON_ARRAY:
        PutLiteral(out, "[ ");
        for (uint32_t i = 0; i < value->count; ++i) {
            // Here a null element is written as null and keeps its position, so the index is
            // enough.
            if (i != 0)
                PutLiteral(out, ", ");
            PutValue(out, value->payload.elements[i]);
        }
        PutLiteral(out, " ]");
        return;
    default:
        PutLiteral(out, "null");
        return;
    }
}

// The NUL is not counted in length, so the next write overwrites it and successive calls build one
// text.
void Terminate(JsonOutput *out) {
    json_output_reserve(out, 0);
    out->text[out->length] = '\0';
}
} // namespace

void json_write(JsonOutput *out, const JsonValue *value) {
    PutValue(out, value);
    Terminate(out);
}

void json_write_string(JsonOutput *out, const char *text) {
    PutString(out, text);
    Terminate(out);
}

void json_write_integer(JsonOutput *out, int64_t value) {
    PutInteger(out, value);
    Terminate(out);
}

void json_write_object_begin(JsonOutput *out) {
    PutLiteral(out, "{ ");
    Terminate(out);
}

// The caller tracks the commas: first must be true for the first member after
// json_write_object_begin and false for later ones.
void json_write_member_integer(JsonOutput *out, bool first, const char *name, int64_t value) {
    if (!first)
        PutLiteral(out, ", ");
    PutString(out, name);
    PutLiteral(out, " : ");
    PutInteger(out, value);
    Terminate(out);
}

void json_write_member_string(JsonOutput *out, bool first, const char *name, const char *text) {
    if (!first)
        PutLiteral(out, ", ");
    PutString(out, name);
    PutLiteral(out, " : ");
    PutString(out, text);
    Terminate(out);
}

void json_write_object_end(JsonOutput *out) {
    PutLiteral(out, " }");
    Terminate(out);
}
