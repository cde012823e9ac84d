/* Loads every register of a task with the values of its APP_REGS record before it blocks,
 * spins or stops, and records what the registers hold afterwards. */
    .syntax unified
    .thumb
/* The processor comes from the compiler's options; the floating-point registers are loaded
 * and recorded only where the core has them (RIMU_CORE_HAS_FPU). */

#include "app_regs.h"

    .text

/* In: r0 = record; the caller's registers saved. Leaves sp 4 mod 8 when the record asks
 * for a misaligned stack (the exception entry then inserts the alignment word), with the
 * record's address at [sp], and sp_at_block set to that sp. Then loads s0-s31 and FPSCR
 * (floating-point tasks), lr and r0-r12. */
    .macro LOAD_ALL
    mov r2, sp
    str r2, [r0, #REGS_BASE_SP]
    ldr r1, [r0, #REGS_MISALIGN]
    cmp r1, #0
    ite ne
    subne sp, #4
    subeq sp, #8
    str r0, [sp]
    mov r2, sp
    str r2, [r0, #REGS_SP]
#if RIMU_CORE_HAS_FPU
    ldr r1, [r0, #REGS_USE_FP]
    cbz r1, 1f
    add r1, r0, #REGS_S
    vldmia r1, {s0-s31}
    ldr r1, [r0, #REGS_FPSCR]
    vmsr fpscr, r1
#endif
1:  ldr lr, [r0, #REGS_LR]
    ldmia r0, {r0-r12}
    .endm

/* Stores r0-r12 (and s0-s31, FPSCR) into the record found at [sp], then returns to the
 * caller of the stub with its registers restored. */
    .macro RECORD_AND_RETURN
    push {r0-r12}
    ldr r0, [sp, #52]
    add r1, r0, #REGS_SEEN_R
    ldmia sp!, {r2-r8}
    stmia r1!, {r2-r8}
    ldmia sp!, {r2-r7}
    stmia r1!, {r2-r7}
#if RIMU_CORE_HAS_FPU
    ldr r2, [r0, #REGS_USE_FP]
    cbz r2, 2f
    vstmia r1, {s0-s31}
    vmrs r2, fpscr
    str r2, [r0, #REGS_SEEN_FPSCR]
#endif
2:  ldr r2, [r0, #REGS_BASE_SP]
    mov sp, r2
#if RIMU_CORE_HAS_FPU
    ldr r1, [r0, #REGS_USE_FP]
    cbz r1, 3f
    vpop {s16-s31}
#endif
3:  add sp, #4
    pop {r4-r11, pc}
    .endm

    .macro SAVE_CALLER
    push {r4-r11, lr}
    sub sp, #4
#if RIMU_CORE_HAS_FPU
    ldr r1, [r0, #REGS_USE_FP]
    cbz r1, 0f
    vpush {s16-s31}
#endif
0:
    .endm

/* void app_regs_svc(APP_REGS *r): the kernel call prepared by the caller, made with every
 * register holding its known value. */
    .global app_regs_svc
    .type app_regs_svc, %function
    .thumb_func
app_regs_svc:
    SAVE_CALLER
    LOAD_ALL
    svc #0
    .global app_regs_svc_return
app_regs_svc_return:
    RECORD_AND_RETURN
    .size app_regs_svc, . - app_regs_svc

/* void app_regs_stop(APP_REGS *r): calls the task-level stop point with every register
 * holding its known value. */
    .global app_regs_stop
    .type app_regs_stop, %function
    .thumb_func
app_regs_stop:
    SAVE_CALLER
    LOAD_ALL
    bl rimu_stop_task_level
    .global app_regs_stop_return
app_regs_stop_return:
    RECORD_AND_RETURN
    .size app_regs_stop, . - app_regs_stop

/* void app_regs_spin(APP_REGS *r): loads the values and spins until preempted, forever. */
    .global app_regs_spin
    .type app_regs_spin, %function
    .thumb_func
app_regs_spin:
    SAVE_CALLER
    LOAD_ALL
    .global app_spin_loop
app_spin_loop:
    b app_spin_loop
    .size app_regs_spin, . - app_regs_spin
