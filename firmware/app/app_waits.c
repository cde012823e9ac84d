/* The waits application: tasks that wait on each other through mutexes, stopped once with a
 * deadlock, a priority inversion, a chain of three waits and a mutex whose owner exited. */
#include "rimu.h"

volatile RIMU_UINT32 app_failures;

static RIMU_MUTEX mtx_a, mtx_b, mtx_inv, mtx_c2, mtx_c3, mtx_orphan;
static RIMU_SEM sem_io;

/* How long ch_1 waits for mtx_c2 before it gives up (it never gets there). */
#define APP_CHAIN_TIMEOUT 1000u
/* When ctrl stops the system: every other task has run, blocked or started spinning. */
#define APP_STOP_TICK 10u

/* The stop point: every wait below is in place. */
void __attribute__((noinline)) rimu_stop_waits(void) {
    __asm volatile("nop");
}

/* Deadlock: each takes its own mutex, lets the other take its one, then asks for it. */
static RIMU_UINT32 task_dl_a(RIMU_UINT32 input) {
    (void)input;
    rimu_mutex_get(&mtx_a, RIMU_WAIT_FOREVER);
    rimu_task_sleep(1);
    rimu_mutex_get(&mtx_b, RIMU_WAIT_FOREVER);
    app_failures++;
    return 0;
}
static RIMU_UINT32 task_dl_b(RIMU_UINT32 input) {
    (void)input;
    rimu_mutex_get(&mtx_b, RIMU_WAIT_FOREVER);
    rimu_task_sleep(1);
    rimu_mutex_get(&mtx_a, RIMU_WAIT_FOREVER);
    app_failures++;
    return 0;
}
/* Waits on a mutex of the deadlock, after it closed. */
static RIMU_UINT32 task_dl_c(RIMU_UINT32 input) {
    (void)input;
    rimu_task_sleep(2);
    rimu_mutex_get(&mtx_a, RIMU_WAIT_FOREVER);
    app_failures++;
    return 0;
}

/* An owner that exits holding its mutex, and a task that then waits for it. */
static RIMU_UINT32 task_quitter(RIMU_UINT32 input) {
    (void)input;
    rimu_mutex_get(&mtx_orphan, RIMU_WAIT_FOREVER);
    return 0;
}
static RIMU_UINT32 task_orphan_w(RIMU_UINT32 input) {
    (void)input;
    rimu_task_sleep(1);
    rimu_mutex_get(&mtx_orphan, RIMU_WAIT_FOREVER);
    app_failures++;
    return 0;
}

/* A chain of three: ch_1 waits for ch_2's mutex, ch_2 for ch_3's, ch_3 on a semaphore. The
 * more urgent ones run first, so each owner holds its mutex before its waiter asks. */
static RIMU_UINT32 task_ch_3(RIMU_UINT32 input) {
    (void)input;
    rimu_mutex_get(&mtx_c3, RIMU_WAIT_FOREVER);
    rimu_sem_get(&sem_io, RIMU_WAIT_FOREVER);
    app_failures++;
    return 0;
}
static RIMU_UINT32 task_ch_2(RIMU_UINT32 input) {
    (void)input;
    rimu_mutex_get(&mtx_c2, RIMU_WAIT_FOREVER);
    rimu_mutex_get(&mtx_c3, RIMU_WAIT_FOREVER);
    app_failures++;
    return 0;
}
static RIMU_UINT32 task_ch_1(RIMU_UINT32 input) {
    (void)input;
    rimu_mutex_get(&mtx_c2, APP_CHAIN_TIMEOUT);
    app_failures++;
    return 0;
}

/* Priority inversion through a mutex without inheritance: inv_low takes it and spins,
 * inv_mid wakes and spins above it, inv_high wakes and waits for the mutex. */
static void __attribute__((noreturn)) app_spin(void) {
    for (;;) {
        __asm volatile("nop");
    }
}
static RIMU_UINT32 task_inv_low(RIMU_UINT32 input) {
    (void)input;
    rimu_mutex_get(&mtx_inv, RIMU_WAIT_FOREVER);
    app_spin();
}
static RIMU_UINT32 task_inv_mid(RIMU_UINT32 input) {
    (void)input;
    rimu_task_sleep(2);
    app_spin();
}
static RIMU_UINT32 task_inv_high(RIMU_UINT32 input) {
    (void)input;
    rimu_task_sleep(3);
    rimu_mutex_get(&mtx_inv, RIMU_WAIT_FOREVER);
    app_failures++;
    return 0;
}

enum { W_CTRL, W_DL_A, W_DL_B, W_DL_C, W_QUITTER, W_ORPHAN_W, W_CH_3, W_CH_2, W_CH_1,
       W_INV_HIGH, W_INV_MID, W_INV_LOW, W_TASKS };

static RIMU_UINT32 task_ctrl(RIMU_UINT32 input);

typedef struct APP_WAIT_TASK {
    const char *name;
    RIMU_TASK_ENTRY entry;
    RIMU_BYTE priority;      /* stored: the larger, the more urgent */
    RIMU_BYTE status_at_stop;
} APP_WAIT_TASK;

static const APP_WAIT_TASK app_wait_tasks[W_TASKS] = {
    [W_CTRL] = {"ctrl", task_ctrl, 30, RIMU_READY},
    [W_DL_A] = {"dl_a", task_dl_a, 21, RIMU_PEND_MUTEX},
    [W_DL_B] = {"dl_b", task_dl_b, 20, RIMU_PEND_MUTEX},
    [W_DL_C] = {"dl_c", task_dl_c, 19, RIMU_PEND_MUTEX},
    [W_QUITTER] = {"quitter", task_quitter, 18, RIMU_EXITED},
    [W_ORPHAN_W] = {"orphan_w", task_orphan_w, 17, RIMU_PEND_MUTEX},
    [W_CH_3] = {"ch_3", task_ch_3, 16, RIMU_PEND_SEM},
    [W_CH_2] = {"ch_2", task_ch_2, 15, RIMU_PEND_MUTEX},
    [W_CH_1] = {"ch_1", task_ch_1, 14, RIMU_PEND_MUTEX},
    [W_INV_HIGH] = {"inv_high", task_inv_high, 12, RIMU_PEND_MUTEX},
    [W_INV_MID] = {"inv_mid", task_inv_mid, 9, RIMU_READY},
    [W_INV_LOW] = {"inv_low", task_inv_low, 6, RIMU_READY},
};

#define APP_STACK_WORDS 160
static RIMU_TASK app_tasks[W_TASKS];
static RIMU_UINT32 app_stacks[W_TASKS][APP_STACK_WORDS] __attribute__((aligned(8)));

static void app_expect(int ok) {
    if (!ok) {
        app_failures++;
    }
}

/* Stops once every wait is in place, checks them, and ends the run with the failure count
 * (the waiting tasks never get their objects). */
static RIMU_UINT32 task_ctrl(RIMU_UINT32 input) {
    (void)input;
    rimu_task_sleep(APP_STOP_TICK);
    for (RIMU_UINT32 t = W_DL_A; t < W_TASKS; ++t) {
        app_expect(app_tasks[t].status == app_wait_tasks[t].status_at_stop);
    }
    app_expect(mtx_a.owner == &app_tasks[W_DL_A] && mtx_b.owner == &app_tasks[W_DL_B]);
    app_expect(mtx_orphan.owner == &app_tasks[W_QUITTER]);
    app_expect(mtx_c2.owner == &app_tasks[W_CH_2] && mtx_c3.owner == &app_tasks[W_CH_3]);
    app_expect(mtx_inv.owner == &app_tasks[W_INV_LOW]);
    app_expect(app_tasks[W_INV_LOW].active_priority == app_tasks[W_INV_LOW].static_priority);
    rimu_stop_waits();
    rimu_cpu_exit(app_failures);
}

int main(void) {
    rimu_mutex_create(&mtx_a, "mtx_a", 1);
    rimu_mutex_create(&mtx_b, "mtx_b", 1);
    rimu_mutex_create(&mtx_orphan, "mtx_orphan", 1);
    rimu_mutex_create(&mtx_c2, "mtx_c2", 1);
    rimu_mutex_create(&mtx_c3, "mtx_c3", 1);
    rimu_mutex_create(&mtx_inv, "mtx_inv", 0);
    rimu_sem_create(&sem_io, "sem_io", 0);
    for (RIMU_UINT32 t = 0; t < W_TASKS; ++t) {
        const APP_WAIT_TASK *d = &app_wait_tasks[t];
        rimu_task_create(&app_tasks[t], d->name, d->entry, t, app_stacks[t],
                         APP_STACK_WORDS * 4, d->priority, 0);
    }
    rimu_kernel_start();
}
