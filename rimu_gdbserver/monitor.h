// The server's "monitor rimu ..." commands: the kernel's views and recording the plugin.
#pragma once

#include <string>

#include "host/engine/kernel_client.h"
#include "host/engine/recorder.h"
#include "host/engine/service_engine.h"
#include "host/program/target.h"

namespace rimugdb {

class Monitor {
  public:
    Monitor(rimuhost::KernelClient &kernel, rimuhost::ServiceEngine &engine)
        : kernel_(kernel), engine_(engine) {}

    // The words after "rimu". False (with the reason in *output) for a command that failed.
    bool run(const std::string &command, std::string *output);
    // Ends a recording still open (at the end of the server).
    void stopRecording();

  private:
    bool tasks(bool json, std::string *output);
    bool status(bool json, std::string *output);
    bool record(const std::string &path, std::string *output);

    rimuhost::KernelClient &kernel_;
    rimuhost::ServiceEngine &engine_;
    rimuhost::Recorder recorder_;
    std::string recordPath_;
};

} // namespace rimugdb
