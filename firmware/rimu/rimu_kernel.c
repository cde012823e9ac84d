/* The rimu test kernel: objects, pend lists, scheduling, timers and the kernel calls. */
#include "rimu.h"

/* ---- Variables a debugger reads -------------------------------------------------------- */
const RIMU_UINT32 rimu_kernel_osa_version = 1;
const RIMU_UINT32 rimu_kernel_max_priorities = RIMU_MAX_PRIORITIES;
const RIMU_UINT32 rimu_kernel_reg_stack_size = RIMU_CTX_WORDS * 4;
RIMU_OBJECT *rimu_kernel_object_list[RIMU_OBJ_LIST_COUNT];
volatile RIMU_UINT32 rimu_kernel_interrupt_level;
RIMU_TASK *volatile rimu_kernel_running_task;
RIMU_TIMER_INFO rimu_kernel_timer_info;
RIMU_SCHED_INFO rimu_kernel_sched_info;
#if RIMU_FP_OWNER
RIMU_TASK *volatile rimu_cpu_fp_task;
#endif
#if RIMU_CORE_HAS_PSPLIM
/* The running task's process stack limit, its stack bottom (PendSV sets PSPLIM from it). */
RIMU_UINT32 rimu_cpu_stack_limit;
#endif
#ifdef RIMU_STACK_FILL_BYTE
/* The byte every task stack holds from its creation: bytes that still hold it were never
 * used. */
const RIMU_BYTE rimu_kernel_stack_fill_byte = RIMU_STACK_FILL_BYTE;
#endif
RIMU_FAULT_INFO rimu_kernel_fault_info;
#if RIMU_OPTIONAL_SYMBOLS
/* Where the frame kinds differ: the word holding EXC_RETURN, and how a frame without a
 * floating-point part is shorter (it lacks words 1 to skip; count words in all). */
const RIMU_UINT32 rimu_cpu_reg_offset_exc_return = RIMU_CTX_EXC_RETURN;
const RIMU_BYTE rimu_cpu_reg_offset_novfp_skip = RIMU_CTX_FP_SKIP;
const RIMU_BYTE rimu_cpu_reg_offset_novfp_count = RIMU_CTX_SHORT_WORDS;
#endif

/* Host register numbers: r0-r12, sp, lr, pc, xPSR, s0-s31, FPSCR, MSP, PSP, PRIMASK,
 * BASEPRI, FAULTMASK, CONTROL. A code below 128 is a word of the saved context, 128 + n the
 * n-th word below the top of the task's stack, 254 the stack pointer before the save, 255
 * not saved. */
#define RIMU_REG_S0 17
#define RIMU_REG_FPSCR 49
/* Owner scheme: every floating-point register in the stack-top area. Frame scheme: s0-s15
 * and FPSCR in the processor's part of the frame, s16-s31 in the words the switch saves. */
#if !RIMU_CORE_HAS_FPU
#define RIMU_MAP_S(n) 255 /* no floating-point registers on this core */
#define RIMU_MAP_FPSCR 255
#define RIMU_MAP_S16_31(n) 255
#elif RIMU_FP_OWNER
#define RIMU_MAP_S(n) (128 + (n) + 1)
#define RIMU_MAP_FPSCR (128 + 33)
#define RIMU_MAP_S16_31(n) RIMU_MAP_S(n)
#else
#define RIMU_MAP_S(n) (RIMU_CTX_S0 + (n))
#define RIMU_MAP_FPSCR RIMU_CTX_FPSCR
#define RIMU_MAP_S16_31(n) (RIMU_CTX_S16 + (n) - 16)
#endif
const RIMU_BYTE rimu_kernel_register_stack_offsets[56] = {
    RIMU_CTX_R0, RIMU_CTX_R0 + 1, RIMU_CTX_R0 + 2, RIMU_CTX_R0 + 3,
    RIMU_CTX_R4, RIMU_CTX_R4 + 1, RIMU_CTX_R4 + 2, RIMU_CTX_R4 + 3,
    RIMU_CTX_R4 + 4, RIMU_CTX_R4 + 5, RIMU_CTX_R4 + 6, RIMU_CTX_R4 + 7,
    RIMU_CTX_R12, 254, RIMU_CTX_LR, RIMU_CTX_PC, RIMU_CTX_XPSR,
    RIMU_MAP_S(0), RIMU_MAP_S(1), RIMU_MAP_S(2), RIMU_MAP_S(3),
    RIMU_MAP_S(4), RIMU_MAP_S(5), RIMU_MAP_S(6), RIMU_MAP_S(7),
    RIMU_MAP_S(8), RIMU_MAP_S(9), RIMU_MAP_S(10), RIMU_MAP_S(11),
    RIMU_MAP_S(12), RIMU_MAP_S(13), RIMU_MAP_S(14), RIMU_MAP_S(15),
    RIMU_MAP_S16_31(16), RIMU_MAP_S16_31(17), RIMU_MAP_S16_31(18), RIMU_MAP_S16_31(19),
    RIMU_MAP_S16_31(20), RIMU_MAP_S16_31(21), RIMU_MAP_S16_31(22), RIMU_MAP_S16_31(23),
    RIMU_MAP_S16_31(24), RIMU_MAP_S16_31(25), RIMU_MAP_S16_31(26), RIMU_MAP_S16_31(27),
    RIMU_MAP_S16_31(28), RIMU_MAP_S16_31(29), RIMU_MAP_S16_31(30), RIMU_MAP_S16_31(31),
    RIMU_MAP_FPSCR, 255, 255, 255, 255, 255, 255,
};

/* ---- Processor registers --------------------------------------------------------------- */
#define SCB_ICSR RIMU_SYS_REG(RIMU_SCB_ICSR)
#define SCB_SHPR1 RIMU_SYS_REG(RIMU_SCB_SHPR1)
#define SCB_SHPR2 RIMU_SYS_REG(RIMU_SCB_SHPR2)
#define SCB_SHPR3 RIMU_SYS_REG(RIMU_SCB_SHPR3)
#define SCB_SHCSR RIMU_SYS_REG(RIMU_SCB_SHCSR)
#define SCB_CFSR RIMU_SYS_REG(RIMU_SCB_CFSR)
#define SCB_HFSR RIMU_SYS_REG(RIMU_SCB_HFSR)
#define SCB_MMFAR RIMU_SYS_REG(RIMU_SCB_MMFAR)
#define SCB_BFAR RIMU_SYS_REG(RIMU_SCB_BFAR)
#define SCB_CPACR RIMU_SYS_REG(RIMU_SCB_CPACR)
#define FPU_FPCCR RIMU_SYS_REG(RIMU_FPU_FPCCR)
#define SYST_CSR RIMU_SYS_REG(RIMU_SYST_CSR)
#define SYST_RVR RIMU_SYS_REG(RIMU_SYST_RVR)
#define SYST_CVR RIMU_SYS_REG(RIMU_SYST_CVR)
#define RIMU_TICK_CYCLES 10000u /* 0.4 ms at 25 MHz */

#define RIMU_PENDING_RESULT 0xFFFFFFFEu

/* The layout the assembly relies on (rimu_cpu_layout.h). */
_Static_assert(offsetof(RIMU_TASK, stack_last) == RIMU_TASK_STACK_LAST, "rimu_cpu_layout.h");
_Static_assert(offsetof(RIMU_TASK, tls_pointer) == RIMU_TASK_TLS_POINTER, "rimu_cpu_layout.h");
_Static_assert(RIMU_FRAME_BASIC_BYTES == 32 && RIMU_FRAME_FP_BYTES == 104,
               "the processor's exception frames: 8 words, or 26 with s0-s15, FPSCR, reserved");
_Static_assert(RIMU_CTX_WORDS == (RIMU_FP_OWNER || !RIMU_CORE_HAS_FPU ? RIMU_CTX_SHORT_WORDS
                                                                    : RIMU_CTX_RESERVED + 1),
               "a context ends with its hardware frame");
_Static_assert(RIMU_CTX_S16 + 16 == RIMU_CTX_R4 || RIMU_FP_OWNER || !RIMU_CORE_HAS_FPU,
               "s16-s31 lie between EXC_RETURN and r4");
_Static_assert(RIMU_FP_AREA_FPSCR == RIMU_FP_AREA_S(32) && RIMU_FP_AREA_BYTES >= 33 * 4 &&
                   RIMU_FP_AREA_BYTES % 8 == 0,
               "the floating-point save area holds s0-s31 and FPSCR and keeps 8-byte alignment");

static RIMU_UINT32 rotate_pending; /* a time slice ran out: pass to the next equal task */
static RIMU_UINT32 rotate_after;   /* slot of the task whose time slice ran out last */
static RIMU_TASK idle_task;
/* The idle task runs on the linker's stack section, below the main stack. */
static RIMU_UINT32 idle_stack[128] __attribute__((aligned(8), section(".stack_idle")));

/* The compiler may emit calls to these for structure copies and clears. */
void *memset(void *d, int c, size_t n) {
    unsigned char *p = d;
    while (n--) {
        *p++ = (unsigned char)c;
    }
    return d;
}
void *memcpy(void *d, const void *s, size_t n) {
    unsigned char *p = d;
    const unsigned char *q = s;
    while (n--) {
        *p++ = *q++;
    }
    return d;
}

/* ---- Task wait masks ------------------------------------------------------------------- */
static void mask_locate(RIMU_UINT32 slot, RIMU_UINT32 *word, RIMU_UINT32 *bit) {
#if RIMU_WAIT_WORDS == 1
    *word = 0;
    *bit = 1u << (31 - slot);
#else
    *word = slot < 32 ? 1 : 0;
    *bit = 1u << (31 - slot % 32);
#endif
}
static void mask_set(RIMU_WAIT_LIST *m, RIMU_UINT32 slot) {
    RIMU_UINT32 w, b;
    mask_locate(slot, &w, &b);
    m->word[w] |= b;
}
#if !RIMU_PEND_AS_LIST
static void mask_clear(RIMU_WAIT_LIST *m, RIMU_UINT32 slot) {
    RIMU_UINT32 w, b;
    mask_locate(slot, &w, &b);
    m->word[w] &= ~b;
}
static int mask_test(const RIMU_WAIT_LIST *m, RIMU_UINT32 slot) {
    RIMU_UINT32 w, b;
    mask_locate(slot, &w, &b);
    return (m->word[w] & b) != 0;
}
#endif

/* ---- Pend lists ------------------------------------------------------------------------- */
static void pend_add(RIMU_OBJECT *o, RIMU_TASK *t) {
    t->pending.parent = o;
#if RIMU_PEND_AS_LIST
    /* Most urgent first, first come first among equals. */
    RIMU_PEND_LIST *l = &RIMU_PEND(o);
    RIMU_TASK *prev = 0, *at = l->head;
    while (at && at->active_priority >= t->active_priority) {
        prev = at;
        at = at->pending.next;
    }
    t->pending.prev = prev;
    t->pending.next = at;
    if (at) {
        at->pending.prev = t;
    }
    if (prev) {
        prev->pending.next = t;
    } else {
        l->head = t;
    }
    l->count++;
#else
    mask_set(&RIMU_PEND(o).mask, t->slot);
#endif
}

static void pend_remove(RIMU_OBJECT *o, RIMU_TASK *t) {
#if RIMU_PEND_AS_LIST
    RIMU_PEND_LIST *l = &RIMU_PEND(o);
    if (t->pending.prev) {
        t->pending.prev->pending.next = t->pending.next;
    } else {
        l->head = t->pending.next;
    }
    if (t->pending.next) {
        t->pending.next->pending.prev = t->pending.prev;
    }
    t->pending.next = t->pending.prev = 0;
    l->count--;
#else
    mask_clear(&RIMU_PEND(o).mask, t->slot);
#endif
    t->pending.parent = 0;
}

/* The waiter after `after` (0: the first), most urgent first for lists, slot order for
 * masks. */
static RIMU_TASK *pend_next(RIMU_OBJECT *o, RIMU_TASK *after) {
#if RIMU_PEND_AS_LIST
    return after ? after->pending.next : RIMU_PEND(o).head;
#else
    for (RIMU_UINT32 s = after ? after->slot + 1u : 0u; s < RIMU_MAX_TASKS; ++s) {
        if (mask_test(&RIMU_PEND(o).mask, s)) {
            return rimu_kernel_sched_info.static_task_array[s];
        }
    }
    return 0;
#endif
}

static RIMU_TASK *pend_best(RIMU_OBJECT *o) {
    RIMU_TASK *best = 0;
    for (RIMU_TASK *t = pend_next(o, 0); t; t = pend_next(o, t)) {
        if (!best || t->active_priority > best->active_priority) {
            best = t;
        }
    }
    return best;
}

/* ---- Timer rings ----------------------------------------------------------------------- */
static void link_insert(RIMU_TIMER_LINK *head, RIMU_TIMER_LINK *l) {
    if (!head->next) {
        head->next = head->prev = head;
    }
    l->prev = head->prev;
    l->next = head;
    head->prev->next = l;
    head->prev = l;
}
static void link_remove(RIMU_TIMER_LINK *l) {
    if (l->next) {
        l->prev->next = l->next;
        l->next->prev = l->prev;
        l->next = l->prev = 0;
    }
}

#if RIMU_OPTIONAL_SYMBOLS
#define TIMER_ARM(node, ticks) ((node)->remaining_ticks = (ticks))
#define TIMER_DUE(node) (--(node)->remaining_ticks == 0)
#else
#define TIMER_ARM(node, ticks)                                                                 \
    ((node)->expiration_tick = rimu_kernel_timer_info.current_tick + (ticks))
#define TIMER_DUE(node) ((node)->expiration_tick == rimu_kernel_timer_info.current_tick)
#endif

/* ---- Scheduling ------------------------------------------------------------------------- */
/* The most urgent ready task; among equals the running one keeps the processor unless its
 * time slice ran out. Otherwise equals take turns in slot order, counted from the one whose
 * slice ran out last, so that a more urgent task waking often does not starve any of them. */
static RIMU_TASK *select_next(RIMU_UINT32 rotate) {
    RIMU_TASK *cur = rimu_kernel_running_task, *best = 0;
    RIMU_UINT32 start = rotate_after;
    for (RIMU_UINT32 k = 1; k <= RIMU_MAX_TASKS; ++k) {
        RIMU_TASK *t = rimu_kernel_sched_info.static_task_array[(start + k) % RIMU_MAX_TASKS];
        if (t && t->status == RIMU_READY && (!best || t->active_priority > best->active_priority)) {
            best = t;
        }
    }
    if (!rotate && cur && cur->status == RIMU_READY && cur->active_priority == best->active_priority) {
        best = cur;
    }
    return best;
}

static void reschedule(void) {
    if (select_next(rotate_pending) != rimu_kernel_running_task) {
        SCB_ICSR = RIMU_ICSR_PENDSVSET;
    }
}

/* Called by PendSV with the outgoing context saved: makes the chosen task the running one. */
RIMU_TASK *rimu_kernel_switch(void) {
    RIMU_TASK *next = select_next(rotate_pending);
    rotate_pending = 0;
    if (next != rimu_kernel_running_task) {
        rimu_kernel_sched_info.switch_count++;
    }
    rimu_kernel_running_task = next;
    next->run_count++;
#if RIMU_CORE_HAS_PSPLIM
    /* No limit while PendSV moves the process stack pointer to the new task's stack. */
    __asm volatile("msr psplim, %0" ::"r"(0u));
    rimu_cpu_stack_limit = (RIMU_UINT32)next->stack_start;
#endif
#if RIMU_FP_OWNER
    /* Only the owner may touch the floating-point registers; anyone else traps and claims
     * them. */
    SCB_CPACR = next == rimu_cpu_fp_task ? RIMU_CPACR_CP10_CP11 : 0;
#endif
    return next;
}

#if RIMU_FP_OWNER
/* The floating-point trap's bookkeeping: the running task becomes the owner. Returns the
 * old owner's stack top (0 for none) in the low word and the new owner's in the high. */
static RIMU_UINT32 stack_top(const RIMU_TASK *t) {
    return (RIMU_UINT32)t->stack_start + t->stack_size;
}
unsigned long long rimu_cpu_fp_claim(void) {
    RIMU_TASK *old = rimu_cpu_fp_task, *now = rimu_kernel_running_task;
    rimu_cpu_fp_task = now;
    return ((unsigned long long)stack_top(now) << 32) | (old ? stack_top(old) : 0u);
}
#endif

/* ---- Blocking and waking ---------------------------------------------------------------- */
static void mutex_owner_update(RIMU_TASK *owner);
static void mpool_waiters_update(RIMU_MPOOL *p);
static void eflags_waiters_update(RIMU_EFLAGS *e);

static RIMU_UINT32 block(RIMU_TASK *t, RIMU_OBJECT *o, RIMU_BYTE status, RIMU_UINT32 timeout) {
    if (timeout == 0) {
        return RIMU_TIMEOUT;
    }
    t->status = status;
    if (o) {
        pend_add(o, t);
    }
    if (timeout != RIMU_WAIT_FOREVER) {
        TIMER_ARM(&t->wait_timer, timeout);
        link_insert(&rimu_kernel_timer_info.wait_list, &t->wait_timer.active);
    }
    return RIMU_PENDING_RESULT;
}

/* Takes the task off whatever it waits on and keeps the object's summary members right. */
static void unpend(RIMU_TASK *t) {
    RIMU_OBJECT *o = t->pending.parent;
    link_remove(&t->wait_timer.active);
    if (!o) {
        return;
    }
    pend_remove(o, t);
    switch (t->status) {
    case RIMU_PEND_MUTEX: {
        RIMU_MUTEX *m = (RIMU_MUTEX *)o;
        RIMU_TASK *best = pend_best(o);
        m->inherited_priority = best ? best->active_priority : 0;
        if (m->owner) {
            mutex_owner_update(m->owner);
        }
        break;
    }
    case RIMU_PEND_EFLAGS:
        eflags_waiters_update((RIMU_EFLAGS *)o);
        break;
    case RIMU_PEND_MPOOL:
        mpool_waiters_update((RIMU_MPOOL *)((char *)o - offsetof(RIMU_MPOOL, RIMU_MPOOL_HEADER_MEMBER)));
        break;
    default:
        break;
    }
}

static void wake(RIMU_TASK *t, RIMU_UINT32 result) {
    unpend(t);
    t->call.result = result;
    t->status = RIMU_READY;
}

/* ---- Objects ----------------------------------------------------------------------------- */
static void object_init(RIMU_OBJECT *o, RIMU_BYTE type, const char *name) {
    RIMU_OBJECT **head = &rimu_kernel_object_list[type];
    memset(o, 0, sizeof *o);
    o->name = name;
    o->type = type;
    if (!*head) {
        *head = o;
        o->created.next = o->created.prev = o;
    } else {
        o->created.next = *head;
        o->created.prev = (*head)->created.prev;
        (*head)->created.prev->created.next = o;
        (*head)->created.prev = o;
    }
}

/* Thread-local data: the image (initialised data, then zeroed data) is what tasks copy. */
extern char rimu_tls_start[], rimu_tls_end[], rimu_tdata_load[], rimu_tdata_end[];
extern char rimu_stack_begin[], rimu_stack_end[];
RIMU_UINT32 rimu_tls_bytes(void) {
    return (RIMU_UINT32)(rimu_tls_end - rimu_tls_start);
}
#if RIMU_TLS
/* Start-up: fills the thread-local data image. */
void __c_tls_init(void) {
    memcpy(rimu_tls_start, rimu_tdata_load, (size_t)(rimu_tdata_end - rimu_tls_start));
    memset(rimu_tdata_end, 0, (size_t)(rimu_tls_end - rimu_tdata_end));
}
#endif

/* Initial context: the task starts in rimu_task_shell with r0 = the task. */
void rimu_task_shell(RIMU_TASK *t) __attribute__((noreturn));
void rimu_task_create(RIMU_TASK *t, const char *name, RIMU_TASK_ENTRY entry, RIMU_UINT32 input,
                      void *stack, RIMU_UINT32 stack_size, RIMU_BYTE priority,
                      RIMU_UINT32 time_slice) {
    RIMU_UINT32 slot = rimu_kernel_sched_info.task_count++;
    memset(t, 0, sizeof *t);
    object_init(&t->core, RIMU_OBJ_TASK, name);
    t->status = RIMU_READY;
    t->static_priority = t->active_priority = t->preempt_threshold = priority;
    t->stack_start = stack;
    t->stack_size = stack_size;
    t->entry = entry;
    t->entry_input = input;
    t->time_slice = t->remaining_time_slice = time_slice;
    t->slot = (RIMU_BYTE)slot;
    rimu_kernel_sched_info.static_task_array[slot] = t;
#ifdef RIMU_STACK_FILL_BYTE
    memset(stack, RIMU_STACK_FILL_BYTE, stack_size);
#endif
#if RIMU_TLS
    if (priority == 0 && (char *)stack >= rimu_stack_begin &&
        (char *)stack + stack_size <= rimu_stack_end) {
        t->tls_pointer = rimu_tls_start - 8;
    } else {
        memcpy((char *)stack + stack_size, rimu_tls_start, rimu_tls_bytes());
        t->tls_pointer = (char *)stack + stack_size - 8;
    }
#endif

    RIMU_UINT32 *top = (RIMU_UINT32 *)((RIMU_UINT32)stack + stack_size);
    RIMU_UINT32 *sp = top - RIMU_STACK_TOP_BYTES / 4;
    memset(sp, 0, RIMU_STACK_TOP_BYTES);
#if !RIMU_FP_OWNER && !RIMU_OPTIONAL_SYMBOLS && RIMU_CORE_HAS_FPU
    /* Without the frame offsets every context must have the full layout: every task has
     * a floating-point frame from the start. */
    const RIMU_UINT32 words = RIMU_CTX_WORDS, exc_return = RIMU_EXC_RETURN_THREAD_PSP_FP;
#else
    const RIMU_UINT32 words = RIMU_CTX_SHORT_WORDS, exc_return = RIMU_EXC_RETURN_THREAD_PSP;
#endif
    RIMU_UINT32 *ctx = sp - words;
    memset(ctx, 0, words * 4);
    RIMU_UINT32 skip = words == RIMU_CTX_WORDS ? 0 : RIMU_CTX_FP_SKIP;
    ctx[RIMU_CTX_EXC_RETURN] = exc_return;
    ctx[RIMU_CTX_R0 - skip] = (RIMU_UINT32)t;
    ctx[RIMU_CTX_PC - skip] = (RIMU_UINT32)rimu_task_shell & ~1u;
    ctx[RIMU_CTX_XPSR - skip] = RIMU_XPSR_THUMB;
    if (words == RIMU_CTX_WORDS && !RIMU_FP_OWNER && RIMU_CORE_HAS_FPU) {
        ctx[RIMU_CTX_RESERVED] = RIMU_XPSR_THUMB; /* the reserved word holds the xPSR copy */
    }
    t->stack_last = ctx;
}

void rimu_timer_create(RIMU_TIMER *t, const char *name, RIMU_TIMER_FUNCTION fn,
                       RIMU_UINT32 input, RIMU_UINT32 alarm_ticks, RIMU_UINT32 repeat_ticks) {
    memset(t, 0, sizeof *t);
    object_init(&t->core, RIMU_OBJ_TIMER, name);
    t->expiration_function = fn;
    t->expiration_input = input;
    t->alarm_ticks = alarm_ticks;
#if RIMU_OPTIONAL_SYMBOLS
    t->repeat_ticks = repeat_ticks;
#else
    t->alarm_repeat = repeat_ticks != 0;
#endif
}

void rimu_mutex_create(RIMU_MUTEX *m, const char *name, RIMU_BYTE priority_inherit) {
    memset(m, 0, sizeof *m);
    object_init(&m->core, RIMU_OBJ_MUTEX, name);
    m->priority_inherit = priority_inherit;
}

void rimu_sem_create(RIMU_SEM *s, const char *name, RIMU_UINT32 count) {
    memset(s, 0, sizeof *s);
    object_init(&s->core, RIMU_OBJ_SEM, name);
    s->count = count;
}

void rimu_queue_create(RIMU_QUEUE *q, const char *name, RIMU_UINT32 *buf, RIMU_UINT32 words,
                       RIMU_UINT32 msg_words) {
    memset(q, 0, sizeof *q);
    object_init(&q->core, RIMU_OBJ_QUEUE, name);
    q->buf_start = q->read_ptr = q->write_ptr = buf;
    q->buf_end = buf + words;
    q->msg_size = msg_words;
}

void rimu_eflags_create(RIMU_EFLAGS *e, const char *name, RIMU_UINT32 flags) {
    memset(e, 0, sizeof *e);
    object_init(&e->core, RIMU_OBJ_EFLAGS, name);
    e->flags = flags;
}

void rimu_bpool_create(RIMU_BPOOL *p, const char *name, void *buf, RIMU_UINT32 block_size,
                       RIMU_UINT32 blocks) {
    memset(p, 0, sizeof *p);
    object_init(&p->core, RIMU_OBJ_BPOOL, name);
    p->block_size = block_size;
    p->total_blocks = p->available_blocks = blocks;
    p->pool_start = buf;
    /* Free blocks are linked through their first word. */
    for (RIMU_UINT32 i = blocks; i-- > 0;) {
        void **b = (void **)((char *)buf + i * block_size);
        *b = p->free_list;
        p->free_list = b;
    }
}

/* Memory pools: blocks with an 8-byte header {size, used}, first fit, merged when freed. */
typedef struct MPOOL_BLOCK {
    RIMU_UINT32 size; /* bytes after the header */
    RIMU_UINT32 used;
} MPOOL_BLOCK;

static void mpool_count(RIMU_MPOOL *p) {
    RIMU_UINT32 avail = 0, frags = 0;
    for (char *b = p->buf_start; b < (char *)p->buf_start + p->buf_size;
         b += sizeof(MPOOL_BLOCK) + ((MPOOL_BLOCK *)b)->size) {
        if (!((MPOOL_BLOCK *)b)->used) {
            avail += ((MPOOL_BLOCK *)b)->size;
            frags++;
        }
    }
    p->available_bytes = avail;
    p->fragments = frags;
}

void rimu_mpool_create(RIMU_MPOOL *p, const char *name, void *buf, RIMU_UINT32 bytes) {
    memset(p, 0, sizeof *p);
#if RIMU_OPTIONAL_SYMBOLS
    object_init(&p->core, RIMU_OBJ_MPOOL, name);
#else
    p->waiters.name = name; /* not a kernel object: on no list */
    p->waiters.type = RIMU_OBJ_MPOOL;
#endif
    p->buf_start = buf;
    p->buf_size = bytes;
    MPOOL_BLOCK *b = buf;
    b->size = bytes - sizeof *b;
    b->used = 0;
    mpool_count(p);
}

static void *mpool_take(RIMU_MPOOL *p, RIMU_UINT32 size) {
    size = (size + 7u) & ~7u;
    for (char *c = p->buf_start; c < (char *)p->buf_start + p->buf_size;
         c += sizeof(MPOOL_BLOCK) + ((MPOOL_BLOCK *)c)->size) {
        MPOOL_BLOCK *b = (MPOOL_BLOCK *)c;
        if (b->used || b->size < size) {
            continue;
        }
        if (b->size >= size + sizeof(MPOOL_BLOCK) + 8) {
            MPOOL_BLOCK *rest = (MPOOL_BLOCK *)(c + sizeof *b + size);
            rest->size = b->size - size - sizeof *b;
            rest->used = 0;
            b->size = size;
        }
        b->used = 1;
        mpool_count(p);
        return b + 1;
    }
    return 0;
}

static void mpool_give(RIMU_MPOOL *p, void *mem) {
    ((MPOOL_BLOCK *)mem - 1)->used = 0;
    for (char *c = p->buf_start; c < (char *)p->buf_start + p->buf_size;) {
        MPOOL_BLOCK *b = (MPOOL_BLOCK *)c;
        char *n = c + sizeof *b + b->size;
        if (!b->used && n < (char *)p->buf_start + p->buf_size && !((MPOOL_BLOCK *)n)->used) {
            b->size += sizeof *b + ((MPOOL_BLOCK *)n)->size;
            continue;
        }
        c = n;
    }
    mpool_count(p);
}

/* ---- Kernel calls ----------------------------------------------------------------------- */
typedef RIMU_UINT32 (*RIMU_OP_FN)(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c);

static RIMU_UINT32 op_sleep(RIMU_TASK *self, RIMU_UINT32 ticks, RIMU_UINT32 b, RIMU_UINT32 c) {
    (void)b, (void)c;
    return ticks ? block(self, 0, RIMU_PEND_SLEEP, ticks) : RIMU_OK;
}

static RIMU_UINT32 op_suspend(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c) {
    RIMU_TASK *t = a ? (RIMU_TASK *)a : self;
    (void)b, (void)c;
    if (t->status != RIMU_READY) {
        return RIMU_ERROR;
    }
    t->status = RIMU_HALTED;
    return t == self ? RIMU_PENDING_RESULT : RIMU_OK;
}

static RIMU_UINT32 op_resume(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c) {
    RIMU_TASK *t = (RIMU_TASK *)a;
    (void)self, (void)b, (void)c;
    if (t->status == RIMU_HALTED) {
        t->call.result = RIMU_OK;
        t->status = RIMU_READY;
        return RIMU_OK;
    }
    if (t->status == RIMU_PEND_SLEEP) {
        wake(t, RIMU_ABORTED);
        return RIMU_OK;
    }
    return RIMU_ERROR;
}

#define RIMU_TERMINATED_EXIT_CODE 0xDEADu
static RIMU_UINT32 op_terminate(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c) {
    RIMU_TASK *t = (RIMU_TASK *)a;
    (void)b, (void)c;
    if (t == self || t->status == RIMU_EXITED) {
        return RIMU_ERROR;
    }
    unpend(t);
    t->status = RIMU_EXITED;
#if RIMU_OPTIONAL_SYMBOLS
    t->terminated = 1;
#else
    t->exit_code = RIMU_TERMINATED_EXIT_CODE;
#endif
    return RIMU_OK;
}

static RIMU_UINT32 op_exit(RIMU_TASK *self, RIMU_UINT32 code, RIMU_UINT32 b, RIMU_UINT32 c) {
    (void)b, (void)c;
    self->status = RIMU_EXITED;
    self->exit_code = code;
    return RIMU_PENDING_RESULT;
}

static RIMU_UINT32 op_sem_get(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 timeout, RIMU_UINT32 c) {
    RIMU_SEM *s = (RIMU_SEM *)a;
    (void)c;
    if (s->count) {
        s->count--;
        return RIMU_OK;
    }
    return block(self, &s->core, RIMU_PEND_SEM, timeout);
}

static RIMU_UINT32 op_sem_put(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c) {
    RIMU_SEM *s = (RIMU_SEM *)a;
    RIMU_TASK *w = pend_best(&s->core);
    (void)self, (void)b, (void)c;
    if (w) {
        wake(w, RIMU_OK);
    } else {
        s->count++;
    }
    return RIMU_OK;
}

/* An owner runs at least at the priority of the most urgent waiter of any mutex it owns
 * with priority inheritance; its mutex_waiters_mask shows all those waiters. */
static void mutex_owner_update(RIMU_TASK *owner) {
    RIMU_BYTE p = owner->static_priority;
    RIMU_OBJECT *head = rimu_kernel_object_list[RIMU_OBJ_MUTEX], *o = head;
    memset(&owner->mutex_waiters_mask, 0, sizeof owner->mutex_waiters_mask);
    do {
        RIMU_MUTEX *m = (RIMU_MUTEX *)o;
        if (m->owner == owner) {
            for (RIMU_TASK *w = pend_next(o, 0); w; w = pend_next(o, w)) {
                mask_set(&owner->mutex_waiters_mask, w->slot);
                if (m->priority_inherit && w->active_priority > p) {
                    p = w->active_priority;
                }
            }
        }
        o = o->created.next;
    } while (o != head);
    owner->active_priority = p;
}

static RIMU_UINT32 op_mutex_get(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 timeout, RIMU_UINT32 c) {
    RIMU_MUTEX *m = (RIMU_MUTEX *)a;
    (void)c;
    if (!m->owner) {
        m->owner = self;
        m->nesting_count = 1;
        self->owned_mutex_count++;
        return RIMU_OK;
    }
    if (m->owner == self) {
        m->nesting_count++;
        return RIMU_OK;
    }
    RIMU_UINT32 r = block(self, &m->core, RIMU_PEND_MUTEX, timeout);
    if (r == RIMU_PENDING_RESULT) {
        RIMU_TASK *best = pend_best(&m->core);
        m->inherited_priority = best->active_priority;
        mutex_owner_update(m->owner);
    }
    return r;
}

static RIMU_UINT32 op_mutex_put(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c) {
    RIMU_MUTEX *m = (RIMU_MUTEX *)a;
    (void)b, (void)c;
    if (m->owner != self) {
        return RIMU_ERROR;
    }
    if (--m->nesting_count) {
        return RIMU_OK;
    }
    self->owned_mutex_count--;
    RIMU_TASK *w = pend_best(&m->core);
    m->owner = 0;
    if (w) {
        wake(w, RIMU_OK); /* recomputes the inherited priority without w */
        m->owner = w;
        m->nesting_count = 1;
        w->owned_mutex_count++;
        mutex_owner_update(w);
    }
    mutex_owner_update(self);
    return RIMU_OK;
}

static RIMU_UINT32 queue_capacity(const RIMU_QUEUE *q) {
    return (RIMU_UINT32)(q->buf_end - q->buf_start) / (q->msg_size ? q->msg_size : 1);
}

static RIMU_UINT32 op_queue_send(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 msg, RIMU_UINT32 c) {
    RIMU_QUEUE *q = (RIMU_QUEUE *)a;
    RIMU_TASK *w = pend_best(&q->core);
    (void)self, (void)c;
    if (w) {
        memcpy((void *)w->call.arg[1], (void *)msg, q->msg_size * 4);
        wake(w, RIMU_OK);
        return RIMU_OK;
    }
    if (q->num_msgs == queue_capacity(q)) {
        return RIMU_ERROR;
    }
    memcpy(q->write_ptr, (void *)msg, q->msg_size * 4);
    q->write_ptr += q->msg_size;
    if (q->write_ptr >= q->buf_end) {
        q->write_ptr = q->buf_start;
    }
    q->num_msgs++;
    return RIMU_OK;
}

static RIMU_UINT32 op_queue_receive(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 msg,
                                    RIMU_UINT32 timeout) {
    RIMU_QUEUE *q = (RIMU_QUEUE *)a;
    if (!q->num_msgs) {
        return block(self, &q->core, RIMU_PEND_QUEUE, timeout);
    }
    memcpy((void *)msg, q->read_ptr, q->msg_size * 4);
    q->read_ptr += q->msg_size;
    if (q->read_ptr >= q->buf_end) {
        q->read_ptr = q->buf_start;
    }
    q->num_msgs--;
    return RIMU_OK;
}

static void eflags_waiters_update(RIMU_EFLAGS *e) {
    e->requested_flags = 0;
    for (RIMU_TASK *w = pend_next(&e->core, 0); w; w = pend_next(&e->core, w)) {
        e->requested_flags |= w->call.arg[1];
    }
}

static RIMU_UINT32 op_eflags_set(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 f, RIMU_UINT32 c) {
    RIMU_EFLAGS *e = (RIMU_EFLAGS *)a;
    (void)self, (void)c;
    e->flags |= f;
    for (RIMU_TASK *w = pend_next(&e->core, 0), *n; w; w = n) {
        n = pend_next(&e->core, w);
        if ((e->flags & w->call.arg[1]) == w->call.arg[1]) {
            wake(w, RIMU_OK);
        }
    }
    return RIMU_OK;
}

static RIMU_UINT32 op_eflags_get(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 f, RIMU_UINT32 timeout) {
    RIMU_EFLAGS *e = (RIMU_EFLAGS *)a;
    if ((e->flags & f) == f) {
        return RIMU_OK;
    }
    RIMU_UINT32 r = block(self, &e->core, RIMU_PEND_EFLAGS, timeout);
    if (r == RIMU_PENDING_RESULT) {
        e->requested_flags |= f;
    }
    return r;
}

static RIMU_UINT32 op_bpool_alloc(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 out,
                                  RIMU_UINT32 timeout) {
    RIMU_BPOOL *p = (RIMU_BPOOL *)a;
    if (!p->free_list) {
        return block(self, &p->core, RIMU_PEND_BPOOL, timeout);
    }
    void **b = p->free_list;
    p->free_list = *b;
    p->available_blocks--;
    *(void **)out = b;
    return RIMU_OK;
}

static RIMU_UINT32 op_bpool_free(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 blk, RIMU_UINT32 c) {
    RIMU_BPOOL *p = (RIMU_BPOOL *)a;
    RIMU_TASK *w = pend_best(&p->core);
    (void)self, (void)c;
    if (w) {
        *(void **)w->call.arg[1] = (void *)blk;
        wake(w, RIMU_OK);
        return RIMU_OK;
    }
    *(void **)blk = p->free_list;
    p->free_list = (void *)blk;
    p->available_blocks++;
    return RIMU_OK;
}

static void mpool_waiters_update(RIMU_MPOOL *p) {
    RIMU_UINT32 min = 0;
    RIMU_OBJECT *o = RIMU_MPOOL_HEADER(p);
    for (RIMU_TASK *w = pend_next(o, 0); w; w = pend_next(o, w)) {
        if (!min || w->call.arg[2] < min) {
            min = w->call.arg[2];
        }
    }
    p->min_pending_allocation_size = min;
}

static RIMU_UINT32 op_mpool_alloc(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 out,
                                  RIMU_UINT32 size) {
    RIMU_MPOOL *p = (RIMU_MPOOL *)a;
    void *m = mpool_take(p, size);
    if (m) {
        *(void **)out = m;
        return RIMU_OK;
    }
    RIMU_UINT32 r = block(self, RIMU_MPOOL_HEADER(p), RIMU_PEND_MPOOL, RIMU_WAIT_FOREVER);
    mpool_waiters_update(p);
    return r;
}

static RIMU_UINT32 op_mpool_free(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 mem, RIMU_UINT32 c) {
    RIMU_MPOOL *p = (RIMU_MPOOL *)a;
    RIMU_OBJECT *o = RIMU_MPOOL_HEADER(p);
    (void)self, (void)c;
    mpool_give(p, (void *)mem);
    for (RIMU_TASK *w = pend_next(o, 0), *n; w; w = n) {
        n = pend_next(o, w);
        void *m = mpool_take(p, w->call.arg[2]);
        if (m) {
            *(void **)w->call.arg[1] = m;
            wake(w, RIMU_OK);
        }
    }
    return RIMU_OK;
}

static RIMU_UINT32 op_timer_start(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c) {
    RIMU_TIMER *t = (RIMU_TIMER *)a;
    (void)self, (void)b, (void)c;
    link_remove(&t->active);
    TIMER_ARM(t, t->alarm_ticks);
    link_insert(&rimu_kernel_timer_info.active_list, &t->active);
    return RIMU_OK;
}

static RIMU_UINT32 op_timer_stop(RIMU_TASK *self, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c) {
    (void)self, (void)b, (void)c;
    link_remove(&((RIMU_TIMER *)a)->active);
    return RIMU_OK;
}

static const RIMU_OP_FN rimu_ops[RIMU_OP_COUNT] = {
    [RIMU_OP_SLEEP] = op_sleep,
    [RIMU_OP_SUSPEND] = op_suspend,
    [RIMU_OP_RESUME] = op_resume,
    [RIMU_OP_TERMINATE] = op_terminate,
    [RIMU_OP_EXIT] = op_exit,
    [RIMU_OP_SEM_GET] = op_sem_get,
    [RIMU_OP_SEM_PUT] = op_sem_put,
    [RIMU_OP_MUTEX_GET] = op_mutex_get,
    [RIMU_OP_MUTEX_PUT] = op_mutex_put,
    [RIMU_OP_QUEUE_SEND] = op_queue_send,
    [RIMU_OP_QUEUE_RECEIVE] = op_queue_receive,
    [RIMU_OP_EFLAGS_SET] = op_eflags_set,
    [RIMU_OP_EFLAGS_GET] = op_eflags_get,
    [RIMU_OP_BPOOL_ALLOC] = op_bpool_alloc,
    [RIMU_OP_BPOOL_FREE] = op_bpool_free,
    [RIMU_OP_MPOOL_ALLOC] = op_mpool_alloc,
    [RIMU_OP_MPOOL_FREE] = op_mpool_free,
    [RIMU_OP_TIMER_START] = op_timer_start,
    [RIMU_OP_TIMER_STOP] = op_timer_stop,
};

/* The SVC handler: runs the call the running task put in its `call` block. */
void rimu_kernel_svc(void) {
    RIMU_TASK *t = rimu_kernel_running_task;
    RIMU_CALL *c = &t->call;
    RIMU_UINT32 r = c->op < RIMU_OP_COUNT ? rimu_ops[c->op](t, c->arg[0], c->arg[1], c->arg[2])
                                          : RIMU_ERROR;
    if (r != RIMU_PENDING_RESULT) {
        c->result = r;
    }
    reschedule();
}

/* ---- The tick ---------------------------------------------------------------------------- */
void rimu_app_tick(void) __attribute__((weak));
void rimu_app_tick(void) {}

void rimu_kernel_tick(void) {
    RIMU_TIMER_INFO *ti = &rimu_kernel_timer_info;
    ti->current_tick++;
    for (RIMU_TIMER_LINK *l = ti->wait_list.next, *n; l && l != &ti->wait_list; l = n) {
        n = l->next;
        RIMU_TIMER_NODE *node = (RIMU_TIMER_NODE *)l;
        if (TIMER_DUE(node)) {
            RIMU_TASK *t = (RIMU_TASK *)((char *)node - offsetof(RIMU_TASK, wait_timer));
            wake(t, t->status == RIMU_PEND_SLEEP ? RIMU_OK : RIMU_TIMEOUT);
        }
    }
    for (RIMU_TIMER_LINK *l = ti->active_list.next, *n; l && l != &ti->active_list; l = n) {
        n = l->next;
        RIMU_TIMER *t = (RIMU_TIMER *)((char *)l - offsetof(RIMU_TIMER, active));
        if (TIMER_DUE(t)) {
            link_remove(&t->active);
#if RIMU_OPTIONAL_SYMBOLS
            RIMU_UINT32 again = t->repeat_ticks;
#else
            RIMU_UINT32 again = t->alarm_repeat ? t->alarm_ticks : 0;
#endif
            if (again) {
                TIMER_ARM(t, again);
                link_insert(&ti->active_list, &t->active);
            }
            t->expiration_function(t->expiration_input);
        }
    }
    RIMU_TASK *cur = rimu_kernel_running_task;
    if (cur && cur->time_slice && cur->status == RIMU_READY && --cur->remaining_time_slice == 0) {
        cur->remaining_time_slice = cur->time_slice;
        rotate_after = cur->slot;
        rotate_pending = 1;
    }
    rimu_app_tick();
    reschedule();
}

/* ---- Faults ------------------------------------------------------------------------------ */
/* Stop point: in the fault handler, with the fault status registers as the fault left them
 * and, for a fault in a task, the task's context saved on its stack below the exception frame
 * (rimu_kernel_interrupt_level 1), as for an interrupt. Naked, so that it changes nothing. */
__attribute__((naked)) void rimu_stop_fault(void) {
    __asm volatile("nop\n bx lr");
}

/* HardFault, through the interrupt entry (rimu_cpu_hardfault_handler); `faulting` is the task
 * whose context the entry saved, 0 when the fault came from a handler or before the first
 * task. A faulting task ends and the others go on; any other fault ends the run. */
void rimu_kernel_fault(RIMU_TASK *faulting) {
    RIMU_FAULT_INFO *f = &rimu_kernel_fault_info;
    f->task = faulting;
#if RIMU_CORE_FAULT_REGISTERS
    f->cfsr = SCB_CFSR;
    f->hfsr = SCB_HFSR;
    f->mmfar = SCB_MMFAR;
    f->bfar = SCB_BFAR;
#endif
    f->count++;
    rimu_stop_fault();
#if RIMU_CORE_FAULT_REGISTERS
    SCB_CFSR = f->cfsr; /* write one to clear: the next fault starts with clean registers */
    SCB_HFSR = f->hfsr;
#endif
    if (!faulting) {
        rimu_cpu_exit(RIMU_FAULT_EXIT_STATUS);
    }
    faulting->status = RIMU_EXITED;
    faulting->exit_code = RIMU_FAULT_EXIT_CODE;
    reschedule();
}

/* ---- Start --------------------------------------------------------------------------------- */
/* Stop point: the start-up code, before data and bss are initialised. In C (without a frame)
 * so that the debug information names it. */
__attribute__((naked, section(".reset"))) void rimu_stop_startup(void) {
    __asm volatile("nop\n bx lr");
}

/* Stop point: the boot code after the reset section, still before data and bss are
 * initialised. Some builds bound its section by labels the linker script defines. */
__attribute__((naked, section(".boottext.stop"))) void rimu_stop_boot_text(void) {
    __asm volatile("nop\n bx lr");
}

static RIMU_UINT32 idle_entry(RIMU_UINT32 input) {
    (void)input;
    for (;;) {
        __asm volatile("wfi");
    }
    return 0;
}

void rimu_kernel_start(void) {
    rimu_task_create(&idle_task, "idle", idle_entry, 0, idle_stack, sizeof idle_stack, 0, 0);
#if RIMU_CORE_FAULT_REGISTERS
    SCB_SHPR1 = 0x00800000u;             /* UsageFault */
#endif
    SCB_SHPR2 = 0x80000000u;             /* SVC: kernel calls and ticks do not preempt each other */
    SCB_SHPR3 = 0x80FF0000u;             /* SysTick 0x80, PendSV lowest */
#if RIMU_CORE_FAULT_REGISTERS
    SCB_SHCSR |= RIMU_SHCSR_USGFAULTENA; /* MemManage and BusFault escalate to HardFault */
#endif
#if RIMU_FP_OWNER
    FPU_FPCCR = 0;                       /* no automatic stacking: frames never carry FP state */
    SCB_CPACR = 0;
#elif RIMU_CORE_HAS_FPU
    SCB_CPACR = RIMU_CPACR_CP10_CP11;    /* automatic, lazy stacking stays on */
#endif
    __asm volatile("dsb\n isb");
    SYST_RVR = RIMU_TICK_CYCLES - 1;
    SYST_CVR = 0;
    SYST_CSR = 7;
    SCB_ICSR = RIMU_ICSR_PENDSVSET;      /* the first switch: nothing to save */
    __asm volatile("cpsie i\n isb");
    for (;;) {
    }
}

/* ---- Task level -------------------------------------------------------------------------- */
void rimu_call_prepare(RIMU_UINT32 op, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c) {
    RIMU_CALL *k = &rimu_kernel_running_task->call;
    k->op = op;
    k->arg[0] = a;
    k->arg[1] = b;
    k->arg[2] = c;
}

RIMU_UINT32 rimu_call_result(void) {
    return rimu_kernel_running_task->call.result;
}

/* A task that blocks here is switched out right after the SVC: its saved pc lies in this
 * function's own code (the result is read here, not in an inlined rimu_call_result), so a
 * debugger's backtrace of the task starts with rimu_call. */
RIMU_UINT32 rimu_call(RIMU_UINT32 op, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c) {
    rimu_call_prepare(op, a, b, c);
    __asm volatile("svc #0" ::: "memory");
    return rimu_kernel_running_task->call.result;
}

void rimu_task_shell(RIMU_TASK *t) {
    /* Every task's outermost frame: a debugger's backtrace ends here (the initial context's
     * lr is 0, no return address). */
    __asm volatile(".cfi_undefined lr");
    RIMU_UINT32 code = t->entry(t->entry_input);
    rimu_call(RIMU_OP_EXIT, code, 0, 0);
    for (;;) {
    }
}
