/* The microbit board's memory (nRF51): code in its flash at 0, data in its 16 KiB of RAM;
 * a main stack of 1 KiB leaves room for the application's tasks. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 16K
}
rimu_main_stack_bytes = 0x400;
