// The Cortex-M architecture a program was built for, from its ELF's build attributes.
#include "host/elf/arm_core.h"

#include <gelf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace rimuhost {

namespace {

constexpr uint32_t kShtArmAttributes = 0x70000003;
constexpr uint64_t kTagFile = 1;
// Attributes of the "aeabi" vendor that matter here, and those whose value is a string.
constexpr uint64_t kTagCpuArch = 6, kTagCpuArchProfile = 7, kTagFpArch = 10;
constexpr uint64_t kTagCompatibility = 32; // a number, then a string

bool isStringTag(uint64_t tag) {
    return tag == 4 || tag == 5 || tag == 65 || tag == 67 || (tag > 32 && tag % 2 == 1);
}

// Tag_CPU_arch values of the M profiles.
struct ArchValue {
    uint64_t value;
    MProfile profile;
};
constexpr ArchValue kArchValues[] = {
    {10, MProfile::V7M},                              // Armv7 (M with Tag_CPU_arch_profile 'M')
    {11, MProfile::V6M},         {12, MProfile::V6M}, // Armv6-M, Armv6S-M
    {13, MProfile::V7M},                              // Armv7E-M
    {16, MProfile::V8MBaseline}, {17, MProfile::V8MMainline},
    {21, MProfile::V8MMainline}, // Armv8.1-M Mainline
};

struct Reader {
    const uint8_t *at;
    const uint8_t *end;
    bool uleb(uint64_t *out) {
        *out = 0;
        for (int shift = 0; at < end && shift < 64; shift += 7) {
            const uint8_t b = *at++;
            *out |= uint64_t{b & 0x7fu} << shift;
            if ((b & 0x80) == 0) {
                return true;
            }
        }
        return false;
    }
    bool string() {
        const void *nul = std::memchr(at, 0, static_cast<size_t>(end - at));
        if (nul == nullptr) {
            return false;
        }
        at = static_cast<const uint8_t *>(nul) + 1;
        return true;
    }
    bool word(uint32_t *out) {
        if (end - at < 4) {
            return false;
        }
        *out =
            uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
        at += 4;
        return true;
    }
};

// The file attributes of one "aeabi" subsection.
void readFileAttributes(Reader r, uint64_t *arch, uint64_t *profile, uint64_t *fp) {
    while (r.at < r.end) {
        uint64_t tag = 0, value = 0;
        if (!r.uleb(&tag)) {
            return;
        }
        if (isStringTag(tag)) {
            if (!r.string()) {
                return;
            }
            continue;
        }
        if (!r.uleb(&value) || (tag == kTagCompatibility && !r.string())) {
            return;
        }
        if (tag == kTagCpuArch) {
            *arch = value;
        } else if (tag == kTagCpuArchProfile) {
            *profile = value;
        } else if (tag == kTagFpArch) {
            *fp = value;
        }
    }
}

} // namespace

ArmCore readArmCore(Elf *elf) {
    ArmCore core;
    Elf_Scn *scn = nullptr;
    while (elf != nullptr && (scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr || header.sh_type != kShtArmAttributes) {
            continue;
        }
        Elf_Data *data = elf_rawdata(scn, nullptr);
        if (data == nullptr || data->d_size < 1 ||
            static_cast<const uint8_t *>(data->d_buf)[0] != 'A') {
            return core;
        }
        const uint8_t *base = static_cast<const uint8_t *>(data->d_buf);
        Reader sections{base + 1, base + data->d_size};
        uint64_t arch = 0, profile = 0, fp = 0;
        while (sections.at < sections.end) {
            const uint8_t *start = sections.at;
            uint32_t length = 0;
            if (!sections.word(&length) || length < 4 ||
                length > static_cast<size_t>(sections.end - start)) {
                break;
            }
            Reader sub{sections.at, start + length};
            sections.at = start + length;
            const char *vendor = reinterpret_cast<const char *>(sub.at);
            if (!sub.string() || std::string_view(vendor) != "aeabi") {
                continue;
            }
            while (sub.at < sub.end) {
                const uint8_t *tagStart = sub.at;
                uint64_t tag = 0;
                uint32_t size = 0;
                if (!sub.uleb(&tag) || !sub.word(&size) ||
                    size > static_cast<size_t>(sub.end - tagStart) || size < 5) {
                    break;
                }
                if (tag == kTagFile) {
                    readFileAttributes({sub.at, tagStart + size}, &arch, &profile, &fp);
                }
                sub.at = tagStart + size;
            }
        }
        for (const ArchValue &a : kArchValues) {
            if (a.value == arch && (arch != 10 || profile == 'M')) {
                core.profile = a.profile;
            }
        }
        core.fpu = fp != 0;
        return core;
    }
    return core;
}

const char *profileName(MProfile p) {
    struct Name {
        MProfile profile;
        const char *text;
    };
    static constexpr Name kNames[] = {{MProfile::V6M, "Armv6-M"},
                                      {MProfile::V7M, "Armv7-M"},
                                      {MProfile::V8MBaseline, "Armv8-M Baseline"},
                                      {MProfile::V8MMainline, "Armv8-M Mainline"}};
    for (const Name &n : kNames) {
        if (n.profile == p) {
            return n.text;
        }
    }
    return "";
}

} // namespace rimuhost
