// The CPU's registers from the text GDB's "info all-registers" prints.
#include "host/access/register_text.h"

#include <cctype>

namespace rimuhost {

namespace {

// Names GDB gives this CPU's registers, beside r0 to r12, s0 to s31 and d0 to d15.
struct NamedRegister {
    const char *name;
    // Two names may share one number, such as sp and r13, or xpsr and cpsr; it indexes both arrays
    // of RegisterText.
    int hostRegNo;
};
constexpr NamedRegister kNames[] = {
    {"sp", kRegSp},           {"r13", kRegSp},          {"lr", kRegLr},
    {"r14", kRegLr},          {"pc", kRegPc},           {"r15", kRegPc},
    {"xpsr", kRegXpsr},       {"cpsr", kRegXpsr},       {"fpscr", kRegFpscr},
    {"msp", kRegMsp},         {"psp", kRegPsp},         {"primask", kRegPrimask},
    {"basepri", kRegBasepri}, {"faultmask", kRegFaultmask}, {"control", kRegControl},
};

// Matches the letter plus one or two digits below the limit. With 's' and 32, "s31" gives 31,
// while "s32", "s" and "sp" are refused. *n is written on success only.
bool numbered(std::string_view name, char letter, int limit, int *n) {
    if (name.size() < 2 || name.size() > 3 || name[0] != letter) {
        return false;
    }
    int value = 0;
    for (char c : name.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // A leading zero is refused, so "r01" names nothing while "r0" passes.
    if ((name.size() == 3 && name[1] == '0') || value >= limit) {
        return false;
    }
    *n = value;
    return true;
}

// Takes the whole word or nothing: "0x" and one to sixteen digits, so the value fits 64 bits and
// the shifts below drop no digit. *out is left alone on failure.
bool hexValue(std::string_view text, uint64_t *out) {
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text.substr(2)) {
        int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                   ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                   ? c - 'A' + 10
                                                               : -1;
        if (digit < 0) {
            return false;
        }
        // For "0x1f" the value goes 1, then (1 << 4) | 15 = 31.
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    *out = value;
    return true;
}

// Leaves *rest at the blank after the word, or empty at the end of the text. The views point into
// the caller's text; nothing is copied.
std::string_view nextWord(std::string_view *rest) {
    size_t start = rest->find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        *rest = {};
        return {};
    }
    size_t end = rest->find_first_of(" \t", start);
    std::string_view word = rest->substr(start, end == std::string_view::npos ? end : end - start);
    *rest = end == std::string_view::npos ? std::string_view() : rest->substr(end);
    return word;
}

} // namespace

// *out is reset first and filled line by line, so after a false it may hold the registers read
// before the failing line.
bool parseRegisterText(std::string_view text, RegisterText *out, std::string *error) {
    *out = RegisterText();
    // A register may come twice, under two names (sp and r13) or as a double and its two singles.
    // That is accepted as long as the bits agree.
    auto set = [&](int reg, uint32_t value, std::string_view name) {
        size_t i = static_cast<size_t>(reg);
        if (out->present[i] && out->values[i] != value) {
            *error = "register " + std::string(name) + " is given two different values";
            return false;
        }
        out->present[i] = true;
        out->values[i] = value;
        return true;
    };
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::string_view rest = line;
        std::string_view name = nextWord(&rest);
        int n = 0;
        int reg = -1;
        bool isDouble = false;
        if (numbered(name, 'r', 13, &n)) {
            reg = kRegR0 + n;
        } else if (numbered(name, 's', 32, &n)) {
            reg = kRegS0 + n;
        } else if (numbered(name, 'd', 16, &n)) {
            // A double overlays two singles, d3 being s6 and s7, so it is stored in their slots
            // and has none of its own.
            reg = kRegS0 + 2 * n;
            isDouble = true;
        } else {
            for (const NamedRegister &named : kNames) {
                if (name == named.name) {
                    reg = named.hostRegNo;
                }
            }
        }
        if (reg < 0) {
            continue;
        }
        // A floating-point register's bits are in "(raw 0x...)"; others in the hex column.
        uint64_t value = 0;
        size_t raw = rest.find("(raw ");
        std::string_view digits = raw != std::string_view::npos ? rest.substr(raw + 5) : rest;
        std::string_view word = nextWord(&digits);
        // The closing parenthesis sticks to the digits, as in "0xc0020011)", and hexValue would
        // refuse it.
        if (raw != std::string_view::npos && !word.empty() && word.back() == ')') {
            word.remove_suffix(1);
        }
        if (!hexValue(word, &value)) {
            continue; // "<unavailable>", or a value GDB could not show
        }
        if (isDouble) {
            // The low half goes to the even single: raw 0xc0020012c0020011 for d0 puts 0xc0020011
            // in s0 and 0xc0020012 in s1.
            if (!set(reg, static_cast<uint32_t>(value), name) ||
                !set(reg + 1, static_cast<uint32_t>(value >> 32), name)) {
                return false;
            }
        } else if (value > UINT32_MAX || !set(reg, static_cast<uint32_t>(value), name)) {
            // This branch is also reached when set refuses the value; its error text must then
            // stay.
            if (value > UINT32_MAX) {
                *error = "register " + std::string(name) + " has a value wider than 32 bits";
            }
            return false;
        }
    }
    // Checked after the last line because the registers may come in any order.
    if (!out->present[kRegPc] || !out->present[kRegSp]) {
        *error = "holds no pc or no sp in the form \"info all-registers\" prints";
        return false;
    }
    return true;
}

} // namespace rimuhost
