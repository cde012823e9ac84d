/* Memory layout of the test kernel on the emulated board: code in FLASH, data in RAM. */
ENTRY(rimu_cpu_reset_handler)

/* The board's FLASH and RAM (firmware/boards/<board>/, on the linker's search path). */
INCLUDE rimu_memory.ld

SECTIONS
{
    .reset : {
        rimu_reset_begin = .;
        KEEP(*(.reset.vectors))
        KEEP(*(.reset))
        rimu_reset_end = .;
    } > FLASH
    .text : {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH
    /* Boot code outside the reset section, the assembly first so that the begin label is at
     * no function with debug information. A build that names its range gets the labels (text
     * symbols without debug information) by asking for them (ld -u NAME). */
    .boottext : {
        PROVIDE(__zarnbegin_ROM_boottext = .);
        PROVIDE(___zarnbegin_ROM_boottext = .);
        KEEP(*(.boottext))
        KEEP(*(.boottext.*))
        PROVIDE(__zarnend_ROM_boottext = .);
        PROVIDE(___zarnend_ROM_boottext = .);
    } > FLASH
    .ARM.exidx : { *(.ARM.exidx*) } > FLASH
    .data : {
        . = ALIGN(8);
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(8);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);
    /* The thread-local data image: initialised part copied by __c_tls_init, then the zeroed
     * part (a .tbss section takes no room of its own). Its labels are plain addresses, not
     * thread-local symbols, so that a debugger reads them as such. */
    .tdata : {
        . = ALIGN(8);
        *(.tdata .tdata.*)
    } > RAM AT > FLASH
    .tbss : { *(.tbss .tbss.*) } > RAM
    .tbss_room (NOLOAD) : {
        . = . + SIZEOF(.tbss);
        . = ALIGN(8);
    } > RAM
    rimu_tls_start = ABSOLUTE(ADDR(.tdata));
    rimu_tdata_end = ABSOLUTE(ADDR(.tdata) + SIZEOF(.tdata));
    rimu_tdata_load = LOADADDR(.tdata);
    rimu_tls_end = ABSOLUTE(ADDR(.tbss_room) + SIZEOF(.tbss_room));
    .bss (NOLOAD) : {
        . = ALIGN(8);
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > RAM
    /* The linker's stack section: the idle task's stack and the main stack. */
    .stack (NOLOAD) : {
        . = ALIGN(8);
        rimu_stack_begin = .;
        KEEP(*(.stack_idle))
        __main_stack_start = .;
        . += rimu_main_stack_bytes; /* the board's (rimu_memory.ld) */
        __main_stack_end = .;
        rimu_stack_end = .;
    } > RAM
}
