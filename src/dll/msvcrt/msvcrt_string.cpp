// msvcrt.dll: strings, memory blocks, conversions, time, bsearch/qsort and rand. The host
// routines run on host addresses of guest memory only after the whole range they may touch
// has been checked; the guest's long is 32 bits, so conversions are narrowed here.
#include "dll/msvcrt/msvcrt_string.h"

#include "dll/guest_args.h"
#include "dll/msvcrt/msvcrt.h"

#include "platform/libc.h"
#include "vm/call.h"
#include "vm/codegen/codegen.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <cstdint>
#include <vector>

namespace ruk::dll::msvcrt {

namespace {

void* as_pointer(uint32_t address)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}


// The length of a zero-terminated run of `unit`-byte characters, measured by the shared
// page walker; an address 0 is logged as the bad offset it is.
bool guest_measure(uint8_t* memory_base, uint32_t address, uint32_t unit, uint32_t* length, uint32_t limit)
{
    if (address == 0) {
        LOG_W("invalid offset %p\n", as_pointer(address));
        return false;
    }
    return guest_text_length(memory_base, address, unit, limit, length);
}

int32_t sign_of(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace

uint8_t* guest_bytes_or_stop(uint8_t* memory_base, uint32_t address, uint32_t count, bool write)
{
    uint8_t* host = write ? guest_ptr<uint8_t>(memory_base, address).get(count)
                          : const_cast<uint8_t*>(guest_ptr<const uint8_t>(memory_base, address).get(count));
    if (host == nullptr) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    return host;
}

bool guest_strlen_checked(uint8_t* memory_base, uint32_t address, uint32_t* length, uint32_t limit)
{
    return guest_measure(memory_base, address, 1, length, limit);
}

bool guest_wcslen_checked(uint8_t* memory_base, uint32_t address, uint32_t* length, uint32_t limit)
{
    return guest_measure(memory_base, address, 2, length, limit);
}

uint32_t guest_strlen_or_stop(uint8_t* memory_base, uint32_t address, uint32_t limit)
{
    uint32_t length = 0;
    if (!guest_strlen_checked(memory_base, address, &length, limit)) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    return length;
}

// ---------------------------------------------------------------------------------------
// Memory blocks and strings.

int32_t _memcmp(guest_ptr<const void> a, guest_ptr<const void> b, uint32_t count)
{
    if (count == 0) {
        return 0;
    }
    const uint8_t* host_a = guest_bytes_or_stop(a.memory_base(), a.address(), count, false);
    const uint8_t* host_b = guest_bytes_or_stop(b.memory_base(), b.address(), count, false);
    return libc::memcmp(host_a, host_b, count);
}

guest_ptr<void> _memcpy(guest_ptr<void> destination, guest_ptr<const void> source, uint32_t count)
{
    // Overlapping blocks are moved: what a guest gets from memcpy then is at worst the
    // result of memmove, never host-undefined behaviour.
    return _memmove(destination, source, count);
}

guest_ptr<void> _memmove(guest_ptr<void> destination, guest_ptr<const void> source, uint32_t count)
{
    if (count != 0) {
        const uint8_t* from = guest_bytes_or_stop(source.memory_base(), source.address(), count, false);
        uint8_t* to = guest_bytes_or_stop(destination.memory_base(), destination.address(), count, true);
        libc::memmove(to, from, count);
    }
    return destination;
}

guest_ptr<void> _memset(guest_ptr<void> destination, int32_t value, uint32_t count)
{
    if (count != 0) {
        uint8_t* to = guest_bytes_or_stop(destination.memory_base(), destination.address(), count, true);
        libc::memset(to, value, count);
    }
    return destination;
}

guest_ptr<char> _strcpy(guest_ptr<char> destination, guest_ptr<const char> source)
{
    const uint32_t length = guest_strlen_or_stop(source.memory_base(), source.address());
    const uint8_t* from = guest_bytes_or_stop(source.memory_base(), source.address(), length + 1, false);
    uint8_t* to = guest_bytes_or_stop(destination.memory_base(), destination.address(), length + 1, true);
    libc::memmove(to, from, length + 1);
    return destination;
}

guest_ptr<char> _strncpy(guest_ptr<char> destination, guest_ptr<const char> source, uint32_t count)
{
    if (count == 0) {
        return destination;
    }
    const uint32_t length = guest_strlen_or_stop(source.memory_base(), source.address(), count);
    uint8_t* to = guest_bytes_or_stop(destination.memory_base(), destination.address(), count, true);
    const uint8_t* from = guest_bytes_or_stop(source.memory_base(), source.address(), length == 0 ? 1 : length,
                                              false);
    // The copy, then zeros up to count; no terminator when the source is count bytes or longer.
    libc::memmove(to, from, length);
    if (length < count) {
        libc::memset(to + length, 0, count - length);
    }
    return destination;
}

uint32_t _strlen(guest_ptr<const char> text)
{
    return guest_strlen_or_stop(text.memory_base(), text.address());
}

int32_t _strcmp(guest_ptr<const char> a, guest_ptr<const char> b)
{
    const uint32_t length_a = guest_strlen_or_stop(a.memory_base(), a.address());
    const uint32_t length_b = guest_strlen_or_stop(b.memory_base(), b.address());
    const char* host_a = reinterpret_cast<const char*>(guest_bytes_or_stop(a.memory_base(), a.address(), length_a + 1, false));
    const char* host_b = reinterpret_cast<const char*>(guest_bytes_or_stop(b.memory_base(), b.address(), length_b + 1, false));
    return libc::strcmp(host_a, host_b);
}

int32_t _strncmp(guest_ptr<const char> a, guest_ptr<const char> b, uint32_t count)
{
    if (count == 0) {
        return 0;
    }
    // Only the bytes strncmp may read: up to count, or the terminator before.
    const uint32_t length_a = guest_strlen_or_stop(a.memory_base(), a.address(), count);
    const uint32_t length_b = guest_strlen_or_stop(b.memory_base(), b.address(), count);
    const uint32_t span_a = length_a < count ? length_a + 1 : count;
    const uint32_t span_b = length_b < count ? length_b + 1 : count;
    const char* host_a = reinterpret_cast<const char*>(guest_bytes_or_stop(a.memory_base(), a.address(), span_a, false));
    const char* host_b = reinterpret_cast<const char*>(guest_bytes_or_stop(b.memory_base(), b.address(), span_b, false));
    return sign_of(libc::strncmp(host_a, host_b, count));
}

guest_ptr<char> _strchr(guest_ptr<const char> text, int32_t character)
{
    const uint32_t length = guest_strlen_or_stop(text.memory_base(), text.address());
    const char* host = reinterpret_cast<const char*>(guest_bytes_or_stop(text.memory_base(), text.address(), length + 1, false));
    const char* found = libc::strchr(host, character);
    if (found == nullptr) {
        return {};
    }
    return guest_ptr<char>(text.memory_base(), text.address() + static_cast<uint32_t>(found - host));
}

guest_ptr<char> _strrchr(guest_ptr<const char> text, int32_t character)
{
    const uint32_t length = guest_strlen_or_stop(text.memory_base(), text.address());
    const char* host = reinterpret_cast<const char*>(guest_bytes_or_stop(text.memory_base(), text.address(), length + 1, false));
    const char* found = libc::strrchr(host, character);
    if (found == nullptr) {
        return {};
    }
    return guest_ptr<char>(text.memory_base(), text.address() + static_cast<uint32_t>(found - host));
}

// ---------------------------------------------------------------------------------------
// Conversions and character classes.

namespace {

// strtol with the guest's 32-bit long: out-of-range values saturate; `used` is the count of
// characters taken.
int32_t strtol32(const char* text, int base, uint32_t* used)
{
    char* end = nullptr;
    const long long value = libc::strtoll(text, &end, base);
    *used = static_cast<uint32_t>(end - text);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

} // namespace

int32_t _atoi(guest_ptr<const char> text)
{
    const uint32_t length = guest_strlen_or_stop(text.memory_base(), text.address());
    const char* host = reinterpret_cast<const char*>(guest_bytes_or_stop(text.memory_base(), text.address(), length + 1, false));
    // The host's atoi is only defined within its own long; the guest's int is 32 bits.
    uint32_t used = 0;
    return strtol32(host, 10, &used);
}

int32_t _strtol(guest_ptr<const char> text, guest_ptr<uint32_t> end, int32_t base)
{
    const uint32_t length = guest_strlen_or_stop(text.memory_base(), text.address());
    const char* host = reinterpret_cast<const char*>(guest_bytes_or_stop(text.memory_base(), text.address(), length + 1, false));
    uint32_t used = 0;
    int32_t value = 0;
    if (base == 0 || (base >= 2 && base <= 36)) {
        value = strtol32(host, base, &used);
    }
    if (!end.is_null()) {
        const uint32_t address = text.address() + used;
        libc::memcpy(guest_bytes_or_stop(end.memory_base(), end.address(), 4, true), &address, 4);
    }
    return value;
}

guest_ptr<char> __itoa(int32_t value, guest_ptr<char> buffer, int32_t radix)
{
    char text[16];
    int length;
    if (radix == 10) {
        length = libc::snprintf(text, sizeof text, "%d", value);
    } else if (radix == 16) {
        length = libc::snprintf(text, sizeof text, "%x", static_cast<uint32_t>(value));
    } else {
        TODO_STOP("radix=%d\n", radix);
    }
    uint8_t* to = guest_bytes_or_stop(buffer.memory_base(), buffer.address(), static_cast<uint32_t>(length) + 1, true);
    libc::memcpy(to, text, static_cast<size_t>(length) + 1);
    return buffer;
}

// The host's classes are defined for EOF and unsigned char values only.
int32_t _isspace(int32_t character)
{
    return character >= -1 && character <= 255 ? libc::isspace(character) : 0;
}

int32_t _tolower(int32_t character)
{
    return character >= -1 && character <= 255 ? libc::tolower(character) : character;
}

int32_t _toupper(int32_t character)
{
    return character >= -1 && character <= 255 ? libc::toupper(character) : character;
}

// ---------------------------------------------------------------------------------------
// Mathematics.

void _log10(double value)
{
    // A 32-bit caller expects a double result in ST(0).
    vm::cpu_context* cpu = vm::thread_get_cpu(vm::thread_get_current());
    vm::x87_set_reg_f64(cpu, 0, libc::log10(value), true);
}

// ---------------------------------------------------------------------------------------
// Time.

uint32_t _time(guest_ptr<uint32_t> out)
{
    const uint32_t now = static_cast<uint32_t>(libc::time());
    if (!out.is_null()) {
        libc::memcpy(guest_bytes_or_stop(out.memory_base(), out.address(), 4, true), &now, 4);
    }
    return now;
}

namespace {

guest_ptr<char> write_clock_text(guest_ptr<char> buffer, bool date)
{
    const int64_t now = libc::time();
    const libc::tm* local = libc::localtime(&now);
    char text[32] = "00/00/00";
    if (local != nullptr) {
        if (date) {
            libc::snprintf(text, sizeof text, "%02d/%02d/%02d", local->tm_mon + 1, local->tm_mday,
                           local->tm_year % 100);
        } else {
            libc::snprintf(text, sizeof text, "%02d:%02d:%02d", local->tm_hour, local->tm_min, local->tm_sec);
        }
    } else if (!date) {
        libc::memcpy(text, "00:00:00", 9);
    }
    // Always eight characters and the terminator, as the guest's 9-byte buffers expect.
    text[8] = '\0';
    libc::memcpy(guest_bytes_or_stop(buffer.memory_base(), buffer.address(), 9, true), text, 9);
    return buffer;
}

} // namespace

guest_ptr<char> __strdate(guest_ptr<char> buffer)
{
    return write_clock_text(buffer, true);
}

guest_ptr<char> __strtime(guest_ptr<char> buffer)
{
    return write_clock_text(buffer, false);
}

// ---------------------------------------------------------------------------------------
// bsearch and qsort. The guest comparison runs through the call bridge on the calling
// thread; the search and the sort are our own so that a guest thread ended inside a
// comparison unwinds only through our code, and an inconsistent comparison cannot make
// the host read outside the array.

namespace {

int32_t guest_compare(uint32_t compare, uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(vm::thread_call_cdecl(vm::thread_get_current(), compare, 2, uint64_t{a}, uint64_t{b}));
}

// Checks that count elements of size bytes lie in guest memory.
void check_array(uint8_t* memory_base, uint32_t address, uint32_t count, uint32_t size, bool write)
{
    const uint64_t bytes = uint64_t{count} * size;
    if (bytes > 0xFFFFFFFFull) {
        LOG_W("invalid pointer %p (%p)\n", as_pointer(address), as_pointer(address + static_cast<uint32_t>(bytes)));
        vm::win32_abort(__FILE__, __LINE__);
    }
    if (bytes != 0) {
        guest_bytes_or_stop(memory_base, address, static_cast<uint32_t>(bytes), write);
    }
}

guest_ptr<void> binary_search(uint32_t key, guest_ptr<const void> base, uint32_t count, uint32_t size,
                              uint32_t compare);

} // namespace

guest_ptr<void> _bsearch(guest_ptr<const void> key, guest_ptr<const void> base, uint32_t count, uint32_t size,
                         uint32_t compare)
{
    check_array(base.memory_base(), base.address(), count, size, false);
    // The running search's comparison function is published in the thread's block; each
    // call also keeps it in its own frame and puts the outer one back when it ends, so a
    // comparison that searches again on the same thread does not disturb the outer search.
    msvcrt_thread_block* block = thread_block();
    const uint32_t outer = block != nullptr ? block->bsearch_compare : 0;
    if (block != nullptr) {
        block->bsearch_compare = compare;
    }
    const guest_ptr<void> found = binary_search(key.address(), base, count, size, compare);
    block = thread_block();
    if (block != nullptr) {
        block->bsearch_compare = outer;
    }
    return found;
}

namespace {

guest_ptr<void> binary_search(uint32_t key, guest_ptr<const void> base, uint32_t count, uint32_t size,
                              uint32_t compare)
{
    uint32_t low = 0;
    uint32_t high = count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const uint32_t element = base.address() + middle * size;
        const int32_t order = guest_compare(compare, key, element);
        if (order == 0) {
            return guest_ptr<void>(base.memory_base(), element);
        }
        if (order < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return {};
}

} // namespace

void _qsort(guest_ptr<void> base, uint32_t count, uint32_t size, uint32_t compare)
{
    if (count < 2 || size == 0) {
        return;
    }
    uint8_t* memory_base = base.memory_base();
    check_array(memory_base, base.address(), count, size, true);
    // A merge sort over element indices: the guest sees the addresses of the unmoved
    // elements during the comparisons; the array is rearranged once at the end.
    std::vector<uint32_t> order(count);
    std::vector<uint32_t> scratch(count);
    for (uint32_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    for (uint32_t width = 1; width < count; width *= 2) {
        for (uint32_t left = 0; left < count; left += 2 * width) {
            const uint32_t middle = left + width < count ? left + width : count;
            const uint32_t right = middle + width < count ? middle + width : count;
            uint32_t i = left;
            uint32_t j = middle;
            uint32_t k = left;
            while (i < middle && j < right) {
                const uint32_t a = base.address() + order[i] * size;
                const uint32_t b = base.address() + order[j] * size;
                scratch[k++] = guest_compare(compare, a, b) <= 0 ? order[i++] : order[j++];
            }
            while (i < middle) {
                scratch[k++] = order[i++];
            }
            while (j < right) {
                scratch[k++] = order[j++];
            }
        }
        order.swap(scratch);
    }
    // The comparisons ran guest code, which may have changed the memory: check again.
    uint8_t* host = guest_bytes_or_stop(memory_base, base.address(), count * size, true);
    std::vector<uint8_t> sorted(static_cast<size_t>(count) * size);
    for (uint32_t i = 0; i < count; ++i) {
        libc::memcpy(sorted.data() + static_cast<size_t>(i) * size, host + static_cast<size_t>(order[i]) * size, size);
    }
    libc::memcpy(host, sorted.data(), sorted.size());
}

// ---------------------------------------------------------------------------------------
// rand: the guest runtime's generator, a per-thread linear congruence with results 0 to
// 32767 (the guest's RAND_MAX), so seeded sequences repeat as the guest expects.

namespace {

thread_local uint32_t random_state = 1;

} // namespace

int32_t _rand()
{
    random_state = random_state * 214013u + 2531011u;
    return static_cast<int32_t>((random_state >> 16) & 0x7FFF);
}

void _srand(uint32_t seed)
{
    random_state = seed;
}

} // namespace ruk::dll::msvcrt
