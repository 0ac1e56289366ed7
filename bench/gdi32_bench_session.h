// The set-up the gdi32 benchmarks share: a process with one host thread bound to the
// calling thread, kernel32 and gdi32 registered and attached, and memory DCs with 32-bit
// DIB sections selected.
#pragma once

#include "dll/dll.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/kernel32/kernel32.h"
#include "vm/config.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32.h"
#include "vm/win32/builtin_registry.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace gdi32_bench {

struct session {
    ruk::vm::process_context* process = nullptr;
    ruk::vm::thread_context* thread = nullptr;
};

inline uint32_t no_body(void*)
{
    return 0;
}

// The process (named `name`) and its thread, with gdi32 attached; false when a step fails.
inline bool start(session* s, const char16_t* name)
{
    using namespace ruk::vm;
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
        return false;
    }
    config_reset();
    if (memory_init() != 0 || i18n_init() != 0) {
        return false;
    }
    vm_state_reset();
    if (process_manager_init() != 0) {
        return false;
    }
    win32_objects_reset(nullptr);
    s->process = process_create(0, name, nullptr, nullptr, nullptr);
    if (s->process == nullptr || win32_create_process_object(s->process, nullptr) == 0) {
        return false;
    }
    s->thread = thread_create_host(s->process, no_body, nullptr, 0x4000, process_get_icache(s->process));
    if (s->thread == nullptr || win32_create_thread_object(s->thread, s->process, nullptr) == 0) {
        return false;
    }
    thread_get_binding() = {s->process, s->thread};
    win32_reset_builtins();
    return ruk::dll::register_kernel32_module() == 0 && ruk::dll::register_gdi32_module() == 0 &&
           ruk::dll::gdi32::gdi32_module_entry(s->thread, nullptr, 1) == 0;
}

// A memory DC with a 32-bit DIB section of width x height (bottom-up for a positive
// height) selected; 0 when a step fails.
inline uint32_t dib_dc(int32_t width, int32_t height)
{
    using namespace ruk::dll::gdi32;
    dib_info info;
    info.header = gdi_bitmapinfoheader{40, width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const uint32_t bitmap = create_dib_section(0, info, DIB_RGB_COLORS, 0, 0, nullptr);
    const uint32_t dc = _CreateCompatibleDC(0);
    if (bitmap == 0 || dc == 0 || _SelectObject(dc, bitmap) == 0) {
        return 0;
    }
    return dc;
}

// The benchmarks' main: `prepare` sets the session up, the benchmarks run, gdi32 detaches.
inline int run(int argc, char** argv, bool (*prepare)(), session* s)
{
    using namespace ruk::vm;
    benchmark::Initialize(&argc, argv);
    if (!prepare()) {
        std::fprintf(stderr, "failed to set up the gdi32 session\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ruk::dll::gdi32::gdi32_module_entry(s->thread, nullptr, 0);
    thread_get_binding() = {nullptr, nullptr};
    win32_reset_builtins();
    memory_shutdown();
    SDL_Quit();
    return 0;
}

} // namespace gdi32_bench
