// The plugin executable: plugin mode without arguments, record playback with -file.
#include "os_aware/transport/osa_process.h"

int main(int argc, char **argv) {
    return OsaProcessRun(argc, argv);
}
