// Register and memory host services and the convenience reads and writes of target memory.
#include "os_aware/osa_services.h"

int32_t OSA_Service_RegisterRead(OSA_ServiceCntx * /*context*/, uint64_t /*core*/,
                                 uint64_t /*registerNumber*/, int32_t /*width*/,
                                 int64_t * /*value*/, bool /*fromDebugger*/, uint64_t /*taskId*/) {
    return 1;
}
int32_t OSA_Service_RegisterWrite(OSA_ServiceCntx * /*context*/, uint64_t /*core*/,
                                  uint64_t /*registerNumber*/, int32_t /*width*/,
                                  uint64_t /*value*/, bool /*forMemoryAccess*/,
                                  bool /*fromDebugger*/, uint64_t /*taskId*/) {
    return 1;
}
int32_t OSA_Service_ThreadRegisterRead(OSA_ServiceCntx * /*context*/, uint64_t /*threadId*/,
                                       uint64_t /*registerNumber*/, int64_t * /*value*/) {
    return 1;
}
int32_t OSA_Service_ThreadRegisterWrite(OSA_ServiceCntx * /*context*/, uint64_t /*threadId*/,
                                        uint64_t /*registerNumber*/, uint64_t /*value*/) {
    return 1;
}
int32_t OSA_Service_MemoryRead(OSA_ServiceCntx * /*context*/, int32_t /*memorySpace*/,
                               uint64_t /*address*/, uint64_t /*count*/, uint64_t /*unitSize*/,
                               void * /*buffer*/, uint64_t /*taskId*/) {
    return 1;
}
int32_t OSA_Service_MemoryWrite(OSA_ServiceCntx * /*context*/, int32_t /*memorySpace*/,
                                uint64_t /*address*/, uint64_t /*count*/, uint64_t /*unitSize*/,
                                const void * /*data*/) {
    return 1;
}
int32_t OSA_Service_MemoryPreFetch(OSA_ServiceCntx * /*context*/, int32_t /*memorySpace*/,
                                   uint64_t /*address*/, uint64_t /*count*/, uint64_t /*unitSize*/,
                                   uint64_t /*stride*/) {
    return 1;
}
char *OsaTargetStringRead(OSA_ServiceCntx * /*context*/, int32_t /*memorySpace*/,
                          uint64_t /*address*/, int32_t /*maxLength*/) {
    return nullptr;
}
int32_t OsaTargetScalarRead(OSA_ServiceCntx * /*context*/, uint64_t /*address*/, int32_t /*size*/,
                            int32_t /*memorySpace*/, uint64_t * /*value*/) {
    return 1;
}
int32_t OsaTargetFieldRead(OSA_ServiceCntx * /*context*/, uint64_t /*base*/,
                           const OSA_FieldLocation * /*field*/, int32_t /*memorySpace*/,
                           uint64_t * /*value*/) {
    return 1;
}
int32_t OsaTargetScalarWrite(OSA_ServiceCntx * /*context*/, uint64_t /*address*/, int32_t /*size*/,
                             int32_t /*memorySpace*/, uint64_t /*value*/) {
    return 1;
}
