/* ExitProcess(7) entered with return address 0, as code that never expects it to return
   may do: the run ends with 7 and nothing jumps to address 0. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(void)
{
    __asm__ volatile("pushl $7\n\t"
                     "pushl $0\n\t"
                     "jmp *__imp__ExitProcess@4" ::: "memory");
    return 1;
}
