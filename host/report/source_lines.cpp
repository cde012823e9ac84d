// The source file and line of a code address, and the lines around it.
#include "host/report/source_lines.h"

#include <fstream>

namespace rimuhost {

// Fills a local ElfFile first, so a failed open returns with file_ and owned_ unchanged and any
// program opened before still in use. Moving the unique_ptr leaves the object at the same address,
// so file_ stays valid.
bool SourceLines::open(const std::string &elfPath, std::string *error) {
    auto file = std::make_unique<ElfFile>();
    if (!file->open(elfPath, error)) {
        return false;
    }
    file_ = file.get();
    owned_ = std::move(file);
    return true;
}

SourcePlace SourceLines::place(uint64_t pc) const {
    SourcePlace out;
    Dwarf_Die unit;
    if (file_ == nullptr || file_->dwarf() == nullptr ||
        dwarf_addrdie(file_->dwarf(), pc, &unit) == nullptr) {
        return out;
    }
    Dwarf_Line *line = dwarf_getsrc_die(&unit, pc);
    if (line == nullptr) {
        return out;
    }
    const char *name = dwarf_linesrc(line, nullptr, nullptr);
    int number = 0;
    if (name == nullptr || dwarf_lineno(line, &number) != 0) {
        return out;
    }
    // Set only once both name and number are known, so a caller gets a full place or an empty one.
    out.file = name;
    out.line = number;
    return out;
}

std::vector<SourceLine> SourceLines::around(const std::string &file, int line, int around) const {
    auto known = texts_.find(file);
    if (known == texts_.end()) {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string text; in && std::getline(in, text);) {
            lines.push_back(std::move(text));
        }
        // A file that could not be opened is stored too, as an empty list, so later calls don't
        // try the disk again.
        known = texts_.emplace(file, std::move(lines)).first;
    }
    std::vector<SourceLine> out;
    const std::vector<std::string> &lines = known->second;
    for (int n = line - around; n <= line + around; ++n) {
        if (n >= 1 && static_cast<size_t>(n) <= lines.size()) {
            out.push_back({n, lines[static_cast<size_t>(n) - 1]});
        }
    }
    return out;
}

} // namespace rimuhost
