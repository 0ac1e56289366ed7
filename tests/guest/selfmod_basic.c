/*
 * The checks of selfmod_checks.h alone, with the few imports that the unit tests'
 * in-process loader binds (no threads, no FlushInstructionCache): the translator itself
 * must notice each write. The executable memory is one page from VirtualAlloc.
 * One line per check on standard output; the exit code is the number of failed checks.
 */
#include "selfmod_checks.h"

int main(int argc, char **argv)
{
    unsigned char *page;
    check_start();
    page = (unsigned char *)VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    report("VirtualAlloc(PAGE_EXECUTE_READWRITE)", page != NULL, 1);
    if (page != NULL)
        run_selfmod_checks(page);
    return check_finish("selfmod_basic");
}
