// The Cortex-M facts the hosts share: the exception names and the target description GDB is
// given when a dump or a stub has none (their data: host/cortex_m).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rimuhost {

// The exception's name for an IPSR value: "HardFault", "SysTick", "IRQ 3", "exception 7".
std::string exceptionName(uint32_t number);

// The Cortex-M target description, with the floating-point registers (d0-d15, fpscr) or
// without them for a core that has no floating-point unit.
const char *cortexMTargetDescription(bool floatingPoint);

namespace cortex_m_data {

struct ExceptionName {
    uint32_t number;
    const char *name;
};
extern const ExceptionName kExceptionNames[];
extern const size_t kExceptionNameCount;
extern const uint32_t kFirstInterrupt;
extern const char kInterruptPrefix[];
extern const char kOtherPrefix[];
extern const char kDescriptionWithFpu[];
extern const char kDescriptionWithoutFpu[];

} // namespace cortex_m_data

} // namespace rimuhost
