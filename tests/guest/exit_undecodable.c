/* ExitProcess(8) followed by bytes that are no instruction (as MinGW places data behind
   a call that does not return): the run ends with 8 and never decodes them. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(void)
{
    __asm__ volatile("pushl $8\n\t"
                     "call *__imp__ExitProcess@4\n\t"
                     ".byte 0xff, 0xff, 0xff, 0xff" ::: "memory");
    return 1;
}
