# The programs outside the compiler that the test kernel, the GDB bridge's suites and the host
# tools' checks run, looked up once under one name each (empty with -NOTFOUND where missing;
# tools/setup.sh installs them):
#   RIMU_ARM_GCC        arm-none-eabi-gcc, the test kernel's and the fixtures' cross compiler
#   RIMU_QEMU_ARM       qemu-system-arm, the emulated Cortex-M board
#   RIMU_GDB_MULTIARCH  gdb-multiarch, the GDB that runs the bridge
#   RIMU_TIMEOUT        timeout, which bounds every emulator and GDB run
find_program(RIMU_ARM_GCC arm-none-eabi-gcc)
find_program(RIMU_QEMU_ARM qemu-system-arm)
find_program(RIMU_GDB_MULTIARCH gdb-multiarch)
find_program(RIMU_TIMEOUT timeout)
