/*
 * Declares errno as one plain global along with four codes.
 */
#ifndef RT_ERRNO_H
#define RT_ERRNO_H
extern int errno;
#define EDOM 33
#define ERANGE 34
#define ENOMEM 12
#define EINVAL 22
#endif
