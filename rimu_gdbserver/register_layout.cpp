// The upstream stub's register layout (its target description) mapped to host register numbers.
#include "rimu_gdbserver/register_layout.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace rimugdb {

namespace {

// Host register numbers by the target description's register names (host numbering of
// host/program/target.h); d registers and s registers are made from their number below.
constexpr struct {
    // Matched exactly, case included. Two names may lead to one number: "sp" and "r13" are both
    // 13, so either spelling in a description works.
    const char *name;
    // The jump from 16 to 49 leaves 17 to 48 for s0 to s31, which are computed from kHostS0
    // instead of listed.
    int hostRegNo;
} kNamedRegisters[] = {
    {"r0", 0},       {"r1", 1},        {"r2", 2},          {"r3", 3},        {"r4", 4},
    {"r5", 5},       {"r6", 6},        {"r7", 7},          {"r8", 8},        {"r9", 9},
    {"r10", 10},     {"r11", 11},      {"r12", 12},        {"sp", 13},       {"r13", 13},
    {"lr", 14},      {"r14", 14},      {"pc", 15},         {"r15", 15},      {"xpsr", 16},
    {"fpscr", 49},   {"msp", 50},      {"psp", 51},        {"primask", 52},  {"basepri", 53},
    {"faultmask", 54}, {"control", 55},
};

constexpr int kHostS0 = 17;

// "d7" -> 7, "s31" -> 31 for the letter given; -1 otherwise.
int numberedName(std::string_view name, char letter, int count) {
    // At most two digits can follow the letter, so n stays below 100 and cannot overflow.
    if (name.size() < 2 || name.size() > 3 || name[0] != letter) {
        return -1;
    }
    int n = 0;
    for (char c : name.substr(1)) {
        if (c < '0' || c > '9') {
            return -1;
        }
        n = n * 10 + (c - '0');
    }
    // A number outside the bank is no match: "d16" with a count of 16 gives -1.
    return n < count ? n : -1;
}

std::vector<int> hostRegistersOf(std::string_view name) {
    for (const auto &r : kNamedRegisters) {
        if (name == r.name) {
            return {r.hostRegNo};
        }
    }
    // A d register is two neighbouring s registers, low word first: d7 gives 17 + 14 = 31 and 32,
    // the same numbers that s14 and s15 get.
    if (int d = numberedName(name, 'd', 16); d >= 0) {
        return {kHostS0 + 2 * d, kHostS0 + 2 * d + 1};
    }
    if (int s = numberedName(name, 's', 32); s >= 0) {
        return {kHostS0 + s};
    }
    // An unknown name is not an error. The register stays in the layout under its remote number,
    // without host numbers.
    return {};
}

// The value of attribute `name` in one tag's text; empty when absent.
std::string attributeOf(std::string_view tag, std::string_view name) {
    size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        // Whitespace must come before the name, so that looking for "name" does not stop inside a
        // longer attribute such as "group-name".
        bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' ||
                                 tag[at - 1] == '\n' || tag[at - 1] == '\r');
        size_t eq = at + name.size();
        // The size test comes first because it guards both reads that follow. The name must be
        // followed directly by '=' and a quote, with no spaces between.
        if (starts && eq + 1 < tag.size() && tag[eq] == '=' &&
            (tag[eq + 1] == '"' || tag[eq + 1] == '\'')) {
            char quote = tag[eq + 1];
            // Looks for the same kind of quote that opened the value, so the other kind may appear
            // inside it.
            size_t end = tag.find(quote, eq + 2);
            if (end != std::string_view::npos) {
                return std::string(tag.substr(eq + 2, end - eq - 2));
            }
        }
        // Goes on behind the rejected match; this moves forward each time, so the loop ends.
        at = eq;
    }
    return {};
}

} // namespace

// Writes the lowest byte first, each byte with its high digit first: 0x20001000 in 4 bytes gives
// "00100020". bytes must not exceed 8, because shifting a 64-bit value by 64 or more is undefined.
std::string hexLittleEndian(uint64_t value, size_t bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (size_t i = 0; i < bytes; ++i) {
        unsigned byte = static_cast<unsigned>((value >> (8 * i)) & 0xff);
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

bool parseHexLittleEndian(std::string_view hex, size_t bytes, uint64_t *value) {
    // The length check keeps the index 2 * i + k inside hex, and the limit of 8 keeps the shift
    // below 64 bits.
    if (hex.size() != bytes * 2 || bytes > 8) {
        return false;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned byte = 0;
        for (size_t k = 0; k < 2; ++k) {
            char c = hex[2 * i + k];
            unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                             : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                             : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                    : 16u;
            // 16 marks a character that is not hex. This also refuses the 'x' digits with which a
            // stub reports an unavailable register, and *value is left as it was.
            if (digit > 15) {
                return false;
            }
            byte = byte * 16 + digit;
        }
        v |= uint64_t(byte) << (8 * i);
    }
    *value = v;
    return true;
}

RegisterLayout RegisterLayout::cortexM() {
    RegisterLayout layout;
    // For the core registers the remote and the host numbers are the same; from xpsr on they part
    // (25 against 16).
    for (int r = 0; r < 16; ++r) {
        static const char *const kNames[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5",
                                               "r6", "r7", "r8",  "r9",  "r10", "r11",
                                               "r12", "sp", "lr", "pc"};
        layout.registers_.push_back({kNames[r], r, 32, {r}, 0, false});
    }
    layout.registers_.push_back({"xpsr", 25, 32, {16}, 0, false});
    for (int d = 0; d < 16; ++d) {
        // d0 is remote 26 and host 17 and 18; d15 is remote 41 and host 47 and 48.
        layout.registers_.push_back(
            {"d" + std::to_string(d), 26 + d, 64, {kHostS0 + 2 * d, kHostS0 + 2 * d + 1}, 0,
             false});
    }
    layout.registers_.push_back({"fpscr", 42, 32, {49}, 0, false});
    // 16 core registers and xpsr, 4 bytes each, make 68. finish() therefore stops before d0, and
    // the floating-point registers stay out of g.
    layout.finish(68);
    return layout;
}

RegisterLayout RegisterLayout::fromDescription(const std::vector<std::string> &xmlTexts,
                                               size_t gBytes) {
    RegisterLayout layout;
    // GDB numbers registers in the order of the features as target.xml includes them; the
    // texts come in that order, and an explicit regnum restarts the count.
    int next = 0;
    for (const std::string &xml : xmlTexts) {
        size_t at = 0;
        while ((at = xml.find("<reg", at)) != std::string::npos) {
            size_t end = xml.find('>', at);
            if (end == std::string::npos) {
                break;
            }
            std::string_view tag(xml.data() + at, end - at);
            // Moves on before any of the continue statements below, so a skipped tag is not found
            // again.
            at = end;
            if (tag.size() > 4 && tag[4] != ' ' && tag[4] != '\t' && tag[4] != '\n') {
                continue; // another element whose name starts with "reg"
            }
            RemoteRegister reg;
            reg.name = attributeOf(tag, "name");
            std::string regnum = attributeOf(tag, "regnum");
            std::string bits = attributeOf(tag, "bitsize");
            reg.remoteNo = regnum.empty() ? next : std::atoi(regnum.c_str());
            reg.bits = bits.empty() ? 32 : std::atoi(bits.c_str());
            // Counted before the register can be skipped: one that is left out still uses up its
            // number, and without this the registers after it would be numbered one too low.
            next = reg.remoteNo + 1;
            if (reg.name.empty() || reg.bits <= 0 || reg.bits > 64 || reg.bits % 8 != 0) {
                continue;
            }
            reg.hostRegs = hostRegistersOf(reg.name);
            // The host numbers stand for 32-bit words, so they must add up to the described size.
            // A 64-bit "d0" has two and keeps them; a "d0" of 32 bits or a "primask" of 8 loses
            // them but stays in the layout.
            if (reg.hostRegs.size() * 32 != size_t(reg.bits) && !reg.hostRegs.empty()) {
                reg.hostRegs.clear();
            }
            layout.registers_.push_back(std::move(reg));
        }
    }
    // With no usable register the built-in layout is taken whole, and gBytes plays no part in it.
    if (layout.registers_.empty()) {
        return cortexM();
    }
    layout.finish(gBytes);
    return layout;
}

void RegisterLayout::finish(size_t gBytes) {
    // Offsets in g follow the remote numbers, so sorting has to come before they are handed out.
    // Gaps in the numbering take no space. The stable sort keeps registers with equal numbers in
    // the order of the description, and byRemoteNo returns the first.
    std::stable_sort(registers_.begin(), registers_.end(),
                     [](const RemoteRegister &a, const RemoteRegister &b) {
                         return a.remoteNo < b.remoteNo;
                     });
    size_t offset = 0;
    for (RemoteRegister &reg : registers_) {
        size_t bytes = size_t(reg.bits) / 8;
        // Stops at the first register that does not fit and does not try smaller ones behind it.
        // That keeps the registers in g an unbroken run at the front of registers_, which gCount()
        // relies on.
        if (offset + bytes > gBytes) {
            break;
        }
        reg.inG = true;
        reg.gOffset = offset;
        offset += bytes;
    }
    // The sum of the whole registers placed, which can be less than the size passed in.
    gBytes_ = offset;
    gCount_ = size_t(std::count_if(registers_.begin(), registers_.end(),
                                   [](const RemoteRegister &r) { return r.inG; }));
}

// The pointer leads into registers_, so it is good only as long as this layout exists and is not
// assigned to. Null when no register has the number.
const RemoteRegister *RegisterLayout::byRemoteNo(int remoteNo) const {
    for (const RemoteRegister &reg : registers_) {
        if (reg.remoteNo == remoteNo) {
            return &reg;
        }
    }
    return nullptr;
}

int RegisterLayout::remoteNoOfHost(int hostRegNo) const {
    for (const RemoteRegister &reg : registers_) {
        // Only registers made of a single host number count. Host 17 is half of d0, and returning
        // d0's number for it would make the caller read 64 bits for a 32-bit register.
        if (reg.hostRegs.size() == 1 && reg.hostRegs[0] == hostRegNo) {
            return reg.remoteNo;
        }
    }
    return -1;
}

} // namespace rimugdb
