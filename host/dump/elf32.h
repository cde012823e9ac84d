// Laying out 32-bit little-endian ELF files for the dump writer: the numbers of the format it
// uses and the little-endian words and notes it is made of (host/dump/elf_image.h reads them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/program/hex_text.h"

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

uint32_t readLe32(const uint8_t *p);
void appendLe32(std::vector<uint8_t> &out, uint32_t value);
void appendLe16(std::vector<uint8_t> &out, uint16_t value);
void putLe32(uint8_t *p, uint32_t value);
// One note as ELF lays it out: sizes, type, the name with its zero, the description, each
// padded to 4 bytes.
void appendNote(std::vector<uint8_t> &out, std::string_view name, uint32_t type,
                const std::vector<uint8_t> &desc);

} // namespace rimuhost
