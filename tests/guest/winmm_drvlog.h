/* The state of the logging test driver (winmm_drvlog_dll.c), read and set by its tests. */
#ifndef WINMM_DRVLOG_H
#define WINMM_DRVLOG_H

#define DRVLOG_ENTRIES 64

struct drvlog_entry {
    DWORD id, hdrvr, msg, l1, l2;
};

struct drvlog_state {
    DWORD count;
    DWORD answer[7]; /* by driver message, DRV_LOAD (1) to DRV_FREE (6) */
    struct drvlog_entry log[DRVLOG_ENTRIES];
};

#endif
