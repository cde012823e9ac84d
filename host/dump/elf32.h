// The parts of a 32-bit little-endian ELF file that the dump code reads and writes: header,
// section and program headers and notes, every offset checked against the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rimuhost {

inline constexpr uint16_t kElfTypeExec = 2;
inline constexpr uint16_t kElfTypeCore = 4;
inline constexpr uint16_t kElfMachineArm = 40;
inline constexpr uint8_t kElfOsAbiArm = 0x61;
inline constexpr size_t kElfHeaderSize = 52;
inline constexpr size_t kElfProgramHeaderSize = 32;
inline constexpr size_t kElfSectionHeaderSize = 40;

inline constexpr uint32_t kSegmentLoad = 1;
inline constexpr uint32_t kSegmentNote = 4;
inline constexpr uint32_t kSegmentWrite = 2;
inline constexpr uint32_t kSegmentRead = 4;

inline constexpr uint32_t kSectionNote = 7;
inline constexpr uint32_t kSectionNoBits = 8;
inline constexpr uint32_t kSectionWrite = 1;
inline constexpr uint32_t kSectionAlloc = 2;

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t address = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct ElfSegment {
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t address = 0;
    uint32_t fileSize = 0;
    uint32_t memorySize = 0;
    uint32_t flags = 0;
};

struct ElfNote {
    std::string name; // without its terminating zero
    uint32_t type = 0;
    size_t descOffset = 0; // in the file
    uint32_t descSize = 0;
};

// A whole ELF file held in memory. parse() checks the header and that every header table lies
// inside the file; the sections' and segments' contents are checked where they are read.
struct ElfImage {
    std::vector<uint8_t> bytes;
    uint16_t type = 0;
    uint16_t machine = 0;
    uint32_t flags = 0;
    std::vector<ElfSection> sections;
    std::vector<ElfSegment> segments;

    // False with a reason ("is not an ELF file", "is truncated: ...") that follows the path.
    bool parse(std::string *reason);
    // The notes of the range; false when a note runs past the range's end.
    bool notesIn(size_t offset, size_t size, std::vector<ElfNote> *out) const;
    // Whether [offset, offset + size) lies inside the file.
    bool holds(uint64_t offset, uint64_t size) const { return offset + size <= bytes.size(); }
    const uint8_t *at(size_t offset) const { return bytes.data() + offset; }
};

// Reads the file at path; false with "cannot read PATH: reason" or "PATH is empty".
bool readWholeFile(const std::string &path, std::vector<uint8_t> *out, std::string *error);

uint32_t readLe32(const uint8_t *p);
uint16_t readLe16(const uint8_t *p);
void appendLe32(std::vector<uint8_t> &out, uint32_t value);
void appendLe16(std::vector<uint8_t> &out, uint16_t value);
void putLe32(uint8_t *p, uint32_t value);
// One note as ELF lays it out: sizes, type, the name with its zero, the description, each
// padded to 4 bytes.
void appendNote(std::vector<uint8_t> &out, std::string_view name, uint32_t type,
                const std::vector<uint8_t> &desc);

} // namespace rimuhost
