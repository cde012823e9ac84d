// The Cortex-M architecture a program was built for, from its ELF's build attributes: what
// its exception entries stack and which fault registers its core has.
#pragma once

#include <libelf.h>

namespace rimuhost {

enum class MProfile {
    Unknown,     // no attributes: the unwinder and the fault view take Armv7-M's rules
    V6M,         // Cortex-M0, M0+, M1: basic frames only, no CFSR/HFSR/MMFAR/BFAR
    V7M,         // Cortex-M3, M4, M7
    V8MBaseline, // Cortex-M23
    V8MMainline, // Cortex-M33, M35P, M55: PSPLIM, the stack-limit fault (STKOF)
};

struct ArmCore {
    MProfile profile = MProfile::Unknown;
    bool fpu = false; // built for a floating-point unit (Tag_FP_arch)
};

// The core from the file's .ARM.attributes section (the "aeabi" file attributes Tag_CPU_arch,
// Tag_CPU_arch_profile and Tag_FP_arch); Unknown where there is none or it is no M profile.
ArmCore readArmCore(Elf *elf);

// Armv8-M's EXC_RETURN bits (ES, DCRS, S) and its stack limit registers.
inline bool isArmv8M(MProfile p) {
    return p == MProfile::V8MBaseline || p == MProfile::V8MMainline;
}

// The name users know the architecture by ("Armv7-M"), "" for Unknown.
const char *profileName(MProfile p);

} // namespace rimuhost
