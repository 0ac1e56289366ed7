// The VM's view of the input state shared by the main loop and the guest's input sinks.
#pragma once

#include "devices/input/input.h"
