// Text copies, joins and comparisons that treat an absent text as a value of its own.
#include <cstring>

#include "base/gen.h"

namespace {
bool IsEmpty(const char *text) {
    return text == nullptr || text[0] == '\0';
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A new text made of the given pieces; a piece may be absent.
char *Concatenate(const char *first, const char *middle, size_t middleLength, const char *second) {
    size_t firstLength = first == nullptr ? 0 : strlen(first);
    size_t secondLength = second == nullptr ? 0 : strlen(second);
    char *text = static_cast<char *>(gen_alloc(firstLength + middleLength + secondLength + 1, 1));
    if (firstLength > 0)
        memcpy(text, first, firstLength);
    if (middleLength > 0)
        memcpy(text + firstLength, middle, middleLength);
    if (secondLength > 0)
        memcpy(text + firstLength + middleLength, second, secondLength);
    return text;
}
} // namespace

char *gen_strdup(const char *text) {
    if (text == nullptr)
        return nullptr;
    size_t length = strlen(text);
    char *copy = static_cast<char *>(gen_alloc(length + 1, 1));
    memcpy(copy, text, length);
    return copy;
}

void gen_strreplace(char **place, const char *text) {
    if (place == nullptr || *place == text)
        return;
    char *old = *place;
    // Copy first: the new text may live inside the old one.
    *place = gen_strdup(text);
    gen_free(old);
}

char *gen_strjoin(const char *first, const char *second) {
    if (IsEmpty(first))
        return gen_strdup(second);
    return Concatenate(first, nullptr, 0, second);
}

char *gen_strjoin_char(const char *first, char separator, const char *second) {
    if (separator == '\0')
        return gen_strjoin(first, second);
    if (first != nullptr && second != nullptr)
        return Concatenate(first, &separator, 1, second);
    return gen_strdup(first != nullptr ? first : second);
}

char *gen_strjoin_char_free(char *first, char separator, const char *second) {
    char *joined = gen_strjoin_char(first, separator, second);
    gen_free(first);
    return joined;
}

bool gen_strequal(const char *a, const char *b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

bool gen_strcaseequal(const char *a, const char *b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    for (; AsciiLower(*a) == AsciiLower(*b); ++a, ++b) {
        if (*a == '\0')
            return true;
    }
    return false;
}

bool gen_strcaseprefix(const char *text, const char *prefix) {
    if (prefix == nullptr)
        return true;
    if (text == nullptr)
        return false;
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (AsciiLower(*text) != AsciiLower(*prefix))
            return false;
    }
    return true;
}

bool gen_isspace(int c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
