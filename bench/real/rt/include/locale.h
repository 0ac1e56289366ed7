/*
 * Declares a locale interface whose lconv carries just the decimal point string.
 */
#ifndef RT_LOCALE_H
#define RT_LOCALE_H
#include <stddef.h>
struct lconv {
    char *decimal_point;
};
struct lconv *localeconv(void);
#define LC_ALL 0
#define LC_COLLATE 1
#define LC_CTYPE 2
#define LC_MONETARY 3
#define LC_NUMERIC 4
#define LC_TIME 5
char *setlocale(int category, const char *locale);
#endif
