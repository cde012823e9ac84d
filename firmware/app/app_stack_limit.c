/* The faulting task's fault on a core with a process stack limit (Armv8-M Mainline): it
 * moves its stack pointer below its stack's bottom, where the kernel set PSPLIM. */
#include "rimu.h"

#if RIMU_CORE_HAS_PSPLIM
/* More than any task's stack: the new stack pointer lies below the task's limit, so the move
 * raises a UsageFault (STKOF) and does not happen. The instruction carries the label
 * app_overflow_move, so a debugger can tell the faulting instruction; the exception frame
 * lies on the task's stack above its limit. */
#define APP_OVERFLOW_BYTES 4096

__attribute__((noinline, noclone)) RIMU_UINT32 app_stack_overflow(void) {
    RIMU_UINT32 sp;
    __asm volatile(".global app_overflow_move\n"
                   "app_overflow_move:\n"
                   "    sub sp, sp, #%c1\n"
                   "    add sp, sp, #%c1\n"
                   "    mov %0, sp"
                   : "=r"(sp)
                   : "i"(APP_OVERFLOW_BYTES)
                   : "memory");
    return sp;
}
#endif
