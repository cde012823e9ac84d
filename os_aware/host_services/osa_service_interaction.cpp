// Message, question, configuration-file, target-status and CPU-mode host services.
#include <cstdarg>

#include "os_aware/host_services/osa_service_request.h"
#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"

namespace {
constexpr int32_t kErrorMessageType = 2;

// The parameters of a message request: one number member and the formatted text as
// "message". Null when the text cannot be formatted.
JsonValue *MessageParamsNew(OSA_ServiceCntx *context, const char *numberMember, int32_t number,
                            const char *format, va_list args) {
    char *text = gen_vasprintf(format, args);
    if (text == nullptr)
        return nullptr;
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_int32(params, numberMember, number);
    JsonValue *message = json_new_string_owned(text);
    if (!json_object_add(params, "message", message))
        json_free(message);
    return params;
}
} // namespace

int32_t OSA_Service_MessageDisplay(OSA_ServiceCntx *context, int32_t messageType,
                                   const char *format, ...) {
    if (format == nullptr)
        return 0;
    va_list args;
    va_start(args, format);
    JsonValue *params = MessageParamsNew(context, "messageType", messageType, format, args);
    va_end(args);
    if (params == nullptr)
        return 1;
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_MessageDisplay", params))
        return 1;
    return answer.status();
}

int32_t OSA_Service_YesNoChoose(OSA_ServiceCntx *context, int32_t *choice, const char *format,
                                ...) {
    if (format == nullptr)
        return 0;
    if (choice == nullptr)
        return 1;
    va_list args;
    va_start(args, format);
    JsonValue *params = MessageParamsNew(context, "default", *choice, format, args);
    va_end(args);
    if (params == nullptr)
        return 1;
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_YesNoChoose", params))
        return 1;
    int64_t chosen = 0;
    if (!answer.readInteger("choice", &chosen))
        return 1;
    *choice = static_cast<int32_t>(chosen);
    return answer.status();
}

int32_t OSA_Service_ConfigFileSearch(OSA_ServiceCntx *context, const char *fileName,
                                     uint64_t permission, int32_t onlySearchDistDir,
                                     char **filePath) {
    if (filePath == nullptr)
        return 1;
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_string(params, "fileName", fileName);
    json_object_add_uint64(params, "permission", permission);
    json_object_add_int32(params, "onlySearchDistDir", onlySearchDistDir);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_ConfigFileSearch", params))
        return 1;
    if (!answer.copyText("filePath", filePath))
        return 1;
    return answer.status();
}

int32_t OSA_Service_TargetStatus(OSA_ServiceCntx *context, int32_t *status) {
    JsonValue *params = OsaServiceParamsNew(context);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_TargetStatus", params))
        return 1;
    int64_t targetStatus = 0;
    if (!answer.readInteger("status", &targetStatus))
        return 1;
    if (status != nullptr)
        *status = static_cast<int32_t>(targetStatus);
    return answer.status();
}

int32_t OSA_Service_CpuModeGet(OSA_ServiceCntx *context, uint64_t core) {
    // Without a core, or when the host does not treat the cores as one, the request says it.
    if (core == OSA_NO_CORE || !context->unifiedMcOsa)
        return (context->flags & OSA_FLAG_IN_USER_MODE) != 0 ? 1 : 0;
    int32_t inUserMode = 0;
    if (OsaCpuModeCacheGet(context, core, &inUserMode))
        return inUserMode != 0 ? 1 : 0;
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_uint64(params, "coreId", core + 1);
    OsaServiceAnswer answer;
    int64_t answered = 0;
    if (answer.send("OSA_Service_CpuModeGet", params) &&
        answer.readInteger("inUserMode", &answered)) {
        inUserMode = static_cast<int32_t>(answered);
        OsaCpuModeCacheSet(context, core, inUserMode);
        return inUserMode != 0 ? 1 : 0;
    }
    if ((context->flags & OSA_FLAG_LOG_COMMUNICATION) != 0)
        OSA_Service_MessageDisplay(
            context, kErrorMessageType,
            "OSA plugin: Failed to find CPU mode information for core %I64d (0-based).\n", core);
    return 0;
}
