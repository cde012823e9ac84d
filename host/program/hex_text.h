// Addresses and register values as the host tools print them: "0x" and eight hex digits.
#pragma once

#include <cstdint>
#include <string>

namespace rimuhost {

// "0x20000680"; a value above 32 bits keeps all its digits.
std::string hex32(uint64_t value);

} // namespace rimuhost
