// Copying one entry of an app package out to a host file: the launcher's icon and the
// font manager's faces come out of "<base>.zip" into the app's ".cache" this way.
#pragma once

#include <cstdint>

namespace ruk::vm {

// Copies the entry of "<base_path>.zip" named `entry_name` (found ignoring case; opened with
// the package password setting) to `destination`, a file below "<base_path>/.cache", which
// is created or truncated, never through a link (".cache" itself included). An entry longer
// than `size_limit` bytes is not copied. A failed copy leaves no partial file. 0, or -1
// after a logged failure.
int zip_extract_entry(const char* base_path, const char* entry_name, const char* destination,
                      uint64_t size_limit = UINT64_MAX);

} // namespace ruk::vm
