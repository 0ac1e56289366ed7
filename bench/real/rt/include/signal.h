/*
 * Supplies the sig_atomic_t type and declares no signal functions.
 */
#ifndef RT_SIGNAL_H
#define RT_SIGNAL_H
typedef int sig_atomic_t;
#endif
