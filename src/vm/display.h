// The VM's view of the display: presentation, overlay menu, soft keys, the busy notice and
// the display lock with its main-thread calls.
#pragma once

#include "devices/display/display.h"
#include "devices/display/display_lock.h"
