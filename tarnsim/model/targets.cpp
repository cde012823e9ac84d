// The built-in targets: a demo system and one variant per kernel build knob, by name.
#include "tarnsim/model/targets.h"

namespace tarnsim {

namespace {
const TargetEntry kTargets[] = {
    {"demo", "a product-like rimu system (not yet available)", nullptr},
};
}

const TargetEntry *targetRegistry(size_t *count) {
    *count = sizeof kTargets / sizeof kTargets[0];
    return kTargets;
}

const TargetEntry *targetFind(std::string_view name) {
    for (const TargetEntry &e : kTargets) {
        if (name == e.name) {
            return &e;
        }
    }
    return nullptr;
}

std::unique_ptr<Target> buildTarget(std::string_view name) {
    const TargetEntry *e = targetFind(name);
    return e && e->build ? e->build() : nullptr;
}

} // namespace tarnsim
