/* The test kernel's further crash kinds: a divide by zero (usage fault), an assertion that
 * traps into the fault handler, and a stack overflow caught by the stack check, each run by
 * the faulting task in place of its bus-fault read. */
#include "app_crash.h"

/* In .data, so the start-up code sets it to 0; a debugger changes it at main. */
volatile RIMU_UINT32 app_crash_kind = APP_CRASH_BUS_READ;

/* What the divide uses: volatile, so the compiler cannot see the zero. */
volatile RIMU_UINT32 app_crash_divisor = 0;

/* The configuration the assertion checks: its mode is out of range. */
volatile RIMU_UINT32 app_crash_mode = 7;

/* Where the last assertion failed, for a debugger (the trap leaves no message). */
typedef struct APP_ASSERT_INFO {
    const char *file;
    RIMU_UINT32 line;
    const char *expression;
} APP_ASSERT_INFO;
APP_ASSERT_INFO app_assert_info;

#define APP_SCB_CCR (*(volatile RIMU_UINT32 *)0xE000ED14u)
#define APP_CCR_DIV_0_TRP (1u << 4)

/* Usage fault: an integer divide by zero, which traps once CCR.DIV_0_TRP is set. */
__attribute__((noinline, noclone)) RIMU_UINT32 app_crash_divide(RIMU_UINT32 total) {
    APP_SCB_CCR |= APP_CCR_DIV_0_TRP;
    __asm volatile("dsb\n isb");
    return total / app_crash_divisor;
}

/* An assertion that fails stops the task in the fault handler through a trap instruction. */
__attribute__((noinline, noclone, noreturn)) void app_assert_failed(const char *file,
                                                                    RIMU_UINT32 line,
                                                                    const char *expression) {
    app_assert_info.file = file;
    app_assert_info.line = line;
    app_assert_info.expression = expression;
    __builtin_trap();
}
#define APP_ASSERT(condition)                                                                 \
    ((condition) ? (void)0 : app_assert_failed(__FILE__, __LINE__, #condition))

__attribute__((noinline, noclone)) RIMU_UINT32 app_crash_check_mode(void) {
    RIMU_UINT32 mode = app_crash_mode;
    APP_ASSERT(mode <= 3);
    return mode;
}

/* Stack overflow: the stack check of each level finds the stack pointer below the task's
 * stack and traps, as a kernel's stack guard does. */
__attribute__((noinline, noclone, noreturn)) void app_stack_check_failed(void) {
    __asm volatile("udf #1");
    __builtin_unreachable();
}
__attribute__((noinline, noclone)) RIMU_UINT32 app_crash_recurse(RIMU_UINT32 depth) {
    volatile RIMU_UINT32 frame[12];
    RIMU_UINT32 sp;
    __asm volatile("mov %0, sp" : "=r"(sp));
    if (sp < (RIMU_UINT32)rimu_kernel_running_task->stack_start) {
        app_stack_check_failed();
    }
    if (depth == 1000) { /* far deeper than any stack of the test kernel holds */
        return 0;
    }
    for (RIMU_UINT32 i = 0; i < 12; ++i) {
        frame[i] = depth + i;
    }
    return app_crash_recurse(depth + 1) + frame[depth % 12];
}

RIMU_UINT32 app_crash(RIMU_UINT32 slot) {
    switch (app_crash_kind) {
    case APP_CRASH_DIVIDE_BY_ZERO:
        return app_crash_divide(slot);
    case APP_CRASH_ASSERTION:
        return app_crash_check_mode();
    case APP_CRASH_STACK_OVERFLOW:
        return app_crash_recurse(0);
    default:
        return 0;
    }
}
