// What the VM core keeps for the built-in DLLs: the table of registration functions run at
// start-up, the API call trace that every export thunk calls, and the atomic wrappers used
// for reference counts and shared counters throughout the program.
#pragma once

#include <atomic>
#include <cstdint>

namespace ruk::win32 {}

namespace ruk::dll {

// The Windows constants and guest layouts of include/ruk/win32 (error codes, HRESULTs,
// message numbers, DllMain reasons, RECT and the like) are names of the built-in DLLs too.
using namespace win32;

// Registration functions of the built-in DLLs. Each registers its DLL's module descriptor
// with win32_register_builtin and keeps the module id; 0, or -1 after the E line
// "failed to register: <file name>".
int register_advapi32_module();
int register_avifil32_module();
int register_bcrypt_module();
int register_comctl32_module();
int register_comdlg32_module();
int register_d3d8_module();
int register_d3d9_module();
int register_d3drm_module();
int register_d3dx9_32_module();
int register_ddraw_module();
int register_dinput_module();
int register_dinput8_module();
int register_dsound_module();
int register_gdi32_module();
int register_imagehlp_module();
int register_imm32_module();
int register_kernel32_module();
int register_mpr_module();
int register_lz32_module();
int register_msacm32_module();
int register_msdmo_module();
int register_msimg32_module();
int register_msvcr100_module(); // msvcr100.dll, then msvcr100d.dll
int register_msvcrt_module();
int register_msvfw32_module();
int register_ole32_module();
int register_oleaut32_module();
int register_oledlg_module();
int register_olepro32_module();
int register_quartz_module();
int register_shell32_module();
int register_shlwapi_module();
int register_url_module();
int register_user32_module();
int register_version_module();
int register_wbemprox_module();
int register_wininet_module();
int register_winmm_module(); // winmm.dll, then the five MCI drivers
int register_winspool_module();
int register_ws2_32_module();
int register_wsock32_module();

// The MCI drivers, registered by register_winmm_module in this order.
int register_mciavi32_module();
int register_mcicda_module();
int register_mciqtz32_module();
int register_mciseq_module();
int register_mciwave_module();

// The built-in demo programs, registered when a demo starts.
int register_demo_aviplay_module();
int register_demo_quartz_module();

} // namespace ruk::dll

namespace ruk::vm {

// One row of the built-in DLL table.
struct dll_table_row {
    const char* file_name;
    int (*register_module)();
};

constexpr uint32_t DLL_TABLE_SIZE = 41;

// The table in registration order (the order gives the module ids).
extern const dll_table_row dll_builtin_table[DLL_TABLE_SIZE];

// Runs the registration functions in table order; the first failure stops the walk with
// E "failed to register \"<file name>\"" and -1.
int dll_register_builtins();
// The same walk over any table (start-up uses dll_builtin_table).
int dll_register_table(const dll_table_row* table, uint32_t count);

// The API call trace. `dll_name` has no extension ("kernel32"); `stack` is the host address
// of the guest stack at the call: the return address, then `argument_count` argument words.
void dll_trace_call(const char* dll_name, const char* api_name, uint32_t argument_count, const uint32_t* stack);
void dll_trace_return(const char* dll_name, const char* api_name, uint32_t result, uint32_t argument_count,
                      const uint32_t* stack);
// True for the pairs that are never traced (the critical-section calls of kernel32).
bool dll_trace_is_excluded(const char* dll_name, const char* api_name);
// The two trace switches. Both start off and nothing in the program turns them on; this is
// for tests and for a developer's debugging session.
void dll_trace_set_switches(bool entry, bool ret);
// Whether either switch is on; every thunk asks it twice a call, hence inline.
namespace dll_trace_detail {
extern std::atomic<bool> any;
}
inline bool dll_trace_any()
{
    return dll_trace_detail::any.load(std::memory_order_relaxed);
}

// Atomic wrappers, each a full barrier.
int32_t atomic_add(volatile int32_t* cell, int32_t value);             // the old value
int32_t atomic_get(volatile int32_t* cell);                            // the value
int32_t atomic_set(volatile int32_t* cell, int32_t value);             // the old value
bool atomic_cas(volatile int32_t* cell, int32_t expected, int32_t desired); // true when stored
void* atomic_get_ptr(void* volatile* cell);
void* atomic_set_ptr(void* volatile* cell, void* value);               // the old pointer
bool atomic_cas_ptr(void* volatile* cell, void* expected, void* desired);

} // namespace ruk::vm
