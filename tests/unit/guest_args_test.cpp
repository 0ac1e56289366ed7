// The guest-argument layer (dll/guest_args.h): a buffer the host writes is checked for writing,
// so that a read-only guest page given as an output fails the call with ERROR_NOACCESS instead
// of a host write through a null address; the one page walker over guest strings; and the
// name argument that is an id below 0x10000 and a guest string above.
#include "kernel32_test_support.h"

#include "dll/guest_args.h"
#include "host_file_support.h"
#include "vm/memory/memory.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("guest_args_test") {}

protected:
    void fill(const std::string& base) override { host_file_support::put(base + "/c/data.txt", "hello, world"); }
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t MEM_RESERVE = 0x2000;
constexpr uint32_t PAGE_READWRITE = 4;

// What a thunk handed the probe below.
struct seen_names {
    bool name_is_id = false;
    std::string name;
    bool text_ok = false;
    std::u16string text;
    uint32_t last = 0;
} g_seen;

uint32_t _Probe(const ruk::dll::guest_name<char>& name, ruk::dll::guest_text<char16_t, 8> text, uint32_t last)
{
    g_seen = {name.is_id(), name.text(), text.ok(), text.text(), last};
    return name.value();
}

class GuestArgs : public kernel32_test::Kernel32Fixture {
protected:
    GuestArgs() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(u"guest args test", 0x8000));
        ASSERT_EQ(0, fs_chdir(process_get_fs_context(process), u"c:\\"));
        // Three reserved pages of the process: the first committed read-only through the memory
        // layer (VirtualProtect does not change protections), the second read-write, the third
        // left uncommitted.
        page_size = memory_get_page_size();
        reserved = api("VirtualAlloc", {0, 3 * page_size, MEM_RESERVE, PAGE_READWRITE});
        ASSERT_NE(0u, reserved);
        page_owner* owner = process_get_virtual_owner(process);
        ASSERT_EQ(0, page::commit(owner, guest_to_host(base, reserved), page_size, PAGE_PROTECTION_READ));
        ASSERT_EQ(0, page::commit(owner, guest_to_host(base, reserved + page_size), page_size,
                                  PAGE_PROTECTION_READWRITE));
        read_only = static_cast<const uint8_t*>(guest_to_host(base, reserved));
        writable = reserved + page_size;
        uncommitted = reserved + 2 * page_size;
    }

    uint32_t scratch(uint32_t offset = 0) { return guest(block + 0x4000 + offset); }

    uint32_t page_size = 0;
    uint32_t reserved = 0; // the read-only page
    uint32_t writable = 0;
    uint32_t uncommitted = 0;
    const uint8_t* read_only = nullptr;
};

TEST_F(GuestArgs, AReadOnlyPageAsAnOutputIsNoAccess)
{
    ASSERT_TRUE(ruk::dll::guest_range_committed(base, reserved, 16));
    ASSERT_FALSE(ruk::dll::guest_range_writable(base, reserved, 16));
    const uint32_t file = api("CreateFileA", {text("c:\\data.txt"), GENERIC_READ, 0, 0, OPEN_EXISTING, 0x80, 0});
    ASSERT_NE(0xFFFFFFFFu, file);
    struct output_case {
        const char* api;
        std::vector<uint32_t> words;
    };
    const output_case cases[] = {
        {"ReadFile", {file, scratch(), 5, reserved, 0}},           // the count word
        {"ReadFile", {file, reserved, 5, scratch(0x100), 0}},      // the buffer
        {"WriteFile", {file, scratch(), 5, reserved, 0}},          // the count word, checked first
        {"VirtualQuery", {scratch(), reserved, 28}},               // the record
        {"GetFileInformationByHandle", {file, reserved}},
        {"GlobalMemoryStatusEx", {reserved}},
        {"GetCurrentDirectoryA", {0x100, reserved}},
        {"GetTempPathA", {0x100, reserved}},
        {"GetFullPathNameA", {text("x.txt"), 0x100, reserved, 0}},
        {"GetFullPathNameA", {text("x.txt"), 0x100, scratch(0x200), reserved}}, // the file part
    };
    for (const output_case& c : cases) {
        ruk::dll::set_last_error(0);
        captured([&] { EXPECT_EQ(0u, api(c.api, c.words)) << c.api; });
        EXPECT_EQ(998u, last_error()) << c.api;
    }
    ruk::dll::set_last_error(0);
    captured([&] { api("GlobalMemoryStatus", {reserved}); });
    EXPECT_EQ(998u, last_error());
    // Nothing was written to the page, and the refused reads consumed nothing of the file.
    for (uint32_t i = 0; i < memory_get_page_size(); ++i) {
        ASSERT_EQ(0u, read_only[i]) << i;
    }
    EXPECT_EQ(1u, api("ReadFile", {file, scratch(), 5, scratch(0x100), 0}));
    EXPECT_EQ(0, std::memcmp(block + 0x4000, "hello", 5));
    // The probes tell the page apart.
    EXPECT_EQ(0u, api("IsBadReadPtr", {reserved, 4}));
    EXPECT_EQ(1u, api("IsBadWritePtr", {reserved, 4}));
    EXPECT_EQ(0u, api("IsBadWritePtr", {scratch(), 4}));
    EXPECT_EQ(1u, api("CloseHandle", {file}));
}

TEST_F(GuestArgs, TheWalkerStopsAtTheTerminatorAndNeverReadsPastIt)
{
    // Strings on the read-write page, before the uncommitted one: bytes, and UTF-16 ones at odd
    // addresses, one whose first unit straddles the read-only page before it.
    auto* page = static_cast<uint8_t*>(guest_to_host(base, writable));
    std::memcpy(page + page_size - 16, "abc", 4);
    const uint8_t odd[] = {0x41, 0x00, 0x00, 0x00};
    std::memcpy(page + page_size - 9, odd, sizeof odd);
    page[page_size - 3] = 0x41; // then 0x00 and the terminator's first byte; its second is uncommitted
    page[page_size - 2] = 0x00;
    page[page_size - 1] = 0x00;
    page[0] = 0x41; // the read-only page's last byte (0) and this one make the unit 0x4100
    page[1] = 0x00;
    page[2] = 0x00;
    struct walk_case {
        uint32_t address;
        uint32_t unit;
        uint32_t limit;
        bool ok;
        uint32_t length;
    };
    const walk_case cases[] = {
        {writable + page_size - 16, 1, 0xFFFFFFFFu, true, 3},
        {writable + page_size - 16, 1, 2, true, 2}, // the limit comes first
        {writable + page_size - 9, 2, 0xFFFFFFFFu, true, 1},
        {writable - 1, 2, 0xFFFFFFFFu, true, 1},   // the first unit straddles two pages
        {writable + page_size - 1, 1, 0xFFFFFFFFu, true, 0},
        {writable + page_size - 3, 2, 0xFFFFFFFFu, false, 0}, // the terminator straddles into the uncommitted page
        {writable + page_size - 3, 1, 0xFFFFFFFFu, true, 1},
        {uncommitted, 1, 0xFFFFFFFFu, false, 0},
        {0, 1, 0xFFFFFFFFu, false, 0},
    };
    for (const walk_case& c : cases) {
        uint32_t length = 0xDEAD;
        bool ok = false;
        captured([&] { ok = ruk::dll::guest_text_length(base, c.address, c.unit, c.limit, &length); });
        EXPECT_EQ(c.ok, ok) << std::hex << c.address << " unit " << c.unit;
        if (c.ok && ok) {
            EXPECT_EQ(c.length, length) << std::hex << c.address << " unit " << c.unit;
        }
    }
}

TEST_F(GuestArgs, ANameIsAnIdBelow64KAndAStringAbove)
{
    const ruk::dll::guest_name<char> id(base, 0x1234);
    EXPECT_TRUE(id.is_id());
    EXPECT_TRUE(id.ok());
    EXPECT_EQ(0x1234u, id.id());
    const ruk::dll::guest_name<char> ansi(base, text("Menu"));
    EXPECT_FALSE(ansi.is_id());
    ASSERT_TRUE(ansi.ok());
    EXPECT_EQ("Menu", ansi.text());
    EXPECT_EQ(u"Menu", ansi.utf16());
    const ruk::dll::guest_name<char16_t> wide(base, wtext(u"Dlg"));
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(u"Dlg", wide.text());
    std::string log = captured([&] {
        const ruk::dll::guest_name<char16_t> unreadable(base, uncommitted);
        EXPECT_FALSE(unreadable.is_id());
        EXPECT_FALSE(unreadable.ok());
        EXPECT_TRUE(unreadable.text().empty());
    });
    EXPECT_NE(std::string::npos, log.find("invalid offset")) << log;
    // A string one unit longer than the limit of a guest_text is refused.
    const std::string long_text(0x20, 'a');
    EXPECT_TRUE((ruk::dll::guest_text<char, 0x20>(base, text(long_text)).ok()));
    captured([&] { EXPECT_FALSE((ruk::dll::guest_text<char, 0x1F>(base, text(long_text)).ok())); });
    EXPECT_EQ(87u, (ruk::dll::guest_text<char, 0x20>(base, 0).error()));
}

TEST_F(GuestArgs, AThunkReadsNamesAndTextsBeforeTheCall)
{
    auto* const probe = &ruk::dll::thunk<&_Probe, ruk::dll::call_convention::stdcall_convention, "test", "Probe">;
    auto run = [&](uint32_t name, uint32_t text_address) {
        const uint32_t esp = guest(block + 0xE00);
        const uint32_t words[] = {0x00401234, name, text_address, 0x77};
        std::memcpy(block + 0xE00, words, sizeof words);
        cpu.esp = esp;
        cpu.ebp = esp;
        uint32_t popped = 0;
        captured([&] { popped = probe(&cpu, base, esp); });
        EXPECT_EQ(16u, popped);
        EXPECT_EQ(0x77u, g_seen.last);
        return cpu.eax;
    };
    EXPECT_EQ(0x1234u, run(0x1234, wtext(u"short")));
    EXPECT_TRUE(g_seen.name_is_id);
    EXPECT_TRUE(g_seen.text_ok);
    EXPECT_EQ(u"short", g_seen.text);
    const uint32_t name = text("Class");
    EXPECT_EQ(name, run(name, wtext(u"too long a text")));
    EXPECT_FALSE(g_seen.name_is_id);
    EXPECT_EQ("Class", g_seen.name);
    EXPECT_FALSE(g_seen.text_ok); // more than 8 units
    EXPECT_TRUE(g_seen.text.empty());
    run(name, uncommitted);
    EXPECT_FALSE(g_seen.text_ok);
}

} // namespace
