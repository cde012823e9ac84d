// Hex texts of the host tools: addresses as they print them ("0x" and eight hex digits) and
// read them back from a cell, and the one codec of bytes as hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rimuhost {

// "0x20000680"; a value above 32 bits keeps all its digits.
std::string hex32(uint64_t value);

// The address at the start of a cell such as "0x20001388 (fw_update)": "0x" and hex digits,
// then the end or a space.
bool parseHexId(const std::string &text, uint64_t *value);

// Two lowercase hex digits per byte, in address order, appended to out.
void appendHex(const uint8_t *bytes, size_t count, std::string *out);
// The value of one hex digit of either case, or -1 for any other character.
int hexDigitValue(char c);
// Hex pairs of either case to at most capacity bytes; false when the length is odd, too long
// or a character is not a hex digit.
bool hexDecode(std::string_view text, uint8_t *out, size_t capacity, size_t *count);

} // namespace rimuhost
