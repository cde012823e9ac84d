// The remaining handlers: notifications, module commands, GUI types, object queries, page tables,
// messages, memory regions and the event-log dump.
#include "os_aware/event_log/event_log.h"
#include "os_aware/command_handlers/osa_handler_common.h"
#include "os_aware/command_handlers/osa_handler_keys.h"
#include "os_aware/command_handlers/osa_handlers.h"
#include "base/gen.h"

int32_t OsaTargetNotifyBody(OsaCall *call) {
    int32_t notice;
    if (!json_object_get_int32(call->params, OsaKey::notice, &notice)) {
        return OSA_STATUS_FAILED;
    }
    OSA_ServiceCntx *context = call->context;
    const JsonValue *p = call->params;
    OsaContextFlagPut(context, OSA_FLAG_EXPLORER_IS_ACTIVE,
                      OsaInt32NonZero(p, OsaKey::explorerIsActive));
    OsaContextFlagPut(context, OSA_FLAG_TRAEC_IS_ACTIVE, OsaInt32NonZero(p, OsaKey::traecIsActive));
    OsaContextFlagPut(context, OSA_FLAG_WHOLE_TARGET_HALTED,
                      OsaInt32NonZero(p, OsaKey::wholeTargetHalted));
    return OsaSlotCall(call, OSA_ClientOpsTable.TargetNotify, notice);
}

// The slot may add members of its own to the result (the context's currentResponse); "return"
// follows them.
int32_t OsaCmdExecuteBody(OsaCall *call) {
    const char *command;
    if (!json_object_get_string(call->params, OsaKey::command, &command)) {
        return OSA_STATUS_FAILED;
    }
    return OsaSlotCall(call, OSA_ClientOpsTable.OsaCmd_Execute, command);
}

int32_t OsaGuiObjectCheckBody(OsaCall *call) {
    const JsonValue *p = call->params;
    const char *name;
    OSA_GuiObjectType in{};
    if (!json_object_get_string(p, OsaKey::objTypeName, &name) ||
        !json_object_get_int32(p, OsaKey::objTypeId, &in.objTypeId) ||
        !json_object_get_int32(p, OsaKey::visible, &in.visible)) {
        return OSA_STATUS_FAILED;
    }
    in.objTypeName = const_cast<char *>(name); // borrowed; the slot reads it only
    OSA_GuiObjectType out{nullptr, in.objTypeId, in.visible};
    int32_t status = OsaSlotCall(call, OSA_ClientOpsTable.GuiObjectCheck, &in, &out);
    if (status == 0) {
        bool added = OsaTextAdd(call->result, OsaKey::objTypeName,
                                out.objTypeName ? out.objTypeName : name) &&
                     json_object_add_int32(call->result, OsaKey::visible, out.visible);
        status = OsaStatusAfterAdd(status, added);
    }
    // A new name belongs to the handler; the request's own text does not.
    if (out.objTypeName != name) {
        gen_free(out.objTypeName);
    }
    return status;
}

namespace {

// The object that ObjectChangedCheck and LifeCycleCountsGet ask about; every member optional.
struct ObjectIdentity {
    int32_t objType;
    uint64_t objId;
    int32_t subObjType;
};

ObjectIdentity ObjectIdentityRead(const JsonValue *params) {
    ObjectIdentity identity{OsaInt32OrDefault(params, OsaKey::objTypeId, -1), 0,
                            OsaInt32OrDefault(params, OsaKey::subObjTypeId, -1)};
    OsaMemberAsUint64(params, OsaKey::objId, &identity.objId);
    return identity;
}

} // namespace

int32_t OsaObjectChangedCheckBody(OsaCall *call) {
    ObjectIdentity object = ObjectIdentityRead(call->params);
    OSA_Value changeMask{};
    changeMask.type = OSA_VALUE_UINT64;
    int32_t status = OsaSlotCall(call, OSA_ClientOpsTable.ObjectChangedCheck, object.objType,
                                 object.objId, object.subObjType, &changeMask);
    if (status == 0) {
        status = OsaStatusAfterAdd(status, json_object_add_uint64(call->result, OsaKey::changeMask,
                                                                  OsaValueBits(&changeMask)));
    }
    return status;
}

int32_t OsaLifeCycleCountsGetBody(OsaCall *call) {
    ObjectIdentity object = ObjectIdentityRead(call->params);
    OSA_Value count{};
    count.type = OSA_VALUE_UINT64;
    OSA_Value *lifeCycle = nullptr;
    int32_t status = OsaSlotCall(call, OSA_ClientOpsTable.LifeCycleCountsGet, object.objType,
                                 object.objId, object.subObjType, &count, &lifeCycle);
    if (status == 0) {
        uint64_t n = OsaValueBits(&count);
        bool added = json_object_add_uint64(call->result, OsaKey::count, n) &&
                     OsaArrayAddValues(call->result, OsaKey::lifeCycle, lifeCycle, int64_t(n));
        status = OsaStatusAfterAdd(status, added);
    }
    gen_free(lifeCycle);
    return status;
}

int32_t OsaPageTableGetBody(OsaCall *call) {
    uint64_t domainId = 0;
    OsaMemberAsUint64(call->params, OsaKey::domainId, &domainId);
    uint64_t *physicalLow = nullptr;
    uint64_t *virtualLow = nullptr;
    OSA_Value *regionSize = nullptr;
    uint64_t *addressSpaceId = nullptr;
    OSA_Value count{};
    count.type = OSA_VALUE_UINT64;
    int32_t status = OsaSlotCall(call, OSA_ClientOpsTable.PageTableGet, domainId, &physicalLow,
                                 &virtualLow, &regionSize, &addressSpaceId, &count);
    if (status == 0) {
        uint64_t c = OsaValueBits(&count);
        JsonValue *r = call->result;
        status = OsaStatusAfterAdd(status, json_object_add_uint64(r, OsaKey::count, c));
        status = OsaStatusAfterAdd(
            status, OsaArrayAddUint64s(r, OsaKey::physLowArray, physicalLow, int64_t(c)));
        status = OsaStatusAfterAdd(
            status, OsaArrayAddUint64s(r, OsaKey::virtLowArray, virtualLow, int64_t(c)));
        status = OsaStatusAfterAdd(
            status, OsaArrayAddValues(r, OsaKey::regionSize, regionSize, int64_t(c)));
        status = OsaStatusAfterAdd(
            status, OsaArrayAddUint64s(r, OsaKey::aidArray, addressSpaceId, int64_t(c)));
    }
    gen_free(physicalLow);
    gen_free(virtualLow);
    gen_free(regionSize);
    gen_free(addressSpaceId);
    return status;
}

int32_t OsaMessageInjectBody(OsaCall *call) {
    const JsonValue *p = call->params;
    int32_t objType;
    uint64_t objId;
    const char *message;
    if (!json_object_get_int32(p, OsaKey::objTypeId, &objType) ||
        !OsaMemberAsUint64(p, OsaKey::objId, &objId) ||
        !json_object_get_string(p, OsaKey::message, &message)) {
        return OSA_STATUS_FAILED;
    }
    return OsaSlotCall(call, OSA_ClientOpsTable.MessageInject, objType, objId, message);
}

namespace {

// One array member per region field, in the order the host reads them.
struct RegionField {
    const char *name;
    uint64_t OSA_MemoryRegion::*field;
};

const RegionField kRegionFields[] = {
    {OsaKey::beginArray, &OSA_MemoryRegion::begin},
    {OsaKey::physicalBeginArray, &OSA_MemoryRegion::physicalBegin},
    {OsaKey::endArray, &OSA_MemoryRegion::end},
    {OsaKey::physicalEndArray, &OSA_MemoryRegion::physicalEnd},
    {OsaKey::attributesArray, &OSA_MemoryRegion::attributes},
};

int32_t RegionsAdd(JsonValue *result, const OSA_MemoryRegion *regions, int32_t n, int32_t status) {
    if (!regions) {
        return OSA_STATUS_FAILED; // regions counted but not handed over
    }
    uint64_t *values = static_cast<uint64_t *>(gen_alloc(size_t(n), sizeof *values));
    for (const RegionField &field : kRegionFields) {
        for (int32_t i = 0; i < n; i++) {
            values[i] = regions[i].*field.field;
        }
        status = OsaStatusAfterAdd(status, OsaArrayAddUint64s(result, field.name, values, n));
    }
    gen_free(values);
    return status;
}

} // namespace

int32_t OsaKernelMemoryRegionsGetBody(OsaCall *call) {
    int32_t numRegions = 0;
    OSA_MemoryRegion *regions = nullptr;
    int32_t status =
        OsaSlotCall(call, OSA_ClientOpsTable.KernelMemoryRegionsGet, &numRegions, &regions);
    if (status == 0) {
        status = OsaStatusAfterAdd(
            status, json_object_add_int32(call->result, OsaKey::numRegions, numRegions));
        if (numRegions > 0) {
            status = RegionsAdd(call->result, regions, numRegions, status);
        }
    }
    gen_free(regions);
    return status;
}

// Needs no kernel module and no context: a "context" member is ignored.
JsonValue *OsaHandleHistoryLogDump(JsonValue *params) {
    const char *dirPath;
    if (json_object_get_string(params, OsaKey::dirPath, &dirPath)) {
        EventLogDumpHistory(dirPath);
    }
    uint64_t bufferSize = ~uint64_t(0);
    json_object_get_uint64(params, OsaKey::bufferSize, &bufferSize);
    if (bufferSize != ~uint64_t(0)) {
        EventLogSetHistorySize(size_t(bufferSize));
    }
    JsonValue *result = json_new_object();
    json_object_add_int32(result, OsaKey::ret, 0);
    return result;
}
