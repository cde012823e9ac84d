// A debugging session as the host drives it, through tarnsim's in-process host call.
#include "kernel_session.h"
#include "tests/support/rpc_texts.h"

namespace {
int64_t nextHostId = 1;
uint64_t nextContext = 100;
} // namespace

KernelSession::KernelSession(std::unique_ptr<rimuhost::Inferior> target,
                             const std::string &osaInitMembers)
    : target_(std::move(target)), engine_(std::make_unique<rimuhost::ServiceEngine>(target_.get())),
      link_(std::make_unique<rimuhost::InProcessLink>(engine_.get(),
                                                      rimuhost::linkedPluginEntries())),
      context_(nextContext++) {
    link_->setInjectionHook([this](rimuhost::PluginLink &, const rimuhost::Json &request) {
        pluginRequests_.push_back(rimuhost::dumpCompact(request));
    });
    osaInitResponse_ = call("OSA_Client_OsaInit", osaInitMembers);
}

KernelSession::~KernelSession() {
    call("OSA_Client_TargetCleanup");
    call("OSA_Client_OsaCleanup");
}

std::string KernelSession::call(const std::string &method, const std::string &members) {
    link_->activate();
    pluginRequests_.clear();
    engine_->clearMessages();
    lastId_ = nextHostId++;
    std::string params = "{\"context\":" + std::to_string(context_);
    if (!members.empty())
        params += "," + members;
    params += "}";
    std::string request = "{\"jsonrpc\":\"2.0\",\"method\":\"" + method +
                          "\",\"params\":" + params + ",\"id\":" + std::to_string(lastId_) + "}";
    return OSA_Client_CmdParser(request.c_str());
}

std::string KernelSession::reply(const std::string &members) const {
    return RpcResult(members, lastId_);
}

std::string KernelSession::targetInit(const std::string &extraMembers) {
    const rimuhost::TargetFacts &facts = target_->facts();
    std::string members = "\"majorCpuType\":" + std::to_string(facts.majorCpuType) +
                          ",\"minorCpuType\":" + std::to_string(facts.minorCpuType) +
                          ",\"bigEndianTarget\":" + (target_->bigEndian() ? "1" : "0") +
                          ",\"bigEndianHost\":0";
    if (!extraMembers.empty())
        members += "," + extraMembers;
    return call("OSA_Client_TargetInit", members);
}

std::vector<std::string> KernelSession::messages() const {
    std::vector<std::string> texts;
    for (const rimuhost::DisplayedMessage &message : engine_->messages()) {
        // Every message of the kernel module is an error, shown with message type 2.
        if (message.messageType != 2 || message.question)
            texts.push_back("unexpected message type " + std::to_string(message.messageType));
        texts.push_back(message.text);
    }
    return texts;
}
