// Pass-throughs to the host's standard library, and the few string and arithmetic
// functions whose exact behaviour the program relies on.
#include "platform/libc.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <type_traits>

namespace ruk::libc {

// The wide-character wrappers below hand their argument straight to the host. If the two types
// differed, the call would convert silently, and the end-of-file value might no longer compare
// equal on both sides.
static_assert(std::is_same_v<wint_t, ::wint_t>, "the layer's wint_t must be the host's");

int atoi(const char* text) { return std::atoi(text); }
// The array must already be sorted in the order that compare defines. The result points into it,
// or is null when nothing matches, and among equal elements any one may be returned.
void* bsearch(const void* key, const void* base, size_t count, size_t size,
              int (*compare)(const void*, const void*))
{
    return std::bsearch(key, base, count, size, compare);
}
// Elements that compare equal may end up in any order, so a caller that needs a stable result must
// break ties in compare.
void qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*))
{
    std::qsort(base, count, size, compare);
}

FILE* fopen(const char* path, const char* mode) { return std::fopen(path, mode); }
int fclose(FILE* stream) { return std::fclose(stream); }
int feof(FILE* stream) { return std::feof(stream); }
int ferror(FILE* stream) { return std::ferror(stream); }
int fflush(FILE* stream) { return std::fflush(stream); }
char* fgets(char* buffer, int size, FILE* stream) { return std::fgets(buffer, size, stream); }
int fgetc(FILE* stream) { return std::fgetc(stream); }
int fputc(int character, FILE* stream) { return std::fputc(character, stream); }
int fputs(const char* text, FILE* stream) { return std::fputs(text, stream); }
size_t fread(void* buffer, size_t size, size_t count, FILE* stream) { return std::fread(buffer, size, count, stream); }
size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream)
{
    return std::fwrite(buffer, size, count, stream);
}
int remove(const char* path) { return std::remove(path); }
int rename(const char* old_path, const char* new_path) { return std::rename(old_path, new_path); }

// This group takes an unsigned char value or EOF. A negative plain char must be cast to unsigned
// char first, or the behaviour is undefined. A match is any nonzero value, not necessarily 1.
int isalnum(int character) { return std::isalnum(character); }
int isalpha(int character) { return std::isalpha(character); }
int isdigit(int character) { return std::isdigit(character); }
int islower(int character) { return std::islower(character); }
int isprint(int character) { return std::isprint(character); }
int isspace(int character) { return std::isspace(character); }
int isupper(int character) { return std::isupper(character); }
int isxdigit(int character) { return std::isxdigit(character); }
int tolower(int character) { return std::tolower(character); }
int toupper(int character) { return std::toupper(character); }

int iswalpha(wint_t character) { return std::iswalpha(character); }
int iswblank(wint_t character) { return std::iswblank(character); }
int iswcntrl(wint_t character) { return std::iswcntrl(character); }
int iswdigit(wint_t character) { return std::iswdigit(character); }
int iswlower(wint_t character) { return std::iswlower(character); }
int iswpunct(wint_t character) { return std::iswpunct(character); }
int iswspace(wint_t character) { return std::iswspace(character); }
int iswupper(wint_t character) { return std::iswupper(character); }
int iswxdigit(wint_t character) { return std::iswxdigit(character); }
wint_t towlower(wint_t character) { return std::towlower(character); }
wint_t towupper(wint_t character) { return std::towupper(character); }

double log10(double value) { return std::log10(value); }
double pow(double base, double exponent) { return std::pow(base, exponent); }
double floor(double value) { return std::floor(value); }
double ceil(double value) { return std::ceil(value); }
// The result takes the sign of value: fmod(-7, 3) is -1, not 2.
double fmod(double value, double divisor) { return std::fmod(value, divisor); }
double exp(double value) { return std::exp(value); }
double log(double value) { return std::log(value); }
double sin(double value) { return std::sin(value); }
double cos(double value) { return std::cos(value); }
double tan(double value) { return std::tan(value); }
double asin(double value) { return std::asin(value); }
double acos(double value) { return std::acos(value); }
double atan(double value) { return std::atan(value); }
double atan2(double y, double x) { return std::atan2(y, x); }
double trunc(double value) { return std::trunc(value); }
double copysign(double magnitude, double sign) { return std::copysign(magnitude, sign); }
// The quotient is rounded to nearest, ties to even, so the remainder can be negative: 7 by 2 gives
// 3.5, which rounds to 4 and leaves -1. Only the sign and low bits of the quotient are guaranteed
// in *quotient.
double remquo(double x, double y, int* quotient) { return std::remquo(x, y, quotient); }
int fpclassify(double value) { return std::fpclassify(value); }

// The sequence is the host's own, so host code calling std::rand advances it too.
int rand() { return std::rand(); }
void srand(unsigned int seed) { std::srand(seed); }

char* getenv(const char* name) { return std::getenv(name); }
// Ends the process without running atexit handlers or static destructors.
void _Exit(int status) { std::_Exit(status); }

// These four share the host heap, so a block from one of them must be released here or by the
// host's free. When realloc fails it returns null and the old block stays valid.
void* malloc(size_t size) { return std::malloc(size); }
void* calloc(size_t count, size_t size) { return std::calloc(count, size); }
void* realloc(void* block, size_t size) { return std::realloc(block, size); }
void free(void* block) { std::free(block); }

int memcmp(const void* a, const void* b, size_t count) { return std::memcmp(a, b, count); }
void* memmove(void* destination, const void* source, size_t count) { return std::memmove(destination, source, count); }
// The C++ overload for const input returns a const pointer. The cast restores the C signature,
// here and in the three searches below, but does not make a constant block writable.
void* memchr(const void* block, int value, size_t count) { return const_cast<void*>(std::memchr(block, value, count)); }
char* strchr(const char* text, int character) { return const_cast<char*>(std::strchr(text, character)); }
char* strrchr(const char* text, int character) { return const_cast<char*>(std::strrchr(text, character)); }
char* strstr(const char* text, const char* part) { return const_cast<char*>(std::strstr(text, part)); }
int strncmp(const char* a, const char* b, size_t count) { return std::strncmp(a, b, count); }
// No terminator is written when source has count or more characters: "abcd" with count 4 fills all
// four bytes. A shorter source is padded with zeros up to count.
char* strncpy(char* destination, const char* source, size_t count) { return std::strncpy(destination, source, count); }
// A POSIX function rather than a standard C++ one, hence the global name instead of std.
size_t strnlen(const char* text, size_t limit) { return ::strnlen(text, limit); }
size_t strspn(const char* text, const char* accepted) { return std::strspn(text, accepted); }
size_t strcspn(const char* text, const char* rejected) { return std::strcspn(text, rejected); }
char* strerror(int error) { return std::strerror(error); }
long strtol(const char* text, char** end, int base) { return std::strtol(text, end, base); }
unsigned long strtoul(const char* text, char** end, int base) { return std::strtoul(text, end, base); }
long long strtoll(const char* text, char** end, int base) { return std::strtoll(text, end, base); }
unsigned long long strtoull(const char* text, char** end, int base) { return std::strtoull(text, end, base); }
double strtod(const char* text, char** end) { return std::strtod(text, end); }

// For -5 the unsigned form is 4294967291, and 0 minus that wraps to 5. INT32_MIN is the one input
// with a negative result, so callers cannot assume otherwise.
int32_t abs(int32_t value)
{
    // Negating in unsigned arithmetic leaves INT32_MIN as it is instead of overflowing.
    return value < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value;
}

double fabs(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Bit 63 is the sign. Clearing it without a comparison also turns -0.0 into 0.0 and leaves a
    // NaN's payload alone.
    bits &= ~(uint64_t{1} << 63);
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

double sqrt(double value)
{
    // Negative input goes to the library for its domain-error handling and NaN result. -0.0 and
    // NaN both fail this test and take the builtin, which returns them as -0.0 and NaN.
    if (value < 0.0) {
        return std::sqrt(value);
    }
    return __builtin_sqrt(value);
}

// Computed in double and rounded once to float, so the last bit may differ from the host's own
// log10f.
float log10f(float value) { return static_cast<float>(std::log10(static_cast<double>(value))); }


char* strcpy(char* destination, const char* source)
{
    char* out = destination;
    // The test follows the assignment, so the terminator is copied before the loop ends;
    // destination needs strlen(source) + 1 bytes.
    while ((*out++ = *source++) != '\0') {
    }
    return destination;
}

char* strcat(char* destination, const char* source)
{
    char* out = destination;
    while (*out != '\0') {
        ++out;
    }
    // Starts on the old terminator and overwrites it: "ab" plus "cd" writes from index 2 and needs
    // five bytes in all.
    while ((*out++ = *source++) != '\0') {
    }
    return destination;
}

size_t strlen(const char* text)
{
    const char* end = text;
    while (*end != '\0') {
        ++end;
    }
    return static_cast<size_t>(end - text);
}

// Returns exactly -1, 0 or 1, where the standard promises only the sign. Bytes compare as
// unsigned, so 0xE9 sorts after 'z'.
int strcmp(const char* a, const char* b)
{
    const auto* left = reinterpret_cast<const unsigned char*>(a);
    const auto* right = reinterpret_cast<const unsigned char*>(b);
    // Testing left alone for the end is enough, since a terminator on the right then counts as a
    // difference.
    while (*left != 0 && *left == *right) {
        ++left;
        ++right;
    }
    if (*left == *right) {
        return 0;
    }
    return *left < *right ? -1 : 1;
}

} // namespace ruk::libc
