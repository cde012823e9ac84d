// The built-in targets: a demo system and one variant per kernel build knob, by name.
#pragma once

#include "tarnsim/model/target.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace tarnsim {

struct TargetEntry {
    const char *name;
    const char *description; // one line
    std::unique_ptr<Target> (*build)();
};

// All built-in targets, "demo" first.
const TargetEntry *targetRegistry(size_t *count);
// Null when no built-in target has that name.
const TargetEntry *targetFind(std::string_view name);
// Builds the named target; null when no built-in target has that name.
std::unique_ptr<Target> buildTarget(std::string_view name);

} // namespace tarnsim
