// Opening a plugin link by its hosting.
#include "host/link/plugin_hosting.h"

#include "host/link/process_link.h"

namespace rimuhost {

// Describes a hosting as a value and turns that value into a running link. The two factories fill
// in only what their kind needs and leave the other fields at their defaults; openPluginLink then
// branches on kind and returns either link as a PluginLink.
PluginHosting PluginHosting::inProcess(PluginEntries entries, std::string programName) {
    PluginHosting hosting;
    hosting.kind = Kind::InProcess;
    hosting.entries = entries;
    hosting.programName = std::move(programName);
    return hosting;
}

PluginHosting PluginHosting::childProcess(std::string path, int timeoutMs,
                                          std::vector<std::string> args) {
    PluginHosting hosting;
    hosting.kind = Kind::ChildProcess;
    hosting.path = std::move(path);
    hosting.timeoutMs = timeoutMs;
    hosting.args = std::move(args);
    return hosting;
}

std::unique_ptr<PluginLink> openPluginLink(ServiceEngine &engine, const PluginHosting &hosting,
                                           Recorder *recorder, std::string *error) {
    if (hosting.kind == PluginHosting::Kind::InProcess) {
        auto link = std::make_unique<InProcessLink>(&engine, hosting.entries);
        // Set before activate, because the plugin's init entry receives hostCall and may use it at
        // once; those messages would otherwise go unrecorded.
        link->setRecorder(recorder);
        link->activate(hosting.programName);
        return link;
    }
    auto link = std::make_unique<ProcessLink>(&engine);
    link->setTimeoutMs(hosting.timeoutMs);
    link->setRecorder(recorder);
    if (!link->start(hosting.path, hosting.args, hosting.extraEnv, error)) {
        return nullptr;
    }
    return link;
}

} // namespace rimuhost
