// The Cortex-M exception names and target description, over the data written from host/cortex_m.
#include "host/program/cortex_m.h"

namespace rimuhost {

std::string exceptionName(uint32_t number) {
    using namespace cortex_m_data;
    for (size_t i = 0; i < kExceptionNameCount; ++i) {
        if (kExceptionNames[i].number == number) {
            return kExceptionNames[i].name;
        }
    }
    return number >= kFirstInterrupt ? kInterruptPrefix + std::to_string(number - kFirstInterrupt)
                                     : kOtherPrefix + std::to_string(number);
}

const char *cortexMTargetDescription(bool floatingPoint) {
    return floatingPoint ? cortex_m_data::kDescriptionWithFpu
                         : cortex_m_data::kDescriptionWithoutFpu;
}

} // namespace rimuhost
