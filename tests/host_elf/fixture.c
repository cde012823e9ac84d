/* Types whose layout a debugger must take from DWARF as the compiler laid it out: bit fields
 * (signed and unsigned, across units), anonymous unions and structures, a two-dimensional
 * array, enumerations with large unsigned values, qualified types and macros. Compiled for
 * the ARM targets by the host_elf suite; never run. */
#define FIXTURE_SIZE 12
#define FIXTURE_DOUBLE (FIXTURE_SIZE * 2)
#define FIXTURE_TEXT "grid"
#define FIXTURE_CALL(x) ((x) + 1)

enum small_flags { FLAG_A = 1, FLAG_B = 200, FLAG_C = 255 };
enum big_values { BIG_LOW = 0, BIG_HIGH = 0x80000000u, BIG_TOP = 0xFFFFFFF0u };
enum signed_values { NEG_ONE = -1, NEG_BIG = -200000, POS = 7 };
typedef enum { ANON_FIRST = 10, ANON_SECOND } anon_enum_t;

struct bits {
    unsigned int a : 3;
    unsigned int b : 5;
    int c : 12;
    unsigned char d;
    unsigned short e : 9;
    long long f : 40;
    unsigned int g : 1;
};

struct with_anonymous {
    int head;
    union {
        int as_int;
        float as_float;
        struct {
            unsigned char k : 1;
            unsigned char l : 1;
        };
    };
    struct {
        short inner_a;
        short inner_b;
    };
    const volatile unsigned int cv;
    int grid[3][4];
    char *volatile pointer;
    const char text[FIXTURE_SIZE];
};

typedef struct with_anonymous with_anonymous_t;
typedef const with_anonymous_t const_t;

struct node {
    struct node *next;
    union payload {
        long word;
        unsigned char bytes[8];
    } payload;
    enum small_flags flags;
    enum big_values big;
    anon_enum_t anonymous;
};

struct bits fixture_bits = {5, 17, -1000, 3, 300, -5, 1};
with_anonymous_t fixture_anonymous = {.head = 1, .as_int = 2, .inner_a = 3, .cv = 4};
const_t fixture_const = {.head = 9};
struct node fixture_nodes[2];
enum signed_values fixture_signed = NEG_BIG;
static int fixture_static = 42;
int *fixture_pointer = &fixture_static;
volatile int fixture_volatile_array[5][2];

int fixture_function(int x) {
    return FIXTURE_CALL(x) + fixture_static;
}

void _start(void) {
    fixture_nodes[0].next = &fixture_nodes[1];
    fixture_function(FIXTURE_DOUBLE);
    for (;;) {
    }
}
