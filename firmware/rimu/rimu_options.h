/* The test kernel's build options and their defaults, for C and assembly. */
#ifndef RIMU_OPTIONS_H
#define RIMU_OPTIONS_H

/* Set on the compiler's command line:
 *   RIMU_MAX_TASKS        32 or 64: task slots, the width of a task wait mask
 *   RIMU_PEND_AS_LIST     1: pend lists are a list head with a waiter count; 0: task bit masks
 *   RIMU_PEND_IN_UNION    1: the pend list lives in union `u` of the object header
 *   RIMU_FP_OWNER         1: floating-point registers stay in the processor for their owner
 *                         task and are saved at the top of other tasks' stacks; 0: they are
 *                         part of the exception frame and the saved context
 *   RIMU_OPTIONAL_SYMBOLS 1: the kernel carries the optional names a debugger may probe
 *                         (frame offsets, PendSV entry name, memory pools as objects,
 *                         `terminated`, timers counting remaining ticks, repeat periods)
 *   RIMU_TLS              1: thread-local storage: each task's copy of the thread-local data
 *                         lies right above its stack area
 *   RIMU_STACK_FILL_BYTE  defined (0 to 255): every task's stack area is filled with this
 *                         byte when the task is created, so a debugger can tell how deep a
 *                         stack was ever used; undefined (the default): stacks are not
 *                         filled. A debugger finds it as this macro (programs built with -g3)
 *                         or as the variable rimu_kernel_stack_fill_byte.
 * and by the processor (firmware/scenarios.py's CORES):
 *   RIMU_CORE_HAS_FPU     1: the core has the single-precision floating-point unit
 *   RIMU_CORE_HAS_PSPLIM  1: the core checks the process stack against PSPLIM (Armv8-M
 *                         Mainline); the context switch sets it to each task's stack bottom
 *   RIMU_CORE_FAULT_*     the kind of fault the application's fault stop makes: _BUS (a read
 *                         where no memory answers), _HARD (the same on Armv6-M) or
 *                         _STACK_OVERFLOW (below PSPLIM)
 *   RIMU_CORE_FAULT_REGISTERS 1: the core has CFSR, HFSR, MMFAR, BFAR and configurable
 *                         faults (0: Armv6-M, HardFault only)
 *   RIMU_APP_SMALL        1: the application without fillers, for a core with little RAM */
#ifndef RIMU_MAX_TASKS
#define RIMU_MAX_TASKS 32
#endif
#ifndef RIMU_PEND_AS_LIST
#define RIMU_PEND_AS_LIST 0
#endif
#ifndef RIMU_PEND_IN_UNION
#define RIMU_PEND_IN_UNION 0
#endif
#ifndef RIMU_FP_OWNER
#define RIMU_FP_OWNER 0
#endif
#ifndef RIMU_OPTIONAL_SYMBOLS
#define RIMU_OPTIONAL_SYMBOLS 1
#endif
#ifndef RIMU_TLS
#define RIMU_TLS 0
#endif
#ifndef RIMU_CORE_HAS_FPU
#define RIMU_CORE_HAS_FPU 1
#endif
#ifndef RIMU_CORE_HAS_PSPLIM
#define RIMU_CORE_HAS_PSPLIM 0
#endif
#if !defined(RIMU_CORE_FAULT_BUS) && !defined(RIMU_CORE_FAULT_STACK_OVERFLOW) &&              \
    !defined(RIMU_CORE_FAULT_HARD)
#define RIMU_CORE_FAULT_BUS 1
#endif
#ifndef RIMU_CORE_FAULT_REGISTERS
#define RIMU_CORE_FAULT_REGISTERS 1
#endif
#ifndef RIMU_APP_SMALL
#define RIMU_APP_SMALL 0
#endif
#if RIMU_FP_OWNER && !RIMU_CORE_HAS_FPU
#error "RIMU_FP_OWNER needs a floating-point unit"
#endif
#if RIMU_MAX_TASKS != 32 && RIMU_MAX_TASKS != 64
#error "RIMU_MAX_TASKS must be 32 or 64"
#endif
#if defined(RIMU_STACK_FILL_BYTE) && (RIMU_STACK_FILL_BYTE < 0 || RIMU_STACK_FILL_BYTE > 255)
#error "RIMU_STACK_FILL_BYTE must be a byte"
#endif

#endif
