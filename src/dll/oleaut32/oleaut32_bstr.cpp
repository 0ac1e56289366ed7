// oleaut32: BSTR allocation. Every block comes from the process heap and starts at the byte
// count; the text is read from guest memory only as far as it is readable and not past the
// length asked for, and stops at the first zero unit (the rest of the string is zeros).
#include "dll/oleaut32/oleaut32.h"

#include "dll/guest_args.h"
#include "platform/libc.h"
#include "vm/process.h"
#include "vm/thread.h"

#include <cstring>

namespace ruk::dll::oleaut32 {

namespace {

constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
// The longest text SysAllocString reads; its block still fits a 32-bit size.
constexpr uint32_t WIDE_LIMIT = 0x3FFFFFF0;

// A zeroed block of 4 + bytes + 2 with the count `bytes`: the host address of the text,
// NULL when the size overflows or the heap is full. `bstr` receives the guest address.
char16_t* allocate(uint32_t bytes, uint32_t* bstr)
{
    const uint64_t size = uint64_t{bytes} + 6;
    if (size > 0xFFFFFFF0ull) {
        return nullptr;
    }
    vm::process_context* process = vm::process_get_current();
    auto* block = static_cast<uint8_t*>(vm::process_alloc(process, size));
    if (block == nullptr) {
        return nullptr;
    }
    libc::memset(block, 0, static_cast<size_t>(size));
    libc::memcpy(block, &bytes, 4);
    *bstr = vm::host_to_guest(vm::process_get_base(process), block) + 4;
    return reinterpret_cast<char16_t*>(block + 4);
}

// Copies at most `count` units of `source` to `out`, stopping at the first zero unit; the
// units read must be guest memory (all `count` of them, or the text up to its zero).
// False when neither is readable.
bool copy_units(guest_ptr<const char16_t> source, uint32_t count, char16_t* out)
{
    if (count == 0) {
        return true;
    }
    // All `count` units, or else the text up to a zero unit within them (the loop stops there).
    const char16_t* text = source.get(count);
    if (text == nullptr) {
        text = guest_wstring(source, count);
        if (text == nullptr) {
            return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (text[i] == 0) {
            break;
        }
        out[i] = text[i];
    }
    return true;
}

// A new BSTR of `bytes` with `units` units copied from `source` (none for NULL); 0 when the
// block cannot be made or the source cannot be read (the block is freed again).
uint32_t make_bstr(guest_ptr<const char16_t> source, uint32_t bytes, uint32_t units)
{
    uint32_t bstr = 0;
    char16_t* text = allocate(bytes, &bstr);
    if (text == nullptr) {
        return 0;
    }
    if (!source.is_null() && !copy_units(source, units, text)) {
        vm::process_free(vm::process_get_current(), reinterpret_cast<uint8_t*>(text) - 4, 1, FREED_FILL);
        return 0;
    }
    return bstr;
}

} // namespace

uint32_t _SysAllocString(guest_ptr<const char16_t> psz)
{
    if (psz.is_null()) {
        return 0;
    }
    const char16_t* text = guest_wstring(psz, WIDE_LIMIT);
    if (text == nullptr) {
        return 0;
    }
    uint32_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return make_bstr(psz, 2 * n, n);
}

uint32_t _SysAllocStringLen(guest_ptr<const char16_t> pch, uint32_t cch)
{
    if (cch > WIDE_LIMIT) {
        return 0;
    }
    return make_bstr(pch, 2 * cch, cch);
}

uint32_t _SysAllocStringByteLen(guest_ptr<const char> psz, uint32_t len)
{
    // The zero unit after the text lands at byte offset len with its lowest bit cleared: the
    // block's zero fill already holds it.
    return make_bstr(guest_ptr<const char16_t>(psz.memory_base(), psz.address()), len, len / 2);
}

void _SysFreeString(uint32_t bstr)
{
    if (bstr == 0) {
        return;
    }
    vm::process_context* process = vm::process_get_current();
    uint8_t* block = guest_ptr<uint8_t>(vm::process_get_base(process), bstr - 4).get(4);
    if (block != nullptr) {
        vm::process_free(process, block, 1, FREED_FILL); // the heap refuses (logs) a block it did not hand out
    }
}

uint32_t _SysStringByteLen(uint32_t bstr)
{
    if (bstr == 0) {
        return 0;
    }
    const uint32_t* count =
        guest_ptr<const uint32_t>(vm::process_get_base(vm::process_get_current()), bstr - 4).get();
    return count != nullptr ? *count : 0;
}

} // namespace ruk::dll::oleaut32
