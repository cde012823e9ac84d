/* Armv6-M entry points of the rimu test kernel (Cortex-M0, M0+): vectors, reset, context
 * switch, interrupt and fault entry and the semihosting exit, in the Thumb instructions the
 * architecture has. Its contexts are the short ones of rimu_cpu_layout.h (EXC_RETURN, r4-r11, the
 * basic frame): Armv6-M stores only r0-r7 with a store multiple, so r8-r11 go through r4-r7,
 * and it has no floating-point registers and no configurable faults. */
#include "rimu_cpu_layout.h"

#if RIMU_CORE_HAS_FPU || RIMU_FP_OWNER || RIMU_TLS || RIMU_CORE_HAS_PSPLIM
#error "Armv6-M has no floating-point unit, no thread pointer support here and no stack limit"
#endif

    .syntax unified
    .thumb
    .cfi_sections .debug_frame

/* ---- Vector table and reset: the boot section -------------------------------------- */
    .section .reset.vectors, "a", %progbits
    .global rimu_cpu_vectors
    .type rimu_cpu_vectors, %object
rimu_cpu_vectors:
    .word __main_stack_end
    .word rimu_cpu_reset_handler
    .word rimu_cpu_unhandled            /* NMI */
    .word rimu_cpu_hardfault_handler    /* every fault of Armv6-M */
    .word 0, 0, 0, 0, 0, 0, 0
    .word rimu_kernel_svc
    .word 0, 0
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
    ldr r0, =__data_load
    ldr r1, =__data_start
    ldr r2, =__data_end
1:  cmp r1, r2
    bhs 2f
    ldr r3, [r0]
    str r3, [r1]
    adds r0, #4
    adds r1, #4
    b 1b
2:  ldr r1, =__bss_start
    ldr r2, =__bss_end
    movs r3, #0
3:  cmp r1, r2
    bhs 4f
    str r3, [r1]
    adds r1, #4
    b 3b
4:  bl main
    bl rimu_cpu_exit
    .cfi_endproc
    .size rimu_cpu_reset_handler, . - rimu_cpu_reset_handler

    .ltorg

/* ---- Context switch ------------------------------------------------------------------- */
    .text

#define CTX_BYTES_BELOW_FRAME (4 * RIMU_CTX_R0) /* EXC_RETURN and r4-r11 */

/* Saves the preempted task's context below its exception frame on the process stack.
 * In: r2 = PSP, lr = EXC_RETURN. Out: r2 = the new stack_last. Uses r1; r4-r7 then hold
 * r8-r11. */
    .macro SAVE_CONTEXT
    subs r2, #CTX_BYTES_BELOW_FRAME
    mov r1, lr
    str r1, [r2, #4 * RIMU_CTX_EXC_RETURN]
    str r4, [r2, #4 * RIMU_CTX_R4]
    str r5, [r2, #4 * (RIMU_CTX_R4 + 1)]
    str r6, [r2, #4 * (RIMU_CTX_R4 + 2)]
    str r7, [r2, #4 * (RIMU_CTX_R4 + 3)]
    mov r4, r8
    mov r5, r9
    mov r6, r10
    mov r7, r11
    str r4, [r2, #4 * (RIMU_CTX_R4 + 4)]
    str r5, [r2, #4 * (RIMU_CTX_R4 + 5)]
    str r6, [r2, #4 * (RIMU_CTX_R4 + 6)]
    str r7, [r2, #4 * (RIMU_CTX_R4 + 7)]
    .endm

/* In: r2 = stack_last. Out: lr = EXC_RETURN, r4-r11 restored, PSP set. Uses r1. */
    .macro RESTORE_CONTEXT
    ldr r1, [r2, #4 * RIMU_CTX_EXC_RETURN]
    mov lr, r1
    ldr r4, [r2, #4 * (RIMU_CTX_R4 + 4)]
    ldr r5, [r2, #4 * (RIMU_CTX_R4 + 5)]
    ldr r6, [r2, #4 * (RIMU_CTX_R4 + 6)]
    ldr r7, [r2, #4 * (RIMU_CTX_R4 + 7)]
    mov r8, r4
    mov r9, r5
    mov r10, r6
    mov r11, r7
    ldr r4, [r2, #4 * RIMU_CTX_R4]
    ldr r5, [r2, #4 * (RIMU_CTX_R4 + 1)]
    ldr r6, [r2, #4 * (RIMU_CTX_R4 + 2)]
    ldr r7, [r2, #4 * (RIMU_CTX_R4 + 3)]
    adds r2, #CTX_BYTES_BELOW_FRAME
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
    cmp r0, #0
    beq 1f
    mrs r2, psp
    SAVE_CONTEXT
    str r2, [r0, #RIMU_TASK_STACK_LAST]
1:  bl rimu_kernel_switch       /* r0: the task to run, now rimu_kernel_running_task */
    ldr r2, [r0, #RIMU_TASK_STACK_LAST]
    RESTORE_CONTEXT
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
#define DW_OP_lit(n) (0x30 + (n))
#define DW_OP_breg_sp 0x7d
/* Where the interrupt entry keeps the exception frame's base on the main stack while the C
 * handler runs (its push of r0, r1, r2, lr). */
#define IRQ_SLOT_FRAME 4
/* The interrupted code's register `reg` lies at byte `offset` of the exception frame. */
#define CFI_FRAME_REGISTER(reg, offset)                                                       \
    .cfi_escape DW_CFA_expression, reg, 5, DW_OP_breg_sp, IRQ_SLOT_FRAME, DW_OP_deref,       \
                DW_OP_plus_uconst, offset

/* Interrupt entry, as in the Thumb-2 port: the first level saves the preempted task's context
 * on its stack, raises rimu_kernel_interrupt_level around the handler and restores the
 * context on the way out. In: r0 = C handler, called with the task whose context was saved
 * (0 for none). The call frame information describes the interrupted code as the caller, read
 * from the exception frame (always the basic one: 8 words, and the alignment word when the
 * stacked xPSR's bit 9 says so), marked as a signal frame. */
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
    movs r3, #0                 /* r3: the task whose context was saved */
    cmp r2, #1
    bne 1f
    mov r1, lr
    movs r2, #RIMU_EXC_RETURN_PROCESS_STACK /* preempted code on the process stack: a task */
    tst r1, r2
    beq 1f
    ldr r1, =rimu_kernel_running_task
    ldr r3, [r1]
    cmp r3, #0
    beq 1f
    mrs r2, psp
    SAVE_CONTEXT
    str r2, [r3, #RIMU_TASK_STACK_LAST]
1:  mov r1, lr
    movs r2, #RIMU_EXC_RETURN_PROCESS_STACK
    tst r1, r2
    bne 2f
    mov r1, sp                  /* the exception frame's base: on the main stack... */
    b 3f
2:  mrs r1, psp                 /* ...or on the process stack */
3:  mov r2, r3
    push {r0, r1, r2, lr}       /* 16 bytes: the C handler gets an 8-byte aligned stack */
    .cfi_remember_state
    .cfi_escape DW_CFA_def_cfa_expression, 16,                                              \
        DW_OP_breg_sp, IRQ_SLOT_FRAME, DW_OP_deref,             /* base */                  \
        DW_OP_dup, DW_OP_plus_uconst, RIMU_FRAME_OFFSET(RIMU_CTX_XPSR), DW_OP_deref,        \
        DW_OP_lit(9), DW_OP_shr, DW_OP_lit(1), DW_OP_and, DW_OP_lit(2), DW_OP_shl,          \
        DW_OP_plus,                                             /* + alignment word */      \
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
    mov r0, r2
    blx r1
    cpsid i
    pop {r0, r1, r2, r3}
    mov lr, r3
    .cfi_restore_state
    ldr r1, =rimu_kernel_interrupt_level
    ldr r0, [r1]
    subs r0, #1
    str r0, [r1]
    cmp r2, #0
    beq 4f
    ldr r2, [r2, #RIMU_TASK_STACK_LAST]  /* the context as a debugger may have left it */
    RESTORE_CONTEXT
4:  cpsie i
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

/* HardFault, Armv6-M's only fault: handled like an interrupt, so that a faulting task's
 * context is saved on its stack and the C handler can end the task. */
    .global rimu_cpu_hardfault_handler
    .type rimu_cpu_hardfault_handler, %function
    .thumb_func
rimu_cpu_hardfault_handler:
    ldr r0, =rimu_kernel_fault
    b rimu_cpu_interrupt
    .size rimu_cpu_hardfault_handler, . - rimu_cpu_hardfault_handler

/* An exception the kernel does not handle ends the run. */
    .global rimu_cpu_unhandled
    .type rimu_cpu_unhandled, %function
    .thumb_func
rimu_cpu_unhandled:
    movs r0, #RIMU_FAULT_EXIT_STATUS
    b rimu_cpu_exit
    .size rimu_cpu_unhandled, . - rimu_cpu_unhandled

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
    movs r0, #0x20              /* SYS_EXIT_EXTENDED */
    bkpt 0xAB
1:  b 1b
    .size rimu_cpu_exit, . - rimu_cpu_exit
    .ltorg
