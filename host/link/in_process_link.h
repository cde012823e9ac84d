// Drives the plugin inside this process through its two exported entries.
#pragma once

#include <string>

#include "host/link/plugin_link.h"

// The plugin's exported entries. Declared here so that the host_engine suite need not link the
// plugin: only a program that names them (through linkedPluginEntries()) links it.
extern "C" void OSA_Client_CmdInit(int argc, char **argv,
                                   const char *(*hostCall)(const char *request));
extern "C" const char *OSA_Client_CmdParser(const char *request);

namespace rimuhost {

using PluginCmdInit = void (*)(int argc, char **argv, const char *(*hostCall)(const char *));
using PluginCmdParser = const char *(*)(const char *request);

struct PluginEntries {
    PluginCmdInit init = nullptr;
    PluginCmdParser parser = nullptr;
};

// The entries of the plugin linked into this program.
inline PluginEntries linkedPluginEntries() {
    return PluginEntries{&OSA_Client_CmdInit, &OSA_Client_CmdParser};
}

// The host-call function handed to OSA_Client_CmdInit: it answers through the link made
// current by InProcessLink::activate. The text returned stays valid until the next call. With
// no current link the answer is absent.
const char *hostCall(const char *request);

class InProcessLink : public PluginLink {
  public:
    InProcessLink(ServiceEngine *engine, PluginEntries entries);
    ~InProcessLink() override;

    // Makes this link the one hostCall answers through, and initialises the plugin with
    // hostCall (the plugin keeps the first host-call function it is given, which is why
    // hostCall forwards to whichever link is current).
    void activate(int argc = 0, char **argv = nullptr);
    // The same with argv holding only programName, kept for the life of the program (the
    // plugin may keep the argv it is given).
    void activate(const std::string &programName);
    static InProcessLink *current();

    // For hostCall: one request of the plugin; null for an absent answer.
    const char *serve(const char *request);

  protected:
    CallOutcome exchange(const std::string &requestText, std::string *responseText,
                         FlatRequest *response, std::string *error) override;

  private:
    PluginEntries entries_;
    std::string kept_; // the last answer handed to the plugin
    std::string answerScratch_;
    FlatRequest notARequest_; // a host call that turned out to be no request
};

} // namespace rimuhost
