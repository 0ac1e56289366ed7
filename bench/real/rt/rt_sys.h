/* The platform under the benchmark runtime (rt_sys.c). */
#ifndef RT_SYS_H
#define RT_SYS_H
#include <stddef.h>
/* Writes all bytes to descriptor 1 or 2; 0, or -1 on an error. */
int rt_sys_write(int fd, const void *data, size_t size);
/* Fresh zeroed read-write memory, or NULL. */
void *rt_sys_map(size_t size);
void rt_sys_exit(int code) __attribute__((noreturn));
/* The program's own entry: the runtime's main sets the floating-point state first. */
int bench_main(int argc, char **argv);
#endif
