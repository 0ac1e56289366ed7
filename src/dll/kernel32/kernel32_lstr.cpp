// kernel32.dll: the ANSI string exports. Plain byte semantics: no locale collation and no
// code-page awareness. Every string is measured inside guest memory before it is touched,
// and a destination is used only when the whole write lies in guest memory; a pointer that
// fails makes the call fail with ERROR_NOACCESS instead of reaching the host.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"

namespace ruk::dll::kernel32 {

namespace {

// The host address of a measured source string (at most `limit` bytes of it), or NULL with
// the last error set.
const char* source_string(guest_ptr<const char> text, uint32_t* length, uint32_t limit = 0xFFFFFFFFu)
{
    if (!guest_strlen(text, length, limit)) {
        set_last_error(ERROR_NOACCESS);
        return nullptr;
    }
    return text.get(*length < limit ? *length + 1 : *length);
}

// The two strings of a comparison; a NULL or unusable one sorts first.
bool comparison_strings(guest_ptr<const char> a, guest_ptr<const char> b, const char** host_a, const char** host_b,
                        int32_t* early)
{
    uint32_t length = 0;
    *host_a = a.is_null() ? nullptr : source_string(a, &length);
    *host_b = b.is_null() ? nullptr : source_string(b, &length);
    if (*host_a == nullptr) {
        *early = -1;
        return false;
    }
    if (*host_b == nullptr) {
        *early = 1;
        return false;
    }
    return true;
}

int32_t sign_of(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace

guest_ptr<char> _lstrcatA(guest_ptr<char> lpString1, guest_ptr<const char> lpString2)
{
    uint32_t tail = 0;
    const char* source = source_string(lpString2, &tail);
    uint32_t head = 0;
    if (source == nullptr || !guest_strlen(guest_ptr<const char>(lpString1.memory_base(), lpString1.address()), &head)) {
        set_last_error(ERROR_NOACCESS);
        return {};
    }
    char* destination = lpString1.get(head + tail + 1);
    if (destination == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return {};
    }
    libc::memmove(destination + head, source, tail + 1);
    return lpString1;
}

guest_ptr<char> _lstrcpyA(guest_ptr<char> lpString1, guest_ptr<const char> lpString2)
{
    uint32_t length = 0;
    const char* source = source_string(lpString2, &length);
    char* destination = source != nullptr ? lpString1.get(length + 1) : nullptr;
    if (destination == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return {};
    }
    libc::memmove(destination, source, length + 1);
    return lpString1;
}

guest_ptr<char> _lstrcpynA(guest_ptr<char> lpString1, guest_ptr<const char> lpString2, int32_t iMaxLength)
{
    // No room even for the terminating zero: nothing is written.
    if (iMaxLength <= 0) {
        return lpString1;
    }
    const uint32_t capacity = static_cast<uint32_t>(iMaxLength);
    // Only the bytes that can be copied are read: the source need not end within them.
    uint32_t length = 0;
    const char* source = source_string(lpString2, &length, capacity - 1);
    char* destination = source != nullptr ? lpString1.get(capacity) : nullptr;
    if (destination == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return {};
    }
    // At most capacity - 1 characters, the rest of the capacity zero-filled.
    const uint32_t copied = length < capacity - 1 ? length : capacity - 1;
    libc::memmove(destination, source, copied);
    libc::memset(destination + copied, 0, capacity - copied);
    return lpString1;
}

int32_t _lstrcmpA(guest_ptr<const char> lpString1, guest_ptr<const char> lpString2)
{
    const char* a = nullptr;
    const char* b = nullptr;
    int32_t early = 0;
    if (!comparison_strings(lpString1, lpString2, &a, &b, &early)) {
        return early;
    }
    return sign_of(libc::strcmp(a, b));
}

int32_t _lstrcmpiA(guest_ptr<const char> lpString1, guest_ptr<const char> lpString2)
{
    const char* a = nullptr;
    const char* b = nullptr;
    int32_t early = 0;
    if (!comparison_strings(lpString1, lpString2, &a, &b, &early)) {
        return early;
    }
    return sign_of(libc::stricmp(a, b));
}

int32_t _lstrlenA(guest_ptr<const char> lpString)
{
    if (lpString.is_null()) {
        return 0;
    }
    uint32_t length = 0;
    if (!guest_strlen(lpString, &length)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return static_cast<int32_t>(length);
}

} // namespace ruk::dll::kernel32
