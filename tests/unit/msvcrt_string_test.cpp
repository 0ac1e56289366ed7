// msvcrt's strings, memory blocks, conversions, log10, time, bsearch/qsort with a guest
// comparison function, and the guest runtime's rand sequence.
#include "kernel32_test_support.h"

#include "dll/msvcrt/msvcrt_string.h"
#include "vm/i18n.h"
#include "vm/module.h"
#include "vm/module_builtin.h"
#include "vm/call.h"
#include "vm/codegen/codegen.h"
#include "vm/thunk_registry.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

using namespace ruk::vm;
using namespace kernel32_test;
namespace msvcrt = ruk::dll::msvcrt;
using ruk::dll::guest_ptr;

namespace {

// Held in a variable only so that the registration runs during static initialization, ahead of
// main.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Shows whether guest comparisons ran at all. The test that uses it resets it before each count.
uint32_t g_compare_calls;

// A guest comparison function of two int32 elements (cdecl).
uint32_t compare_ints(cpu_context* cpu, uint8_t* base, uint32_t esp)
{
    ++g_compare_calls;
    // Two reads for each operand: the stack slot holds the element's address, and the second read
    // fetches the element.
    const int32_t a = static_cast<int32_t>(cpu_read_u32(cpu, cpu_read_u32(cpu, esp + 4)));
    const int32_t b = static_cast<int32_t>(cpu_read_u32(cpu, cpu_read_u32(cpu, esp + 8)));
    // Compared and not subtracted, since a difference such as INT32_MIN - 1 would overflow and
    // give the wrong sign.
    cpu->eax = static_cast<uint32_t>(a < b ? -1 : (a > b ? 1 : 0));
    return 4;
}

// Calls the msvcrt functions directly with guest pointers instead of going through export thunks.
// Tests choose offsets in the scratch block by hand, so texts used together must be placed far
// enough apart not to overlap.
class MsvcrtString : public Kernel32Fixture {
protected:
    MsvcrtString() : Kernel32Fixture(0x4000) {}

    // Without a value nothing is written, and the result just points at what is already there,
    // such as the output of an earlier call.
    guest_ptr<char> text(uint32_t offset, const char* value = nullptr)
    {
        if (value != nullptr) {
            std::memcpy(block + offset, value, std::strlen(value) + 1);
        }
        return guest_ptr<char>(base, guest(block + offset));
    }
    guest_ptr<const char> ctext(uint32_t offset, const char* value = nullptr)
    {
        return guest_ptr<const char>(base, text(offset, value).address());
    }
    const char* at(uint32_t offset) { return reinterpret_cast<const char*>(block + offset); }
};

TEST_F(MsvcrtString, MemoryBlocks)
{
    std::memcpy(block, "abcdef", 7);
    const guest_ptr<void> buffer(base, guest(block));
    // The ranges overlap: bytes 0 to 3 move to 2 to 5, turning abcdef into ababcd. A plain forward
    // copy could read bytes it had already overwritten. The result is the destination, hence the 2
    // subtracted.
    EXPECT_EQ(buffer.address(), msvcrt::_memmove(guest_ptr<void>(base, guest(block + 2)),
                                                 guest_ptr<const void>(base, guest(block)), 4)
                                        .address() -
                                    2);
    EXPECT_STREQ("ababcd", at(0));
    msvcrt::_memcpy(guest_ptr<void>(base, guest(block + 16)), guest_ptr<const void>(base, guest(block)), 3);
    EXPECT_EQ(0, std::memcmp(block + 16, "aba", 3));
    // Only the low byte of 0x141 is stored, which is 'A' (0x41). The third byte keeps its 'a' and
    // shows that the count is respected.
    msvcrt::_memset(guest_ptr<void>(base, guest(block + 16)), 0x141, 2);
    EXPECT_EQ(0, std::memcmp(block + 16, "AAa", 3));
    // 'A' (0x41) is below 'a' (0x61). Only the sign of the result is checked.
    EXPECT_LT(msvcrt::_memcmp(guest_ptr<const void>(base, guest(block + 16)), guest_ptr<const void>(base, guest(block)), 1), 0);
    // With a count of 0 the second address is not used, so one outside guest memory causes no
    // stop.
    EXPECT_EQ(0, msvcrt::_memcmp(guest_ptr<const void>(base, guest(block)), guest_ptr<const void>(base, outside()), 0));
    // A block that leaves guest memory ends the thread instead of reaching the host.
    captured([&] {
        EXPECT_THROW(msvcrt::_memcpy(guest_ptr<void>(base, outside()), guest_ptr<const void>(base, guest(block)), 4),
                     vm_fatal_exception);
    });
    // The stop leaves fatal state in the VM, which is cleared before other tests run.
    vm_state_reset();
}

TEST_F(MsvcrtString, CopiesAndLengths)
{
    EXPECT_EQ(guest(block + 64), msvcrt::_strcpy(text(64), ctext(0, "hello")).address());
    EXPECT_STREQ("hello", at(64));
    EXPECT_EQ(5u, msvcrt::_strlen(ctext(64)));
    EXPECT_EQ(0u, msvcrt::_strlen(ctext(0, "")));
    // strncpy pads with zeros, and adds no terminator when the source is as long as count.
    std::memset(block + 128, 'Z', 16);
    // Two characters and three zeros fill the count of 5, and the Z after them must survive.
    // memcmp is needed because the expected bytes contain zeros.
    msvcrt::_strncpy(text(128), ctext(0, "ab"), 5);
    EXPECT_EQ(0, std::memcmp(block + 128, "ab\0\0\0Z", 6));
    std::memset(block + 128, 'Z', 16);
    msvcrt::_strncpy(text(128), ctext(0, "abcdef"), 3);
    EXPECT_EQ(0, std::memcmp(block + 128, "abcZ", 4));
    // A null string ends the thread; it is not treated as empty.
    captured([&] { EXPECT_THROW(msvcrt::_strlen(guest_ptr<const char>(base, 0)), vm_fatal_exception); });
    vm_state_reset();
}

TEST_F(MsvcrtString, Comparisons)
{
    // The bytes 0x80 and 0x7F check that characters compare as unsigned: 128 is above 127, while
    // as signed values the first would be -128. The results are exactly -1, 0 or 1.
    struct compare_case {
        const char* a;
        const char* b;
        int32_t expected;
    } cases[] = {{"abc", "abc", 0}, {"abc", "abd", -1}, {"b", "abc", 1}, {"\x80", "\x7F", 1}, {"", "a", -1}};
    for (const compare_case& c : cases) {
        EXPECT_EQ(c.expected, msvcrt::_strcmp(ctext(0, c.a), ctext(64, c.b))) << c.a << " " << c.b;
    }
    EXPECT_EQ(0, msvcrt::_strncmp(ctext(0, "abcX"), ctext(64, "abcY"), 3));
    EXPECT_GT(msvcrt::_strncmp(ctext(0, "abcY"), ctext(64, "abcX"), 4), 0);
    // A count beyond both strings is harmless, as the comparison ends at the terminator: at index
    // 2 it is 0 against 'c'.
    EXPECT_LT(msvcrt::_strncmp(ctext(0, "ab"), ctext(64, "abc"), 8), 0);
}

TEST_F(MsvcrtString, Searches)
{
    const guest_ptr<const char> s = ctext(0, "a/b/c");
    EXPECT_EQ(s.address() + 1, msvcrt::_strchr(s, '/').address());
    EXPECT_EQ(s.address() + 3, msvcrt::_strrchr(s, '/').address());
    // Not found is guest address 0.
    EXPECT_EQ(0u, msvcrt::_strchr(s, 'x').address());
    EXPECT_EQ(0u, msvcrt::_strrchr(s, 'x').address());
    // The terminator counts as part of the string, so a search for 0 finds it at offset 5.
    EXPECT_EQ(s.address() + 5, msvcrt::_strchr(s, 0).address());
}

TEST_F(MsvcrtString, NumberConversions)
{
    // Leading blanks are skipped, and conversion stops at the first character that is not a digit.
    EXPECT_EQ(-42, msvcrt::_atoi(ctext(0, "  -42abc")));
    EXPECT_EQ(0, msvcrt::_atoi(ctext(0, "x1")));
    // The guest's int saturates at 32 bits.
    EXPECT_EQ(INT32_MAX, msvcrt::_atoi(ctext(0, "99999999999")));
    const guest_ptr<uint32_t> end(base, guest(block + 256));
    const guest_ptr<const char> number = ctext(0, "0x1fz");
    EXPECT_EQ(31, msvcrt::_strtol(number, end, 16));
    uint32_t stored;
    std::memcpy(&stored, block + 256, 4);
    // Parsing stops at the z, four characters in. The cell receives a 32-bit guest address, never
    // a host pointer.
    EXPECT_EQ(number.address() + 4, stored);
    // -5000000000 fits in a 64-bit host long, so the result has to be limited to the guest's
    // 32-bit range. A null end pointer is accepted.
    EXPECT_EQ(INT32_MIN, msvcrt::_strtol(ctext(0, "-5000000000"), guest_ptr<uint32_t>(), 10));
    // Base 0 takes the base from the prefix; with none, the number is decimal.
    EXPECT_EQ(-7, msvcrt::_strtol(ctext(0, "-7"), guest_ptr<uint32_t>(), 0));
}

TEST_F(MsvcrtString, Itoa)
{
    // In radix 16 the value is shown as unsigned, so -1 becomes eight f digits. In radix 10 below
    // it keeps its sign.
    EXPECT_EQ(guest(block + 64), msvcrt::__itoa(-1, text(64), 16).address());
    EXPECT_STREQ("ffffffff", at(64));
    msvcrt::__itoa(-1, text(64), 10);
    EXPECT_STREQ("-1", at(64));
    msvcrt::__itoa(255, text(64), 16);
    EXPECT_STREQ("ff", at(64));
    // Radix 8 is logged and ends the thread; no text is produced for it.
    std::string log = captured([&] { EXPECT_THROW(msvcrt::__itoa(8, text(64), 8), vm_fatal_exception); });
    EXPECT_TRUE(contains(log, "__itoa: [TODO] radix=8\n")) << log;
    vm_state_reset();
}

TEST_F(MsvcrtString, CharacterFunctionsFollowTheHost)
{
    for (int c : std::initializer_list<int>{-1, 0, ' ', '\t', '\n', 'a', 'Z', '5', 0x7F, 0xE9, 0xFF}) {
        // The standard promises only a nonzero value for true, so the two results are compared as
        // booleans. The two case conversions must match exactly.
        EXPECT_EQ(std::isspace(c) != 0, msvcrt::_isspace(c) != 0) << c;
        EXPECT_EQ(std::tolower(c), msvcrt::_tolower(c)) << c;
        EXPECT_EQ(std::toupper(c), msvcrt::_toupper(c)) << c;
    }
    // Values outside the host's tables are left alone.
    EXPECT_EQ(0, msvcrt::_isspace(0x120));
    // The low byte of 0x161 is 'a'. Cutting the value down to a byte would wrongly convert it.
    EXPECT_EQ(0x161, msvcrt::_toupper(0x161));
    EXPECT_EQ(-200, msvcrt::_tolower(-200));
}

TEST_F(MsvcrtString, Log10PushesItsResult)
{
    cpu_context* guest_cpu = thread_get_cpu(thread);
    const uint32_t top = guest_cpu->fpu_top();
    msvcrt::_log10(100.0);
    // An x87 push moves the top down by one, modulo 8. Adding 7 does the same without going
    // negative: 0 becomes 7.
    EXPECT_EQ((top + 7) % 8, guest_cpu->fpu_top());
    EXPECT_DOUBLE_EQ(2.0, x87_get_reg_f64(guest_cpu, 0, false));
}

TEST_F(MsvcrtString, TimeAndClockText)
{
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    const guest_ptr<uint32_t> out(base, guest(block + 64));
    const uint32_t now = msvcrt::_time(out);
    EXPECT_LE(before, now);
    // The five seconds allow for a slow run between the two clock reads.
    EXPECT_GE(before + 5, now);
    uint32_t stored;
    std::memcpy(&stored, block + 64, 4);
    EXPECT_EQ(now, stored);
    // A null pointer means the time is only returned and not stored.
    EXPECT_NE(0u, msvcrt::_time(guest_ptr<uint32_t>()));

    std::memset(block + 128, 'Z', 16);
    msvcrt::__strtime(text(128));
    EXPECT_EQ(8u, std::strlen(at(128)));
    // Eight characters and the terminator take offsets 0 to 8, so the filler at 9 must be
    // untouched.
    EXPECT_EQ('Z', at(128)[9]);
    int hour = -1, minute = -1, second = -1;
    EXPECT_EQ(3, std::sscanf(at(128), "%2d:%2d:%2d", &hour, &minute, &second));
    // A second of 60 is allowed for a leap second.
    EXPECT_TRUE(hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 61) << at(128);

    msvcrt::__strdate(text(128));
    EXPECT_EQ(8u, std::strlen(at(128)));
    int month = 0, day = 0, year = -1;
    EXPECT_EQ(3, std::sscanf(at(128), "%2d/%2d/%2d", &month, &day, &year));
    const std::time_t host_now = std::time(nullptr);
    std::tm local{};
    localtime_r(&host_now, &local);
    EXPECT_EQ(local.tm_mon + 1, month);
    // tm_year counts from 1900, so the remainder gives the two printed digits: 124 becomes 24.
    // tm_mon counts from 0, hence the 1 added above.
    EXPECT_EQ(local.tm_year % 100, year);
}

TEST_F(MsvcrtString, RandFollowsTheGuestRuntimesSequence)
{
    msvcrt::_srand(1);
    // The sequence for seed 1 is fixed, so passing the call on to the host's own rand would fail
    // here.
    for (int32_t expected : {41, 18467, 6334, 26500, 19169}) {
        EXPECT_EQ(expected, msvcrt::_rand());
    }
    msvcrt::_srand(12345);
    const int32_t first = msvcrt::_rand();
    const int32_t second = msvcrt::_rand();
    // The same seed must restart the sequence and leave nothing over from the numbers already
    // drawn.
    msvcrt::_srand(12345);
    EXPECT_EQ(first, msvcrt::_rand());
    EXPECT_EQ(second, msvcrt::_rand());
    for (int i = 0; i < 1000; ++i) {
        const int32_t value = msvcrt::_rand();
        ASSERT_TRUE(value >= 0 && value <= 32767) << value;
    }
}

TEST_F(MsvcrtString, BsearchAndQsortCallTheGuestComparison)
{
    const uint32_t compare = thread_test::make_block(process, compare_ints, "compare");
    ASSERT_NE(0u, compare);
    // Holds negative values and a duplicate 8, so signed order and equal elements are both
    // exercised.
    const int32_t unsorted[] = {40, -3, 17, 8, 8, 99, 0, -50};
    std::memcpy(block + 512, unsorted, sizeof unsorted);
    const int32_t key = 17;
    std::memcpy(block + 256, &key, 4);
    // Sorting and searching call back into guest code, which has to happen on the guest thread.
    run_on_guest_thread([&] {
        g_compare_calls = 0;
        msvcrt::_qsort(guest_ptr<void>(base, guest(block + 512)), 8, 4, compare);
        EXPECT_GT(g_compare_calls, 0u);
        const int32_t sorted[] = {-50, -3, 0, 8, 8, 17, 40, 99};
        EXPECT_EQ(0, std::memcmp(block + 512, sorted, sizeof sorted));

        // Depends on the sort above, because a binary search needs ordered input. The key 17
        // occurs once, at index 5, so there is exactly one right address, 20 bytes in.
        const guest_ptr<void> found = msvcrt::_bsearch(guest_ptr<const void>(base, guest(block + 256)),
                                                       guest_ptr<const void>(base, guest(block + 512)), 8, 4, compare);
        EXPECT_EQ(guest(block + 512 + 5 * 4), found.address());
        // 18 falls between 17 and 40, so the search narrows to nothing and returns 0.
        const int32_t missing = 18;
        std::memcpy(block + 256, &missing, 4);
        EXPECT_EQ(0u, msvcrt::_bsearch(guest_ptr<const void>(base, guest(block + 256)),
                                       guest_ptr<const void>(base, guest(block + 512)), 8, 4, compare)
                          .address());
        // An empty array also gives 0.
        EXPECT_EQ(0u, msvcrt::_bsearch(guest_ptr<const void>(base, guest(block + 256)),
                                       guest_ptr<const void>(base, guest(block + 512)), 0, 4, compare)
                          .address());
    });
    // An array that does not fit in guest memory ends the thread before any comparison.
    g_compare_calls = 0;
    // 0x40000000 elements of 16 bytes are 2^34 bytes, a product that wraps to 0 in 32 bits. The
    // size check has to notice this and not take the array as empty.
    captured([&] {
        EXPECT_THROW(msvcrt::_bsearch(guest_ptr<const void>(base, guest(block + 256)),
                                      guest_ptr<const void>(base, guest(block + 512)), 0x40000000, 16, compare),
                     vm_fatal_exception);
    });
    EXPECT_EQ(0u, g_compare_calls);
    vm_state_reset();
}

} // namespace
