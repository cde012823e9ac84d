// The remote-protocol server GDB talks to: every rimu task a thread, registers per thread
// through the plugin, everything else passed to the upstream stub.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/access/remote_access.h"
#include "host/access/rsp_client.h"
#include "host/session/kernel_client.h"
#include "rimu_gdbserver/code_image.h"
#include "rimu_gdbserver/line_prefetch.h"
#include "rimu_gdbserver/packet_kind.h"
#include "rimu_gdbserver/register_map.h"
#include "rimu_gdbserver/register_source.h"
#include "rimu_gdbserver/thread_table.h"

namespace rimugdb {

// The largest packet the server takes from GDB (announced as PacketSize).
constexpr size_t kServerPacketSize = 0x4000;

// What monitor commands other than the thread layer's own are answered with.
using MonitorHandler = std::function<bool(const std::string &command, std::string *output)>;

// What the server stands in front of: a live target's stub, or a dump.
struct Upstream {
    rimuhost::RspClient *stub = nullptr;      // null for a dump
    rimuhost::RemoteAccess *remote = nullptr; // the stub's cache; null for a dump
    rimuhost::MachineAccess *cpu = nullptr;   // the CPU's registers and the memory
    LinePrefetch *prefetch = nullptr;         // the plugin's memory, warmed at each stop
    std::string dumpName;                     // "core file app.core", for a dump
    // The target description by annex name ("target.xml", ...), served to GDB as it is.
    std::map<std::string, std::string, std::less<>> description;
    // What the plugin's session is opened with again after the target changed under it.
    std::string pluginName = "rimu-gdbserver";
};

// Where the server and the target stand, for this connection.
enum class ServerState {
    Connected,  // no stop taken yet: the stub's first stop waits for GDB's '?'
    Stopped,    // the threads are this stop's
    Running,    // resumed: nothing but 0x03 until the stop reply
    FileIo,     // the stub asked GDB for a File-I/O call: GDB reads and writes, then answers F
    Ended,      // GDB detached from a dump, or left a target kept across sessions: this
                // connection is over, the target stays as it is for the next GDB
    Detached,   // GDB detached from a target kept across sessions: the program runs on until
                // the next GDB connects, which stops it
    Released,   // GDB detached from or killed the live target: the server is over
    Exited,     // the program ended
    StubLost,   // the stub closed, hung or broke the protocol
};

struct ServerCounts {
    uint64_t packets = 0;         // from GDB
    uint64_t forwarded = 0;       // passed to the upstream stub as they came
    uint64_t codeReadsServed = 0; // m packets answered from the ELF
    uint64_t stops = 0;
};

class GdbServer {
  public:
    // kernel may be null: then the CPU is the only thread. code is used for a live target.
    GdbServer(Upstream target, const RegisterMap &registers, CodeImage &code,
              rimuhost::KernelClient *kernel);

    // Where replies go: a payload, framed by the connection.
    std::function<void(std::string_view payload)> reply;
    void setMonitor(MonitorHandler handler) { monitor_ = std::move(handler); }
    // Sessions one after another (--listen without --once): a detach lets the target run on and
    // a kill leaves it as it is; either ends only GDB's connection, never the stub's.
    void keepTargetAcrossSessions(bool keep) { keepTarget_ = keep; }

    // A new GDB connection: forgets what the last one negotiated.
    void connect();
    // One packet from GDB.
    void handlePacket(std::string_view payload);
    // GDB's 0x03 while the target runs.
    void handleInterrupt();
    // The stub took the interrupt and never stopped: the server gives it up, and tells GDB
    // (which waits for the stop) why.
    void abandonUpstream(const std::string &why);
    // The target runs and the stub has sent something (or waitMs passed): takes the stop
    // reply when it came.
    void pollUpstream(int waitMs);

    // The work of a stop again, as after a stop reply: every cache forgotten, the thread list
    // rebuilt (for the benchmarks).
    void refresh() { rebuildThreads(); }

    ServerState state() const { return state_; }
    bool running() const { return targetRuns(); }
    // GDB detached or killed the target: this connection is over.
    bool sessionOver() const { return state_ >= ServerState::Ended; }
    // The target or the stub is gone: the server is over.
    bool targetGone() const { return state_ >= ServerState::Released; }
    // The stub closed, hung or broke the protocol (not a detach, kill or exit).
    bool upstreamFailed() const { return state_ == ServerState::StubLost; }
    // While stopped: the stub's connection has something (console output, or its end). False
    // once the stub is found lost, which is said at once; GDB's next packet gets an error.
    bool checkUpstream();
    bool noAckMode() const { return noAck_; }
    bool isDump() const { return target_.stub == nullptr; }
    // The stub's connection (for poll()); -1 for a dump.
    int upstreamFd() const { return target_.stub != nullptr ? target_.stub->fd() : -1; }
    const std::string &upstreamName() const;
    const ThreadTable &threads() const { return table_; }
    const ServerCounts &counts() const { return counts_; }
    // The last stop reply as GDB got it.
    const std::string &lastStop() const { return lastStop_; }

  private:
    // The program runs: resumed by GDB, or left running by a GDB that detached.
    bool targetRuns() const {
        return state_ == ServerState::Running || state_ == ServerState::Detached;
    }
    using Handler = void (GdbServer::*)(std::string_view);
    struct KindHandler {
        PacketKind kind;
        Handler handler;
    };
    static const KindHandler kHandlers[];

    void send(std::string_view payload);
    void console(const std::string &text);
    void flushConsole();
    void flushUpstreamConsole();
    void forward(std::string_view payload);
    std::string pass(std::string_view payload);
    bool ask(std::string_view payload, std::string *answer);
    void upstreamLost();
    void forgetTarget();
    void targetChanged();
    void refuseInDump(std::string_view what);
    void takeStop(const std::string &upstreamReply);
    void rebuildThreads();
    void restartKernelSession();
    std::string rewriteStop(const std::string &upstreamReply);
    const GdbThread *selected() const;
    RegisterSource &sourceOf(const GdbThread &thread);
    const WireRegister *numberedRegister(std::string_view digits) const;

    void onSupported(std::string_view);
    void onNoAck(std::string_view);
    void onEmpty(std::string_view);
    void onSetThread(std::string_view);
    void onXferFeatures(std::string_view);
    void onXferThreads(std::string_view);
    void onThreadInfoFirst(std::string_view);
    void onThreadInfoNext(std::string_view);
    void onThreadExtra(std::string_view);
    void onCurrentThread(std::string_view);
    void onThreadAlive(std::string_view);
    void onStopReason(std::string_view);
    void onReadRegisters(std::string_view);
    void onWriteRegisters(std::string_view);
    void onReadRegister(std::string_view);
    void onWriteRegister(std::string_view);
    void onReadMemory(std::string_view);
    void onWriteMemory(std::string_view);
    void onFlash(std::string_view);
    void onForward(std::string_view);
    void onResume(std::string_view);
    void onVCont(std::string_view);
    void onVContQuery(std::string_view);
    void onDetach(std::string_view);
    void onKill(std::string_view);
    void onMonitor(std::string_view);
    void onAttached(std::string_view);
    void onSymbol(std::string_view);
    void onRestart(std::string_view);
    void onRun(std::string_view);
    void onFileReply(std::string_view);

    Upstream target_;
    const RegisterMap &registers_;
    CodeImage &code_;
    rimuhost::KernelClient *kernel_;
    MonitorHandler monitor_;
    std::string upstreamConsole_; // the stub's console output, until GDB takes it

    ThreadTable table_;
    std::string threadsXml_;
    size_t threadInfoNext_ = 0;
    uint32_t registerThread_ = 0; // Hg; 0: the stop thread
    // The CPU's registers (through the stub, or the dump's), and each task's through the
    // plugin, by thread id.
    std::unique_ptr<RegisterSource> cpuRegisters_;
    std::map<uint32_t, std::unique_ptr<RegisterSource>> taskRegisters_;
    ServerState state_ = ServerState::Connected;
    bool multiprocess_ = true;
    bool noAck_ = false;
    bool stopTaken_ = false;     // a stop reply has been taken since the server began
    bool changed_ = false;       // the target may have been reset or rewritten since the stop
    bool lostSaid_ = false;      // the stub's loss was said on standard error
    bool stepNoted_ = false;
    uint32_t steppedThread_ = 0; // the CPU's thread when GDB stepped it, until the stop
    uint32_t replyThread_ = 0;   // the thread the last stop reply named
    bool interruptSent_ = false;
    bool keepTarget_ = false;
    bool consoleOpen_ = false; // GDB takes O packets now
    std::string heldConsole_;  // console output waiting for a time GDB takes it
    std::string lastStop_;
    std::string lastUpstreamStop_;
    std::set<std::string> shownMessages_;
    ServerCounts counts_;
};

} // namespace rimugdb
