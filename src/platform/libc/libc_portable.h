// The portable standard-library layer: the only way the program's own code reaches the
// host's standard library. Most functions are plain pass-throughs under the standard
// names. Added here: a broken-down time record of our own with 64-bit time conversions,
// and a formatter and a scanner that check every conversion specification before the
// host sees it and follow Windows (LLP64) argument sizes on any host.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ruk::libc {

// The host's wide-character value type of the isw*/tow* pass-throughs.
using wint_t = unsigned int;

// ---------------------------------------------------------------------------------------
// Pass-throughs to the host's standard library (standard arguments and results).

int atoi(const char* text);
void* bsearch(const void* key, const void* base, size_t count, size_t size,
              int (*compare)(const void*, const void*));
void qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));

FILE* fopen(const char* path, const char* mode);
int fclose(FILE* stream);
int feof(FILE* stream);
int ferror(FILE* stream);
int fflush(FILE* stream);
char* fgets(char* buffer, int size, FILE* stream);
int fgetc(FILE* stream);
int fputc(int character, FILE* stream);
int fputs(const char* text, FILE* stream);
size_t fread(void* buffer, size_t size, size_t count, FILE* stream);
size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
int remove(const char* path);
int rename(const char* old_path, const char* new_path);

int isalnum(int character);
int isalpha(int character);
int isdigit(int character);
int islower(int character);
int isprint(int character);
int isspace(int character);
int isupper(int character);
int isxdigit(int character);
int tolower(int character);
int toupper(int character);

int iswalpha(wint_t character);
int iswblank(wint_t character);
int iswcntrl(wint_t character);
int iswdigit(wint_t character);
int iswlower(wint_t character);
int iswpunct(wint_t character);
int iswspace(wint_t character);
int iswupper(wint_t character);
int iswxdigit(wint_t character);
wint_t towlower(wint_t character);
wint_t towupper(wint_t character);

double log10(double value);
double pow(double base, double exponent);
double floor(double value);
double ceil(double value);
double fmod(double value, double divisor);
double exp(double value);
double log(double value);
double sin(double value);
double cos(double value);
double tan(double value);
double asin(double value);
double acos(double value);
double atan(double value);
double atan2(double y, double x);
double copysign(double magnitude, double sign);
double remquo(double x, double y, int* quotient);
// One of the host's FP_NAN, FP_INFINITE, FP_ZERO, FP_SUBNORMAL and FP_NORMAL (<cmath>).
int fpclassify(double value);

double trunc(double value);

int rand();
void srand(unsigned int seed);

char* getenv(const char* name);
// Ends the program at once with status: no exit handlers, no stream flush.
[[noreturn]] void _Exit(int status);

void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* block, size_t size);
void free(void* block);

int memcmp(const void* a, const void* b, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memchr(const void* block, int value, size_t count);
char* strchr(const char* text, int character);
char* strrchr(const char* text, int character);
char* strstr(const char* text, const char* part);
int strncmp(const char* a, const char* b, size_t count);
char* strncpy(char* destination, const char* source, size_t count);
size_t strnlen(const char* text, size_t limit);
size_t strspn(const char* text, const char* accepted);
size_t strcspn(const char* text, const char* rejected);
char* strerror(int error);
long strtol(const char* text, char** end, int base);
unsigned long strtoul(const char* text, char** end, int base);
long long strtoll(const char* text, char** end, int base);
unsigned long long strtoull(const char* text, char** end, int base);
double strtod(const char* text, char** end);

// ---------------------------------------------------------------------------------------
// Functions with behaviour of their own.

// The most negative value keeps its value.
int32_t abs(int32_t value);
// Clears the sign bit (also of NaN and -0.0).
double fabs(double value);
// The processor's square root; negative values go to the host's sqrt for its domain error.
double sqrt(double value);
// The double log10 of the widened value, narrowed back.
float log10f(float value);

// Inline, so that a copy or fill of a size known at compile time stays the few moves the
// compiler makes of it.
inline void* memcpy(void* destination, const void* source, size_t count)
{
    return __builtin_memcpy(destination, source, count);
}
inline void* memset(void* destination, int value, size_t count)
{
    return __builtin_memset(destination, value, count);
}
char* strcpy(char* destination, const char* source);
char* strcat(char* destination, const char* source);
size_t strlen(const char* text);
// Compares unsigned bytes; the result is exactly -1, 0 or 1.
int strcmp(const char* a, const char* b);

// ---------------------------------------------------------------------------------------
// Time: 64-bit signed seconds since 1970-01-01 00:00 UTC.

// Broken-down time; nine 32-bit fields in this order (month 0 to 11, years since 1900).
struct tm {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;
    int32_t tm_year;
    int32_t tm_wday;
    int32_t tm_yday;
    int32_t tm_isdst;
};

// The current time; also stored through out when given.
int64_t time(int64_t* out = nullptr);
// UTC and local broken-down times. Each fills one static record shared by all threads
// (use the result before the next call of the same function) and returns it; none when
// the host cannot convert the time.
tm* gmtime(const int64_t* time_value);
tm* localtime(const int64_t* time_value);
// The time of a UTC broken-down time. The caller's record is left as it is (not normalised).
int64_t timegm(const tm* broken_down);

// ---------------------------------------------------------------------------------------
// Checked formatting and scanning with Windows semantics: "%d %i %u %x %X %o %c" and the
// "l" length take 32-bit values, "ll" and "L" 64-bit ones, floating conversions a double;
// "%S" (and "%ls", "%lc") are UTF-16 text converted to the program's locale encoding.
// Every conversion takes exactly one argument. A specification that is malformed or not
// supported is reported on the host's standard error stream and the call returns -1.

// Stores at most size - 1 characters and the terminator (size must be at least 1);
// returns the characters stored.
int vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int snprintf(char* buffer, size_t size, const char* format, ...);
// Like snprintf with a size of 65,536: at most 65,535 characters and the terminator.
int sprintf(char* buffer, const char* format, ...);
constexpr size_t SPRINTF_BUFFER_SIZE = 65536;

// Runs one host conversion per conversion specification, each on the next white-space-delimited
// token of the input; returns the number of conversions run (stored or not).
int vsscanf(const char* input, const char* format, va_list args);
int sscanf(const char* input, const char* format, ...);

} // namespace ruk::libc
