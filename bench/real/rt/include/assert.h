/*
 * Gives assert a condition check that aborts without naming the condition.
 */
#ifndef RT_ASSERT_H
#define RT_ASSERT_H
#include <stdlib.h>
#ifdef NDEBUG
#define assert(x) ((void)0)
#else
#define assert(x) ((x) ? (void)0 : abort())
#endif
#endif
