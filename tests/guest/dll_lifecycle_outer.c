/* The outer lifecycle DLL: imported by the program, it imports the inner one. */
#include "dll_lifecycle.h"

__declspec(dllimport) int __stdcall lifecycle_inner_value(void);

__declspec(dllexport) int __stdcall lifecycle_outer_value(void)
{
    return lifecycle_inner_value() + 1;
}

LIFECYCLE_DLLMAIN("outer")
