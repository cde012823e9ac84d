// A 32-bit little-endian ELF file read whole: its segments, sections and notes, for the
// program's loadable bytes and for core files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rimuhost {

struct ElfSegment {
    uint32_t type = 0; // PT_LOAD, PT_NOTE, ...
    uint32_t flags = 0;
    uint64_t offset = 0;
    uint64_t vaddr = 0;
    uint64_t paddr = 0;
    uint64_t fileSize = 0;
    uint64_t memSize = 0;
};

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint64_t flags = 0;
    uint64_t addr = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct ElfNote {
    std::string name; // without its terminating zero: "CORE", "LINUX", "GNU", "GDB"
    uint32_t type = 0;
    std::string_view desc; // into the image's bytes
};

// Memory the file gives: bytes at an address.
struct ElfRegion {
    uint64_t addr = 0;
    std::string_view bytes; // into the image's bytes
    std::string what;       // ".text", "segment 2", for messages
};

class ElfImage {
  public:
    // Reads and checks the file. False with one line naming the file and what is wrong.
    bool open(const std::string &path, std::string *error);
    // The same over bytes already read; name is used in messages.
    bool parse(std::string bytes, const std::string &name, std::string *error);

    const std::string &name() const { return name_; }
    uint16_t type() const { return type_; } // ET_EXEC, ET_CORE, ...
    uint16_t machine() const { return machine_; }
    uint8_t osAbi() const { return osAbi_; }
    const std::vector<ElfSegment> &segments() const { return segments_; }
    const std::vector<ElfSection> &sections() const { return sections_; }
    // Notes of PT_NOTE segments, or of SHT_NOTE sections when there are no note segments.
    const std::vector<ElfNote> &notes() const { return notes_; }
    // The NT_GNU_BUILD_ID note's bytes in hex, empty when there is none.
    std::string buildId() const;

    // The program's bytes that do not change while it runs: allocated, read-only sections with
    // file bytes (or read-only PT_LOAD segments when there are no sections), and the load
    // image of writable segments stored at another address (initial data in flash).
    std::vector<ElfRegion> readOnlyRegions() const;
    std::string_view fileBytes(uint64_t offset, uint64_t size) const;

  private:
    bool fail(std::string *error, const std::string &what) const;
    bool readNotes(std::string_view area, std::string *error);

    std::string name_;
    std::string bytes_;
    uint16_t type_ = 0;
    uint16_t machine_ = 0;
    uint8_t osAbi_ = 0;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSection> sections_;
    std::vector<ElfNote> notes_;
};

} // namespace rimuhost
