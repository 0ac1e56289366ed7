/* The inner lifecycle DLL: the outer one imports it, so it is attached first and
   detached last. */
#include "dll_lifecycle.h"

__declspec(dllexport) int __stdcall lifecycle_inner_value(void)
{
    return 20;
}

LIFECYCLE_DLLMAIN("inner")
