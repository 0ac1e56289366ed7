// 64-bit times and the layer's own broken-down record.
#include "platform/libc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace libc = ruk::libc;

namespace {

// Nine 4-byte fields without padding make 36 bytes, so the offset is four times the field's
// position: tm_mday is the fourth at 12, tm_isdst the ninth at 32. The host's own tm may be larger
// and cannot stand in for this record.
TEST(LibcTime, RecordLayoutIsNineInt32Fields)
{
    EXPECT_EQ(sizeof(libc::tm), 36u);
    EXPECT_EQ(offsetof(libc::tm, tm_sec), 0u);
    EXPECT_EQ(offsetof(libc::tm, tm_mday), 12u);
    EXPECT_EQ(offsetof(libc::tm, tm_year), 20u);
    EXPECT_EQ(offsetof(libc::tm, tm_isdst), 32u);
}

TEST(LibcTime, GmtimeAndTimegmRoundTrip)
{
    // The values sit on boundaries: the last second of a day, times before 1970, and both sides of
    // the signed 32-bit limit. Cut to 32 bits, 2^32 + 12345 would come back as 12345.
    const int64_t times[] = {
        0,
        1,
        -1,
        86399,
        -86400LL * 365,
        (1LL << 31) - 1,
        1LL << 31,
        (1LL << 32) + 12345,
        4102444800LL,    // 2100-01-01
        -2208988800LL,   // 1900-01-01
        253402300799LL,  // 9999-12-31 23:59:59
        -62135596800LL,  // 0001-01-01
    };
    for (int64_t value : times) {
        const libc::tm* broken_down = libc::gmtime(&value);
        ASSERT_NE(broken_down, nullptr) << value;
        // timegm reads gmtime's static record here, before the next round overwrites it.
        EXPECT_EQ(libc::timegm(broken_down), value);
    }
}

TEST(LibcTime, GmtimeFillsEveryField)
{
    struct field_case {
        int64_t value;
        libc::tm expected;
    };
    // The fields run from seconds to tm_isdst, with months and days of the year counted from 0 and
    // years from 1900. February 29th of 2000 is therefore month 1, year 100 and day 31 + 28 = 59
    // of the year.
    const field_case cases[] = {
        {1LL << 31, {8, 14, 3, 19, 0, 138, 2, 18, 0}},             // 2038-01-19 03:14:08, Tuesday
        {-1, {59, 59, 23, 31, 11, 69, 3, 364, 0}},                // 1969-12-31 23:59:59, Wednesday
        {951782400LL + 3661, {1, 1, 1, 29, 1, 100, 2, 59, 0}},    // 2000-02-29 01:01:01, Tuesday
        {(1LL << 32) + 12345, {1, 54, 9, 7, 1, 206, 0, 37, 0}}, // 2106-02-07 09:54:01, Sunday
    };
    for (const field_case& test : cases) {
        const libc::tm* got = libc::gmtime(&test.value);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->tm_sec, test.expected.tm_sec) << test.value;
        EXPECT_EQ(got->tm_min, test.expected.tm_min) << test.value;
        EXPECT_EQ(got->tm_hour, test.expected.tm_hour) << test.value;
        EXPECT_EQ(got->tm_mday, test.expected.tm_mday) << test.value;
        EXPECT_EQ(got->tm_mon, test.expected.tm_mon) << test.value;
        EXPECT_EQ(got->tm_year, test.expected.tm_year) << test.value;
        EXPECT_EQ(got->tm_wday, test.expected.tm_wday) << test.value;
        EXPECT_EQ(got->tm_yday, test.expected.tm_yday) << test.value;
        EXPECT_EQ(got->tm_isdst, test.expected.tm_isdst) << test.value;
    }
}

TEST(LibcTime, TimegmLeavesTheCallersRecordAlone)
{
    // Month 12 of 1999 is January 2000; the day 32 of it is February 1st.
    libc::tm record = {30, 0, 0, 32, 12, 99, -5, -5, 0};
    // The C library's timegm writes the normalised date back into its argument. This one must
    // carry the excess month and day in its result alone, and the -5 in tm_wday and tm_yday must
    // neither matter nor be corrected.
    const libc::tm copy = record;
    EXPECT_EQ(libc::timegm(&record), 949363230LL); // 2000-02-01 00:00:30
    EXPECT_EQ(record.tm_mday, copy.tm_mday);
    EXPECT_EQ(record.tm_mon, copy.tm_mon);
    EXPECT_EQ(record.tm_year, copy.tm_year);
    EXPECT_EQ(record.tm_wday, copy.tm_wday);
    EXPECT_EQ(record.tm_yday, copy.tm_yday);
}

TEST(LibcTime, LocaltimeMatchesTheHostInItsOwnRecord)
{
    // The host's answer for the same instant is the reference, so the test holds in whatever time
    // zone it runs. The last value lies past the signed 32-bit range and needs a 64-bit time_t.
    const int64_t values[] = {0, 1700000000LL, (1LL << 31) + 7};
    for (int64_t value : values) {
        time_t host_time = static_cast<time_t>(value);
        ::tm host{};
        ASSERT_NE(::localtime_r(&host_time, &host), nullptr);
        const libc::tm* got = libc::localtime(&value);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->tm_sec, host.tm_sec);
        EXPECT_EQ(got->tm_min, host.tm_min);
        EXPECT_EQ(got->tm_hour, host.tm_hour);
        EXPECT_EQ(got->tm_mday, host.tm_mday);
        EXPECT_EQ(got->tm_mon, host.tm_mon);
        EXPECT_EQ(got->tm_year, host.tm_year);
        EXPECT_EQ(got->tm_wday, host.tm_wday);
        EXPECT_EQ(got->tm_yday, host.tm_yday);
        EXPECT_EQ(got->tm_isdst, host.tm_isdst);
    }
    // One static record per function, overwritten by each call.
    const int64_t first = 0;
    const int64_t second = 86400;
    libc::tm* utc = libc::gmtime(&first);
    libc::tm* local = libc::localtime(&first);
    EXPECT_NE(utc, local);
    EXPECT_EQ(libc::gmtime(&second), utc);
    // The pointer came from the call for January 1st 1970 and now shows January 2nd. A caller that
    // needs two times at once must copy the first record.
    EXPECT_EQ(utc->tm_mday, 2);
    EXPECT_EQ(libc::localtime(&second), local);
}

// INT64_MAX seconds are roughly 292 billion years, far more than the 32-bit tm_year can hold, so
// the answer is null instead of a wrapped date.
TEST(LibcTime, UnconvertibleTimesGiveNoRecord)
{
    const int64_t huge = INT64_MAX;
    EXPECT_EQ(libc::gmtime(&huge), nullptr);
    EXPECT_EQ(libc::localtime(&huge), nullptr);
}

TEST(LibcTime, TimeIsTheHostsCurrentTime)
{
    int64_t stored = -1;
    // The host clock is read on both sides of the call, so a second that ticks over in between
    // does not fail the test. It does assume that the clock is not set back meanwhile.
    const int64_t before = static_cast<int64_t>(::time(nullptr));
    const int64_t now = libc::time(&stored);
    const int64_t after = static_cast<int64_t>(::time(nullptr));
    EXPECT_EQ(stored, now);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_GE(libc::time(), now);
}

} // namespace
