/* The mps2-an505 board's memory as the test kernel uses it, in the secure state only: code in
 * the secure alias of SSRAM1, where the secure vector table starts (0x10000000), data in the
 * secure alias of SSRAM2 and SSRAM3. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x10000000, LENGTH = 4M
    RAM (rwx)  : ORIGIN = 0x38000000, LENGTH = 4M
}
/* The main stack: the handlers and the start-up code. */
rimu_main_stack_bytes = 0x1000;
