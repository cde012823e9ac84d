// What a dump takes from the program's ELF: the RAM ranges to save and the program's identity;
// and the region helpers the writer and the tools share.
#include "host/dump/program_image.h"
#include "host/dump/dump_elf.h"
#include "host/dump/elf32.h"
#include "host/dump/elf_image.h"
#include "host/dump/sha256.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace rimuhost {

namespace {

// Whether the image read is an ARM program, with the dump tools' line when it is not.
bool checkProgram(const ElfImage &elf, std::string *error) {
    if (!checkDumpElf(elf, error)) {
        return false;
    }
    if (elf.machine() != kElfMachineArm) {
        *error = elf.name() + " is not an ARM program";
        return false;
    }
    return true;
}

bool loadProgram(const std::string &path, ElfImage *elf, std::string *error) {
    std::string ignored;
    elf->open(path, &ignored);
    return checkProgram(*elf, error);
}

std::string hexText(const std::vector<uint8_t> &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

bool parseNumber(const std::string &text, uint64_t *out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' ||
        std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end != text.c_str() + text.size()) {
        return false;
    }
    *out = value;
    return true;
}

} // namespace

std::vector<DumpRegion> mergeDumpRegions(std::vector<DumpRegion> regions) {
    std::erase_if(regions, [](const DumpRegion &r) { return r.size == 0; });
    std::sort(regions.begin(), regions.end(),
              [](const DumpRegion &a, const DumpRegion &b) { return a.address < b.address; });
    std::vector<DumpRegion> out;
    for (const DumpRegion &r : regions) {
        if (!out.empty() && r.address <= out.back().address + out.back().size) {
            const uint64_t end = std::max(out.back().address + out.back().size, r.address + r.size);
            out.back().size = end - out.back().address;
        } else {
            out.push_back(r);
        }
    }
    return out;
}

bool parseDumpRegion(const std::string &text, DumpRegion *out, std::string *error) {
    const size_t colon = text.find(':');
    uint64_t address = 0;
    uint64_t size = 0;
    if (colon == std::string::npos || !parseNumber(text.substr(0, colon), &address) ||
        !parseNumber(text.substr(colon + 1), &size)) {
        *error = "bad region \"" + text + "\": expected ADDRESS:SIZE, such as 0x20000000:0x1000";
        return false;
    }
    if (size == 0 || address > 0xffffffffULL || size > 0x100000000ULL - address) {
        *error = "bad region \"" + text +
                 "\": it must hold at least one byte and end inside the 32-bit address space";
        return false;
    }
    *out = DumpRegion{address, size};
    return true;
}

namespace {

std::vector<DumpRegion> ramRegionsOf(const ElfImage &elf) {
    std::vector<DumpRegion> regions;
    for (const ElfSection &s : elf.sections()) {
        if ((s.flags & (kSectionWrite | kSectionAlloc)) == (kSectionWrite | kSectionAlloc)) {
            regions.push_back({s.addr, s.size});
        }
    }
    for (const ElfSegment &s : elf.segments()) {
        if (s.type == kSegmentLoad && (s.flags & kSegmentWrite) != 0) {
            regions.push_back({s.vaddr, s.memSize});
        }
    }
    return mergeDumpRegions(std::move(regions));
}

} // namespace

bool programIdentity(const ElfImage &program, DumpIdentity *out, std::string *error) {
    const std::string_view buildId = program.buildIdBytes();
    if (!buildId.empty()) {
        out->kind = DUMP_IDENTITY_BUILD_ID;
        out->bytes.assign(buildId.begin(), buildId.end());
        return true;
    }
    Sha256 digest;
    for (const ElfSection &s : program.sections()) {
        if ((s.flags & kSectionAlloc) == 0 || s.type == kSectionNoBits || s.size == 0) {
            continue;
        }
        const std::string_view bytes = program.fileBytes(s.offset, s.size);
        if (bytes.size() != s.size) {
            *error = program.name() + " is truncated: its section " + s.name + " runs past the end";
            return false;
        }
        std::vector<uint8_t> where;
        appendLe32(where, static_cast<uint32_t>(s.addr));
        appendLe32(where, static_cast<uint32_t>(s.size));
        digest.update(where.data(), where.size());
        digest.update(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    const std::array<uint8_t, 32> sum = digest.finish();
    out->kind = DUMP_IDENTITY_SECTIONS_SHA256;
    out->bytes.assign(sum.begin(), sum.end());
    return true;
}

bool readProgramFacts(const std::string &programPath, ProgramFacts *out, std::string *error) {
    ElfImage elf;
    return loadProgram(programPath, &elf, error) && readProgramFacts(elf, out, error);
}

bool readProgramFacts(const ElfImage &elf, ProgramFacts *out, std::string *error) {
    if (!checkProgram(elf, error) || !programIdentity(elf, &out->identity, error)) {
        return false;
    }
    out->ramRegions = ramRegionsOf(elf);
    out->elfFlags = elf.flags();
    return true;
}

bool programRamRegions(const std::string &programPath, std::vector<DumpRegion> *out,
                       std::string *error) {
    ElfImage elf;
    if (!loadProgram(programPath, &elf, error)) {
        return false;
    }
    *out = ramRegionsOf(elf);
    return true;
}

bool programIdentity(const std::string &programPath, DumpIdentity *out, std::string *error) {
    ElfImage elf;
    return loadProgram(programPath, &elf, error) && programIdentity(elf, out, error);
}

std::string dumpIdentityText(const DumpIdentity &identity) {
    switch (identity.kind) {
    case DUMP_IDENTITY_BUILD_ID:
        return "build id " + hexText(identity.bytes);
    case DUMP_IDENTITY_SECTIONS_SHA256:
        return "sections sha256 " + hexText(identity.bytes);
    }
    return "identity of kind " + std::to_string(static_cast<uint32_t>(identity.kind)) + " " +
           hexText(identity.bytes);
}

} // namespace rimuhost
