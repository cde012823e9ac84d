// A 32-bit little-endian ELF file read whole: its segments, sections and notes, for the
// program's loadable bytes and for core files, every offset checked against the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Memory a file gives: bytes at an address.
struct ByteRegion {
    uint64_t addr = 0;
    std::string_view bytes; // into the file's bytes
    std::string what;       // ".text", "segment 2", for messages
};

// What made a file unusable, for readers that word it their own way.
enum class ElfProblemKind {
    None,
    Unreadable, // errorNumber
    NotAFile,   // a directory, a FIFO...: section holds what it is ("is a directory, ...")
    Empty,
    NotElf,
    NotLittleEndian32,
    HeaderCut,            // end: the header's size
    ProgramHeadersCut,    // end: where the table ends
    ProgramHeadersBroken, // entries smaller than a program header
    SectionHeadersCut,
    SectionHeadersBroken,
    SegmentCut, // index: the segment; end: where its file bytes end
    SectionCut, // index: the section; end: where its bytes end
    NoteBroken,
};
struct ElfProblem {
    ElfProblemKind kind = ElfProblemKind::None;
    uint64_t index = 0;
    uint64_t end = 0;
    uint64_t total = 0; // the file's size
    int errorNumber = 0;
    ElfSegment segment;  // SegmentCut
    std::string section; // SectionCut: its name, or its number
};

class MappedFile;
struct FileReadFailure;

// Copies share the bytes (the views it gives stay valid as long as any copy lives).
class ElfImage {
  public:
    // Reads and checks the file. False with one line naming the file and what is wrong
    // ("PATH: is truncated: ..."); problem() says the same as data.
    bool open(const std::string &path, std::string *error);
    // The same over bytes already read; name is used in messages.
    bool parse(std::string bytes, const std::string &name, std::string *error);
    // The same over a file mapped already (shared with its other readers, not copied).
    bool parse(std::shared_ptr<const MappedFile> file, const std::string &name, std::string *error);
    // False as open() is for a file that could not be read, for a reader that read it itself.
    bool refuse(const std::string &name, const FileReadFailure &failure, std::string *error);

    const std::string &name() const { return name_; }
    uint16_t type() const { return type_; } // ET_EXEC, ET_CORE, ...
    uint16_t machine() const { return machine_; }
    uint8_t osAbi() const { return osAbi_; }
    uint32_t flags() const { return flags_; } // e_flags: the ARM ABI version and float ABI
    const std::vector<ElfSegment> &segments() const { return segments_; }
    const std::vector<ElfSection> &sections() const { return sections_; }
    // Notes of PT_NOTE segments, or of SHT_NOTE sections when there are no note segments.
    const std::vector<ElfNote> &notes() const { return notes_; }
    // The NT_GNU_BUILD_ID note's bytes, and the same in hex; empty when there is none.
    std::string_view buildIdBytes() const;
    std::string buildId() const;

    // The program's bytes that do not change while it runs: allocated, read-only sections with
    // file bytes (or read-only PT_LOAD segments when there are no sections), and the load
    // image of writable segments stored at another address (initial data in flash).
    std::vector<ByteRegion> readOnlyRegions() const;
    std::string_view fileBytes(uint64_t offset, uint64_t size) const;
    const ElfProblem &problem() const { return problem_; }

  private:
    bool fail(std::string *error, ElfProblem problem, const std::string &what);
    bool readNotes(std::string_view area, std::string *error);
    bool parseBytes(const std::string &name, std::string *error);

    std::string name_;
    std::shared_ptr<const void> owner_; // what holds bytes_: a string read, or a mapped file
    std::string_view bytes_;
    uint16_t type_ = 0;
    uint16_t machine_ = 0;
    uint8_t osAbi_ = 0;
    uint32_t flags_ = 0;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSection> sections_;
    std::vector<ElfNote> notes_;
    ElfProblem problem_;
};

} // namespace rimuhost
