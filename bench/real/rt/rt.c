/*
 * The benchmark runtime: the C library of the real-code benchmarks. The native, the
 * qemu-i386 and the guest builds all link this one implementation, so that the figures
 * compare the processors (host, emulated, translated) on the same machine code shapes
 * rather than three C libraries. It holds what the programs of bench/real call: a
 * size-class allocator, the string and character functions, number parsing, a small
 * libm, setjmp/longjmp and standard output; formatting is stb_sprintf's (rt_printf.c).
 * Only rt_sys.c knows the platform.
 *
 * Floating point: each build runs the same double operations; on x87 the precision is
 * set to 53 bits at start, as a Windows C runtime does, so the results equal the host's
 * SSE arithmetic. The math functions are simple and deterministic, not correctly rounded.
 */
#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <math.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "rt_sys.h"

/* Within this runtime's C library code here, fopen is what sets it; the number parsers leave it
   unchanged. */
int errno;

/* A stream is a descriptor and a sticky error flag. There is no buffer, so output order across
   streams is the order of the calls. */
struct rt_file {
    int fd;
    int error;
};
static struct rt_file rt_stdin = {0, 0}, rt_stdout = {1, 0}, rt_stderr = {2, 0};
FILE *stdin = &rt_stdin, *stdout = &rt_stdout, *stderr = &rt_stderr;

/* ---- memory: size classes of 16 bytes up to 1 KiB, powers of two above ---- */

#define RT_CHUNK (16u << 20)
/* Largest request served by the 16-byte classes. It must stay a multiple of 16, because the class
   arithmetic divides it by 16. */
#define RT_SMALL_LIMIT 1024u
/* 64 small classes (16 to 1024 bytes) plus 32 doubling ones (2 KiB upwards), 96 in all. */
#define RT_CLASSES (RT_SMALL_LIMIT / 16 + 32)

/* Sits directly before each block and records its class, which is how free and realloc learn the
   size. The double pads the header to at least eight bytes; as capacities are multiples of 16,
   blocks keep eight-byte spacing from the start of their chunk. */
typedef union rt_header {
    size_t klass;
    double align;
} rt_header;

/* Link stored in the first bytes of a freed block itself. The smallest capacity, 16 bytes, leaves
   room for it. */
typedef struct rt_free_block {
    struct rt_free_block *next;
} rt_free_block;

static rt_free_block *rt_free_lists[RT_CLASSES];
/* Next unused byte of the current chunk; rt_bump_left counts the bytes after it and must change in
   step with it. */
static char *rt_bump;
static size_t rt_bump_left;

/* Maps a request to its class index and reports the rounded-up capacity. Size 17 gives klass 2,
   capacity 32 and index 1; size 3000 starts at 2048, doubles once to 4096 and gives index 65. The
   result can reach RT_CLASSES or more, so the caller has to check it before indexing. */
static size_t rt_class_of(size_t size, size_t *capacity)
{
    size_t klass, cap;
    if (size <= RT_SMALL_LIMIT) {
        /* A request of zero bytes shares the 16-byte class, so malloc(0) yields a distinct block. */
        klass = size <= 16 ? 1 : (size + 15) / 16;
        *capacity = klass * 16;
        return klass - 1;
    }
    klass = RT_SMALL_LIMIT / 16;
    cap = RT_SMALL_LIMIT * 2;
    while (cap < size) {
        cap *= 2;
        ++klass;
    }
    *capacity = cap;
    return klass;
}

/* Inverse of rt_class_of and must change with it: index 1 gives 32, index 65 gives 1024 << 2 =
   4096. */
static size_t rt_capacity_of(size_t klass)
{
    return klass < RT_SMALL_LIMIT / 16 ? (klass + 1) * 16 : (size_t)RT_SMALL_LIMIT << (klass - RT_SMALL_LIMIT / 16 + 1);
}

/* Reuses a freed block of the same class if there is one, otherwise carves a new one from the
   current chunk or maps it separately. Blocks are neither split nor merged, so a block keeps its
   class for life. Contents are not cleared. */
void *malloc(size_t size)
{
    size_t capacity, need;
    size_t klass;
    rt_header *header;
    /* Bounds the request before rt_class_of doubles its capacity, which could otherwise wrap to
       zero and never reach the size. */
    if (size > ((size_t)1 << (sizeof(size_t) * 8 - 2)))
        return NULL;
    klass = rt_class_of(size, &capacity);
    if (klass >= RT_CLASSES)
        return NULL;
    /* The header of a listed block still holds the right class, so popping it from the list is
       enough. */
    if (rt_free_lists[klass] != NULL) {
        rt_free_block *block = rt_free_lists[klass];
        rt_free_lists[klass] = block->next;
        return block;
    }
    need = capacity + sizeof(rt_header);
    if (need > rt_bump_left) {
        /* A block needing more than half a chunk gets its own mapping, leaving the current chunk
           in use. A capacity of 8 MiB plus the header is just over the 8 MiB mark; 4 MiB is carved
           from a chunk. */
        if (need > RT_CHUNK / 2) {
            header = rt_sys_map(need);
            if (header == NULL)
                return NULL;
            header->klass = klass;
            return header + 1;
        }
        rt_bump = rt_sys_map(RT_CHUNK);
        if (rt_bump == NULL) {
            /* Without this the next small request could be carved from a null chunk. */
            rt_bump_left = 0;
            return NULL;
        }
        rt_bump_left = RT_CHUNK;
    }
    header = (rt_header *)rt_bump;
    rt_bump += need;
    rt_bump_left -= need;
    header->klass = klass;
    return header + 1;
}

/* Pushes the block onto the list of its class, last in, first out. Memory is kept for reuse and
   not returned to the platform, separately mapped blocks included. The link overwrites the start
   of the old contents. */
void free(void *block)
{
    rt_header *header;
    rt_free_block *node;
    if (block == NULL)
        return;
    header = (rt_header *)block - 1;
    node = block;
    node->next = rt_free_lists[header->klass];
    rt_free_lists[header->klass] = node;
}

/* Keeps the block in place while the new size fits its capacity, so shrinking never moves it.
   Otherwise it allocates, copies and frees, in that order: if the allocation fails, the caller
   still owns the old block unchanged. */
void *realloc(void *block, size_t size)
{
    size_t old;
    void *copy;
    if (block == NULL)
        return malloc(size);
    if (size == 0) {
        free(block);
        return NULL;
    }
    old = rt_capacity_of(((rt_header *)block - 1)->klass);
    if (size <= old)
        return block;
    copy = malloc(size);
    if (copy == NULL)
        return NULL;
    /* Copying the whole old capacity stays within the new block, since this point is reached just
       when size exceeds old. */
    memcpy(copy, block, old);
    free(block);
    return copy;
}

void *calloc(size_t count, size_t size)
{
    void *block;
    /* The division detects a product that would not fit size_t; testing size first avoids dividing
       by zero. */
    if (size != 0 && count > (size_t)-1 / size)
        return NULL;
    /* The clearing below is needed even for small blocks, because a reused one holds old data and
       a list link. */
    block = malloc(count * size);
    if (block != NULL)
        memset(block, 0, count * size);
    return block;
}

/* ---- memory and strings: word-wise where the pointers allow ---- */

void *memcpy(void *dest, const void *src, size_t n)
{
    unsigned char *d = dest;
    const unsigned char *s = src;
    /* Or-ing the addresses tests both for word alignment at once. If either is misaligned, the
       byte loop does the whole copy; otherwise it does just the tail. */
    if ((((uintptr_t)d | (uintptr_t)s) & (sizeof(size_t) - 1)) == 0) {
        for (; n >= sizeof(size_t); n -= sizeof(size_t), d += sizeof(size_t), s += sizeof(size_t))
            *(size_t *)d = *(const size_t *)s;
    }
    while (n-- != 0)
        *d++ = *s++;
    return dest;
}

/* Chooses the copy direction so that overlapping source bytes are read before they are
   overwritten. */
void *memmove(void *dest, const void *src, size_t n)
{
    unsigned char *d = dest;
    const unsigned char *s = src;
    /* Relies on memcpy above going from low to high addresses, which is right for overlap when
       dest lies below src. Changing memcpy's direction would break this case. */
    if (d <= s || d >= s + n)
        return memcpy(dest, src, n);
    /* dest starts inside the source range, so copy from the last byte down. */
    while (n-- != 0)
        d[n] = s[n];
    return dest;
}

void *memset(void *dest, int c, size_t n)
{
    unsigned char *d = dest;
    if (((uintptr_t)d & (sizeof(size_t) - 1)) == 0) {
        /* Spreads the byte over a word: 0x2A becomes 0x2A2A, then 0x2A2A2A2A, and eight bytes of
           it on 64-bit. The upper half is filled by two shifts of 16, because one shift by 32
           would be undefined for a 32-bit size_t. */
        size_t word = (unsigned char)c;
        word |= word << 8;
        word |= word << 16;
        if (sizeof(size_t) > 4)
            word |= word << 16 << 16;
        for (; n >= sizeof(size_t); n -= sizeof(size_t), d += sizeof(size_t))
            *(size_t *)d = word;
    }
    while (n-- != 0)
        *d++ = (unsigned char)c;
    return dest;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *x = a, *y = b;
    for (; n != 0; --n, ++x, ++y) {
        if (*x != *y)
            return *x < *y ? -1 : 1;
    }
    return 0;
}

void *memchr(const void *s, int c, size_t n)
{
    const unsigned char *p = s;
    for (; n != 0; --n, ++p) {
        if (*p == (unsigned char)c)
            return (void *)p;
    }
    return NULL;
}

size_t strlen(const char *s)
{
    const char *p = s;
    while (*p != '\0')
        ++p;
    return (size_t)(p - s);
}

int strcmp(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    /* Compared as unsigned char, so bytes from 0x80 up sort after ASCII even where char is signed. */
    return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char *a, const char *b, size_t n)
{
    for (; n != 0; --n, ++a, ++b) {
        if (*a != *b || *a == '\0')
            return (unsigned char)*a - (unsigned char)*b;
    }
    return 0;
}

int strcoll(const char *a, const char *b)
{
    return strcmp(a, b);
}

char *strcpy(char *dest, const char *src)
{
    char *d = dest;
    while ((*d++ = *src++) != '\0')
        ;
    return dest;
}

/* Pads with zeros up to n. When src has n or more characters, dest gets no terminator. */
char *strncpy(char *dest, const char *src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i] != '\0'; ++i)
        dest[i] = src[i];
    for (; i < n; ++i)
        dest[i] = '\0';
    return dest;
}

char *strcat(char *dest, const char *src)
{
    strcpy(dest + strlen(dest), src);
    return dest;
}

char *strchr(const char *s, int c)
{
    for (;; ++s) {
        /* Matching before the end test lets a search for '\0' return the terminator's address. */
        if (*s == (char)c)
            return (char *)s;
        if (*s == '\0')
            return NULL;
    }
}

char *strrchr(const char *s, int c)
{
    const char *found = NULL;
    for (;; ++s) {
        if (*s == (char)c)
            found = s;
        if (*s == '\0')
            return (char *)found;
    }
}

char *strstr(const char *haystack, const char *needle)
{
    size_t n = strlen(needle);
    for (; *haystack != '\0'; ++haystack) {
        if (strncmp(haystack, needle, n) == 0)
            return (char *)haystack;
    }
    /* Reached with an empty haystack or no match; an empty needle matches even an empty haystack. */
    return n == 0 ? (char *)haystack : NULL;
}

size_t strspn(const char *s, const char *accept)
{
    size_t n = 0;
    /* The end test must come first: strchr would find '\0' in accept and the scan would run past
       the string. */
    while (s[n] != '\0' && strchr(accept, s[n]) != NULL)
        ++n;
    return n;
}

size_t strcspn(const char *s, const char *reject)
{
    size_t n = 0;
    while (s[n] != '\0' && strchr(reject, s[n]) == NULL)
        ++n;
    return n;
}

char *strpbrk(const char *s, const char *accept)
{
    s += strcspn(s, accept);
    return *s != '\0' ? (char *)s : NULL;
}

char *strerror(int error)
{
    return error == ENOMEM ? "not enough memory" : "error";
}

/* ---- characters ("C" locale) ---- */

int isdigit(int c) { return c >= '0' && c <= '9'; }
int islower(int c) { return c >= 'a' && c <= 'z'; }
int isupper(int c) { return c >= 'A' && c <= 'Z'; }
int isalpha(int c) { return islower(c) || isupper(c); }
int isalnum(int c) { return isalpha(c) || isdigit(c); }
int isxdigit(int c) { return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
/* The range '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return. */
int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int iscntrl(int c) { return (c >= 0 && c < 32) || c == 127; }
int isprint(int c) { return c >= 32 && c < 127; }
int isgraph(int c) { return c > 32 && c < 127; }
int ispunct(int c) { return isgraph(c) && !isalnum(c); }
int tolower(int c) { return isupper(c) ? c + 32 : c; }
int toupper(int c) { return islower(c) ? c - 32 : c; }

/* A writable array, because lconv's member is a pointer to non-const char. */
static char rt_decimal_point[] = ".";
static struct lconv rt_lconv = {rt_decimal_point};
struct lconv *localeconv(void) { return &rt_lconv; }
char *setlocale(int category, const char *locale) { return (char *)"C"; }

/* ---- numbers from text ---- */

static double rt_pow10(int e)
{
    static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double r = 1.0;
    while (e > 22) {
        r *= 1e22;
        e -= 22;
    }
    return r * exact[e];
}

/* Decimal only (no hexadecimal, infinity or NaN). At most 16 significant digits are
   kept, so that the mantissa converts to a double exactly on every build. */
double strtod(const char *text, char **end)
{
    const char *p = text;
    unsigned long long mantissa = 0;
    int exponent = 0, digits = 0, negative = 0;
    double value;
    while (isspace((unsigned char)*p))
        ++p;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    for (; isdigit((unsigned char)*p); ++p, ++digits) {
        /* Below this limit one more digit keeps the mantissa at 9007199254740989 or less, under
           2^53. Later integer digits are dropped but still raise the exponent; later fraction
           digits are dropped outright. */
        if (mantissa < 900719925474099ull)
            mantissa = mantissa * 10 + (unsigned)(*p - '0');
        else
            ++exponent;
    }
    if (*p == '.') {
        ++p;
        for (; isdigit((unsigned char)*p); ++p, ++digits) {
            if (mantissa < 900719925474099ull) {
                /* "12.5" ends with mantissa 125 and exponent -1. */
                mantissa = mantissa * 10 + (unsigned)(*p - '0');
                --exponent;
            }
        }
    }
    /* No digits on either side of the point: nothing is consumed, not even the sign or leading
       spaces. */
    if (digits == 0) {
        if (end != NULL)
            *end = (char *)text;
        return 0.0;
    }
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        int sign = 1, e = 0;
        if (*q == '-' || *q == '+')
            sign = *q++ == '-' ? -1 : 1;
        /* The exponent is taken only if a digit follows, so "1e+" parses as 1 and end points at
           the 'e'. */
        if (isdigit((unsigned char)*q)) {
            for (; isdigit((unsigned char)*q); ++q) {
                /* Stops growing at 99999 at most, so a long exponent cannot overflow the int. */
                if (e < 10000)
                    e = e * 10 + (*q - '0');
            }
            exponent += sign * e;
            p = q;
        }
    }
    if (end != NULL)
        *end = (char *)p;
    value = (double)(long long)mantissa;
    /* Beyond 330 any nonzero mantissa overflows. Below -300 the division is done in two steps,
       because a single divisor such as 1e320 would itself be infinite: 5e-320 is divided by 1e300
       and then by 1e20. */
    if (exponent > 308 + 22)
        value = mantissa != 0 ? HUGE_VAL : 0.0;
    else if (exponent < -330)
        value = 0.0;
    else if (exponent >= 0)
        value *= rt_pow10(exponent);
    else if (exponent >= -300)
        value /= rt_pow10(-exponent);
    else
        value = value / rt_pow10(300) / rt_pow10(-exponent - 300);
    return negative ? -value : value;
}

float strtof(const char *text, char **end) { return (float)strtod(text, end); }
double atof(const char *text) { return strtod(text, NULL); }

/* Shared parser of the integer conversions. Values beyond 64 bits wrap modulo 2^64, and a minus
   sign negates in unsigned arithmetic. */
unsigned long long strtoull(const char *text, char **end, int base)
{
    const char *p = text;
    unsigned long long value = 0;
    int negative = 0, any = 0;
    while (isspace((unsigned char)*p))
        ++p;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    /* The prefix counts only with a hex digit after it; "0xg" yields 0 with end at the 'x'. */
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit((unsigned char)p[2])) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    for (;; ++p, any = 1) {
        int digit;
        if (isdigit((unsigned char)*p))
            digit = *p - '0';
        else if (isalpha((unsigned char)*p))
            digit = tolower((unsigned char)*p) - 'a' + 10;
        else
            break;
        /* Letters count from 10, so 'f' is 15 and ends a base 10 number just as punctuation does. */
        if (digit >= base)
            break;
        value = value * (unsigned)base + (unsigned)digit;
    }
    if (end != NULL)
        *end = (char *)(any ? p : text);
    return negative ? 0 - value : value;
}

/* For "-5" the unsigned result is 2^64 - 5, which the cast turns back into -5. */
long long strtoll(const char *text, char **end, int base) { return (long long)strtoull(text, end, base); }
long strtol(const char *text, char **end, int base) { return (long)strtoull(text, end, base); }
unsigned long strtoul(const char *text, char **end, int base) { return (unsigned long)strtoull(text, end, base); }
int atoi(const char *text) { return (int)strtol(text, NULL, 10); }
int abs(int value) { return value < 0 ? -value : value; }
long labs(long value) { return value < 0 ? -value : value; }

/* Starts at 1, so a program that never calls srand gets the same sequence on each run. */
static unsigned int rt_rand_state = 1;
int rand(void)
{
    /* Unsigned arithmetic wraps modulo 2^32. From state 1 it gives 1103527590, whose bits 16 to 30
       make the first value 16838. */
    rt_rand_state = rt_rand_state * 1103515245u + 12345u;
    return (int)((rt_rand_state >> 16) & RAND_MAX);
}
void srand(unsigned int seed) { rt_rand_state = seed; }

void qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *))
{
    /* Insertion sort: nothing here sorts much. */
    unsigned char *items = base;
    size_t i, j, k;
    for (i = 1; i < count; ++i) {
        /* Swaps an item down while its left neighbour is strictly greater, so equal items keep
           their order. Time grows with the square of count; an empty or single-item array is left
           alone. */
        for (j = i; j > 0 && compare(items + (j - 1) * size, items + j * size) > 0; --j) {
            for (k = 0; k < size; ++k) {
                unsigned char t = items[(j - 1) * size + k];
                items[(j - 1) * size + k] = items[j * size + k];
                items[j * size + k] = t;
            }
        }
    }
}

char *getenv(const char *name) { return NULL; }
int system(const char *command) { return -1; }
time_t time(time_t *now)
{
    if (now != NULL)
        *now = 0;
    return 0;
}
clock_t clock(void) { return 0; }

void exit(int code)
{
    rt_sys_exit(code);
}

void abort(void)
{
    /* Writes to the descriptor directly, bypassing the streams and their error flags. */
    rt_sys_write(2, "abort\n", 6);
    rt_sys_exit(134);
}

/* ---- standard output ---- */

size_t fwrite(const void *data, size_t size, size_t count, FILE *file)
{
    size_t bytes = size * count;
    if (file->fd == 0)
        return 0;
    if (bytes != 0 && rt_sys_write(file->fd, data, bytes) != 0) {
        file->error = 1;
        return 0;
    }
    return count;
}

/* fwrite returns 0 for an empty string too, so the text is checked to tell that from an error. */
int fputs(const char *text, FILE *file) { return fwrite(text, 1, strlen(text), file) != 0 || *text == '\0' ? 0 : EOF; }
int puts(const char *text) { return fputs(text, stdout) == 0 && fputs("\n", stdout) == 0 ? 0 : EOF; }
int fputc(int c, FILE *file)
{
    unsigned char byte = (unsigned char)c;
    /* Returns the unsigned byte, so writing 0xFF gives 255 and not EOF. */
    return fwrite(&byte, 1, 1, file) == 1 ? byte : EOF;
}
int putchar(int c) { return fputc(c, stdout); }
/* Nothing is buffered, so there is nothing to flush. */
int fflush(FILE *file) { return 0; }
size_t fread(void *data, size_t size, size_t count, FILE *file) { return 0; }
FILE *fopen(const char *name, const char *mode)
{
    errno = EINVAL;
    return NULL;
}
FILE *freopen(const char *name, const char *mode, FILE *file) { return fopen(name, mode); }
int fclose(FILE *file) { return 0; }
int getc(FILE *file) { return EOF; }
int fgetc(FILE *file) { return EOF; }
int ungetc(int c, FILE *file) { return EOF; }
char *fgets(char *buffer, int size, FILE *file) { return NULL; }
int feof(FILE *file) { return 1; }
int ferror(FILE *file) { return file != NULL && file->error; }
void clearerr(FILE *file)
{
    if (file != NULL)
        file->error = 0;
}
int fseek(FILE *file, long offset, int whence) { return -1; }
long ftell(FILE *file) { return -1; }
