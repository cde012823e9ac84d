// Keeps the results of expressions that did not touch the target, for the rest of the stop.
#include "host/service/eval_memo.h"

namespace rimuhost {

namespace {

// Passes every access on and notes that one happened.
class TouchWatch final : public ForwardingAccess {
  public:
    explicit TouchWatch(MachineAccess &inner) : ForwardingAccess(inner) {}
    bool touched = false;

    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override {
        // The flag goes up before the call is forwarded, so an access that fails counts as well:
        // its failure is an answer from the target too.
        touched = true;
        return ForwardingAccess::readMemory(addr, n, out);
    }
    bool writeMemory(uint64_t addr, size_t n, const uint8_t *in) override {
        touched = true;
        return ForwardingAccess::writeMemory(addr, n, in);
    }
    bool readRegister(int hostRegNo, uint64_t *out) override {
        touched = true;
        return ForwardingAccess::readRegister(hostRegNo, out);
    }
    bool writeRegister(int hostRegNo, uint64_t value) override {
        touched = true;
        return ForwardingAccess::writeRegister(hostRegNo, value);
    }
    const std::vector<StackFrame> &callStack() override {
        touched = true;
        return ForwardingAccess::callStack();
    }
};

} // namespace

bool EvalMemo::evaluate(Inferior &target, std::string_view expr, EvalValue *out) {
    // The map's transparent hash and equality take the view as it is, without building a string. A
    // kept failure is also a hit: it returns false and leaves *out untouched.
    if (auto it = kept_.find(expr); it != kept_.end()) {
        ++hits_;
        if (it->second.ok) {
            *out = it->second.value;
        }
        return it->second.ok;
    }
    MachineAccess &source = target.access();
    TouchWatch watch(source);
    target.setAccess(&watch);
    std::string error;
    EvalValue value;
    bool ok = target.evaluate(expr, &value, &error);
    // The watch lives in this stack frame, so the original access must be back in place before the
    // function returns.
    target.setAccess(&source);
    // Success and failure are both kept, so a constant expression that cannot be evaluated costs
    // one lookup when it is asked again.
    if (!watch.touched) {
        kept_.emplace(std::string(expr), Kept{ok, value});
    }
    if (ok) {
        *out = value;
    }
    return ok;
}

} // namespace rimuhost
