// kernel32's time exports: FILETIME, SYSTEMTIME and MS-DOS conversions, comparison, the
// current time, and the time zone on a host set to Tokyo time.
#include "kernel32_test_support.h"

#include "vm/i18n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace kernel32_test;

// Places argument structures at fixed offsets in a block of guest memory, runs a kernel32 export
// by name through call(), then checks cpu.eax, the last error, the captured log or the bytes left
// in the block. The first fixture's helpers pack and unpack those bytes, so tests deal in 64-bit
// tick counts and calendar fields. The time-zone fixture derives from it and changes process-wide
// state, TZ and the configured language, which it puts back after the test. The namespace-scope
// initializer registers the environment before the tests run, and GoogleTest then owns the object.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// Eight 16-bit fields without padding, 16 bytes in the order of SYSTEMTIME, so the struct is
// copied to and from guest memory as raw bytes. Reordering or widening a field would break those
// copies.
struct system_time {
    uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};

class Kernel32TimeTest : public Kernel32Fixture {
protected:
    Kernel32TimeTest() : Kernel32Fixture(0x1000) {}

    // Stores the low half first, as FILETIME does, and returns the guest address, so it can stand
    // directly in an argument list. A value takes 8 bytes, so two in one call need offsets at
    // least 8 apart, such as 0x100 and 0x108.
    uint32_t file_time_at(uint32_t offset, uint64_t value)
    {
        uint32_t words[2] = {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
        std::memcpy(block + offset, words, 8);
        return guest(block + offset);
    }
    uint64_t file_time_read(uint32_t offset) const
    {
        uint32_t words[2];
        std::memcpy(words, block + offset, 8);
        // The high word is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        return static_cast<uint64_t>(words[1]) << 32 | words[0];
    }
    system_time system_time_at(uint32_t offset) const
    {
        system_time result;
        std::memcpy(&result, block + offset, sizeof result);
        return result;
    }
};

// FILETIME counts 100 ns ticks from 1601, and 1970 begins 11644473600 seconds later, at 10000000
// ticks per second. Unix seconds times 10000000 can therefore be added to it directly.
constexpr uint64_t epoch_1970 = 116444736000000000ull;

TEST_F(Kernel32TimeTest, FileTimeToSystemTimeAndBack)
{
    call("FileTimeToSystemTime", {file_time_at(0x100, epoch_1970), guest(block + 0x200)});
    EXPECT_EQ(1u, cpu.eax);
    system_time t = system_time_at(0x200);
    EXPECT_EQ(1970, t.year);
    EXPECT_EQ(1, t.month);
    EXPECT_EQ(1, t.day);
    EXPECT_EQ(4, t.day_of_week);
    // No field can be negative, so the sum is 0 only when all four are 0.
    EXPECT_EQ(0, t.hour + t.minute + t.second + t.milliseconds);

    system_time leap{2000, 2, 2, 29, 12, 0, 0, 789};
    std::memcpy(block + 0x300, &leap, sizeof leap);
    call("SystemTimeToFileTime", {guest(block + 0x300), guest(block + 0x400)});
    EXPECT_EQ(1u, cpu.eax);
    // This is epoch_1970 plus 951825600 whole seconds, 2000-02-29 12:00:00, so the 789
    // milliseconds put in above must not show up in the result.
    EXPECT_EQ(125962992000000000ull, file_time_read(0x400));

    // Sub-second parts are dropped on the way back.
    call("FileTimeToSystemTime", {file_time_at(0x100, 125962992000000000ull + 9999999), guest(block + 0x200)});
    // The input is one tick short of 12:00:01; rounding instead of truncating would give second 1.
    t = system_time_at(0x200);
    EXPECT_EQ(2000, t.year);
    EXPECT_EQ(29, t.day);
    EXPECT_EQ(12, t.hour);
    EXPECT_EQ(0, t.second);
    EXPECT_EQ(0, t.milliseconds);
}

TEST_F(Kernel32TimeTest, DosDateTimeCovers1980To2107)
{
    call("FileTimeToDosDateTime", {file_time_at(0x100, epoch_1970 + 315532800ull * 10000000), guest(block + 0x200),
                                   guest(block + 0x204)});
    EXPECT_EQ(1u, cpu.eax);
    uint16_t date, time;
    std::memcpy(&date, block + 0x200, 2);
    std::memcpy(&time, block + 0x204, 2);
    // A DOS date holds years since 1980 from bit 9, the month from bit 5 and the day below: 0 << 9
    // | 1 << 5 | 1 is 0x0021.
    EXPECT_EQ(0x0021, date);
    EXPECT_EQ(0, time);

    // 2107-12-31 23:59:58 is the last time that fits.
    call("FileTimeToDosDateTime", {file_time_at(0x100, epoch_1970 + 4354819198ull * 10000000), guest(block + 0x200),
                                   guest(block + 0x204)});
    EXPECT_EQ(1u, cpu.eax);
    std::memcpy(&date, block + 0x200, 2);
    std::memcpy(&time, block + 0x204, 2);
    EXPECT_EQ((127 << 9) | (12 << 5) | 31, date);
    // DOS time counts seconds in steps of two, so 58 is stored as 29.
    EXPECT_EQ((23 << 11) | (59 << 5) | 29, time);

    // The fill covers both outputs, so a write by the failing call, one second before 1980, would
    // be visible.
    std::memset(block + 0x200, 0xAB, 8);
    std::string log = captured([&] {
        call("FileTimeToDosDateTime",
             {file_time_at(0x100, epoch_1970 + 315532799ull * 10000000), guest(block + 0x200), guest(block + 0x204)});
    });
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(87u, last_error());
    EXPECT_NE(std::string::npos, log.find("_FileTimeToDosDateTime: [TODO] 1979/12/31 23:59:59\n")) << log;
    EXPECT_EQ(0xABAB, block[0x200] | block[0x201] << 8); // nothing written
}

TEST_F(Kernel32TimeTest, CompareFileTimeComparesHighThenLowUnsigned)
{
    // The first two rows let the high word outvote a larger low word, and the third has the top
    // bit set, which a signed comparison would order the other way round.
    struct {
        uint64_t first, second;
        int32_t expected;
    } cases[] = {
        {0x00000000FFFFFFFFull, 0x0000000100000000ull, -1},
        {0x0000000100000000ull, 0x00000000FFFFFFFFull, 1},
        {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 1},
        {0x1234567890ull, 0x1234567890ull, 0},
    };
    for (const auto& c : cases) {
        call("CompareFileTime", {file_time_at(0x100, c.first), file_time_at(0x108, c.second)});
        // The result is a signed value in an unsigned register, so -1 is expected as 0xFFFFFFFF.
        EXPECT_EQ(static_cast<uint32_t>(c.expected), cpu.eax) << std::hex << c.first << " " << c.second;
    }
}

TEST_F(Kernel32TimeTest, CurrentTimeInWholeSeconds)
{
    // The host clock is read on both sides of the call, so the result is held to a range and a
    // second that ticks over in between does no harm.
    uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    call("GetSystemTimeAsFileTime", {guest(block + 0x100)});
    uint64_t after = static_cast<uint64_t>(std::time(nullptr));
    uint64_t value = file_time_read(0x100);
    EXPECT_EQ(0u, value % 10000000);
    EXPECT_GE(value, epoch_1970 + before * 10000000);
    EXPECT_LE(value, epoch_1970 + after * 10000000);

    call("GetSystemTime", {guest(block + 0x200)});
    system_time t = system_time_at(0x200);
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    EXPECT_EQ(utc.tm_year + 1900, t.year);
    EXPECT_EQ(0, t.milliseconds);
    // NULL pointers are not written through.
    call("GetSystemTime", {0});
    call("GetLocalTime", {0});
    call("GetSystemTimeAsFileTime", {0});
}

TEST_F(Kernel32TimeTest, NullArgumentsFailWithInvalidParameter)
{
    uint32_t time = file_time_at(0x100, epoch_1970);
    struct {
        const char* name;
        std::vector<uint32_t> arguments;
    } cases[] = {
        {"FileTimeToSystemTime", {0, guest(block + 0x200)}},
        {"FileTimeToSystemTime", {time, 0}},
        {"SystemTimeToFileTime", {0, guest(block + 0x200)}},
        {"FileTimeToLocalFileTime", {time, 0}},
        {"FileTimeToDosDateTime", {time, 0, guest(block + 0x200)}},
        {"CompareFileTime", {0, time}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the error and putting a marker in eax keeps the previous row's 87 and 0 from
        // passing for this row's result. For CompareFileTime the error is what tells failure from
        // "equal", since both return 0.
        thread_set_last_error(thread, 0);
        cpu.eax = 0xDEAD;
        call(c.name, c.arguments);
        EXPECT_EQ(0u, cpu.eax);
        EXPECT_EQ(87u, last_error());
    }
}

// The host zone set to Japan, with the English and the Japanese language.
class Kernel32TimeZoneTest : public Kernel32TimeTest {
protected:
    void SetUp() override
    {
        Kernel32TimeTest::SetUp();
        const char* old = std::getenv("TZ");
        // The text is copied because setenv may invalidate the pointer from getenv. The separate
        // flag tells an unset TZ from an empty one, so that TearDown can restore either.
        saved_tz = old != nullptr ? old : "";
        had_tz = old != nullptr;
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
    }
    void TearDown() override
    {
        if (had_tz) {
            setenv("TZ", saved_tz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // The C library has to read TZ again, or later tests would keep Tokyo time. Likewise
        // i18n_init runs after config_reset, so that it works from the reset configuration.
        tzset();
        config_reset();
        i18n_init();
        Kernel32TimeTest::TearDown();
    }
    void set_language(const char* language)
    {
        std::string line = std::string("language=") + language;
        ASSERT_EQ(0, config_apply_line(line.data()));
        ASSERT_EQ(0, i18n_init());
    }
    // Reads a fixed field of 32 UTF-16 units and stops at the first zero or at the end of the
    // field, so a name that fills it needs no terminator.
    std::u16string name_at(uint32_t offset) const
    {
        std::u16string name;
        for (uint32_t i = 0; i < 32; ++i) {
            char16_t unit;
            std::memcpy(&unit, block + offset + 2 * i, 2);
            if (unit == 0) {
                break;
            }
            name += unit;
        }
        return name;
    }
    std::string saved_tz;
    bool had_tz = false;
};

TEST_F(Kernel32TimeZoneTest, TokyoWithEnglishAndJapanese)
{
    set_language("en-US");
    // TIME_ZONE_INFORMATION is 172 bytes: the bias at 0, the standard name at 4, the daylight name
    // at 88 and the daylight bias at 168. With the 0xCC fill, a zero in byte 171 shows that the
    // structure was written to its end.
    std::memset(block + 0x100, 0xCC, 172);
    captured([&] { call("GetTimeZoneInformation", {guest(block + 0x100)}); });
    EXPECT_EQ(1u, cpu.eax);
    int32_t bias;
    std::memcpy(&bias, block + 0x100, 4);
    // The bias is in minutes and is added to local time to get UTC: nine hours ahead gives -9 *
    // 60.
    EXPECT_EQ(-540, bias);
    EXPECT_EQ(u"Tokyo Standard Time", name_at(0x100 + 4));
    EXPECT_EQ(u"Tokyo Daylight Time", name_at(0x100 + 88));
    EXPECT_EQ(0, block[0x100 + 171]);

    set_language("ja");
    std::string log = captured([&] { call("GetTimeZoneInformation", {guest(block + 0x100)}); });
    std::memcpy(&bias, block + 0x100, 4);
    EXPECT_EQ(-540, bias);
    // The block still holds the English name from the first call, so an empty name proves that the
    // field was overwritten.
    EXPECT_EQ(u"", name_at(0x100 + 4));
    EXPECT_NE(std::string::npos, log.find("[TODO] lgid=0x0011\n")) << log;
}

TEST_F(Kernel32TimeZoneTest, LocalFileTimeIsShiftedByTheZone)
{
    call("FileTimeToLocalFileTime", {file_time_at(0x100, epoch_1970), guest(block + 0x200)});
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_EQ(epoch_1970 + 9ull * 3600 * 10000000, file_time_read(0x200));
    call("GetLocalTime", {guest(block + 0x300)});
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(local.tm_hour, system_time_at(0x300).hour);
}

} // namespace
