// The thread environment block (TEB) of every Win32 guest thread, the Win32 data block of
// every process, TLS indexes and values, the last error, and the per-process and
// per-thread data of the built-in modules.
//
// The TEB and the data block lie in guest memory (guest code reads the TEB through FS), so
// they hold plain data only. The handles of a thread's and a process's own objects and the
// modules' data pointers are kept in host-side records as well: the host never trusts a
// handle or pointer read back from guest memory.
#pragma once

#include "vm/win32/object.h"

#include <cstddef>
#include <cstdint>

namespace ruk::vm {

struct tls_block;
struct module_context;

constexpr uint32_t TEB_SIZE = 0x2204;
constexpr uint32_t TLS_SLOTS = 1088;
constexpr uint32_t TLS_DIRECT_SLOTS = 64;
constexpr uint32_t WIN32_MODULE_IDS = 64;
constexpr uint32_t WIN32_PROCESS_DATA_SIZE = 4096;

// The Windows-layout TEB; its offsets are read by guest code at FS:offset.
struct teb {
    uint32_t exception_list;                   // 0x00
    uint32_t stack_base;                       // 0x04 initial guest ESP
    uint32_t stack_limit;                      // 0x08 lowest stack byte
    uint32_t sub_system_tib;                   // 0x0C
    uint32_t fiber_data;                       // 0x10
    uint32_t arbitrary_user_pointer;           // 0x14
    uint32_t self;                             // 0x18 guest address of this TEB
    uint32_t environment_pointer;              // 0x1C
    uint32_t process_id;                       // 0x20
    uint32_t thread_id;                        // 0x24
    uint32_t active_rpc_handle;                // 0x28
    uint32_t thread_local_storage_pointer;     // 0x2C
    uint32_t peb;                              // 0x30 the process's PEB
    uint32_t last_error_value;                 // 0x34
    uint8_t zero_038[0xE10 - 0x38];
    uint32_t tls_slots[TLS_DIRECT_SLOTS];      // 0xE10 indexes 0..63
    uint8_t zero_f10[0x1000 - 0xF10];
    uint32_t tls_expansion_slots[TLS_SLOTS - TLS_DIRECT_SLOTS]; // 0x1000 indexes 64..1087
    uint32_t thread_handle;                    // 0x2000 copy of the host-side handle
    uint8_t module_data[WIN32_MODULE_IDS * 8]; // 0x2004 stays zero: the pointers are host-side
};
static_assert(sizeof(teb) == TEB_SIZE);
static_assert(offsetof(teb, stack_base) == 0x04);
static_assert(offsetof(teb, self) == 0x18);
static_assert(offsetof(teb, process_id) == 0x20);
static_assert(offsetof(teb, thread_id) == 0x24);
static_assert(offsetof(teb, thread_local_storage_pointer) == 0x2C);
static_assert(offsetof(teb, last_error_value) == 0x34);
static_assert(offsetof(teb, tls_slots) == 0xE10);
static_assert(offsetof(teb, tls_expansion_slots) == 0x1000);
static_assert(offsetof(teb, thread_handle) == 0x2000);
static_assert(offsetof(teb, module_data) == 0x2004);

// The process environment block (PEB) of a Win32 process, what guest code reaches from
// the TEB's 0x30: no debugger (BeingDebugged and NtGlobalFlag zero), the image base, the
// process heap, the Windows version, and the loader data whose three lists hold an entry
// per loaded module (the executable first in load order, the DLLs alone in initialisation
// order; a DLL loaded later joins at the tails).
constexpr uint32_t PEB_SIZE = 0x250;
constexpr uint32_t PEB_LDR_DATA_SIZE = 0x30;
constexpr uint32_t LDR_ENTRY_SIZE = 0x50;
namespace peb_layout {
constexpr uint32_t BEING_DEBUGGED = 0x02;
constexpr uint32_t MUTANT = 0x04;
constexpr uint32_t IMAGE_BASE = 0x08;
constexpr uint32_t LDR = 0x0C;
constexpr uint32_t PROCESS_HEAP = 0x18;
constexpr uint32_t NUMBER_OF_PROCESSORS = 0x64;
constexpr uint32_t NT_GLOBAL_FLAG = 0x68;
constexpr uint32_t OS_MAJOR = 0xA4;
constexpr uint32_t OS_MINOR = 0xA8;
constexpr uint32_t OS_BUILD = 0xAC;
constexpr uint32_t OS_PLATFORM = 0xB0;
// PEB_LDR_DATA
constexpr uint32_t LDR_LENGTH = 0x00;
constexpr uint32_t LDR_INITIALIZED = 0x04;
constexpr uint32_t LDR_LOAD_ORDER = 0x0C;
constexpr uint32_t LDR_MEMORY_ORDER = 0x14;
constexpr uint32_t LDR_INIT_ORDER = 0x1C;
// LDR_DATA_TABLE_ENTRY
constexpr uint32_t ENTRY_LOAD_LINKS = 0x00;
constexpr uint32_t ENTRY_MEMORY_LINKS = 0x08;
constexpr uint32_t ENTRY_INIT_LINKS = 0x10;
constexpr uint32_t ENTRY_DLL_BASE = 0x18;
constexpr uint32_t ENTRY_ENTRY_POINT = 0x1C;
constexpr uint32_t ENTRY_SIZE_OF_IMAGE = 0x20;
constexpr uint32_t ENTRY_FULL_NAME = 0x24;
constexpr uint32_t ENTRY_BASE_NAME = 0x2C;
constexpr uint32_t ENTRY_LOAD_COUNT = 0x38;
} // namespace peb_layout
// The PEB's guest address (0 when the process object has none).
uint32_t win32_get_peb(process_context* process);
// A module loaded after the process object was made joins the loader lists (at their tails).
void win32_peb_add_module(process_context* process, module_context* module);

// The Win32 data block of a process (guest memory, zero-filled).
struct win32_process_data {
    uint8_t tls_in_use[TLS_SLOTS];             // 1 = allocated; index 0 is never handed out
    uint32_t process_handle;                   // copy of the host-side handle
    uint8_t module_data[WIN32_MODULE_IDS * 8]; // stays zero: the pointers are host-side
    uint8_t rest[WIN32_PROCESS_DATA_SIZE - TLS_SLOTS - 4 - WIN32_MODULE_IDS * 8];
};
static_assert(sizeof(win32_process_data) == WIN32_PROCESS_DATA_SIZE);

// Creation of the process object with the data block, and of the thread object with the TEB.
win32_handle win32_create_process_object(process_context* process, process_context* parent);
win32_handle win32_create_thread_object(thread_context* thread, process_context* process, tls_block* tls);

// TLS.
int win32_tls_alloc(process_context* process, uint32_t* index);
int win32_tls_free(process_context* process, uint32_t index);
int thread_tls_get_value(thread_context* thread, uint32_t index, uint32_t* value);
int thread_tls_set_value(thread_context* thread, uint32_t index, uint32_t value);

// Per-module data under the module id (0..63).
void* win32_get_process_data(process_context* process, uint32_t id);
void win32_set_process_data(process_context* process, uint32_t id, void* data);
void* win32_get_thread_data(thread_context* thread, uint32_t id);
void win32_set_thread_data(thread_context* thread, uint32_t id, void* data);

// Last error and own handles.
uint32_t thread_get_last_error(thread_context* thread);
teb* thread_set_last_error(thread_context* thread, uint32_t value);
win32_handle thread_get_handle(thread_context* thread);
win32_handle win32_get_process_handle(process_context* process);
// Called when an object goes: no thread or process keeps naming the handle, which may be reused.
void win32_forget_handle(win32_handle handle);
// Called when a thread has ended: its handle and module data are no longer found through it.
void win32_forget_thread(thread_context* thread);

} // namespace ruk::vm
