// A real program's target: the ELF loaded, the source opened, the unwinder set, the host facts.
#include "host/real/real_inferior.h"

#include "host/access/core_access.h"
#include "host/access/raw_image_access.h"
#include "host/access/remote_access.h"
#include "host/elf/program_loader.h"

#include <utility>

namespace rimuhost {

namespace {

// The host's facts for a real target: a Cortex-M4F (major type 3 is the host's code for an ARM
// core, the minor type the Cortex-M4's CPUID part number), one core, and this host's version.
constexpr int32_t kArmCore = 3;
constexpr int32_t kCortexM4PartNumber = 0xC24;
constexpr int32_t kHostVersion[3] = {1, 0, 0};

// The plugin asks for the newest frame and the one further out; GDB's answers come from a
// backtrace of the same two frames.
constexpr size_t kFramesAsked = 2;

// The program's RAM as its ELF lays it out: the allocated, writable sections. A thread-local
// section without file bytes is only a template's size and takes no addresses of its own.
std::vector<AddressRange> programRam(const ElfFile &program) {
    constexpr uint64_t kWrite = 0x1, kAlloc = 0x2, kTls = 0x400;
    constexpr uint32_t kNoBits = 8;
    std::vector<AddressRange> ram;
    if (!program.imageRead()) {
        return ram; // the program loaded already; without its sections nothing is read ahead
    }
    for (const ElfSection &section : program.image().sections()) {
        bool tlsTemplate = (section.flags & kTls) != 0 && section.type == kNoBits;
        if ((section.flags & (kWrite | kAlloc)) == (kWrite | kAlloc) && !tlsTemplate &&
            section.size > 0) {
            ram.push_back({section.addr, section.addr + section.size});
        }
    }
    return ram;
}

} // namespace

void setRealInferiorFacts(Inferior &target, bool isDump) {
    TargetFacts &facts = target.facts();
    facts.majorCpuType = kArmCore;
    facts.minorCpuType = kCortexM4PartNumber;
    facts.coreCount = 1;
    facts.currentCore = 0;
    facts.tarnMajor = kHostVersion[0];
    facts.tarnMinor = kHostVersion[1];
    facts.tarnMicro = kHostVersion[2];
    facts.isSystemDump = isDump ? 1 : 0;
}

RealInferior::RealInferior() = default;
RealInferior::~RealInferior() {
    target_.setAccess(nullptr);
}

bool RealInferior::fail(RealInferiorFailure failure, std::string *error, std::string text) {
    failure_ = failure;
    *error = std::move(text);
    return false;
}

bool RealInferior::open(const RealInferiorSource &source, std::string *error) {
    int sources = (source.remote.empty() ? 0 : 1) + (source.corePath.empty() ? 0 : 1) +
                  (source.ram.empty() ? 0 : 1);
    if (source.elfPath.empty()) {
        return fail(RealInferiorFailure::Usage, error, "the program's ELF is needed (--elf FILE)");
    }
    if (sources != 1) {
        return fail(RealInferiorFailure::Usage, error,
                    sources == 0 ? "name where the memory comes from: --remote, --core or --ram"
                                 : "name one memory source: --remote, --core or --ram");
    }
    if (!source.ram.empty() && source.registersPath.empty()) {
        return fail(RealInferiorFailure::Usage, error,
                    "raw images need the CPU registers (--regs FILE)");
    }
    if (source.ram.empty() && !source.registersPath.empty()) {
        return fail(RealInferiorFailure::Usage, error, "--regs goes with raw images (--ram)");
    }
    // A raw image not written as ADDRESS:FILE is a usage error, found before the program loads.
    std::vector<RawImage> images;
    for (const std::string &argument : source.ram) {
        RawImage image;
        if (!parseRawImageArgument(argument, &image, error)) {
            failure_ = RealInferiorFailure::Usage;
            return false;
        }
        images.push_back(image);
    }
    if (!source.runTo.empty() && source.remote.empty()) {
        return fail(RealInferiorFailure::Usage, error, "--run-to needs a live target (--remote)");
    }
    if (!program_.open(source.elfPath, error) || !loadProgram(program_, &target_, error)) {
        failure_ = RealInferiorFailure::Program;
        return false;
    }
    unwinder_.open(program_);
    // A stop point the program does not have is found before a stub is started for nothing.
    uint64_t stopAddress = 0;
    if (!source.runTo.empty() && !runToAddress(source.runTo, &stopAddress, error)) {
        failure_ = RealInferiorFailure::Usage;
        return false;
    }
    setRealInferiorFacts(target_, source.remote.empty());

    if (!(source.remote.empty() ? openDump(source, images, error) : openRemote(source, error))) {
        failure_ = RealInferiorFailure::Source;
        return false;
    }
    access_->setUnwinder([this](MachineAccess &cpu) {
        return unwinder_.unwind(target_, cpu, kFramesAsked);
    });
    target_.setAccess(access_.get());
    return true;
}

bool RealInferior::openRemote(const RealInferiorSource &source, std::string *error) {
    client_.setTimeout(source.timeoutMs);
    if (!client_.connect(source.remote)) {
        *error = client_.error();
        return false;
    }
    auto remote = std::make_unique<RemoteAccess>(client_);
    remote->setReadAheadRanges(programRam(program_));
    remote_ = remote.get();
    access_ = std::move(remote);
    sourceName_ = client_.peer();
    return true;
}

bool RealInferior::openDump(const RealInferiorSource &source, const std::vector<RawImage> &images,
                            std::string *error) {
    if (!program_.imageRead()) {
        *error = program_.imageError();
        return false;
    }
    std::unique_ptr<DumpAccess> dump;
    if (!source.corePath.empty()) {
        auto core = std::make_unique<CoreAccess>();
        if (!core->open(source.corePath, error)) {
            return false;
        }
        sourceName_ = "core file " + source.corePath;
        dump = std::move(core);
    } else {
        auto raw = std::make_unique<RawImageAccess>();
        if (!raw->open(images, source.registersPath, error)) {
            return false;
        }
        sourceName_ = "raw images with registers " + source.registersPath;
        dump = std::move(raw);
    }
    if (!dump->addProgram(program_.image(), error)) {
        return false;
    }
    access_ = std::move(dump);
    return true;
}

bool RealInferior::runToAddress(const std::string &symbol, uint64_t *address,
                                std::string *error) const {
    SymbolInfo info;
    if (!target_.lookupSymbol(symbol, &info) ||
        (info.kind != SymbolKind::Function && info.kind != SymbolKind::Label)) {
        *error = "no function or label " + symbol + " in " + program_.path();
        return false;
    }
    *address = info.address & ~uint64_t{1}; // a Thumb function's address has bit 0 set
    return true;
}

bool RealInferior::runTo(const std::string &symbol, int timeoutMs, std::string *error) {
    if (remote_ == nullptr) {
        return fail(RealInferiorFailure::Usage, error,
                    "--run-to needs a live target (--remote), not a dump");
    }
    uint64_t address = 0;
    if (!runToAddress(symbol, &address, error)) {
        failure_ = RealInferiorFailure::Usage;
        return false;
    }
    StopReply stop;
    if (!remote_->runTo(address, timeoutMs, &stop, error)) {
        failure_ = RealInferiorFailure::Source;
        return false;
    }
    return true;
}

} // namespace rimuhost
