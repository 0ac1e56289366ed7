// kernel32.dll: the time exports. Calendar work is the host runtime's, in whole seconds;
// sub-second parts are dropped. gmtime and localtime share one broken-down record, so
// every use of them (and the copy out of it) happens under the Win32 lock.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/win32/object.h"

#include <cstring>

namespace ruk::dll::kernel32 {

namespace {

constexpr uint32_t error_invalid_parameter = 87;
// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t file_time_offset = 116444736000000000ull;
// One FILETIME unit is 100 ns, so ten million make a second.
constexpr uint64_t intervals_per_second = 10000000ull;
// The guest's layout: bias (4), standard name (64), standard date (16), standard bias (4),
// daylight name (64), daylight date (16), daylight bias (4), together 172. The names thus start at
// offsets 4 and 88.
constexpr uint32_t time_zone_information_size = 172;
// UTC minus local time in seconds, so a zone ahead of UTC is negative: -9 * 3600.
constexpr int32_t tokyo_difference = -32400;

struct system_time {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(system_time) == 16);

// Frees the lock on every way out of a scope, early error returns included. Copying is deleted
// because a copy would unlock a second time.
struct win32_lock_scope {
    win32_lock_scope() { vm::win32_lock(); }
    ~win32_lock_scope() { vm::win32_unlock(); }
    win32_lock_scope(const win32_lock_scope&) = delete;
    win32_lock_scope& operator=(const win32_lock_scope&) = delete;
};

uint64_t read_file_time(const uint32_t* words)
{
    // The low word comes first in memory. The high word is widened before the shift, as a 32-bit
    // value cannot be shifted by 32.
    return static_cast<uint64_t>(words[1]) << 32 | words[0];
}

// Seconds since 1970 of a FILETIME; one before 1970 wraps to a time far ahead.
int64_t file_time_to_seconds(uint64_t file_time)
{
    // The division drops the fraction: 25,000,000 intervals past the offset give 2 seconds. The
    // subtraction is unsigned, which is where the wrap comes from.
    return static_cast<int64_t>((file_time - file_time_offset) / intervals_per_second);
}

system_time to_system_time(const libc::tm& broken_down)
{
    system_time result{};
    // The host counts years from 1900 and months from 0, the guest from 0 and 1: 124 and 0 become
    // 2024 and 1. wMilliseconds keeps the zero from the initialiser.
    result.wYear = static_cast<uint16_t>(broken_down.tm_year + 1900);
    result.wMonth = static_cast<uint16_t>(broken_down.tm_mon + 1);
    result.wDayOfWeek = static_cast<uint16_t>(broken_down.tm_wday);
    result.wDay = static_cast<uint16_t>(broken_down.tm_mday);
    result.wHour = static_cast<uint16_t>(broken_down.tm_hour);
    result.wMinute = static_cast<uint16_t>(broken_down.tm_min);
    result.wSecond = static_cast<uint16_t>(broken_down.tm_sec);
    return result;
}

// The broken-down time of `seconds`, UTC or local; false when the host cannot convert it.
bool break_down(int64_t seconds, bool local, libc::tm* out)
{
    win32_lock_scope lock;
    const libc::tm* shared = local ? libc::localtime(&seconds) : libc::gmtime(&seconds);
    // On failure `out` is left untouched and no last error is set; callers choose the error.
    if (shared == nullptr) {
        return false;
    }
    *out = *shared;
    return true;
}

// Stores the current time as a SYSTEMTIME, UTC or local.
void store_current_time(guest_ptr<void> lpSystemTime, bool local)
{
    int64_t now = libc::time();
    // A null pointer is quietly ignored, without a last error.
    if (lpSystemTime.is_null()) {
        return;
    }
    libc::tm broken_down{};
    auto* out = static_cast<system_time*>(lpSystemTime.get(sizeof(system_time)));
    // The pointer is tested first, so no conversion runs for an unreachable buffer. The next line
    // looks at the same pointer again to tell which of the two failed.
    if (out == nullptr || !break_down(now, local, &broken_down)) {
        set_last_error(out == nullptr ? ERROR_NOACCESS : error_invalid_parameter);
        return;
    }
    *out = to_system_time(broken_down);
}

// The counterpart of read_file_time. Two 32-bit stores are enough, so the target needs no 8-byte
// alignment.
void store_file_time(uint32_t* words, uint64_t value)
{
    words[0] = static_cast<uint32_t>(value);
    words[1] = static_cast<uint32_t>(value >> 32);
}

// A FILETIME argument read from the guest, or false (last error set) when it cannot be.
bool read_argument(guest_ptr<const uint32_t> pointer, uint64_t* value)
{
    // The count is in elements: two 32-bit words, the 8 bytes of a FILETIME.
    const uint32_t* words = pointer.get(2);
    if (words == nullptr) {
        // Shared rule of these exports: a null pointer is an invalid parameter, any other
        // unreachable one is ERROR_NOACCESS.
        set_last_error(pointer.is_null() ? error_invalid_parameter : ERROR_NOACCESS);
        return false;
    }
    *value = read_file_time(words);
    return true;
}

// A FILETIME result in the guest, or none (last error set).
uint32_t* result_words(guest_ptr<uint32_t> pointer)
{
    uint32_t* words = pointer.get(2);
    if (words == nullptr) {
        set_last_error(pointer.is_null() ? error_invalid_parameter : ERROR_NOACCESS);
    }
    return words;
}

} // namespace

void unix_time_to_file_time(uint64_t seconds, uint32_t* out)
{
    // Unsigned arithmetic also serves times before 1970 that callers cast from negative values: -1
    // wraps in the product and again in the sum, giving 116444735990000000, one second before the
    // offset. `out` must have room for two words.
    store_file_time(out, seconds * intervals_per_second + file_time_offset);
}

void host_file_time(int64_t seconds, uint32_t* out)
{
    // Nothing before 1601 exists: earlier times are the first FILETIME.
    const int64_t since_1601 = seconds + static_cast<int64_t>(file_time_offset / intervals_per_second);
    // The offset is 11,644,473,600 seconds. One second earlier than that before 1970 makes the sum
    // -1 and stores 0, where an unsigned product would have wrapped to a huge date.
    store_file_time(out, since_1601 < 0 ? 0 : static_cast<uint64_t>(since_1601) * intervals_per_second);
}

void _GetLocalTime(guest_ptr<void> lpSystemTime)
{
    store_current_time(lpSystemTime, true);
}

void _GetSystemTime(guest_ptr<void> lpSystemTime)
{
    store_current_time(lpSystemTime, false);
}

void _GetSystemTimeAsFileTime(guest_ptr<uint32_t> lpSystemTimeAsFileTime)
{
    int64_t now = libc::time();
    // Tested here so that null does nothing; result_words would set a last error for it.
    if (lpSystemTimeAsFileTime.is_null()) {
        return;
    }
    if (uint32_t* words = result_words(lpSystemTimeAsFileTime)) {
        unix_time_to_file_time(static_cast<uint64_t>(now), words);
    }
}

uint32_t _FileTimeToSystemTime(guest_ptr<const uint32_t> lpFileTime, guest_ptr<void> lpSystemTime)
{
    uint64_t file_time = 0;
    if (!read_argument(lpFileTime, &file_time)) {
        return 0;
    }
    auto* out = static_cast<system_time*>(lpSystemTime.get(sizeof(system_time)));
    if (out == nullptr) {
        set_last_error(lpSystemTime.is_null() ? error_invalid_parameter : ERROR_NOACCESS);
        return 0;
    }
    libc::tm broken_down{};
    // Both guest pointers have been checked by now, and the result is stored only after this
    // succeeds, so a failed call leaves the guest's SYSTEMTIME as it was.
    if (!break_down(file_time_to_seconds(file_time), false, &broken_down)) {
        set_last_error(error_invalid_parameter);
        return 0;
    }
    *out = to_system_time(broken_down);
    return 1;
}

uint32_t _SystemTimeToFileTime(guest_ptr<const void> lpSystemTime, guest_ptr<uint32_t> lpFileTime)
{
    const auto* in = static_cast<const system_time*>(lpSystemTime.get(sizeof(system_time)));
    if (in == nullptr) {
        set_last_error(lpSystemTime.is_null() ? error_invalid_parameter : ERROR_NOACCESS);
        return 0;
    }
    uint32_t* words = result_words(lpFileTime);
    if (words == nullptr) {
        return 0;
    }
    libc::tm broken_down{};
    // The reverse of to_system_time: year 2024 and month 1 become 124 and 0. wMilliseconds has no
    // place in this record and is dropped.
    broken_down.tm_year = in->wYear - 1900;
    broken_down.tm_mon = in->wMonth - 1;
    broken_down.tm_mday = in->wDay;
    broken_down.tm_wday = in->wDayOfWeek;
    broken_down.tm_hour = in->wHour;
    broken_down.tm_min = in->wMinute;
    broken_down.tm_sec = in->wSecond;
    // timegm reads the fields as UTC and works out the weekday itself, so the guest's wDayOfWeek
    // does not affect the result. The record is this call's own, not the shared one.
    unix_time_to_file_time(static_cast<uint64_t>(libc::timegm(&broken_down)), words);
    return 1;
}

uint32_t _FileTimeToLocalFileTime(guest_ptr<const uint32_t> lpFileTime, guest_ptr<uint32_t> lpLocalFileTime)
{
    uint64_t file_time = 0;
    if (!read_argument(lpFileTime, &file_time)) {
        return 0;
    }
    uint32_t* words = result_words(lpLocalFileTime);
    if (words == nullptr) {
        return 0;
    }
    int64_t shifted = 0;
    {
        // The lock must last through timegm, since `local` points into the shared record and
        // another thread's conversion could overwrite it.
        win32_lock_scope lock;
        int64_t seconds = file_time_to_seconds(file_time);
        // In a zone nine hours ahead, second 0 breaks down to 09:00 on 1 January 1970, which then
        // reads back as 32,400.
        const libc::tm* local = libc::localtime(&seconds);
        if (local == nullptr) {
            set_last_error(error_invalid_parameter);
            return 0;
        }
        // The local broken-down time read as if it were UTC: shifted by the zone's offset
        // in force at that moment, daylight saving included.
        shifted = libc::timegm(local);
    }
    unix_time_to_file_time(static_cast<uint64_t>(shifted), words);
    return 1;
}

// Packs a UTC date and time into two 16-bit words. The date has the year since 1980 from bit 9,
// the month from bit 5 and the day below: 15 January 2024 is 44 << 9 | 1 << 5 | 15 = 0x582F.
// Seconds are kept in steps of two, so 12:30:45 is stored with 22 and reads back as 12:30:44.
uint32_t _FileTimeToDosDateTime(guest_ptr<const uint32_t> lpFileTime, guest_ptr<uint16_t> lpFatDate,
                                guest_ptr<uint16_t> lpFatTime)
{
    uint64_t file_time = 0;
    if (!read_argument(lpFileTime, &file_time)) {
        return 0;
    }
    uint16_t* date = lpFatDate.get();
    uint16_t* time = lpFatTime.get();
    // Both targets are checked before either is written, so a failure never leaves a date without
    // its time.
    if (date == nullptr || time == nullptr) {
        set_last_error(lpFatDate.is_null() || lpFatTime.is_null() ? error_invalid_parameter : ERROR_NOACCESS);
        return 0;
    }
    libc::tm broken_down{};
    if (!break_down(file_time_to_seconds(file_time), false, &broken_down)) {
        set_last_error(error_invalid_parameter);
        return 0;
    }
    int32_t year = broken_down.tm_year + 1900;
    // Seven bits hold the year, 0 to 127 from 1980, so 2107 is the last that fits; anything
    // outside would spill or go negative in the shift.
    if (year < 1980 || year > 2107) {
        TODO_NOTE("%4u/%02u/%02u %02u:%02u:%02u\n", year, broken_down.tm_mon + 1, broken_down.tm_mday,
                  broken_down.tm_hour, broken_down.tm_min, broken_down.tm_sec);
        set_last_error(error_invalid_parameter);
        return 0;
    }
    *date = static_cast<uint16_t>((year - 1980) << 9 | (broken_down.tm_mon + 1) << 5 | broken_down.tm_mday);
    *time = static_cast<uint16_t>(broken_down.tm_hour << 11 | broken_down.tm_min << 5 | broken_down.tm_sec / 2);
    return 1;
}

int32_t _CompareFileTime(guest_ptr<const uint32_t> lpFileTime1, guest_ptr<const uint32_t> lpFileTime2)
{
    const uint32_t* first = lpFileTime1.get(2);
    const uint32_t* second = lpFileTime2.get(2);
    if (first == nullptr || second == nullptr) {
        set_last_error(lpFileTime1.is_null() || lpFileTime2.is_null() ? error_invalid_parameter : ERROR_NOACCESS);
        return 0;
    }
    // The high words decide, and the low ones count only when those are equal; the outcome is that
    // of comparing the two as unsigned 64-bit numbers.
    if (first[1] != second[1]) {
        return first[1] < second[1] ? -1 : 1;
    }
    if (first[0] != second[0]) {
        return first[0] < second[0] ? -1 : 1;
    }
    return 0;
}

uint32_t _GetTimeZoneInformation(guest_ptr<uint8_t> lpTimeZoneInformation)
{
    int64_t now = libc::time();
    uint16_t language = _GetUserDefaultLangID();
    uint8_t* info = lpTimeZoneInformation.get(time_zone_information_size);
    if (info == nullptr) {
        set_last_error(lpTimeZoneInformation.is_null() ? error_invalid_parameter : ERROR_NOACCESS);
        return 0xFFFFFFFFu; // TIME_ZONE_ID_INVALID
    }
    // The zeros stay as the answer for whatever is not stored later: both transition dates, both
    // extra biases, unset names and the end of each name.
    libc::memset(info, 0, time_zone_information_size);
    int32_t difference = 0;
    {
        win32_lock_scope lock;
        const libc::tm* local = libc::localtime(&now);
        if (local != nullptr) {
            // Reading local time as UTC gives `now` plus the zone's offset, so the difference is
            // the offset with its sign turned: -32400 for Tokyo. If localtime fails it stays 0, as
            // for UTC.
            difference = static_cast<int32_t>(now - libc::timegm(local));
        }
    }
    // The guest wants minutes to add to local time to get UTC: -32400 / 60 = -540.
    int32_t bias = difference / 60;
    libc::memcpy(info, &bias, 4);

    auto store_name = [&](uint32_t offset, const char16_t* name) {
        // Each name field has 32 characters. Stopping at 31 leaves the last one zero, so even a
        // cut name is terminated.
        for (uint32_t i = 0; name[i] != 0 && i < 31; ++i) {
            libc::memcpy(info + offset + 2 * i, &name[i], 2);
        }
    };
    // The language selects only the names; the bias is already stored for every language.
    switch (language & 0x3FF) {
    case 9: // English
        if (difference == tokyo_difference) {
            store_name(4, u"Tokyo Standard Time");
            store_name(88, u"Tokyo Daylight Time");
        } else {
            TODO_NOTE("t_diff=%d\n", difference);
        }
        break;
    case 17: // Japanese
        if (difference != tokyo_difference) {
            TODO_NOTE("t_diff=%d\n", difference);
        }
        TODO_NOTE("lgid=0x%04x\n", language);
        break;
    default:
        TODO_NOTE("lgid=0x%04x\n", language);
        break;
    }
    return 1; // TIME_ZONE_ID_STANDARD
}

uint32_t _SetFileTime(uint32_t hFile, guest_ptr<const uint32_t> lpCreationTime,
                      guest_ptr<const uint32_t> lpLastAccessTime, guest_ptr<const uint32_t> lpLastWriteTime)
{
    LOG_W("%s: [STUB] return FALSE (hFile=0x%08x)\n", "_SetFileTime", hFile);
    return 0;
}

} // namespace ruk::dll::kernel32
