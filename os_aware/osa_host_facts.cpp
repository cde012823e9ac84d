// Context blocks and texts, facts of the target and host, host version and debug mode.
#include "os_aware/osa_services.h"

int32_t OsaMemAlloc(OSA_ServiceCntx * /*context*/, uint64_t /*size*/, void ** /*block*/) {
    return 1;
}
int32_t OsaMemFree(OSA_ServiceCntx * /*context*/, void * /*block*/) {
    return 1;
}
char *OsaStrDup(OSA_ServiceCntx * /*context*/, const char * /*text*/) {
    return nullptr;
}
char *OsaStrAppend(OSA_ServiceCntx * /*context*/, char * /*text*/, const char * /*separator*/,
                   const char * /*addition*/) {
    return nullptr;
}
uint64_t OsaHostCoreIdGet(OSA_ServiceCntx * /*context*/, uint64_t /*defaultCore*/) {
    return 1;
}
bool OsaShowHiddenCheck(OSA_ServiceCntx * /*context*/) {
    return false;
}
int64_t OsaFirstCoreIdOffsetGet(OSA_ServiceCntx * /*context*/) {
    return 1;
}
const uint64_t *OsaCoreListGet(OSA_ServiceCntx * /*context*/, uint64_t * /*count*/) {
    return nullptr;
}
uint64_t OsaCoreCountGet(OSA_ServiceCntx * /*context*/) {
    return 1;
}
int64_t OsaCoreIndexGet(OSA_ServiceCntx * /*context*/, uint64_t /*core*/) {
    return 1;
}
bool OsaUnifiedMcOsaCheck(OSA_ServiceCntx * /*context*/) {
    return false;
}
bool OsaMcIsFrozenCheck(OSA_ServiceCntx * /*context*/) {
    return false;
}
bool OsaSingleOsaEntryCheck(OSA_ServiceCntx * /*context*/) {
    return false;
}
bool OsaPhysicalAddressWanted(OSA_ServiceCntx * /*context*/) {
    return false;
}
void OsaCpuModeCacheClear(OSA_ServiceCntx * /*context*/) {}
uint64_t OsaRequestTaskGet(OSA_ServiceCntx * /*context*/, uint64_t * /*core*/) {
    return 1;
}
bool OsaRequestStringGet(OSA_ServiceCntx * /*context*/, const char * /*name*/,
                         const char ** /*value*/) {
    return false;
}
bool OsaRequestUint64Get(OSA_ServiceCntx * /*context*/, const char * /*name*/,
                         uint64_t * /*value*/) {
    return false;
}
bool OsaRequestInt64Get(OSA_ServiceCntx * /*context*/, const char * /*name*/, int64_t * /*value*/) {
    return false;
}
bool OsaRequestInt32Get(OSA_ServiceCntx * /*context*/, const char * /*name*/, int32_t * /*value*/) {
    return false;
}
bool OsaRequestUint32Get(OSA_ServiceCntx * /*context*/, const char * /*name*/,
                         uint32_t * /*value*/) {
    return false;
}
int32_t OsaMinorCpuTypeGet(OSA_ServiceCntx * /*context*/, int32_t /*index*/) {
    return 1;
}
bool OsaCpuFamilyCheck(OSA_ServiceCntx * /*context*/, int32_t /*majorCpuType*/,
                       const int32_t * /*families*/) {
    return false;
}
uint64_t OsaAddressSignExtend(OSA_ServiceCntx * /*context*/, uint64_t /*address*/) {
    return 1;
}
int32_t OsaHostVersionGet(OSA_ServiceCntx * /*context*/, int32_t * /*minor*/, int32_t * /*micro*/) {
    return 1;
}
int32_t OsaDebugModeGet(OSA_ServiceCntx * /*context*/) {
    return 1;
}
