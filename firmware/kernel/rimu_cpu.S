/* Cortex-M4F entry points of the rimu test kernel: vectors, reset, context switch,
 * interrupt entry, floating-point ownership trap and the semihosting exit. */
    .syntax unified
    .thumb
    .cpu cortex-m4
    .fpu fpv4-sp-d16

/* ---- Vector table and reset: the boot section -------------------------------------- */
    .section .reset.vectors, "a", %progbits
    .global rimu_cpu_vectors
    .type rimu_cpu_vectors, %object
rimu_cpu_vectors:
    .word __main_stack_end
    .word rimu_cpu_reset_handler
    .word rimu_cpu_fault_handler   /* NMI */
    .word rimu_cpu_fault_handler   /* HardFault */
    .word rimu_cpu_fault_handler   /* MemManage */
    .word rimu_cpu_fault_handler   /* BusFault */
    .word rimu_cpu_usagefault_handler
    .word 0, 0, 0, 0
    .word rimu_kernel_svc
    .word rimu_cpu_fault_handler   /* DebugMonitor */
    .word 0
    .word rimu_cpu_pendsv_handler
    .word rimu_cpu_systick_handler
    .rept 32
    .word rimu_cpu_fault_handler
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

/* ---- Context switch ------------------------------------------------------------------- */
    .text

/* Saves the preempted task's context below its exception frame on the process stack.
 * In: r2 = PSP, lr = EXC_RETURN. Out: r2 = the new stack_last. Uses r3. A floating-point
 * frame gets s16-s31 (whose store also makes the processor write the lazily reserved
 * s0-s15 and FPSCR) and a copy of the stacked xPSR in the frame's reserved word. */
    .macro SAVE_CONTEXT
#if !RIMU_FP_OWNER
    tst lr, #0x10
    itt eq
    ldreq r3, [r2, #28]
    streq r3, [r2, #100]
#endif
    stmdb r2!, {r4-r11}
#if !RIMU_FP_OWNER
    it eq
    vstmdbeq r2!, {s16-s31}
#endif
    str lr, [r2, #-4]!
    .endm

/* In: r2 = stack_last. Out: lr = EXC_RETURN, r4-r11 (and s16-s31) restored, PSP set. */
    .macro RESTORE_CONTEXT
    ldr lr, [r2], #4
#if !RIMU_FP_OWNER
    tst lr, #0x10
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
    str r2, [r0]                /* stack_last */
1:  bl rimu_kernel_switch       /* r0: the task to run, now rimu_kernel_running_task */
    ldr r2, [r0]
    RESTORE_CONTEXT
    cpsie i
    bx lr
    .size rimu_cpu_pendsv_handler, . - rimu_cpu_pendsv_handler

/* Interrupt entry: the first level saves the preempted task's context on its stack (so it
 * can be read like a switched-out task's), raises rimu_kernel_interrupt_level around the
 * handler, and restores the context from the stack on the way out. In: r0 = C handler. */
    .type rimu_cpu_interrupt, %function
    .thumb_func
rimu_cpu_interrupt:
    cpsid i
    ldr r1, =rimu_kernel_interrupt_level
    ldr r2, [r1]
    adds r2, #1
    str r2, [r1]
    mov r12, #0                 /* r12: the task whose context was saved */
    cmp r2, #1
    bne 1f
    tst lr, #4                  /* preempted code on the process stack: a task */
    beq 1f
    ldr r1, =rimu_kernel_running_task
    ldr r12, [r1]
    cmp r12, #0
    beq 1f
    mrs r2, psp
    SAVE_CONTEXT
    str r2, [r12]
1:  push {r12, lr}
    cpsie i
    blx r0
    cpsid i
    pop {r12, lr}
    ldr r1, =rimu_kernel_interrupt_level
    ldr r2, [r1]
    subs r2, #1
    str r2, [r1]
    cmp r12, #0
    beq 2f
    ldr r2, [r12]               /* the context as a debugger may have left it */
    RESTORE_CONTEXT
2:  cpsie i
    bx lr
    .size rimu_cpu_interrupt, . - rimu_cpu_interrupt

    .global rimu_cpu_systick_handler
    .type rimu_cpu_systick_handler, %function
    .thumb_func
rimu_cpu_systick_handler:
    ldr r0, =rimu_kernel_tick
    b rimu_cpu_interrupt
    .size rimu_cpu_systick_handler, . - rimu_cpu_systick_handler

/* The first floating-point instruction of a task that does not own the registers traps
 * (the coprocessor is off for it): save the owner's s0-s31 and FPSCR at the top of the
 * owner's stack (s_n at top - 4 * (n + 1), FPSCR at top - 132), load the task's own, and
 * make it the owner. */
    .global rimu_cpu_usagefault_handler
    .type rimu_cpu_usagefault_handler, %function
    .thumb_func
rimu_cpu_usagefault_handler:
#if RIMU_FP_OWNER
    ldr r0, =0xE000ED28         /* CFSR */
    ldr r1, [r0]
    tst r1, #(1 << 19)          /* NOCP */
    beq rimu_cpu_fault_handler
    mov r1, #(1 << 19)
    str r1, [r0]
    ldr r0, =0xE000ED88         /* CPACR: CP10 and CP11 on */
    ldr r1, [r0]
    orr r1, r1, #(0xF << 20)
    str r1, [r0]
    dsb
    isb
    push {r4, lr}
    bl rimu_cpu_fp_claim        /* r0: old owner's stack top or 0, r1: the new one's */
    pop {r4, lr}
    cmp r0, #0
    beq 1f
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    vstr s\n, [r0, #-4 * (\n + 1)]
    .endr
    vmrs r2, fpscr
    str r2, [r0, #-132]
1:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    vldr s\n, [r1, #-4 * (\n + 1)]
    .endr
    ldr r2, [r1, #-132]
    vmsr fpscr, r2
    bx lr
#else
    b rimu_cpu_fault_handler
#endif
    .size rimu_cpu_usagefault_handler, . - rimu_cpu_usagefault_handler

    .global rimu_cpu_fault_handler
    .type rimu_cpu_fault_handler, %function
    .thumb_func
rimu_cpu_fault_handler:
    mov r0, #99
    b rimu_cpu_exit
    .size rimu_cpu_fault_handler, . - rimu_cpu_fault_handler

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
    ldr r0, [r0, #4]            /* tls_pointer */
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
    mov r0, #0x20
    bkpt 0xAB
1:  b 1b
    .size rimu_cpu_exit, . - rimu_cpu_exit
    .ltorg
