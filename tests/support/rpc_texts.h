// Whole protocol texts the suites expect: response envelopes, the OsaInit and TargetInit answers.
#pragma once

#include <cstdint>
#include <string>

// The id as it appears in the text: a number, a quoted string, or a placeholder such as "%ID%".
std::string RpcId(int64_t id);

// A response whose result is the object with these members ("" for an empty object).
std::string RpcResult(const std::string &members, const std::string &id);
std::string RpcResult(const std::string &members, int64_t id);
// A response whose result is this value text.
std::string RpcResultValue(const std::string &value, const std::string &id);
// An error response with this code and message.
std::string RpcError(int code, const std::string &message, const std::string &id);
std::string RpcError(int code, const std::string &message, int64_t id);

// The names of the 20 methods OsaInit lists with the kernel module registered, quoted and
// separated as the plugin writes them.
extern const char *const kKernelCommands;
// OsaInit's members on success with these flags and this "commands" list of count names.
std::string OsaInitMembers(int treatMasterProcessAsKernel, int fixOsaMemSpc,
                           const std::string &commands, int count);

// TargetInit's members when the module left the kernel facts as the handler preset them.
std::string TargetInitMembers(int32_t status);
