/* The mps2-an505 board's devices the test application uses: UART0 for its messages, at its
 * secure address. */
#ifndef RIMU_BOARD_H
#define RIMU_BOARD_H

#define RIMU_BOARD_UART_DATA 0x50200000u
#define RIMU_BOARD_UART_CTRL 0x50200008u

#endif
