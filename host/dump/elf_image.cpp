// A 32-bit little-endian ELF file read whole: segments, sections and notes.
#include "host/dump/elf_image.h"

#include <elf.h>

#include "host/dump/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <sstream>

namespace rimuhost {

namespace {

// Loads an ELF file whole and splits it into segments, sections and notes. open and both parse
// overloads end in parseBytes, or in refuse when the file could not be read, and errors go through
// fail, which keeps the problem for later callers. Note descriptions and returned regions are
// views into bytes_, which owner_ keeps alive, so the two are always replaced together. readAt
// does no bounds check of its own: its callers test the range with fits first.
template <typename T> T readAt(std::string_view bytes, uint64_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Subtracts instead of adding, so that a huge offset or size cannot wrap. With a total of 100,
// offset 90 and size 10 fit, while size 11 does not.
bool fits(uint64_t offset, uint64_t size, uint64_t total) {
    return offset <= total && size <= total - offset;
}

std::string hex(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
uint64_t align4(uint64_t n) {
    return (n + 3) & ~uint64_t{3};
}

ElfProblem problemOf(ElfProblemKind kind, uint64_t end = 0, uint64_t index = 0) {
    ElfProblem problem;
    problem.kind = kind;
    problem.end = end;
    problem.index = index;
    return problem;
}

ElfProblem unreadable(int number) {
    ElfProblem problem = problemOf(ElfProblemKind::Unreadable);
    problem.errorNumber = number;
    return problem;
}

} // namespace

// Always returns false, so a caller can record the problem and leave in one statement. The total
// comes from bytes_, which must therefore still hold the file being judged.
bool ElfImage::fail(std::string *error, ElfProblem problem, const std::string &what) {
    problem.total = bytes_.size();
    problem_ = std::move(problem);
    *error = name_ + ": " + what;
    return false;
}

// The old bytes are let go before the new file is read, so two files are not held in memory at
// once.
bool ElfImage::open(const std::string &path, std::string *error) {
    name_ = path;
    owner_.reset();
    bytes_ = {};
    std::string bytes;
    FileReadFailure failure;
    if (!readRegularFile(path, &bytes, &failure)) {
        return refuse(path, failure, error);
    }
    return parse(std::move(bytes), path, error);
}

// Leaves the image empty but named, with the reason recorded, so a file that could not be read is
// reported just like one that could not be parsed.
bool ElfImage::refuse(const std::string &name, const FileReadFailure &failure, std::string *error) {
    name_ = name;
    owner_.reset();
    bytes_ = {};
    segments_.clear();
    sections_.clear();
    notes_.clear();
    ElfProblem problem = unreadable(failure.errorNumber);
    // The reader's wording decides the kind: text that starts with "cannot " (7 characters) is a
    // system error with an error number, and anything else says what is wrong with the path
    // itself. A change to those texts has to keep this prefix.
    if (failure.what.compare(0, 7, "cannot ") != 0) {
        problem.kind = ElfProblemKind::NotAFile;
        problem.section = failure.what;
    }
    return fail(error, std::move(problem), failure.what);
}

bool ElfImage::parse(std::string bytes, const std::string &name, std::string *error) {
    // The string is moved to its final place before the view is taken. A short string keeps its
    // characters inside the object, so a view made before the move could point at the wrong one.
    auto owner = std::make_shared<const std::string>(std::move(bytes));
    bytes_ = *owner;
    owner_ = std::move(owner);
    return parseBytes(name, error);
}

bool ElfImage::parse(std::shared_ptr<const MappedFile> file, const std::string &name,
                     std::string *error) {
    // The view is taken first because file is empty once it has been moved into owner_.
    bytes_ = file->bytes();
    owner_ = std::move(file);
    return parseBytes(name, error);
}

// Stops at the first problem, and a refused file keeps the segments, sections and notes gathered
// up to then. Sizes are checked before the bytes they cover are read, so the order of the tests
// matters.
bool ElfImage::parseBytes(const std::string &name, std::string *error) {
    name_ = name;
    segments_.clear();
    sections_.clear();
    notes_.clear();
    problem_ = {};
    const uint64_t total = bytes_.size();
    if (total == 0) {
        return fail(error, problemOf(ElfProblemKind::Empty), "is empty");
    }
    if (total < EI_NIDENT || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0) {
        return fail(error, problemOf(ElfProblemKind::NotElf), "is not an ELF file");
    }
    if (static_cast<uint8_t>(bytes_[EI_CLASS]) != ELFCLASS32 ||
        static_cast<uint8_t>(bytes_[EI_DATA]) != ELFDATA2LSB) {
        return fail(error, problemOf(ElfProblemKind::NotLittleEndian32),
                    "is not a 32-bit little-endian ELF file");
    }
    if (total < sizeof(Elf32_Ehdr)) {
        return fail(error, problemOf(ElfProblemKind::HeaderCut, sizeof(Elf32_Ehdr)),
                    "is truncated: its ELF header ends at byte " +
                        std::to_string(sizeof(Elf32_Ehdr)) + " of " + std::to_string(total));
    }
    auto header = readAt<Elf32_Ehdr>(bytes_, 0);
    type_ = header.e_type;
    machine_ = header.e_machine;
    flags_ = header.e_flags;
    osAbi_ = static_cast<uint8_t>(bytes_[EI_OSABI]);

    if (header.e_phnum > 0) {
        const uint64_t tableEnd =
            uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * header.e_phentsize;
        // Entries larger than the structure are accepted and stepped over by their stated size;
        // smaller ones are refused, as reading one would run into the next. Three entries of 32
        // bytes at offset 52 end at 148, so a file of 140 bytes counts as cut.
        if (header.e_phentsize < sizeof(Elf32_Phdr) ||
            !fits(header.e_phoff, uint64_t{header.e_phnum} * header.e_phentsize, total)) {
            const ElfProblemKind kind = header.e_phentsize < sizeof(Elf32_Phdr)
                                            ? ElfProblemKind::ProgramHeadersBroken
                                            : ElfProblemKind::ProgramHeadersCut;
            return fail(error, problemOf(kind, tableEnd),
                        "is truncated: its program headers end past the file's " +
                            std::to_string(total) + " bytes");
        }
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            auto ph = readAt<Elf32_Phdr>(bytes_, header.e_phoff + uint64_t{i} * header.e_phentsize);
            ElfSegment seg{ph.p_type,  ph.p_flags,  ph.p_offset, ph.p_vaddr,
                           ph.p_paddr, ph.p_filesz, ph.p_memsz};
            // Only load and note segments must have their bytes in the file. Other types are kept
            // unchecked, and fileBytes returns an empty view if one of them points outside.
            if ((seg.type == PT_LOAD || seg.type == PT_NOTE) &&
                !fits(seg.offset, seg.fileSize, total)) {
                ElfProblem problem =
                    problemOf(ElfProblemKind::SegmentCut, seg.offset + seg.fileSize, i);
                problem.segment = seg;
                return fail(error, std::move(problem),
                            "is truncated: segment " + std::to_string(i) + " (at " +
                                hex(seg.vaddr) + ") ends at byte " +
                                std::to_string(seg.offset + seg.fileSize) + " of " +
                                std::to_string(total));
            }
            segments_.push_back(seg);
        }
    }

    if (header.e_shnum > 0 && header.e_shoff != 0) {
        const uint64_t tableEnd =
            uint64_t{header.e_shoff} + uint64_t{header.e_shnum} * header.e_shentsize;
        if (header.e_shentsize < sizeof(Elf32_Shdr) ||
            !fits(header.e_shoff, uint64_t{header.e_shnum} * header.e_shentsize, total)) {
            const ElfProblemKind kind = header.e_shentsize < sizeof(Elf32_Shdr)
                                            ? ElfProblemKind::SectionHeadersBroken
                                            : ElfProblemKind::SectionHeadersCut;
            return fail(error, problemOf(kind, tableEnd),
                        "is truncated: its section headers end past the file's " +
                            std::to_string(total) + " bytes");
        }
        // All headers are read before any section is built, because the table of section names is
        // itself one of the sections.
        std::vector<Elf32_Shdr> headers;
        for (unsigned i = 0; i < header.e_shnum; ++i) {
            headers.push_back(
                readAt<Elf32_Shdr>(bytes_, header.e_shoff + uint64_t{i} * header.e_shentsize));
        }
        std::string_view names;
        // A missing or cut name table is not an error in itself: the names view stays empty and
        // the sections go without names.
        if (header.e_shstrndx < headers.size()) {
            const Elf32_Shdr &strings = headers[header.e_shstrndx];
            if (fits(strings.sh_offset, strings.sh_size, total)) {
                names = bytes_.substr(strings.sh_offset, strings.sh_size);
            }
        }
        for (size_t i = 0; i < headers.size(); ++i) {
            const Elf32_Shdr &sh = headers[i];
            ElfSection sec;
            // A name runs from its offset to the next zero, or to the end of the table if there is
            // none. In a table of a zero, .text, a zero and .data, offset 7 gives .data.
            if (sh.sh_name < names.size()) {
                std::string_view rest = names.substr(sh.sh_name);
                sec.name = std::string(rest.substr(0, rest.find('\0')));
            }
            sec.type = sh.sh_type;
            sec.flags = sh.sh_flags;
            sec.addr = sh.sh_addr;
            sec.offset = sh.sh_offset;
            sec.size = sh.sh_size;
            // A section without file contents, such as .bss, states a size that takes no room in
            // the file, so its range is not tested.
            if (sec.type != SHT_NOBITS && sec.type != SHT_NULL &&
                !fits(sec.offset, sec.size, total)) {
                ElfProblem problem =
                    problemOf(ElfProblemKind::SectionCut, sec.offset + sec.size, i);
                problem.section = sec.name.empty() ? std::to_string(i) : sec.name;
                return fail(error, std::move(problem),
                            "is truncated: section " +
                                (sec.name.empty() ? std::to_string(i) : sec.name) +
                                " ends at byte " + std::to_string(sec.offset + sec.size) + " of " +
                                std::to_string(total));
            }
            sections_.push_back(std::move(sec));
        }
    }

    // Note segments and note sections usually describe the same bytes, and reading both would list
    // notes twice. Sections are used only when there is no note segment, as in an object file.
    bool noteSegments = false;
    for (const ElfSegment &seg : segments_) {
        if (seg.type == PT_NOTE) {
            noteSegments = true;
            if (!readNotes(fileBytes(seg.offset, seg.fileSize), error)) {
                return false;
            }
        }
    }
    if (!noteSegments) {
        for (const ElfSection &sec : sections_) {
            if (sec.type == SHT_NOTE && !readNotes(fileBytes(sec.offset, sec.size), error)) {
                return false;
            }
        }
    }
    return true;
}

// Walks notes laid end to end. With a name of 5 bytes and a description of 10, the name is at 12,
// the description at 20 and the next note at 32.
bool ElfImage::readNotes(std::string_view area, std::string *error) {
    uint64_t at = 0;
    while (at < area.size()) {
        if (!fits(at, sizeof(Elf32_Nhdr), area.size())) {
            return fail(error, problemOf(ElfProblemKind::NoteBroken),
                        "has a broken note: a header is cut off");
        }
        auto nh = readAt<Elf32_Nhdr>(area, at);
        uint64_t nameAt = at + sizeof(Elf32_Nhdr);
        uint64_t descAt = nameAt + align4(nh.n_namesz);
        // The name must fit with its padding, the description only with its real bytes. The last
        // note may thus lack its final padding; at then lands past the end and the loop stops.
        if (!fits(nameAt, align4(nh.n_namesz), area.size()) ||
            !fits(descAt, nh.n_descsz, area.size())) {
            return fail(error, problemOf(ElfProblemKind::NoteBroken),
                        "has a broken note: type " + hex(nh.n_type) +
                            " runs past the end of its notes");
        }
        ElfNote note;
        std::string_view name = area.substr(nameAt, nh.n_namesz);
        // The stored size counts the terminating zero, so the name is cut there; otherwise
        // comparisons such as the one with GNU would fail.
        note.name = std::string(name.substr(0, name.find('\0')));
        note.type = nh.n_type;
        note.desc = area.substr(descAt, nh.n_descsz);
        notes_.push_back(std::move(note));
        at = descAt + align4(nh.n_descsz);
    }
    return true;
}

// Returns the first build id that is not empty, as a view that lives as long as the image's bytes,
// or an empty view if there is none.
std::string_view ElfImage::buildIdBytes() const {
    for (const ElfNote &note : notes_) {
        if (note.name == "GNU" && note.type == NT_GNU_BUILD_ID && !note.desc.empty()) {
            return note.desc;
        }
    }
    return {};
}

std::string ElfImage::buildId() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The casts matter because char may be signed, and a byte from 0x80 up would then give a
    // negative index. Each byte makes two digits, so 0x0a becomes 0a.
    for (char c : buildIdBytes()) {
        out += kDigits[static_cast<uint8_t>(c) >> 4];
        out += kDigits[static_cast<uint8_t>(c) & 0xf];
    }
    return out;
}

// A range outside the file gives an empty view, which looks the same as a range of size 0.
std::string_view ElfImage::fileBytes(uint64_t offset, uint64_t size) const {
    if (!fits(offset, size, bytes_.size())) {
        return {};
    }
    return bytes_.substr(offset, size);
}

// Lists contents that should not change while the program runs, each with the address it has on
// the target. Sections are preferred because they are finer and have names.
std::vector<ByteRegion> ElfImage::readOnlyRegions() const {
    std::vector<ByteRegion> regions;
    for (const ElfSection &sec : sections_) {
        if ((sec.flags & SHF_ALLOC) && !(sec.flags & SHF_WRITE) && sec.type != SHT_NOBITS &&
            sec.size > 0) {
            regions.push_back({sec.addr, fileBytes(sec.offset, sec.size), sec.name});
        }
    }
    for (size_t i = 0; i < segments_.size(); ++i) {
        const ElfSegment &seg = segments_[i];
        if (seg.type != PT_LOAD || seg.fileSize == 0) {
            continue;
        }
        std::string what = "segment " + std::to_string(i);
        // Whole read-only segments serve only when the file has no sections; otherwise the
        // sections above already cover them. A writable segment with a separate load address is
        // added either way: data that runs at 0x20000000 but is stored at 0x08004000 is listed at
        // 0x08004000.
        if (sections_.empty() && !(seg.flags & PF_W)) {
            regions.push_back({seg.vaddr, fileBytes(seg.offset, seg.fileSize), what});
        } else if ((seg.flags & PF_W) && seg.paddr != seg.vaddr) {
            // The initial values of data live in flash at the load address.
            regions.push_back(
                {seg.paddr, fileBytes(seg.offset, seg.fileSize), what + " load image"});
        }
    }
    return regions;
}

} // namespace rimuhost
