// Drives the plugin as a child process over its standard streams.
#pragma once

#include <string>
#include <vector>

#include "host/link/plugin_link.h"
#include "host/link/plugin_process.h"

namespace rimuhost {

class ProcessLink : public PluginLink {
  public:
    explicit ProcessLink(ServiceEngine *engine) : PluginLink(engine) {}
    ~ProcessLink() override;

    bool start(const std::string &path, const std::vector<std::string> &args,
               const std::vector<std::string> &extraEnv, std::string *error);
    // How long the host waits for any one message of the plugin.
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }

    // After Exit: waits for the plugin to end. False (with *error) when it had to be killed
    // or ended abnormally; *exitCode is its exit code (or 128 + signal).
    bool finish(int *exitCode, std::string *error);
    // Waits for the plugin to end (unless it already has); notes a crash, a hang, a non-zero
    // exit code and anything it wrote on its standard error.
    bool finish(std::vector<std::string> *notes) override;

    PluginProcess &process() { return process_; }

  protected:
    CallOutcome exchange(const std::string &requestText, std::string *responseText,
                         FlatRequest *response, std::string *error) override;

  private:
    bool sendAnswer(const std::string &text, FaultMode fault);
    std::string endedText();

    PluginProcess process_;
    int timeoutMs_ = 10000;
    bool inputClosed_ = false;
};

} // namespace rimuhost
