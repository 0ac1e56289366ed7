/*
 * CPU benchmark: double arithmetic on the x87 unit (32-bit code without SSE math): a
 * midpoint-rule integration of 4/(1+x^2) over [0,1] (pi) and a Mandelbrot iteration
 * count over a small grid. Prints one result line (pi to 9 places and the count). Built
 * both as a guest PE and as a native 32-bit Linux program from this one source.
 */
#include "bench_output.h"

#ifndef _WIN32
/* Windows starts programs with the x87 precision control at 53 bits, Linux at 64; the
   native build takes the Windows setting so that both builds round alike. */
static void use_double_precision(void)
{
    unsigned short control = 0x27F;
    __asm__ volatile("fldcw %0" : : "m"(control));
}
#endif

#define STEPS 40000000
#define WIDTH 320
#define HEIGHT 240
#define MAX_ITERATIONS 1000

static int put_decimal(char *line, int n, unsigned int value, int min_digits)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value != 0 || count < min_digits);
    while (count > 0)
        line[n++] = digits[--count];
    return n;
}

static double integrate(void)
{
    double step = 1.0 / STEPS;
    double sum = 0.0;
    int i;
    for (i = 0; i < STEPS; ++i) {
        double x = (i + 0.5) * step;
        sum += 4.0 / (1.0 + x * x);
    }
    return sum * step;
}

static unsigned int mandelbrot(void)
{
    unsigned int total = 0;
    int px, py;
    for (py = 0; py < HEIGHT; ++py) {
        double ci = -1.2 + 2.4 * py / HEIGHT;
        for (px = 0; px < WIDTH; ++px) {
            double cr = -2.2 + 3.2 * px / WIDTH;
            double zr = 0.0, zi = 0.0;
            int k = 0;
            while (k < MAX_ITERATIONS && zr * zr + zi * zi < 4.0) {
                double t = zr * zr - zi * zi + cr;
                zi = 2.0 * zr * zi + ci;
                zr = t;
                ++k;
            }
            total += (unsigned int)k;
        }
    }
    return total;
}

int main(int argc, char **argv)
{
    char line[80];
    const char *label = "x87 pi=";
    double pi;
    unsigned int whole, fraction, count;
    int n = 0;
#ifndef _WIN32
    use_double_precision();
#endif
    pi = integrate();
    whole = (unsigned int)pi;
    fraction = (unsigned int)((pi - whole) * 1e9 + 0.5);
    count = mandelbrot();
    while (label[n] != '\0') {
        line[n] = label[n];
        ++n;
    }
    n = put_decimal(line, n, whole, 1);
    line[n++] = '.';
    n = put_decimal(line, n, fraction, 9);
    line[n++] = ' ';
    line[n++] = 'm';
    line[n++] = '=';
    n = put_decimal(line, n, count, 1);
    line[n++] = '\n';
    out(line, n);
    return 0;
}
