// The remote-protocol server GDB talks to: every rimu task a thread, registers per thread
// through the plugin, everything else passed to the upstream stub.
#include "rimu_gdbserver/gdb_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rimugdb {

namespace rsp = rimuhost::rsp;

namespace {

constexpr const char kErrorReply[] = "E01";
// The largest packet passed to a stub as it came, whatever it announces: QEMU announces 0x1000
// and takes no more.
constexpr size_t kStubLargestPacket = 0x1000;

// "monitor rimu help": the server's own commands; every other monitor command is the stub's.
constexpr const char kMonitorHelp[] =
    "rimu-gdbserver's commands (every other monitor command goes to the stub):\n"
    "  monitor rimu tasks [--json]          the task table and the running task\n"
    "  monitor rimu objects [TYPE] [--json] every object table, or one\n"
    "  monitor rimu regs TASK [--json]      every register of a task\n"
    "  monitor rimu check [--json]          every kernel check, one line per finding\n"
    "  monitor rimu fault [--json]          the fault view\n"
    "  monitor rimu status [--json]         the plugin session\n"
    "  monitor rimu dump FILE [--force]     a core file of the stop\n"
    "  monitor rimu record FILE | stop      record the plugin's conversation to FILE\n"
    "  monitor rimu help                    this list\n";
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "OFFSET,LENGTH" of a qXfer read.
bool parseRange(std::string_view text, uint64_t *offset, uint64_t *length) {
    size_t comma = text.find(',');
    return comma != std::string_view::npos && rsp::parseHexNumber(text.substr(0, comma), offset) &&
           rsp::parseHexNumber(text.substr(comma + 1), length);
}

// One piece of a qXfer object: "m" and more to come, or "l" and the last piece; escaped.
std::string xferPiece(const std::string &object, uint64_t offset, uint64_t length) {
    if (offset >= object.size()) {
        return "l";
    }
    // The escaped piece must fit GDB's buffer: count escapes as two bytes.
    std::string piece;
    size_t at = size_t(offset);
    size_t budget = size_t(length);
    while (at < object.size() && budget > 0) {
        char c = object[at];
        bool escape = c == '#' || c == '$' || c == '}' || c == '*';
        if (escape && budget < 2) {
            break;
        }
        piece.push_back(c);
        budget -= escape ? 2 : 1;
        ++at;
    }
    return (at >= object.size() ? "l" : "m") + rsp::escapeBinary(piece);
}

// Features of the stub that GDB may use through the server as they are: flash programming
// with the stub's memory map, and the tracepoint and breakpoint-condition packets.
constexpr std::string_view kPassedFeatures[] = {
    "qXfer:memory-map:read", "ConditionalBreakpoints", "BreakpointCommands",
    "ConditionalTracepoints", "TracepointSource", "FastTracepoints", "StaticTracepoints",
    "InstallInTrace", "DisconnectedTracing", "EnableDisableTracepoints", "QAgent",
    "QPassSignals", "QProgramSignals",
};

} // namespace

const GdbServer::KindHandler GdbServer::kHandlers[] = {
    {PacketKind::Forward, &GdbServer::onForward},
    {PacketKind::Supported, &GdbServer::onSupported},
    {PacketKind::NoAck, &GdbServer::onNoAck},
    {PacketKind::MustReplyEmpty, &GdbServer::onEmpty},
    {PacketKind::SetThread, &GdbServer::onSetThread},
    {PacketKind::XferFeatures, &GdbServer::onXferFeatures},
    {PacketKind::XferThreads, &GdbServer::onXferThreads},
    {PacketKind::ThreadInfoFirst, &GdbServer::onThreadInfoFirst},
    {PacketKind::ThreadInfoNext, &GdbServer::onThreadInfoNext},
    {PacketKind::ThreadExtra, &GdbServer::onThreadExtra},
    {PacketKind::CurrentThread, &GdbServer::onCurrentThread},
    {PacketKind::Attached, &GdbServer::onAttached},
    {PacketKind::Symbol, &GdbServer::onSymbol},
    {PacketKind::Monitor, &GdbServer::onMonitor},
    {PacketKind::ThreadAlive, &GdbServer::onThreadAlive},
    {PacketKind::StopReason, &GdbServer::onStopReason},
    {PacketKind::ReadRegisters, &GdbServer::onReadRegisters},
    {PacketKind::WriteRegisters, &GdbServer::onWriteRegisters},
    {PacketKind::ReadRegister, &GdbServer::onReadRegister},
    {PacketKind::WriteRegister, &GdbServer::onWriteRegister},
    {PacketKind::ReadMemory, &GdbServer::onReadMemory},
    {PacketKind::WriteMemory, &GdbServer::onWriteMemory},
    {PacketKind::Flash, &GdbServer::onFlash},
    {PacketKind::Breakpoint, &GdbServer::onForward},
    {PacketKind::VContQuery, &GdbServer::onVContQuery},
    {PacketKind::VCont, &GdbServer::onVCont},
    {PacketKind::Resume, &GdbServer::onResume},
    {PacketKind::Detach, &GdbServer::onDetach},
    {PacketKind::Kill, &GdbServer::onKill},
    {PacketKind::Restart, &GdbServer::onRestart},
    {PacketKind::Run, &GdbServer::onRun},
    {PacketKind::FileReply, &GdbServer::onFileReply},
};

GdbServer::GdbServer(Upstream target, const RegisterMap &registers, CodeImage &code,
                     rimuhost::KernelClient *kernel)
    : target_(std::move(target)), registers_(registers), code_(code), kernel_(kernel) {
    if (target_.stub != nullptr) {
        // The stub's own console output reaches GDB with the answer it came with, with the
        // next stop, or while the target runs.
        target_.stub->onConsoleOutput = [this](std::string_view text) {
            upstreamConsole_.append(text);
        };
        cpuRegisters_ = std::make_unique<StubCpuRegisters>(
            [this](std::string_view packet) { return pass(packet); },
            [this]() { forgetTarget(); });
    } else {
        cpuRegisters_ = std::make_unique<DumpCpuRegisters>(registers_, *target_.cpu);
    }
}

const std::string &GdbServer::upstreamName() const {
    return target_.stub != nullptr ? target_.stub->peer() : target_.dumpName;
}

void GdbServer::connect() {
    noAck_ = false;
    multiprocess_ = true;
    registerThread_ = 0;
    if (state_ == ServerState::Ended) {
        state_ = stopTaken_ ? ServerState::Stopped : ServerState::Connected;
    }
    stepNoted_ = false;
    heldConsole_.clear(); // meant for the GDB before
    threadInfoNext_ = 0;
}

void GdbServer::send(std::string_view payload) {
    if (reply) {
        reply(payload);
    }
}

void GdbServer::console(const std::string &text) {
    // GDB takes console output only while it waits for a stop or a monitor command's end;
    // at other times (the stop GDB finds when it connects) the text goes to our standard
    // error, which GDB shows for a server behind a pipe.
    if (!consoleOpen_) {
        std::fputs(text.c_str(), stderr);
        return;
    }
    send(rsp::encodeConsoleOutput(text));
}

void GdbServer::flushConsole() {
    if (!heldConsole_.empty()) {
        std::string text;
        text.swap(heldConsole_);
        send(rsp::encodeConsoleOutput(text));
    }
}

void GdbServer::flushUpstreamConsole() {
    if (!upstreamConsole_.empty()) {
        std::string out;
        out.swap(upstreamConsole_);
        console(out);
    }
}

// Said once, on standard error (which GDB shows for a server behind a pipe); the server ends.
void GdbServer::upstreamLost() {
    if (!lostSaid_) {
        lostSaid_ = true;
        std::fprintf(stderr, "rimu-gdbserver: %s\n", target_.stub->error().c_str());
    }
    state_ = ServerState::StubLost;
}

bool GdbServer::checkUpstream() {
    if (target_.stub == nullptr || state_ == ServerState::StubLost) {
        return state_ != ServerState::StubLost;
    }
    if (targetRuns()) {
        return true; // pollUpstream takes what comes
    }
    if (!target_.stub->checkIdle()) {
        // Kept until GDB's next packet, which gets the error: GDB waits for no answer now.
        if (!lostSaid_) {
            lostSaid_ = true;
            std::fprintf(stderr, "rimu-gdbserver: %s\n", target_.stub->error().c_str());
        }
        return false;
    }
    return true;
}

void GdbServer::handlePacket(std::string_view payload) {
    ++counts_.packets;
    if (state_ == ServerState::Running) {
        return; // all-stop: nothing but 0x03 while the target runs
    }
    if (target_.stub != nullptr && !target_.stub->connected()) {
        // The stub is gone (found while stopped, and said on standard error then, which GDB
        // shows with this packet's answer for a server behind a pipe): this packet gets the
        // error, and the server ends.
        send(kErrorReply);
        upstreamLost();
        return;
    }
    PacketKind kind = classifyPacket(payload);
    for (const KindHandler &entry : kHandlers) {
        if (entry.kind == kind) {
            (this->*entry.handler)(payload);
            return;
        }
    }
}

// One packet to the stub and its answer, an error reply included; false when the stub is
// gone.
bool GdbServer::ask(std::string_view payload, std::string *answer) {
    ++counts_.forwarded;
    if (target_.stub->request(payload, answer, true) ||
        target_.stub->failure() != rimuhost::RspFailure::Lost) {
        return true;
    }
    upstreamLost();
    return false;
}

// A packet to the stub and its answer as GDB gets it; for a dump, not supported.
std::string GdbServer::pass(std::string_view payload) {
    if (isDump()) {
        return ""; // breakpoints, checksums and the rest of a dump: not supported
    }
    std::string answer;
    if (!ask(payload, &answer)) {
        return kErrorReply;
    }
    return answer;
}

void GdbServer::forward(std::string_view payload) {
    std::string answer = pass(payload);
    // What the stub printed while it worked on the packet goes with its answer.
    if (consoleOpen_) {
        flushUpstreamConsole();
    }
    send(answer);
}

// Everything read from the target may have changed: the target ran, or GDB wrote to it.
void GdbServer::forgetTarget() {
    if (target_.remote != nullptr) {
        target_.remote->invalidate();
    }
    if (kernel_ != nullptr) {
        kernel_->forgetRegisters();
    }
}

// The target may have been reset or rewritten (a monitor command, a restart, flash
// programming): its code is read from it until checked again, and the next stop starts again
// from nothing.
void GdbServer::targetChanged() {
    changed_ = true;
    code_.forget();
    forgetTarget();
}

// The plugin's session begins again: TargetInit until it takes the target, as at the start.
void GdbServer::restartKernelSession() {
    if (kernel_ == nullptr) {
        return;
    }
    kernel_->close(false);
    kernel_->setContext(kernel_->context() + 1);
    kernel_->open(target_.pluginName);
}

void GdbServer::refuseInDump(std::string_view what) {
    // GDB prints console output while it waits for a resume's stop; for a write its own
    // message ("Cannot access memory at address ...") says enough.
    if (!what.empty()) {
        send(rsp::encodeConsoleOutput("rimu-gdbserver: " + target_.dumpName +
                                      " is a dump of a stopped target: " + std::string(what) +
                                      "\n"));
    }
    send(kErrorReply);
}

void GdbServer::onForward(std::string_view payload) {
    forward(payload);
}

void GdbServer::onSupported(std::string_view payload) {
    multiprocess_ = payload.find("multiprocess+") != std::string_view::npos;
    // Without a description of its own the stub's registers are GDB's defaults for ARM.
    std::string features = "PacketSize=" + rsp::hexNumber(kServerPacketSize) +
                           (target_.description.empty() ? "" : ";qXfer:features:read+") +
                           ";qXfer:threads:read+;vContSupported+;QStartNoAckMode+" +
                           (multiprocess_ ? ";multiprocess+" : "");
    // What the stub offers that passes through the server untouched.
    if (target_.stub != nullptr) {
        for (std::string_view name : kPassedFeatures) {
            auto found = target_.stub->features().find(name);
            if (found != target_.stub->features().end() && found->second == "+") {
                features += ";" + std::string(name) + "+";
            }
        }
    }
    send(features);
}

void GdbServer::onNoAck(std::string_view) {
    send("OK");
    noAck_ = true;
}

void GdbServer::onEmpty(std::string_view) {
    send("");
}

void GdbServer::onAttached(std::string_view) {
    send("1");
}

void GdbServer::onSymbol(std::string_view) {
    send("OK");
}

const GdbThread *GdbServer::selected() const {
    if (registerThread_ != 0) {
        if (const GdbThread *thread = table_.find(registerThread_)) {
            return thread;
        }
    }
    const GdbThread *named = table_.find(replyThread_);
    return named != nullptr ? named : &table_.stopThread();
}

void GdbServer::onSetThread(std::string_view payload) {
    if (payload.size() < 2 || payload[1] != 'g') {
        send("OK"); // Hc: the upstream has one thread, which every resume moves
        return;
    }
    auto ref = parseThreadId(payload.substr(2));
    if (!ref) {
        send(kErrorReply);
        return;
    }
    if (ref->kind != ThreadRef::One) {
        registerThread_ = 0;
        send("OK");
        return;
    }
    if (table_.find(ref->id) == nullptr) {
        send(kErrorReply);
        return;
    }
    registerThread_ = ref->id;
    send("OK");
}

void GdbServer::onXferFeatures(std::string_view payload) {
    // qXfer:features:read:ANNEX:OFFSET,LENGTH
    std::string_view rest = payload.substr(std::strlen("qXfer:features:read:"));
    size_t colon = rest.find(':');
    uint64_t offset = 0;
    uint64_t length = 0;
    if (colon == std::string_view::npos || !parseRange(rest.substr(colon + 1), &offset, &length)) {
        send(kErrorReply);
        return;
    }
    auto annex = target_.description.find(rest.substr(0, colon));
    if (annex == target_.description.end()) {
        send("E00");
        return;
    }
    send(xferPiece(annex->second, offset, length));
}

void GdbServer::onXferThreads(std::string_view payload) {
    std::string_view rest = payload.substr(std::strlen("qXfer:threads:read:"));
    size_t colon = rest.find(':');
    uint64_t offset = 0;
    uint64_t length = 0;
    if (colon == std::string_view::npos || !parseRange(rest.substr(colon + 1), &offset, &length)) {
        send(kErrorReply);
        return;
    }
    if (offset == 0) {
        threadsXml_ = table_.xml();
    }
    send(xferPiece(threadsXml_, offset, length));
}

void GdbServer::onThreadInfoFirst(std::string_view) {
    threadInfoNext_ = 0;
    onThreadInfoNext({});
}

void GdbServer::onThreadInfoNext(std::string_view) {
    const auto &threads = table_.threads();
    if (threadInfoNext_ >= threads.size()) {
        send("l");
        return;
    }
    std::string out = "m";
    // A few hundred ids fit one packet easily; send them in pieces of 64.
    for (size_t n = 0; threadInfoNext_ < threads.size() && n < 64; ++n, ++threadInfoNext_) {
        if (n > 0) {
            out += ',';
        }
        out += threadIdText(threads[threadInfoNext_].id, multiprocess_);
    }
    send(out);
}

void GdbServer::onThreadExtra(std::string_view payload) {
    auto ref = parseThreadId(payload.substr(std::strlen("qThreadExtraInfo,")));
    const GdbThread *thread = ref && ref->kind == ThreadRef::One ? table_.find(ref->id) : nullptr;
    if (thread == nullptr) {
        send(kErrorReply);
        return;
    }
    std::string text =
        thread->name.empty() ? thread->extra : thread->name + " [" + thread->extra + "]";
    send(rsp::hexEncode(text));
}

void GdbServer::onCurrentThread(std::string_view) {
    send("QC" + threadIdText(replyThread_, multiprocess_));
}

void GdbServer::onThreadAlive(std::string_view payload) {
    auto ref = parseThreadId(payload.substr(1));
    bool alive = ref && (ref->kind != ThreadRef::One || table_.find(ref->id) != nullptr);
    send(alive ? "OK" : kErrorReply);
}

void GdbServer::onStopReason(std::string_view) {
    if (!stopTaken_) {
        // The stop the stub reported when the server connected to it; a dump's is a trap.
        takeStop(isDump() ? std::string("S05") : target_.stub->initialStop().text);
        return;
    }
    // The last stop again; the thread it names is still in the list.
    registerThread_ = 0;
    send(lastStop_);
}

// --- stops ---------------------------------------------------------------------------------

void GdbServer::rebuildThreads() {
    forgetTarget();
    if (changed_) {
        // Reset or rewritten: the code is checked again (below), the plugin starts from
        // TargetInit, and its messages may be said again.
        changed_ = false;
        shownMessages_.clear();
        restartKernelSession();
    }
    if (!isDump() && !code_.verified()) {
        std::string mismatch;
        code_.verify(
            [this](uint64_t a, size_t n, uint8_t *out) {
                // The target's own copy, through the stub.
                return target_.cpu->readMemory(a, n, out);
            },
            &mismatch);
        if (!mismatch.empty()) {
            console("rimu-gdbserver: the target's " + mismatch +
                    " differs from the ELF file; its code is read from the target\n");
        }
    }
    taskRegisters_.clear();
    if (kernel_ == nullptr) {
        table_.setCpuOnly("");
        return;
    }
    if (target_.prefetch != nullptr && !isDump()) {
        target_.prefetch->warm();
    }
    bool ready = kernel_->refresh();
    for (const rimuhost::DisplayedMessage &m : kernel_->takeMessages()) {
        std::string text = m.text;
        if (text.empty() || text.back() != '\n') {
            text += '\n';
        }
        // Each text once: the plugin repeats its refusal at every stop in the start-up code.
        if (shownMessages_.insert(text).second) {
            console(text);
        }
    }
    if (!ready) {
        std::string why = kernel_->failure();
        if (kernel_->broken() || (kernel_->kernelReady() && !why.empty())) {
            if (shownMessages_.insert(why).second) {
                console("rimu-gdbserver: no task threads: " + why + "\n");
            }
        }
        table_.setCpuOnly(kernel_->kernelReady() ? "no kernel view" : "kernel not up");
        return;
    }
    CpuState cpu;
    uint64_t xpsr = 0;
    if (target_.cpu->readRegister(rimuhost::kRegXpsr, &xpsr)) {
        cpu.known = true;
        cpu.exception = uint32_t(xpsr) & 0x1ff;
    }
    table_.setTasks(kernel_->tasks(), kernel_->currentTask(), cpu);
    table_.checkTasks(*kernel_);
    // Every task's registers as the plugin answers them, the running task's included: the
    // processor's floating-point registers may be another task's (the FPU's owner).
    for (const GdbThread &thread : table_.threads()) {
        if (thread.taskId != 0) {
            taskRegisters_[thread.id] =
                std::make_unique<TaskRegisters>(registers_, *kernel_, thread.taskId, !isDump(),
                                                isDump() ? nullptr : target_.prefetch,
                                                thread.suspectRegisters, target_.cpu);
        }
    }
}

std::string GdbServer::rewriteStop(const std::string &upstreamReply) {
    if (upstreamReply.size() < 3 || (upstreamReply[0] != 'T' && upstreamReply[0] != 'S')) {
        return upstreamReply;
    }
    std::string out = "T" + upstreamReply.substr(1, 2) +
                      "thread:" + threadIdText(replyThread_, multiprocess_) + ";";
    if (upstreamReply[0] == 'T') {
        std::string_view rest(upstreamReply);
        rest.remove_prefix(3);
        while (!rest.empty()) {
            size_t end = rest.find(';');
            std::string_view field = rest.substr(0, end);
            if (!field.empty() && !startsWith(field, "thread:") && !startsWith(field, "core:")) {
                out += std::string(field) + ";";
            }
            if (end == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(end + 1);
        }
    }
    return out;
}

void GdbServer::takeStop(const std::string &upstreamReply) {
    // After a resume GDB reads console output before the stop reply; after '?' it does not.
    consoleOpen_ = state_ == ServerState::Running;
    if (consoleOpen_) {
        flushConsole();
    }
    state_ = ServerState::Stopped;
    interruptSent_ = false;
    lastUpstreamStop_ = upstreamReply;
    if (!upstreamReply.empty() && (upstreamReply[0] == 'W' || upstreamReply[0] == 'X')) {
        // The program ended (semihosting exit, say): nothing to stop in any more.
        lastStop_ = upstreamReply;
        send(upstreamReply);
        state_ = ServerState::Exited;
        return;
    }
    ++counts_.stops;
    stopTaken_ = true;
    flushUpstreamConsole();
    rebuildThreads();
    // GDB steps a thread over a breakpoint with the others held and takes a stop in any other
    // thread for an internal error. A step of the CPU's task that enters an exception leaves
    // the task switched out (its registers on its stack): the stop names the task still. A
    // step after a reset ends where the task is no thread any more: the stop names it too, and
    // GDB drops it with the thread list.
    replyThread_ = table_.stopThread().id;
    if (steppedThread_ != 0) {
        replyThread_ = steppedThread_;
    }
    steppedThread_ = 0;
    registerThread_ = 0; // GDB takes the stop reply's thread as the selected one
    lastStop_ = rewriteStop(upstreamReply);
    consoleOpen_ = false;
    send(lastStop_);
}

void GdbServer::pollUpstream(int waitMs) {
    if (!targetRuns()) {
        return;
    }
    rimuhost::StopReply stop;
    if (target_.stub->waitStop(&stop, waitMs)) {
        if (stop.kind == 'F') {
            // A File-I/O call for GDB: it reads or writes the target, then answers with F.
            flushUpstreamConsole();
            state_ = ServerState::FileIo;
            forgetTarget();
            send(stop.text);
            return;
        }
        takeStop(stop.text);
        return;
    }
    if (target_.stub->failure() == rimuhost::RspFailure::TimedOut) {
        if (!upstreamConsole_.empty()) {
            std::string out;
            out.swap(upstreamConsole_);
            send(rsp::encodeConsoleOutput(out));
        }
        return;
    }
    consoleOpen_ = true;
    console("rimu-gdbserver: " + target_.stub->error() + "\n");
    consoleOpen_ = false;
    upstreamLost();
}

void GdbServer::abandonUpstream(const std::string &why) {
    std::fprintf(stderr, "rimu-gdbserver: %s\n", why.c_str());
    send(rsp::encodeConsoleOutput("rimu-gdbserver: " + why + "\n"));
    lostSaid_ = true;
    state_ = ServerState::StubLost;
}

void GdbServer::handleInterrupt() {
    bool running = targetRuns();
    if (running && !target_.stub->interrupt()) {
        upstreamLost();
    }
    interruptSent_ = running;
}

// --- registers -----------------------------------------------------------------------------

// The CPU's own registers for the handler-mode thread and the CPU before the kernel is up;
// every task's (the running one's too) as the plugin answers them.
RegisterSource &GdbServer::sourceOf(const GdbThread &thread) {
    auto found = taskRegisters_.find(thread.id);
    return found != taskRegisters_.end() ? *found->second : *cpuRegisters_;
}

// The register of "p"/"P" digits; null for a number the stub does not have.
const WireRegister *GdbServer::numberedRegister(std::string_view digits) const {
    uint64_t number = 0;
    if (!rsp::parseHexNumber(digits, &number) || number > 0xffff) {
        return nullptr;
    }
    return registers_.byNumber(unsigned(number));
}

void GdbServer::onReadRegisters(std::string_view payload) {
    send(sourceOf(*selected()).readAll(payload));
}

void GdbServer::onReadRegister(std::string_view payload) {
    send(sourceOf(*selected()).readOne(payload, numberedRegister(payload.substr(1))));
}

void GdbServer::onWriteRegister(std::string_view payload) {
    size_t eq = payload.find('=');
    const WireRegister *reg =
        eq == std::string_view::npos ? nullptr : numberedRegister(payload.substr(1, eq - 1));
    send(sourceOf(*selected()).writeOne(payload, reg));
}

void GdbServer::onWriteRegisters(std::string_view payload) {
    send(sourceOf(*selected()).writeAll(payload));
}

// --- memory --------------------------------------------------------------------------------

void GdbServer::onReadMemory(std::string_view payload) {
    size_t comma = payload.find(',');
    uint64_t addr = 0;
    uint64_t length = 0;
    if (comma == std::string_view::npos ||
        !rsp::parseHexNumber(payload.substr(1, comma - 1), &addr) ||
        !rsp::parseHexNumber(payload.substr(comma + 1), &length)) {
        send(kErrorReply);
        return;
    }
    if (isDump()) {
        std::vector<uint8_t> bytes(size_t(std::min<uint64_t>(length, kServerPacketSize / 2)));
        if (!bytes.empty() && !target_.cpu->readMemory(addr, bytes.size(), bytes.data())) {
            send("E14"); // not in the dump nor in the program
            return;
        }
        std::string out;
        rsp::appendHex(bytes.data(), bytes.size(), &out);
        send(out);
        return;
    }
    if (length > 0 && length <= kServerPacketSize / 2) {
        std::vector<uint8_t> bytes(length);
        if (code_.read(addr, size_t(length), bytes.data())) {
            ++counts_.codeReadsServed;
            std::string out;
            rsp::appendHex(bytes.data(), bytes.size(), &out);
            send(out);
            return;
        }
    }
    // More than the stub takes in one packet (QEMU: 0x800 bytes) is read in its pieces.
    size_t stubLimit =
        std::min(rimuhost::RspClient::kMaxMemoryChunk, target_.stub->packetSize() / 2);
    if (length > stubLimit && length <= kServerPacketSize / 2) {
        std::vector<uint8_t> bytes(length);
        ++counts_.forwarded;
        if (!target_.stub->readMemory(addr, bytes.size(), bytes.data())) {
            if (target_.stub->failure() == rimuhost::RspFailure::Lost) {
                send(kErrorReply);
                upstreamLost();
                return;
            }
            send("E14");
            return;
        }
        std::string out;
        rsp::appendHex(bytes.data(), bytes.size(), &out);
        send(out);
        return;
    }
    // What this stop read already (the plugin's lines), or RAM read in lines kept for later.
    if (length > 0 && length <= stubLimit && target_.remote != nullptr) {
        std::vector<uint8_t> bytes(length);
        if (target_.remote->readForServer(addr, size_t(length), bytes.data())) {
            std::string out;
            rsp::appendHex(bytes.data(), bytes.size(), &out);
            send(out);
            return;
        }
    }
    forward(payload);
}

void GdbServer::onWriteMemory(std::string_view payload) {
    if (isDump()) {
        refuseInDump("");
        return;
    }
    forgetTarget();
    size_t comma = payload.find(',');
    size_t colon = payload.find(':');
    uint64_t addr = 0;
    uint64_t length = 0;
    if (comma == std::string_view::npos || colon == std::string_view::npos || comma > colon ||
        !rsp::parseHexNumber(payload.substr(1, comma - 1), &addr) ||
        !rsp::parseHexNumber(payload.substr(comma + 1, colon - comma - 1), &length)) {
        forward(payload); // the stub's to refuse
        return;
    }
    // A write into the program's code (load, a breakpoint written as memory): the file no
    // longer speaks for the target until checked again, and the kernel may be another.
    if (code_.overlaps(addr, size_t(length))) {
        targetChanged();
    }
    // A packet the stub takes goes as it came; a longer one (GDB fills the server's
    // PacketSize) in the pieces the stub takes.
    size_t stubLimit = std::min(target_.stub->packetSize(), kStubLargestPacket);
    if (payload.size() <= stubLimit) {
        forward(payload);
        return;
    }
    std::string_view data = payload.substr(colon + 1);
    std::vector<uint8_t> bytes;
    bool decoded = false;
    if (payload[0] == 'X') {
        std::string raw;
        decoded = rsp::unescapeBinary(data, &raw);
        bytes.assign(raw.begin(), raw.end());
    } else {
        decoded = rsp::hexDecode(data, &bytes);
    }
    if (!decoded || bytes.size() != length) {
        send(kErrorReply);
        return;
    }
    ++counts_.forwarded;
    if (!target_.stub->writeMemory(addr, bytes.size(), bytes.data())) {
        if (target_.stub->failure() == rimuhost::RspFailure::Lost) {
            send(kErrorReply);
            upstreamLost();
            return;
        }
        send("E14");
        return;
    }
    send("OK");
}

void GdbServer::onFlash(std::string_view payload) {
    if (isDump()) {
        refuseInDump("");
        return;
    }
    // Flash programming rewrites the program: checked again, and the kernel found again.
    targetChanged();
    forward(payload);
}

// --- execution -----------------------------------------------------------------------------

void GdbServer::onResume(std::string_view payload) {
    if (isDump()) {
        refuseInDump("continue and step are refused");
        return;
    }
    forgetTarget();
    ++counts_.forwarded;
    std::string packet(payload);
    if (startsWith(packet, "vCont;") && !target_.stub->hasVCont()) {
        packet = packet.substr(std::strlen("vCont;")); // "c", "s", "C05": the plain packets
    }
    if (!target_.stub->resumeWith(packet)) {
        send(kErrorReply);
        upstreamLost();
        return;
    }
    state_ = ServerState::Running;
}

void GdbServer::onFileReply(std::string_view payload) {
    if (state_ != ServerState::FileIo) {
        send(kErrorReply);
        return;
    }
    // GDB's answer to the stub's File-I/O call: the target runs on from it.
    state_ = ServerState::Stopped;
    onResume(payload);
}

void GdbServer::onRestart(std::string_view payload) {
    if (isDump()) {
        refuseInDump("");
        return;
    }
    // R has no reply: the stub restarts the program, and GDB asks where it stands.
    targetChanged();
    ++counts_.forwarded;
    if (!target_.stub->post(payload)) {
        upstreamLost();
    }
}

void GdbServer::onRun(std::string_view payload) {
    if (isDump()) {
        refuseInDump("");
        return;
    }
    // vRun and vAttach are answered with a stop (or an error): a new program, new threads.
    targetChanged();
    std::string answer;
    if (!ask(payload, &answer)) {
        send(kErrorReply);
        return;
    }
    rimuhost::StopReply stop;
    if (!rimuhost::parseStopReply(answer, &stop) || stop.kind == 'W' || stop.kind == 'X') {
        send(answer);
        return;
    }
    takeStop(answer);
}

void GdbServer::onVContQuery(std::string_view) {
    send("vCont;c;C;s;S");
}

void GdbServer::onVCont(std::string_view payload) {
    // The upstream has one thread, the CPU: an action for any of ours is an action for it.
    // A step wins over a continue (GDB steps one thread and lets the others run).
    if (isDump()) {
        onResume(payload);
        return;
    }
    std::string_view actions = payload.substr(std::strlen("vCont;"));
    steppedThread_ = 0;
    std::string step;
    std::string cont;
    while (!actions.empty()) {
        size_t end = actions.find(';');
        std::string_view action = actions.substr(0, end);
        size_t colon = action.find(':');
        std::string_view verb = action.substr(0, colon);
        if (!verb.empty() && (verb[0] == 's' || verb[0] == 'S')) {
            step = std::string(verb);
            steppedThread_ = table_.stopThread().id; // "s" alone, or for every thread
            if (colon != std::string_view::npos) {
                auto ref = parseThreadId(action.substr(colon + 1));
                if (ref && ref->kind == ThreadRef::One && ref->id != table_.stopThread().id) {
                    steppedThread_ = 0; // the CPU's thread steps, not this one
                }
                if (ref && ref->kind == ThreadRef::One && ref->id != table_.stopThread().id &&
                    !stepNoted_) {
                    stepNoted_ = true;
                    const GdbThread *t = table_.find(ref->id);
                    std::string name =
                        t != nullptr && !t->name.empty() ? "\"" + t->name + "\"" : "that task";
                    // GDB takes console output once the step is under way: the note
                    // goes out with the stop, before its reply.
                    heldConsole_ += "rimu-gdbserver: " + name +
                                    " is switched out; only the CPU can step, so the step runs "
                                    "the thread on the CPU\n";
                }
            }
        } else if (!verb.empty() && (verb[0] == 'c' || verb[0] == 'C') && cont.empty()) {
            cont = std::string(verb);
        } else if (verb.empty() || (verb[0] != 'c' && verb[0] != 'C')) {
            send(kErrorReply);
            return;
        }
        if (end == std::string_view::npos) {
            break;
        }
        actions.remove_prefix(end + 1);
    }
    std::string upstreamPacket = "vCont;" + (!step.empty() ? step : cont.empty() ? "c" : cont);
    onResume(upstreamPacket);
}

void GdbServer::onDetach(std::string_view) {
    if (isDump()) {
        state_ = ServerState::Ended;
        send("OK"); // the dump stays for the next GDB
        return;
    }
    if (keepTarget_) {
        // The program runs on as after any detach; the next GDB's connection stops it.
        send("OK");
        forgetTarget();
        ++counts_.forwarded;
        if (!target_.stub->resumeWith(target_.stub->hasVCont() ? "vCont;c" : "c")) {
            upstreamLost();
            return;
        }
        state_ = ServerState::Detached;
        return;
    }
    // The server's own link to the stub negotiated no multiprocess: a plain D.
    ++counts_.forwarded;
    send(target_.stub->detach() ? "OK" : kErrorReply);
    state_ = ServerState::Released;
}

void GdbServer::onKill(std::string_view payload) {
    if (isDump() || keepTarget_) {
        // With sessions one after another the target stays, stopped, for the next GDB.
        state_ = ServerState::Ended;
    } else {
        ++counts_.forwarded;
        target_.stub->kill();
        state_ = ServerState::Released;
    }
    if (payload != "k") {
        send("OK");
    }
}

void GdbServer::onMonitor(std::string_view payload) {
    std::string command;
    if (!rsp::hexDecodeText(payload.substr(std::strlen("qRcmd,")), &command)) {
        send(kErrorReply);
        return;
    }
    size_t start = command.find_first_not_of(" \t");
    std::string_view words =
        start == std::string::npos ? std::string_view() : std::string_view(command).substr(start);
    bool ours = startsWith(words, "rimu") && (words.size() == 4 || words[4] == ' ');
    consoleOpen_ = true;
    flushConsole();
    struct Close {
        bool &open;
        ~Close() { open = false; }
    } close{consoleOpen_};
    if (!ours) {
        if (isDump()) {
            console("rimu-gdbserver: " + target_.dumpName +
                    " is a dump: only \"monitor rimu ...\" commands are served\n");
            send(kErrorReply);
            return;
        }
        // The stub's own command, with its console output and its answer as they came; it may
        // have reset the target or changed its memory.
        targetChanged();
        forward(payload);
        return;
    }
    if (words == "rimu help" || words.substr(0, 10) == "rimu help ") {
        console(kMonitorHelp);
        send("OK");
        return;
    }
    std::string output;
    bool ok = monitor_ && monitor_(std::string(words.substr(4)), &output);
    if (!monitor_) {
        output = "rimu-gdbserver: monitor commands are not available\n";
    }
    // Console output in pieces that fit a packet.
    for (size_t at = 0; at < output.size(); at += 1024) {
        console(output.substr(at, 1024));
    }
    send(ok ? "OK" : kErrorReply);
}

} // namespace rimugdb
