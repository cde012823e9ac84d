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
// Registers GDB gets as unavailable: as many 'x' as the register has hex digits.
std::string unavailable(size_t bytes) {
    return std::string(bytes * 2, 'x');
}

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

} // namespace

const GdbServer::PacketRoute GdbServer::kRoutes[] = {
    {"qSupported", &GdbServer::onSupported},
    {"QStartNoAckMode", &GdbServer::onNoAck},
    {"vMustReplyEmpty", &GdbServer::onEmpty},
    {"Hg", &GdbServer::onSetThread},
    {"Hc", &GdbServer::onOk},
    {"qXfer:features:read:", &GdbServer::onXferFeatures},
    {"qXfer:threads:read:", &GdbServer::onXferThreads},
    {"qfThreadInfo", &GdbServer::onThreadInfoFirst},
    {"qsThreadInfo", &GdbServer::onThreadInfoNext},
    {"qThreadExtraInfo,", &GdbServer::onThreadExtra},
    {"qC", &GdbServer::onCurrentThread},
    {"qAttached", &GdbServer::onAttached},
    {"qSymbol:", &GdbServer::onSymbol},
    {"qRcmd,", &GdbServer::onMonitor},
    {"qCRC:", &GdbServer::onForward},
    {"T", &GdbServer::onThreadAlive},
    {"?", &GdbServer::onStopReason},
    {"g", &GdbServer::onReadRegisters},
    {"G", &GdbServer::onWriteRegisters},
    {"p", &GdbServer::onReadRegister},
    {"P", &GdbServer::onWriteRegister},
    {"m", &GdbServer::onReadMemory},
    {"M", &GdbServer::onWriteMemory},
    {"X", &GdbServer::onWriteMemory},
    {"Z", &GdbServer::onForward},
    {"z", &GdbServer::onForward},
    {"vFlash", &GdbServer::onWriteMemory},
    {"vCont?", &GdbServer::onVContQuery},
    {"vCont;", &GdbServer::onVCont},
    {"c", &GdbServer::onResume},
    {"C", &GdbServer::onResume},
    {"s", &GdbServer::onResume},
    {"S", &GdbServer::onResume},
    {"D", &GdbServer::onDetach},
    {"k", &GdbServer::onKill},
    {"vKill", &GdbServer::onKill},
};

GdbServer::GdbServer(ServedTarget target, const RegisterMap &registers, CodeImage &code,
                     rimuhost::KernelClient *kernel)
    : target_(std::move(target)), registers_(registers), code_(code), kernel_(kernel) {
    if (target_.stub != nullptr) {
        // The stub's own console output reaches GDB with the next stop or while it runs.
        target_.stub->onConsoleOutput = [this](std::string_view text) {
            upstreamConsole_.append(text);
        };
    }
}

const std::string &GdbServer::upstreamName() const {
    return target_.stub != nullptr ? target_.stub->peer() : target_.dumpName;
}

void GdbServer::connect() {
    noAck_ = false;
    multiprocess_ = true;
    registerThread_ = 0;
    sessionOver_ = false;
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

void GdbServer::upstreamLost() {
    std::fprintf(stderr, "rimu-gdbserver: %s\n", target_.stub->error().c_str());
    targetGone_ = true;
    upstreamFailed_ = true;
    sessionOver_ = true;
    running_ = false;
}

void GdbServer::handlePacket(std::string_view payload) {
    ++counts_.packets;
    if (running_) {
        return; // all-stop: nothing but 0x03 while the target runs
    }
    for (const PacketRoute &route : kRoutes) {
        if (startsWith(payload, route.prefix)) {
            (this->*route.handler)(payload);
            return;
        }
    }
    send(""); // unknown packets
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

void GdbServer::forward(std::string_view payload) {
    if (isDump()) {
        send(""); // breakpoints and checksums of a dump: not supported
        return;
    }
    std::string answer;
    send(ask(payload, &answer) ? answer : std::string(kErrorReply));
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
    send("PacketSize=" + rsp::hexNumber(kServerPacketSize) +
         (target_.description.empty() ? "" : ";qXfer:features:read+") +
         ";qXfer:threads:read+;vContSupported+;QStartNoAckMode+" +
         (multiprocess_ ? ";multiprocess+" : ""));
}

void GdbServer::onNoAck(std::string_view) {
    send("OK");
    noAck_ = true;
}

void GdbServer::onEmpty(std::string_view) {
    send("");
}

void GdbServer::onOk(std::string_view) {
    send("OK");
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

void GdbServer::onCurrentThread(std::string_view payload) {
    if (payload != "qC") {
        send("");
        return;
    }
    send("QC" + threadIdText(replyThread_, multiprocess_));
}

void GdbServer::onThreadAlive(std::string_view payload) {
    auto ref = parseThreadId(payload.substr(1));
    bool alive = ref && (ref->kind != ThreadRef::One || table_.find(ref->id) != nullptr);
    send(alive ? "OK" : kErrorReply);
}

void GdbServer::onStopReason(std::string_view) {
    if (!stopped_) {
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
    consoleOpen_ = running_;
    if (consoleOpen_) {
        flushConsole();
    }
    running_ = false;
    interruptSent_ = false;
    lastUpstreamStop_ = upstreamReply;
    if (!upstreamReply.empty() && (upstreamReply[0] == 'W' || upstreamReply[0] == 'X')) {
        // The program ended (semihosting exit, say): nothing to stop in any more.
        lastStop_ = upstreamReply;
        send(upstreamReply);
        targetGone_ = true;
        sessionOver_ = true;
        return;
    }
    ++counts_.stops;
    stopped_ = true;
    if (!upstreamConsole_.empty()) {
        std::string out;
        out.swap(upstreamConsole_);
        console(out);
    }
    rebuildThreads();
    // GDB steps a thread over a breakpoint with the others held and takes a stop in any other
    // thread for an internal error. A step of the CPU's task that enters an exception leaves
    // the task switched out (its registers on its stack): the stop names the task still.
    replyThread_ = table_.stopThread().id;
    if (steppedThread_ != 0 && table_.find(steppedThread_) != nullptr) {
        replyThread_ = steppedThread_;
    }
    steppedThread_ = 0;
    registerThread_ = 0; // GDB takes the stop reply's thread as the selected one
    lastStop_ = rewriteStop(upstreamReply);
    consoleOpen_ = false;
    send(lastStop_);
}

void GdbServer::pollUpstream(int waitMs) {
    if (!running_) {
        return;
    }
    rimuhost::StopReply stop;
    if (target_.stub->waitStop(&stop, waitMs)) {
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
    running_ = false;
    targetGone_ = true;
    upstreamFailed_ = true;
    sessionOver_ = true;
}

void GdbServer::handleInterrupt() {
    if (running_ && !target_.stub->interrupt()) {
        upstreamLost();
    }
    interruptSent_ = running_;
}

// --- registers -----------------------------------------------------------------------------

bool GdbServer::taskRegister(const GdbThread &thread, const WireRegister &reg, uint64_t *value) {
    if (reg.hostRegs.empty() || kernel_ == nullptr) {
        return false;
    }
    uint64_t whole = 0;
    for (size_t i = 0; i < reg.hostRegs.size(); ++i) {
        uint32_t part = 0;
        if (!kernel_->readRegister(thread.taskId, reg.hostRegs[i], &part)) {
            return false;
        }
        whole |= uint64_t(part) << (32 * i);
    }
    *value = whole;
    return true;
}

// The CPU's own register, from the dump (a live CPU's packets go to the stub as they are).
bool GdbServer::cpuRegister(const WireRegister &reg, uint64_t *value) {
    if (reg.hostRegs.empty()) {
        return false;
    }
    uint64_t whole = 0;
    for (size_t i = 0; i < reg.hostRegs.size(); ++i) {
        uint64_t part = 0;
        if (!target_.cpu->readRegister(reg.hostRegs[i], &part)) {
            return false;
        }
        whole |= (part & 0xffffffffu) << (32 * i);
    }
    *value = whole;
    return true;
}

std::string GdbServer::registerText(const GdbThread &thread, const WireRegister &reg) {
    uint64_t value = 0;
    size_t bytes = size_t(reg.bits) / 8;
    bool known = thread.isCpu ? cpuRegister(reg, &value) : taskRegister(thread, reg, &value);
    return known ? hexLittleEndian(value, bytes) : unavailable(bytes);
}

void GdbServer::onReadRegisters(std::string_view payload) {
    const GdbThread *thread = selected();
    if (thread->isCpu && !isDump()) {
        forward(payload);
        return;
    }
    std::string out;
    for (size_t i = 0; i < registers_.gCount(); ++i) {
        out += registerText(*thread, registers_.registers()[i]);
    }
    if (out.size() < registers_.gBytes() * 2) {
        out.append(registers_.gBytes() * 2 - out.size(), 'x');
    }
    send(out);
}

void GdbServer::onReadRegister(std::string_view payload) {
    const GdbThread *thread = selected();
    if (thread->isCpu && !isDump()) {
        forward(payload);
        return;
    }
    uint64_t number = 0;
    const WireRegister *reg = nullptr;
    if (rsp::parseHexNumber(payload.substr(1), &number) && number <= 0xffff) {
        reg = registers_.byNumber(unsigned(number));
    }
    if (reg == nullptr) {
        send("E14"); // what the stub answers for a number it does not have
        return;
    }
    send(registerText(*thread, *reg));
}

// A register write: refused in a dump, passed to the stub for the CPU's thread (the cached
// target is forgotten); the switched-out task's thread it is for otherwise, null once answered.
const GdbThread *GdbServer::switchedOutTaskToWrite(std::string_view payload) {
    if (isDump()) {
        refuseInDump("");
        return nullptr;
    }
    const GdbThread *thread = selected();
    if (thread->isCpu) {
        forward(payload);
        forgetTarget();
        return nullptr;
    }
    return thread;
}

void GdbServer::onWriteRegister(std::string_view payload) {
    const GdbThread *thread = switchedOutTaskToWrite(payload);
    if (thread == nullptr) {
        return;
    }
    size_t eq = payload.find('=');
    uint64_t number = 0;
    const WireRegister *reg = nullptr;
    if (eq != std::string_view::npos && rsp::parseHexNumber(payload.substr(1, eq - 1), &number) &&
        number <= 0xffff) {
        reg = registers_.byNumber(unsigned(number));
    }
    uint64_t value = 0;
    if (reg == nullptr || reg->hostRegs.empty() || kernel_ == nullptr ||
        !parseHexLittleEndian(payload.substr(eq + 1), size_t(reg->bits) / 8, &value)) {
        send(kErrorReply);
        return;
    }
    bool ok = true;
    for (size_t i = 0; i < reg->hostRegs.size() && ok; ++i) {
        ok = kernel_->writeRegister(thread->taskId, reg->hostRegs[i], uint32_t(value >> (32 * i)));
    }
    send(ok ? "OK" : kErrorReply);
}

void GdbServer::onWriteRegisters(std::string_view payload) {
    const GdbThread *thread = switchedOutTaskToWrite(payload);
    if (thread == nullptr) {
        return;
    }
    std::string_view hex = payload.substr(1);
    bool ok = kernel_ != nullptr;
    for (size_t i = 0; i < registers_.gCount() && ok; ++i) {
        const WireRegister &reg = registers_.registers()[i];
        size_t bytes = size_t(reg.bits) / 8;
        if (hex.size() < reg.gOffset * 2 + bytes * 2) {
            break;
        }
        uint64_t value = 0;
        std::string_view digits = hex.substr(reg.gOffset * 2, bytes * 2);
        if (digits.find('x') != std::string_view::npos) {
            continue; // GDB leaves what it does not know
        }
        uint64_t old = 0;
        if (!parseHexLittleEndian(digits, bytes, &value)) {
            ok = false;
            break;
        }
        // Only what changed: the saved context has no room for some (sp is where it lies).
        if (taskRegister(*thread, reg, &old) && old == value) {
            continue;
        }
        for (size_t k = 0; k < reg.hostRegs.size() && ok; ++k) {
            ok = kernel_->writeRegister(thread->taskId, reg.hostRegs[k],
                                        uint32_t(value >> (32 * k)));
        }
        if (reg.hostRegs.empty()) {
            ok = false;
        }
    }
    send(ok ? "OK" : kErrorReply);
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
    // A write into the program's code (flash programming, a breakpoint written as memory):
    // the file no longer speaks for the target until checked again.
    if (startsWith(payload, "vFlash")) {
        code_.forget();
    } else {
        size_t comma = payload.find(',');
        size_t colon = payload.find(':');
        uint64_t addr = 0;
        uint64_t length = 0;
        if (comma != std::string_view::npos && colon != std::string_view::npos && comma < colon &&
            rsp::parseHexNumber(payload.substr(1, comma - 1), &addr) &&
            rsp::parseHexNumber(payload.substr(comma + 1, colon - comma - 1), &length) &&
            code_.overlaps(addr, size_t(length))) {
            code_.forget();
        }
    }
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
    running_ = true;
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
    sessionOver_ = true;
    if (isDump()) {
        send("OK"); // the dump stays for the next GDB
        return;
    }
    // The server's own link to the stub negotiated no multiprocess: a plain D.
    ++counts_.forwarded;
    send(target_.stub->detach() ? "OK" : kErrorReply);
    targetGone_ = true;
}

void GdbServer::onKill(std::string_view payload) {
    sessionOver_ = true;
    if (!isDump()) {
        ++counts_.forwarded;
        target_.stub->kill();
        targetGone_ = true;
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
        console("rimu-gdbserver: only \"monitor rimu ...\" commands are served; \"" + command +
                "\" is refused\n");
        send(kErrorReply);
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
