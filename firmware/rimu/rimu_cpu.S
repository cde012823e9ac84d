/* Armv7-M and Armv8-M Mainline entry points of the rimu test kernel (Cortex-M3, M4F, M33):
 * vectors, reset, context switch, interrupt and fault entry, floating-point ownership trap and
 * the semihosting exit. The processor and its floating-point unit come from the compiler's
 * options; RIMU_CORE_HAS_FPU and RIMU_CORE_HAS_PSPLIM select what the core has. */
#include "rimu_cpu_layout.h"

    .syntax unified
    .thumb
    .cfi_sections .debug_frame

/* The frame scheme's floating-point part of contexts: on cores with a floating-point unit. */
#define RIMU_CTX_HAS_FP (!RIMU_FP_OWNER && RIMU_CORE_HAS_FPU)

/* ---- Vector table and reset: the boot section -------------------------------------- */
    .section .reset.vectors, "a", %progbits
    .global rimu_cpu_vectors
    .type rimu_cpu_vectors, %object
rimu_cpu_vectors:
    .word __main_stack_end
    .word rimu_cpu_reset_handler
    .word rimu_cpu_unhandled            /* NMI */
    .word rimu_cpu_hardfault_handler
    .word rimu_cpu_hardfault_handler    /* MemManage: not enabled, escalates to HardFault */
    .word rimu_cpu_hardfault_handler    /* BusFault: not enabled, escalates to HardFault */
    .word rimu_cpu_usagefault_handler
    .word 0, 0, 0, 0
    .word rimu_kernel_svc
    .word rimu_cpu_unhandled            /* DebugMonitor */
    .word 0
    .word rimu_cpu_pendsv_handler
    .word rimu_cpu_systick_handler
    .rept 32
    .word rimu_cpu_unhandled
    .endr
    .size rimu_cpu_vectors, . - rimu_cpu_vectors

    .section .reset, "ax", %progbits

/* Runs before the C start-up: data and bss are not initialised yet. */
    .global rimu_cpu_reset_handler
    .type rimu_cpu_reset_handler, %function
    .thumb_func
rimu_cpu_reset_handler:
    .cfi_startproc
    .cfi_undefined lr
    bl rimu_stop_startup
    bl rimu_cpu_boot_early
    ldr r0, =__data_load
    ldr r1, =__data_start
    ldr r2, =__data_end
1:  cmp r1, r2
    bhs 2f
    ldr r3, [r0], #4
    str r3, [r1], #4
    b 1b
2:  ldr r1, =__bss_start
    ldr r2, =__bss_end
    movs r3, #0
3:  cmp r1, r2
    bhs 4f
    str r3, [r1], #4
    b 3b
4:
#if RIMU_TLS
    bl __c_tls_init
#endif
    bl main
    bl rimu_cpu_exit
    .cfi_endproc
    .size rimu_cpu_reset_handler, . - rimu_cpu_reset_handler

    .ltorg

/* ---- Boot code: its own section, outside the reset section --------------------------- */
    .section .boottext, "ax", %progbits

/* Early board set-up, still before data and bss are initialised (none on the emulated board):
 * it passes the boot-code stop point. A procedure of its own, so that neither frame at the
 * stop has a start-up procedure's name and only the section's range tells a debugger. */
    .global rimu_cpu_boot_early
    .type rimu_cpu_boot_early, %function
    .thumb_func
rimu_cpu_boot_early:
    .cfi_startproc
    push {r3, lr}
    .cfi_def_cfa_offset 8
    .cfi_offset r3, -8
    .cfi_offset lr, -4
    bl rimu_stop_boot_text
    pop {r3, pc}
    .cfi_endproc
    .size rimu_cpu_boot_early, . - rimu_cpu_boot_early

/* ---- Context switch ------------------------------------------------------------------- */
    .text

/* Saves the preempted task's context below its exception frame on the process stack.
 * In: r2 = PSP, lr = EXC_RETURN. Out: r2 = the new stack_last. Uses r3. */
    .macro SAVE_CONTEXT
#if RIMU_CTX_HAS_FP
    tst lr, #RIMU_EXC_RETURN_BASIC_FRAME
    /* A frame with a floating-point part: copy the stacked xPSR into the frame's reserved
     * word. A debugger's kernel module tests the alignment word (xPSR bit 9) in the word just
     * below the stack pointer it computes from the context, and in such a frame that is the
     * reserved word, which the processor never writes: with the copy there the module's
     * stack pointer is the physical one, with or without the alignment word. */
    itt eq
    ldreq r3, [r2, #RIMU_FRAME_OFFSET(RIMU_CTX_XPSR)]
    streq r3, [r2, #RIMU_FRAME_OFFSET(RIMU_CTX_RESERVED)]
#endif
    stmdb r2!, {r4-r11}
#if RIMU_CTX_HAS_FP
    /* s16-s31; storing them also makes the processor write the lazily reserved s0-s15 and
     * FPSCR into the frame. */
    it eq
    vstmdbeq r2!, {s16-s31}
#endif
    str lr, [r2, #-4]!          /* EXC_RETURN, word RIMU_CTX_EXC_RETURN */
    .endm

/* In: r2 = stack_last. Out: lr = EXC_RETURN, r4-r11 (and s16-s31) restored, PSP set. */
    .macro RESTORE_CONTEXT
    ldr lr, [r2], #4
#if RIMU_CTX_HAS_FP
    tst lr, #RIMU_EXC_RETURN_BASIC_FRAME
    it eq
    vldmiaeq r2!, {s16-s31}
#endif
    ldmia r2!, {r4-r11}
    msr psp, r2
    .endm

    .global rimu_cpu_pendsv_handler
    .type rimu_cpu_pendsv_handler, %function
    .thumb_func
rimu_cpu_pendsv_handler:
#if RIMU_OPTIONAL_SYMBOLS
    .global rimu_cpu_pendsv_enter
    .type rimu_cpu_pendsv_enter, %function
rimu_cpu_pendsv_enter:
#endif
    cpsid i     /* a tick arriving now must not pend a second switch */
    ldr r1, =rimu_kernel_running_task
    ldr r0, [r1]
    cbz r0, 1f
    mrs r2, psp
    SAVE_CONTEXT
    str r2, [r0, #RIMU_TASK_STACK_LAST]
1:  bl rimu_kernel_switch       /* r0: the task to run, now rimu_kernel_running_task */
    ldr r2, [r0, #RIMU_TASK_STACK_LAST]
    RESTORE_CONTEXT
#if RIMU_CORE_HAS_PSPLIM
    /* rimu_kernel_switch cleared the limit for the move; now the new task's stack bottom:
     * a push below it raises a UsageFault (STKOF). */
    ldr r3, =rimu_cpu_stack_limit
    ldr r3, [r3]
    msr psplim, r3
#endif
    cpsie i
    bx lr
    .size rimu_cpu_pendsv_handler, . - rimu_cpu_pendsv_handler

/* DWARF operations for the interrupt entry's call frame information. */
#define DW_CFA_def_cfa_expression 0x0f
#define DW_CFA_expression 0x10
#define DW_OP_deref 0x06
#define DW_OP_dup 0x12
#define DW_OP_and 0x1a
#define DW_OP_plus 0x22
#define DW_OP_plus_uconst 0x23
#define DW_OP_shl 0x24
#define DW_OP_shr 0x25
#define DW_OP_bra 0x28
#define DW_OP_skip 0x2f
#define DW_OP_lit(n) (0x30 + (n))
#define DW_OP_breg_sp 0x7d
/* Where the interrupt entry keeps the exception frame's base and EXC_RETURN on the main
 * stack while the C handler runs (its push of r0, r1, r12, lr). */
#define IRQ_SLOT_FRAME 4
#define IRQ_SLOT_EXC_RETURN 12
/* The interrupted code's register `reg` lies at byte `offset` of the exception frame. */
#define CFI_FRAME_REGISTER(reg, offset)                                                       \
    .cfi_escape DW_CFA_expression, reg, 5, DW_OP_breg_sp, IRQ_SLOT_FRAME, DW_OP_deref,       \
                DW_OP_plus_uconst, offset

/* Interrupt entry: the first level saves the preempted task's context on its stack (so it
 * can be read like a switched-out task's), raises rimu_kernel_interrupt_level around the
 * handler, and restores the context from the stack on the way out. In: r0 = C handler, which
 * is called with the task whose context was saved (0 for none).
 *
 * While the C handler runs, the call frame information describes the interrupted code as
 * the caller, read from the exception frame, so a debugger's backtrace goes on from the
 * handler into the task (marked as a signal frame: the caller's pc is the interrupted
 * instruction, not a return address). The frame's base comes from the main stack, where the
 * entry keeps it: a debugger cannot always read the process stack pointer (QEMU's stub has
 * none, and GDB then takes the main stack's for it). The interrupted stack pointer is the
 * base plus the frame's size (8 words, 26 with a floating-point part: EXC_RETURN bit 4) plus
 * the alignment word (stacked xPSR bit 9). */
    .type rimu_cpu_interrupt, %function
    .thumb_func
rimu_cpu_interrupt:
    .cfi_startproc
    .cfi_signal_frame
    cpsid i
    ldr r1, =rimu_kernel_interrupt_level
    ldr r2, [r1]
    adds r2, #1
    str r2, [r1]
    mov r12, #0                 /* r12: the task whose context was saved */
    cmp r2, #1
    bne 1f
    tst lr, #RIMU_EXC_RETURN_PROCESS_STACK  /* preempted code on the process stack: a task */
    beq 1f
    ldr r1, =rimu_kernel_running_task
    ldr r12, [r1]
    cmp r12, #0
    beq 1f
    mrs r2, psp
    SAVE_CONTEXT
    str r2, [r12, #RIMU_TASK_STACK_LAST]
1:  tst lr, #RIMU_EXC_RETURN_PROCESS_STACK
    ite eq
    moveq r1, sp                /* the exception frame's base: on the main stack... */
    mrsne r1, psp               /* ...or on the process stack */
    push {r0, r1, r12, lr}      /* 16 bytes: the C handler gets an 8-byte aligned stack */
    .cfi_remember_state
    .cfi_escape DW_CFA_def_cfa_expression, 29,                                              \
        DW_OP_breg_sp, IRQ_SLOT_FRAME, DW_OP_deref,             /* base */                  \
        DW_OP_dup, DW_OP_plus_uconst, RIMU_FRAME_OFFSET(RIMU_CTX_XPSR), DW_OP_deref,        \
        DW_OP_lit(9), DW_OP_shr, DW_OP_lit(1), DW_OP_and, DW_OP_lit(2), DW_OP_shl,          \
        DW_OP_plus,                                             /* + alignment word */      \
        DW_OP_breg_sp, IRQ_SLOT_EXC_RETURN, DW_OP_deref,                                    \
        DW_OP_lit(RIMU_EXC_RETURN_BASIC_FRAME), DW_OP_and, DW_OP_bra, 5, 0,                 \
        DW_OP_plus_uconst, RIMU_FRAME_FP_BYTES, DW_OP_skip, 2, 0,                           \
        DW_OP_plus_uconst, RIMU_FRAME_BASIC_BYTES
    CFI_FRAME_REGISTER(0, RIMU_FRAME_OFFSET(RIMU_CTX_R0))
    CFI_FRAME_REGISTER(1, RIMU_FRAME_OFFSET(RIMU_CTX_R0 + 1))
    CFI_FRAME_REGISTER(2, RIMU_FRAME_OFFSET(RIMU_CTX_R0 + 2))
    CFI_FRAME_REGISTER(3, RIMU_FRAME_OFFSET(RIMU_CTX_R0 + 3))
    CFI_FRAME_REGISTER(12, RIMU_FRAME_OFFSET(RIMU_CTX_R12))
    CFI_FRAME_REGISTER(14, RIMU_FRAME_OFFSET(RIMU_CTX_LR))
    CFI_FRAME_REGISTER(15, RIMU_FRAME_OFFSET(RIMU_CTX_PC))
    cpsie i
    mov r1, r0
    mov r0, r12
    blx r1
    cpsid i
    pop {r0, r1, r12, lr}
    .cfi_restore_state
    ldr r1, =rimu_kernel_interrupt_level
    ldr r2, [r1]
    subs r2, #1
    str r2, [r1]
    cmp r12, #0
    beq 2f
    ldr r2, [r12, #RIMU_TASK_STACK_LAST]  /* the context as a debugger may have left it */
    RESTORE_CONTEXT
2:  cpsie i
    bx lr
    .cfi_endproc
    .size rimu_cpu_interrupt, . - rimu_cpu_interrupt

    .global rimu_cpu_systick_handler
    .type rimu_cpu_systick_handler, %function
    .thumb_func
rimu_cpu_systick_handler:
    ldr r0, =rimu_kernel_tick
    b rimu_cpu_interrupt
    .size rimu_cpu_systick_handler, . - rimu_cpu_systick_handler

/* HardFault, and every fault that escalates to it: handled like an interrupt, so that a
 * faulting task's context is saved on its stack and the C handler can end the task. */
    .global rimu_cpu_hardfault_handler
    .type rimu_cpu_hardfault_handler, %function
    .thumb_func
rimu_cpu_hardfault_handler:
    ldr r0, =rimu_kernel_fault
    b rimu_cpu_interrupt
    .size rimu_cpu_hardfault_handler, . - rimu_cpu_hardfault_handler

/* The first floating-point instruction of a task that does not own the registers traps
 * (the coprocessor is off for it): save the owner's s0-s31 and FPSCR in the area at the top
 * of the owner's stack, load the task's own, and make it the owner. Any other usage fault is
 * handled as a HardFault. */
    .global rimu_cpu_usagefault_handler
    .type rimu_cpu_usagefault_handler, %function
    .thumb_func
rimu_cpu_usagefault_handler:
#if RIMU_FP_OWNER
    ldr r0, =RIMU_SCB_CFSR
    ldr r1, [r0]
    tst r1, #RIMU_CFSR_NOCP
    beq rimu_cpu_hardfault_handler
    mov r1, #RIMU_CFSR_NOCP     /* write one to clear */
    str r1, [r0]
    ldr r0, =RIMU_SCB_CPACR
    ldr r1, [r0]
    orr r1, r1, #RIMU_CPACR_CP10_CP11
    str r1, [r0]
    dsb
    isb
    push {r4, lr}
    bl rimu_cpu_fp_claim        /* r0: old owner's stack top or 0, r1: the new one's */
    pop {r4, lr}
    cmp r0, #0
    beq 1f
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    vstr s\n, [r0, #-RIMU_FP_AREA_S(\n)]
    .endr
    vmrs r2, fpscr
    str r2, [r0, #-RIMU_FP_AREA_FPSCR]
1:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    vldr s\n, [r1, #-RIMU_FP_AREA_S(\n)]
    .endr
    ldr r2, [r1, #-RIMU_FP_AREA_FPSCR]
    vmsr fpscr, r2
    bx lr
#else
    b rimu_cpu_hardfault_handler
#endif
    .size rimu_cpu_usagefault_handler, . - rimu_cpu_usagefault_handler

/* An exception the kernel does not handle ends the run. */
    .global rimu_cpu_unhandled
    .type rimu_cpu_unhandled, %function
    .thumb_func
rimu_cpu_unhandled:
    mov r0, #RIMU_FAULT_EXIT_STATUS
    b rimu_cpu_exit
    .size rimu_cpu_unhandled, . - rimu_cpu_unhandled

#if RIMU_TLS
/* The thread pointer of the running task (the image's before the first task runs); changes
 * nothing but r0. */
    .global __aeabi_read_tp
    .type __aeabi_read_tp, %function
    .thumb_func
__aeabi_read_tp:
    ldr r0, =rimu_kernel_running_task
    ldr r0, [r0]
    cbz r0, 1f
    ldr r0, [r0, #RIMU_TASK_TLS_POINTER]
    bx lr
1:  ldr r0, =rimu_tls_start - 8
    bx lr
    .size __aeabi_read_tp, . - __aeabi_read_tp
#endif

/* Ends the run with status r0 through semihosting (SYS_EXIT_EXTENDED). */
    .global rimu_cpu_exit
    .type rimu_cpu_exit, %function
    .thumb_func
rimu_cpu_exit:
    sub sp, #8
    ldr r1, =0x20026            /* ADP_Stopped_ApplicationExit */
    str r1, [sp]
    str r0, [sp, #4]
    mov r1, sp
    mov r0, #0x20               /* SYS_EXIT_EXTENDED */
    bkpt 0xAB
1:  b 1b
    .size rimu_cpu_exit, . - rimu_cpu_exit
    .ltorg
