/* The exception-frame fixture of the unwinder's table test: an entry function that calls
 * fixture_interrupted, which an exception interrupts at fixture_interrupted_here (its return
 * address saved on its stack), and a handler stopped at its first instruction with EXC_RETURN
 * in lr. Thumb-1 only, so that one source serves every M profile. Each function starts on
 * its own 8 bytes: the assembler's debug information gives a function's range from its
 * address with the Thumb bit, one byte into the next function were they adjacent. */
    .syntax unified
    .thumb
    .text

    .global fixture_start
    .type fixture_start, %function
    .thumb_func
fixture_start:
    .cfi_startproc
    .cfi_undefined lr
    bl fixture_interrupted
    .global fixture_start_return
fixture_start_return:
    b fixture_start_return
    .cfi_endproc
    .size fixture_start, . - fixture_start

    .balign 8
    .global fixture_interrupted
    .type fixture_interrupted, %function
    .thumb_func
fixture_interrupted:
    .cfi_startproc
    push {r4, lr}
    .cfi_def_cfa_offset 8
    .cfi_offset r4, -8
    .cfi_offset lr, -4
    .global fixture_interrupted_here
fixture_interrupted_here:
    nop
    pop {r4, pc}
    .cfi_endproc
    .size fixture_interrupted, . - fixture_interrupted

    .balign 8
    .global fixture_handler
    .type fixture_handler, %function
    .thumb_func
fixture_handler:
    .cfi_startproc
    nop
    bx lr
    .cfi_endproc
    .size fixture_handler, . - fixture_handler
