/*
 * Declares stream output that reaches the platform through fwrite, and formatting into buffers or
 * streams. The input and positioning calls exist so that programs link, but they report end of
 * file or failure. FILE stays opaque to callers, who handle just the three standard pointers.
 */
#ifndef RT_STDIO_H
#define RT_STDIO_H
#include <stdarg.h>
#include <stddef.h>
/* Standard output and error only: fopen finds no file. */
typedef struct rt_file FILE;
extern FILE *stdin, *stdout, *stderr;
#define EOF (-1)
#define BUFSIZ 512
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
int snprintf(char *buffer, size_t size, const char *format, ...);
int vsnprintf(char *buffer, size_t size, const char *format, va_list args);
int sprintf(char *buffer, const char *format, ...);
int vsprintf(char *buffer, const char *format, va_list args);
int fprintf(FILE *file, const char *format, ...);
int vfprintf(FILE *file, const char *format, va_list args);
int printf(const char *format, ...);
int puts(const char *text);
int fputs(const char *text, FILE *file);
int fputc(int c, FILE *file);
int putchar(int c);
size_t fwrite(const void *data, size_t size, size_t count, FILE *file);
/* Returns 0 items and leaves the buffer untouched. */
size_t fread(void *data, size_t size, size_t count, FILE *file);
int fflush(FILE *file);
FILE *fopen(const char *name, const char *mode);
FILE *freopen(const char *name, const char *mode, FILE *file);
int fclose(FILE *file);
int getc(FILE *file);
int fgetc(FILE *file);
int ungetc(int c, FILE *file);
char *fgets(char *buffer, int size, FILE *file);
int feof(FILE *file);
int ferror(FILE *file);
void clearerr(FILE *file);
/* Fails with -1 for each stream, as does ftell. */
int fseek(FILE *file, long offset, int whence);
long ftell(FILE *file);
#endif
