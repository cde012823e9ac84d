// Symbol, type and expression host services and the typed-value routines.
#include <cstdarg>
#include <cstdio>

#include "os_aware/event_log/event_log.h"
#include "os_aware/host_services/osa_service_request.h"
#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"

namespace {
// The longest expression that a formatted evaluation sends; longer ones are cut.
constexpr size_t kFormattedExpressionMax = 2048;
// "`print /a " + expression + "+0`" and the NUL.
constexpr size_t kAddressPrintMax = kFormattedExpressionMax + 13 + 1;

// How each type code holds its value.
enum ValueStorage : int32_t {
    VALUE_NONE,    // no value of this kind
    VALUE_TEXT,    // a text pointer
    VALUE_INTEGER, // the low `size` bytes of an integer
    VALUE_WORDS,   // the low, then the high 32-bit half
    VALUE_FLOAT,   // a 32-bit floating-point number
    VALUE_DOUBLE,  // a 64-bit floating-point number
};

struct ValueTypeRow {
    ValueStorage storage;
    int32_t size; // width in bytes; -1 when the code has none
};

constexpr ValueTypeRow kValueTypes[] = {
    {VALUE_TEXT, -1},   // 0
    {VALUE_INTEGER, 1}, // 1
    {VALUE_INTEGER, 1}, // 2
    {VALUE_INTEGER, 2}, // 3
    {VALUE_INTEGER, 2}, // 4
    {VALUE_INTEGER, 4}, // 5
    {VALUE_INTEGER, 4}, // 6
    {VALUE_WORDS, 8},   // 7
    {VALUE_FLOAT, 4},   // 8
    {VALUE_DOUBLE, 8},  // 9
    {VALUE_INTEGER, 8}, // 10
    {VALUE_INTEGER, 8}, // 11
};

ValueTypeRow ValueType(int32_t type) {
    if (type < 0 || type >= static_cast<int32_t>(sizeof kValueTypes / sizeof kValueTypes[0]))
        return {VALUE_NONE, -1};
    return kValueTypes[type];
}

// Fills the value from the answer's "output" as its type code says; false when it cannot.
bool OutputDecode(const OsaServiceAnswer &answer, OSA_Value *value) {
    ValueTypeRow row = ValueType(value->type);
    const char *text = nullptr;
    int64_t integer = 0;
    switch (row.storage) {
    case VALUE_TEXT:
        if (!answer.readText("output", &text))
            return false;
        value->value.text = gen_strdup(text);
        return true;
    case VALUE_FLOAT:
    case VALUE_DOUBLE:
        if (!answer.readText("output", &text) || text[0] == '\0')
            return false;
        // A text that does not scan leaves the old bytes.
        if (row.storage == VALUE_FLOAT) {
            float number = 0;
            if (sscanf(text, "%f", &number) == 1)
                value->value.f32 = number;
        } else {
            double number = 0;
            if (sscanf(text, "%lf", &number) == 1)
                value->value.f64 = number;
        }
        return true;
    case VALUE_INTEGER:
    case VALUE_WORDS:
        if (!answer.readInteger("output", &integer))
            return false;
        OsaValueSetInteger(value, integer);
        return true;
    case VALUE_NONE:
        break;
    }
    return false;
}

// Reads an integer member that the caller asked for into a signed 32-bit place.
bool ReadInt32(const OsaServiceAnswer &answer, const char *name, int32_t *place) {
    int64_t read = 0;
    if (!answer.readInteger(name, &read))
        return false;
    *place = static_cast<int32_t>(read);
    return true;
}
} // namespace

int32_t OSA_Service_ExpressionEval(OSA_ServiceCntx *context, const char *expression,
                                   OSA_Value *value, uint64_t searchFlag) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "ExprEval(%s)", expression);
    OsaServiceParams params(context);
    params.text("expression", expression);
    // The host always answers integers as 64 bits; the value's own type is applied here.
    params.integer("valueType", OSA_VALUE_UINT64);
    params.integer("searchFlag", static_cast<int64_t>(searchFlag));
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_ExpressionEval", params))
        return 1;
    if (value != nullptr && !OutputDecode(answer, value))
        return 1;
    return answer.status();
}

int32_t OSA_Service_ExpressionEval(OSA_ServiceCntx *context, const char *expression,
                                   OSA_Value *value) {
    return OSA_Service_ExpressionEval(context, expression, value, 0);
}

int32_t OSA_Service_StringEval(OSA_ServiceCntx *context, const char *input, char **text) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "StrEval(%s)", input);
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_string(params, "input", input);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_StringEval", params))
        return 1;
    const char *answered = nullptr;
    if (!answer.readText("value", &answered))
        return 1;
    if (text != nullptr)
        *text = gen_strdup(answered);
    return answer.status();
}

int32_t OSA_Service_CommandExec(OSA_ServiceCntx *context, const char *command, uint64_t outputMask,
                                char **output, uint64_t searchFlag) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "ExecCmd(%s)", command);
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_string(params, "command", command);
    json_object_add_uint64(params, "outputMask", outputMask);
    json_object_add_uint32(params, "allowBpOps", context->allowBpOps);
    json_object_add_uint64(params, "searchFlag", searchFlag);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_CommandExec", params))
        return 1;
    if (output != nullptr && !answer.copyText("output", output))
        return 1;
    return answer.status();
}

int32_t OSA_Service_CommandExec(OSA_ServiceCntx *context, const char *command, uint64_t outputMask,
                                char **output) {
    return OSA_Service_CommandExec(context, command, outputMask, output, 0);
}

int32_t OSA_Service_SymbolLookup(OSA_ServiceCntx *context, const char *name, int64_t *address,
                                 int32_t *storageClass) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "Lookup(%s)", name);
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_string(params, "name", name);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_SymbolLookup", params))
        return 1;
    if (address != nullptr && !answer.readInteger("address", address))
        return 1;
    if (storageClass != nullptr && !ReadInt32(answer, "storageClass", storageClass))
        return 1;
    return answer.status();
}

int32_t OSA_Service_SymbolFromAddress(OSA_ServiceCntx *context, uint64_t address,
                                      int32_t symbolType, char **name) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "SymFAddr(0x%I64x)", address);
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_uint64(params, "address", address);
    json_object_add_int32(params, "symbolType", symbolType);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_SymbolFromAddress", params))
        return 1;
    if (name != nullptr && !answer.copyText("name", name))
        return 1;
    return answer.status();
}

int32_t OSA_Service_StructFieldSearch(OSA_ServiceCntx *context, const char *structName,
                                      const char *fieldName, int32_t useOsaSym, int32_t *byteOffset,
                                      int32_t *byteWidth, int32_t *bitOffset, int32_t *bitWidth) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "StructField(%s.%s)", structName,
                             fieldName);
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_string(params, "structName", structName);
    json_object_add_string(params, "fieldName", fieldName);
    json_object_add_int32(params, "useOsaSym", useOsaSym);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_StructFieldSearch", params))
        return 1;
    struct FieldMember {
        const char *name;
        int32_t *place;
    };
    const FieldMember members[] = {{"byteOffset", byteOffset},
                                   {"byteWidth", byteWidth},
                                   {"bitOffset", bitOffset},
                                   {"bitWidth", bitWidth}};
    for (const FieldMember &member : members) {
        if (member.place == nullptr)
            continue;
        *member.place = -1;
        if (!ReadInt32(answer, member.name, member.place))
            return 1;
    }
    return answer.status();
}

int32_t OSA_Service_MacroGet(OSA_ServiceCntx *context, const char *macroName, int32_t useOsaSym,
                             char **value) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "MacroGet(%s)", macroName);
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_string(params, "macroName", macroName);
    json_object_add_int32(params, "useOsaSym", useOsaSym);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_MacroGet", params))
        return 1;
    if (value != nullptr && !answer.copyText("value", value))
        return 1;
    return answer.status();
}

int32_t OSA_Service_EnumValueGet(OSA_ServiceCntx *context, const char *enumName,
                                 const char *enumMemberName, int32_t useOsaSym, int64_t *value) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "EnumGet(%s)", enumName);
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_string(params, "enumName", enumName);
    json_object_add_string(params, "enumMemberName", enumMemberName);
    json_object_add_int32(params, "useOsaSym", useOsaSym);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_EnumValueGet", params))
        return 1;
    if (value != nullptr && !answer.readInteger("value", value))
        return 1;
    return answer.status();
}

int32_t OSA_Service_StructSizeGet(OSA_ServiceCntx *context, const char *name, int32_t useOsaSym,
                                  int32_t *size) {
    EventLogTimedScope scope(EventLogPluginTimeScope(), "StructSize(%s)", name);
    JsonValue *params = OsaServiceParamsNew(context);
    json_object_add_string(params, "name", name);
    json_object_add_int32(params, "useOsaSym", useOsaSym);
    OsaServiceAnswer answer;
    if (!answer.send("OSA_Service_StructSizeGet", params))
        return 1;
    if (size != nullptr && !ReadInt32(answer, "value", size))
        return 1;
    return answer.status();
}

int32_t OsaExprEvalFormatted(OSA_ServiceCntx *context, OSA_Value *value, int32_t type,
                             const char *format, ...) {
    if (value == nullptr || format == nullptr)
        return 1;
    char expression[kFormattedExpressionMax + 1];
    expression[0] = '\0';
    va_list args;
    va_start(args, format);
    gen_vsnprintf(expression, sizeof expression, format, args);
    va_end(args);
    expression[kFormattedExpressionMax] = '\0';
    value->type = type;
    if (type != OSA_VALUE_TEXT)
        return OSA_Service_ExpressionEval(context, expression, value, 0);
    char input[kAddressPrintMax];
    gen_snprintf(input, sizeof input, "`print /a %s+0`", expression);
    char *printed = nullptr;
    int32_t status = OSA_Service_StringEval(context, input, &printed);
    if (printed != nullptr)
        value->value.text = printed;
    return status;
}

int32_t OsaMacroValueGet(OSA_ServiceCntx *context, const char *macroName, int32_t useOsaSym,
                         OSA_Value *value) {
    char *text = nullptr;
    int32_t status = OSA_Service_MacroGet(context, macroName, useOsaSym, &text);
    if (status == 0 && value != nullptr && text != nullptr) {
        if (value->type != OSA_VALUE_TEXT) {
            // Base 0: 0x for hexadecimal, a leading 0 for octal, a minus sign negates.
            OsaValueSetInteger(value, static_cast<int64_t>(gen_strtoull(text, nullptr, 0)));
        } else {
            value->value.text = text;
            text = nullptr;
        }
    }
    gen_free(text);
    return status;
}

int32_t OsaValueSetInteger(OSA_Value *value, int64_t v) {
    ValueTypeRow row = ValueType(value->type);
    uint64_t bits = static_cast<uint64_t>(v);
    switch (row.storage) {
    case VALUE_INTEGER:
        if (row.size == 1)
            value->value.u8 = static_cast<uint8_t>(bits);
        else if (row.size == 2)
            value->value.u16 = static_cast<uint16_t>(bits);
        else if (row.size == 4)
            value->value.u32 = static_cast<uint32_t>(bits);
        else
            value->value.u64 = bits;
        return 0;
    case VALUE_WORDS:
        value->value.words[0] = static_cast<uint32_t>(bits);
        value->value.words[1] = static_cast<uint32_t>(bits >> 32);
        return 0;
    case VALUE_FLOAT:
        value->value.f32 = static_cast<float>(bits);
        return 0;
    case VALUE_DOUBLE:
        value->value.f64 = static_cast<double>(bits);
        return 0;
    case VALUE_TEXT:
    case VALUE_NONE:
        break;
    }
    return 1;
}

int32_t OsaValueTypeSize(int32_t type, int32_t sizeOfType7) {
    if (type == OSA_VALUE_WORDS64 && sizeOfType7 > 0)
        return sizeOfType7;
    return ValueType(type).size;
}

uint64_t OsaBitFieldExtract(OSA_ServiceCntx *context, uint64_t fieldValue, int32_t byteWidth,
                            int32_t bitOffset, int32_t bitWidth, bool honourByteOrder) {
    int64_t offset = bitOffset;
    int64_t fieldBits = 8 * static_cast<int64_t>(byteWidth);
    if (honourByteOrder && (context->flags & OSA_FLAG_BIG_ENDIAN_TARGET) != 0)
        offset = fieldBits - offset - bitWidth;
    if (offset == 0 && bitWidth == fieldBits)
        return fieldValue;
    // Offsets and widths outside the 64 bits give the bits that exist, never a wild shift.
    if (offset < 0 || offset >= 64 || bitWidth <= 0)
        return 0;
    uint64_t mask = bitWidth >= 64 ? ~uint64_t(0) : (uint64_t(1) << bitWidth) - 1;
    return (fieldValue >> offset) & mask;
}
