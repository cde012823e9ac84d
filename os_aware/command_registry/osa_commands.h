// The command registry: the 38 OSA_Client_* methods, their handlers and slots, and the exit
// request.
#pragma once

#include <array>
#include <cstdint>

#include "os_aware/jsonrpc/jr_dispatch.h"
#include "os_aware/jsonrpc/jr_client.h"
#include "os_aware/command_registry/osa_export.h"
#include "os_aware/command_registry/osa_ops.h"

struct CommandEntry {
    const char *method; // absent in the end row
    MethodHandler handler;
    int32_t slot; // the slot of OSA_ClientOps the handler calls
};

// One row per method of the list, as many as there are slots.
enum { OSA_COMMAND_COUNT = OSA_SLOT_COUNT };

// Rows in the order of OsaInit's "commands" list, then the end row; made from the method list
// (os_aware/command_registry/osa_methods.def).
extern const std::array<CommandEntry, OSA_COMMAND_COUNT + 1> OsaCommandTable;

// Set by the Exit handler; the request loop ends the process with PluginExitCode after
// writing the response. Nothing changes the code.
extern bool PluginExitRequested;
extern int32_t PluginExitCode;

// Binds every method, sets up the client for outgoing requests with hostCall and lets the
// kernel module fill the operations table. A second call changes nothing. The entry for
// callers that load the plugin: their host call hands on texts, which the client reads.
OSA_EXPORT void OSA_Client_CmdInit(int argc, char **argv,
                                   const char *(*hostCall)(const char *request));
// The same for the plugin's own modes, whose host call hands on the answer's tree with its text.
void OsaCommandsInit(int argc, char **argv, JrCallFunction hostCall);
