// The module's small host helpers: error messages, evaluations, kernel variable reads, number
// texts.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel_module/kernel_module.h"
#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"

// Room for the longest "%u" or "0x%x" of a 32-bit value, with margin.
enum { KERNEL_NUMBER_TEXT_SIZE = 21 };

void KernelMessage(OSA_ServiceCntx *ctx, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = gen_vasprintf(format, args);
    va_end(args);
    if (text == nullptr)
        return;
    OSA_Service_MessageDisplay(ctx, KERNEL_MESSAGE_TYPE, "%s", text);
    gen_free(text);
}

int32_t KernelEvaluate(OSA_ServiceCntx *ctx, const char *expression, int32_t type,
                       OSA_Value *value) {
    std::memset(value, 0, sizeof *value);
    value->type = type;
    return OSA_Service_ExpressionEval(ctx, expression, value);
}

int32_t KernelWordRead(OSA_ServiceCntx *ctx, uint32_t address, uint32_t *word) {
    uint8_t buffer[4] = {0, 0, 0, 0};
    int32_t status = OSA_Service_MemoryRead(ctx, KERNEL_MEMORY_SPACE, address, 1, 4, buffer, 0);
    if (status != 0)
        return status;
    std::memcpy(word, buffer, sizeof *word);
    return 0;
}

// The longest expression evaluated, as OsaExprEvalFormatted cuts them.
constexpr size_t kKernelExpressionMax = 2048;

int32_t KernelVarRead(OSA_ServiceCntx *ctx, OSA_Value *out, uint32_t unitSize,
                      const char *description, const char *format, ...) {
    // Formatted once, and cut where OsaExprEvalFormatted cuts an expression.
    char expression[kKernelExpressionMax + 1];
    va_list args;
    va_start(args, format);
    // No format: the shared formatter says so, as it always did.
    int written = format == nullptr ? (gen_free(gen_vasprintf(format, args)), -1)
                                    : gen_vsnprintf(expression, sizeof expression, format, args);
    va_end(args);
    if (written < 0) {
        KernelMessage(ctx, "Error: Unable to format %s\n", description);
        return 1;
    }
    expression[kKernelExpressionMax] = '\0';
    OSA_Value address{};
    address.type = OSA_VALUE_UINT32;
    int32_t status = OSA_Service_ExpressionEval(ctx, expression, &address);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to parse %s\n", description);
        return status;
    }
    uint8_t buffer[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (unitSize > sizeof buffer)
        unitSize = sizeof buffer;
    status =
        OSA_Service_MemoryRead(ctx, KERNEL_MEMORY_SPACE, address.value.u32, 1, unitSize, buffer, 0);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to read %s\n", description);
        return status;
    }
    out->type = OSA_VALUE_UINT32;
    std::memcpy(out->value.bytes, buffer, sizeof buffer);
    return 0;
}

static char *KernelNumberText(OSA_ServiceCntx *ctx, const char *format, uint32_t value) {
    void *block = nullptr;
    if (OsaMemAlloc(ctx, KERNEL_NUMBER_TEXT_SIZE, &block) != 0)
        return nullptr;
    char *text = static_cast<char *>(block);
    std::snprintf(text, KERNEL_NUMBER_TEXT_SIZE, format, value);
    return text;
}

char *KernelTextUnsigned(OSA_ServiceCntx *ctx, uint32_t value) {
    return KernelNumberText(ctx, "%u", value);
}

char *KernelTextHex(OSA_ServiceCntx *ctx, uint32_t value) {
    return KernelNumberText(ctx, "0x%x", value);
}
