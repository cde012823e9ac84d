/* The test kernel's further crash kinds, run by the faulting task in place of its bus-fault
 * read when a debugger has set app_crash_kind (after the start-up code, at main). */
#ifndef APP_CRASH_H
#define APP_CRASH_H

#include "rimu.h"

/* The kinds, by their value in app_crash_kind; 0 keeps the bus-fault read. */
enum {
    APP_CRASH_BUS_READ = 0,
    APP_CRASH_DIVIDE_BY_ZERO = 1,
    APP_CRASH_ASSERTION = 2,
    APP_CRASH_STACK_OVERFLOW = 3,
};

extern volatile RIMU_UINT32 app_crash_kind;

/* Crashes the calling task the way app_crash_kind says; returns only if it did not crash. */
RIMU_UINT32 app_crash(RIMU_UINT32 slot);

#endif
