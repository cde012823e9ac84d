// The one-dump step of triage, a pure function of the programs and one dump: the dump read,
// matched to its program, shown by the plugin in process, and made a crash report and a line.
#pragma once

#include "host/dump/core_dump.h"
#include "host/elf/call_stack.h"
#include "host/elf/elf_file.h"
#include "host/wire/host_json.h"
#include "host/program/inferior.h"
#include "host/report/source_lines.h"

#include <memory>
#include <string>
#include <vector>

namespace rimuhost {

// A program loaded once for every dump made from it.
class TriageProgram {
  public:
    // False with one line when the ELF cannot be used.
    bool open(const std::string &elfPath, std::string *error);

    const std::string &path() const { return path_; }
    const std::string &identityText() const { return identityText_; }

  private:
    friend class DumpTriage;
    std::string path_;
    std::string identityText_;
    ElfFile file_; // opened once, shared by the readers below and the dumps' checks
    Inferior target_;
    CallFrameUnwinder unwinder_;
    SourceLines lines_;
};

// What a dump is: an ELF core file, or a folder of raw images (one ADDRESS.bin per image,
// "0x20000000.bin", and regs.txt with the CPU's registers as GDB's info all-registers prints
// them).
enum class DumpFormat { Core, Raw };

struct TriageOutcome {
    std::string dumpPath;
    bool read = false; // false: reason says why the dump could not be read
    std::string reason;
    DumpFormat format = DumpFormat::Core;
    std::string programPath; // the program the dump was matched to
    Json report;             // the crash report document (crashReportJson), when read
};

class DumpTriage {
  public:
    // The programs dumps are matched against, in the order given.
    bool addProgram(const std::string &elfPath, std::string *error);
    size_t programCount() const { return programs_.size(); }

    // Reads one dump and reports it. A dump is matched to the first program it belongs to
    // (its identity note, else its copy of the program's read-only bytes); one that belongs
    // to none, cannot be read or shows no kernel has read false and the reason. A full
    // report has every register of the crashed task and every task's backtrace; the other
    // (the map step's) has what the dump's line and signature need, pc, sp and lr of each
    // task and the crashed task's backtrace, with the same signature.
    TriageOutcome triage(const std::string &dumpPath, const std::string &tool,
                         bool fullReport = true) const;

  private:
    std::vector<std::unique_ptr<TriageProgram>> programs_;
};

// Whether path is a folder of raw images (holds regs.txt).
bool isRawDumpFolder(const std::string &path);

// The JSON line of one dump for other tools: {"dump", "format", "program", "signature",
// "title", "kind", "task", "function", "file", "line", "frames", "findings", "error"}; error
// null for a dump that was read, the reason and every other member null for one that was not.
Json triageLine(const TriageOutcome &outcome);

} // namespace rimuhost
