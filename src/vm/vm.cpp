// Start-up, the main loop, the boot thread and shut-down.
#include "vm/vm.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "devices/cdaudio/cdaudio.h"
#include "vm/config.h"
#include "vm/display.h"
#include "vm/fs/fs.h"
#include "vm/fs/registry.h"
#include "vm/i18n.h"
#include "vm/input.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/sound.h"
#include "vm/vm_input.h"
#include "vm/vm_signal.h"
#include "vm/vm_state.h"
#include "vm/win32.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>

namespace ruk::vm {

vm_state_record vm_state;

namespace {

// The first SIGTERM or SIGINT, written by the handler and read by the main thread's loops.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free store");

void record_stop_signal(int signal)
{
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, signal);
}

// Leaves the program when a stop signal has arrived; called at each turn of the main
// thread's loops.
void check_stop_signal()
{
    if (const int signal = g_stop_signal.load(); signal != 0) {
        vm_exit_on_signal(signal);
    }
}

// The boot result before the boot thread has published it.
process_context* const boot_not_yet = reinterpret_cast<process_context*>(~uintptr_t{0});

struct vm_init_step {
    int (*run)();
    const char* failure;
};

int step_config_reset()
{
    config_reset();
    return 0;
}

const char* init_base_path = nullptr;

int step_fs_init()
{
    return fs_init(init_base_path);
}

int step_memory_init() { return memory_init(); }
int step_i18n_init() { return i18n_init(); }
// The page owner "libc" and its heap, made at this point of start-up so that guest memory
// keeps the layout it has always had.
int step_libc_init()
{
    page_owner* owner = memory_create_owner(u"libc");
    if (owner == nullptr || heap_create(owner, 0, nullptr) == nullptr) {
        LOG_E("failed to craete a heap\n");
        return -1;
    }
    return 0;
}
int step_config_load() { return config_load(); }
// The loader shows its loads as the display's busy notice.
void load_begin() { display_busy_begin(); }
void load_end() { display_busy_end(); }

int step_display_init()
{
    module_set_load_hook(module_load_hook{load_begin, load_end});
    return display_init();
}
int step_input_init() { return input_init(); }
int step_sound_init() { return sound_init(); }
int step_process_manager_init() { return process_manager_init(); }
int step_win32_init() { return win32_init(); }

// The start-up order; the first failing step ends start-up with its result.
const vm_init_step vm_init_steps[] = {
    {step_config_reset, nullptr},
    {step_memory_init, "failed to initialize the memory manager\n"},
    {step_i18n_init, "failed to initialize i18n\n"},
    {step_libc_init, "failed to initialize libc\n"},
    {step_fs_init, "failed to initialize FS\n"},
    {step_config_load, "failed to load config\n"},
    {step_display_init, "failed to initialize display\n"},
    {step_input_init, "failed to initialize the input manager\n"},
    {step_sound_init, "failed to initialize the sound manager\n"},
    {step_process_manager_init, "failed to initialize the process manager\n"},
    {step_win32_init, "failed to initialize the Win32 modules\n"},
};

bool imgui_active()
{
    return ImGui::GetCurrentContext() != nullptr;
}

void present_or_raise()
{
    if (display_present() != 0) {
        vm_raise_internal("Failed to update screen");
    }
}

// The longest wait of an idle turn while the display is closed: how late the main loop sees
// that the app has ended when no event says so.
constexpr uint32_t idle_wait_ms = 10;

// One turn of the main loop with no event: a frame once the display is open (paced by the
// present); before that nothing is shown, and the main thread waits for work instead.
void idle_turn()
{
    if (display_is_open()) {
        present_or_raise();
    } else {
        vm_wait_main_thread_request(idle_wait_ms);
    }
}

const char* window_event_name(uint8_t kind)
{
    switch (kind) {
    case SDL_WINDOWEVENT_SHOWN: return "SDL_WINDOWEVENT_SHOWN";
    case SDL_WINDOWEVENT_HIDDEN: return "SDL_WINDOWEVENT_HIDDEN";
    case SDL_WINDOWEVENT_EXPOSED: return "SDL_WINDOWEVENT_EXPOSED";
    case SDL_WINDOWEVENT_SIZE_CHANGED: return "SDL_WINDOWEVENT_SIZE_CHANGED";
    case SDL_WINDOWEVENT_ENTER: return "SDL_WINDOWEVENT_ENTER";
    case SDL_WINDOWEVENT_LEAVE: return "SDL_WINDOWEVENT_LEAVE";
    case SDL_WINDOWEVENT_FOCUS_GAINED: return "SDL_WINDOWEVENT_FOCUS_GAINED";
    case SDL_WINDOWEVENT_FOCUS_LOST: return "SDL_WINDOWEVENT_FOCUS_LOST";
    case SDL_WINDOWEVENT_CLOSE: return "SDL_WINDOWEVENT_CLOSE";
    default: return nullptr;
    }
}

const char* app_event_name(uint32_t type)
{
    switch (type) {
    case SDL_APP_TERMINATING: return "SDL_APP_TERMINATING";
    case SDL_APP_LOWMEMORY: return "SDL_APP_LOWMEMORY";
    case SDL_APP_WILLENTERBACKGROUND: return "SDL_APP_WILLENTERBACKGROUND";
    case SDL_APP_DIDENTERBACKGROUND: return "SDL_APP_DIDENTERBACKGROUND";
    case SDL_APP_WILLENTERFOREGROUND: return "SDL_APP_WILLENTERFOREGROUND";
    case SDL_APP_DIDENTERFOREGROUND: return "SDL_APP_DIDENTERFOREGROUND";
    default: return nullptr;
    }
}

void dispatch_window_event(const SDL_WindowEvent& window)
{
    if (const char* name = window_event_name(window.event)) {
        LOG_D("%s\n", name);
        return;
    }
    switch (window.event) {
    case SDL_WINDOWEVENT_MOVED: LOG_D("SDL_WINDOWEVENT_MOVED(%d,%d)\n", window.data1, window.data2); break;
    case SDL_WINDOWEVENT_RESIZED: LOG_D("SDL_WINDOWEVENT_RESIZED(%d x %d)\n", window.data1, window.data2); break;
    case SDL_WINDOWEVENT_RESTORED:
        LOG_D("SDL_WINDOWEVENT_RESTORED\n");
        present_or_raise();
        break;
    default: LOG_D("SDL_WINDOWEVENT(%d)\n", window.event); break;
    }
}

void dispatch_vm_event(const SDL_UserEvent& user)
{
    switch (user.code) {
    case VM_EVENT_PROCESS_TERMINATED: LOG_D("VM_EVENT_PROCESS_TERMINATED\n"); break;
    case VM_EVENT_MOUSE_BUTTON_UP: {
        auto button = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user.data1));
        LOG_D("VM_EVENT_MOUSE_BUTTON_UP(%d)\n", static_cast<int>(button));
        if (input_post_mouse_button(button, false) != 0) {
            vm_raise_internal("Failed to send mouse button event");
        }
        break;
    }
    default: LOG_E("invalid event code: %d\n", user.code); break;
    }
}

// Dispatches an event that the overlay menu did not consume.
void dispatch_event(vm_input_loop_state* input, const SDL_Event& event)
{
    if (const char* name = app_event_name(event.type)) {
        LOG_D("%s\n", name);
        return;
    }
    switch (event.type) {
    case SDL_QUIT:
        LOG_D("SDL_QUIT\n");
        display_open_menu(nullptr);
        break;
    case SDL_WINDOWEVENT: dispatch_window_event(event.window); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: vm_input_dispatch(input, &event); break;
    case SDL_USEREVENT: dispatch_vm_event(event.user); break;
    default: break;
    }
}

// The screen's size, which finger positions scale to. Read at the first event: SDL's video,
// which knows it, starts with the window, and only a window brings input events.
void read_display_mode(vm_input_loop_state* input)
{
    SDL_DisplayMode mode;
    if (display_is_open() && SDL_GetCurrentDisplayMode(0, &mode) == 0) {
        input->display_width = mode.w;
        input->display_height = mode.h;
    }
}

struct boot_arguments {
    std::atomic<process_context*> result;
};

int boot_thread_main(void* data)
{
    return vm_boot_process(data);
}

int vm_event_loop()
{
    vm_input_loop_state input{};
    SDL_SetHint("SDL_TOUCH_MOUSE_EVENTS", "0");

    boot_arguments boot;
    boot.result.store(boot_not_yet);
    SDL_Thread* boot_thread = SDL_CreateThread(boot_thread_main, "win32_boot_thread", &boot);
    if (boot_thread == nullptr) {
        LOG_E("failed to create thread (%s)\n", SDL_GetError());
        return -1;
    }

    // Boot wait: serve requests and keep presenting; input is dropped.
    while (boot.result.load() == boot_not_yet) {
        check_stop_signal();
        if (vm_serve_main_thread_request()) {
            continue;
        }
        SDL_Event event;
        if (SDL_PollEvent(&event) == 0) {
            idle_turn();
            continue;
        }
        if (event.type == SDL_QUIT) {
            break;
        }
    }

    vm_softkey_setup();

    while (process_any_running()) {
        check_stop_signal();
        if (vm_serve_main_thread_request()) {
            continue;
        }
        vm_long_press_check(&input);
        SDL_Event event;
        if (SDL_PollEvent(&event) == 0) {
            idle_turn();
            continue;
        }
        if (input.display_width == 0) {
            read_display_mode(&input);
        }
        if (imgui_active() && ImGui_ImplSDL2_ProcessEvent(&event) && display_menu_is_open()) {
            vm_input_menu_event(&input, &event);
            continue;
        }
        dispatch_event(&input, event);
    }

    // The boot thread always publishes its result before it ends.
    SDL_WaitThread(boot_thread, nullptr);
    int exit_code = -1;
    process_context* process = boot.result.load();
    if (process != nullptr && process != boot_not_yet) {
        process_wake_all(process);
        process_join(process);
        uint32_t code = 0;
        if (win32_get_process_exit_code(win32_get_process_handle(process), &code) == 0) {
            exit_code = static_cast<int>(code);
        }
        process_release(process);
    }
    // Test runs only: the last frame the program drew, as the window shows it.
    display_save_test_screenshot();
    for (int channel = 0; channel < 4; ++channel) {
        sound_set_master_volume(channel, 0.0f);
    }
    return exit_code;
}

// Keeps the error screen until the window is closed.
void run_error_screen()
{
    if (display_open() != 0) {
        return;
    }
    display_open_menu(nullptr);
    for (;;) {
        check_stop_signal();
        SDL_Event event;
        if (SDL_PollEvent(&event) != 0) {
            if (imgui_active()) {
                ImGui_ImplSDL2_ProcessEvent(&event);
            }
            if (event.type == SDL_QUIT) {
                return;
            }
            continue;
        }
        if (display_present() != 0) {
            return;
        }
    }
}

// Copies the app name up to and with its last backslash (the whole name without one).
char16_t* current_folder_of(const char16_t* app_name)
{
    const char16_t* last = i18n_wcsrchr(app_name, u'\\');
    if (last == nullptr) {
        return i18n_wcsdup(app_name, -1);
    }
    return i18n_wcsdup(app_name, static_cast<int32_t>(last - app_name + 1));
}

} // namespace

void vm_state_reset()
{
    libc::memset(&vm_state, 0, sizeof vm_state);
    vm_state.main_thread_id = SDL_ThreadID();
}

bool vm_is_main_thread()
{
    return SDL_ThreadID() == vm_state.main_thread_id;
}

uint32_t vm_get_ticks()
{
    return SDL_GetTicks();
}

void vm_exit()
{
    libc::_Exit(0);
}

int vm_install_stop_signals()
{
    struct sigaction action{};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int signal : {SIGTERM, SIGINT}) {
        sigaddset(&stop_signals, signal);
        if (sigaction(signal, &action, nullptr) != 0) {
            LOG_E("failed to install the handler of signal %d (%s)\n", signal, libc::strerror(errno));
            return -1;
        }
    }
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    return 0;
}

int vm_stop_signal()
{
    return g_stop_signal.load();
}

void vm_exit_on_signal(int signal)
{
    LOG_I("stopped by signal %d\n", signal);
    // What the app changed in the registry is saved as when its process ends.
    registry_persist_save_if_changed();
    // Every file of the file layer is a host stream: flushing them all puts what the app
    // wrote on disk. Closing them is left to the end of the program, since a guest thread
    // may still be using one.
    libc::fflush(nullptr);
    libc::_Exit(128 + signal);
}

bool vm_is_headless()
{
    const char* value = SDL_getenv("PONDLE_HEADLESS");
    return value != nullptr && libc::strcmp(value, "1") == 0;
}

int vm_init(const char* base_path)
{
    vm_state_reset();
    init_base_path = base_path;
    for (const vm_init_step& step : vm_init_steps) {
        int result = step.run();
        if (result != 0) {
            if (step.failure != nullptr) {
                LOG_E("%s", step.failure);
            }
            return result;
        }
    }
    return 0;
}

int vm_run()
{
    int result;
    try {
        result = vm_event_loop();
    } catch (...) {
        result = -1;
    }
    if (vm_state.fatal_message[0] == '\0') {
        return result;
    }
    if (vm_is_headless()) {
        LOG_I("headless run: leaving after the fatal error\n");
        return -1;
    }
    run_error_screen();
    return result;
}

int vm_boot_process(void* out_boot_result)
{
    auto* boot = static_cast<boot_arguments*>(out_boot_result);
    try {
        uint32_t process_handle = 0;
        if (platform::platform_is_demo()) {
            process_handle = win32_start_demo(platform::platform_get_demo_name());
        } else if (const char* demo = config_get_demo(); demo != nullptr) {
            process_handle = win32_start_demo(demo);
        } else {
            const char* app_name = config_get_app_name();
            const char* cmd_line = config_get_cmd_line();
            char16_t* image_path = app_name != nullptr ? i18n_ansi_to_utf16_dup(app_name, -1) : nullptr;
            char16_t* command_line = cmd_line != nullptr ? i18n_ansi_to_utf16_dup(cmd_line, -1) : nullptr;
            char16_t* current_folder = image_path != nullptr ? current_folder_of(image_path) : nullptr;
            if (image_path != nullptr) {
                process_handle =
                    win32_create_process(nullptr, image_path, command_line, nullptr, current_folder);
            } else {
                LOG_E("no application name configured\n");
            }
            i18n_free(image_path);
            i18n_free(command_line);
            i18n_free(current_folder);
        }
        if (process_handle == 0) {
            LOG_E("failed to create process\n");
            boot->result.store(nullptr);
            return -1;
        }
        process_context* process = win32_get_process(process_handle);
        if (process == nullptr || process_start(process) != 0) {
            LOG_E("failed to start process\n");
            boot->result.store(nullptr);
            return -1;
        }
        boot->result.store(process);
        return 0;
    } catch (...) {
        LOG_E("Raise exception @ win32_boot_thread\n");
        boot->result.store(nullptr);
        return -1;
    }
}

void vm_shutdown()
{
    // First every thread of every process stops, the System process's (its desktop thread
    // paints) among them, so that none runs in what goes below. After a fatal error they
    // were asked to stop then, and guest threads may stay parked on guest memory (the
    // first error's thread waits for the main thread for good): the reservation then goes
    // with the program instead. So do the display and the reservation when a thread does
    // not stop.
    bool stopped = false;
    if (vm_state.fatal_message[0] == '\0') {
        try {
            stopped = process_manager_shutdown() == 0;
        } catch (vm_fatal_exception) {
            // A fatal error raised on the way out, by a request the main thread served.
        }
    }
    const bool fatal = vm_state.fatal_message[0] != '\0';
    cdaudio_close(); // its decode thread and sound buffer go before the mixer
    sound_shutdown();
    if (stopped || fatal) {
        display_shutdown();
    }
    if (stopped) {
        memory_shutdown();
    }
}

} // namespace ruk::vm
