// The guest-argument layer: the last error, the buffer checks and the one walk over guest
// strings that every reader of guest text goes through.
#include "dll/guest_args.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/call.h"
#include "vm/cpu/cpu_context.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32/teb.h"

namespace ruk::dll {

namespace {

// Gives a guest address the pointer type that %p expects in log lines; the result is a number to
// print, not a host address to read.
void* as_pointer(uint32_t address)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

bool range_accessible(const uint8_t* memory_base, uint32_t address, uint32_t size, bool write)
{
    if (address == 0 || memory_base == nullptr || !vm::process_check_offset(memory_base, address)) {
        return false;
    }
    // The address is added as a signed 32-bit offset, so 0xFFFFF000 lands 0x1000 bytes below
    // `memory_base`. A size of 0 still probes one byte, so an empty range at an inaccessible
    // address fails.
    return vm::memory_is_accessible(memory_base + static_cast<int32_t>(address), size == 0 ? 1 : size, write);
}

// `limit` + 1 without passing the largest value.
uint32_t one_more(uint32_t limit)
{
    return limit == 0xFFFFFFFFu ? limit : limit + 1;
}

// Copies the zero-terminated units at `text` into `out` when at most `limit` come before the
// terminator.
template <typename Char, typename Text>
bool copy_text(guest_ptr<const Char> text, Text* out, uint32_t limit)
{
    out->clear();
    uint32_t length = 0;
    // Looks one unit past `limit` to tell a text that just fits from one that is too long. With a
    // limit of 3, "abc" gives 3 and passes, while "abcd" gives 4 and is refused.
    if (!guest_text_length(text.memory_base(), text.address(), sizeof(Char), one_more(limit), &length)) {
        return false;
    }
    if (length > limit) {
        LOG_E("string too long\n");
        return false;
    }
    // An empty text needs no host pointer; `out` was cleared at the start, so it is also empty
    // after every failure.
    if (length != 0) {
        const Char* host = text.get(length);
        if (host == nullptr) {
            return false;
        }
        out->assign(host, length);
    }
    return true;
}

} // namespace

void set_last_error(uint32_t value)
{
    vm::thread_set_last_error(vm::thread_get_current(), value);
}

bool guest_range_committed(const uint8_t* memory_base, uint32_t address, uint32_t size)
{
    return range_accessible(memory_base, address, size, false);
}

bool guest_range_writable(const uint8_t* memory_base, uint32_t address, uint32_t size)
{
    return range_accessible(memory_base, address, size, true);
}

// Remembers the current thread's stack pointer. Without a thread, a CPU context or a non-zero esp
// the object stays invalid: alloc then returns null and the destructor does nothing.
guest_stack_scratch::guest_stack_scratch() : thread_(vm::thread_get_current())
{
    if (thread_ != nullptr) {
        if (vm::cpu_context* cpu = vm::thread_get_cpu(thread_); cpu != nullptr && cpu->esp != 0) {
            saved_esp_ = cpu->esp;
            valid_ = true;
        }
    }
}

guest_stack_scratch::~guest_stack_scratch()
{
    if (valid_) {
        // Putting esp back gives up all that alloc handed out in one step, so neither host
        // pointers nor guest addresses from it may outlive this object.
        vm::thread_get_cpu(thread_)->esp = saved_esp_;
    }
}

// Returns zero-filled guest stack memory, with its guest address in `guest` when that is wanted.
// The address is set to 0 first, so a failure never leaves an old value there.
void* guest_stack_scratch::alloc(uint32_t size, uint32_t* guest)
{
    if (guest != nullptr) {
        *guest = 0;
    }
    if (!valid_) {
        return nullptr;
    }
    void* host = vm::thread_stack_alloc(thread_, size);
    if (host != nullptr) {
        libc::memset(host, 0, size);
        if (guest != nullptr) {
            *guest = vm::host_to_guest(vm::thread_get_cpu(thread_)->membase, host);
        }
    }
    return host;
}

bool guest_copy_in(uint32_t address, void* out, uint32_t size)
{
    const uint8_t* base = vm::process_get_base(vm::process_get_current());
    // The whole range is checked before the copy, so a failure leaves `out` untouched.
    if (base == nullptr || !guest_range_committed(base, address, size)) {
        return false;
    }
    libc::memcpy(out, vm::guest_to_host(base, address), size);
    return true;
}

bool guest_copy_out(uint32_t address, const void* in, uint32_t size)
{
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    // Asks for write access, which guest_copy_in does not need: memory that can be read may still
    // be refused here.
    if (base == nullptr || !guest_range_writable(base, address, size)) {
        return false;
    }
    libc::memcpy(vm::guest_to_host(base, address), in, size);
    return true;
}

// Counts the units before the terminator, one page at a time, so a string may end right before an
// inaccessible page. True with `*length` equal to `limit` means no terminator was found within the
// limit, and callers must test for that. On false `*length` is not written.
bool guest_text_length(const uint8_t* memory_base, uint32_t address, uint32_t unit_size, uint32_t limit,
                       uint32_t* length)
{
    if (address == 0 || memory_base == nullptr) {
        return false;
    }
    auto* base = const_cast<uint8_t*>(memory_base);
    const uint32_t page = vm::memory_get_page_size() != 0 ? vm::memory_get_page_size() : 4096;
    uint32_t units = 0;
    uint32_t cursor = address;
    // The first byte of a two-byte unit that the previous page ended on.
    bool split = false;
    uint8_t split_byte = 0;
    while (units < limit) {
        // The cursor wraps to a low address when the text runs past the top of the 32-bit space.
        if (cursor < address) {
            LOG_W("invalid pointer %p (%p)\n", as_pointer(address), as_pointer(cursor));
            return false;
        }
        // The first step goes only to the end of the page, later ones cover whole pages. With
        // 4096-byte pages, 0x1FFE gives 2 bytes and then 4096.
        const uint32_t chunk = page - cursor % page;
        const uint8_t* host = guest_ptr<const uint8_t>(base, cursor).get(chunk);
        if (host == nullptr) {
            return false;
        }
        uint32_t i = 0;
        if (unit_size == 1) {
            // Keeps the search within the limit, so a terminator further on in the page is not
            // reported.
            const uint32_t searched = chunk < limit - units ? chunk : limit - units;
            const void* end = libc::memchr(host, 0, searched);
            if (end != nullptr) {
                *length = units + static_cast<uint32_t>(static_cast<const uint8_t*>(end) - host);
                return true;
            }
            units += searched;
        } else {
            if (split) {
                split = false;
                // Byte 0 of this page completes the split unit, so the next unit starts at byte 1.
                // Text at an odd address thus splits a unit at every page end.
                i = 1;
                if (split_byte == 0 && host[0] == 0) {
                    *length = units;
                    return true;
                }
                ++units;
            }
            for (; i + 1 < chunk && units < limit; i += 2, ++units) {
                if (host[i] == 0 && host[i + 1] == 0) {
                    *length = units;
                    return true;
                }
            }
            // Once the limit is reached the odd byte is not kept, and the next page is not touched
            // for it.
            if (i + 1 == chunk && units < limit) {
                split = true;
                split_byte = host[i];
            }
        }
        cursor += chunk;
    }
    *length = limit;
    return true;
}

bool guest_strlen(guest_ptr<const char> text, uint32_t* length, uint32_t limit)
{
    return guest_text_length(text.memory_base(), text.address(), 1, limit, length);
}

const char* guest_string(guest_ptr<const char> text, uint32_t limit)
{
    uint32_t length = 0;
    if (!guest_text_length(text.memory_base(), text.address(), 1, limit, &length)) {
        return nullptr;
    }
    // Here the limit includes the terminator: 4 accepts "abc" and refuses "abcd", whereas
    // guest_text_to_host with 4 accepts both.
    if (length >= limit) {
        LOG_E("string too long at 0x%08x\n", text.address());
        return nullptr;
    }
    // The extra unit makes the request cover the terminator as well, since callers read up to it.
    return text.get(length + 1);
}

const char16_t* guest_wstring(guest_ptr<const char16_t> text, uint32_t limit)
{
    uint32_t length = 0;
    if (!guest_text_length(text.memory_base(), text.address(), 2, limit, &length)) {
        return nullptr;
    }
    if (length >= limit) {
        LOG_E("string too long at 0x%08x\n", text.address());
        return nullptr;
    }
    return text.get(length + 1);
}

bool guest_text_to_host(guest_ptr<const char16_t> text, std::u16string* out, uint32_t limit)
{
    return copy_text(text, out, limit);
}

bool guest_text_to_host(guest_ptr<const char> text, std::string* out, uint32_t limit)
{
    return copy_text(text, out, limit);
}

bool guest_text_to_host(guest_ptr<const char> text, std::u16string* out, uint32_t limit)
{
    out->clear();
    std::string bytes;
    // The limit applies to the ANSI bytes read from the guest, not to the UTF-16 units produced.
    return copy_text(text, &bytes, limit) && ansi_to_utf16(bytes, out);
}

bool ansi_to_utf16(const std::string& text, std::u16string* out)
{
    const uint32_t length = static_cast<uint32_t>(text.size());
    std::u16string wide(length + 1, u'\0');
    uint32_t units = 0;
    // The terminator is converted along with the text, so both lengths have one unit more.
    if (vm::i18n_ansi_to_utf16(&units, wide.data(), length + 1, text.c_str(), static_cast<int32_t>(length + 1)) != 0) {
        LOG_E("failed to convert string\n");
        out->clear();
        return false;
    }
    // Drops the converted terminator: "abc" gives 4 units and is cut to 3. The test for 0 keeps
    // the subtraction from wrapping to a huge size.
    wide.resize(units > 0 ? units - 1 : 0);
    *out = wide;
    return true;
}

} // namespace ruk::dll
