/*
 * A console program with about 250 KiB of code that reaches its entry point and ends at
 * once with exit code 3, like tests/guest/hello_kernel32.c: tools/bench-startup.sh sets
 * its start-up beside the small one's. Its 700 functions (loops, a switch each, 64-bit
 * division) are reached by direct calls that never run, so discovery finds them all.
 */
#define F(n)                                                                                   \
    __attribute__((noinline)) int f##n(int a, int b)                                           \
    {                                                                                          \
        int s = b ^ n;                                                                         \
        for (int i = 0; i < a; i++) {                                                          \
            s = s * 31 + (i ^ n);                                                              \
            if (s & 4)                                                                         \
                s ^= a;                                                                        \
            else                                                                               \
                s += b >> 2;                                                                   \
        }                                                                                      \
        switch ((a + n) & 7) {                                                                 \
        case 0: s += 3; break;                                                                 \
        case 1: s ^= 0x55; break;                                                              \
        case 2: s -= a * n; break;                                                             \
        case 3: s *= 5; break;                                                                 \
        case 4: s += b * 7; break;                                                             \
        case 5: s >>= 1; break;                                                                \
        case 6: s |= n; break;                                                                 \
        default: s = ~s; break;                                                                \
        }                                                                                      \
        return s + (int)((long long)s * a / (b | 1));                                          \
    }
#define C(n) if (argc == n) s += f##n(argc, s);
#define TEN(M, n) M(n##0) M(n##1) M(n##2) M(n##3) M(n##4) M(n##5) M(n##6) M(n##7) M(n##8) M(n##9)
#define HUNDRED(M, n)                                                                          \
    TEN(M, n##0) TEN(M, n##1) TEN(M, n##2) TEN(M, n##3) TEN(M, n##4) TEN(M, n##5) TEN(M, n##6)   \
    TEN(M, n##7) TEN(M, n##8) TEN(M, n##9)
#define ALL(M)                                                                                 \
    HUNDRED(M, 1) HUNDRED(M, 2) HUNDRED(M, 3) HUNDRED(M, 4) HUNDRED(M, 5) HUNDRED(M, 6)        \
    HUNDRED(M, 7)

ALL(F)

int main(int argc, char **argv)
{
    int s = 0;
    (void)argv;
    /* argc is 1: none of the calls runs. */
    ALL(C)
    return s == 0 ? 3 : 1;
}
