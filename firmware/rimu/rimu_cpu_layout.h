/* The test kernel's layout as the processor and the context switch see it, for C and
 * assembly: saved contexts, exception frames, EXC_RETURN and xPSR bits, system registers. */
#ifndef RIMU_CPU_LAYOUT_H
#define RIMU_CPU_LAYOUT_H

#include "rimu_options.h"

/* No suffixes on the numbers below: the assembler reads them too. */

/* ---- Saved context -------------------------------------------------------------------------
 * Words above a switched-out task's stack_last, lowest address first:
 *   EXC_RETURN, [s16-s31 when the frame has a floating-point part], r4-r11,
 *   then the hardware frame r0-r3, r12, lr, pc, xPSR, [s0-s15, FPSCR, reserved].
 * A debugger's kernel module reads a context without floating-point part as the full one
 * with words 1 to RIMU_CTX_FP_SKIP left out, so EXC_RETURN must be word 0 and s16-s31 must
 * follow it. The reserved word of a floating-point frame holds a copy of the stacked xPSR
 * (see SAVE_CONTEXT in rimu_cpu.S). On a core without floating-point unit a context is
 * always the short one: EXC_RETURN, r4-r11 and the frame r0-r3, r12, lr, pc, xPSR. */
#if RIMU_FP_OWNER || !RIMU_CORE_HAS_FPU
#define RIMU_CTX_FP_SKIP 0
#define RIMU_CTX_WORDS 17
#else
#define RIMU_CTX_FP_SKIP 16
#define RIMU_CTX_WORDS 51
#endif
#define RIMU_CTX_EXC_RETURN 0
#define RIMU_CTX_S16 1
#define RIMU_CTX_R4 (1 + RIMU_CTX_FP_SKIP)
#define RIMU_CTX_R0 (RIMU_CTX_R4 + 8)
#define RIMU_CTX_R12 (RIMU_CTX_R0 + 4)
#define RIMU_CTX_LR (RIMU_CTX_R12 + 1)
#define RIMU_CTX_PC (RIMU_CTX_LR + 1)
#define RIMU_CTX_XPSR (RIMU_CTX_PC + 1)
#define RIMU_CTX_S0 (RIMU_CTX_XPSR + 1)
#define RIMU_CTX_FPSCR (RIMU_CTX_S0 + 16)
#define RIMU_CTX_RESERVED (RIMU_CTX_FPSCR + 1)
#define RIMU_CTX_SHORT_WORDS (RIMU_CTX_XPSR + 1 - RIMU_CTX_FP_SKIP)

/* ---- Hardware exception frame ----------------------------------------------------------------
 * Byte offset of a context word inside the frame the processor stacks, counted from the
 * frame's base (the process stack pointer after exception entry). */
#define RIMU_FRAME_OFFSET(ctx_word) (4 * ((ctx_word) - RIMU_CTX_R0))
#define RIMU_FRAME_BASIC_BYTES RIMU_FRAME_OFFSET(RIMU_CTX_XPSR + 1)
#define RIMU_FRAME_FP_BYTES RIMU_FRAME_OFFSET(RIMU_CTX_RESERVED + 1)

/* ---- Task members the assembly uses (checked against RIMU_TASK in rimu_kernel.c) --------- */
#define RIMU_TASK_STACK_LAST 0
#define RIMU_TASK_TLS_POINTER 4

/* ---- Floating-point save area of the owner scheme, at the top of every task stack --------
 * s_n lies RIMU_FP_AREA_S(n) bytes below the stack top, FPSCR RIMU_FP_AREA_FPSCR below;
 * the area is rounded up to keep the stack 8-byte aligned. */
#define RIMU_FP_AREA_BYTES 136
/* What rimu_task_create keeps free at the top of every stack: the save area, on a core with
 * a floating-point unit. */
#if RIMU_CORE_HAS_FPU
#define RIMU_STACK_TOP_BYTES RIMU_FP_AREA_BYTES
#else
#define RIMU_STACK_TOP_BYTES 0
#endif
#define RIMU_FP_AREA_S(n) (4 * ((n) + 1))
#define RIMU_FP_AREA_FPSCR 132

/* ---- EXC_RETURN and xPSR ----------------------------------------------------------------- */
#define RIMU_EXC_RETURN_PROCESS_STACK (1 << 2) /* the interrupted code ran on the process stack */
#define RIMU_EXC_RETURN_BASIC_FRAME (1 << 4)   /* the frame has no floating-point part */
#define RIMU_EXC_RETURN_THREAD_PSP 0xFFFFFFFD
#define RIMU_EXC_RETURN_THREAD_PSP_FP 0xFFFFFFED
#define RIMU_XPSR_THUMB (1 << 24)
#define RIMU_XPSR_ALIGNED_FRAME (1 << 9) /* the frame has the alignment word above it */

/* ---- System registers ------------------------------------------------------------------------ */
#define RIMU_SYST_CSR 0xE000E010
#define RIMU_SYST_RVR 0xE000E014
#define RIMU_SYST_CVR 0xE000E018
#define RIMU_SCB_ICSR 0xE000ED04
#define RIMU_SCB_SHPR1 0xE000ED18
#define RIMU_SCB_SHPR2 0xE000ED1C
#define RIMU_SCB_SHPR3 0xE000ED20
#define RIMU_SCB_SHCSR 0xE000ED24
#define RIMU_SCB_CFSR 0xE000ED28  /* configurable fault status (MemManage, BusFault, UsageFault) */
#define RIMU_SCB_HFSR 0xE000ED2C  /* HardFault status */
#define RIMU_SCB_MMFAR 0xE000ED34 /* MemManage fault address, valid with CFSR MMARVALID */
#define RIMU_SCB_BFAR 0xE000ED38  /* BusFault address, valid with CFSR BFARVALID */
#define RIMU_SCB_CPACR 0xE000ED88
#define RIMU_FPU_FPCCR 0xE000EF34

#define RIMU_ICSR_PENDSVSET (1 << 28)
#define RIMU_SHCSR_USGFAULTENA (1 << 18)
#define RIMU_CFSR_MMARVALID (1 << 7)
#define RIMU_CFSR_PRECISERR (1 << 9)
#define RIMU_CFSR_BFARVALID (1 << 15)
#define RIMU_CFSR_NOCP (1 << 19)
#define RIMU_CFSR_STKOF (1 << 20) /* Armv8-M: the stack pointer went below its limit */
#define RIMU_HFSR_FORCED (1 << 30)
#define RIMU_CPACR_CP10_CP11 (0xF << 20)

/* ---- The end of a run ---------------------------------------------------------------------
 * Semihosting exit status of a run ended by a fault outside any task, or by an exception the
 * kernel does not handle. */
#define RIMU_FAULT_EXIT_STATUS 99

#ifndef __ASSEMBLER__
/* A system register as a C object. */
#define RIMU_SYS_REG(address) (*(volatile unsigned int *)(address))
#endif

#endif
