// Ending pondle on SIGTERM and SIGINT: the handlers only record the signal; the main
// thread's loops (the launcher's and the VM's) notice it and end the program in order, with
// the app's registry changes saved, its files flushed and exit code 128 + the signal's
// number. Guest threads never run
// on the main thread, so a guest that loops forever cannot hold this up.
#pragma once

namespace ruk::vm {

// Installs the handlers of SIGTERM and SIGINT, whatever disposition was inherited (a
// background job of a non-interactive shell starts with SIGINT ignored), and unblocks
// both on the calling thread. 0, or -1 when the host refuses.
int vm_install_stop_signals();
// The first stop signal received, 0 while none was.
int vm_stop_signal();
// Saves the app's registry changes (as at the end of its process), flushes every file the
// app has open and ends the program at once with 128 + signal; guest threads that still
// run are not waited for.
[[noreturn]] void vm_exit_on_signal(int signal);

} // namespace ruk::vm
