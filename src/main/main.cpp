// The program's entry: SDL, the host start-up, the VM, its run and shut-down.
#include "devices/image/image_library.h"
#include "launcher/launcher.h"
#include "platform/linux/platform.h"
#include "vm/build_stamp.h"
#include "vm/codegen/codegen.h"
#include "platform/log.h"
#include "vm/vm.h"
#include "vm/vm_signal.h"

#include <SDL.h>

using namespace ruk;

namespace {

// Ends the host start-up (whatever part of it ran), SDL_image (when a picture started it) and
// SDL; passes `result` on.
int shut_down(int result)
{
    platform::platform_shutdown();
    vm::image_library_release();
    SDL_Quit();
    return result;
}

// No app on the command line: the launcher picks one from the apps root. 0 with the app's
// folders set up, -1 after a failure; *user_quit when the user closed the launcher instead.
int choose_app(bool* user_quit)
{
    if (platform::platform_open_window() != 0) {
        return -1;
    }
    const char* picked = launcher::launcher_run(platform::platform_get_root_path());
    if (picked == nullptr) {
        // The user closed the launcher: an ordinary end, not a failure.
        LOG_I("failed to select application\n");
        *user_quit = true;
        return 0;
    }
    return platform::platform_init_app(picked);
}

} // namespace

int main(int argc, char** argv)
{
    LOG_I("Build timestamp: %s\n", vm::pondle_build_stamp);
    // SIGTERM and SIGINT are ours, not SDL's quit request: they end the program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    vm::vm_install_stop_signals();
    // SDL's video (the X connection and what comes with it) starts with the window, when
    // something is first shown (platform_open_window): a console app never needs it. Its
    // audio starts with the first sound (the mixer picks and starts the driver itself).
    int result = SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS);
    if (result != 0) {
        LOG_E("failed to initialize SDL (%s)\n", SDL_GetError());
        return shut_down(result);
    }
    // The handler library loads while the start-up goes on. The dynamic loader holds its
    // locks for the whole load, so it starts after SDL's start-up (which loads a library and
    // starts a thread), and what follows up to the System process, which needs the library,
    // takes none of them: no library load, no thread start, no thread_local object with a
    // destructor. SDL_image is loaded with the first picture.
    vm::codegen_preload_library();
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", "linear");
    SDL_SetHint("SDL_IME_SHOW_UI", "1");
    result = platform::platform_init(argc, argv);
    bool user_quit = false;
    if (result == platform::PLATFORM_INIT_CHOOSE_APP) {
        result = choose_app(&user_quit);
    }
    if (const int signal = vm::vm_stop_signal(); signal != 0) {
        // The launcher ended on a stop signal: nothing of an app runs yet.
        shut_down(0);
        vm::vm_exit_on_signal(signal);
    }
    if (user_quit) {
        return shut_down(0);
    }
    if (result != 0) {
        LOG_E("failed to initialize host environment\n");
        return shut_down(result);
    }
    LOG_I("Base path: %s\n", platform::platform_get_base_path());
    try {
        result = vm::vm_init(platform::platform_get_base_path());
    } catch (vm::vm_fatal_exception) {
        // A fatal error while the VM starts: there is no main loop yet to keep its screen.
        result = -1;
    }
    if (result != 0) {
        LOG_E("failed to initialize VM\n");
        return shut_down(result);
    }
    result = vm::vm_run();
    LOG_I("result=0x%08x\n", static_cast<unsigned>(result));
    vm::vm_shutdown();
    return shut_down(result);
}
