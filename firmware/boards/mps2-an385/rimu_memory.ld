/* The mps2-an385 board's memory as the test kernel uses it: code at 0, data in RAM. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 4M
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 4M
}
/* The main stack: the handlers and the start-up code. */
rimu_main_stack_bytes = 0x1000;
