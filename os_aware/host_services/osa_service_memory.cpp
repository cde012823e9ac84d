// Register and memory host services and the convenience reads and writes of target memory.
#include <cstring>

#include "os_aware/event_log/event_log.h"
#include "os_aware/host_services/osa_service_request.h"
#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"

namespace {
constexpr int32_t kStringChunk = 32;

void AddCoreAndTask(JsonValue *params, uint64_t core, uint64_t taskId) {
    if (core != OSA_NO_CORE)
        json_object_add_uint64(params, "coreId", core + 1);
    if (taskId != 0)
        json_object_add_uint64(params, "taskId", taskId);
}

bool ByteOrdersDiffer(const OSA_ServiceCntx *context) {
    bool target = (context->flags & OSA_FLAG_BIG_ENDIAN_TARGET) != 0;
    bool host = (context->flags & OSA_FLAG_BIG_ENDIAN_HOST) != 0;
    return target != host;
}

// Units of 2 to 8 bytes change their byte order when target and host orders differ.
bool UnitsReversed(const OSA_ServiceCntx *context, uint64_t unitSize) {
    return unitSize >= 2 && unitSize <= 8 && ByteOrdersDiffer(context);
}

// The byte count of count units, or false when it cannot be a real buffer.
bool ByteCount(uint64_t count, uint64_t unitSize, uint64_t *bytes) {
    uint64_t doubled = 0;
    return !__builtin_mul_overflow(count, unitSize, bytes) &&
           !__builtin_mul_overflow(*bytes, uint64_t(2), &doubled);
}

int32_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes 2 * length hex digits into bytes; stops at the first bad digit, keeping what it stored.
bool HexDecode(const char *text, uint8_t *bytes, uint64_t length) {
    for (uint64_t i = 0; i < length; ++i) {
        int32_t high = HexDigitValue(text[2 * i]);
        int32_t low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// Lowercase hex of the bytes in address order; with reversed units each unit is read back to
// front, so the caller's bytes are never touched.
char *HexEncode(const uint8_t *bytes, uint64_t length, uint64_t unitSize, bool reversed) {
    static const char kDigits[] = "0123456789abcdef";
    char *text = static_cast<char *>(gen_alloc(2 * length + 1, 1));
    for (uint64_t i = 0; i < length; ++i) {
        uint64_t source = i;
        if (reversed) {
            uint64_t unitStart = i - i % unitSize;
            source = unitStart + (unitSize - 1 - i % unitSize);
        }
        text[2 * i] = kDigits[bytes[source] >> 4];
        text[2 * i + 1] = kDigits[bytes[source] & 0x0F];
    }
    return text;
}

// The parameters every memory request starts with.
JsonValue *MemoryParamsNew(OSA_ServiceCntx *context, int32_t memorySpace, uint64_t address,
                           uint64_t count) {
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_int32(params, "memorySpace", memorySpace);
    json_object_add_uint64(params, "address", address);
    json_object_add_uint64(params, "count", count);
    return params;
}

bool ScalarSizeSupported(int32_t size) {
    return size == 1 || size == 2 || size == 4 || size == 8;
}
} // namespace

int32_t OSA_Service_RegisterRead(OSA_ServiceCntx *context, uint64_t core, uint64_t registerNumber,
                                 int32_t width, int64_t *value, bool fromDebugger,
                                 uint64_t taskId) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "RegRead(%I64d)", registerNumber);
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_uint64(params, "register", registerNumber);
    json_object_add_int32(params, "width", width);
    json_object_add_uint8(params, "fromDebugger", fromDebugger ? 1 : 0);
    AddCoreAndTask(params, core, taskId);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_RegisterRead", params))
        return 1;
    int64_t read = 0;
    if (value != nullptr && answer.readInteger("value", &read))
        *value = read;
    return answer.status();
}

int32_t OSA_Service_RegisterWrite(OSA_ServiceCntx *context, uint64_t core, uint64_t registerNumber,
                                  int32_t width, uint64_t value, bool forMemoryAccess,
                                  bool fromDebugger, uint64_t taskId) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "RegWrite(%I64d)", registerNumber);
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_uint64(params, "register", registerNumber);
    json_object_add_int32(params, "width", width);
    json_object_add_uint8(params, "forMemoryAccess", forMemoryAccess ? 1 : 0);
    json_object_add_uint8(params, "fromDebugger", fromDebugger ? 1 : 0);
    json_object_add_uint64(params, "value", value);
    AddCoreAndTask(params, core, taskId);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_RegisterWrite", params))
        return 1;
    return answer.status();
}

int32_t OSA_Service_ThreadRegisterRead(OSA_ServiceCntx *context, uint64_t threadId,
                                       uint64_t registerNumber, int64_t *value) {
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_uint64(params, "threadId", threadId);
    json_object_add_uint64(params, "register", registerNumber);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_ThreadRegisterRead", params))
        return 1;
    int64_t read = 0;
    if (!answer.readInteger("value", &read))
        return 1;
    if (value != nullptr)
        *value = read;
    return answer.status();
}

int32_t OSA_Service_ThreadRegisterWrite(OSA_ServiceCntx *context, uint64_t threadId,
                                        uint64_t registerNumber, uint64_t value) {
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_uint64(params, "threadId", threadId);
    json_object_add_uint64(params, "register", registerNumber);
    json_object_add_uint64(params, "value", value);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_ThreadRegisterWrite", params))
        return 1;
    return answer.status();
}

int32_t OSA_Service_MemoryRead(OSA_ServiceCntx *context, int32_t memorySpace, uint64_t address,
                               uint64_t count, uint64_t unitSize, void *buffer, uint64_t taskId) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "MemRead(0x%I64x, count %I64d, size %I64d)",
                             address, count, unitSize);
    uint64_t length = 0;
    if (!ByteCount(count, unitSize, &length) || (length > 0 && buffer == nullptr))
        return 1;
    OsaServiceParams params(context);
    params.integer("memorySpace", memorySpace)
        .integer("address", static_cast<int64_t>(address))
        .integer("count", static_cast<int64_t>(length));
    if (taskId != 0)
        params.integer("taskId", static_cast<int64_t>(taskId));
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_MemoryRead", params))
        return 1;
    const char *hex = nullptr;
    if (!answer.readText("value", &hex) || strlen(hex) != 2 * length)
        return 1;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    if (!HexDecode(hex, bytes, length))
        return 1;
    if (length > 0 && UnitsReversed(context, unitSize))
        gen_switch_endian(bytes, length, unitSize);
    return answer.status();
}

int32_t OSA_Service_MemoryWrite(OSA_ServiceCntx *context, int32_t memorySpace, uint64_t address,
                                uint64_t count, uint64_t unitSize, const void *data) {
    EventLogTimedScope scope(EventLogPluginTimeScope(),
                             "MemWrite(0x%I64x, count %I64d, size %I64d)", address, count,
                             unitSize);
    uint64_t length = 0;
    if (!ByteCount(count, unitSize, &length) || (length > 0 && data == nullptr))
        return 1;
    char *hex = HexEncode(static_cast<const uint8_t *>(data), length, unitSize,
                          UnitsReversed(context, unitSize));
    JsonValue *params = MemoryParamsNew(context, memorySpace, address, length);
    JsonValue *value = json_new_string_owned(hex);
    if (!json_object_add(params, "value", value))
        json_free(value);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_MemoryWrite", params))
        return 1;
    return answer.status();
}

int32_t OSA_Service_MemoryPreFetch(OSA_ServiceCntx *context, int32_t memorySpace, uint64_t address,
                                   uint64_t count, uint64_t unitSize, uint64_t stride) {
    EventLogTimedScope scope(EventLogPluginTimeScope(),
                             "MemPreFetch(0x%I64x, count %I64d, size %I64d)", address, count,
                             unitSize);
    JsonValue *params = MemoryParamsNew(context, memorySpace, address, count);
    json_object_add_uint64(params, "size", unitSize);
    json_object_add_uint64(params, "stride", stride);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_MemoryPreFetch", params))
        return 1;
    return answer.status();
}

char *OsaTargetStringRead(OSA_ServiceCntx *context, int32_t memorySpace, uint64_t address,
                          int32_t maxLength) {
    if (maxLength <= 0)
        return nullptr;
    char *text = static_cast<char *>(gen_alloc(static_cast<size_t>(maxLength) + 1, 1));
    for (int32_t i = 0; i < maxLength;) {
        int32_t chunk = maxLength - i < kStringChunk ? maxLength - i : kStringChunk;
        if (OSA_Service_MemoryRead(context, memorySpace, address, static_cast<uint64_t>(chunk), 1,
                                   text + i, 0) != 0) {
            gen_free(text);
            return nullptr;
        }
        for (int32_t end = i + chunk; i < end; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // The printable characters of the default locale.
            if (c < 0x20 || c > 0x7E) {
                text[i] = '\0';
                return text;
            }
        }
        address += static_cast<uint64_t>(chunk);
    }
    text[maxLength] = '\0';
    return text;
}

int32_t OsaTargetScalarRead(OSA_ServiceCntx *context, uint64_t address, int32_t size,
                            int32_t memorySpace, uint64_t *value) {
    *value = 0;
    if (!ScalarSizeSupported(size))
        return 1;
    // Read into a place of the unit's own width, so the value is right on any host order.
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    void *const places[] = {nullptr, &u8, &u16, nullptr, &u32, nullptr, nullptr, nullptr, &u64};
    if (OSA_Service_MemoryRead(context, memorySpace, address, 1, static_cast<uint64_t>(size),
                               places[size], 0) != 0)
        return 1;
    *value = u8 | u16 | u32 | u64;
    return 0;
}

int32_t OsaTargetFieldRead(OSA_ServiceCntx *context, uint64_t base, const OSA_FieldLocation *field,
                           int32_t memorySpace, uint64_t *value) {
    if (field == nullptr || field->byteOffset < 0 || field->byteWidth <= 0)
        return 1;
    return OsaTargetScalarRead(context, base + static_cast<uint64_t>(field->byteOffset),
                               field->byteWidth, memorySpace, value);
}

int32_t OsaTargetScalarWrite(OSA_ServiceCntx *context, uint64_t address, int32_t size,
                             int32_t memorySpace, uint64_t value) {
    if (!ScalarSizeSupported(size))
        return 1;
    uint8_t unit[8] = {};
    if (OSA_Service_MemoryRead(context, memorySpace, address, 1, static_cast<uint64_t>(size), unit,
                               0) != 0)
        return 1;
    uint8_t u8 = static_cast<uint8_t>(value);
    uint16_t u16 = static_cast<uint16_t>(value);
    uint32_t u32 = static_cast<uint32_t>(value);
    const void *const sources[] = {nullptr, &u8,     &u16,    nullptr, &u32,
                                   nullptr, nullptr, nullptr, &value};
    memcpy(unit, sources[size], static_cast<size_t>(size));
    return OSA_Service_MemoryWrite(context, memorySpace, address, 1, static_cast<uint64_t>(size),
                                   unit);
}
