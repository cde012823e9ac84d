// The host's command language: frame selection, tprintf, print, and back-quoted command
// substitution in string evaluation.
#include "host/program/eval_internal.h"
#include "host/program/inferior.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace rimuhost {

namespace {

using eval_detail::unescapeLiteral;

bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// Splits at a separator that lies outside string literals and parentheses.
std::vector<std::string_view> splitTopLevel(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    int depth = 0;
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            --depth;
        } else if (c == sep && depth == 0) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(s.substr(start));
    return parts;
}

bool setError(std::string *error, std::string message) {
    if (error) {
        *error = std::move(message);
    }
    return false;
}

constexpr unsigned long kMaxField = 4096;

// tprintf("format", args...): printf conversions d i u x X o c s p, with flags, width, precision
// and length modifiers (which the host ignores: every integer is printed from 64 bits).
bool runTprintf(const Inferior &target, std::string_view args, size_t frame, std::string *output,
                std::string *error) {
    std::vector<std::string_view> parts = splitTopLevel(args, ',');
    std::string_view fmtText = trim(parts[0]);
    if (fmtText.size() < 2 || fmtText.front() != '"' || fmtText.back() != '"') {
        return setError(error, "tprintf needs a format string.");
    }
    std::string fmt = unescapeLiteral(fmtText.substr(1, fmtText.size() - 2));
    size_t next = 1;
    std::string out;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out += fmt[i];
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::string conversion = "%";
        size_t j = i + 1;
        unsigned long field = 0; // the largest width or precision, so no piece grows unbounded
        while (j < fmt.size() && std::strchr("-+ #0123456789.", fmt[j])) {
            field = std::isdigit(static_cast<unsigned char>(fmt[j]))
                        ? std::min(field * 10 + static_cast<unsigned long>(fmt[j] - '0'), 100000ul)
                        : 0;
            if (field > kMaxField) {
                return setError(error, "Field width too large in tprintf format.");
            }
            conversion += fmt[j++];
        }
        while (j < fmt.size() && std::strchr("hlLqjztI64", fmt[j])) {
            ++j; // length modifiers: the value is always taken as 64 bits
        }
        if (j >= fmt.size()) {
            return setError(error, "Incomplete conversion in tprintf format.");
        }
        char conv = fmt[j];
        i = j;
        if (next >= parts.size()) {
            return setError(error, "Too few arguments for tprintf format.");
        }
        std::string_view arg = trim(parts[next++]);
        char buf[128];
        if (conv == 's') {
            std::string text;
            std::string err;
            if (!eval_detail::evaluateText(target, arg, frame, &text, &err)) {
                return setError(error, err);
            }
            conversion += 's';
            std::string piece(
                static_cast<size_t>(std::snprintf(nullptr, 0, conversion.c_str(), text.c_str())),
                '\0');
            std::snprintf(piece.data(), piece.size() + 1, conversion.c_str(), text.c_str());
            out += piece;
            continue;
        }
        if (!std::strchr("diuxXocp", conv)) {
            return setError(error, std::string("Unsupported tprintf conversion %") + conv + ".");
        }
        EvalValue v;
        std::string err;
        if (!target.evaluate(arg, &v, &err)) {
            return setError(error, err);
        }
        if (conv == 'c') {
            conversion += 'c';
            std::snprintf(buf, sizeof buf, conversion.c_str(), static_cast<int>(v.value & 0xFF));
        } else if (conv == 'p') {
            conversion += "llx";
            std::snprintf(buf, sizeof buf, ("0x" + conversion).c_str(),
                          static_cast<unsigned long long>(v.value));
        } else if (conv == 'd' || conv == 'i') {
            conversion += "lld";
            // Values arrive extended to 64 bits by their own signedness.
            std::snprintf(buf, sizeof buf, conversion.c_str(), static_cast<long long>(v.value));
        } else {
            conversion += "ll";
            conversion += conv;
            std::snprintf(buf, sizeof buf, conversion.c_str(),
                          static_cast<unsigned long long>(v.value));
        }
        out += buf;
    }
    if (next != parts.size()) {
        return setError(error, "Too many arguments for tprintf format.");
    }
    *output += out;
    return true;
}

// print [/fmt] EXPR: /a prints an address symbolically, /x in hexadecimal, /d and /u in
// decimal; without a format pointers print in hexadecimal and numbers in decimal.
bool runPrint(const Inferior &target, std::string_view rest, std::string *output,
              std::string *error) {
    rest = trim(rest);
    char format = 0;
    if (!rest.empty() && rest[0] == '/') {
        if (rest.size() < 2) {
            return setError(error, "Missing print format.");
        }
        format = rest[1];
        rest = trim(rest.substr(2));
        if (!std::strchr("axdu", format)) {
            return setError(error, std::string("Undefined print format /") + format + ".");
        }
    }
    EvalValue v;
    std::string err;
    if (!target.evaluate(rest, &v, &err)) {
        return setError(error, err);
    }
    char buf[64];
    if (format == 'a') {
        *output += target.addressText(v.value & 0xFFFFFFFFull);
    } else if (format == 'x' || (format == 0 && v.isAddress)) {
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v.value));
        *output += buf;
    } else if (format == 'u' || !v.isSigned) {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.value));
        *output += buf;
    } else {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.value));
        *output += buf;
    }
    *output += '\n';
    return true;
}

bool startsWithWord(std::string_view s, std::string_view word) {
    return s.substr(0, word.size()) == word &&
           (s.size() == word.size() || !isIdentChar(s[word.size()]));
}

} // namespace

bool Inferior::executeCommand(std::string_view command, std::string *output,
                              std::string *error) const {
    std::string out;
    size_t frame = 0;
    for (std::string_view stmt : splitTopLevel(command, ';')) {
        stmt = trim(stmt);
        if (stmt.empty()) {
            continue;
        }
        if (startsWithWord(stmt, "E")) {
            std::string_view arg = trim(stmt.substr(1));
            size_t n = 0;
            if (!arg.empty()) {
                std::string digits(arg);
                char *end = nullptr;
                unsigned long long v = std::strtoull(digits.c_str(), &end, 10);
                if (*end != '\0' || !std::isdigit(static_cast<unsigned char>(digits[0]))) {
                    return setError(error, "E needs a frame number.");
                }
                n = static_cast<size_t>(v);
            }
            if (n >= frameCount()) {
                return setError(error, "No frame " + std::to_string(n) + ".");
            }
            frame = n;
        } else if (startsWithWord(stmt, "tprintf")) {
            std::string_view rest = trim(stmt.substr(7));
            if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') {
                return setError(error, "tprintf needs its arguments in parentheses.");
            }
            if (!runTprintf(*this, rest.substr(1, rest.size() - 2), frame, &out, error)) {
                return false;
            }
        } else if (startsWithWord(stmt, "print")) {
            if (!runPrint(*this, stmt.substr(5), &out, error)) {
                return false;
            }
        } else {
            return setError(error, "Unknown command: " + std::string(stmt));
        }
    }
    if (output) {
        *output = std::move(out);
    }
    return true;
}

bool Inferior::evaluateString(std::string_view text, std::string *out, std::string *error) const {
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('`', i);
        if (open == std::string_view::npos) {
            result.append(text.substr(i));
            break;
        }
        result.append(text.substr(i, open - i));
        size_t close = text.find('`', open + 1);
        if (close == std::string_view::npos) {
            return setError(error, "Unmatched ` in string.");
        }
        std::string output;
        if (!executeCommand(text.substr(open + 1, close - open - 1), &output, error)) {
            return false;
        }
        // Like a shell, substitution drops the command's trailing line feeds.
        while (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        result += output;
        i = close + 1;
    }
    if (out) {
        *out = std::move(result);
    }
    return true;
}

} // namespace rimuhost
