// The task handlers: memory access, registers, translation, task facts, sections and the poll.
#include "os_aware/command_handlers/osa_handler_common.h"
#include "os_aware/command_handlers/osa_handler_keys.h"
#include "os_aware/command_handlers/osa_handlers.h"
#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"

namespace {

bool TaskIdRead(const JsonValue *params, uint64_t *taskId) {
    return OsaMemberAsUint64(params, OsaKey::taskId, taskId);
}

// ---- Methods that ask one typed value of a task (or an address space) ----

// How the slot's value travels back.
enum ValueEncoding {
    AS_TEXT,   // the text ("" when none), freed afterwards
    AS_INT32,  // the low 32 bits, signed
    AS_UINT64, // the 64 bits
    AS_LEFT,   // a text when the slot left type 0, else the 64 bits
};

// A member that switches the preset and the encoding; the first row applies when it is non-zero.
struct ValueSwitch {
    const char *name; // absent: the method has no switch
    bool required;
};

struct TaskValueMethod {
    int32_t slot;
    const char *idMember; // "taskId", or "addressSpaceId"
    ValueSwitch valueSwitch;
    int32_t presetOn, presetOff;
    ValueEncoding encodingOn, encodingOff;
    const char *resultMember;
};

// A method whose preset and encoding do not depend on a switch.
constexpr TaskValueMethod Fixed(int32_t slot, const char *idMember, int32_t preset,
                                ValueEncoding encoding, const char *resultMember) {
    return {.slot = slot,
            .idMember = idMember,
            .valueSwitch = {nullptr, false},
            .presetOn = preset,
            .presetOff = preset,
            .encodingOn = encoding,
            .encodingOff = encoding,
            .resultMember = resultMember};
}

const TaskValueMethod kTaskValueMethods[] = {
    Fixed(OsaSlot::TaskNameGet, OsaKey::taskId, OSA_VALUE_TEXT, AS_TEXT, OsaKey::name),
    Fixed(OsaSlot::TaskStatusGet, OsaKey::taskId, OSA_VALUE_TEXT, AS_TEXT, OsaKey::status),
    Fixed(OsaSlot::TaskExecGet, OsaKey::taskId, OSA_VALUE_TEXT, AS_TEXT, OsaKey::executable),
    {.slot = OsaSlot::TaskCpuGet,
     .idMember = OsaKey::taskId,
     .valueSwitch = {.name = OsaKey::valueType, .required = false},
     .presetOn = OSA_VALUE_UINT64,
     .presetOff = OSA_VALUE_TEXT,
     .encodingOn = AS_LEFT,
     .encodingOff = AS_LEFT,
     .resultMember = OsaKey::cpu},
    {.slot = OsaSlot::TaskAddressSpaceGet,
     .idMember = OsaKey::taskId,
     .valueSwitch = {.name = OsaKey::wantName, .required = true},
     .presetOn = OSA_VALUE_TEXT,
     .presetOff = OSA_VALUE_UINT64,
     .encodingOn = AS_TEXT,
     .encodingOff = AS_UINT64,
     .resultMember = OsaKey::addressSpace},
    Fixed(OsaSlot::TaskInKernelCheck, OsaKey::taskId, OSA_VALUE_UINT32, AS_INT32, OsaKey::result),
    Fixed(OsaSlot::TaskInCurrentAddressSpaceCheck, OsaKey::taskId, OSA_VALUE_UINT32, AS_INT32,
          OsaKey::result),
    Fixed(OsaSlot::TaskIsHiddenCheck, OsaKey::taskId, OSA_VALUE_UINT32, AS_INT32, OsaKey::result),
    Fixed(OsaSlot::AddressSpaceNameGet, OsaKey::addressSpaceId, OSA_VALUE_TEXT, AS_TEXT,
          OsaKey::name),
};

bool EncodingIsText(ValueEncoding encoding, const OSA_Value *value) {
    return encoding == AS_TEXT || (encoding == AS_LEFT && OsaValueHoldsText(value));
}

bool ValueAdd(JsonValue *result, const char *name, ValueEncoding encoding, const OSA_Value *value) {
    if (EncodingIsText(encoding, value)) {
        return OsaTextAdd(result, name, value->value.text);
    }
    if (encoding == AS_INT32) {
        return json_object_add_int32(result, name, value->value.i32);
    }
    return json_object_add_uint64(result, name, OsaValueBits(value));
}

// The row of the request's method; absent for a method that is no task-value method.
const TaskValueMethod *TaskValueMethodOf(int32_t slot) {
    for (const TaskValueMethod &method : kTaskValueMethods) {
        if (method.slot == slot) {
            return &method;
        }
    }
    return nullptr;
}

} // namespace

int32_t OsaTaskValueBody(OsaCall *call) {
    const TaskValueMethod *method = TaskValueMethodOf(call->slot);
    uint64_t id;
    if (!method || !OsaMemberAsUint64(call->params, method->idMember, &id)) {
        return OSA_STATUS_FAILED;
    }
    bool switchOn = false;
    if (method->valueSwitch.name) {
        int32_t switchValue = 0;
        if (!json_object_get_int32(call->params, method->valueSwitch.name, &switchValue) &&
            method->valueSwitch.required) {
            return OSA_STATUS_FAILED;
        }
        switchOn = switchValue != 0;
    }
    ValueEncoding encoding = switchOn ? method->encodingOn : method->encodingOff;
    OSA_Value value{};
    value.type = switchOn ? method->presetOn : method->presetOff;
    // AddressSpaceNameGet's slot type is this function type under another name.
    int32_t status = OsaMethodSlotCall<OSA_TaskValueFn>(call, id, &value);
    if (status == 0) {
        status = OsaStatusAfterAdd(status,
                                   ValueAdd(call->result, method->resultMember, encoding, &value));
    }
    // A text the slot handed over is freed whatever the status.
    if (EncodingIsText(encoding, &value)) {
        gen_free(value.value.text);
    }
    return status;
}

// TaskLsoGet and TaskTksaGet: a task attribute (0 when missing) in, a 64-bit value out, under
// "offset" and "value".
int32_t OsaTaskAttributeValueBody(OsaCall *call) {
    const char *resultMember = call->slot == OsaSlot::TaskLsoGet ? OsaKey::offset : OsaKey::value;
    uint64_t taskId;
    if (!TaskIdRead(call->params, &taskId)) {
        return OSA_STATUS_FAILED;
    }
    uint64_t taskAttribute = 0;
    json_object_get_uint64(call->params, OsaKey::taskAttribute, &taskAttribute);
    OSA_Value value{};
    value.type = OSA_VALUE_INT64;
    int32_t status =
        OsaMethodSlotCall<OSA_TaskAttributeValueFn>(call, taskId, taskAttribute, &value);
    if (status == 0) {
        status = OsaStatusAfterAdd(
            status, json_object_add_uint64(call->result, resultMember, OsaValueBits(&value)));
    }
    return status;
}

// ---- Memory access, registers, translation ----

// TaskMemoryAccessSetup and TaskMemoryAccessRestore; count and size go on as their low 32 bits.
int32_t OsaTaskMemoryAccessBody(OsaCall *call) {
    uint64_t taskId;
    int32_t memorySpace;
    uint64_t address;
    int64_t count;
    int64_t size;
    int32_t read;
    const JsonValue *p = call->params;
    if (!TaskIdRead(p, &taskId) || !json_object_get_int32(p, OsaKey::memorySpace, &memorySpace) ||
        !OsaMemberAsUint64(p, OsaKey::address, &address) ||
        !json_object_get_int64(p, OsaKey::count, &count) ||
        !json_object_get_int64(p, OsaKey::size, &size) ||
        !json_object_get_int32(p, OsaKey::read, &read)) {
        return OSA_STATUS_FAILED;
    }
    return OsaMethodSlotCall<OSA_TaskMemoryAccessFn>(call, taskId, memorySpace, address,
                                                     int32_t(count), int32_t(size), read);
}

int32_t OsaTaskRegisterReadBody(OsaCall *call) {
    uint64_t taskId;
    int32_t registerNumber;
    if (!TaskIdRead(call->params, &taskId) ||
        !json_object_get_int32(call->params, OsaKey::reg, &registerNumber)) {
        return OSA_STATUS_FAILED;
    }
    uint64_t value = 0;
    int32_t status =
        OsaSlotCall(call, OSA_ClientOpsTable.TaskRegisterRead, taskId, registerNumber, &value);
    if (status == 0) {
        status =
            OsaStatusAfterAdd(status, json_object_add_uint64(call->result, OsaKey::value, value));
    }
    return status;
}

int32_t OsaTaskRegisterWriteBody(OsaCall *call) {
    uint64_t taskId;
    int32_t registerNumber;
    uint64_t value;
    if (!TaskIdRead(call->params, &taskId) ||
        !json_object_get_int32(call->params, OsaKey::reg, &registerNumber) ||
        !OsaMemberAsUint64(call->params, OsaKey::value, &value)) {
        return OSA_STATUS_FAILED;
    }
    return OsaSlotCall(call, OSA_ClientOpsTable.TaskRegisterWrite, taskId, registerNumber, value);
}

int32_t OsaTaskAddressTranslateBody(OsaCall *call) {
    uint64_t taskId;
    int32_t memorySpace;
    uint64_t address;
    const JsonValue *p = call->params;
    if (!TaskIdRead(p, &taskId) || !json_object_get_int32(p, OsaKey::memorySpace, &memorySpace) ||
        !OsaMemberAsUint64(p, OsaKey::address, &address)) {
        return OSA_STATUS_FAILED;
    }
    // Kept in the context for the module, which asks for it while translating.
    call->context->wantPhysicalAddress = OsaInt32NonZero(p, OsaKey::wantPhysicalAddress);
    int32_t toTask = OsaInt32OrDefault(p, OsaKey::fromTask, 1) == 0 ? 1 : 0;
    OSA_Value value{};
    value.type = OSA_VALUE_WORDS64;
    int32_t status = OsaSlotCall(call, OSA_ClientOpsTable.TaskAddressTranslate, taskId,
                                 &memorySpace, address, toTask, &value);
    if (status == 0) {
        bool added = json_object_add_int32(call->result, OsaKey::memorySpace, memorySpace) &&
                     json_object_add_uint64(call->result, OsaKey::address, OsaValueBits(&value));
        status = OsaStatusAfterAdd(status, added);
    }
    return status;
}

// ---- The running task, sections, the poll ----

int32_t OsaCurrentTaskGetBody(OsaCall *call) {
    OSA_ServiceCntx *context = call->context;
    const JsonValue *p = call->params;
    int32_t checkInKernel;
    if (!json_object_get_int32(p, OsaKey::checkInKernel, &checkInKernel)) {
        return OSA_STATUS_FAILED;
    }
    OsaContextFlagPut(context, OSA_FLAG_SKIP_IN_KERNEL_CHECK, checkInKernel == 0);
    int64_t coreId;
    // The host counts cores from 1.
    uint64_t core = json_object_get_int64(p, OsaKey::coreId, &coreId)
                        ? uint64_t(coreId) - 1
                        : OsaHostCoreIdGet(context, OSA_NO_CORE);
    OsaCpuModeCacheSet(context, core, OsaInt32OrDefault(p, OsaKey::coreInUserMode, 0));
    uint64_t taskId = 0;
    int32_t status = OsaSlotCall(call, OSA_ClientOpsTable.CurrentTaskGet, core, &taskId);
    if (status == 0) {
        status =
            OsaStatusAfterAdd(status, json_object_add_uint64(call->result, OsaKey::taskId, taskId));
    }
    return status;
}

int32_t OsaTaskRelocatableGetBody(OsaCall *call) {
    uint64_t taskId;
    if (!TaskIdRead(call->params, &taskId)) {
        return OSA_STATUS_FAILED;
    }
    // text, rodata, data, bss, extra: slot order and member order alike.
    const char *const names[] = {OsaKey::text, OsaKey::rodata, OsaKey::data, OsaKey::bss,
                                 OsaKey::extra};
    OSA_Value sections[5] = {};
    for (OSA_Value &section : sections) {
        section.type = OSA_VALUE_WORDS64;
    }
    int32_t status = OsaSlotCall(call, OSA_ClientOpsTable.TaskRelocatableGet, taskId, &sections[0],
                                 &sections[1], &sections[2], &sections[3], &sections[4]);
    if (status == 0) {
        for (int i = 0; i < 5; i++) {
            status = OsaStatusAfterAdd(
                status, json_object_add_uint64(call->result, names[i], OsaValueBits(&sections[i])));
        }
    }
    return status;
}

namespace {

// Adds the named sections, file by file; a file that claims sections it does not hand over
// makes the status 1 and adds nothing for that file.
int32_t NamedSectionsAdd(JsonValue *result, const OSA_SymTabInfo *info, int32_t status) {
    int32_t count = info->count;
    status = OsaStatusAfterAdd(status, OsaArrayAddInt32s(result, OsaKey::namedSectionCounts,
                                                         info->namedSectionCounts, count));
    JsonValue *names = json_new_array();
    JsonValue *offsets = json_new_array();
    for (int32_t i = 0; i < count; i++) {
        int32_t sections = info->namedSectionCounts[i];
        char *const *fileNames = info->namedSectionNames ? info->namedSectionNames[i] : nullptr;
        const OSA_Value *fileOffsets =
            info->namedSectionOffsets ? info->namedSectionOffsets[i] : nullptr;
        if (sections > 0 && (!fileNames || !fileOffsets)) {
            status = OSA_STATUS_FAILED;
            continue;
        }
        int64_t n = sections > 0 ? sections : 0;
        JsonValue *fileNameArray = OsaArrayNewStrings(fileNames, n);
        JsonValue *fileOffsetArray = OsaArrayNewValues(fileOffsets, n);
        if (!fileNameArray || !json_array_append(names, fileNameArray)) {
            json_free(fileNameArray);
            status = OSA_STATUS_FAILED;
        }
        if (!fileOffsetArray || !json_array_append(offsets, fileOffsetArray)) {
            json_free(fileOffsetArray);
            status = OSA_STATUS_FAILED;
        }
    }
    if (!json_object_add(result, OsaKey::namedSectionNames, names)) {
        json_free(names);
        status = OSA_STATUS_FAILED;
    }
    if (!json_object_add(result, OsaKey::namedSectionOffsets, offsets)) {
        json_free(offsets);
        status = OSA_STATUS_FAILED;
    }
    return status;
}

int32_t SymTabAdd(JsonValue *result, const OSA_SymTabInfo *info, int32_t status) {
    int32_t count = info->count;
    status = OsaStatusAfterAdd(status, json_object_add_int32(result, OsaKey::count, count));
    status = OsaStatusAfterAdd(status,
                               OsaArrayAddStrings(result, OsaKey::fileName, info->fileName, count));
    status = OsaStatusAfterAdd(status, OsaArrayAddInt32s(result, OsaKey::mask, info->mask, count));
    const char *const sectionNames[] = {OsaKey::text, OsaKey::rodata, OsaKey::data, OsaKey::bss,
                                        OsaKey::extra};
    const OSA_Value *const sections[] = {info->text, info->rodata, info->data, info->bss,
                                         info->extra};
    for (int i = 0; i < 5; i++) {
        status = OsaStatusAfterAdd(status,
                                   OsaArrayAddValues(result, sectionNames[i], sections[i], count));
    }
    if (info->namedSectionCounts) {
        status = NamedSectionsAdd(result, info, status);
    }
    return status;
}

// Everything the slot handed over in the record, file by file, then the record's arrays.
void SymTabFree(OSA_SymTabInfo *info) {
    for (int32_t i = 0; i < info->count; i++) {
        if (info->fileName) {
            gen_free(info->fileName[i]);
        }
        if (info->namedSectionOffsets) {
            gen_free(info->namedSectionOffsets[i]);
        }
        if (info->namedSectionNames && info->namedSectionNames[i]) {
            int32_t sections = info->namedSectionCounts ? info->namedSectionCounts[i] : 0;
            for (int32_t j = 0; j < sections; j++) {
                gen_free(info->namedSectionNames[i][j]);
            }
            gen_free(info->namedSectionNames[i]);
        }
    }
    gen_free(info->fileName);
    gen_free(info->mask);
    gen_free(info->text);
    gen_free(info->rodata);
    gen_free(info->data);
    gen_free(info->bss);
    gen_free(info->extra);
    gen_free(info->namedSectionCounts);
    gen_free(info->namedSectionNames);
    gen_free(info->namedSectionOffsets);
}

} // namespace

int32_t OsaTaskSymTabGetBody(OsaCall *call) {
    uint64_t taskId;
    if (!TaskIdRead(call->params, &taskId)) {
        return OSA_STATUS_FAILED;
    }
    const char *kernelExecName = nullptr;
    json_object_get_string(call->params, OsaKey::kernelExecName, &kernelExecName);
    OSA_SymTabInfo info{};
    int32_t status =
        OsaSlotCall(call, OSA_ClientOpsTable.TaskSymTabGet, taskId, kernelExecName, &info);
    if (status == 0) {
        status = SymTabAdd(call->result, &info, status);
    }
    SymTabFree(&info);
    return status;
}

int32_t OsaPollBody(OsaCall *call) {
    return OsaSlotCall(call, OSA_ClientOpsTable.Poll);
}
