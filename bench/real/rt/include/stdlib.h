/* The benchmark runtime's C library: one small implementation shared by the native,
   the qemu-i386 and the guest builds of the real-code benchmarks. */
#ifndef RT_STDLIB_H
#define RT_STDLIB_H
#include <stddef.h>
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 0x7fff
void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void *realloc(void *block, size_t size);
void free(void *block);
void abort(void) __attribute__((noreturn));
void exit(int code) __attribute__((noreturn));
double strtod(const char *text, char **end);
float strtof(const char *text, char **end);
long strtol(const char *text, char **end, int base);
unsigned long strtoul(const char *text, char **end, int base);
long long strtoll(const char *text, char **end, int base);
unsigned long long strtoull(const char *text, char **end, int base);
int atoi(const char *text);
double atof(const char *text);
int abs(int value);
long labs(long value);
char *getenv(const char *name);
int system(const char *command);
int rand(void);
void srand(unsigned int seed);
void qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));
#endif
