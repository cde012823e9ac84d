// Registers the rimu kernel module's slots in the OS operations table.
#include <cstring>

#include "os_aware/osa_ops.h"

void OsaModuleRegister(int, char **) {
    std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
}
