/* Byte offsets of the application's APP_REGS record (app.c, which checks them) for its
 * register loaders (app_regs.S, app_regs_v6m.S); macros, so that they leave no symbols in the
 * program. A core without floating-point unit has no s0-s31, FPSCR or use_fp in it. */
#ifndef APP_REGS_H
#define APP_REGS_H

#include "rimu_options.h"

#define REGS_R 0
#define REGS_LR 52
#if RIMU_CORE_HAS_FPU
#define REGS_S 56
#define REGS_FPSCR 184
#define REGS_USE_FP 188
#define REGS_MISALIGN 192
#define REGS_SP 196
#define REGS_SEEN_R 200
#define REGS_SEEN_S 252
#define REGS_SEEN_FPSCR 380
#define REGS_BASE_SP 384
#else
#define REGS_MISALIGN 56
#define REGS_SP 60
#define REGS_SEEN_R 64
#define REGS_BASE_SP 116
#endif

#endif
