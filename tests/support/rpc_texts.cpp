// Whole protocol texts the suites expect.
#include "tests/support/rpc_texts.h"

// Builds JSON-RPC texts by plain concatenation, so the spacing and member order written here are
// part of what a caller gets. The number overloads turn the id into text and forward to the string
// ones, and object results end in RpcResultValue. Values, members and ids go in as ready JSON
// text, without quoting or checks. OsaInitMembers and TargetInitMembers return bare member lists;
// RpcResult adds the braces.
std::string RpcId(int64_t id) {
    return std::to_string(id);
}

std::string RpcResultValue(const std::string &value, const std::string &id) {
    return "{ \"jsonrpc\" : \"2.0\", \"result\" : " + value + ", \"id\" : " + id + " }";
}

std::string RpcResult(const std::string &members, const std::string &id) {
    // The padding is added even when members is empty, which gives "{  }" with two spaces.
    return RpcResultValue("{ " + members + " }", id);
}

std::string RpcResult(const std::string &members, int64_t id) {
    return RpcResult(members, RpcId(id));
}

std::string RpcError(int code, const std::string &message, const std::string &id) {
    // The message is put between quotes unescaped, so a quote or backslash in it must arrive
    // already escaped.
    return "{ \"jsonrpc\" : \"2.0\", \"error\" : { \"code\" : " + std::to_string(code) +
           ", \"message\" : \"" + message + "\"}, \"id\" : " + id + " }";
}

std::string RpcError(int code, const std::string &message, int64_t id) {
    return RpcError(code, message, RpcId(id));
}

const char *const kKernelCommands =
    "\"OSA_Client_OsaInit\", \"OSA_Client_OsaCleanup\", \"OSA_Client_TargetInit\", "
    "\"OSA_Client_TargetCleanup\", \"OSA_Client_ObjectListInit\", "
    "\"OSA_Client_ObjectListCleanup\", \"OSA_Client_ObjectListNext\", "
    "\"OSA_Client_ObjectListAttribute\", \"OSA_Client_TaskRegisterRead\", "
    "\"OSA_Client_TaskRegisterWrite\", \"OSA_Client_TaskNameGet\", \"OSA_Client_TaskStatusGet\", "
    "\"OSA_Client_CurrentTaskGet\", \"OSA_Client_TaskLsoGet\", \"OSA_Client_Poll\", "
    "\"OSA_Client_TargetNotify\", \"OSA_Client_OsaCmd_Execute\", \"OSA_Client_GuiObjectCheck\", "
    "\"OSA_Client_HistoryLogDump\", \"OSA_Client_Exit\"";

std::string OsaInitMembers(int treatMasterProcessAsKernel, int fixOsaMemSpc,
                           const std::string &commands, int count) {
    // The count is written as given, not taken from the list; kKernelCommands goes with 20.
    return "\"return\" : 0, \"versionAcknowledge\" : 2, \"translateAddressOnMasterProcess\" : 0, "
           "\"treatMasterProcessAsKernel\" : " +
           std::to_string(treatMasterProcessAsKernel) +
           ", \"fixOsaMemSpc\" : " + std::to_string(fixOsaMemSpc) +
           ", \"fakeTidForMasterProcess\" : 0, \"commandCount\" : " + std::to_string(count) +
           ", \"commands\" : [ " + commands + " ]";
}

std::string TargetInitMembers(int32_t status) {
    return "\"osaKernelMajorVersion\" : 0, \"osaKernelMinorVersion\" : 0, \"pageSize\" : 0, "
           "\"kernelInPhysicalAddress\" : 0, \"distinguishCpuModes\" : 1, \"fixOsaMemSpc\" : 0, "
           "\"noiceMask\" : 0, \"return\" : " +
           std::to_string(status);
}
