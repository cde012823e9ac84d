// Wire helpers shared by the host's drivers: message framing and hex memory texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/program/hex_text.h"

namespace rimuhost {

enum class FrameState {
    Incomplete, // more bytes are needed
    Complete,   // one whole object; its end is delivered
    Invalid,    // the bytes cannot begin a message (not an object)
};

// Finds the first whole JSON object in text: leading blanks, tabs and line feeds are skipped
// (a carriage return is none, as for the plugin), then braces are balanced outside strings. On
// Complete, *end is the offset just after the closing brace.
FrameState frameMessage(std::string_view text, size_t *end);

// Two lowercase hex digits per byte, in address order.
void hexEncode(const uint8_t *bytes, size_t count, std::string &out);

} // namespace rimuhost
