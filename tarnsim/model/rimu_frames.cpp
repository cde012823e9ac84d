// The context the rimu kernel saves on a task's stack, from its one description.
#include "tarnsim/model/rimu_frames.h"

namespace rimuhost {
namespace rimu_layout {

void defaultRegisterMap(uint8_t map[kRegCount]) {
    for (int r = 0; r < kRegCount; ++r) {
        map[r] = 255;
    }
    for (uint32_t w = 0; w < kFullFrameWords; ++w) {
        const FrameWord &word = kSavedFrame[w];
        // Map codes are word numbers of the full frame: r4 gets 17 although a short frame holds it
        // at word 1. The exc_return word must be skipped, as its hostReg of -1 would index before
        // the map.
        if (word.inShortFrame && word.hostReg != kFrameExcReturn) {
            map[word.hostReg] = static_cast<uint8_t>(w);
        }
    }
    map[kRegSp] = 254;
    for (int n = 0; n < 32; ++n) {
        // s_n lies n + 1 words below the stack top, so s0 gets 129 and s31 gets 160.
        map[kRegS0 + n] = static_cast<uint8_t>(128 + n + 1);
    }
    map[kRegFpscr] = 128 + 33;
}

std::vector<uint32_t> savedFrameWords(const std::vector<uint32_t> &regs, bool fullFrame,
                                      bool fpFrame, bool usesFp, bool live) {
    std::vector<uint32_t> frame;
    for (const FrameWord &word : kSavedFrame) {
        if (!fullFrame && !word.inShortFrame) {
            continue;
        }
        if (word.hostReg == kFrameExcReturn) {
            frame.push_back(fullFrame && fpFrame ? kExcReturnFp : kExcReturnNoFp);
        } else if (!word.inShortFrame) {
            frame.push_back(usesFp ? regs[static_cast<size_t>(word.hostReg)] : 0);
        } else {
            uint32_t v = regs[static_cast<size_t>(word.hostReg)];
            // Inverting the words exposes a reader that takes a live task's registers from its
            // stack. xPSR stays true because its bit 9 tells whether an alignment word follows.
            frame.push_back(live && word.hostReg != kRegXpsr ? ~v : v);
        }
    }
    return frame;
}

} // namespace rimu_layout
} // namespace rimuhost
