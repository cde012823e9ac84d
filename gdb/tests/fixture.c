/* A small Cortex-M4F program without a kernel, for checking the bridge's host services. */
typedef unsigned int u32;

#define FIXTURE_ANSWER 0x2a

extern u32 _estack;
volatile u32 counter;
u32 scratch[4] = {0x11223344u, 0x55667788u, 0, 0};

struct inner {
    short a;
    unsigned b : 3;
    unsigned c : 5;
};
struct outer {
    int x;
    struct inner in;
    union {
        int m;
        char n;
    } u;
};
typedef struct outer OUTER;
OUTER sample = {1, {2, 3, 4}, {5}};
enum colour { RED = 1, GREEN = 7 };
enum colour favourite = GREEN;

void fixture_stop(void) {
    counter++;
}

void fixture_caller(void) {
    fixture_stop();
}

void reset_handler(void) {
    /* The FPU on, and a bit pattern in s5 that is no ordinary number. */
    *(volatile u32 *)0xE000ED88 |= 0xFu << 20;
    __asm__ volatile("dsb\n isb\n vmov s5, %0\n" ::"r"(0x7fa00001u));
    for (;;) {
        fixture_caller();
    }
}

__attribute__((section(".vectors"))) const void *const vectors[] = {&_estack, (void *)reset_handler};
