// msvcrt.dll: the guest C runtime. Its per-process and per-thread blocks in guest memory,
// the helpers its implementations share, and the implementations behind its exports. Other
// built-in DLLs call them as plain host functions with guest values.
#pragma once

#include "dll/thunk.h"

#include <cstdint>
#include <string>

namespace ruk::vm {
struct fs_file;
struct module_context;
struct thread_context;
} // namespace ruk::vm

namespace ruk::dll::msvcrt {

// The id the registration assigned: the key of the per-process and per-thread data.
extern uint32_t module_id;

// ---- The per-process block (guest memory from the process heap) ----
constexpr uint32_t PROCESS_BLOCK_SIZE = 1008;
constexpr uint32_t BLOCK_COMMAND_LINE = 0; // ANSI command line, 260 bytes with terminator
constexpr uint32_t COMMAND_LINE_SIZE = 260;
constexpr uint32_t BLOCK_COMMODE = 260;
constexpr uint32_t BLOCK_FMODE = 264;
constexpr uint32_t BLOCK_IOB = 272;          // 20 stream records
constexpr uint32_t IOB_COUNT = 20;
constexpr uint32_t BLOCK_LCONV = 912;       // 80 bytes, 32-bit Windows layout
constexpr uint32_t BLOCK_LOCALE_NAME = 992; // guest address of "en-US" (low word), 0
constexpr uint32_t BLOCK_MB_CUR_MAX = 1000;

constexpr int32_t FMODE_TEXT = 0x4000;
constexpr uint32_t MBCTYPE_SIZE = 257;
constexpr uint32_t IOB_EXPORT_SIZE = IOB_COUNT * 32;

// The per-thread block (guest memory from the process heap).
struct msvcrt_thread_block {
    int32_t error;            // errno of the thread
    uint32_t bsearch_compare; // guest address of the running bsearch's comparison function
};
static_assert(sizeof(msvcrt_thread_block) == 8);

// The stream record a FILE* points to. It names its file by the slot index in the process's
// file context (1 to 255; 0 for a stream without a file), never by a host address: the
// record lies in guest memory where the app can overwrite it.
struct msvcrt_file {
    uint32_t slot;
    uint8_t unused[28];
};
static_assert(sizeof(msvcrt_file) == 32);

// The attach routine (reasons 1 process attach, 2 thread attach, 3 thread detach, 0 process
// detach): 0, or -1 when an export variable is missing.
int msvcrt_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

// Host address of the calling process's block, NULL without one.
uint8_t* process_block();
// The calling thread's block (made on first use when the thread had no attach call), NULL
// outside a process that has msvcrt attached.
msvcrt_thread_block* thread_block();
// Sets the calling thread's errno (nothing without a thread block).
void set_thread_errno(int32_t value);
// Copies the file layer's errno into the calling thread's errno.
void copy_fs_errno();
// The open file of a stream, or NULL (without logging) for address 0, a record outside
// guest memory or a stream without a file. A slot that has been closed gives its record,
// on which the file layer fails with EBADF.
vm::fs_file* stream_file(guest_ptr<msvcrt_file> stream);
// A guest string copied into host memory for logging and path conversion, read without
// touching bytes outside guest memory and cut after `limit` bytes; false (logged) for
// address 0 or an unusable address.
bool guest_string(guest_ptr<const char> text, std::string* out, uint32_t limit = 0x8000);
// The file of a descriptor (1 to 255), NULL for any other value.
vm::fs_file* descriptor_file(int32_t fd);

// ---- Start-up and process data ----
int32_t ___getmainargs(guest_ptr<int32_t> argc, guest_ptr<uint32_t> argv, guest_ptr<uint32_t> envp,
                       int32_t do_wildcard, uint32_t startup_info);
uint32_t ___p___mb_cur_max();
uint32_t ___p__commode();
uint32_t ___p__fmode();
uint32_t ___p__iob();
uint32_t _localeconv();
void ___set_app_type(int32_t type);
int32_t ___lconv_init();
uint32_t ___dllonexit(uint32_t func, guest_ptr<uint32_t> pbegin, guest_ptr<uint32_t> pend);
uint32_t __onexit(uint32_t func);
int32_t __initterm(uint32_t begin, uint32_t end);
uint32_t __controlfp(uint32_t new_value, uint32_t mask);
uint32_t __set_invalid_parameter_handler(uint32_t handler);
int32_t __lock(int32_t locknum);
int32_t __unlock(int32_t locknum);
int32_t __isatty(int32_t fd);
int32_t __heapmin();
void __assert(guest_ptr<const char> message, guest_ptr<const char> filename, uint32_t line);
void _exit(int32_t status);
uint32_t __beginthread(uint32_t start, uint32_t stack_size, uint32_t arglist);
uint32_t __errno();
uint32_t _getenv(guest_ptr<const char> name);
uint32_t _setlocale(int32_t category, guest_ptr<const char> locale);

// ---- Memory (the process's default heap) ----
uint32_t _malloc(uint32_t size);
uint32_t _operator_new(uint32_t size);
uint32_t _calloc(uint32_t count, uint32_t size);
uint32_t _realloc(uint32_t block, uint32_t size);
void _free(uint32_t block);
uint32_t __aligned_malloc(uint32_t size, uint32_t alignment);
uint32_t __aligned_realloc(uint32_t block, uint32_t size, uint32_t alignment);
void __aligned_free(uint32_t block);

// ---- Descriptor-level files ----
int32_t __open(guest_ptr<const char> filename, int32_t oflag, int32_t pmode);
int32_t __read(int32_t fd, guest_ptr<uint8_t> buffer, uint32_t count);
int32_t __close(int32_t fd);
int32_t __filelength(int32_t fd);
int32_t __access(guest_ptr<const char> path, int32_t mode);
int32_t __chdir(guest_ptr<const char> path);
int32_t _remove(guest_ptr<const char> path);

// ---- Streams ----
uint32_t _fopen(guest_ptr<const char> filename, guest_ptr<const char> mode);
int32_t _fclose(guest_ptr<msvcrt_file> stream);
int32_t _fgetc(guest_ptr<msvcrt_file> stream);
int32_t _fputc(int32_t c, guest_ptr<msvcrt_file> stream);
int32_t _fputs(guest_ptr<const char> str, guest_ptr<msvcrt_file> stream);
uint32_t _fread(guest_ptr<uint8_t> buffer, uint32_t size, uint32_t count, guest_ptr<msvcrt_file> stream);
uint32_t _fwrite(guest_ptr<const uint8_t> buffer, uint32_t size, uint32_t count, guest_ptr<msvcrt_file> stream);
int32_t _fseek(guest_ptr<msvcrt_file> stream, int32_t offset, int32_t origin);
int32_t _ungetc(int32_t c, guest_ptr<msvcrt_file> stream);

// ---- Formatting, strings, conversions, time, bsearch and rand ----
// Declared in msvcrt_format.h (printf/scanf engines, sprintf, sscanf, fprintf, fscanf ...)
// and msvcrt_string.h (strings, memory blocks, conversions, time, bsearch, qsort, rand).

} // namespace ruk::dll::msvcrt
