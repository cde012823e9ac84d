// A kernel module that supports no method, for the suites that test the framework alone.
#include "os_aware/command_registry/osa_ops.h"

#include <cstring>

void OsaModuleRegister(int, char **) {
    std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
}
