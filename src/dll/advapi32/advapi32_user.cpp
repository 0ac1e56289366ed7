// advapi32.dll: the user name. Every app runs as the same fixed user.
#include "dll/advapi32/advapi32.h"

#include "dll/guest_args.h"
#include "platform/libc.h"
#include "platform/log.h"

#include <cstring>

namespace ruk::dll::advapi32 {

namespace {

// The array size counts the terminator, so sizeof gives 4 for three letters, which is the length
// the caller is told.
constexpr char USER_NAME[] = "ruk";

} // namespace

// The needed size, 4, is written back before the capacity is compared, so a caller passing 3 fails
// but learns what to allocate. lpBuffer is checked only after that.
int32_t _GetUserNameA(guest_ptr<char> lpBuffer, guest_ptr<uint32_t> pcbBuffer)
{
    uint32_t* size = checked_argument(pcbBuffer);
    if (size == nullptr) {
        return 0;
    }
    uint32_t capacity;
    libc::memcpy(&capacity, size, sizeof capacity);
    const uint32_t needed = sizeof USER_NAME;
    libc::memcpy(size, &needed, sizeof needed);
    if (capacity < needed) {
        set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char* buffer = checked_argument(lpBuffer, needed);
    if (buffer == nullptr) {
        return 0;
    }
    libc::memcpy(buffer, USER_NAME, needed);
    LOG_D("%s: lpBuffer=\"%s\"\n", "_GetUserNameA", USER_NAME);
    return 1;
}

} // namespace ruk::dll::advapi32
