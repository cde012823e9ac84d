// The CPU's registers from the text GDB's "info all-registers" (or "info registers") prints:
//   r0             0xc0000000          -1073741824
//   d0             -2.2500357628450804 (raw 0xc0020012c0020011)
//   s0             -2.03125405         (raw 0xc0020011)
// Integer registers are read from their hex column, floating-point ones from "(raw 0x...)".
#pragma once

#include "host/program/inferior.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace rimuhost {

struct RegisterText {
    std::array<uint32_t, kRegCount> values{};
    std::array<bool, kRegCount> present{};
};

// Lines naming no register of this CPU, and registers GDB shows as "<unavailable>", are left
// out. False with a text when the text gives no pc or no sp, or a register's value twice
// differently.
bool parseRegisterText(std::string_view text, RegisterText *out, std::string *error);

} // namespace rimuhost
