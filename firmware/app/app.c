/* The test application: tasks in every status with known register values, named objects of
 * every type with waiters, the stop points, and the application's own checks. */
#include "app_regs.h"
#include "rimu.h"
#include "rimu_board.h"
#include "app_crash.h"

/* ---- Known register values --------------------------------------------------------------- */
/* One record per task slot; the offsets are fixed for the register loaders (app_regs.h). A
 * core without floating-point unit has no floating-point members. */
typedef struct APP_REGS {
    RIMU_UINT32 r[13];
    RIMU_UINT32 lr;
#if RIMU_CORE_HAS_FPU
    RIMU_UINT32 s[32];
    RIMU_UINT32 fpscr;
    RIMU_UINT32 use_fp;
#endif
    RIMU_UINT32 misalign;    /* block with sp = 4 mod 8: the frame gets the alignment word */
    RIMU_UINT32 sp_at_block; /* the stack pointer when the task blocked, spun or stopped */
    RIMU_UINT32 seen_r[13];  /* the registers after the task resumed */
#if RIMU_CORE_HAS_FPU
    RIMU_UINT32 seen_s[32];
    RIMU_UINT32 seen_fpscr;
#endif
    RIMU_UINT32 base_sp;
} APP_REGS;
_Static_assert(offsetof(APP_REGS, lr) == REGS_LR, "app_regs.h");
#if RIMU_CORE_HAS_FPU
_Static_assert(offsetof(APP_REGS, s) == REGS_S, "app_regs.h");
_Static_assert(offsetof(APP_REGS, fpscr) == REGS_FPSCR, "app_regs.h");
_Static_assert(offsetof(APP_REGS, use_fp) == REGS_USE_FP, "app_regs.h");
_Static_assert(offsetof(APP_REGS, seen_s) == REGS_SEEN_S, "app_regs.h");
_Static_assert(offsetof(APP_REGS, seen_fpscr) == REGS_SEEN_FPSCR, "app_regs.h");
#endif
_Static_assert(offsetof(APP_REGS, misalign) == REGS_MISALIGN, "app_regs.h");
_Static_assert(offsetof(APP_REGS, sp_at_block) == REGS_SP, "app_regs.h");
_Static_assert(offsetof(APP_REGS, seen_r) == REGS_SEEN_R, "app_regs.h");
_Static_assert(offsetof(APP_REGS, base_sp) == REGS_BASE_SP, "app_regs.h");

void app_regs_svc(APP_REGS *r);
void app_regs_stop(APP_REGS *r);
void app_regs_spin(APP_REGS *r) __attribute__((noreturn));
extern char app_spin_loop[], app_regs_svc_return[];

/* Host register numbers 0-12 (r0-r12), 14 (lr), 17-48 (s0-s31): 0xC0000000 | slot << 16 |
 * number. FPSCR: flags from the slot, flush-to-zero, round towards zero, sticky bits. */
#define APP_REG_VALUE(slot, reg) (0xC0000000u | ((RIMU_UINT32)(slot) << 16) | (RIMU_UINT32)(reg))
#define APP_FPSCR_VALUE(slot) ((((RIMU_UINT32)(slot) & 0xFu) << 28) | 0x01C0009Fu)

APP_REGS app_task_regs[RIMU_MAX_TASKS];
volatile RIMU_UINT32 app_failures;
volatile RIMU_UINT32 app_phase;
volatile RIMU_UINT32 app_done[RIMU_MAX_TASKS];
volatile RIMU_UINT32 app_timer_count;
/* Initialised data: its value shows whether the start-up code has run. */
volatile RIMU_UINT32 app_data_marker = 0x600DDA7A;

#if RIMU_TLS
/* Thread-local: each task keeps its own value in its copy. */
__thread RIMU_UINT32 app_tls_value = 0x7150FFFF;
__thread RIMU_UINT32 app_tls_zeroed;
#define APP_TLS_VALUE(slot) (0x71500000u | (RIMU_UINT32)(slot))
#endif

/* ---- Output on UART0 ------------------------------------------------------------------------ */
#define UART0_DATA (*(volatile RIMU_UINT32 *)RIMU_BOARD_UART_DATA)
#define UART0_CTRL (*(volatile RIMU_UINT32 *)RIMU_BOARD_UART_CTRL)
static void app_puts(const char *s) {
#ifdef RIMU_BOARD_NO_UART
    (void)s;
#else
    UART0_CTRL = 1;
    while (*s) {
        UART0_DATA = (RIMU_UINT32)*s++;
    }
#endif
}
static void app_puthex(RIMU_UINT32 v) {
    char b[11] = "0x";
    for (int i = 0; i < 8; ++i) {
        b[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 0xF];
    }
    b[10] = 0;
    app_puts(b);
}
static void app_fail(const char *what, RIMU_UINT32 slot, RIMU_UINT32 got) {
    app_failures++;
    app_puts("FAIL ");
    app_puts(what);
    app_puts(" slot ");
    app_puthex(slot);
    app_puts(" got ");
    app_puthex(got);
    app_puts("\n");
}
static void app_expect(int ok, const char *what, RIMU_UINT32 slot, RIMU_UINT32 got) {
    if (!ok) {
        app_fail(what, slot, got);
    }
}

/* ---- Objects ---------------------------------------------------------------------------------- */
static RIMU_SEM sem_empty, sem_ready, sem_never;
static RIMU_MUTEX pi_mutex, free_mutex;
static RIMU_QUEUE rx_queue, fp_queue, mail;
/* The sizes given to rimu_queue_create are in words: rx_buf holds four messages of two words,
   fp_buf eight of one word and mail_buf four of one word. */
static RIMU_UINT32 rx_buf[8], fp_buf[8], mail_buf[4];
static RIMU_EFLAGS events;
static RIMU_BPOOL blocks;
static RIMU_UINT32 blocks_buf[4 * 8];
static RIMU_MPOOL heap;
/* The controller takes 600 of these 1024 bytes, so the 800 bytes task_mpool_wait asks for cannot
   be had until they are freed. */
static RIMU_UINT32 heap_buf[1024 / 4] __attribute__((aligned(8)));
static RIMU_TIMER tick_timer, oneshot;

/* Counts only when the input is the value given at creation, so a wrongly passed argument shows up
   as a timer that never ran. */
static void app_timer_expired(RIMU_UINT32 input) {
    if (input == 0x77) {
        app_timer_count++;
    }
}
static void app_oneshot_expired(RIMU_UINT32 input) {
    (void)input;
}

/* ---- Tasks -------------------------------------------------------------------------------------- */
enum {
    T_CTRL, T_SPIN, T_SPIN_FP, T_SLEEPER, T_Q_RX, T_SEM_WAIT, T_FLAG_WAIT, T_BPOOL_WAIT,
    T_PI_LOW, T_PI_HIGH, T_MPOOL_WAIT, T_EXITER, T_VICTIM, T_ALIGN, T_FP_WAIT, T_NAP,
    T_DEEP_WAIT, T_FAULTER, T_FILLER
};
#if RIMU_APP_SMALL
/* A core with little RAM: no fillers (the idle task right after the named tasks), and
 * stacks for contexts without floating-point part, which need about 200 bytes. */
#define APP_TASKS T_FILLER
#define APP_STACK_WORDS 64
#define APP_CTRL_STACK_WORDS 192
#else
#define APP_TASKS (RIMU_MAX_TASKS - 1) /* the idle task takes the last slot */
/* A floating-point task blocked with the alignment word needs about 520 bytes: its saved
 * registers, the full exception frame with the context below it and the save area at the
 * top. */
#define APP_STACK_WORDS 160
#define APP_CTRL_STACK_WORDS 256
#endif
#define APP_FILLERS (APP_TASKS - T_FILLER)
#define APP_TLS_WORDS 4 /* room for each task's copy of the thread-local data */

static RIMU_TASK app_tasks[APP_TASKS - 1];
static RIMU_UINT32 app_stacks[APP_TASKS - 1][APP_STACK_WORDS + APP_TLS_WORDS]
    __attribute__((aligned(8)));
static RIMU_UINT32 ctrl_stack[APP_CTRL_STACK_WORDS + APP_TLS_WORDS] __attribute__((aligned(8)));
static char filler_names[APP_FILLERS + 1][10];

/* Makes the prepared kernel call with the task's known register values, then checks that
 * every register came back unchanged. */
static RIMU_UINT32 app_block(RIMU_UINT32 slot, RIMU_UINT32 op, RIMU_UINT32 a, RIMU_UINT32 b,
                             RIMU_UINT32 c) {
    APP_REGS *r = &app_task_regs[slot];
#if RIMU_TLS
    app_tls_value = APP_TLS_VALUE(slot);
    app_tls_zeroed++;
#endif
    rimu_call_prepare(op, a, b, c);
    app_regs_svc(r);
#if RIMU_TLS
    app_expect(app_tls_value == APP_TLS_VALUE(slot) && app_tls_zeroed == 1, "thread-local", slot,
               app_tls_value);
#endif
    for (int i = 0; i < 13; ++i) {
        app_expect(r->seen_r[i] == r->r[i], "resumed r", slot, (RIMU_UINT32)i);
    }
#if RIMU_CORE_HAS_FPU
    if (r->use_fp) {
        for (int i = 0; i < 32; ++i) {
            app_expect(r->seen_s[i] == r->s[i], "resumed s", slot, (RIMU_UINT32)i);
        }
        app_expect(r->seen_fpscr == r->fpscr, "resumed fpscr", slot, r->seen_fpscr);
    }
#endif
    return rimu_call_result();
}

static void app_finish(RIMU_UINT32 slot, RIMU_UINT32 result, RIMU_UINT32 expected) {
    app_expect(result == expected, "call result", slot, result);
    /* Set even when the result is wrong, so a bad result and a task that never woke are reported
       as different failures. */
    app_done[slot] = 1;
}

static RIMU_UINT32 task_spin(RIMU_UINT32 slot) {
    app_regs_spin(&app_task_regs[slot]);
}
static RIMU_UINT32 task_sleeper(RIMU_UINT32 slot) {
    app_finish(slot, app_block(slot, RIMU_OP_SLEEP, 200, 0, 0), RIMU_ABORTED);
    return 0;
}
static RIMU_UINT32 task_q_rx(RIMU_UINT32 slot) {
    RIMU_UINT32 msg[2] = {0, 0};
    RIMU_UINT32 r = app_block(slot, RIMU_OP_QUEUE_RECEIVE, (RIMU_UINT32)&rx_queue, (RIMU_UINT32)msg,
                              RIMU_WAIT_FOREVER);
    app_expect(msg[0] == 0xA1 && msg[1] == 0xA2, "message", slot, msg[0]);
    app_finish(slot, r, RIMU_OK);
    return 0;
}
static RIMU_UINT32 task_sem_wait(RIMU_UINT32 slot) {
    app_finish(slot, app_block(slot, RIMU_OP_SEM_GET, (RIMU_UINT32)&sem_empty, 400, 0), RIMU_OK);
    return 0;
}
static RIMU_UINT32 task_flag_wait(RIMU_UINT32 slot) {
    app_finish(slot, app_block(slot, RIMU_OP_EFLAGS_GET, (RIMU_UINT32)&events, 0x5, RIMU_WAIT_FOREVER),
               RIMU_OK);
    return 0;
}
static RIMU_UINT32 task_bpool_wait(RIMU_UINT32 slot) {
    void *b = 0;
    RIMU_UINT32 r = app_block(slot, RIMU_OP_BPOOL_ALLOC, (RIMU_UINT32)&blocks, (RIMU_UINT32)&b,
                              RIMU_WAIT_FOREVER);
    app_expect(b == (void *)blocks_buf, "block", slot, (RIMU_UINT32)b);
    app_finish(slot, r, RIMU_OK);
    return 0;
}
static RIMU_UINT32 task_pi_low(RIMU_UINT32 slot) {
    RIMU_TASK *self = rimu_kernel_running_task;
    rimu_mutex_get(&pi_mutex, RIMU_WAIT_FOREVER);
    rimu_mutex_get(&pi_mutex, RIMU_WAIT_FOREVER);
    RIMU_UINT32 r = app_block(slot, RIMU_OP_SUSPEND, 0, 0, 0);
    rimu_mutex_put(&pi_mutex);
    app_expect(self->active_priority == app_tasks[T_PI_HIGH - 1].static_priority, "inherited", slot,
               self->active_priority);
    rimu_mutex_put(&pi_mutex);
    app_expect(self->active_priority == self->static_priority, "priority restored", slot,
               self->active_priority);
    app_finish(slot, r, RIMU_OK);
    return 0;
}
static RIMU_UINT32 task_pi_high(RIMU_UINT32 slot) {
    rimu_task_sleep(5);
    RIMU_UINT32 r = app_block(slot, RIMU_OP_MUTEX_GET, (RIMU_UINT32)&pi_mutex, RIMU_WAIT_FOREVER, 0);
    app_expect(pi_mutex.owner == rimu_kernel_running_task, "mutex owner", slot, (RIMU_UINT32)pi_mutex.owner);
    rimu_mutex_put(&pi_mutex);
    app_finish(slot, r, RIMU_OK);
    return 0;
}
static RIMU_UINT32 task_mpool_wait(RIMU_UINT32 slot) {
    void *m = 0;
    RIMU_UINT32 r = app_block(slot, RIMU_OP_MPOOL_ALLOC, (RIMU_UINT32)&heap, (RIMU_UINT32)&m, 800);
    app_expect(m != 0, "memory", slot, 0);
    app_finish(slot, r, RIMU_OK);
    return 0;
}
static RIMU_UINT32 task_exiter(RIMU_UINT32 slot) {
    (void)slot;
    return 0x1234;
}
static RIMU_UINT32 task_victim(RIMU_UINT32 slot) {
    app_block(slot, RIMU_OP_SLEEP, RIMU_WAIT_FOREVER, 0, 0);
    app_fail("victim resumed", slot, 0);
    return 0;
}
static RIMU_UINT32 task_align(RIMU_UINT32 slot) {
    app_finish(slot, app_block(slot, RIMU_OP_SEM_GET, (RIMU_UINT32)&sem_empty, RIMU_WAIT_FOREVER, 0),
               RIMU_OK);
    return 0;
}
static RIMU_UINT32 task_fp_wait(RIMU_UINT32 slot) {
    RIMU_UINT32 msg = 0;
    RIMU_UINT32 r = app_block(slot, RIMU_OP_QUEUE_RECEIVE, (RIMU_UINT32)&fp_queue, (RIMU_UINT32)&msg,
                              RIMU_WAIT_FOREVER);
    app_expect(msg == 0xF1, "message", slot, msg);
    app_finish(slot, r, RIMU_OK);
    return 0;
}
/* Tasks that block the ordinary way: the entry function calls application functions, the
 * innermost calls the kernel, and no register holds a marker, so a debugger unwinds every
 * frame from the kernel call to the entry function. Each call stays a frame of its own (no
 * inlining, no clones) and does work after the call (no tail call). */
__attribute__((noinline, noclone)) void app_nap_forever(RIMU_UINT32 slot) {
    RIMU_UINT32 r = rimu_task_sleep(RIMU_WAIT_FOREVER);
    app_fail("nap woke", slot, r);
}
static RIMU_UINT32 task_nap(RIMU_UINT32 slot) {
    app_nap_forever(slot);
    return 0;
}
__attribute__((noinline, noclone)) RIMU_UINT32 app_wait_inner(RIMU_SEM *s) {
    RIMU_UINT32 r = rimu_sem_get(s, RIMU_WAIT_FOREVER);
    return r == RIMU_OK ? s->count : r;
}
__attribute__((noinline, noclone)) void app_wait_outer(RIMU_UINT32 slot) {
    RIMU_UINT32 r = app_wait_inner(&sem_never);
    app_fail("deep_wait woke", slot, r);
}
static RIMU_UINT32 task_deep_wait(RIMU_UINT32 slot) {
    app_wait_outer(slot);
    return 0;
}

/* The faulting task: halted until ctrl resumes it, then it reads a word where no memory
 * answers, a precise bus fault that escalates to HardFault. The load carries the label
 * app_fault_load, so a debugger can tell the faulting instruction. */
#define APP_FAULT_ADDRESS 0x6BAD0000u
__attribute__((noinline, noclone)) void app_suspend_self(RIMU_UINT32 slot) {
    RIMU_UINT32 r = rimu_task_suspend(0);
    app_expect(r == RIMU_OK, "resumed", slot, r);
}
__attribute__((noinline, noclone)) RIMU_UINT32 app_fault_read(RIMU_UINT32 address) {
    RIMU_UINT32 v;
    __asm volatile(".global app_fault_load\n"
                   "app_fault_load:\n"
                   "    ldr %0, [%1]"
                   : "=r"(v)
                   : "r"(address)
                   : "memory");
    return v;
}
RIMU_UINT32 app_stack_overflow(void); /* app_stack_limit.c */
static RIMU_UINT32 task_faulter(RIMU_UINT32 slot) {
    app_suspend_self(slot);
    /* The core's own fault unless a debugger chose another crash kind. */
#if RIMU_CORE_FAULT_STACK_OVERFLOW
    RIMU_UINT32 v = app_crash_kind == APP_CRASH_BUS_READ ? app_stack_overflow() : app_crash(slot);
#else
    RIMU_UINT32 v = app_crash_kind == APP_CRASH_BUS_READ ? app_fault_read(APP_FAULT_ADDRESS)
                                                         : app_crash(slot);
#endif
    app_fail("no fault", slot, v);
    return 0;
}

static RIMU_UINT32 task_filler(RIMU_UINT32 slot) {
    app_block(slot, RIMU_OP_SLEEP, RIMU_WAIT_FOREVER, 0, 0);
    return 0;
}
static RIMU_UINT32 task_ctrl(RIMU_UINT32 slot);

typedef struct APP_TASK_DEF {
    const char *name;
    RIMU_TASK_ENTRY entry;
    RIMU_BYTE priority;
    RIMU_BYTE fp;
    RIMU_BYTE misalign;
    RIMU_BYTE time_slice;
    RIMU_BYTE status_at_stop; /* what the kernel shows at the task-level stop */
} APP_TASK_DEF;

static const APP_TASK_DEF app_task_defs[T_FILLER + 1] = {
    [T_CTRL] = {"ctrl", task_ctrl, 30, 0, 0, 0, RIMU_READY},
    [T_SPIN] = {"spin", task_spin, 2, 0, 0, 3, RIMU_READY},
    [T_SPIN_FP] = {"spin_fp", task_spin, 2, 1, 1, 3, RIMU_READY},
    [T_SLEEPER] = {"sleeper", task_sleeper, 10, 0, 0, 0, RIMU_PEND_SLEEP},
    [T_Q_RX] = {"q_rx", task_q_rx, 11, 0, 0, 0, RIMU_PEND_QUEUE},
    [T_SEM_WAIT] = {"sem_wait", task_sem_wait, 12, 0, 0, 0, RIMU_PEND_SEM},
    [T_FLAG_WAIT] = {"flag_wait", task_flag_wait, 13, 0, 0, 0, RIMU_PEND_EFLAGS},
    [T_BPOOL_WAIT] = {"bpool_wait", task_bpool_wait, 14, 0, 0, 0, RIMU_PEND_BPOOL},
    [T_PI_LOW] = {"pi_low", task_pi_low, 5, 0, 0, 0, RIMU_HALTED},
    [T_PI_HIGH] = {"pi_high", task_pi_high, 20, 0, 0, 0, RIMU_PEND_MUTEX},
    [T_MPOOL_WAIT] = {"mpool_wait", task_mpool_wait, 15, 0, 0, 0, RIMU_PEND_MPOOL},
    [T_EXITER] = {"exiter", task_exiter, 16, 0, 0, 0, RIMU_EXITED},
    [T_VICTIM] = {"victim", task_victim, 4, 0, 0, 0, RIMU_EXITED},
    [T_ALIGN] = {"align", task_align, 9, 0, 1, 0, RIMU_PEND_SEM},
    [T_FP_WAIT] = {"fp_wait", task_fp_wait, 17, 1, 1, 0, RIMU_PEND_QUEUE},
    [T_NAP] = {"nap", task_nap, 6, 0, 0, 0, RIMU_PEND_SLEEP},
    [T_DEEP_WAIT] = {"deep_wait", task_deep_wait, 7, 0, 0, 0, RIMU_PEND_SEM},
    [T_FAULTER] = {"faulter", task_faulter, 8, 0, 0, 0, RIMU_HALTED},
    [T_FILLER] = {0, task_filler, 3, 0, 0, 0, RIMU_PEND_SLEEP},
};

/* Slots from T_FILLER upward share the last row: slots 15 and 20 both get the filler definition. */
static const APP_TASK_DEF *app_def(RIMU_UINT32 slot) {
    return &app_task_defs[slot < T_FILLER ? slot : T_FILLER];
}

/* Reads the kernel's own table, which also covers the controller, whose control block is local to
   main. It relies on main creating the tasks in slot order. */
static RIMU_TASK *app_task(RIMU_UINT32 slot) {
    return rimu_kernel_sched_info.static_task_array[slot];
}

/* Checks a switched-out task's saved context against its known values, with the kernel's
 * own register map. */
static void app_check_context(RIMU_UINT32 slot, RIMU_UINT32 pc) {
    const RIMU_TASK *t = app_task(slot);
    const APP_REGS *r = &app_task_regs[slot];
    const RIMU_UINT32 *ctx = t->stack_last;
    RIMU_UINT32 short_frame = (ctx[RIMU_CTX_EXC_RETURN] & 0x10) != 0;
    RIMU_UINT32 skip = short_frame ? RIMU_CTX_FP_SKIP : 0;
    for (int i = 0; i < 13; ++i) {
        app_expect(ctx[rimu_kernel_register_stack_offsets[i] - skip] == r->r[i], "saved r", slot,
                   (RIMU_UINT32)i);
    }
    app_expect(ctx[RIMU_CTX_LR - skip] == r->lr, "saved lr", slot, ctx[RIMU_CTX_LR - skip]);
    app_expect(ctx[RIMU_CTX_PC - skip] == pc, "saved pc", slot, ctx[RIMU_CTX_PC - skip]);
    RIMU_UINT32 words = short_frame ? RIMU_CTX_SHORT_WORDS : RIMU_CTX_WORDS;
    RIMU_UINT32 xpsr = ctx[words - 1];
    RIMU_UINT32 sp = (RIMU_UINT32)(ctx + words) + ((xpsr & 0x200) ? 4 : 0);
    app_expect(sp == r->sp_at_block, "saved sp", slot, sp);
#if !RIMU_FP_OWNER && RIMU_CORE_HAS_FPU
    if (r->use_fp) {
        app_expect(!short_frame, "fp frame", slot, ctx[0]);
        for (int i = 0; i < 32; ++i) {
            app_expect(ctx[rimu_kernel_register_stack_offsets[17 + i]] == r->s[i], "saved s", slot,
                       (RIMU_UINT32)i);
        }
        app_expect(ctx[RIMU_CTX_FPSCR] == r->fpscr, "saved fpscr", slot, ctx[RIMU_CTX_FPSCR]);
    }
#endif
}

/* ---- Stop points ---------------------------------------------------------------------------- */
/* All tasks created and blocked, the running one at task level with its known values in
 * r0-r12 (called from app_regs_stop; without a frame, so nothing changes them). */
__attribute__((naked)) void rimu_stop_task_level(void) {
    /* A naked function gets no generated return, so the branch is written out; the nop gives a
       breakpoint an instruction to sit on. */
    __asm volatile("nop\n bx lr");
}

/* Inside the tick interrupt, with the floating-point spinner preempted. */
void __attribute__((noinline)) rimu_stop_interrupt(void) {
    /* The volatile statement keeps the otherwise empty function and its call from being optimised
       away. */
    __asm volatile("nop");
}

void rimu_app_tick(void) {
    /* Stops only when the tick interrupted the floating-point spinner and no other interrupt is
       nested. The phase moves on before the stop, so later ticks pass by. */
    if (app_phase == 2 && rimu_kernel_running_task == app_task(T_SPIN_FP) &&
        rimu_kernel_interrupt_level == 1) {
        app_phase = 3;
        rimu_stop_interrupt();
    }
}

static RIMU_UINT32 task_ctrl(RIMU_UINT32 slot) {
    static void *taken[4];
    static void *heap_block;
    static const RIMU_UINT32 mail_msgs[3] = {0x11, 0x22, 0x33};
#if RIMU_TLS
    app_tls_value = APP_TLS_VALUE(slot);
#endif
    for (RIMU_UINT32 i = 0; i < 4; ++i) {
        rimu_bpool_alloc(&blocks, &taken[i], 0);
    }
    rimu_mpool_alloc(&heap, &heap_block, 600);
    for (RIMU_UINT32 i = 0; i < 3; ++i) {
        rimu_queue_send(&mail, &mail_msgs[i]);
    }
    rimu_timer_start(&tick_timer);
    rimu_task_sleep(12); /* everyone else runs and blocks */
    rimu_task_terminate(app_task(T_VICTIM));

    for (RIMU_UINT32 s = 0; s < APP_TASKS; ++s) {
        app_expect(app_task(s)->status == app_def(s)->status_at_stop, "status", s, app_task(s)->status);
    }
    RIMU_TASK *low = app_task(T_PI_LOW);
    app_expect(low->active_priority == app_def(T_PI_HIGH)->priority, "inheritance", T_PI_LOW,
               low->active_priority);
    app_expect(app_task(T_EXITER)->exit_code == 0x1234, "exit code", T_EXITER,
               app_task(T_EXITER)->exit_code);
    app_check_context(T_SPIN, (RIMU_UINT32)app_spin_loop & ~1u);
    app_check_context(T_SPIN_FP, (RIMU_UINT32)app_spin_loop & ~1u);
    app_check_context(T_SEM_WAIT, (RIMU_UINT32)app_regs_svc_return & ~1u);
    app_check_context(T_ALIGN, (RIMU_UINT32)app_regs_svc_return & ~1u);
    app_check_context(T_FP_WAIT, (RIMU_UINT32)app_regs_svc_return & ~1u);

    app_regs_stop(&app_task_regs[slot]);
    for (int i = 0; i < 13; ++i) {
        app_expect(app_task_regs[slot].seen_r[i] == app_task_regs[slot].r[i], "stop r", slot,
                   (RIMU_UINT32)i);
    }

    app_phase = 2; /* the tick stops once with the floating-point spinner preempted */
    for (int i = 0; i < 40 && app_phase == 2; ++i) {
        rimu_task_sleep(1);
    }
    app_expect(app_phase == 3, "interrupt stop", slot, app_phase);

    /* A task faults: the kernel ends it (stop point rimu_stop_fault) and the others go on. */
    RIMU_TASK *faulter = app_task(T_FAULTER);
    rimu_task_resume(faulter);
    rimu_task_sleep(2);
    const RIMU_FAULT_INFO *f = &rimu_kernel_fault_info;
    app_expect(f->count == 1 && f->task == faulter, "fault task", T_FAULTER, (RIMU_UINT32)f->task);
    app_expect(faulter->status == RIMU_EXITED && faulter->exit_code == RIMU_FAULT_EXIT_CODE,
               "fault ended the task", T_FAULTER, faulter->exit_code);
#if !RIMU_CORE_FAULT_REGISTERS
    /* Armv6-M: a HardFault, with no fault status registers to tell its cause. */
#elif RIMU_CORE_FAULT_STACK_OVERFLOW
    /* Below the stack limit: a UsageFault of its own, not escalated. */
    app_expect((f->cfsr & RIMU_CFSR_STKOF) != 0 && (f->hfsr & RIMU_HFSR_FORCED) == 0,
               "stack overflow", T_FAULTER, f->cfsr);
#else
    app_expect(f->bfar == APP_FAULT_ADDRESS, "fault address", T_FAULTER, f->bfar);
    app_expect((f->cfsr & (RIMU_CFSR_BFARVALID | RIMU_CFSR_PRECISERR)) ==
                   (RIMU_CFSR_BFARVALID | RIMU_CFSR_PRECISERR),
               "fault status", T_FAULTER, f->cfsr);
    app_expect((f->hfsr & RIMU_HFSR_FORCED) != 0, "escalated fault", T_FAULTER, f->hfsr);
#endif

    /* A timeout, then every waiter woken through its object. */
    app_expect(rimu_sem_get(&sem_never, 3) == RIMU_TIMEOUT, "timeout", slot, 0);
    static const RIMU_UINT32 rx_msg[2] = {0xA1, 0xA2}, fp_msg = 0xF1;
    rimu_sem_put(&sem_empty);
    rimu_sem_put(&sem_empty);
    rimu_queue_send(&rx_queue, rx_msg);
    rimu_queue_send(&fp_queue, &fp_msg);
    rimu_eflags_set(&events, 0x5);
    rimu_bpool_free(&blocks, taken[0]);
    rimu_task_resume(low);
    rimu_mpool_free(&heap, heap_block);
    rimu_task_resume(app_task(T_SLEEPER));
    rimu_task_sleep(10);
    static const RIMU_BYTE woken[] = {T_SLEEPER, T_Q_RX, T_SEM_WAIT, T_FLAG_WAIT, T_BPOOL_WAIT,
                                      T_PI_LOW, T_PI_HIGH, T_MPOOL_WAIT, T_ALIGN, T_FP_WAIT};
    for (RIMU_UINT32 i = 0; i < sizeof woken; ++i) {
        app_expect(app_done[woken[i]], "woken", woken[i], 0);
    }
    app_expect(app_timer_count > 0, "timer", slot, app_timer_count);
#if RIMU_TLS
    app_expect(app_tls_value == APP_TLS_VALUE(slot), "thread-local", slot, app_tls_value);
#endif
    app_puts(app_failures ? "app: FAILED\n" : "app: passed\n");
    rimu_cpu_exit(app_failures);
}

/* ---- Start ------------------------------------------------------------------------------------ */
static void app_regs_init(RIMU_UINT32 slot) {
    APP_REGS *r = &app_task_regs[slot];
    for (RIMU_UINT32 i = 0; i < 13; ++i) {
        r->r[i] = APP_REG_VALUE(slot, i);
    }
    r->lr = APP_REG_VALUE(slot, 14);
#if RIMU_CORE_HAS_FPU
    for (RIMU_UINT32 i = 0; i < 32; ++i) {
        r->s[i] = APP_REG_VALUE(slot, 17 + i);
    }
    r->fpscr = APP_FPSCR_VALUE(slot);
    r->use_fp = app_def(slot)->fp;
#endif
    /* Without the PendSV entry name a debugger cannot tell a frame with the alignment word,
     * so this build keeps every task stack aligned. */
    r->misalign = RIMU_OPTIONAL_SYMBOLS ? app_def(slot)->misalign : 0;
}

int main(void) {
    if (rimu_tls_bytes() > APP_TLS_WORDS * 4) {
        app_fail("thread-local data too big", 0, rimu_tls_bytes());
    }
    rimu_sem_create(&sem_empty, "sem_empty", 0);
    rimu_sem_create(&sem_ready, "sem_ready", 3);
    rimu_sem_create(&sem_never, "sem_never", 0);
    rimu_mutex_create(&pi_mutex, "pi_mutex", 1);
    rimu_mutex_create(&free_mutex, "free_mutex", 0);
    rimu_queue_create(&rx_queue, "rx_queue", rx_buf, 8, 2);
    rimu_queue_create(&fp_queue, "fp_queue", fp_buf, 8, 1);
    rimu_queue_create(&mail, "mail", mail_buf, 4, 1);
    rimu_eflags_create(&events, "events", 0x30);
    rimu_bpool_create(&blocks, "blocks", blocks_buf, 32, 4);
    rimu_mpool_create(&heap, "heap", heap_buf, sizeof heap_buf);
    rimu_timer_create(&tick_timer, "tick_timer", app_timer_expired, 0x77, 20, 20);
    rimu_timer_create(&oneshot, "oneshot", app_oneshot_expired, 0x55, 500, 0);

    static RIMU_TASK ctrl;
    for (RIMU_UINT32 slot = 0; slot < APP_TASKS; ++slot) {
        const APP_TASK_DEF *d = app_def(slot);
        const char *name = d->name;
        if (!name) {
            char *n = filler_names[slot - T_FILLER];
            n[0] = 'f', n[1] = 'i', n[2] = 'l', n[3] = 'l', n[4] = '_';
            n[5] = (char)('0' + slot / 10);
            n[6] = (char)('0' + slot % 10);
            n[7] = 0;
            name = n;
        }
        app_regs_init(slot);
        if (slot == T_CTRL) {
            rimu_task_create(&ctrl, name, d->entry, slot, ctrl_stack, APP_CTRL_STACK_WORDS * 4,
                             d->priority,
                             d->time_slice);
        } else {
            rimu_task_create(&app_tasks[slot - 1], name, d->entry, slot, app_stacks[slot - 1],
                             APP_STACK_WORDS * 4, d->priority, d->time_slice);
        }
    }
    rimu_kernel_start();
}
