/*
 * Sample app "CPU Demo": a console program on kernel32 alone that keeps the processor
 * busy with integer and x87 work. It draws the Mandelbrot set as text (80 x 40 cells,
 * 2,000 iterations at most) and counts primes below two million with a sieve, reports
 * both with the milliseconds each took on its console and in "cpu-demo.txt", and ends
 * with exit code 0.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#define COLUMNS 80
#define ROWS 40
#define MAX_ITERATIONS 2000
#define SIEVE_LIMIT 2000000

static char output[(COLUMNS + 2) * ROWS + 256];
static int output_length;
static unsigned char composite[SIEVE_LIMIT];

static void put_text(const char *text)
{
    while (*text && output_length < (int)sizeof output - 1)
        output[output_length++] = *text++;
}

static void put_number(unsigned int value)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value);
    while (count > 0 && output_length < (int)sizeof output - 1)
        output[output_length++] = digits[--count];
}

static void draw_mandelbrot(void)
{
    static const char shades[] = " .:-=+*#%@";
    int row, column;

    for (row = 0; row < ROWS; ++row) {
        for (column = 0; column < COLUMNS; ++column) {
            double cr = -2.2 + 3.2 * column / COLUMNS;
            double ci = -1.2 + 2.4 * row / ROWS;
            double zr = 0.0, zi = 0.0;
            int n = 0;
            while (n < MAX_ITERATIONS && zr * zr + zi * zi <= 4.0) {
                double next = zr * zr - zi * zi + cr;
                zi = 2.0 * zr * zi + ci;
                zr = next;
                ++n;
            }
            output[output_length++] = n == MAX_ITERATIONS ? '@' : shades[n % 9];
        }
        put_text("\r\n");
    }
}

static unsigned int count_primes(void)
{
    unsigned int count = 0, i, j;

    for (i = 2; i < SIEVE_LIMIT; ++i) {
        if (composite[i])
            continue;
        ++count;
        for (j = i * 2; j < SIEVE_LIMIT; j += i)
            composite[j] = 1;
    }
    return count;
}

static int write_all(HANDLE handle)
{
    DWORD written = 0;
    return WriteFile(handle, output, (DWORD)output_length, &written, NULL) && written == (DWORD)output_length;
}

int main(int argc, char **argv)
{
    DWORD start, drawn, counted;
    unsigned int primes;
    HANDLE file;
    int ok;

    start = GetTickCount();
    draw_mandelbrot();
    drawn = GetTickCount();
    primes = count_primes();
    counted = GetTickCount();

    put_text("Mandelbrot set: ");
    put_number((unsigned int)(drawn - start));
    put_text(" ms\r\nPrimes below 2000000: ");
    put_number(primes);
    put_text(" (");
    put_number((unsigned int)(counted - drawn));
    put_text(" ms)\r\n");

    ok = write_all(GetStdHandle(STD_OUTPUT_HANDLE));
    file = CreateFileA("C:\\cpu-demo.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    ok = write_all(file) && ok;
    return CloseHandle(file) && ok ? 0 : 1;
}
