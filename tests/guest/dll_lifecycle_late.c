/* The lifecycle DLL that the program loads with LoadLibrary: last in load order, so the
   first to be detached. */
#include "dll_lifecycle.h"

LIFECYCLE_DLLMAIN("late")
