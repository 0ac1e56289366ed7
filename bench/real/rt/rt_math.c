/*
 * The benchmark runtime's libm: short, deterministic implementations built on double
 * arithmetic and bit operations, the same on every build. Accurate to a few units in
 * the last place, which is all the benchmarks ask of them.
 */
#include <math.h>
#include <stdint.h>
#include <string.h>

/* Copying through memcpy reads the representation without breaking the aliasing rules. */
static uint64_t bits_of(double x)
{
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

static double double_of(uint64_t bits)
{
    double x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

/* Clears the sign bit alone, which also handles -0.0, infinities and NaN without a comparison. */
double fabs(double x) { return double_of(bits_of(x) & ~(1ull << 63)); }

/* Below 2^52 a double has a fraction; the conversion to an integer truncates it. */
double floor(double x)
{
    double t;
    /* Written as a negated test so that NaN, which fails each comparison, is returned here and
       never converted to an integer. */
    if (!(fabs(x) < 4503599627370496.0))
        return x;
    t = (double)(long long)x;
    /* Truncation goes towards zero, so negatives need a step down: -2.5 gives -2, then -3. */
    return t > x ? t - 1.0 : t;
}

double ceil(double x)
{
    double t;
    if (!(fabs(x) < 4503599627370496.0))
        return x;
    t = (double)(long long)x;
    return t < x ? t + 1.0 : t;
}

/* Uses the processor's own square root instruction; on x87 the operand and result share the top of
   the register stack. */
double sqrt(double x)
{
    double r;
#if defined(__x86_64__)
    __asm__("sqrtsd %1, %0" : "=x"(r) : "x"(x));
#else
    __asm__("fsqrt" : "=t"(r) : "0"(x));
#endif
    return r;
}

/* Splits x into a fraction of magnitude 0.5 up to 1 and a power of two: 8.0 gives 0.5 and exponent
   4. Zero, infinity and NaN come back unchanged with exponent 0. */
double frexp(double x, int *exponent)
{
    uint64_t bits = bits_of(x);
    int e = (int)((bits >> 52) & 0x7FF);
    if (e == 0) {
        if (x == 0.0) {
            *exponent = 0;
            return x;
        }
        /* A subnormal has no leading one bit to read, so it is scaled into the normal range and
           the 54 is taken off the exponent. */
        x *= 18014398509481984.0; /* 2^54 */
        bits = bits_of(x);
        e = (int)((bits >> 52) & 0x7FF) - 54;
    } else if (e == 0x7FF) {
        *exponent = 0;
        return x;
    }
    *exponent = e - 1022;
    /* Biased exponent 1022 stands for 2^-1, which puts the fraction in its range; sign and
       mantissa bits are kept. */
    return double_of((bits & ~(0x7FFull << 52)) | (1022ull << 52));
}

/* Scales in steps of 1000 so that the final factor's biased exponent lies between 23 and 2023, a
   normal double. */
double ldexp(double x, int exponent)
{
    while (exponent > 1000) {
        x *= 0x1p1000;
        exponent -= 1000;
    }
    while (exponent < -1000) {
        x *= 0x1p-1000;
        exponent += 1000;
    }
    return x * double_of((uint64_t)(exponent + 1023) << 52);
}

/* Exact: every step subtracts a multiple of |y| that is a power of two times it. */
double fmod(double x, double y)
{
    double ax = fabs(x), ay = fabs(y);
    int ey;
    if (y == 0.0 || isinf(x) || isnan(x) || isnan(y))
        return NAN;
    if (ax < ay)
        return x;
    frexp(ay, &ey);
    while (ax >= ay) {
        int ex;
        double t;
        frexp(ax, &ex);
        /* Aligns |y| with the leading bit of ax, halving if that is too large. For fmod(10, 3), t
           is 12, so 6 is subtracted; then 4 loses 3, leaving 1. */
        t = ldexp(ay, ex - ey);
        if (t > ax)
            t = ldexp(ay, ex - ey - 1);
        ax -= t;
    }
    /* The result takes the sign of x; the sign of y plays no part. */
    return x < 0 ? -ax : ax;
}

static const double ln2 = 0.6931471805599453094;

/* Writes x as k ln2 + 16r, sums the series for the small r, squares four times to undo the 16 and
   scales by 2^k. For x = 1, k is 1 and r about 0.019. */
double exp(double x)
{
    double k, r, term, sum;
    int i;
    if (isnan(x))
        return x;
    /* Beyond these two bounds the result overflows or vanishes; they also keep k small enough for
       the int conversion. */
    if (x > 709.8)
        return HUGE_VAL;
    if (x < -745.2)
        return 0.0;
    k = floor(x / ln2 + 0.5);
    r = (x - k * ln2) / 16.0;
    term = 1.0;
    sum = 1.0;
    for (i = 1; i < 14; ++i) {
        term *= r / i;
        sum += term;
    }
    for (i = 0; i < 4; ++i)
        sum *= sum;
    return ldexp(sum, (int)k);
}

double log(double x)
{
    int e;
    double m, s, s2, term, sum;
    int i;
    if (isnan(x) || x < 0.0)
        return NAN;
    if (x == 0.0)
        return -HUGE_VAL;
    if (isinf(x))
        return x;
    m = frexp(x, &e);
    /* Moves m into about 0.707 to 1.414, so |s| stays below 0.172 and the series converges
       quickly. For x = 1 this makes m = 1 and e = 0, giving exactly 0. */
    if (m < 0.70710678118654752) {
        m *= 2.0;
        --e;
    }
    /* log(m) = 2 atanh((m - 1) / (m + 1)) */
    s = (m - 1.0) / (m + 1.0);
    s2 = s * s;
    term = s;
    sum = 0.0;
    for (i = 1; i < 40; i += 2) {
        sum += term / i;
        term *= s2;
    }
    return 2.0 * sum + e * ln2;
}

double log2(double x) { return log(x) / ln2; }
double log10(double x) { return log(x) / 2.302585092994045684; }

double pow(double x, double y)
{
    /* Small whole exponents go by repeated squaring, which also accepts a negative x. For y = 10,
       binary 1010, the factors x^2 and x^8 are multiplied; y = 0 gives 1. */
    if (y == floor(y) && fabs(y) < 1024.0) {
        long n = (long)y;
        double result = 1.0, base = x;
        unsigned long k = (unsigned long)(n < 0 ? -n : n);
        for (; k != 0; k >>= 1) {
            if (k & 1)
                result *= base;
            base *= base;
        }
        return n < 0 ? 1.0 / result : result;
    }
    if (x < 0.0)
        return NAN;
    if (x == 0.0)
        return y > 0.0 ? 0.0 : HUGE_VAL;
    /* x is positive here, as log needs. */
    return exp(y * log(x));
}

static const double pi = 3.14159265358979323846;

/* sin and cos of |r| <= pi/4 by their series. */
static double sin_series(double r)
{
    double r2 = r * r, term = r, sum = r;
    int i;
    for (i = 2; i < 22; i += 2) {
        /* Each term comes from the one before: the first step divides by 2 * 3, the next by 4 * 5. */
        term *= -r2 / (i * (i + 1));
        sum += term;
    }
    return sum;
}

static double cos_series(double r)
{
    double r2 = r * r, term = 1.0, sum = 1.0;
    int i;
    for (i = 1; i < 22; i += 2) {
        term *= -r2 / (i * (i + 1));
        sum += term;
    }
    return sum;
}

/* x = q * pi/2 + r with |r| <= pi/4; the quadrant q modulo 4. */
static int reduce(double x, double *r)
{
    double q = floor(x / (pi / 2) + 0.5);
    *r = x - q * (pi / 2);
    /* Using floor keeps the quadrant within 0 to 3 for negative q as well: q = -1 gives -1 + 4 =
       3. */
    return (int)(q - 4.0 * floor(q / 4.0));
}

double sin(double x)
{
    double r;
    if (isnan(x) || isinf(x))
        return NAN;
    /* Each quadrant shifts the angle by pi/2, turning sin r into cos r, -sin r and -cos r in turn. */
    switch (reduce(x, &r)) {
    case 0: return sin_series(r);
    case 1: return cos_series(r);
    case 2: return -sin_series(r);
    default: return -cos_series(r);
    }
}

double cos(double x)
{
    double r;
    if (isnan(x) || isinf(x))
        return NAN;
    switch (reduce(x, &r)) {
    case 0: return cos_series(r);
    case 1: return -sin_series(r);
    case 2: return -cos_series(r);
    default: return sin_series(r);
    }
}

double tan(double x) { return sin(x) / cos(x); }

double atan(double x)
{
    double ax = fabs(x), r, sum, term, x2;
    int invert = 0, halvings = 0, i;
    if (isnan(x))
        return x;
    if (ax > 1.0) {
        /* Uses atan(a) = pi/2 - atan(1/a), undone at the end; an infinite argument becomes 0 and
           so yields pi/2. */
        ax = 1.0 / ax;
        invert = 1;
    }
    /* atan(a) = 2 atan(a / (1 + sqrt(1 + a^2))) until the series converges fast. */
    while (ax > 0.125) {
        ax = ax / (1.0 + sqrt(1.0 + ax * ax));
        ++halvings;
    }
    x2 = ax * ax;
    term = ax;
    sum = 0.0;
    for (i = 1; i < 30; i += 2) {
        sum += term / i;
        term *= -x2;
    }
    /* Each halving doubles the result again. Starting from 1, ax falls to 0.414, 0.199 and 0.099,
       so the sum is multiplied by 8. */
    r = ldexp(sum, halvings);
    if (invert)
        r = pi / 2 - r;
    return x < 0 ? -r : r;
}

double atan2(double y, double x)
{
    if (isnan(x) || isnan(y))
        return NAN;
    if (x > 0.0)
        return atan(y / x);
    /* atan alone covers the right half-plane; adding or subtracting pi reaches the left. For y =
       1, x = -1 it gives -pi/4 + pi. */
    if (x < 0.0)
        return y >= 0.0 ? atan(y / x) + pi : atan(y / x) - pi;
    return y > 0.0 ? pi / 2 : y < 0.0 ? -pi / 2 : 0.0;
}

/* The product (1 - x)(1 + x) keeps digits that 1 - x * x would lose near |x| = 1. */
double asin(double x) { return fabs(x) > 1.0 ? NAN : atan2(x, sqrt((1.0 - x) * (1.0 + x))); }
double acos(double x) { return fabs(x) > 1.0 ? NAN : atan2(sqrt((1.0 - x) * (1.0 + x)), x); }

float floorf(float x) { return (float)floor(x); }
float ceilf(float x) { return (float)ceil(x); }
float fabsf(float x) { return (float)fabs(x); }
float sqrtf(float x) { return (float)sqrt(x); }
float powf(float x, float y) { return (float)pow(x, y); }
float expf(float x) { return (float)exp(x); }
float logf(float x) { return (float)log(x); }
float sinf(float x) { return (float)sin(x); }
float cosf(float x) { return (float)cos(x); }
float fmodf(float x, float y) { return (float)fmod(x, y); }
