/* The mps2-an386 board's devices the test application uses: UART0 for its messages. */
#ifndef RIMU_BOARD_H
#define RIMU_BOARD_H

#define RIMU_BOARD_UART_DATA 0x40004000u
#define RIMU_BOARD_UART_CTRL 0x40004008u

#endif
