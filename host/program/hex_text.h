// Addresses and register values as the host tools print them ("0x" and eight hex digits) and
// read them back from a cell.
#pragma once

#include <cstdint>
#include <string>

namespace rimuhost {

// "0x20000680"; a value above 32 bits keeps all its digits.
std::string hex32(uint64_t value);

// The address at the start of a cell such as "0x20001388 (fw_update)": "0x" and hex digits,
// then the end or a space.
bool parseHexId(const std::string &text, uint64_t *value);

} // namespace rimuhost
