// The build stamp "YYYYMMDD-HHMMSS" (date, dash, time), taken when the build was
// configured. Defined in a source file generated into the build folder.
#pragma once

namespace ruk::vm {

extern const char pondle_build_stamp[];

}  // namespace ruk::vm
