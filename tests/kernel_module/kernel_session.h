// A debugging session as the host drives it: a target model, the host's service engine behind
// tarnsim's in-process host call, and OSA_Client_* request texts sent through the dispatcher.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/link/in_process_link.h"
#include "host/service/service_engine.h"
#include "host/program/inferior.h"

class KernelSession {
  public:
    // Takes the target over and opens a fresh host context for it with OsaInit, whose params
    // get osaInitMembers (JSON text without braces) after "context".
    explicit KernelSession(std::unique_ptr<rimuhost::Inferior> target,
                           const std::string &osaInitMembers = "");
    ~KernelSession();
    KernelSession(const KernelSession &) = delete;
    KernelSession &operator=(const KernelSession &) = delete;

    // Sends one request whose params are "context" followed by the given members (JSON text
    // without braces, may be empty) and returns the whole response text.
    std::string call(const std::string &method, const std::string &members = "");
    // The whole response text expected for the last request, its result holding these members.
    std::string reply(const std::string &members) const;

    // TargetInit with an ARM CPU type and the target's byte order; returns the response.
    std::string targetInit(const std::string &extraMembers = "");

    // The whole response to the OsaInit that opened the context.
    const std::string &osaInitResponse() const { return osaInitResponse_; }
    // Plugin requests made during the last call, as texts.
    const std::vector<std::string> &pluginRequests() const { return pluginRequests_; }
    // Texts the plugin showed through the host since the last call began.
    std::vector<std::string> messages() const;

    // Spoils the host's answers from now on as the plan says, counting from the next answer.
    void setFaultPlan(const rimuhost::FaultPlan &plan) { link_->setFaultPlan(plan); }

    rimuhost::Inferior &target() { return *target_; }
    rimuhost::ServiceEngine &engine() { return *engine_; }
    uint64_t context() const { return context_; }

  private:
    std::unique_ptr<rimuhost::Inferior> target_;
    std::unique_ptr<rimuhost::ServiceEngine> engine_;
    std::unique_ptr<rimuhost::InProcessLink> link_;
    uint64_t context_;
    int64_t lastId_ = 0;
    std::vector<std::string> pluginRequests_;
    std::string osaInitResponse_;
};

// Compares a whole response with the reply expected for it; the response is taken first, so
// that the expectation sees the request id of the call that produced it.
#define EXPECT_REPLY(session, response, members)                                                   \
    do {                                                                                           \
        std::string kernelResponse = (response);                                                   \
        EXPECT_EQ(kernelResponse, (session).reply(members));                                       \
    } while (0)
#define ASSERT_REPLY(session, response, members)                                                   \
    do {                                                                                           \
        std::string kernelResponse = (response);                                                   \
        ASSERT_EQ(kernelResponse, (session).reply(members));                                       \
    } while (0)
