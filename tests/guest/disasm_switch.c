/* Code discovery fixture: dense switch statements that GCC compiles into jump tables.
   The build moves the tables from the read-only data section into the code section,
   right behind their dispatch jumps, where other compilers place them; the compiler's
   assembly listing tells the tests where each table is and how many entries it has.
   The file holds no other read-only data, so every data byte of the code section is a
   table entry. */
static volatile int sink;

__attribute__((noinline)) static int ten_cases(int value, int a)
{
    switch (value) {
    case 0: return a + 1;
    case 1: return a * 3;
    case 2: return a - 7;
    case 3: return a ^ 0x55;
    case 4: return a << 2;
    case 5: return a >> 1;
    case 6: sink = a; return 9;
    case 7: return a * a;
    case 8: return ~a;
    case 9: return a / 3;
    default: return -1;
    }
}

/* Cases from 100: the dispatch subtracts the lowest case first. */
__attribute__((noinline)) static int offset_cases(int value, int a)
{
    switch (value) {
    case 100: return a + 11;
    case 101: return a * 5;
    case 103: return a - 13;
    case 104: return a | 0x300;
    case 106: return a & 0x7F;
    case 107: sink = a + 1; return 2;
    case 109: return a * 17;
    case 110: return a % 7;
    case 112: return -a;
    case 113: return a + a / 2;
    default: return 0;
    }
}

/* A switch on a byte, with a gap in the middle. */
__attribute__((noinline)) static int byte_cases(unsigned char value, int a)
{
    switch (value) {
    case 'a': return a + 'a';
    case 'b': return a * 'b';
    case 'c': return a - 'c';
    case 'd': sink = a; return 4;
    case 'e': return a ^ 'e';
    case 'k': return a << 3;
    case 'l': return a % 11;
    case 'm': return a / 5;
    case 'n': return a & 0xF0F;
    default: return 1;
    }
}

int main(void)
{
    int total = 0;
    for (int i = -1; i < 12; ++i) {
        total = ten_cases(i, total + i);
    }
    for (int i = 98; i < 116; ++i) {
        total += offset_cases(i, total);
    }
    for (int i = 'a' - 1; i <= 'o'; ++i) {
        total += byte_cases((unsigned char)i, total);
    }
    sink = total;
    return sink == 0;
}
