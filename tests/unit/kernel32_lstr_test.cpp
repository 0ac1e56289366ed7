// kernel32's ANSI string exports driven through their thunks on a guest stack: byte-wise
// and ASCII case-insensitive comparison, NULL ordering, bounded copies, and unusable
// pointers failing with ERROR_NOACCESS instead of reaching host memory.
#include "kernel32_test_support.h"

#include <cstring>
#include <string>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

class Kernel32Lstr : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32Lstr() : Kernel32Fixture(0x4000) {}

    // A guest copy of `text` (with its zero) at `offset` in the scratch block.
    uint32_t put(uint32_t offset, const char* text)
    {
        std::memcpy(block + offset, text, std::strlen(text) + 1);
        return guest(block + offset);
    }
    const char* at(uint32_t offset) const { return reinterpret_cast<const char*>(block + offset); }
};

} // namespace

TEST_F(Kernel32Lstr, Lengths)
{
    const char* texts[] = {"", "a", "hello", "\xE0\x81 high bytes"};
    for (const char* text : texts) {
        EXPECT_EQ(8u, call("lstrlenA", {put(0x10, text)}));
        EXPECT_EQ(std::strlen(text), cpu.eax) << text;
    }
    // A string that crosses a page boundary.
    std::string long_text(5000, 'q');
    EXPECT_EQ(8u, call("lstrlenA", {put(0x1000, long_text.c_str())}));
    EXPECT_EQ(5000u, cpu.eax);

    thread_set_last_error(thread, 7);
    call("lstrlenA", {0});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(7u, last_error()); // NULL is simply empty
    captured([&] { call("lstrlenA", {outside()}); });
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(998u, last_error());
}

TEST_F(Kernel32Lstr, ComparisonsAreByteWiseOrAsciiCaseInsensitive)
{
    struct compare_case {
        const char* a;
        const char* b;
        int32_t exact;
        int32_t ignoring_case;
    } cases[] = {
        {"a", "B", 1, -1}, // byte values put 'a' after 'B'; ignoring case it comes first
        {"abc", "abc", 0, 0},
        {"abc", "abd", -1, -1},
        {"ABC", "abc", -1, 0},
        {"abc", "ab", 1, 1},
        {"", "x", -1, -1},
        {"\xE0", "a", 1, 1}, // bytes compare unsigned
        {"[", "a", -1, -1},   // letters compare in lower case: '[' (0x5B) < 'a'
    };
    for (const compare_case& c : cases) {
        EXPECT_EQ(12u, call("lstrcmpA", {put(0x10, c.a), put(0x100, c.b)}));
        EXPECT_EQ(static_cast<uint32_t>(c.exact), cpu.eax) << c.a << " " << c.b;
        EXPECT_EQ(12u, call("lstrcmpiA", {put(0x10, c.a), put(0x100, c.b)}));
        EXPECT_EQ(c.ignoring_case, static_cast<int32_t>(cpu.eax) < 0 ? -1 : (cpu.eax != 0 ? 1 : 0))
            << c.a << " " << c.b;
    }
}

TEST_F(Kernel32Lstr, NullStringsSortFirst)
{
    uint32_t text = put(0x10, "x");
    struct null_case {
        uint32_t a;
        uint32_t b;
        int32_t result;
    } cases[] = {{0, 0, -1}, {text, 0, 1}, {0, text, -1}};
    for (const char* api : {"lstrcmpA", "lstrcmpiA"}) {
        for (const null_case& c : cases) {
            call(api, {c.a, c.b});
            EXPECT_EQ(c.result, static_cast<int32_t>(cpu.eax)) << api << " " << c.a << " " << c.b;
        }
    }
}

TEST_F(Kernel32Lstr, CopyAndAppend)
{
    uint32_t destination = guest(block + 0x200);
    std::memset(block + 0x200, 'z', 32);
    EXPECT_EQ(12u, call("lstrcpyA", {destination, put(0x10, "foo")}));
    EXPECT_EQ(destination, cpu.eax);
    EXPECT_STREQ("foo", at(0x200));
    EXPECT_EQ('z', at(0x200)[4]);
    EXPECT_EQ(12u, call("lstrcatA", {destination, put(0x10, "barbaz")}));
    EXPECT_EQ(destination, cpu.eax);
    EXPECT_STREQ("foobarbaz", at(0x200));
    EXPECT_EQ('z', at(0x200)[10]);
    call("lstrcatA", {destination, put(0x10, "")});
    EXPECT_STREQ("foobarbaz", at(0x200));
}

TEST_F(Kernel32Lstr, BoundedCopyKeepsRoomForTheZero)
{
    uint32_t destination = guest(block + 0x200);
    struct copy_case {
        const char* source;
        int32_t max_length;
        const char expected[8]; // the first 6 bytes of the destination afterwards
    } cases[] = {
        {"abcdef", 4, {'a', 'b', 'c', 0, 'z', 'z'}},
        {"ab", 4, {'a', 'b', 0, 0, 'z', 'z'}},
        {"abcdef", 1, {0, 'z', 'z', 'z', 'z', 'z'}},
        {"abc", 7, {'a', 'b', 'c', 0, 0, 0}},
        {"abcdef", 0, {'z', 'z', 'z', 'z', 'z', 'z'}},  // no room at all: nothing written
        {"abcdef", -5, {'z', 'z', 'z', 'z', 'z', 'z'}}, // nor with a negative length
    };
    for (const copy_case& c : cases) {
        std::memset(block + 0x1FF, 'z', 16);
        EXPECT_EQ(16u, call("lstrcpynA", {destination, put(0x10, c.source), static_cast<uint32_t>(c.max_length)}));
        EXPECT_EQ(destination, cpu.eax);
        EXPECT_EQ(0, std::memcmp(c.expected, at(0x200), 6)) << c.source << " " << c.max_length;
        EXPECT_EQ('z', at(0x1FF)[0]) << c.max_length; // never a byte in front of the buffer
    }
}

TEST_F(Kernel32Lstr, UnusablePointersFailWithNoAccess)
{
    uint32_t text = put(0x10, "text");
    uint32_t destination = guest(block + 0x200);
    struct bad_case {
        const char* api;
        std::vector<uint32_t> words;
    } cases[] = {
        {"lstrcpyA", {destination, 0}},
        {"lstrcpyA", {0, text}},
        {"lstrcpyA", {outside(), text}},
        {"lstrcpyA", {destination, outside()}},
        {"lstrcatA", {0, text}},
        {"lstrcatA", {destination, 0}},
        {"lstrcatA", {outside(), text}},
        {"lstrcpynA", {0, text, 4}},
        {"lstrcpynA", {destination, 0, 4}},
        {"lstrcpynA", {outside(), text, 4}},
    };
    for (const bad_case& c : cases) {
        thread_set_last_error(thread, 0);
        captured([&] { call(c.api, c.words); });
        EXPECT_EQ(0u, cpu.eax) << c.api;
        EXPECT_EQ(998u, last_error()) << c.api;
    }
    // A bad pointer in a comparison sorts like NULL and leaves the error behind.
    thread_set_last_error(thread, 0);
    captured([&] { call("lstrcmpA", {text, outside()}); });
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_EQ(998u, last_error());
}
