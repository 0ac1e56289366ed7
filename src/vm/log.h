// Forwarding header: the logger lives in the host layer.
#pragma once

#include "platform/log.h"

namespace ruk::vm {
using platform::log_format_line;
using platform::log_level;
using platform::log_printf;
using platform::log_split_source_path;
using platform::log_vprintf;
using platform::LOG_LEVEL_DEBUG;
using platform::LOG_LEVEL_ERROR;
using platform::LOG_LEVEL_INFO;
using platform::LOG_LEVEL_WARNING;
} // namespace ruk::vm
