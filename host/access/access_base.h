// What the accesses of this layer share: why the last access failed, and the call stack, which
// is frame 0 at the pc unless an unwinder that knows the program is set.
#pragma once

#include "host/program/inferior.h"

#include <functional>
#include <utility>
#include <vector>

namespace rimuhost {

class AccessBase : public MachineAccess {
  public:
    // Builds the call stack from this access's registers and memory; called at most once per
    // stop.
    using Unwinder = std::function<std::vector<StackFrame>(MachineAccess &)>;
    void setUnwinder(Unwinder unwinder) {
        unwinder_ = std::move(unwinder);
        framesValid_ = false;
    }

    const std::vector<StackFrame> &callStack() override {
        if (!framesValid_) {
            framesValid_ = true; // before the unwinder runs: it reads through this access
            frames_.clear();
            if (unwinder_) {
                frames_ = unwinder_(*this);
            } else if (uint64_t pc = 0; readRegister(kRegPc, &pc)) {
                frames_.push_back(StackFrame{"", pc});
            }
        }
        return frames_;
    }
    AccessFailure lastFailure() const override { return failure_; }

  protected:
    bool fail(AccessFailure failure) {
        failure_ = failure;
        return false;
    }
    bool succeed() {
        failure_ = AccessFailure::None;
        return true;
    }
    // The target ran or was written: the stack is built again when next asked for.
    void forgetFrames() { framesValid_ = false; }

  private:
    Unwinder unwinder_;
    std::vector<StackFrame> frames_;
    bool framesValid_ = false;
    AccessFailure failure_ = AccessFailure::None;
};

} // namespace rimuhost
