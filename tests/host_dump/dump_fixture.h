// What the dump suites share: a scratch folder, a small ARM program written on the fly and a
// memory-and-registers source whose failures the test chooses.
#pragma once

#include "host/dump/core_dump.h"
#include "host/dump/elf32.h"
#include "host/program/inferior.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dumptest {

// A fresh folder per test, removed with everything in it afterwards.
class ScratchFolder {
  public:
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string. On
    // failure the path becomes empty, which users test before they create files.
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "rimu_dump_XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    // The error_code overload reports failure without throwing filesystem errors, which matters in
    // a destructor.
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Two copies would own the same folder, and the first one destroyed would delete it under the
    // other.
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Directory iteration has no defined order, so the names are sorted to let tests compare the
    // list directly. Subfolders are listed but not entered.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &entry : std::filesystem::directory_iterator(path_)) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::string path_;
};

// A file that cannot be opened gives an empty vector, the same as an empty file; callers tell by
// the size.
inline std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A small ARM program: code at 0, .data (16 bytes) and .bss (0x100) at 0x20000000, a writable
// segment without a section at 0x20001000 (0x40 bytes), and optionally a GNU build id.
struct TinyProgram {
    uint8_t dataByte = 0x11;            // the first byte of .data: changing it makes another program
    std::vector<uint8_t> buildId;       // empty: none
    uint32_t flags = 0x05000400;        // EABI 5, hard float

    // Sections are collected first, then their bytes and names are laid out in `body`, and only
    // then are the headers written, since those need the final offsets. File order: ELF header,
    // three program headers, body, section headers.
    void write(const std::string &path) const {
        using rimuhost::appendLe16;
        using rimuhost::appendLe32;
        struct Section {
            std::string name;
            uint32_t type, flags, address;
            std::vector<uint8_t> bytes;
            // Kept apart from `bytes` because .bss has a size in memory but nothing in the file.
            uint32_t size; // NOBITS
        };
        std::vector<Section> sections;
        sections.push_back({".text", 1, 6, 0, std::vector<uint8_t>(16, 0x70), 16});
        std::vector<uint8_t> data(16, 0x22);
        data[0] = dataByte;
        sections.push_back({".data", 1, 3, 0x20000000, data, 16});
        sections.push_back({".bss", 8, 3, 0x20000010, {}, 0x100});
        if (!buildId.empty()) {
            std::vector<uint8_t> note;
            rimuhost::appendNote(note, "GNU", 3, buildId);
            // Allocated but not writable, and covered by no segment, so adding a build id does not
            // change the program's RAM regions.
            sections.push_back({".note.gnu.build-id", 7, 2, 0x100, note,
                                static_cast<uint32_t>(note.size())});
        }
        // Offset 0 must be an empty name, hence the leading NUL. The names then start at 1 for
        // .text, 7 for .data and 13 for .bss.
        std::string names(1, '\0');
        std::vector<uint32_t> nameAt;
        for (const Section &s : sections) {
            nameAt.push_back(static_cast<uint32_t>(names.size()));
            names += s.name + '\0';
        }
        const uint32_t shstrName = static_cast<uint32_t>(names.size());
        names += std::string(".shstrtab") + '\0';

        const uint32_t phCount = 3;
        std::vector<uint8_t> body; // everything after the headers
        const uint32_t bodyAt = 52 + 32 * phCount;
        std::vector<uint32_t> offsets;
        for (const Section &s : sections) {
            // The body starts at 52 + 32 * 3 = 148, so .text is at 148 and .data at 164. .bss gets
            // offset 180 but adds no bytes, so the next item starts there too.
            offsets.push_back(bodyAt + static_cast<uint32_t>(body.size()));
            body.insert(body.end(), s.bytes.begin(), s.bytes.end());
        }
        const uint32_t namesAt = bodyAt + static_cast<uint32_t>(body.size());
        body.insert(body.end(), names.begin(), names.end());
        // Aligns the section header table to 4 bytes; `bodyAt` is already a multiple of 4.
        while (body.size() % 4 != 0) {
            body.push_back(0);
        }
        const uint32_t shAt = bodyAt + static_cast<uint32_t>(body.size());

        std::vector<uint8_t> out = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        appendLe16(out, 2);
        appendLe16(out, 40);
        appendLe32(out, 1);
        appendLe32(out, 0);
        appendLe32(out, 52);
        appendLe32(out, shAt);
        appendLe32(out, flags);
        appendLe16(out, 52);
        appendLe16(out, 32);
        appendLe16(out, static_cast<uint16_t>(phCount));
        appendLe16(out, 40);
        // Two more than the list holds: the null section in front and .shstrtab at the end. With
        // three sections the count is 5 and the name table has index 4.
        appendLe16(out, static_cast<uint16_t>(sections.size() + 2));
        appendLe16(out, static_cast<uint16_t>(sections.size() + 1));
        // Writes one loadable segment; the address appears twice, as virtual and as physical
        // address.
        auto segment = [&out](uint32_t offset, uint32_t address, uint32_t fileSize,
                              uint32_t memSize, uint32_t flags) {
            for (uint32_t v : {1u, offset, address, address, fileSize, memSize, flags, 4u}) {
                appendLe32(out, v);
            }
        };
        segment(offsets[0], 0, 16, 16, 5);
        // 16 bytes come from the file and memory extends to 0x110, so one segment covers .data and
        // the zeroed .bss behind it.
        segment(offsets[1], 0x20000000, 16, 0x110, 6);
        segment(offsets[1], 0x20001000, 0, 0x40, 6);
        out.insert(out.end(), body.begin(), body.end());
        for (int i = 0; i < 10; ++i) {
            appendLe32(out, 0); // the null section
        }
        auto sectionHeader = [&out](uint32_t name, uint32_t type, uint32_t flags,
                                    uint32_t address, uint32_t offset, uint32_t size) {
            for (uint32_t v : {name, type, flags, address, offset, size, 0u, 0u, 4u, 0u}) {
                appendLe32(out, v);
            }
        };
        // Must keep the order of `sections`, because `nameAt` and `offsets` are indexed by it, and
        // .shstrtab has to come last to match the index in the ELF header.
        for (size_t i = 0; i < sections.size(); ++i) {
            const Section &s = sections[i];
            sectionHeader(nameAt[i], s.type, s.flags, s.address, offsets[i], s.size);
        }
        sectionHeader(shstrName, 3, 0, 0, namesAt, static_cast<uint32_t>(names.size()));
        writeBytes(path, out);
    }
};

// Memory and registers the test sets; reads of unmapped memory fail as "unavailable", or as a
// lost peer once peerLost is set.
class TestSource : public rimuhost::MachineAccess {
  public:
    // Counts failed attempts as well, which lets tests limit how often a writer tries. `failure_`
    // is set before the outcome is known, so lastFailure() has a meaning only after a read
    // returned false.
    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override {
        ++reads;
        failure_ = peerLost ? rimuhost::AccessFailure::PeerLost
                            : rimuhost::AccessFailure::Unavailable;
        return !peerLost && memory.read(addr, n, out);
    }
    bool writeMemory(uint64_t, size_t, const uint8_t *) override { return false; }
    // An unset register fails like an out-of-range number and leaves `*out` alone. `peerLost` has
    // no effect here, and lastFailure() is not updated.
    bool readRegister(int number, uint64_t *out) override {
        if (number < 0 || number >= rimuhost::kRegCount || !registers[number]) {
            return false;
        }
        *out = *registers[number];
        return true;
    }
    bool writeRegister(int, uint64_t) override { return false; }
    const std::vector<rimuhost::StackFrame> &callStack() override { return frames_; }
    rimuhost::AccessFailure lastFailure() const override { return failure_; }

    // Maps [address, address + size) holding bytes that tell their address apart.
    void fill(uint64_t address, uint64_t size) {
        // Mapping comes first, so that the write below has memory to land in.
        memory.map(address, size);
        std::vector<uint8_t> bytes(size);
        for (uint64_t i = 0; i < size; ++i) {
            // The factor 7 separates neighbours and the shifted term separates 256-byte blocks:
            // 0x20000000 gives 0, 0x20000001 gives 7 and 0x20000100 gives 1. Data saved from a
            // wrong offset therefore shows.
            bytes[i] = static_cast<uint8_t>((address + i) * 7 + ((address + i) >> 8));
        }
        memory.write(address, size, bytes.data());
    }

    rimuhost::Memory memory;
    rimuhost::DumpRegisters registers;
    bool peerLost = false;
    int reads = 0;

  private:
    std::vector<rimuhost::StackFrame> frames_;
    rimuhost::AccessFailure failure_ = rimuhost::AccessFailure::None;
};

} // namespace dumptest
