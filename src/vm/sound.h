// The sound mixer on one SDL audio device.
#pragma once

#include "devices/sound/sound.h"
