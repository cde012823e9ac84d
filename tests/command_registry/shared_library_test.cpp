// The plugin built as a shared library: both entries exported with C linkage, its own state.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "os_aware/jsonrpc/jr_client.h"
#include "os_aware/command_registry/osa_ops.h"
#include "tests/support/rpc_texts.h"

namespace {

const char *FirstHostCall(const char *) {
    return nullptr;
}
const char *SecondHostCall(const char *) {
    return nullptr;
}

TEST(SharedLibrary, ExportsBothEntries) {
    void *library = dlopen(RIMU_OSA_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    typedef void (*CmdInit)(int, char **, const char *(*)(const char *));
    typedef const char *(*CmdParser)(const char *);
    auto init = reinterpret_cast<CmdInit>(dlsym(library, "OSA_Client_CmdInit"));
    auto parser = reinterpret_cast<CmdParser>(dlsym(library, "OSA_Client_CmdParser"));
    auto service = static_cast<JrService *>(dlsym(library, "JrServiceRecord"));
    auto ops = static_cast<OSA_ClientOps *>(dlsym(library, "OSA_ClientOpsTable"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(parser, nullptr);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(ops, nullptr);
    const char *request =
        "{\"jsonrpc\":\"2.0\",\"method\":\"OSA_Client_OsaInit\",\"params\":{\"context\":7},"
        "\"id\":1}";
    EXPECT_EQ(std::string(parser(request)), RpcError(-32603, "no method bindings found", 1));
    init(0, nullptr, FirstHostCall);
    init(0, nullptr, SecondHostCall);
    EXPECT_EQ(service->send, FirstHostCall);
    // With no kernel slots the library offers only its own three commands.
    std::memset(ops, 0, sizeof *ops);
    EXPECT_EQ(std::string(parser(request)),
              RpcResult(OsaInitMembers(1, 0,
                                       "\"OSA_Client_OsaCleanup\", \"OSA_Client_HistoryLogDump\", "
                                       "\"OSA_Client_Exit\"",
                                       3),
                        1));
    EXPECT_EQ(std::string(parser("{\"jsonrpc\":\"2.0\",\"method\":\"OSA_Client_Exit\","
                                 "\"params\":{},\"id\":2}")),
              RpcResult("\"exitCode\" : 0, \"return\" : 0", 2));
    // Not closed: the library's bindings and records live for the whole process.
}

} // namespace
