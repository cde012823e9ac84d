// The JSON reader: one pass over a NUL-terminated text into a value tree or "Error: " lines.
#include <cstdarg>
#include <cstring>

#include "simple_json/json.h"
#include "simple_json/json_internal.h"
#include "base/gen.h"

namespace {
enum ReaderMessage {
    READ_END_EXPECTING_VALUE,
    READ_UNEXPECTED_CHARACTER,
    READ_BAD_BOOLEAN,
    READ_BAD_NULL,
    READ_OUT_OF_RANGE,
    READ_NEGATIVE_OUT_OF_RANGE,
    READ_MINUS_WITHOUT_DIGIT,
    READ_UNTERMINATED_STRING,
    READ_ARRAY_END,
    READ_ARRAY_AFTER_COMMA,
    READ_ARRAY_BEGINNING,
    READ_ARRAY_AFTER_VALUE,
    READ_OBJECT_END,
    READ_OBJECT_EXPECTED,
    READ_OBJECT_BEGINNING,
    READ_OBJECT_AFTER_COMMA,
    READ_OBJECT_AFTER_COLON,
    READ_OBJECT_FAILED_SET,
    READ_OBJECT_AFTER_VALUE,
    READ_NESTING_TOO_DEEP,
};

const char *const kReaderMessages[] = {
    "unexpected end of input, expected a value",
    "unexpected character '%c', expected a value, got: '%s'",
    "unable to parse Boolean, got '%s'",
    "unable to parse null, got '%s'",
    "integer value out of range",
    "negative integer value out of range",
    "expected a digit after '-', got '%s'",
    "unterminated string constant",
    "unexpected end of input while parsing array",
    "unexpected '%c' after comma in array contents, got '%s'",
    "unexpected '%c' at beginning of array contents, got '%s'",
    "unexpected '%c' after value in array contents, got '%s'",
    "unexpected end of input while parsing object",
    "expected '%c' %s, got '%s'",
    "unexpected '%c' at beginning of object contents, got '%s'",
    "unexpected '%c' after comma in object contents, got '%s'",
    "unexpected '%c' after colon in object contents, got '%s'",
    "failed to set '%s' property in object",
    "unexpected '%c' after value in object contents, got '%s'",
    "nesting deeper than %u levels",
};
static_assert(sizeof kReaderMessages / sizeof kReaderMessages[0] == READ_NESTING_TOO_DEEP + 1);

// The ten magnitudes below this can still take one more digit without passing 2^64 - 1.
constexpr uint64_t kLastSafeMagnitude = 1844674407370955161ull;
// This is 2^63, one more than the largest positive int64_t.
constexpr uint64_t kMostNegativeMagnitude = 9223372036854775808ull;

// The array is wrapped in a struct because a function cannot return a bare array.
struct StopTable {
    bool stop[256];
};
// A string run ends at a quote, a backslash or the NUL that ends the text.
constexpr StopTable MakeStringStops() {
    StopTable table{};
    table.stop[0] = true;
    table.stop[static_cast<unsigned char>('"')] = true;
    table.stop[static_cast<unsigned char>('\\')] = true;
    return table;
}
constexpr StopTable kStringStops = MakeStringStops();

// One per json_parse call, passed down through every level of the recursion.
struct Reader {
    const char *cursor; // the text ends at its first NUL, which every scan stops at
    JsonOutput *error;
    JsonOutput scratch; // decoded text of strings with escapes
    // Number of containers currently open, compared with kJsonMaxNesting on each entry.
    uint32_t depth;
    bool tooDeep; // once set, every level returns at once without adding lines
};

// A string's bytes: inside the input when it had no escape, else in the reader's scratch.
struct StringBytes {
    // Not NUL-terminated at length when it points into the input, so it must be used together with
    // the length.
    const char *bytes;
    size_t length;
};

// A pending member name, copied out of the scratch when it came from there.
struct PendingName {
    const char *bytes;
    size_t length;
    // Null while bytes points into the input; otherwise the copy that DropName has to free.
    char *owned;
};

// The message travels as an int: va_start needs a last parameter that is not promoted.
void ReaderError(Reader *reader, int message, ...) {
    // Lines are separated, not ended, by a newline, so the first one gets none before it.
    if (reader->error->length != 0)
        json_output_append(reader->error, "\n", 1);
    json_output_append(reader->error, "Error: ", 7);
    va_list args;
    va_start(args, message);
    char *text = gen_vasprintf(kReaderMessages[message], args);
    va_end(args);
    json_output_append_text(reader->error, text);
    gen_free(text);
}

// NUL is not in the set, so the loop cannot run past the end of the text.
void SkipWhitespace(Reader *reader) {
    const char *p = reader->cursor;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    reader->cursor = p;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for a character that is no hexadecimal digit, the ending NUL included; callers use
// that to stop before reading further.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char *SkipRun(const char *p) {
    // Without the cast, a byte of 0x80 or above could be a negative char and index before the
    // table.
    while (!kStringStops.stop[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

JsonValue *ParseValue(Reader *reader);

JsonValue *ParseNumber(Reader *reader) {
    const char *p = reader->cursor;
    bool negative = *p == '-';
    if (negative)
        ++p;
    if (!IsDigit(*p)) {
        reader->cursor = p;
        ReaderError(reader, READ_MINUS_WITHOUT_DIGIT, p);
        return nullptr;
    }
    uint64_t magnitude = 0;
    bool outOfRange = false;
    for (; IsDigit(*p); ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (magnitude > kLastSafeMagnitude || (magnitude == kLastSafeMagnitude && digit > 5))
            outOfRange = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    reader->cursor = p;
    if (outOfRange) {
        ReaderError(reader, READ_OUT_OF_RANGE);
        return nullptr;
    }
    if (negative && magnitude > kMostNegativeMagnitude) {
        ReaderError(reader, READ_NEGATIVE_OUT_OF_RANGE);
        return nullptr;
    }
    // Negating in unsigned arithmetic keeps -2^63 defined.
    return json_new_integer(static_cast<int64_t>(negative ? 0 - magnitude : magnitude));
}

// Decodes from the first escape on into the scratch; the cursor is at the backslash or the end.
bool DecodeEscapedString(Reader *reader, const char *runStart, const char *p, StringBytes *out) {
    JsonOutput *scratch = &reader->scratch;
    json_output_clear(scratch);
    json_output_append(scratch, runStart, static_cast<size_t>(p - runStart));
    bool sawNul = false;
    for (;;) {
        if (*p == '"')
            break;
        if (*p == '\0' || p[1] == '\0') {
            reader->cursor = *p == '\0' ? p : p + 1;
            ReaderError(reader, READ_UNTERMINATED_STRING);
            return false;
        }
        char escaped = p[1];
        char byte = escaped;
        p += 2;
        switch (escaped) {
        case 'b':
            byte = '\b';
            break;
        case 'f':
            byte = '\f';
            break;
        case 'n':
            byte = '\n';
            break;
        case 'r':
            byte = '\r';
            break;
        case 't':
            byte = '\t';
            break;
        case 'u':
            // Only the low eight bits of the code are kept: bytes travel as Latin-1.
            if (HexDigit(p[0]) >= 0 && HexDigit(p[1]) >= 0 && HexDigit(p[2]) >= 0 &&
                HexDigit(p[3]) >= 0) {
                byte = static_cast<char>(HexDigit(p[2]) * 16 + HexDigit(p[3]));
                sawNul = sawNul || byte == '\0';
                p += 4;
            }
            break;
        default:
            break;
        }
        json_output_append(scratch, &byte, 1);
        const char *runEnd = SkipRun(p);
        json_output_append(scratch, p, static_cast<size_t>(runEnd - p));
        p = runEnd;
    }
    reader->cursor = p + 1;
    out->bytes = scratch->text;
    out->length = sawNul ? strlen(scratch->text) : scratch->length;
    return true;
}

// The cursor is at the opening quote.
bool ParseStringBytes(Reader *reader, StringBytes *out) {
    const char *start = reader->cursor + 1;
    const char *p = SkipRun(start);
    // No escape was met, so the bytes are used in place without copying.
    if (*p == '"') {
        reader->cursor = p + 1;
        out->bytes = start;
        out->length = static_cast<size_t>(p - start);
        return true;
    }
    return DecodeEscapedString(reader, start, p, out);
}

char *CopyBytes(const char *bytes, size_t length) {
    // Only length bytes are written below, so the terminator depends on gen_alloc returning zeroed
    // memory.
    char *text = static_cast<char *>(gen_alloc(length + 1, 1));
    memcpy(text, bytes, length);
    return text;
}

JsonValue *ParseString(Reader *reader) {
    StringBytes bytes;
    if (!ParseStringBytes(reader, &bytes))
        return nullptr;
    // The node gets its own copy, so it outlives both the input text and the scratch.
    return json_new_string_bytes(bytes.bytes, bytes.length);
}

bool ParseName(Reader *reader, PendingName *name) {
    StringBytes bytes;
    if (!ParseStringBytes(reader, &bytes))
        return false;
    name->bytes = bytes.bytes;
    name->length = bytes.length;
    // The scratch is reused by the member's value, so a decoded name needs its own copy.
    if (bytes.bytes == reader->scratch.text) {
        name->owned = CopyBytes(bytes.bytes, bytes.length);
        name->bytes = name->owned;
    }
    return true;
}

// Clearing the record makes a second call harmless; ParseObject calls this after each member and
// once more on the way out.
void DropName(PendingName *name) {
    gen_free(name->owned);
    *name = PendingName{};
}

JsonValue *ParseWord(Reader *reader) {
    const char *p = reader->cursor;
    if (*p == 'n') {
        if (strncmp(p, "null", 4) == 0) {
            reader->cursor = p + 4;
            return json_new_null();
        }
        ReaderError(reader, READ_BAD_NULL, p);
        return nullptr;
    }
    if (strncmp(p, "true", 4) == 0) {
        reader->cursor = p + 4;
        return json_new_boolean(1);
    }
    if (strncmp(p, "false", 5) == 0) {
        reader->cursor = p + 5;
        return json_new_boolean(0);
    }
    ReaderError(reader, READ_BAD_BOOLEAN, p);
    return nullptr;
}

bool EnterContainer(Reader *reader) {
    if (++reader->depth <= kJsonMaxNesting)
        return true;
    ReaderError(reader, READ_NESTING_TOO_DEEP, static_cast<unsigned>(kJsonMaxNesting));
    reader->tooDeep = true;
    return false;
}

enum ArrayState { READ_ARRAY_START, READ_ARRAY_AFTER_VALUE_STATE, READ_ARRAY_AFTER_COMMA_STATE };

JsonValue *ParseArray(Reader *reader) {
    if (!EnterContainer(reader))
        return nullptr;
    ++reader->cursor;
    JsonValue *array = json_new_array();
    ArrayState state = READ_ARRAY_START;
    for (;;) {
        SkipWhitespace(reader);
        const char *p = reader->cursor;
        char c = *p;
        if (c == '\0') {
            ReaderError(reader, READ_ARRAY_END);
            break;
        }
        if (state == READ_ARRAY_AFTER_VALUE_STATE && c == ',') {
            ++reader->cursor;
            state = READ_ARRAY_AFTER_COMMA_STATE;
            continue;
        }
        if (state != READ_ARRAY_AFTER_COMMA_STATE && c == ']') {
            ++reader->cursor;
            break;
        }
        if (state == READ_ARRAY_AFTER_COMMA_STATE && (c == ',' || c == ']')) {
            ReaderError(reader, READ_ARRAY_AFTER_COMMA, c, p);
            break;
        }
        if (state == READ_ARRAY_START && c == ',') {
            ReaderError(reader, READ_ARRAY_BEGINNING, c, p);
            break;
        }
        if (state == READ_ARRAY_AFTER_VALUE_STATE) {
            ReaderError(reader, READ_ARRAY_AFTER_VALUE, c, p);
            break;
        }
        JsonValue *element = ParseValue(reader);
        if (element == nullptr)
            break;
        json_array_append(array, element);
        if (reader->tooDeep)
            break;
        state = READ_ARRAY_AFTER_VALUE_STATE;
    }
    --reader->depth;
    return array;
}

enum ObjectState { READ_OBJECT_START, READ_AFTER_NAME, READ_AFTER_COLON, READ_AFTER_VALUE, READ_AFTER_COMMA };

JsonValue *ParseObject(Reader *reader) {
    if (!EnterContainer(reader))
        return nullptr;
    ++reader->cursor;
    JsonValue *object = json_new_object();
    ObjectState state = READ_OBJECT_START;
    PendingName name{};
    for (;;) {
        SkipWhitespace(reader);
        const char *p = reader->cursor;
        char c = *p;
        if (c == '\0') {
            ReaderError(reader, READ_OBJECT_END);
            break;
        }
        if (state == READ_OBJECT_START || state == READ_AFTER_COMMA) {
            if (c == '"') {
                // A name that fails to parse leaves the cursor at the end of the text.
                ParseName(reader, &name);
                state = READ_AFTER_NAME;
                continue;
            }
            if (state == READ_OBJECT_START && c == '}') {
                ++reader->cursor;
                break;
            }
            ReaderError(reader, state == READ_OBJECT_START ? READ_OBJECT_BEGINNING : READ_OBJECT_AFTER_COMMA,
                        c, p);
            break;
        }
        if (state == READ_AFTER_NAME) {
            if (c != ':') {
                ReaderError(reader, READ_OBJECT_EXPECTED, ':', "after name in object contents", p);
                break;
            }
            ++reader->cursor;
            state = READ_AFTER_COLON;
            continue;
        }
        if (state == READ_AFTER_COLON) {
            if (c == ',' || c == '}') {
                ReaderError(reader, READ_OBJECT_AFTER_COLON, c, p);
                break;
            }
            JsonValue *value = ParseValue(reader);
            if (reader->tooDeep) {
                json_free(value);
                break;
            }
            if (value == nullptr ||
                !json_object_set_bytes(object, name.bytes, name.length, value)) {
                // A name taken from the input is not NUL-terminated there.
                char *shown = CopyBytes(name.bytes != nullptr ? name.bytes : "", name.length);
                ReaderError(reader, READ_OBJECT_FAILED_SET, shown);
                gen_free(shown);
                json_free(value);
            }
            DropName(&name);
            state = READ_AFTER_VALUE;
            continue;
        }
        if (c == ',') {
            ++reader->cursor;
            state = READ_AFTER_COMMA;
            continue;
        }
        if (c == '}') {
            ++reader->cursor;
            break;
        }
        ReaderError(reader, READ_OBJECT_AFTER_VALUE, c, p);
        break;
    }
    DropName(&name);
    --reader->depth;
    return object;
}

JsonValue *ParseValue(Reader *reader) {
    SkipWhitespace(reader);
    const char *p = reader->cursor;
    switch (*p) {
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return ParseNumber(reader);
    case '"':
        return ParseString(reader);
    case '[':
        return ParseArray(reader);
    case '{':
        return ParseObject(reader);
    case 't':
    case 'f':
    case 'n':
        return ParseWord(reader);
    case '\0':
        ReaderError(reader, READ_END_EXPECTING_VALUE);
        return nullptr;
    default:
        ReaderError(reader, READ_UNEXPECTED_CHARACTER, *p, p);
        return nullptr;
    }
}
} // namespace

// Returns a tree the caller must free, or null with the reasons in error. A null text is read as
// empty and reported as an unexpected end.
JsonValue *json_parse(const char *text, JsonOutput *error) {
    JsonOutput ownError{};
    Reader reader{};
    reader.cursor = text != nullptr ? text : "";
    // Errors are collected even when the caller wants none, because their presence decides the
    // result.
    reader.error = error != nullptr ? error : &ownError;
    // Text left from an earlier use would otherwise count as a failure of this parse.
    json_output_clear(reader.error);
    JsonValue *value = ParseValue(&reader);
    json_output_free(&reader.scratch);
    if (reader.error->length != 0) {
        json_free(value);
        value = nullptr;
    }
    json_output_free(&ownError);
    return value;
}
