// The object-list handlers: ObjectListInit, ObjectListCleanup, ObjectListNext, ObjectListAttribute.
#include "os_aware/command_handlers/osa_handler_common.h"
#include "os_aware/command_handlers/osa_handler_keys.h"
#include "os_aware/command_handlers/osa_handlers.h"
#include "base/gen.h"

namespace {

// The object type and the optional parent whose sub-list is walked.
struct ObjectListTarget {
    int32_t objType;
    OSA_ParentObject parent;
    OSA_ParentObject *parentOrNone; // &parent, or absent when no parent is named
};

// The parent rule: "objTypeId" is required; a "parentObjTypeId" other than -1 names a parent,
// which then needs its "parentObjId"; "parentObjListId" is -1 when not given.
bool ObjectListTargetRead(const JsonValue *params, ObjectListTarget *target) {
    if (!json_object_get_int32(params, OsaKey::objTypeId, &target->objType)) {
        return false;
    }
    target->parentOrNone = nullptr;
    int32_t parentType;
    if (!json_object_get_int32(params, OsaKey::parentObjTypeId, &parentType) || parentType == -1) {
        return true;
    }
    OSA_ParentObject &parent = target->parent;
    if (!OsaMemberAsUint64(params, OsaKey::parentObjId, &parent.parentObjId)) {
        return false;
    }
    parent.parentObjTypeId = parentType;
    parent.parentObjListId = OsaInt32OrDefault(params, OsaKey::parentObjListId, -1);
    target->parentOrNone = &parent;
    return true;
}

} // namespace

int32_t OsaObjectListInitBody(OsaCall *call) {
    ObjectListTarget target;
    if (!ObjectListTargetRead(call->params, &target)) {
        return OSA_STATUS_FAILED;
    }
    OSA_ServiceCntx *context = call->context;
    context->showAllObjects = OsaInt32NonZero(call->params, OsaKey::showAllObjects);
    context->kernelInfo.showObjectNumber = 1; // the module clears it when it numbers nothing
    int32_t status =
        OsaSlotCall(call, OSA_ClientOpsTable.ObjectListInit, target.objType, target.parentOrNone);
    bool added = json_object_add_int32(call->result, OsaKey::showObjectNumber,
                                       context->kernelInfo.showObjectNumber);
    return OsaStatusAfterAdd(status, added);
}

// ObjectListCleanup and ObjectListNext: the object type and parent, nothing back.
int32_t OsaObjectListStepBody(OsaCall *call) {
    ObjectListTarget target;
    if (!ObjectListTargetRead(call->params, &target)) {
        return OSA_STATUS_FAILED;
    }
    return OsaMethodSlotCall<OSA_ObjectListFn>(call, target.objType, target.parentOrNone);
}

namespace {

// The value types the host asks for as integers; every other one comes as a text.
const int32_t kIntegerValueTypes[] = {
    OSA_VALUE_INT8,   OSA_VALUE_UINT8,   OSA_VALUE_INT16, OSA_VALUE_UINT16, OSA_VALUE_INT32,
    OSA_VALUE_UINT32, OSA_VALUE_WORDS64, OSA_VALUE_INT64, OSA_VALUE_UINT64,
};

bool ValueTypeIsInteger(int32_t valueType) {
    for (int32_t integerType : kIntegerValueTypes) {
        if (valueType == integerType) {
            return true;
        }
    }
    return false;
}

} // namespace

int32_t OsaObjectListAttributeBody(OsaCall *call) {
    ObjectListTarget target;
    int32_t attributeId;
    int32_t valueType;
    if (!ObjectListTargetRead(call->params, &target) ||
        !json_object_get_int32(call->params, OsaKey::objAtrId, &attributeId) ||
        !json_object_get_int32(call->params, OsaKey::valueType, &valueType)) {
        return OSA_STATUS_FAILED;
    }
    OSA_Value value{};
    value.type = ValueTypeIsInteger(valueType) ? OSA_VALUE_UINT64 : OSA_VALUE_TEXT;
    int32_t status = OsaSlotCall(call, OSA_ClientOpsTable.ObjectListAttribute, target.objType,
                                 target.parentOrNone, attributeId, &value);
    // The slot may change the type code; what it left decides how the value travels.
    bool isText = OsaValueHoldsText(&value);
    if (status == 0) {
        bool added = isText ? OsaTextAdd(call->result, OsaKey::objAtrValue, value.value.text)
                            : json_object_add_uint64(call->result, OsaKey::objAtrValue,
                                                     OsaValueBits(&value));
        status = OsaStatusAfterAdd(status, added);
    }
    if (isText) {
        gen_free(value.value.text);
    }
    return status;
}
