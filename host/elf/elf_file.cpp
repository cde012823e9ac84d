// Opening an ELF file once and its DWARF, with the checks for files that are no usable program.
#include "host/elf/elf_file.h"

#include "host/dump/file_bytes.h"

#include <cstring>

namespace rimuhost {

// Puts libelf and an ElfImage over one mapping of the file, and libdw on top of the libelf handle.
// open() checks from the outside in: mapping, ELF kind, header, section bounds, .debug_info, then
// every unit header, and the first check that fails ends it through fail(). Handles taken before a
// failure stay in the members, so the destructor is what releases them. DWARF ends first because
// it was begun over the Elf handle, and the mapping goes last, as a member.
ElfFile::~ElfFile() {
    if (dwarf_) {
        dwarf_end(dwarf_);
    }
    if (elf_) {
        elf_end(elf_);
    }
}

// Returns false so that open() can report and leave in one statement; a null error just drops the
// text. path_ must be set before.
bool ElfFile::fail(std::string *error, const std::string &what) const {
    if (error) {
        *error = path_ + ": " + what;
    }
    return false;
}

// Every section's bytes and the section header table must lie inside the file: libelf maps
// what it finds, and a file cut short would otherwise read as a program with parts missing.
static bool sectionsInsideFile(Elf *elf, uint64_t fileSize, std::string *what) {
    GElf_Ehdr ehdr;
    if (!gelf_getehdr(elf, &ehdr)) {
        *what = "the ELF header cannot be read";
        return false;
    }
    // Asked of libelf because e_shnum is 0 when the count is too large for its field.
    size_t count = 0;
    if (elf_getshdrnum(elf, &count) != 0) {
        *what = "the section header table cannot be read";
        return false;
    }
    // With e_shoff 1000 and 10 headers of 40 bytes the table ends at 1400, so a file of 1399 bytes
    // is refused.
    if (ehdr.e_shoff + static_cast<uint64_t>(count) * ehdr.e_shentsize > fileSize) {
        *what = "the file is truncated (its section headers end past the end of the file)";
        return false;
    }
    size_t namesIndex = 0;
    elf_getshdrstrndx(elf, &namesIndex);
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr)) {
            *what = "a section header cannot be read";
            return false;
        }
        // A NOBITS section such as .bss has a size in memory but no bytes in the file, so its end
        // means nothing here.
        if (shdr.sh_type != SHT_NOBITS && shdr.sh_offset + shdr.sh_size > fileSize) {
            const char *name = elf_strptr(elf, namesIndex, shdr.sh_name);
            *what = std::string("the file is truncated (section ") + (name ? name : "?") +
                    " ends past the end of the file)";
            return false;
        }
    }
    return true;
}

static bool hasSection(Elf *elf, const char *wanted) {
    size_t namesIndex = 0;
    if (elf_getshdrstrndx(elf, &namesIndex) != 0) {
        return false;
    }
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        const char *name = gelf_getshdr(scn, &shdr) ? elf_strptr(elf, namesIndex, shdr.sh_name)
                                                    : nullptr;
        // A null name also covers a header that could not be read, which keeps shdr from being
        // used unfilled.
        if (name && std::strcmp(name, wanted) == 0 && shdr.sh_type != SHT_NOBITS) {
            return true;
        }
    }
    return false;
}

bool ElfFile::open(const std::string &path, std::string *error) {
    path_ = path;
    // libelf needs this call before any other.
    elf_version(EV_CURRENT);
    FileReadFailure failure;
    bytes_ = MappedFile::map(path, &failure);
    if (!bytes_) {
        imageRead_ = image_.refuse(path, failure, &imageError_);
        const bool unread = failure.what.compare(0, 7, "cannot ") == 0;
        return fail(error, unread ? failure.what : "is no regular file");
    }
    // The result does not decide open(): a program the image refuses can still load through
    // libelf.
    imageRead_ = image_.parse(bytes_, path, &imageError_);
    // libelf reads these bytes in place, so bytes_ must outlive elf_.
    elf_ = elf_memory(bytes_->image(), bytes_->bytes().size());
    if (!elf_ || elf_kind(elf_) != ELF_K_ELF) {
        return fail(error, "is no ELF file");
    }
    GElf_Ehdr ehdr;
    if (!gelf_getehdr(elf_, &ehdr)) {
        return fail(error, "is no ELF file (its header cannot be read)");
    }
    bigEndian_ = ehdr.e_ident[EI_DATA] == ELFDATA2MSB;
    entry_ = ehdr.e_entry;
    std::string what;
    if (!sectionsInsideFile(elf_, bytes_->bytes().size(), &what)) {
        return fail(error, what);
    }
    if (!hasSection(elf_, ".debug_info")) {
        return fail(error, "has no DWARF debug information (no .debug_info); build it with -g");
    }
    dwarf_ = dwarf_begin_elf(elf_, DWARF_C_READ, nullptr);
    if (!dwarf_) {
        const char *reason = dwarf_errmsg(-1);
        return fail(error, std::string("its DWARF cannot be read (") +
                               (reason ? reason : "unknown error") + ")");
    }
    // Every unit's header must be one the reader knows: DWARF 2 to 5.
    Dwarf_Off offset = 0, next = 0;
    size_t headerSize = 0;
    Dwarf_Half version = 0;
    int units = 0;
    for (;;) {
        // Gives 0 for a unit, above 0 at the end and below 0 on an error. Loader::run stops alike
        // on both, so a broken header has to be caught here.
        int rc = dwarf_next_unit(dwarf_, offset, &next, &headerSize, &version, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
        if (rc > 0) {
            break;
        }
        if (rc < 0) {
            const char *reason = dwarf_errmsg(-1);
            return fail(error, std::string("its DWARF cannot be read (") +
                                   (reason ? reason : "unknown error") + ")");
        }
        if (version < 2 || version > 5) {
            return fail(error, "DWARF version " + std::to_string(version) +
                                   " is not supported (versions 2 to 5 are)");
        }
        ++units;
        offset = next;
    }
    // An empty .debug_info passes hasSection but yields no unit.
    if (units == 0) {
        return fail(error, "has no DWARF debug information; build it with -g");
    }
    return true;
}

} // namespace rimuhost
