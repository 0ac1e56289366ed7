// The built-in DLL table, the API call trace and the atomic wrappers.
#include "dll/dll.h"

#include "platform/libc.h"
#include "platform/log.h"

#include <SDL.h>

namespace ruk::vm {

// Registers the built-in DLLs from a fixed table, writes the API call trace and wraps SDL's
// atomics. Registration runs the rows in order and stops at the first failure; since the order
// gives the module ids, moving a row changes them. The trace has separate switches for entry and
// return lines plus a combined flag that callers can test cheaply, and dll_trace_set_switches
// updates all three. The atomic wrappers only adapt pointer types and results to SDL's functions.
const dll_table_row dll_builtin_table[DLL_TABLE_SIZE] = {
    {"advapi32.dll", dll::register_advapi32_module},
    {"avifil32.dll", dll::register_avifil32_module},
    {"bcrypt.dll", dll::register_bcrypt_module},
    {"comctl32.dll", dll::register_comctl32_module},
    {"comdlg32.dll", dll::register_comdlg32_module},
    {"d3d8.dll", dll::register_d3d8_module},
    {"d3d9.dll", dll::register_d3d9_module},
    {"d3drm.dll", dll::register_d3drm_module},
    {"d3dx9_32.dll", dll::register_d3dx9_32_module},
    {"ddraw.dll", dll::register_ddraw_module},
    {"dinput.dll", dll::register_dinput_module},
    {"dinput8.dll", dll::register_dinput8_module},
    {"dsound.dll", dll::register_dsound_module},
    {"gdi32.dll", dll::register_gdi32_module},
    {"imagehlp.dll", dll::register_imagehlp_module},
    {"imm32.dll", dll::register_imm32_module},
    {"kernel32.dll", dll::register_kernel32_module},
    {"mpr.dll", dll::register_mpr_module},
    {"lz32.dll", dll::register_lz32_module},
    {"msacm32.dll", dll::register_msacm32_module},
    {"msdmo.dll", dll::register_msdmo_module},
    {"msimg32.dll", dll::register_msimg32_module},
    {"msvcr100.dll", dll::register_msvcr100_module},
    {"msvcrt.dll", dll::register_msvcrt_module},
    {"msvfw32.dll", dll::register_msvfw32_module},
    {"ole32.dll", dll::register_ole32_module},
    {"oleaut32.dll", dll::register_oleaut32_module},
    {"oledlg.dll", dll::register_oledlg_module},
    {"olepro32.dll", dll::register_olepro32_module},
    {"quartz.dll", dll::register_quartz_module},
    {"shell32.dll", dll::register_shell32_module},
    {"shlwapi.dll", dll::register_shlwapi_module},
    {"url.dll", dll::register_url_module},
    {"user32.dll", dll::register_user32_module},
    {"version.dll", dll::register_version_module},
    {"wbemprox.dll", dll::register_wbemprox_module},
    {"wininet.dll", dll::register_wininet_module},
    {"winmm.dll", dll::register_winmm_module},
    {"winspool.drv", dll::register_winspool_module},
    {"ws2_32.dll", dll::register_ws2_32_module},
    {"wsock32.dll", dll::register_wsock32_module},
};

int dll_register_table(const dll_table_row* table, uint32_t count)
{
    // Modules registered before a failing row stay registered. An empty table counts as success.
    for (uint32_t i = 0; i < count; ++i) {
        if (table[i].register_module() != 0) {
            LOG_E("failed to register \"%s\"\n", table[i].file_name);
            return -1;
        }
    }
    return 0;
}

int dll_register_builtins()
{
    // DLL_TABLE_SIZE has to grow with the table: with fewer rows than the size, the rest would be
    // zero-filled and the walk would call a null function pointer.
    return dll_register_table(dll_builtin_table, DLL_TABLE_SIZE);
}

// ---------------------------------------------------------------------------------------
// API call trace

namespace {

// Names are compared by strcmp, so case matters, and the DLL name is written without its
// extension.
struct trace_pair {
    const char* dll_name;
    const char* api_name;
};

// Called constantly by guest code; tracing them would drown every other line.
const trace_pair trace_exclusions[] = {
    {"kernel32", "EnterCriticalSection"},
    {"kernel32", "LeaveCriticalSection"},
};

// Both off; only dll_trace_set_switches changes them.
SDL_atomic_t g_trace_entry;
SDL_atomic_t g_trace_return;

// Limits the printed arguments and sizes the buffers of both trace functions; further arguments
// are left out without a mark.
constexpr uint32_t trace_max_arguments = 14;

// Formats "%08x,%08x,..." of the first arguments (at most 14) into `buffer`.
void format_arguments(char* buffer, size_t size, uint32_t argument_count, const uint32_t* stack)
{
    uint32_t shown = argument_count < trace_max_arguments ? argument_count : trace_max_arguments;
    size_t used = 0;
    buffer[0] = '\0';
    // snprintf returns the length it wanted to write, so `used` can pass `size`; this test then
    // ends the loop before `size - used` could wrap around.
    for (uint32_t i = 0; i < shown && used < size; ++i) {
        uint32_t word;
        // Word 0 of the stack is the return address, so argument i sits at word 1 + i.
        libc::memcpy(&word, stack + 1 + i, sizeof word);
        int written = libc::snprintf(buffer + used, size - used, i == 0 ? "%08x" : ",%08x", word);
        if (written < 0) {
            break;
        }
        used += static_cast<size_t>(written);
    }
}

uint32_t return_address(const uint32_t* stack)
{
    uint32_t word;
    libc::memcpy(&word, stack, sizeof word);
    return word;
}

} // namespace

bool dll_trace_is_excluded(const char* dll_name, const char* api_name)
{
    for (const trace_pair& pair : trace_exclusions) {
        if (libc::strcmp(pair.dll_name, dll_name) == 0 && libc::strcmp(pair.api_name, api_name) == 0) {
            return true;
        }
    }
    return false;
}

std::atomic<bool> dll_trace_detail::any{false};

// Threads may see the three stores in a different order. As each trace function tests its own
// switch again, a call racing with the change can at most gain or miss a line.
void dll_trace_set_switches(bool entry, bool ret)
{
    SDL_AtomicSet(&g_trace_entry, entry ? 1 : 0);
    SDL_AtomicSet(&g_trace_return, ret ? 1 : 0);
    dll_trace_detail::any.store(entry || ret, std::memory_order_relaxed);
}

void dll_trace_call(const char* dll_name, const char* api_name, uint32_t argument_count, const uint32_t* stack)
{
    // The combined flag may be set for return lines alone, so the entry switch needs its own test.
    // It comes first to spare the string comparisons while tracing is off.
    if (SDL_AtomicGet(&g_trace_entry) == 0 || dll_trace_is_excluded(dll_name, api_name)) {
        return;
    }
    // Nine characters per argument, a comma and eight digits, plus the terminator: 14 * 9 + 1 =
    // 127. The first argument has no comma, so 14 arguments use 126.
    char arguments[trace_max_arguments * 9 + 1];
    format_arguments(arguments, sizeof arguments, argument_count, stack);
    LOG_D("(%08x) %s.%s(%s)\n", return_address(stack), dll_name, api_name, arguments);
}

// `stack` must still point at the call's return address. The arguments are read afresh, so a
// function that overwrote its argument words shows the new values here.
void dll_trace_return(const char* dll_name, const char* api_name, uint32_t result, uint32_t argument_count,
                      const uint32_t* stack)
{
    if (SDL_AtomicGet(&g_trace_return) == 0 || dll_trace_is_excluded(dll_name, api_name)) {
        return;
    }
    char arguments[trace_max_arguments * 9 + 1];
    format_arguments(arguments, sizeof arguments, argument_count, stack);
    LOG_D("(%08x) %s.%s(%s)=%08x\n", return_address(stack), dll_name, api_name, arguments, result);
}

// ---------------------------------------------------------------------------------------
// Atomic wrappers. A 32-bit cell has the layout of SDL_atomic_t (one int).

namespace {

// as_atomic reinterprets a plain 32-bit cell, which only works while SDL's type has the same size.
static_assert(sizeof(SDL_atomic_t) == sizeof(int32_t));

SDL_atomic_t* as_atomic(volatile int32_t* cell)
{
    return reinterpret_cast<SDL_atomic_t*>(const_cast<int32_t*>(cell));
}

// SDL takes a plain void**, so only the volatile qualifier is dropped.
void** as_pointer_cell(void* volatile* cell)
{
    return const_cast<void**>(cell);
}

} // namespace

// Returns the value before the addition: adding -1 to a count of 1 returns 1 and leaves 0.
int32_t atomic_add(volatile int32_t* cell, int32_t value)
{
    return SDL_AtomicAdd(as_atomic(cell), value);
}

int32_t atomic_get(volatile int32_t* cell)
{
    return SDL_AtomicGet(as_atomic(cell));
}

int32_t atomic_set(volatile int32_t* cell, int32_t value)
{
    return SDL_AtomicSet(as_atomic(cell), value);
}

// On a mismatch the cell keeps its value and the result is false; a caller that must succeed has
// to read the cell again and retry.
bool atomic_cas(volatile int32_t* cell, int32_t expected, int32_t desired)
{
    return SDL_AtomicCAS(as_atomic(cell), expected, desired) == SDL_TRUE;
}

void* atomic_get_ptr(void* volatile* cell)
{
    return SDL_AtomicGetPtr(as_pointer_cell(cell));
}

void* atomic_set_ptr(void* volatile* cell, void* value)
{
    return SDL_AtomicSetPtr(as_pointer_cell(cell), value);
}

bool atomic_cas_ptr(void* volatile* cell, void* expected, void* desired)
{
    return SDL_AtomicCASPtr(as_pointer_cell(cell), expected, desired) == SDL_TRUE;
}

} // namespace ruk::vm
