// Message, question, configuration-file, target-status and CPU-mode host services.
#include "os_aware/osa_services.h"

int32_t OSA_Service_MessageDisplay(OSA_ServiceCntx * /*context*/, int32_t /*messageType*/,
                                   const char * /*format*/, ...) {
    return 1;
}
int32_t OSA_Service_YesNoChoose(OSA_ServiceCntx * /*context*/, int32_t * /*choice*/,
                                const char * /*format*/, ...) {
    return 1;
}
int32_t OSA_Service_ConfigFileSearch(OSA_ServiceCntx * /*context*/, const char * /*fileName*/,
                                     uint64_t /*permission*/, int32_t /*onlySearchDistDir*/,
                                     char ** /*filePath*/) {
    return 1;
}
int32_t OSA_Service_TargetStatus(OSA_ServiceCntx * /*context*/, int32_t * /*status*/) {
    return 1;
}
int32_t OSA_Service_CpuModeGet(OSA_ServiceCntx * /*context*/, uint64_t /*core*/) {
    return 1;
}
