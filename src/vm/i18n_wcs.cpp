// The VM's small string routines on UTF-16 (and the size of a byte string). Case folding
// touches the ASCII letters only, so results never depend on the host's locale.
#include "vm/i18n.h"

namespace ruk::vm {

// Scans UTF-16 strings one 16-bit unit at a time, with no allocation, shared state or null checks,
// so pointers must be valid. Sizes are in bytes and include the terminator, while lengths count
// units without it. The case-insensitive comparisons fold both sides through i18n_towlower before
// comparing.
uint32_t i18n_strsize(const char* string)
{
    uint32_t length = 0;
    while (string[length] != '\0') {
        ++length;
    }
    return length + 1;
}

uint32_t i18n_wcslen(const char16_t* string)
{
    uint32_t length = 0;
    while (string[length] != 0) {
        ++length;
    }
    return length;
}

uint32_t i18n_wcssize(const char16_t* string)
{
    // "ab" takes (2 + 1) * 2 = 6 bytes.
    return (i18n_wcslen(string) + 1) * static_cast<uint32_t>(sizeof(char16_t));
}

char16_t* i18n_wcscpy(char16_t* destination, const char16_t* source)
{
    char16_t* out = destination;
    // The terminator is copied before it is tested, so the destination needs room for it.
    while ((*out++ = *source++) != 0) {
    }
    return destination;
}

char16_t* i18n_wcsncpy(char16_t* destination, const char16_t* source, uint32_t count)
{
    uint32_t i = 0;
    for (; i < count && source[i] != 0; ++i) {
        destination[i] = source[i];
    }
    // A short source is zero-padded up to count; one with count or more units leaves the
    // destination unterminated.
    for (; i < count; ++i) {
        destination[i] = 0;
    }
    return destination;
}

int i18n_wcscmp(const char16_t* a, const char16_t* b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

int i18n_wcsicmp(const char16_t* a, const char16_t* b)
{
    for (;; ++a, ++b) {
        const int x = i18n_towlower(*a);
        const int y = i18n_towlower(*b);
        // If only one string ends, x != y catches it; x == 0 stops when both end together.
        if (x != y || x == 0) {
            return x - y;
        }
    }
}

int i18n_wcsnicmp(const char16_t* a, const char16_t* b, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const int x = i18n_towlower(a[i]);
        const int y = i18n_towlower(b[i]);
        if (x != y || x == 0) {
            return x - y;
        }
    }
    // Reached when the first count units match, or when count is 0.
    return 0;
}

char16_t* i18n_wcschr(const char16_t* string, char16_t unit)
{
    // The loop stops before testing the terminator, so searching for 0 gives nullptr.
    for (; *string != 0; ++string) {
        if (*string == unit) {
            return const_cast<char16_t*>(string);
        }
    }
    return nullptr;
}

char16_t* i18n_wcsrchr(const char16_t* string, char16_t unit)
{
    const char16_t* last = nullptr;
    for (; *string != 0; ++string) {
        if (*string == unit) {
            last = string;
        }
    }
    return const_cast<char16_t*>(last);
}

char16_t i18n_towlower(char16_t unit)
{
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

char16_t i18n_towupper(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

int i18n_iswlower(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') ? 1 : 0;
}

} // namespace ruk::vm
