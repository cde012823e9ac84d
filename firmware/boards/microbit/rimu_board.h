/* The microbit board's devices the test application uses: none (its nRF51 UART needs a
 * set-up the application does without; a run's result is its exit status). */
#ifndef RIMU_BOARD_H
#define RIMU_BOARD_H

#define RIMU_BOARD_NO_UART 1

#endif
