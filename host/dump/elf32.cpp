// Reading and laying out 32-bit little-endian ELF files for the dump writer and readers.
#include "host/dump/elf32.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace rimuhost {

uint32_t readLe32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t readLe16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void putLe32(uint8_t *p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void appendLe32(std::vector<uint8_t> &out, uint32_t value) {
    uint8_t b[4];
    putLe32(b, value);
    out.insert(out.end(), b, b + 4);
}

void appendLe16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

static void padTo4(std::vector<uint8_t> &out) {
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

void appendNote(std::vector<uint8_t> &out, std::string_view name, uint32_t type,
                const std::vector<uint8_t> &desc) {
    appendLe32(out, static_cast<uint32_t>(name.size() + 1));
    appendLe32(out, static_cast<uint32_t>(desc.size()));
    appendLe32(out, type);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    padTo4(out);
    out.insert(out.end(), desc.begin(), desc.end());
    padTo4(out);
}

bool readWholeFile(const std::string &path, std::vector<uint8_t> *out, std::string *error) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::generic_category().message(errno ? errno : ENOENT);
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot read " + path + ": " + std::generic_category().message(errno ? errno : EIO);
        return false;
    }
    if (out->empty()) {
        *error = path + " is empty";
        return false;
    }
    return true;
}

bool ElfImage::parse(std::string *reason) {
    static const uint8_t kMagic[4] = {0x7f, 'E', 'L', 'F'};
    if (bytes.size() < 16 || std::memcmp(bytes.data(), kMagic, 4) != 0) {
        *reason = "is not an ELF file";
        return false;
    }
    if (bytes[4] != 1 || bytes[5] != 1) {
        *reason = "is not a 32-bit little-endian ELF file";
        return false;
    }
    if (bytes.size() < kElfHeaderSize) {
        *reason = "is truncated: the ELF header needs 52 bytes, the file has " +
                  std::to_string(bytes.size());
        return false;
    }
    type = readLe16(at(16));
    machine = readLe16(at(18));
    flags = readLe32(at(36));
    const uint32_t phOffset = readLe32(at(28));
    const uint32_t shOffset = readLe32(at(32));
    const uint16_t phEntry = readLe16(at(42));
    const uint16_t phCount = readLe16(at(44));
    const uint16_t shEntry = readLe16(at(46));
    const uint16_t shCount = readLe16(at(48));
    const uint16_t shNames = readLe16(at(50));

    auto tableFits = [&](const char *what, uint32_t offset, uint16_t entry, uint16_t count,
                         size_t minEntry) {
        if (count == 0) {
            return true;
        }
        if (entry < minEntry) {
            *reason = std::string("has a broken ") + what + " table";
            return false;
        }
        const uint64_t end = uint64_t{offset} + uint64_t{entry} * count;
        if (end > bytes.size()) {
            *reason = std::string("is truncated: its ") + what + " table ends at offset " +
                      std::to_string(end) + ", the file has " + std::to_string(bytes.size()) +
                      " bytes";
            return false;
        }
        return true;
    };
    if (!tableFits("program header", phOffset, phEntry, phCount, kElfProgramHeaderSize) ||
        !tableFits("section header", shOffset, shEntry, shCount, kElfSectionHeaderSize)) {
        return false;
    }

    segments.clear();
    for (uint16_t i = 0; i < phCount; ++i) {
        const uint8_t *p = at(phOffset + size_t{i} * phEntry);
        ElfSegment s;
        s.type = readLe32(p);
        s.offset = readLe32(p + 4);
        s.address = readLe32(p + 8);
        s.fileSize = readLe32(p + 16);
        s.memorySize = readLe32(p + 20);
        s.flags = readLe32(p + 24);
        segments.push_back(s);
    }

    sections.clear();
    std::vector<uint32_t> nameOffsets;
    for (uint16_t i = 0; i < shCount; ++i) {
        const uint8_t *p = at(shOffset + size_t{i} * shEntry);
        ElfSection s;
        nameOffsets.push_back(readLe32(p));
        s.type = readLe32(p + 4);
        s.flags = readLe32(p + 8);
        s.address = readLe32(p + 12);
        s.offset = readLe32(p + 16);
        s.size = readLe32(p + 20);
        sections.push_back(s);
    }
    // Section names are a convenience: a missing or broken name table leaves them empty.
    if (shNames < sections.size() && sections[shNames].type != kSectionNoBits &&
        holds(sections[shNames].offset, sections[shNames].size)) {
        const ElfSection &table = sections[shNames];
        for (size_t i = 0; i < sections.size(); ++i) {
            if (nameOffsets[i] >= table.size) {
                continue;
            }
            const char *start = reinterpret_cast<const char *>(at(table.offset + nameOffsets[i]));
            sections[i].name.assign(start, strnlen(start, table.size - nameOffsets[i]));
        }
    }
    return true;
}

bool ElfImage::notesIn(size_t offset, size_t size, std::vector<ElfNote> *out) const {
    if (!holds(offset, size)) {
        return false;
    }
    const size_t end = offset + size;
    size_t pos = offset;
    auto padded = [](uint64_t n) { return (n + 3) & ~uint64_t{3}; };
    while (pos < end) {
        if (end - pos < 12) {
            return false;
        }
        const uint32_t nameSize = readLe32(at(pos));
        const uint32_t descSize = readLe32(at(pos + 4));
        ElfNote note;
        note.type = readLe32(at(pos + 8));
        const uint64_t nameAt = pos + 12;
        const uint64_t descAt = nameAt + padded(nameSize);
        if (descAt + descSize > end) {
            return false;
        }
        const char *name = reinterpret_cast<const char *>(at(nameAt));
        note.name.assign(name, strnlen(name, nameSize));
        note.descOffset = descAt;
        note.descSize = descSize;
        out->push_back(note);
        pos = descAt + padded(descSize);
    }
    return true;
}

} // namespace rimuhost
