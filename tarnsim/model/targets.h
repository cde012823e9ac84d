// The built-in targets: a demo system and one variant per kernel build knob, by name.
#pragma once

#include "host/program/inferior.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace rimuhost {

// How the plugin must take a target: the end-to-end suite checks every session against it and
// --list-targets marks the targets from it, so the two cannot drift apart.
struct TargetVerdict {
    int32_t targetInitStatus = 0;  // TargetInit's "return": 0 ready, 1 refused, 2 not ready
    const char *message = nullptr; // the one message the kernel module shows, if any
    int messageCount = 0;          // how often the session shows it
};

struct TargetEntry {
    const char *name;
    const char *description; // one line
    std::unique_ptr<Inferior> (*build)();
    TargetVerdict verdict = {};
};

// The mark --list-targets puts after a target's description: "(refused)" when TargetInit
// fails, "(N error messages)" when the session shows messages, else empty.
std::string targetMark(const TargetEntry &entry);

// All built-in targets, "demo" first.
const TargetEntry *targetRegistry(size_t *count);
// Null when no built-in target has that name.
const TargetEntry *targetFind(std::string_view name);
// Builds the named target; null when no built-in target has that name.
std::unique_ptr<Inferior> buildTarget(std::string_view name);

} // namespace rimuhost
