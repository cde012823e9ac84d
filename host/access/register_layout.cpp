// Where a stub keeps each register, from its target description.
#include "host/access/register_layout.h"

#include "host/program/inferior.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace rimuhost {

namespace {

// Includes deeper than this are a loop or a broken description.
constexpr int kMaxIncludeDepth = 8;

// The host's names of the registers beside r0 to r12 and the s registers, in host order from
// sp; the second name is the one an older description uses.
struct NamedRegister {
    int hostRegNo;
    const char *name;
    const char *otherName;
};
constexpr NamedRegister kNamedRegisters[] = {
    {kRegSp, "sp", "r13"},
    {kRegLr, "lr", "r14"},
    {kRegPc, "pc", "r15"},
    {kRegXpsr, "xpsr", "cpsr"},
    {kRegFpscr, "fpscr", nullptr},
    {kRegMsp, "msp", nullptr},
    {kRegPsp, "psp", nullptr},
    {kRegPrimask, "primask", nullptr},
    {kRegBasepri, "basepri", nullptr},
    {kRegFaultmask, "faultmask", nullptr},
    {kRegControl, "control", nullptr},
};

// The value of attribute name in the tag text, or false.
bool attribute(std::string_view tag, std::string_view name, std::string *out) {
    for (size_t at = 0; (at = tag.find(name, at)) != std::string_view::npos; at += name.size()) {
        bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' ||
                                 tag[at - 1] == '\r');
        size_t eq = at + name.size();
        if (!starts || eq + 1 >= tag.size() || tag[eq] != '=') {
            continue;
        }
        char quote = tag[eq + 1];
        size_t close = tag.find(quote, eq + 2);
        if ((quote != '"' && quote != '\'') || close == std::string_view::npos) {
            return false;
        }
        *out = std::string(tag.substr(eq + 2, close - eq - 2));
        return true;
    }
    return false;
}

bool decimal(const std::string &text, unsigned *out) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *out = static_cast<unsigned>(std::stoul(text));
    return true;
}

// "r4", "d7": a letter and a number (built by appending, which g++ 12 at -O3 does not
// mistake for an overlapping copy as it does a literal plus a string).
std::string numberedName(char letter, int n) {
    std::string name(1, letter);
    name += std::to_string(n);
    return name;
}

struct Scan {
    std::set<std::string> seen;
    unsigned nextNumber = 0;
    std::string error;
};

} // namespace

void RegisterLayout::add(std::string name, unsigned number, unsigned bits) {
    registers_.push_back(RemoteRegister{std::move(name), number, bits, 0});
}

void RegisterLayout::finish() {
    std::stable_sort(
        registers_.begin(), registers_.end(),
        [](const RemoteRegister &a, const RemoteRegister &b) { return a.number < b.number; });
    size_t offset = 0;
    for (RemoteRegister &reg : registers_) {
        reg.offset = offset;
        offset += reg.bits / 8;
    }
}

bool RegisterLayout::parse(const std::map<std::string, std::string, std::less<>> &annexes,
                           std::string *error) {
    registers_.clear();
    Scan scan;
    // Registers in document order, includes read where they stand.
    auto walk = [&](auto &self, const std::string &annex, int depth) -> bool {
        auto it = annexes.find(annex);
        if (it == annexes.end() || depth > kMaxIncludeDepth || !scan.seen.insert(annex).second) {
            return true; // a part the stub did not give, or one already read
        }
        std::string_view text = it->second;
        for (size_t at = 0; (at = text.find('<', at)) != std::string_view::npos;) {
            if (text.substr(at, 4) == "<!--") {
                size_t end = text.find("-->", at);
                at = end == std::string_view::npos ? text.size() : end + 3;
                continue;
            }
            size_t end = text.find('>', at);
            if (end == std::string_view::npos) {
                break;
            }
            std::string_view tag = text.substr(at + 1, end - at - 1);
            at = end + 1;
            std::string value;
            if (tag.substr(0, 4) == "reg " || tag.substr(0, 4) == "reg\t" ||
                tag.substr(0, 4) == "reg\n") {
                std::string name;
                unsigned bits = 0;
                if (!attribute(tag, "name", &name) || !attribute(tag, "bitsize", &value) ||
                    !decimal(value, &bits) || bits == 0 || bits > 512) {
                    scan.error = annex + " has a register without a name or a bit size";
                    return false;
                }
                // A register of a few bits (a probe's primask of 1, control of 3) takes whole
                // bytes on the wire, as GDB sizes it.
                bits = (bits + 7) / 8 * 8;
                unsigned number = scan.nextNumber;
                if (attribute(tag, "regnum", &value) && !decimal(value, &number)) {
                    scan.error = annex;
                    scan.error += " gives register " + name + " a bad number";
                    return false;
                }
                add(name, number, bits);
                scan.nextNumber = number + 1;
            } else if (tag.substr(0, 11) == "xi:include " && attribute(tag, "href", &value)) {
                if (!self(self, value, depth + 1)) {
                    return false;
                }
            }
        }
        return true;
    };
    if (!walk(walk, "target.xml", 0)) {
        *error = scan.error;
        registers_.clear();
        return false;
    }
    if (registers_.empty()) {
        *error = "the target description names no register";
        return false;
    }
    finish();
    return true;
}

void RegisterLayout::setDefault(size_t gBytes) {
    registers_.clear();
    static const char *const kCore[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                        "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    for (unsigned i = 0; i < 16; ++i) {
        add(kCore[i], i, 32);
    }
    constexpr size_t kOldBlock = 168;
    if (gBytes >= kOldBlock) {
        for (unsigned i = 0; i < 8; ++i) {
            add(numberedName('f', i), 16 + i, 96);
        }
        add("fps", 24, 32);
    }
    add("xpsr", 25, 32);
    finish();
}

const RemoteRegister *RegisterLayout::find(std::string_view name) const {
    // Names match whatever their case, as GDB matches them ("xPSR" is xpsr).
    auto same = [name](const std::string &other) {
        return other.size() == name.size() &&
               std::equal(other.begin(), other.end(), name.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    for (const RemoteRegister &reg : registers_) {
        if (same(reg.name)) {
            return &reg;
        }
    }
    return nullptr;
}

HostRegisterSource RegisterLayout::source(int hostRegNo) const {
    HostRegisterSource src;
    if (hostRegNo >= kRegR0 && hostRegNo <= kRegR12) {
        src.reg = find(numberedName('r', hostRegNo));
    } else if (hostRegNo >= kRegS0 && hostRegNo <= kRegS31) {
        int s = hostRegNo - kRegS0;
        src.reg = find(numberedName('s', s));
        if (!src.reg || src.reg->bits != 32) {
            // s(2n) is the low half of d(n), s(2n+1) the high half (little-endian).
            src.reg = find(numberedName('d', s / 2));
            src.byteOffset = (s % 2) * 4;
            if (src.reg && src.reg->bits != 64) {
                src.reg = nullptr;
            }
        }
    } else {
        for (const NamedRegister &named : kNamedRegisters) {
            if (named.hostRegNo == hostRegNo) {
                src.reg = find(named.name);
                if (!src.reg && named.otherName) {
                    src.reg = find(named.otherName);
                }
            }
        }
    }
    return src;
}

} // namespace rimuhost
