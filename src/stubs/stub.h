// Shared line of the stand-ins for subsystems that are not built yet.
#pragma once

#include "vm/log.h"

#define STUB_MISSING(name) LOG_E("%s: not implemented yet\n", name)
