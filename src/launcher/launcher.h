// The launcher screen that lists the installed apps and lets the user pick one.
#pragma once

namespace ruk::launcher {

// Runs the launcher on the main thread until the user picks an app; returns its name
// (".zip" removed) or none when the user closed the window.
const char* launcher_run(const char* apps_root);

} // namespace ruk::launcher
