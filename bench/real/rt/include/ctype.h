/*
 * Declares the character tests and case conversions, which take plain int codes and return nonzero
 * or the converted code.
 */
#ifndef RT_CTYPE_H
#define RT_CTYPE_H
/* The "C" locale. */
int isalnum(int c);
int isalpha(int c);
int iscntrl(int c);
int isdigit(int c);
int isgraph(int c);
int islower(int c);
int isprint(int c);
int ispunct(int c);
int isspace(int c);
int isupper(int c);
int isxdigit(int c);
int tolower(int c);
int toupper(int c);
#endif
