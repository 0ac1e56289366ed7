/*
 * Computations whose printed results tell whether guest code ran correctly: loops, calls,
 * switch statements (jump tables at -O2), recursion, 64-bit arithmetic, floating point
 * and string functions written in C. Written so that it is also valid C++ and gives the
 * same text on any host: the translator tests compile it natively as the reference.
 * Nothing here calls a library: the output goes through the emit function given.
 */

typedef void (*checks_emit)(const char *text, int length);

static int checks_strlen(const char *text)
{
    int length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

static void checks_strcpy(char *destination, const char *source)
{
    while ((*destination++ = *source++) != '\0')
        ;
}

/* The result's sign gives the order, with bytes compared as unsigned so that plain char's
   signedness cannot change it between hosts. */
static int checks_strcmp(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return (int)(unsigned char)*a - (int)(unsigned char)*b;
}

static void checks_reverse(char *text)
{
    int i = 0;
    /* An empty string gives j = -1, so the loop is skipped; the middle character of an odd length
       stays put. */
    int j = checks_strlen(text) - 1;
    while (i < j) {
        char c = text[i];
        text[i++] = text[j];
        text[j--] = c;
    }
}

/* Decimal text of a signed 64-bit value. */
static int checks_format(char *out, long long value)
{
    char digits[24];
    int count = 0;
    int length = 0;
    /* Negating in unsigned arithmetic keeps the most negative value defined: its magnitude, 2^63,
       does not fit a signed 64-bit integer. */
    unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
    /* The body runs before the test, so zero still yields one digit. Digits come out lowest first
       and are copied back in reverse below. */
    do {
        digits[count++] = (char)('0' + (int)(magnitude % 10u));
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0)
        out[length++] = '-';
    while (count > 0)
        out[length++] = digits[--count];
    out[length] = '\0';
    return length;
}

static void checks_line(checks_emit emit, const char *label, long long value)
{
    /* Room for the label, '=', up to 20 characters of number, the newline and the terminator: a
       label may have at most 73 characters, which nothing checks. */
    char line[96];
    int length;
    checks_strcpy(line, label);
    length = checks_strlen(line);
    line[length++] = '=';
    length += checks_format(line + length, value);
    line[length++] = '\n';
    line[length] = '\0';
    /* The text lives on this stack frame, so emit must use it before returning. */
    emit(line, length);
}

static int checks_fib(int n)
{
    return n < 2 ? n : checks_fib(n - 1) + checks_fib(n - 2);
}

/* Needs non-negative arguments. The inner call's result becomes the outer call's argument, nesting
   calls deeply for small inputs: (2, 3) gives 9. */
static int checks_ackermann(int m, int n)
{
    if (m == 0)
        return n + 1;
    if (n == 0)
        return checks_ackermann(m - 1, 1);
    return checks_ackermann(m - 1, checks_ackermann(m, n - 1));
}

/* Dense cases: a jump table at -O2. */
static int checks_switch(int value)
{
    switch (value) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 37;
    case 3: return 41;
    case 4: return 59;
    case 5: return 67;
    case 6: return 73;
    case 7: return 89;
    case 8: return 97;
    default: return -1;
    }
}

static const char *checks_name(int value)
{
    switch (value & 7) {
    case 0: return "zero";
    case 1: return "one";
    case 2: return "two";
    case 3: return "three";
    case 4: return "four";
    case 5: return "five";
    case 6: return "six";
    default: return "seven";
    }
}

/* Kept out of line so the compiler cannot fold the arithmetic at build time. */
volatile int checks_seed = 7;

void run_checks(checks_emit emit)
{
    int i;
    int sum = 0;
    unsigned hash = 2166136261u;
    long long big = 1;
    unsigned long long unsigned_big = 0xFEDCBA9876543210ull;
    long long quotient;
    long long remainder;
    double x = 0.0;
    double y;
    float f = 1.0f;
    char text[64];
    char other[64];
    /* With the seed at 7, each seed - 7 below is 0, but the compiler cannot assume so. */
    int seed = checks_seed;

    for (i = 1; i <= 1000; ++i)
        sum += i * (i & 3);
    checks_line(emit, "loop", sum);

    for (i = 0; i < 300; ++i)
        hash = (hash ^ (unsigned)(i * seed)) * 16777619u;
    checks_line(emit, "hash", hash);

    checks_line(emit, "fib", checks_fib(20 + (seed - 7)));
    checks_line(emit, "ackermann", checks_ackermann(2, 3 + (seed - 7)));

    sum = 0;
    /* The range passes both ends of the cases, so -2, -1, 9, 10 and 11 take the default.
       Multiplying by 3 makes the order of results count; the sum ends at 2383682. */
    for (i = -2; i < 12; ++i)
        sum = sum * 3 + checks_switch(i + (seed - 7));
    checks_line(emit, "switch", sum);
    text[0] = '\0';
    /* Multiples of 7 masked to three bits select zero, seven, six, down to one: 31 characters
       joined, within text's 64 bytes. */
    for (i = 0; i < 8; ++i) {
        const char *name = checks_name(i * seed);
        int at = checks_strlen(text);
        checks_strcpy(text + at, name);
    }
    emit(text, checks_strlen(text));
    emit("\n", 1);

    /* Ends near 3.7e18, inside the signed range; one more pass would overflow it. */
    for (i = 0; i < 38; ++i)
        big = big * 3 + i * seed;
    checks_line(emit, "mul64", big);
    quotient = big / (1000003 + seed);
    remainder = big % (1000003 + seed);
    checks_line(emit, "div64", quotient);
    checks_line(emit, "mod64", remainder);
    checks_line(emit, "udiv64", (long long)(unsigned_big / (unsigned long long)(seed * 1000 + 1)));
    /* The left shift is done unsigned because big times 16 exceeds the signed range. */
    checks_line(emit, "shift64", (long long)((unsigned_big >> (seed + 20)) ^ ((unsigned long long)big << (seed - 3))));
    checks_line(emit, "neg64", -big / 7);
    /* unsigned_big has its top bit set, so it is negative when read as signed: both comparisons
       hold and the result is 3. */
    checks_line(emit, "cmp64", (big > (long long)unsigned_big) + 2 * ((unsigned long long)big < unsigned_big));

    for (i = 1; i <= 100; ++i)
        x += 1.0 / (double)(i * seed);
    checks_line(emit, "harmonic", (long long)(x * 1.0e9));
    y = x * x - 2.5 * x + (double)seed / 3.0;
    checks_line(emit, "poly", (long long)(y * 1.0e9));
    /* y is about 1.02986, so conversion toward zero gives -1029, where rounding down would give
       -1030. */
    checks_line(emit, "trunc", (long long)(-y * 1000.0));
    /* Each step is exact in a float; f ends at 176123/2048, about 85.9976, and prints as 85997. */
    for (i = 0; i < 10; ++i)
        f = f * 1.5f + 0.25f;
    checks_line(emit, "float", (long long)(f * 1000.0f));
    checks_line(emit, "compare", (x < y) + 2 * (x > y) + 4 * (x == x));
    /* The casts bind before the division, which is therefore an integer one. The shifted value is
       below 2^53, so the double holds it exactly. */
    checks_line(emit, "convert", (long long)(double)(big >> 10) / 1000);

    checks_strcpy(text, "threaded code");
    checks_strcpy(other, text);
    checks_reverse(other);
    emit(other, checks_strlen(other));
    emit("\n", 1);
    checks_line(emit, "strlen", checks_strlen(text));
    /* Reduced to 1, 0 or -1; here 't' against 'e' gives 1. */
    checks_line(emit, "strcmp", (checks_strcmp(text, other) > 0) - (checks_strcmp(text, other) < 0));
    checks_line(emit, "equal", checks_strcmp(text, "threaded code"));
}
