// msvcrt.dll: the per-process and per-thread blocks, the attach routine, the start-up calls
// that compiled start-up code makes before main or WinMain, the process data getters,
// exit and its handlers, and the small calls that only log.
#include "dll/msvcrt/msvcrt.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "platform/libc.h"
#include "platform/libc/errno.h"
#include "ruk/win32/dllmain.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/process_lifecycle.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/teb.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ruk::dll::msvcrt {

namespace {

// The fixed strings of the locale record and the locale name, in one block of the process
// heap so that guest code can read them: "" at 0, "." at 2, u"" at 4, u"." at 6, "en-US" at 10.
constexpr uint32_t STRINGS_SIZE = 16;
// Each offset leaves room for the string before it and its terminator, and the UTF-16 strings
// start at even offsets. u"." takes bytes 6 to 9, and "en-US" with its zero takes 10 to 15, the
// last byte of STRINGS_SIZE, so a longer locale name needs a larger block.
constexpr uint32_t STRING_EMPTY = 0;
constexpr uint32_t STRING_DOT = 2;
constexpr uint32_t WSTRING_EMPTY = 4;
constexpr uint32_t WSTRING_DOT = 6;
constexpr uint32_t STRING_LOCALE = 10;

// Byte classes of code page 932 for _mbctype, as runs [first, last] of one value; the rest
// (EOF, 0x00-0x3F, 0x7F, 0xFD-0xFF) is 0. The table index is the byte + 1.
struct mbctype_run {
    uint8_t first;
    uint8_t last;
    uint8_t value;
};
// The runs do not overlap, so each byte gets one value whatever the order they are applied in.
constexpr mbctype_run MBCTYPE_RUNS[] = {
    {0x40, 0x40, 0x08}, {0x41, 0x5A, 0x18}, {0x5B, 0x60, 0x08}, {0x61, 0x7A, 0x28}, {0x7B, 0x7E, 0x08},
    {0x80, 0x80, 0x08}, {0x81, 0x9F, 0x0C}, {0xA0, 0xA0, 0x08}, {0xA1, 0xA5, 0x0A}, {0xA6, 0xDF, 0x09},
    {0xE0, 0xFC, 0x0C},
};

// Functions registered with _onexit, per process, in registration order. Kept on the host
// side so that nothing the app writes can change what exit calls.
std::mutex g_onexit_mutex;
// The values are guest addresses of functions. Every access holds g_onexit_mutex. The entry is
// dropped at both attach and detach, so a process context that reuses an old host address does not
// inherit another process's handlers.
std::unordered_map<vm::process_context*, std::vector<uint32_t>> g_onexit;

// Writes through memcpy, so the target needs no alignment and the byte buffers are not accessed
// through a uint32_t pointer.
void put_u32(uint8_t* at, uint32_t value)
{
    libc::memcpy(at, &value, sizeof value);
}

uint32_t get_u32(const uint8_t* at)
{
    uint32_t value;
    libc::memcpy(&value, at, sizeof value);
    return value;
}

uint32_t guest_of(const void* host)
{
    return vm::process_host_to_guest(host);
}

// Returns 0 on success and -1 when the heap is exhausted. A thread that already has a block keeps
// it, so both the attach calls and thread_block can call this without losing a stored errno value.
int attach_thread(vm::thread_context* thread)
{
    if (vm::win32_get_thread_data(thread, module_id) != nullptr) {
        return 0;
    }
    void* block = vm::process_alloc(vm::thread_get_process(thread), sizeof(msvcrt_thread_block));
    if (block == nullptr) {
        LOG_E("failed to allocate memory\n");
        return -1;
    }
    // The block is zeroed before it is registered, so the thread's errno starts at 0 and no reader
    // sees raw heap bytes.
    libc::memset(block, 0, sizeof(msvcrt_thread_block));
    vm::win32_set_thread_data(thread, module_id, block);
    return 0;
}

// Writes the 80 bytes of the guest's lconv record: ten 32-bit string pointers at 0, eight char
// fields at 40 and eight wide string pointers at 48. In each pointer group the first entry, the
// decimal point, is "." and the others point at an empty string, so guest code can follow any of
// them.
void fill_lconv(uint8_t* lconv, const uint8_t* strings)
{
    const uint32_t empty = guest_of(strings + STRING_EMPTY);
    const uint32_t wempty = guest_of(strings + WSTRING_EMPTY);
    put_u32(lconv, guest_of(strings + STRING_DOT));
    for (uint32_t i = 1; i < 10; ++i) {
        put_u32(lconv + 4 * i, empty);
    }
    // 0x7F is the guest's CHAR_MAX, which the C standard uses in these fields for "not available
    // in this locale".
    libc::memset(lconv + 40, 0x7F, 8);
    put_u32(lconv + 48, guest_of(strings + WSTRING_DOT));
    for (uint32_t i = 1; i < 8; ++i) {
        put_u32(lconv + 48 + 4 * i, wempty);
    }
}

// Builds the process block, points the module's exported variables at it and ends with the calling
// thread's own block. Returns -1 at the first step that fails. The process block is registered
// early, so after a later failure it is detach_process that releases it.
int attach_process(vm::thread_context* thread, vm::module_context* module)
{
    vm::process_context* process = vm::thread_get_process(thread);
    auto* block = static_cast<uint8_t*>(vm::process_alloc(process, PROCESS_BLOCK_SIZE));
    if (block == nullptr) {
        LOG_E("failed to allocate memory\n");
        return -1;
    }
    libc::memset(block, 0, PROCESS_BLOCK_SIZE);
    vm::win32_set_process_data(process, module_id, block);
    {
        // Starts the process with an empty handler list, even if an earlier process with the same
        // context address left one behind.
        std::lock_guard<std::mutex> lock(g_onexit_mutex);
        g_onexit.erase(process);
    }

    auto* strings = static_cast<uint8_t*>(vm::process_alloc(process, STRINGS_SIZE));
    if (strings == nullptr) {
        LOG_E("failed to allocate memory\n");
        return -1;
    }
    // The zero fill supplies both empty strings, all terminators and the high byte of the UTF-16
    // dot, so only the two dots and the locale name remain to be written.
    libc::memset(strings, 0, STRINGS_SIZE);
    strings[STRING_DOT] = '.';
    strings[WSTRING_DOT] = '.';
    libc::memcpy(strings + STRING_LOCALE, "en-US", 6);

    // _acmdln and _mbctype are variables that the guest reads directly in the module's image, so
    // they must be filled in there and not in the process block.
    auto* acmdln = static_cast<uint8_t*>(vm::module_get_proc_host(module, "_acmdln"));
    if (acmdln == nullptr) {
        LOG_E("failed to get export variable \"_acmdln\"\n");
        return -1;
    }
    auto* mbctype = static_cast<uint8_t*>(vm::module_get_proc_host(module, "_mbctype"));
    if (mbctype == nullptr) {
        LOG_E("failed to get export variable \"_mbctype\"\n");
        return -1;
    }

    // _acmdln is a pointer variable, so it receives the guest address of the text. The conversion
    // below writes to the very start of the block, which means BLOCK_COMMAND_LINE has to stay 0
    // for the two to agree. Without a command line the pointer still leads to an empty string,
    // because the block was zeroed.
    put_u32(acmdln, guest_of(block + BLOCK_COMMAND_LINE));
    const char16_t* command_line = vm::process_get_command_line_w(process);
    if (command_line != nullptr) {
        uint32_t bytes = 0;
        // A longer line is cut: the block holds 260 bytes with the terminator.
        vm::i18n_utf16_to_ansi(&bytes, reinterpret_cast<char*>(block), COMMAND_LINE_SIZE - 1, command_line, -1);
        // The terminator goes at the length the conversion reported, or into the last byte if that
        // length does not fit. The last byte is then cleared in either case, so the text ends
        // inside its field.
        block[bytes < COMMAND_LINE_SIZE ? bytes : COMMAND_LINE_SIZE - 1] = '\0';
        block[COMMAND_LINE_SIZE - 1] = '\0';
    }

    libc::memset(mbctype, 0, MBCTYPE_SIZE);
    for (const mbctype_run& run : MBCTYPE_RUNS) {
        for (uint32_t c = run.first; c <= run.last; ++c) {
            // The shift by one leaves entry 0 for EOF (-1): byte 0x81 is stored at index 0x82.
            mbctype[c + 1] = run.value;
        }
    }

    put_u32(block + BLOCK_FMODE, FMODE_TEXT);
    put_u32(block + BLOCK_COMMODE, 0);
    fill_lconv(block + BLOCK_LCONV, strings);
    put_u32(block + BLOCK_LOCALE_NAME, guest_of(strings + STRING_LOCALE));
    // Code page 932 has characters of at most two bytes, which matches the lead and trail bytes in
    // MBCTYPE_RUNS.
    put_u32(block + BLOCK_MB_CUR_MAX, 2);
    return attach_thread(thread);
}

// The registration is cleared before the block is freed, so process_block gives NULL from then on
// and not a stale address. Handlers still in the list are dropped without being called; running
// them is the job of _exit.
void detach_process(vm::thread_context* thread)
{
    vm::process_context* process = vm::thread_get_process(thread);
    void* block = vm::win32_get_process_data(process, module_id);
    vm::win32_set_process_data(process, module_id, nullptr);
    if (block != nullptr) {
        vm::process_free(process, block);
    }
    std::lock_guard<std::mutex> lock(g_onexit_mutex);
    g_onexit.erase(process);
}

// Clears the registration before the free, for the same reason as detach_process. A thread that
// never got a block is accepted.
void detach_thread(vm::thread_context* thread)
{
    void* block = vm::win32_get_thread_data(thread, module_id);
    vm::win32_set_thread_data(thread, module_id, nullptr);
    if (block != nullptr) {
        vm::process_free(vm::thread_get_process(thread), block);
    }
}

// Splits a command line as the runtimes of that era do: the program name runs to the next
// quote when it starts with one, else to the first blank; the other arguments are separated
// by blanks outside quotes; 2n backslashes before a quote give n and the quote toggles
// quoting, 2n+1 give n and a literal quote; "" inside quotes gives a literal quote.
std::vector<std::string> split_command_line(const char* p)
{
    std::vector<std::string> args;
    std::string current;
    if (p == nullptr) {
        p = "";
    }
    // Backslashes have no special meaning in the program name, so "C:\a b\" in quotes ends at the
    // second quote and keeps its last backslash. A missing closing quote makes the whole line the
    // name.
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') {
            current += *p++;
        }
        if (*p == '"') {
            ++p;
        }
    } else {
        while (*p != '\0' && *p != ' ' && *p != '\t') {
            current += *p++;
        }
    }
    // Added even when it is empty, so the result has at least one entry and argv[0] exists for an
    // empty or missing command line.
    args.push_back(current);

    bool in_quotes = false;
    for (;;) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        current.clear();
        // Each round takes a run of backslashes and then at most one further character. The
        // backslashes have to be counted first, because their meaning depends on whether a quote
        // follows.
        for (;;) {
            uint32_t slashes = 0;
            bool copy = true;
            while (*p == '\\') {
                ++p;
                ++slashes;
            }
            if (*p == '"') {
                if (slashes % 2 == 0) {
                    // The pair yields one quote and also ends the quoted part: "a""b c" gives the
                    // two arguments a"b and c, since the blank now lies outside quotes.
                    if (in_quotes && p[1] == '"') {
                        ++p;
                    } else {
                        copy = false;
                    }
                    in_quotes = !in_quotes;
                }
                // Only backslashes before a quote are halved; those in C:\dir stay as they are.
                // With three before a quote, 3 / 2 leaves one, and the odd count skipped the
                // branch above, so the quote itself is copied.
                slashes /= 2;
            }
            current.append(slashes, '\\');
            // Tested after the backslashes are appended, so an argument that ends in them keeps
            // them. Inside quotes only the end of the line stops the argument.
            if (*p == '\0' || (!in_quotes && (*p == ' ' || *p == '\t'))) {
                break;
            }
            if (copy) {
                current += *p;
            }
            ++p;
        }
        // An empty argument is kept: a pair of quotes between blanks gives an empty string.
        args.push_back(current);
    }
    return args;
}

} // namespace

// Returns 0 for success and -1 for a failed attach, unlike a guest DllMain, where 0 means failure.
// Unknown reasons count as success.
int msvcrt_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return attach_process(thread, module);
    case DLL_THREAD_ATTACH:
        return attach_thread(thread);
    case DLL_THREAD_DETACH:
        detach_thread(thread);
        return 0;
    case DLL_PROCESS_DETACH:
        detach_process(thread);
        return 0;
    default:
        return 0;
    }
}

// NULL when there is no current process, before the attach call and after the detach call, so
// callers have to check it.
uint8_t* process_block()
{
    vm::process_context* process = vm::process_get_current();
    if (process == nullptr) {
        return nullptr;
    }
    return static_cast<uint8_t*>(vm::win32_get_process_data(process, module_id));
}

// Needs the process block to exist: after detach_process no new thread block is made. NULL also
// results when the heap has no room for one.
msvcrt_thread_block* thread_block()
{
    vm::thread_context* thread = vm::thread_get_current();
    if (thread == nullptr || process_block() == nullptr) {
        return nullptr;
    }
    // A thread that started before msvcrt was loaded got no attach call: it gets its block
    // on first use, so that _errno never hands out a null address.
    if (vm::win32_get_thread_data(thread, module_id) == nullptr && attach_thread(thread) != 0) {
        return nullptr;
    }
    return static_cast<msvcrt_thread_block*>(vm::win32_get_thread_data(thread, module_id));
}

// The value is dropped silently when the thread can have no block.
void set_thread_errno(int32_t value)
{
    msvcrt_thread_block* block = thread_block();
    if (block != nullptr) {
        block->error = value;
    }
}

// The output is cleared first, so after a failure it is an empty string. Callers that only log the
// text rely on this and ignore the result.
bool guest_string(guest_ptr<const char> text, std::string* out, uint32_t limit)
{
    out->clear();
    uint32_t length = 0;
    if (!guest_strlen(text, &length, limit)) {
        return false;
    }
    // An empty string still asks for one byte, the terminator, and not for a range of length 0.
    const char* host = text.get(length == 0 ? 1 : length);
    if (host == nullptr) {
        return false;
    }
    out->assign(host, length);
    return true;
}

// Has to run directly after the failed host call, before another library call can change the
// host's errno.
void copy_fs_errno()
{
    set_thread_errno(libc::get_errno());
}

// ---- Start-up and process data ----

int32_t ___getmainargs(guest_ptr<int32_t> argc, guest_ptr<uint32_t> argv, guest_ptr<uint32_t> envp,
                       int32_t do_wildcard, uint32_t startup_info)
{
    vm::process_context* process = vm::process_get_current();
    const char* line = vm::process_get_command_line_a(process);
    LOG_D("cmd_line=%s\n", line != nullptr ? line : "");

    // One block: the vector with its closing null entry, then the strings.
    const std::vector<std::string> args = split_command_line(line);
    // For the arguments a.exe and -v this is 4 * 3 = 12 bytes of vector plus 6 + 3 bytes of text,
    // 21 in all, with the strings at offsets 12 and 18.
    uint64_t size = 4 * (args.size() + 1);
    for (const std::string& arg : args) {
        size += arg.size() + 1;
    }
    auto* vector = static_cast<uint8_t*>(vm::process_alloc(process, size));
    if (vector == nullptr) {
        LOG_E("failed to allocate buffer for arguments\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    uint8_t* text = vector + 4 * (args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        // The entries are guest addresses of 32 bits, not host pointers, because the guest walks
        // this vector itself.
        put_u32(vector + 4 * i, guest_of(text));
        libc::memcpy(text, args[i].c_str(), args[i].size() + 1);
        text += args[i].size() + 1;
    }
    put_u32(vector + 4 * args.size(), 0);

    auto* environment = static_cast<uint8_t*>(vm::process_alloc(process, 4));
    if (environment == nullptr) {
        LOG_E("failed to allocate buffer for environment variables\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The guest gets an empty environment: a list that holds nothing but its closing null entry.
    // This agrees with _getenv, which finds no variable.
    put_u32(environment, 0);

    if (int32_t* out = argc.get(); out != nullptr) {
        *out = static_cast<int32_t>(args.size());
    }
    if (uint32_t* out = argv.get(); out != nullptr) {
        *out = guest_of(vector);
    }
    if (uint32_t* out = envp.get(); out != nullptr) {
        *out = guest_of(environment);
    }
    return 0;
}

namespace {

// Gives the guest address of a field, not its value, so guest code reads and writes the variable
// in place. The result is 0 while there is no process block.
uint32_t block_field(uint32_t offset)
{
    uint8_t* block = process_block();
    return block == nullptr ? 0 : guest_of(block + offset);
}

} // namespace

uint32_t ___p___mb_cur_max()
{
    return block_field(BLOCK_MB_CUR_MAX);
}

uint32_t ___p__commode()
{
    return block_field(BLOCK_COMMODE);
}

uint32_t ___p__fmode()
{
    return block_field(BLOCK_FMODE);
}

uint32_t ___p__iob()
{
    return block_field(BLOCK_IOB);
}

uint32_t _localeconv()
{
    return block_field(BLOCK_LCONV);
}

void ___set_app_type(int32_t type)
{
    switch (type) {
    case 0:
        TODO_NOTE("_UNKNOWN_APP\n");
        return;
    case 1:
        TODO_NOTE("_CONSOLE_APP\n");
        return;
    case 2:
        TODO_NOTE("_GUI_APP\n");
        return;
    default:
        LOG_E("invalid application type: %d\n", type);
        vm::win32_abort(__FILE__, __LINE__);
    }
}

int32_t ___lconv_init()
{
    LOG_W("%s: [STUB] return 0\n", "___lconv_init");
    return 0;
}

uint32_t ___dllonexit(uint32_t func, guest_ptr<uint32_t> pbegin, guest_ptr<uint32_t> pend)
{
    // The table belongs to the calling DLL, which runs it itself when it detaches: add the
    // function at its end, moving the table to a larger heap block when it is full.
    vm::process_context* process = vm::process_get_current();
    uint32_t* begin_cell = pbegin.get();
    uint32_t* end_cell = pend.get();
    if (begin_cell == nullptr || end_cell == nullptr || process == nullptr) {
        return 0;
    }
    const uint32_t begin = *begin_cell;
    // With no table yet the end cell is not looked at, so its content does not matter on the first
    // call.
    const uint32_t used = begin == 0 ? 0 : *end_cell - begin;
    int64_t capacity = 0;
    void* old_table = nullptr;
    if (begin != 0) {
        old_table = guest_ptr<uint8_t>(vm::process_get_base(process), begin).get();
        capacity = old_table == nullptr ? -1 : vm::process_block_size(process, old_table);
        // A table is accepted only if it starts at a heap block and its used part lies within it.
        // The difference is unsigned, so an end below the begin wraps to a huge value and fails
        // the last test too.
        if (capacity < 0 || used % 4 != 0 || used > capacity) {
            LOG_W("%s: invalid table 0x%08x-0x%08x\n", "___dllonexit", begin, *end_cell);
            return 0;
        }
    }
    uint8_t* table = static_cast<uint8_t*>(old_table);
    // A first table has 128 bytes, room for 32 functions. The 33rd call finds used = 128, and 132
    // exceeds the capacity, so the table moves to a block of 256 bytes.
    if (used + 4 > capacity) {
        const uint64_t grown = used < 64 ? 128 : 2ull * used;
        table = static_cast<uint8_t*>(vm::process_alloc(process, grown));
        if (table == nullptr) {
            LOG_E("failed to allocate memory\n");
            return 0;
        }
        if (used != 0) {
            libc::memcpy(table, old_table, used);
        }
        // The old table is freed only after the copy, and the caller's cells change only at the
        // end, so a failed allocation leaves the caller's table intact.
        if (old_table != nullptr) {
            vm::process_free(process, old_table);
        }
    }
    put_u32(table + used, func);
    *begin_cell = guest_of(table);
    *end_cell = guest_of(table + used + 4);
    return func;
}

// Returns the function on success and 0 on failure. Address 0 is refused, so run_exit_handlers
// never has to call it.
uint32_t __onexit(uint32_t func)
{
    vm::process_context* process = vm::process_get_current();
    if (process == nullptr || func == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_onexit_mutex);
    g_onexit[process].push_back(func);
    return func;
}

// Calls the functions in the table from begin up to, but not including, end, in ascending order.
// Null entries are skipped, an entry that cannot be reached ends the walk, and the functions'
// results are ignored.
int32_t __initterm(uint32_t begin, uint32_t end)
{
    if (end == 0) {
        return 0;
    }
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    vm::thread_context* thread = vm::thread_get_current();
    for (uint32_t at = begin; at < end; at += 4) {
        const uint32_t* entry = guest_ptr<const uint32_t>(base, at).get();
        if (entry == nullptr) {
            break;
        }
        if (*entry != 0) {
            // The functions take no arguments, so there is nothing on the stack for either side to
            // remove and the calling convention makes no difference.
            vm::call_guest_stdcall(thread, *entry, 0);
        }
    }
    return 0;
}

uint32_t __controlfp(uint32_t new_value, uint32_t mask)
{
    LOG_W("%s: [STUB] return 0 (new=0x%08x, mask=0x%08x)\n", "__controlfp", new_value, mask);
    return 0;
}

uint32_t __set_invalid_parameter_handler(uint32_t handler)
{
    LOG_W("%s: [STUB] return 0x%08x\n", "__set_invalid_parameter_handler", handler);
    return handler;
}

int32_t __lock(int32_t locknum)
{
    TODO_NOTE("locknum=%d\n", locknum);
    return 0;
}

int32_t __unlock(int32_t locknum)
{
    TODO_NOTE("locknum=%d\n", locknum);
    return 0;
}

// 0 means "not a terminal", and it is the answer for every descriptor.
int32_t __isatty(int32_t fd)
{
    LOG_W("%s: [STUB] return 0 (fd=%d)\n", "__isatty", fd);
    return 0;
}

int32_t __heapmin()
{
    LOG_W("%s: [STUB] return 0\n", "__heapmin");
    return 0;
}

// Text that cannot be read is shown as an empty string, because guest_string clears its output
// before it tries.
void __assert(guest_ptr<const char> message, guest_ptr<const char> filename, uint32_t line)
{
    std::string narrow_text;
    std::string narrow_file;
    guest_string(message, &narrow_text, 1024);
    guest_string(filename, &narrow_file, 1024);
    TODO_STOP("message=\"%s\", filename=\"%s\", line=%u\n", narrow_text.c_str(), narrow_file.c_str(), line);
}

void run_exit_handlers()
{
    vm::process_context* process = vm::process_get_current();
    vm::thread_context* thread = vm::thread_get_current();
    // Last registered, first called; a handler may register another, which runs next.
    for (;;) {
        uint32_t func;
        {
            // The lock covers only the removal and is released before the call. A handler may call
            // __onexit, which takes the same non-recursive mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(g_onexit_mutex);
            auto found = g_onexit.find(process);
            if (found == g_onexit.end() || found->second.empty()) {
                return;
            }
            func = found->second.back();
            // Removed before it is called, so a handler that itself calls exit continues with the
            // remaining ones and is not run a second time.
            found->second.pop_back();
        }
        vm::call_guest_stdcall(thread, func, 0);
    }
}

// The handlers run first, while the process and its blocks still exist for the guest code they
// contain. A negative status keeps its bits: -1 becomes 0xFFFFFFFF.
void _exit(int32_t status)
{
    run_exit_handlers();
    vm::process_exit(static_cast<uint32_t>(status));
}

// Start address and stack size change places on the way to _CreateThread. The creation flags are
// 0, so the thread is not created suspended, and no cell is passed for its id.
uint32_t __beginthread(uint32_t start, uint32_t stack_size, uint32_t arglist)
{
    return kernel32::_CreateThread(guest_ptr<void>(), stack_size, start, arglist, 0, guest_ptr<uint32_t>());
}

// Returns the address of the thread's errno cell, so the guest can both read and assign it, and
// set_thread_errno writes to the same cell.
uint32_t __errno()
{
    msvcrt_thread_block* block = thread_block();
    return block == nullptr ? 0 : guest_of(&block->error);
}

uint32_t _getenv(guest_ptr<const char> name)
{
    std::string narrow;
    guest_string(name, &narrow, 1024);
    LOG_W("%s: [STUB] return NULL (varname=\"%s\")\n", "_getenv", narrow.c_str());
    return 0;
}

// No locale is changed in either case. With a name the caller gets the address of its own string
// back, not a copy, so the result lasts only as long as that string does. A null name is a query
// and gives the name stored at attach.
uint32_t _setlocale(int32_t category, guest_ptr<const char> locale)
{
    if (!locale.is_null()) {
        std::string narrow;
        guest_string(locale, &narrow, 1024);
        LOG_W("%s: [STUB] return \"%s\" (category=%d, locale=\"%s\")\n", "_setlocale", narrow.c_str(), category,
              narrow.c_str());
        return locale.address();
    }
    uint8_t* block = process_block();
    if (block == nullptr) {
        return 0;
    }
    const uint32_t name = get_u32(block + BLOCK_LOCALE_NAME);
    // Six bytes cover "en-US" and its terminator, so a longer name in attach_process needs a
    // larger count here.
    const char* host = guest_ptr<const char>(vm::process_get_base(vm::process_get_current()), name).get(6);
    LOG_W("%s: [STUB] return \"%s\" (category=%d)\n", "_setlocale", host != nullptr ? host : "", category);
    return name;
}

} // namespace ruk::dll::msvcrt
