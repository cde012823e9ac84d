// A stop saved as raw memory images ("dump binary memory FILE START END", given as
// ADDRESS:FILE) and the CPU's registers as "info all-registers" prints them.
#pragma once

#include "host/access/dump_access.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace rimuhost {

struct RawImage {
    uint64_t addr = 0;
    std::string path;
};

// "0x20000000:ram.bin" (or a decimal address) into an image; false with a text.
bool parseRawImageArgument(std::string_view text, RawImage *out, std::string *error);

class RawImageAccess final : public DumpAccess {
  public:
    // False with one line naming the file and what is wrong: it cannot be read, is empty,
    // leaves the 32-bit space, overlaps another image, or the register text has no pc or sp.
    bool open(const std::vector<RawImage> &images, const std::string &registersPath,
              std::string *error);

  private:
    std::deque<std::string> contents_; // what the regions point into
};

} // namespace rimuhost
