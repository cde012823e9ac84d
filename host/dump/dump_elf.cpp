// The dump tools' wording of what makes an ELF file unusable.
#include "host/dump/dump_elf.h"
#include "host/dump/elf32.h"

#include <elf.h>

#include <cstdio>
#include <system_error>

namespace rimuhost {

namespace {

// Turns the ElfProblem that an ElfImage keeps into one line for the user. openDumpElf opens the
// file and hands the image to checkDumpElf, which can also be called alone on an image loaded
// elsewhere. An intact image gives true and leaves *error alone; otherwise problemText supplies
// the words that follow the path, with endsPast adding the numbers for a file that was cut short.
std::string endsPast(const ElfProblem &p) {
    return " ends at offset " + std::to_string(p.end) + ", the file has " +
           std::to_string(p.total) + " bytes";
}

// What follows the path, for each problem the reader reports.
std::string problemText(const ElfProblem &p) {
    switch (p.kind) {
    // checkDumpElf deals with both of these before it calls here, so they just fall through to the
    // general text at the end.
    case ElfProblemKind::None:
    case ElfProblemKind::Unreadable:
        break;
    // For this kind the section field carries no section name but the file reader's own wording,
    // put there by ElfImage::refuse.
    case ElfProblemKind::NotAFile:
        return p.section;
    case ElfProblemKind::Empty:
        return "is empty";
    case ElfProblemKind::NotElf:
        return "is not an ELF file";
    case ElfProblemKind::NotLittleEndian32:
        return "is not a 32-bit little-endian ELF file";
    case ElfProblemKind::HeaderCut:
        return "is truncated: the ELF header needs " + std::to_string(p.end) +
               " bytes, the file has " + std::to_string(p.total);
    case ElfProblemKind::ProgramHeadersBroken:
        return "has a broken program header table";
    case ElfProblemKind::ProgramHeadersCut:
        return "is truncated: its program header table" + endsPast(p);
    case ElfProblemKind::SectionHeadersBroken:
        return "has a broken section header table";
    case ElfProblemKind::SectionHeadersCut:
        return "is truncated: its section header table" + endsPast(p);
    case ElfProblemKind::SegmentCut:
        // Notes are not named by address, since a core's note segment usually has none: the dump
        // writer stores 0.
        if (p.segment.type == PT_NOTE) {
            return "is truncated: its notes" + endsPast(p);
        }
        return "is truncated: the memory at " + hex32(p.segment.vaddr) + endsPast(p);
    case ElfProblemKind::SectionCut:
        return "is truncated: its section " + p.section + " runs past the end";
    case ElfProblemKind::NoteBroken:
        return "has a broken note";
    }
    return "cannot be read";
}

} // namespace

bool openDumpElf(const std::string &path, ElfImage *elf, std::string *error) {
    std::string ignored;
    // The image's own message is dropped; the problem it keeps is worded anew by checkDumpElf.
    elf->open(path, &ignored);
    return checkDumpElf(*elf, error);
}

bool checkDumpElf(const ElfImage &elf, std::string *error) {
    const ElfProblem &problem = elf.problem();
    const std::string &path = elf.name();
    if (problem.kind == ElfProblemKind::None) {
        return true;
    }
    // The one kind whose text puts the verb before the path and adds the system's reason.
    if (problem.kind == ElfProblemKind::Unreadable) {
        *error =
            "cannot read " + path + ": " + std::generic_category().message(problem.errorNumber);
    } else {
        *error = path + " " + problemText(problem);
    }
    return false;
}

} // namespace rimuhost
