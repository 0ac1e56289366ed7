// ole32.dll: GUID creation, GUIDs as text, and task memory on the process's default heap.
#include "dll/ole32/ole32.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <cstring>

namespace ruk::dll::ole32 {

namespace {

// Shared by all processes; CoCreateGuid advances it under the Win32 lock.
uint32_t guid_counter;

// Counts 32 hex digits, four hyphens and two braces, without the ending zero, so a buffer for the
// text needs 39 units.
constexpr uint32_t GUID_TEXT_LENGTH = 38;

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which guid_from_text
// takes as a reason to reject the text.
int hex_value(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

} // namespace

// Runs once registration has succeeded. CoCreateGuid increments before use, so the first GUID
// after a reset carries 1.
void guid_counter_reset()
{
    guid_counter = 0;
}

// Builds the GUID from three fixed fields, the tick count and the counter. Ticks 0x00012345 with
// counter 1 give {FFFFFFFF-AAAA-5555-0001-234500000001}.
uint32_t _CoCreateGuid(guest_ptr<guid> pguid)
{
    uint32_t t = vm::vm_get_ticks();
    vm::win32_lock();
    uint32_t n = ++guid_counter;
    // Zero means the 32-bit counter has wrapped. Two GUIDs made in the same tick differ only by
    // the counter, so a wrap aborts instead of risking a repeat.
    if (n == 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    guid value{0xFFFFFFFF, 0xAAAA, 0x5555, {}};
    for (int i = 0; i < 4; ++i) {
        value.data4[i] = static_cast<uint8_t>(t >> (24 - 8 * i));
        value.data4[4 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    }
    char text[64];
    com::guid_format_log(value, text);
    TODO_NOTE("%s\n", text);
    vm::win32_unlock();
    // The pointer is tested last, so a call that fails here has still used up a counter value.
    if (guid* out = pguid.get()) {
        *out = value;
        return com::S_OK;
    }
    return com::E_INVALIDARG;
}

uint32_t _CoTaskMemAlloc(uint32_t cb)
{
    TODO_NOTE("cb=%u\n", cb);
    if (cb == 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    vm::process_context* process = vm::process_get_current();
    void* block = vm::process_alloc(process, cb);
    // A failed allocation becomes guest address 0, which _StringFromCLSID tests for.
    return block != nullptr ? vm::host_to_guest(vm::process_get_base(process), block) : 0;
}

void _CoTaskMemFree(uint32_t pv)
{
    if (pv == 0) {
        return;
    }
    vm::process_context* process = vm::process_get_current();
    if (void* block = guest_ptr<uint8_t>(vm::process_get_base(process), pv).get()) {
        vm::process_free(process, block);
    }
}

void guid_to_text(const guid& v, char out[39])
{
    libc::snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", v.data1, v.data2, v.data3,
                   v.data4[0], v.data4[1], v.data4[2], v.data4[3], v.data4[4], v.data4[5], v.data4[6], v.data4[7]);
}

// `text` needs no ending zero, since `length` alone bounds it. `out` is written only after the
// whole text has matched.
bool guid_from_text(const char16_t* text, uint32_t length, guid* out)
{
    // Digit groups of 8, 4, 4, 4 and 12 between the braces, joined by '-'.
    static const char pattern[] = "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
    if (length != GUID_TEXT_LENGTH) {
        return false;
    }
    uint8_t nibbles[32];
    uint32_t count = 0;
    for (uint32_t i = 0; i < GUID_TEXT_LENGTH; ++i) {
        if (pattern[i] == 'h') {
            int value = hex_value(text[i]);
            if (value < 0) {
                return false;
            }
            // The pattern holds exactly 32 'h' places, so a full match fills the array and never
            // overruns it.
            nibbles[count++] = static_cast<uint8_t>(value);
        } else if (text[i] != static_cast<char16_t>(pattern[i])) {
            return false;
        }
    }
    // Joins digits with the highest first: nibbles 4 and 6 give 0x46.
    auto number = [&](uint32_t first, uint32_t digits) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < digits; ++i) {
            value = value << 4 | nibbles[first + i];
        }
        return value;
    };
    out->data1 = number(0, 8);
    out->data2 = static_cast<uint16_t>(number(8, 4));
    out->data3 = static_cast<uint16_t>(number(12, 4));
    for (uint32_t i = 0; i < 8; ++i) {
        out->data4[i] = static_cast<uint8_t>(number(16 + 2 * i, 2));
    }
    return true;
}

// On success the caller owns the new block and releases it with _CoTaskMemFree.
uint32_t _StringFromCLSID(guest_ptr<const guid> rclsid, guest_ptr<uint32_t> lplpsz)
{
    guid value;
    uint32_t* out = lplpsz.get();
    if (out == nullptr || !com::guid_read(rclsid, &value)) {
        return com::E_INVALIDARG;
    }
    char text[39];
    guid_to_text(value, text);
    // 38 UTF-16 units and the ending zero take 78 bytes.
    uint32_t block = _CoTaskMemAlloc(2 * GUID_TEXT_LENGTH + 2);
    *out = block;
    if (block == 0) {
        return com::E_OUTOFMEMORY;
    }
    auto* wide = static_cast<char16_t*>(vm::guest_to_host(lplpsz.memory_base(), block));
    for (uint32_t i = 0; i <= GUID_TEXT_LENGTH; ++i) {
        wide[i] = static_cast<char16_t>(text[i]);
    }
    return com::S_OK;
}

int32_t _StringFromGUID2(guest_ptr<const guid> rguid, guest_ptr<char16_t> lpsz, int32_t cchMax)
{
    guid value;
    // The cast keeps the comparison signed; otherwise a cchMax of -1 would pass as a huge size.
    if (cchMax < static_cast<int32_t>(GUID_TEXT_LENGTH + 1) || !com::guid_read(rguid, &value)) {
        return 0;
    }
    char16_t* out = lpsz.get(GUID_TEXT_LENGTH + 1);
    if (out == nullptr) {
        return 0;
    }
    char text[39];
    guid_to_text(value, text);
    for (uint32_t i = 0; i <= GUID_TEXT_LENGTH; ++i) {
        out[i] = static_cast<char16_t>(text[i]);
    }
    // The count includes the ending zero, so success is always 39.
    return GUID_TEXT_LENGTH + 1;
}

uint32_t _CLSIDFromString(guest_ptr<const char16_t> lpsz, guest_ptr<guid> pclsid)
{
    guid* out = pclsid.get();
    if (out == nullptr || lpsz.is_null()) {
        return com::E_INVALIDARG;
    }
    // Read unit by unit so that a short string at the end of guest memory is never overrun.
    char16_t text[GUID_TEXT_LENGTH + 1];
    uint32_t length = 0;
    // Up to 39 units are taken, one more than a valid text has. An overlong string thus ends with
    // length 39 and is rejected, not cut to a valid 38.
    while (length <= GUID_TEXT_LENGTH) {
        const char16_t* unit = (lpsz + length).get();
        if (unit == nullptr) {
            return com::E_INVALIDARG;
        }
        if (*unit == 0) {
            break;
        }
        text[length++] = *unit;
    }
    guid value;
    if (!guid_from_text(text, length, &value)) {
        return com::CO_E_CLASSSTRING;
    }
    *out = value;
    return com::S_OK;
}

uint32_t _IsEqualGUID(guest_ptr<const guid> rguid1, guest_ptr<const guid> rguid2)
{
    guid a;
    guid b;
    // An unreadable GUID compares as unequal, even when both arguments are the same address.
    return com::guid_read(rguid1, &a) && com::guid_read(rguid2, &b) && com::guid_equal(&a, &b) ? 1 : 0;
}

} // namespace ruk::dll::ole32
