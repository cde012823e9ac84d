// Writes a stopped target's RAM, its threads' registers and names and the program's identity
// as an ELF core file.
#include "host/dump/core_dump.h"
#include "host/dump/core_notes.h"
#include "host/dump/elf32.h"
#include "host/dump/program_image.h"
#include "host/program/cortex_m.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace rimuhost {

namespace {

// The source is read in pieces no larger than a GDB stub's usual memory packet.
constexpr uint64_t kReadChunk = 0x800;
// The smallest piece a failing read is split down to when looking for what can be read.
constexpr uint64_t kReadGrain = 4;
// The registers numbered from kRegMsp to the last go into the thread record as one run of words.
// Registers added to that range lengthen the run, and the part of the record before
// kThreadRecordName must have room for it.
constexpr int kFirstSystemRegister = kRegMsp;
constexpr int kSystemRegisterCount = kRegCount - kRegMsp;

// One run of bytes that was read without a gap; it becomes one load segment of the core file.
struct MemoryPiece {
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
};

std::string systemReason(int err) {
    return std::generic_category().message(err);
}

// Collects what can be read into pieces and what cannot into missing. Regions have to be read in
// ascending order, since a new run is joined only to the last entry of either list.
class MemoryReader {
  public:
    explicit MemoryReader(MachineAccess &source) : source_(source) {}

    // False only when the source stopped answering.
    bool read(uint64_t address, uint64_t size) {
        for (uint64_t done = 0; done < size;) {
            // A region of 0x900 bytes is read as 0x800 and then 0x100.
            const uint64_t n = std::min(kReadChunk, size - done);
            if (!readOrSplit(address + done, n)) {
                return false;
            }
            done += n;
        }
        return true;
    }

    std::vector<MemoryPiece> pieces;
    std::vector<DumpRegion> missing;

  private:
    // Reads a range whole or halves it until the readable parts are found. With 16 bytes whose
    // last word is unreadable, the whole read fails but the first word answers, so it splits 8 and
    // 8. The left half reads, the right half splits again, and the result is one piece of 12 bytes
    // and one missing range of 4. False means the source is lost, not that memory is unreadable.
    bool readOrSplit(uint64_t address, uint64_t size) {
        std::vector<uint8_t> buffer(size);
        if (source_.readMemory(address, size, buffer.data())) {
            // Bytes that continue the last piece are appended to it, so neighbouring chunks and
            // halves end up as one segment instead of one each.
            if (!pieces.empty() && pieces.back().address + pieces.back().bytes.size() == address) {
                pieces.back().bytes.insert(pieces.back().bytes.end(), buffer.begin(), buffer.end());
            } else {
                pieces.push_back({address, std::move(buffer)});
            }
            return true;
        }
        // A lost source would fail every further read as well, so it is told apart before any
        // splitting starts.
        if (source_.lastFailure() == AccessFailure::PeerLost) {
            return false;
        }
        // A piece whose first and last words both fail is taken as unreadable as a whole:
        // without it, a mistyped region of unmapped memory would cost a read per word.
        if (size <= kReadGrain || (!readable(address, kReadGrain) &&
                                   !readable(address + size - kReadGrain, kReadGrain))) {
            // The probes above may themselves have lost the source; without this check the range
            // would be recorded as unreadable memory and the dump would go on.
            if (source_.lastFailure() == AccessFailure::PeerLost) {
                return false;
            }
            if (!missing.empty() && missing.back().address + missing.back().size == address) {
                missing.back().size += size;
            } else {
                missing.push_back({address, size});
            }
            return true;
        }
        // Halves are rounded down to whole words, with one word as the least: 10 bytes split into
        // 4 and 6, and 6 into 4 and 2. The left half goes first, which keeps pieces and missing in
        // address order.
        const uint64_t half = std::max(kReadGrain, size / 2 / kReadGrain * kReadGrain);
        return readOrSplit(address, half) && readOrSplit(address + half, size - half);
    }

    bool readable(uint64_t address, uint64_t size) {
        uint8_t word[kReadGrain];
        return source_.readMemory(address, size, word);
    }

    MachineAccess &source_;
};

// The pointers borrow from the request and from writeCoreDump's local cpu registers, so these must
// outlive the notes being built.
struct ThreadToWrite {
    uint32_t id;
    const std::string *name;
    const DumpRegisters *registers;
    bool cpu;
    bool floatCore; // the CPU has floating-point registers (its stub gave any of them)
};

// A register that was not read is written as 0. The mask in the thread record is what tells such a
// zero from a real one.
uint32_t registerOrZero(const DumpRegisters &regs, int number) {
    return regs[static_cast<size_t>(number)].value_or(0);
}

// Appends a thread's notes in a fixed order: NT_PRSTATUS, then NT_ARM_VFP when there is one, then
// this program's own record with the register mask, the system registers and the name.
void appendThreadNotes(std::vector<uint8_t> &notes, const ThreadToWrite &thread, int signal) {
    const DumpRegisters &regs = *thread.registers;

    std::vector<uint8_t> status(kPrStatusSize, 0);
    // The signal is stored twice, as a 32-bit word and as a 16-bit one with the low byte first:
    // signal 5 gives 05 00 00 00 and 05 00.
    putLe32(&status[kPrStatusSignal], static_cast<uint32_t>(signal));
    status[kPrStatusCurrentSignal] = static_cast<uint8_t>(signal);
    status[kPrStatusCurrentSignal + 1] = static_cast<uint8_t>(signal >> 8);
    putLe32(&status[kPrStatusPid], thread.id);
    // A register's number times 4 is its place in the note, so the numbers from kRegR0 to kRegXpsr
    // must follow the note's own register order.
    for (int r = kRegR0; r <= kRegXpsr; ++r) {
        putLe32(&status[kPrStatusRegisters + 4 * static_cast<size_t>(r)], registerOrZero(regs, r));
    }
    appendNote(notes, kNoteNameCore, kNotePrStatus, status);

    // Without the note GDB shows the thread's floating-point registers as unavailable. On a
    // core with them the CPU's thread always has one (readers take the first one as the
    // CPU's); a core without them has none at all.
    bool anyFloat = thread.cpu && thread.floatCore;
    for (int r = kRegS0; r <= kRegFpscr && thread.floatCore; ++r) {
        anyFloat = anyFloat || regs[static_cast<size_t>(r)].has_value();
    }
    if (anyFloat) {
        std::vector<uint8_t> vfp(kArmVfpSize, 0);
        // S0 to S31 fill the first 128 bytes, S31 at offset 124. Bytes of the note that are not
        // written here or by the FPSCR line stay zero.
        for (int s = 0; s < 32; ++s) {
            putLe32(&vfp[4 * static_cast<size_t>(s)], registerOrZero(regs, kRegS0 + s));
        }
        putLe32(&vfp[kArmVfpFpscr], registerOrZero(regs, kRegFpscr));
        appendNote(notes, kNoteNameLinux, kNoteArmVfp, vfp);
    }

    // The record starts out exactly as long as its fixed part. The name is appended after it
    // without a terminator, so its length is whatever the note's size leaves over.
    std::vector<uint8_t> record(kThreadRecordName, 0);
    putLe32(&record[kThreadRecordId], thread.id);
    // One bit for each register number, split over two words: register 3 is bit 3 of the first
    // word and register 33 bit 1 of the second. This holds as long as kRegCount is at most 64.
    uint64_t known = 0;
    for (int r = 0; r < kRegCount; ++r) {
        if (regs[static_cast<size_t>(r)]) {
            known |= uint64_t{1} << r;
        }
    }
    putLe32(&record[kThreadRecordMask], static_cast<uint32_t>(known));
    putLe32(&record[kThreadRecordMask + 4], static_cast<uint32_t>(known >> 32));
    for (int i = 0; i < kSystemRegisterCount; ++i) {
        putLe32(&record[kThreadRecordSystem + 4 * static_cast<size_t>(i)],
                registerOrZero(regs, kFirstSystemRegister + i));
    }
    record.insert(record.end(), thread.name->begin(), thread.name->end());
    appendNote(notes, kNoteNameRimu, kNoteRimuThread, record);
}

// Builds the file in memory: ELF header, one note header and one load header per piece, the notes,
// then the pieces. The headers are written before the data they point to, so the offsets are
// worked out in advance. With two pieces the notes start at 52 + 3 * 32 = 148, and 200 bytes of
// notes put the first piece at 348.
std::vector<uint8_t> layOutCore(const ProgramFacts &program, const std::vector<uint8_t> &notes,
                                const std::vector<MemoryPiece> &pieces) {
    const size_t headerCount = 1 + pieces.size();
    const size_t notesOffset = kElfHeaderSize + headerCount * kElfProgramHeaderSize;
    size_t dataOffset = (notesOffset + notes.size() + 3) & ~size_t{3};

    // The first three 1s mean 32-bit, little-endian and ELF version 1. The eight bytes that are
    // not listed are padding and are zero.
    static const uint8_t kIdent[16] = {0x7f, 'E', 'L', 'F', 1, 1, 1, kElfOsAbiArm};
    std::vector<uint8_t> out(kIdent, kIdent + 16);
    out.reserve(dataOffset);
    appendLe16(out, kElfTypeCore);
    appendLe16(out, kElfMachineArm);
    appendLe32(out, 1);                     // e_version
    appendLe32(out, 0);                     // e_entry
    appendLe32(out, kElfHeaderSize);        // e_phoff
    appendLe32(out, 0);                     // e_shoff
    appendLe32(out, program.elfFlags);      // e_flags
    appendLe16(out, kElfHeaderSize);        // e_ehsize
    appendLe16(out, kElfProgramHeaderSize); // e_phentsize
    appendLe16(out, static_cast<uint16_t>(headerCount));
    appendLe16(out, kElfSectionHeaderSize); // e_shentsize
    appendLe16(out, 0);                     // e_shnum
    appendLe16(out, 0);                     // e_shstrndx

    // Appends the fields in the order an ELF32 program header has them. File and memory size are
    // the same because a piece holds only bytes that were read.
    auto programHeader = [&out](uint32_t type, uint32_t offset, uint32_t address, uint32_t size,
                                uint32_t flags, uint32_t align) {
        appendLe32(out, type);
        appendLe32(out, offset);
        appendLe32(out, address);
        appendLe32(out, address); // p_paddr
        appendLe32(out, size);    // p_filesz
        appendLe32(out, size);    // p_memsz
        appendLe32(out, flags);
        appendLe32(out, align);
    };
    programHeader(kSegmentNote, static_cast<uint32_t>(notesOffset), 0,
                  static_cast<uint32_t>(notes.size()), kSegmentRead, 4);
    for (const MemoryPiece &piece : pieces) {
        programHeader(kSegmentLoad, static_cast<uint32_t>(dataOffset),
                      static_cast<uint32_t>(piece.address),
                      static_cast<uint32_t>(piece.bytes.size()), kSegmentRead | kSegmentWrite, 4);
        // Must round just as the copying loop below does, or the headers would point beside their
        // data. A 6-byte piece at 348 ends at 354, so the next one starts at 356.
        dataOffset = (dataOffset + piece.bytes.size() + 3) & ~size_t{3};
    }
    out.insert(out.end(), notes.begin(), notes.end());
    for (const MemoryPiece &piece : pieces) {
        out.resize((out.size() + 3) & ~size_t{3}, 0);
        out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
    }
    return out;
}

// Writes bytes to a new file beside path and moves it into place: the dump appears whole or
// not at all, and without overwrite an existing file is never replaced, even one that appears
// while the dump is written.
bool publishFile(const std::string &path, const std::vector<uint8_t> &bytes, bool overwrite,
                 std::string *error) {
    // Shared by all calls in the process, so together with the process id two dumps written at
    // once get different temporary names.
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    // The temporary file goes into the target's own folder because neither rename nor link works
    // across file systems. For out/a.core the folder is out/ and the temporary name starts with
    // out/.a.core.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder;
        temporary +=
            "." + base + "." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".tmp";
        // O_EXCL refuses a name that is already there, such as a leftover from an earlier run; the
        // loop then tries the next number. Any other error would only repeat, so it ends the loop
        // with errno still set for the message.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        *error = "cannot write the dump " + path + ": " + systemReason(errno);
        return false;
    }
    int failure = 0;
    for (size_t done = 0; done < bytes.size() && failure == 0;) {
        // A write may take only part of the data, so done advances by what was accepted. An
        // interrupted call (EINTR) is simply tried again.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) {
            failure = errno;
        } else if (n > 0) {
            done += static_cast<size_t>(n);
        }
    }
    // The data is forced to disk before the file gets its final name, so that a crash cannot leave
    // that name on a half-written dump.
    if (failure == 0 && fsync(fd) != 0) {
        failure = errno;
    }
    // The descriptor is closed whatever happened before. A close error counts only when nothing
    // failed earlier, so the first reason is the one reported.
    if (close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0) {
        // rename replaces an existing file in one step. link fails with EEXIST when the name is
        // taken, which closes the gap between writeCoreDump's early lstat check and this moment.
        if (overwrite) {
            if (rename(temporary.c_str(), path.c_str()) != 0) {
                failure = errno;
            }
        } else if (link(temporary.c_str(), path.c_str()) != 0) {
            failure = errno;
        }
    }
    // After a successful rename the temporary name is gone. After link the file has two names and
    // the temporary one has to be removed, as it does after any failure.
    if (!overwrite || failure != 0) {
        unlink(temporary.c_str());
    }
    if (failure == EEXIST) {
        *error = path + " already exists: not overwritten";
        return false;
    }
    if (failure != 0) {
        *error = "cannot write the dump " + path + ": " + systemReason(failure);
        return false;
    }
    return true;
}

// The end is exclusive: a piece of 0x1000 bytes at 0x20000000 holds 0x20000fff but not 0x20001000.
bool holdsAddress(const std::vector<MemoryPiece> &pieces, uint64_t address) {
    for (const MemoryPiece &piece : pieces) {
        if (address >= piece.address && address < piece.address + piece.bytes.size()) {
            return true;
        }
    }
    return false;
}

} // namespace

// Checks the request and the program before it touches the target, then reads registers and
// memory, and publishes the file last. result may be null. After a failure it can already hold the
// identity, warnings and unreadable ranges, but saved and fileSize are set only once the file is
// in place.
bool writeCoreDump(const CoreDumpRequest &request, CoreDumpResult *result, std::string *error) {
    CoreDumpResult ignored;
    CoreDumpResult &out = result ? *result : ignored;
    out = CoreDumpResult{};
    const std::string &path = request.corePath;
    if (request.source == nullptr) {
        *error = "cannot write the dump " + path + ": no target to read";
        return false;
    }
    // An early refusal that spares a long read of the target. lstat does not follow links, so even
    // a symbolic link that leads nowhere counts as existing.
    struct stat existing {};
    if (!request.overwrite && lstat(path.c_str(), &existing) == 0) {
        *error = path + " already exists: not overwritten";
        return false;
    }

    // Starting with the CPU's thread also catches another thread that repeats its id, and lets the
    // zero check below cover it.
    std::set<uint32_t> ids{request.cpuThreadId};
    for (const DumpThread &t : request.otherThreads) {
        if (!ids.insert(t.id).second) {
            *error =
                "cannot write the dump " + path + ": thread " + hex32(t.id) + " is listed twice";
            return false;
        }
    }
    if (ids.count(0) != 0) {
        *error = "cannot write the dump " + path + ": a thread has the id 0";
        return false;
    }
    for (const DumpRegion &r : request.extraRegions) {
        // The address is tested first so that the subtraction cannot wrap. At 0xfffffff0 a size of
        // 0x10 just fits, while 0x11 is refused.
        if (r.size == 0 || r.address > 0xffffffffULL || r.size > 0x100000000ULL - r.address) {
            *error = "cannot write the dump " + path + ": the region " + hex32(r.address) + ":" +
                     hex32(r.size) + " is empty or leaves the 32-bit address space";
            return false;
        }
    }

    ProgramFacts program;
    if (!(request.program ? readProgramFacts(*request.program, &program, error)
                          : readProgramFacts(request.programPath, &program, error))) {
        return false;
    }
    out.identity = dumpIdentityText(program.identity);

    MachineAccess &source = *request.source;
    DumpRegisters cpu;
    bool anyCore = false;
    // A register that cannot be read stays empty and does not stop the dump; only a lost target
    // does.
    for (int r = 0; r < kRegCount; ++r) {
        uint64_t value = 0;
        if (source.readRegister(r, &value)) {
            cpu[static_cast<size_t>(r)] = static_cast<uint32_t>(value);
            anyCore = anyCore || r <= kRegXpsr;
        } else if (source.lastFailure() == AccessFailure::PeerLost) {
            *error = "cannot write the dump " + path + ": the target stopped answering";
            return false;
        }
    }
    // One readable register from R0 to xPSR is enough. Floating-point or system registers alone
    // are not, since the thread's main register note would be all zeros.
    if (!anyCore) {
        *error = "cannot write the dump " + path + ": the CPU's registers cannot be read";
        return false;
    }

    // The regions read below must not overlap, because readCoreDump refuses a file whose segments
    // do; that is why the program's RAM and the extra regions are merged first.
    std::vector<DumpRegion> wanted = program.ramRegions;
    wanted.insert(wanted.end(), request.extraRegions.begin(), request.extraRegions.end());
    wanted = mergeDumpRegions(std::move(wanted));
    // Added up in 64 bits so that the sum itself cannot wrap. The limit below keeps 0x100000 bytes
    // (1 MiB) free for the headers and notes.
    uint64_t wantedBytes = 0;
    for (const DumpRegion &r : wanted) {
        wantedBytes += r.size;
    }
    // Every offset of a 32-bit core file is 32 bits, the notes and headers come first.
    if (wantedBytes > 0xffffffffULL - 0x100000) {
        *error = "cannot write the dump " + path + ": " + std::to_string(wantedBytes) +
                 " bytes of memory do not fit in a 32-bit core file";
        return false;
    }
    // One reader serves all regions, so pieces that touch across two reads are joined as well.
    MemoryReader reader(source);
    for (const DumpRegion &r : wanted) {
        if (!reader.read(r.address, r.size)) {
            *error = "cannot write the dump " + path + ": the target stopped answering";
            return false;
        }
    }
    // Memory that is partly unreadable only gives warnings, but a dump with no memory at all is an
    // error.
    if (reader.pieces.empty()) {
        *error = "cannot write the dump " + path + ": none of the target's memory can be read";
        return false;
    }
    for (const DumpRegion &m : reader.missing) {
        out.warnings.push_back(hex32(m.address) + "-" + hex32(m.address + m.size - 1) +
                               " cannot be read: left out of the dump");
    }
    out.unreadable = reader.missing;

    // The core's floating-point registers as its stub describes them: a core without them
    // (Cortex-M0, M3) gives none, and its dump then has no VFP notes and no VFP registers in
    // its target description.
    bool floatCore = false;
    for (int r = kRegS0; r <= kRegFpscr; ++r) {
        floatCore = floatCore || cpu[static_cast<size_t>(r)].has_value();
    }
    // The CPU's thread must stay first, since readers take the first thread's registers as the
    // CPU's.
    std::vector<ThreadToWrite> threads{
        {request.cpuThreadId, &request.cpuThreadName, &cpu, true, floatCore}};
    // Bound by reference so that the name and register pointers reach into the request; a copy of
    // the thread would leave them dangling.
    for (const DumpThread &t : request.otherThreads) {
        threads.push_back({t.id, &t.name, &t.registers, false, floatCore});
    }
    std::vector<uint8_t> notes;
    const std::string description = cortexMTargetDescription(floatCore);
    appendNote(notes, kNoteNameGdb, kNoteGdbTargetDescription,
               std::vector<uint8_t>(description.begin(), description.end()));
    // A fixed part that holds the kind, followed by the identity bytes, whose number follows from
    // the note's size.
    std::vector<uint8_t> identity(kIdentityBytes, 0);
    putLe32(&identity[kIdentityKind], program.identity.kind);
    identity.insert(identity.end(), program.identity.bytes.begin(), program.identity.bytes.end());
    appendNote(notes, kNoteNameRimu, kNoteRimuIdentity, identity);
    for (const ThreadToWrite &t : threads) {
        appendThreadNotes(notes, t, request.signalNumber);
        // A thread whose stack pointer is unknown gets no warning, as there is no address to look
        // up.
        const std::optional<uint32_t> sp = (*t.registers)[kRegSp];
        if (sp && !holdsAddress(reader.pieces, *sp)) {
            out.warnings.push_back("thread " + hex32(t.id) +
                                   (t.name->empty() ? "" : " \"" + *t.name + "\"") +
                                   ": its stack at " + hex32(*sp) +
                                   " is not in the dump; its backtrace ends at its first frame");
        }
    }

    const std::vector<uint8_t> file = layOutCore(program, notes, reader.pieces);
    if (!publishFile(path, file, request.overwrite, error)) {
        return false;
    }
    // Taken from the pieces and not from the wanted regions, so the caller sees the ranges that
    // are really in the file.
    for (const MemoryPiece &piece : reader.pieces) {
        out.saved.push_back({piece.address, piece.bytes.size()});
    }
    out.fileSize = file.size();
    return true;
}

} // namespace rimuhost
