/* Armv6-M's register loader of the application (as app_regs.S): loads r0-r12 and lr of a
 * task with the values of its APP_REGS record before it blocks, spins or stops, and records
 * what the registers hold afterwards. Armv6-M loads and stores only r0-r7 directly: r8-r12
 * go through them. */
    .syntax unified
    .thumb

#include "app_regs.h"

#if RIMU_CORE_HAS_FPU
#error "the Armv6-M loader has no floating-point registers"
#endif

    .text

/* In: r0 = record; the caller's registers saved. Leaves sp 4 mod 8 when the record asks
 * for a misaligned stack (the exception entry then inserts the alignment word), with the
 * record's address at [sp], and sp_at_block set to that sp. Then loads lr, r8-r12 (through
 * r1) and r0-r7. */
    .macro LOAD_ALL
    mov r2, sp
    str r2, [r0, #REGS_BASE_SP]
    ldr r1, [r0, #REGS_MISALIGN]
    cmp r1, #0
    beq 1f
    sub sp, #4
    b 2f
1:  sub sp, #8
2:  str r0, [sp]
    mov r2, sp
    str r2, [r0, #REGS_SP]
    ldr r1, [r0, #REGS_LR]
    mov lr, r1
    ldr r1, [r0, #REGS_R + 4 * 8]
    mov r8, r1
    ldr r1, [r0, #REGS_R + 4 * 9]
    mov r9, r1
    ldr r1, [r0, #REGS_R + 4 * 10]
    mov r10, r1
    ldr r1, [r0, #REGS_R + 4 * 11]
    mov r11, r1
    ldr r1, [r0, #REGS_R + 4 * 12]
    mov r12, r1
    ldm r0, {r0-r7}
    .endm

/* Stores r0-r12 into the record found at [sp], then returns to the caller of the stub with
 * its registers restored. */
    .macro RECORD_AND_RETURN
    push {r0-r7}
    ldr r0, [sp, #32]
    adds r0, #REGS_SEEN_R
    pop {r1-r4}                 /* r0-r3 as they were */
    stm r0!, {r1-r4}
    pop {r1-r4}                 /* r4-r7 */
    stm r0!, {r1-r4}
    mov r1, r8
    mov r2, r9
    mov r3, r10
    mov r4, r11
    stm r0!, {r1-r4}
    mov r1, r12
    str r1, [r0]
    ldr r0, [sp]
    ldr r2, [r0, #REGS_BASE_SP]
    mov sp, r2
    add sp, #4
    pop {r4-r7}                 /* the caller's r8-r11 */
    mov r8, r4
    mov r9, r5
    mov r10, r6
    mov r11, r7
    pop {r4-r7, pc}
    .endm

/* Saves r4-r11 and lr of the caller (40 bytes with the pad word, as app_regs.S). */
    .macro SAVE_CALLER
    push {r4-r7, lr}
    mov r4, r8
    mov r5, r9
    mov r6, r10
    mov r7, r11
    push {r4-r7}
    sub sp, #4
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
