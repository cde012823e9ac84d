// rimu-gdbserver: a GDB remote-protocol server in front of a stub that shows every rimu task as
// a thread, with the plugin hosted in this process.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "host/dump/core_dump.h"
#include "host/cli/exit_status.h"
#include "host/link/plugin_hosting.h"
#include "host/session/kernel_client.h"
#include "host/link/plugin_check.h"
#include "host/service/service_engine.h"
#include "host/program/inferior.h"
#include "host/real/real_inferior.h"
#include "os_aware/transport/osa_process.h"
#include "rimu_gdbserver/gdb_connection.h"
#include "rimu_gdbserver/gdb_server.h"
#include "rimu_gdbserver/line_prefetch.h"
#include "rimu_gdbserver/monitor.h"
#include "rimu_gdbserver/options.h"
#include "rimu_gdbserver/register_map.h"
#include "rimu_gdbserver/target_description.h"

namespace {

using namespace rimugdb;

using rimuhost::kExitBadProgram;
using rimuhost::kExitBadTarget;
using rimuhost::kExitCannotListen;
using rimuhost::kExitNoPlugin;
using rimuhost::kExitOk;
using rimuhost::kExitUsage;

// The stub's process when the server started it ("| COMMAND"), for the signal handler.
volatile std::sig_atomic_t gStubChild = -1;

// SIGTERM or SIGHUP (an IDE ending the server, a closed terminal): the stub the server started
// ends with it, as it does at a normal end, instead of staying behind (QEMU halted with -S does
// not notice its input's end).
extern "C" void endWithStub(int signalNumber) {
    if (gStubChild > 0) {
        kill(pid_t(gStubChild), SIGTERM);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// The one socket GDB connects to, bound before anything is started; -1 on failure (with a
// message).
int listenOn(const Options &options) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    if (int rc =
            getaddrinfo(options.listenHost.c_str(), options.listenPort.c_str(), &hints, &found);
        rc != 0) {
        std::fprintf(stderr, "rimu-gdbserver: --listen %s: %s\n", options.listenHost.c_str(),
                     gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    std::string reason;
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        int on = 1;
        if (fd >= 0) {
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        if (fd >= 0 && (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1) != 0)) {
            reason = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        std::fprintf(stderr, "rimu-gdbserver: cannot listen on %s:%s: %s\n",
                     options.listenHost.c_str(), options.listenPort.c_str(), reason.c_str());
        return -1;
    }
    return fd;
}

// Where GDB connects, once the server is ready for it.
void sayListening(int fd) {
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size) == 0) {
        getnameinfo(reinterpret_cast<sockaddr *>(&bound), size, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    }
    std::fprintf(stderr, "rimu-gdbserver: listening on %s:%s\n", host, port);
}

int run(const Options &options) {
    // GDB may talk on standard output: anything else written there (by this program or the
    // plugin in it) goes to standard error instead.
    int gdbOut = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!options.plugin.empty() && !rimuhost::checkPluginPath(options.plugin, &error)) {
        std::fprintf(stderr, "rimu-gdbserver: %s\n", error.c_str());
        return kExitNoPlugin;
    }
    int listener = -1;
    if (!options.listenPort.empty() && (listener = listenOn(options)) < 0) {
        return kExitCannotListen;
    }
    rimuhost::RealInferiorSource source;
    source.elfPath = options.elf;
    source.remote = options.remote;
    source.corePath = options.core;
    source.ram = options.ram;
    source.registersPath = options.regs;
    source.timeoutMs = options.timeoutMs;
    rimuhost::RealInferior real;
    if (!real.open(source, &error)) {
        std::fprintf(stderr, "rimu-gdbserver: %s\n", error.c_str());
        switch (real.failure()) {
        case rimuhost::RealInferiorFailure::Usage:
            return kExitUsage;
        case rimuhost::RealInferiorFailure::Program:
            return kExitBadProgram;
        default:
            return kExitBadTarget;
        }
    }
    if (!real.isDump() && real.client().childPid() > 0) {
        gStubChild = std::sig_atomic_t(real.client().childPid());
        signal(SIGTERM, endWithStub);
        signal(SIGHUP, endWithStub);
    }
    rimuhost::Inferior &program = real.target();
    CodeImage code;
    if (!real.isDump() && !code.load(real.program(), &error)) {
        std::fprintf(stderr, "rimu-gdbserver: %s\n", error.c_str());
        return kExitBadProgram;
    }
    Upstream served;
    served.cpu = real.access();
    RegisterMap registers;
    if (!describeTarget(real, &served, &registers)) {
        return kExitBadTarget;
    }

    // The plugin reads through the prefetch, which learns the lines each stop needs.
    LinePrefetch prefetch(*real.access());
    if (!real.isDump()) {
        program.setAccess(&prefetch);
        served.prefetch = &prefetch;
    }
    rimuhost::ServiceEngine engine(&program);
    std::unique_ptr<rimuhost::PluginLink> link = rimuhost::openPluginLink(
        engine,
        options.plugin.empty()
            ? rimuhost::PluginHosting::inProcess(rimuhost::linkedPluginEntries(), "rimu-gdbserver")
            : rimuhost::PluginHosting::childProcess(options.plugin, options.timeoutMs),
        nullptr, &error);
    if (!link) {
        std::fprintf(stderr, "rimu-gdbserver: cannot start the plugin %s: %s\n",
                     options.plugin.c_str(), error.c_str());
        return kExitNoPlugin;
    }
    rimuhost::KernelClient kernel(*link, program);
    // The plugin keeps what it reads again and again within a stop (each task's saved frame,
    // member places) until the next TargetNotify, which the client sends at every stop.
    kernel.setStopCache(true);
    if (!kernel.open(options.plugin.empty() ? "rimu-gdbserver" : options.plugin)) {
        std::fprintf(stderr, "rimu-gdbserver: the plugin cannot be used: %s\n",
                     kernel.failure().c_str());
    }
    GdbServer server(served, registers, code, &kernel);
    MonitorContext monitored;
    monitored.program = &program;
    monitored.programFile = &real.program();
    monitored.unwinder = &real.unwinder();
    monitored.cpu = real.access();
    monitored.threads = [&server]() -> const ThreadTable & { return server.threads(); };
    monitored.pluginPath = options.plugin;
    monitored.timeoutMs = options.timeoutMs;
    monitored.extraRegions = options.ramRegions;
    Monitor monitor(kernel, engine, std::move(monitored));
    server.setMonitor([&monitor](const std::string &command, std::string *output) {
        return monitor.run(command, output);
    });

    int status = kExitOk;
    if (options.listenPort.empty()) {
        serveConnection(server, STDIN_FILENO, gdbOut, options.timeoutMs);
    } else {
        sayListening(listener);
        // One GDB after the other: each one's detach, kill or quit ends its connection alone.
        server.keepTargetAcrossSessions(!options.once);
        for (;;) {
            int fd = acceptNextGdb(server, listener);
            if (fd < 0) {
                break;
            }
            ConnectionEnd end = serveConnection(server, fd, fd, options.timeoutMs, listener);
            close(fd);
            if (end == ConnectionEnd::TargetGone || options.once) {
                break;
            }
        }
        close(listener);
    }
    if (server.upstreamFailed()) {
        status = kExitBadTarget;
    }
    monitor.stopRecording();
    kernel.close(true);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], rimugdb::kPluginProcessArgument) == 0) {
        return OsaProcessRun(1, argv); // the plugin's process, for a recording
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!parseOptions(args, &options, &error)) {
        // One line: behind GDB's pipe all of standard error lands in its console.
        return rimuhost::usageError(kCommand, error);
    }
    if (options.help) {
        std::fputs(rimuhost::usageText(kCommand).c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::fputs(kCommand.version, stdout);
        return kExitOk;
    }
    return run(options);
}
