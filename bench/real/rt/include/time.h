#ifndef RT_TIME_H
#define RT_TIME_H
#include <stddef.h>
/* No clock: every build sees the same time, so that runs repeat exactly. */
typedef long long time_t;
typedef long clock_t;
#define CLOCKS_PER_SEC 1000000l
time_t time(time_t *now);
clock_t clock(void);
#endif
