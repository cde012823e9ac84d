// A real program as the host sees it: its ELF's types and symbols, its memory and registers from
// a GDB stub or a dump, and its call stack unwound from the program's call-frame information.
#pragma once

#include "host/access/access_base.h"
#include "host/access/rsp_client.h"
#include "host/elf/call_stack.h"
#include "host/elf/elf_file.h"
#include "host/program/inferior.h"

#include <memory>
#include <string>
#include <vector>

namespace rimuhost {

class RemoteAccess;
struct RawImage;

// Where the memory and the registers come from: exactly one of remote, core or ram.
struct RealInferiorSource {
    std::string elfPath;
    std::string remote;               // "| COMMAND" or "HOST:PORT"
    std::string corePath;             // an ELF core file
    std::vector<std::string> ram;     // raw images, "ADDRESS:FILE"
    std::string registersPath;        // with ram: GDB's "info all-registers" text
    int timeoutMs = 10000;            // for each answer of a stub
    // With a live stub: the function or label runTo() will run to, looked up in the program
    // before the stub starts (empty: none).
    std::string runTo;
};

// What failed to open, for the exit status of a command.
enum class RealInferiorFailure {
    None,
    Usage,   // the source is not one of the forms above
    Program, // the ELF cannot be read
    Source,  // the stub or the dump cannot be used
};

// The host's facts for a real target (the CPU, one core, this host's version, whether the
// memory is a dump), as RealInferior sets them, for a target that gets its source elsewhere.
void setRealInferiorFacts(Inferior &target, bool isDump);

class RealInferior {
  public:
    RealInferior();
    ~RealInferior();
    RealInferior(const RealInferior &) = delete;
    RealInferior &operator=(const RealInferior &) = delete;

    // Loads the program and opens the source. False with one line naming the file or the peer
    // and what is wrong.
    bool open(const RealInferiorSource &source, std::string *error);
    RealInferiorFailure failure() const { return failure_; }

    Inferior &target() { return target_; }
    // The program's file, opened once and shared by every reader of it (the loader, the
    // unwinder, the dump's read-only bytes), and its unwinder; both live as long as this.
    const ElfFile &program() const { return program_; }
    const CallFrameUnwinder &unwinder() const { return unwinder_; }
    // The live stub; null for a dump.
    RemoteAccess *remote() { return remote_; }
    RspClient &client() { return client_; }
    // The memory and registers of the source opened (the stub's or the dump's); null before.
    AccessBase *access() { return access_.get(); }
    bool isDump() const { return remote_ == nullptr; }
    // "QEMU's stub", "core file app.core", for messages.
    const std::string &sourceName() const { return sourceName_; }

    // With a live stub: runs the target to a breakpoint at the function or label symbol.
    // Failures leave failure() Usage for a symbol the program lacks, else Source.
    bool runTo(const std::string &symbol, int timeoutMs, std::string *error);

  private:
    bool fail(RealInferiorFailure failure, std::string *error, std::string text);
    bool runToAddress(const std::string &symbol, uint64_t *address, std::string *error) const;
    bool openRemote(const RealInferiorSource &source, std::string *error);
    bool openDump(const RealInferiorSource &source, const std::vector<RawImage> &images,
                  std::string *error);

    ElfFile program_; // before its readers: they end first
    Inferior target_;
    CallFrameUnwinder unwinder_;
    RspClient client_;
    std::unique_ptr<AccessBase> access_;
    RemoteAccess *remote_ = nullptr;
    std::string sourceName_;
    RealInferiorFailure failure_ = RealInferiorFailure::None;
};

} // namespace rimuhost
