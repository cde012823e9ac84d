/* The rimu test kernel's types, variables and task-level interface (its build options are in
 * rimu_options.h, the layout the processor and the context switch share in rimu_cpu_layout.h). */
#ifndef RIMU_H
#define RIMU_H

#include <stddef.h>
#include <stdint.h>

#include "rimu_options.h"
#include "rimu_cpu_layout.h"

#define RIMU_MAX_PRIORITIES 32
#define RIMU_WAIT_WORDS (RIMU_MAX_TASKS / 32)
#define RIMU_DEBUG_OBJECTS 1

typedef unsigned char RIMU_BYTE;
typedef unsigned short RIMU_UINT16;
typedef unsigned int RIMU_UINT32;

/* One bit per task slot; slot 0 is the most significant bit of the mask read as one number
 * (for 64 slots: word[1] holds slots 0 to 31, word[0] slots 32 to 63). */
struct RIMU_WAIT_LIST_STRUCT {
    RIMU_UINT32 word[RIMU_WAIT_WORDS];
};
typedef struct RIMU_WAIT_LIST_STRUCT RIMU_WAIT_LIST;

typedef struct RIMU_TASK_STRUCT RIMU_TASK;
struct RIMU_OBJECT_STRUCT;

typedef struct RIMU_CREATED_LINK {
    struct RIMU_OBJECT_STRUCT *next;
    struct RIMU_OBJECT_STRUCT *prev;
} RIMU_CREATED_LINK;

#if RIMU_PEND_AS_LIST
typedef struct RIMU_PEND_LIST {
    RIMU_TASK *head; /* waiters in priority order, linked through their `pending` */
    RIMU_UINT32 count;
} RIMU_PEND_LIST;
#else
typedef struct RIMU_PEND_MASK {
    RIMU_WAIT_LIST mask;
} RIMU_PEND_MASK;
#endif

#if RIMU_PEND_AS_LIST
typedef RIMU_PEND_LIST RIMU_PENDING;
#else
typedef RIMU_PEND_MASK RIMU_PENDING;
#endif

/* Kernel list indices: elements of rimu_kernel_object_list and header `type`. */
enum RIMU_OBJECT_TYPE {
    RIMU_OBJ_NONE = 0,
    RIMU_OBJ_TASK = 1,
    RIMU_OBJ_TIMER = 2,
    RIMU_OBJ_MUTEX = 3,
    RIMU_OBJ_SEM = 4,
    RIMU_OBJ_QUEUE = 5,
    RIMU_OBJ_EFLAGS = 6,
    RIMU_OBJ_BPOOL = 7,
    RIMU_OBJ_MPOOL = 8,
    RIMU_OBJ_LIST_COUNT = 9
};

/* The header every kernel object starts with (tasks carry it as member `core`). */
struct RIMU_OBJECT_STRUCT {
    const char *name;
    RIMU_CREATED_LINK created; /* ring of the objects of one type */
    RIMU_BYTE type;
    RIMU_BYTE flags;
#if RIMU_PEND_IN_UNION
    union RIMU_OBJECT_UNION {
        RIMU_PENDING pending;
        RIMU_UINT32 isr_data[2];
    } u;
#else
    RIMU_PENDING pending;
#endif
};
typedef struct RIMU_OBJECT_STRUCT RIMU_OBJECT;

#if RIMU_PEND_IN_UNION
#define RIMU_PEND(obj) ((obj)->u.pending)
#else
#define RIMU_PEND(obj) ((obj)->pending)
#endif

/* A link of an active-timer ring; both links are 0 while the timer is stopped. */
typedef struct RIMU_TIMER_LINK {
    struct RIMU_TIMER_LINK *next;
    struct RIMU_TIMER_LINK *prev;
} RIMU_TIMER_LINK;

/* Timers count down their remaining ticks, or (without the optional names) hold the tick
 * at which they expire. */
typedef struct RIMU_TIMER_NODE {
    RIMU_TIMER_LINK active;
#if RIMU_OPTIONAL_SYMBOLS
    RIMU_UINT32 remaining_ticks;
#else
    RIMU_UINT32 expiration_tick;
#endif
} RIMU_TIMER_NODE;

typedef struct RIMU_PEND_NODE {
    RIMU_TASK *next; /* list pend lists: the next and previous waiter */
    RIMU_TASK *prev;
    RIMU_OBJECT *parent; /* header of the object waited on, 0 when not waiting on one */
} RIMU_PEND_NODE;

/* A kernel call: the task fills it, raises SVC and finds the result here afterwards. */
typedef struct RIMU_CALL {
    RIMU_UINT32 op;
    RIMU_UINT32 arg[3];
    RIMU_UINT32 result;
} RIMU_CALL;

/* Task statuses (member `status`). */
enum RIMU_TASK_STATUS {
    RIMU_READY = 0,
    RIMU_EXITED = 1,
    RIMU_HALTED = 2,
    RIMU_PEND_SLEEP = 3,
    RIMU_PEND_QUEUE = 4,
    RIMU_PEND_SEM = 5,
    RIMU_PEND_EFLAGS = 6,
    RIMU_PEND_BPOOL = 7,
    RIMU_PEND_MUTEX = 8,
    RIMU_PEND_MPOOL = 9
};

/* Results of kernel calls. */
enum RIMU_RESULT { RIMU_OK = 0, RIMU_TIMEOUT = 1, RIMU_ERROR = 2, RIMU_ABORTED = 3 };
#define RIMU_WAIT_FOREVER 0xFFFFFFFFu

typedef void (*RIMU_TIMER_FUNCTION)(RIMU_UINT32);
typedef RIMU_UINT32 (*RIMU_TASK_ENTRY)(RIMU_UINT32);

/* Priorities are stored with 0 the least urgent; a debugger shows
 * RIMU_MAX_PRIORITIES - 1 - stored, so 0 is shown for the most urgent. */
struct RIMU_TASK_STRUCT {
    void *stack_last; /* saved context; first member, the context switch uses offset 0 */
    void *tls_pointer; /* thread pointer: 8 bytes below the task's thread-local data */
    RIMU_UINT32 run_count;
    RIMU_OBJECT core;
    RIMU_BYTE status;
    RIMU_BYTE static_priority;
    RIMU_BYTE active_priority;
    RIMU_BYTE preempt_threshold;
    void *stack_start;
    RIMU_UINT32 stack_size;
    RIMU_TASK_ENTRY entry;
    RIMU_UINT32 entry_input;
    RIMU_UINT32 time_slice;
    RIMU_UINT32 remaining_time_slice;
    RIMU_UINT16 owned_mutex_count;
    RIMU_BYTE slot;
#if RIMU_OPTIONAL_SYMBOLS
    RIMU_BYTE terminated;
#endif
    RIMU_WAIT_LIST mutex_waiters_mask; /* waiters of the mutexes this task owns */
    RIMU_PEND_NODE pending;
    RIMU_TIMER_NODE wait_timer;
    RIMU_UINT32 exit_code;
    RIMU_CALL call;
};

typedef struct RIMU_TIMER_STRUCT {
    RIMU_OBJECT core;
    RIMU_TIMER_LINK active;
#if RIMU_OPTIONAL_SYMBOLS
    RIMU_UINT32 remaining_ticks;
#else
    RIMU_UINT32 expiration_tick;
#endif
    RIMU_UINT32 alarm_ticks;
#if RIMU_OPTIONAL_SYMBOLS
    RIMU_UINT32 repeat_ticks; /* 0: one-shot */
#else
    RIMU_UINT32 alarm_repeat; /* non-zero: repeats every alarm_ticks */
#endif
    RIMU_TIMER_FUNCTION expiration_function;
    RIMU_UINT32 expiration_input;
} RIMU_TIMER;

typedef struct RIMU_MUTEX_STRUCT {
    RIMU_OBJECT core;
    RIMU_TASK *owner;
    RIMU_UINT32 nesting_count;
    RIMU_BYTE priority_inherit;
    RIMU_BYTE inherited_priority; /* stored priority of the most urgent waiter */
} RIMU_MUTEX;

typedef struct RIMU_SEM_STRUCT {
    RIMU_OBJECT core;
    RIMU_UINT32 count;
} RIMU_SEM;

typedef struct RIMU_QUEUE_STRUCT {
    RIMU_OBJECT core;
    RIMU_UINT32 *buf_start;
    RIMU_UINT32 *buf_end;
    RIMU_UINT32 *read_ptr;
    RIMU_UINT32 *write_ptr;
    RIMU_UINT32 msg_size; /* in 32-bit words */
    RIMU_UINT32 num_msgs;
} RIMU_QUEUE;

typedef struct RIMU_EFLAGS_STRUCT {
    RIMU_OBJECT core;
    RIMU_UINT32 flags;
    RIMU_UINT32 requested_flags; /* union of what the waiters ask for */
} RIMU_EFLAGS;

typedef struct RIMU_BPOOL_STRUCT {
    RIMU_OBJECT core;
    RIMU_UINT32 block_size;
    RIMU_UINT32 available_blocks;
    RIMU_UINT32 total_blocks;
    void *pool_start;
    void *free_list;
} RIMU_BPOOL;

/* Without the optional names memory pools are no kernel objects: the header is replaced by
 * a bare pend list. */
typedef struct RIMU_MPOOL_STRUCT {
#if RIMU_OPTIONAL_SYMBOLS
    RIMU_OBJECT core;
#else
    RIMU_OBJECT waiters;
#endif
    RIMU_UINT32 available_bytes;
    RIMU_UINT32 buf_size;
    RIMU_UINT32 fragments;
    RIMU_UINT32 min_pending_allocation_size;
    void *buf_start;
} RIMU_MPOOL;

#if RIMU_OPTIONAL_SYMBOLS
#define RIMU_MPOOL_HEADER_MEMBER core
#else
#define RIMU_MPOOL_HEADER_MEMBER waiters
#endif
#define RIMU_MPOOL_HEADER(p) (&(p)->RIMU_MPOOL_HEADER_MEMBER)

typedef struct RIMU_TIMER_INFO {
    RIMU_UINT32 current_tick;
    RIMU_TIMER_LINK active_list; /* ring head of running timers */
    RIMU_TIMER_LINK wait_list;   /* ring head of running task wait timers */
} RIMU_TIMER_INFO;

typedef struct RIMU_SCHED_INFO {
    RIMU_TASK *static_task_array[RIMU_MAX_TASKS]; /* slot -> task, 0 when free */
    RIMU_UINT32 task_count;
    RIMU_UINT32 switch_count;
} RIMU_SCHED_INFO;

/* Kernel variables a debugger reads. */
extern const RIMU_UINT32 rimu_kernel_osa_version;
extern const RIMU_UINT32 rimu_kernel_max_priorities;
extern const RIMU_UINT32 rimu_kernel_reg_stack_size;
extern const RIMU_BYTE rimu_kernel_register_stack_offsets[56];
extern RIMU_OBJECT *rimu_kernel_object_list[RIMU_OBJ_LIST_COUNT];
extern volatile RIMU_UINT32 rimu_kernel_interrupt_level;
extern RIMU_TASK *volatile rimu_kernel_running_task;
extern RIMU_TIMER_INFO rimu_kernel_timer_info;
extern RIMU_SCHED_INFO rimu_kernel_sched_info;
#if RIMU_FP_OWNER
extern RIMU_TASK *volatile rimu_cpu_fp_task;
#endif
#ifdef RIMU_STACK_FILL_BYTE
extern const RIMU_BYTE rimu_kernel_stack_fill_byte;
#endif

/* What the fault handler found: the fault status registers as the fault left them (they are
 * cleared afterwards) and the task that faulted (0 for a fault outside any task). A task that
 * faults ends: status RIMU_EXITED, exit code RIMU_FAULT_EXIT_CODE. */
typedef struct RIMU_FAULT_INFO {
    RIMU_TASK *task;
    RIMU_UINT32 cfsr;
    RIMU_UINT32 hfsr;
    RIMU_UINT32 mmfar;
    RIMU_UINT32 bfar;
    RIMU_UINT32 count;
} RIMU_FAULT_INFO;
extern RIMU_FAULT_INFO rimu_kernel_fault_info;
#define RIMU_FAULT_EXIT_CODE 0xFA17u

/* Set-up, before rimu_kernel_start (thread mode, main stack). With RIMU_TLS the stack area
 * must be followed by room for the task's copy of the thread-local data
 * (rimu_tls_bytes()), unless the task has priority 0 and runs on the linker's stack
 * section: then it uses the thread-local data image itself. */
void rimu_task_create(RIMU_TASK *t, const char *name, RIMU_TASK_ENTRY entry, RIMU_UINT32 input,
                      void *stack, RIMU_UINT32 stack_size, RIMU_BYTE priority,
                      RIMU_UINT32 time_slice);
void rimu_timer_create(RIMU_TIMER *t, const char *name, RIMU_TIMER_FUNCTION fn,
                       RIMU_UINT32 input, RIMU_UINT32 alarm_ticks, RIMU_UINT32 repeat_ticks);
void rimu_mutex_create(RIMU_MUTEX *m, const char *name, RIMU_BYTE priority_inherit);
void rimu_sem_create(RIMU_SEM *s, const char *name, RIMU_UINT32 count);
void rimu_queue_create(RIMU_QUEUE *q, const char *name, RIMU_UINT32 *buf, RIMU_UINT32 words,
                       RIMU_UINT32 msg_words);
void rimu_eflags_create(RIMU_EFLAGS *e, const char *name, RIMU_UINT32 flags);
void rimu_bpool_create(RIMU_BPOOL *p, const char *name, void *buf, RIMU_UINT32 block_size,
                       RIMU_UINT32 blocks);
void rimu_mpool_create(RIMU_MPOOL *p, const char *name, void *buf, RIMU_UINT32 bytes);
RIMU_UINT32 rimu_tls_bytes(void);
/* Starts the scheduler; never returns. The idle task runs at stored priority 0. */
void rimu_kernel_start(void) __attribute__((noreturn));
/* Ends the run through semihosting; `status` is the emulator's exit status. */
void rimu_cpu_exit(RIMU_UINT32 status) __attribute__((noreturn));

/* Kernel calls from tasks. */
enum RIMU_OP {
    RIMU_OP_SLEEP,
    RIMU_OP_SUSPEND,
    RIMU_OP_RESUME,
    RIMU_OP_TERMINATE,
    RIMU_OP_EXIT,
    RIMU_OP_SEM_GET,
    RIMU_OP_SEM_PUT,
    RIMU_OP_MUTEX_GET,
    RIMU_OP_MUTEX_PUT,
    RIMU_OP_QUEUE_SEND,
    RIMU_OP_QUEUE_RECEIVE,
    RIMU_OP_EFLAGS_SET,
    RIMU_OP_EFLAGS_GET,
    RIMU_OP_BPOOL_ALLOC,
    RIMU_OP_BPOOL_FREE,
    RIMU_OP_MPOOL_ALLOC,
    RIMU_OP_MPOOL_FREE,
    RIMU_OP_TIMER_START,
    RIMU_OP_TIMER_STOP,
    RIMU_OP_COUNT
};

/* The two halves of a kernel call, for callers that raise SVC themselves. */
void rimu_call_prepare(RIMU_UINT32 op, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c);
RIMU_UINT32 rimu_call_result(void);
RIMU_UINT32 rimu_call(RIMU_UINT32 op, RIMU_UINT32 a, RIMU_UINT32 b, RIMU_UINT32 c);

#define rimu_task_sleep(ticks) rimu_call(RIMU_OP_SLEEP, (ticks), 0, 0)
#define rimu_task_suspend(t) rimu_call(RIMU_OP_SUSPEND, (RIMU_UINT32)(t), 0, 0)
#define rimu_task_resume(t) rimu_call(RIMU_OP_RESUME, (RIMU_UINT32)(t), 0, 0)
#define rimu_task_terminate(t) rimu_call(RIMU_OP_TERMINATE, (RIMU_UINT32)(t), 0, 0)
#define rimu_sem_get(s, timeout) rimu_call(RIMU_OP_SEM_GET, (RIMU_UINT32)(s), (timeout), 0)
#define rimu_sem_put(s) rimu_call(RIMU_OP_SEM_PUT, (RIMU_UINT32)(s), 0, 0)
#define rimu_mutex_get(m, timeout) rimu_call(RIMU_OP_MUTEX_GET, (RIMU_UINT32)(m), (timeout), 0)
#define rimu_mutex_put(m) rimu_call(RIMU_OP_MUTEX_PUT, (RIMU_UINT32)(m), 0, 0)
#define rimu_queue_send(q, msg) rimu_call(RIMU_OP_QUEUE_SEND, (RIMU_UINT32)(q), (RIMU_UINT32)(msg), 0)
#define rimu_queue_receive(q, msg, timeout)                                                   \
    rimu_call(RIMU_OP_QUEUE_RECEIVE, (RIMU_UINT32)(q), (RIMU_UINT32)(msg), (timeout))
#define rimu_eflags_set(e, f) rimu_call(RIMU_OP_EFLAGS_SET, (RIMU_UINT32)(e), (f), 0)
/* Waits until all the requested flags are set. */
#define rimu_eflags_get(e, f, timeout) rimu_call(RIMU_OP_EFLAGS_GET, (RIMU_UINT32)(e), (f), (timeout))
/* Allocations deliver the block address in *out. */
#define rimu_bpool_alloc(p, out, timeout)                                                     \
    rimu_call(RIMU_OP_BPOOL_ALLOC, (RIMU_UINT32)(p), (RIMU_UINT32)(out), (timeout))
#define rimu_bpool_free(p, b) rimu_call(RIMU_OP_BPOOL_FREE, (RIMU_UINT32)(p), (RIMU_UINT32)(b), 0)
#define rimu_mpool_alloc(p, out, size)                                                        \
    rimu_call(RIMU_OP_MPOOL_ALLOC, (RIMU_UINT32)(p), (RIMU_UINT32)(out), (size))
#define rimu_mpool_free(p, b) rimu_call(RIMU_OP_MPOOL_FREE, (RIMU_UINT32)(p), (RIMU_UINT32)(b), 0)
#define rimu_timer_start(t) rimu_call(RIMU_OP_TIMER_START, (RIMU_UINT32)(t), 0, 0)
#define rimu_timer_stop(t) rimu_call(RIMU_OP_TIMER_STOP, (RIMU_UINT32)(t), 0, 0)

#endif
