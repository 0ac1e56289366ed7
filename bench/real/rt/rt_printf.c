/*
 * Formatting of the benchmark runtime: stb_sprintf from the libstb sources of the
 * benchmark set (fetched with the others), so that every build formats numbers with
 * the same code.
 */
#include <stdio.h>
#include <string.h>

#include "rt_sys.h"

#define STB_SPRINTF_IMPLEMENTATION
#define STB_SPRINTF_NOUNALIGNED
#include "stb_sprintf.h"

int vsnprintf(char *buffer, size_t size, const char *format, va_list args)
{
    /* stb_sprintf takes its count as an int, so a larger size is cut to INT_MAX; a plain cast of
       0x80000000 would turn negative. */
    return stbsp_vsnprintf(buffer, size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size, format, args);
}

int snprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    int n;
    va_start(args, format);
    n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int vsprintf(char *buffer, const char *format, va_list args)
{
    return stbsp_vsprintf(buffer, format, args);
}

int sprintf(char *buffer, const char *format, ...)
{
    va_list args;
    int n;
    va_start(args, format);
    n = stbsp_vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

/* Base of fprintf and printf: the text is formatted into a stack buffer and then handed to fwrite,
   so one call emits at most 1023 bytes. */
int vfprintf(FILE *file, const char *format, va_list args)
{
    char line[1024];
    int n = vsnprintf(line, sizeof line, format, args);
    if (n < 0)
        return n;
    /* n is the length of the full text, which may exceed the buffer: for n = 1500 the 1023 bytes
       before the terminator are written, while 1500 is still returned. */
    fwrite(line, 1, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1, file);
    return n;
}

int fprintf(FILE *file, const char *format, ...)
{
    va_list args;
    int n;
    va_start(args, format);
    n = vfprintf(file, format, args);
    va_end(args);
    return n;
}

int printf(const char *format, ...)
{
    va_list args;
    int n;
    va_start(args, format);
    n = vfprintf(stdout, format, args);
    va_end(args);
    return n;
}
