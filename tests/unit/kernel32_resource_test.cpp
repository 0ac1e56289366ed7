// kernel32's resource exports on a process whose executable is the resource DLL built with
// the MinGW resource compiler and whose second module has no resources: integer and string
// ids in both widths, case rules, the language argument, HRSRC and loaded-resource
// addresses against the module service, sizes, and the failures.
#include "kernel32_test_support.h"

#include "vm/module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kernel32_test;

// Names the two guest files the environment has to provide. SetUp loads both from c:\.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(
    new GuestFilesEnvironment("kernel32_resource_test", {"resource.dll", "sample.dll"}));

// Standard Windows resource type ids. They are passed where a string pointer could stand, and the
// small value marks them as integers.
constexpr uint32_t RT_STRING = 6;
constexpr uint32_t RT_RCDATA = 10;

// Replaces the base fixture's process and thread with a pair of its own, whose main module is
// resource.dll and whose second module is sample.dll. Expected handles come from the module
// service, so the exports are compared with it and not with fixed addresses.
class Kernel32Resource : public Kernel32Fixture {
protected:
    Kernel32Resource() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        process = process_create(0, u"kernel32 resource test", nullptr, u"c:\\", nullptr);
        ASSERT_NE(nullptr, process);
        // Guest addresses are relative to the process's memory, so base has to follow the new
        // process before guest() or text() is used.
        base = process_get_base(process);
        ASSERT_NE(0u, win32_create_process_object(process, nullptr));
        thread = thread_create_host(process, no_body, nullptr, 0x4000, process_get_icache(process));
        ASSERT_NE(nullptr, thread);
        ASSERT_NE(0u, win32_create_thread_object(thread, process, nullptr));
        // Binds this host thread to the new process and thread, so calls from the tests act on
        // them and not on the pair the base fixture set up.
        thread_get_binding() = {process, thread};
        block = static_cast<uint8_t*>(process_alloc(process, 0x2000));
        ASSERT_NE(nullptr, block);
        // The helper CPU must read from the new process's memory too, since tests use it to read
        // resource data entries.
        cpu.membase = base;
        // The module pointers are checked after the capture, so the loader's log can be shown when
        // a load fails.
        std::string log = captured([&] {
            main = module_load(process_get_heap(process), u"c:\\resource.dll", base, nullptr, any_import, nullptr,
                               nullptr);
            plain = module_load(process_get_heap(process), u"c:\\sample.dll", base, nullptr, any_import, nullptr,
                                nullptr);
        });
        ASSERT_NE(nullptr, main) << log;
        ASSERT_NE(nullptr, plain) << log;
        // The main module is what a null hModule stands for. Both modules are also added to the
        // process's list, which lets an address inside an image be traced to its module.
        process_set_main_module(process, main);
        ASSERT_EQ(0, process_add_module(process, main));
        ASSERT_EQ(0, process_add_module(process, plain));
        main_base = module_get_image_base(main);
        plain_base = module_get_image_base(plain);
    }

    uint32_t api(const char* name, const std::vector<uint32_t>& words)
    {
        // An export removes its return address and its arguments, 4 bytes each: three arguments
        // give 16. A wrong count would unbalance the guest's stack.
        EXPECT_EQ(4 * (words.size() + 1), call(name, words)) << name;
        return cpu.eax;
    }
    // The caller chooses the offset, so two strings used in one call need separate places. The
    // tests use 0x100 and 0x180, which leaves 0x80 bytes for the first.
    uint32_t text(uint32_t offset, const std::string& value)
    {
        std::memcpy(block + offset, value.c_str(), value.size() + 1);
        return guest(block + offset);
    }
    uint32_t units(uint32_t offset, const std::u16string& value)
    {
        std::memcpy(block + offset, value.c_str(), 2 * (value.size() + 1));
        return guest(block + offset);
    }
    // The HRSRC the module service finds for host type and name values.
    uint32_t expected_hrsrc(uintptr_t type, uintptr_t name)
    {
        resource_entry entry{};
        if (module_find_resource(main, type, name, &entry) != 0) {
            return 0;
        }
        // An HRSRC is the guest address of the resource's data entry, so the host pointer found by
        // the service only has to be translated.
        return guest(entry.data_entry);
    }

    module_context* main = nullptr;
    module_context* plain = nullptr;
    uint32_t main_base = 0;
    uint32_t plain_base = 0;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(Kernel32Resource, StringIdsMatchUpperCaseStoredNamesInBothWidths)
{
    // Type and name go through uintptr_t because the service accepts either an integer id or a
    // host string pointer in the same argument.
    const uint32_t expected =
        expected_hrsrc(reinterpret_cast<uintptr_t>(u"MYDATA"), reinterpret_cast<uintptr_t>(u"BLOB"));
    ASSERT_NE(0u, expected);
    struct {
        const char* type;
        const char* name;
    } ansi[] = {{"MYDATA", "BLOB"}, {"mydata", "blob"}, {"MyData", "Blob"}};
    for (const auto& c : ansi) {
        SCOPED_TRACE(c.name);
        // The argument order differs between the exports: the plain form takes name, then type,
        // while the Ex form below takes type, then name.
        EXPECT_EQ(expected, api("FindResourceA", {0, text(0x100, c.name), text(0x180, c.type)}));
        EXPECT_EQ(expected, api("FindResourceExA", {main_base, text(0x180, c.type), text(0x100, c.name), 0}));
    }
    EXPECT_EQ(expected, api("FindResourceW", {0, units(0x100, u"blob"), units(0x180, u"MYDATA")}));
    // A module handle need not be the exact image base here; an address inside the image, such as
    // base + 0x10, finds the same module.
    EXPECT_EQ(expected, api("FindResourceExW", {main_base + 0x10, units(0x180, u"MyData"), units(0x100, u"blob"), 0}));

    // Loaded in place: the image base plus the data entry's offset.
    const uint32_t data = api("LoadResource", {0, expected});
    // The first word of a data entry is the data's offset from the image base.
    EXPECT_EQ(main_base + cpu_read_u32(&cpu, expected), data);
    // Locking returns the loaded address unchanged, since the data already lies in guest memory.
    EXPECT_EQ(data, api("LockResource", {data}));
    // "hello resource" has 14 characters, and the stored data includes the terminating zero.
    EXPECT_EQ(15u, api("SizeofResource", {0, expected}));
    EXPECT_EQ(15u, api("SizeofResource", {0x12345678, expected})); // the module is not read
    EXPECT_EQ(0, std::memcmp(base + data, "hello resource", 15));
}

TEST_F(Kernel32Resource, IntegerIdsAndTheFirstLanguage)
{
    const uint32_t rcdata = api("FindResourceA", {0, 7, RT_RCDATA});
    ASSERT_NE(0u, rcdata);
    EXPECT_EQ(4u, api("SizeofResource", {0, rcdata}));
    const uint32_t data = api("LoadResource", {main_base, rcdata});
    EXPECT_EQ(0, std::memcmp(base + data, "\x01\x02\x03\x04", 4));

    // The string table block exists in 0x409 and 0x411; any language asked gets the first.
    const uint32_t expected = expected_hrsrc(RT_STRING, 1);
    // The log splits the language into its low 10 bits and the rest: 0x0411 is primary 0x11 and
    // sublanguage 1. The request does not change which entry is returned.
    std::string log = captured([&] { EXPECT_EQ(expected, api("FindResourceExW", {0, RT_STRING, 1, 0x0411})); });
    EXPECT_TRUE(contains(log, "_FindResourceExW: [TODO] wLanguage=0x0411 (0x0011 - 0x01)\n")) << log;
    const uint32_t strings = api("LoadResource", {0, expected});
    // Block 1 holds ids 0 to 15: id 0 is empty, id 1 is "first string".
    const std::u16string first = u"first string";
    // Each string is a length word followed by its units. The empty id 0 takes 2 bytes and the
    // length of id 1 another 2, so the text starts at byte 4.
    EXPECT_EQ(0, std::memcmp(base + strings + 4, first.data(), 2 * first.size()));
    log = captured([&] { EXPECT_EQ(expected, api("FindResourceExA", {0, RT_STRING, 1, 0x0409})); });
    EXPECT_TRUE(contains(log, "wLanguage=0x0409 (0x0009 - 0x01)\n")) << log;
    // The plain form has no language argument, so it must not log one.
    log = captured([&] { EXPECT_EQ(expected, api("FindResourceW", {0, 1, RT_STRING})); });
    EXPECT_FALSE(contains(log, "wLanguage")) << log;
}

TEST_F(Kernel32Resource, MissingResourcesLeaveTheLastErrorAlone)
{
    // A text, when given, is used in place of the number beside it. The "#7" case shows that such
    // a name is compared as text: it does not find RT_RCDATA 7, which another test loads by its
    // number.
    struct {
        uint32_t type;
        const char* type_text;
        uint32_t name;
        const char* name_text;
        const char* line;
    } cases[] = {
        {99, nullptr, 1, nullptr, "failed to find resource (type=0x00000063, name=0x00000001)\n"},
        {RT_RCDATA, nullptr, 0, "#7", "failed to find resource (type=0x0000000a, name=\"#7\")\n"},
        {0, "NOPE", 1, nullptr, "failed to find resource (type=\"NOPE\", name=0x00000001)\n"},
        {0, "MYDATA", 0, "OTHER", "failed to find resource (type=\"MYDATA\", name=\"OTHER\")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const uint32_t type = c.type_text != nullptr ? text(0x180, c.type_text) : c.type;
        const uint32_t name = c.name_text != nullptr ? text(0x100, c.name_text) : c.name;
        // Sets a recognisable value first. Reading 1234 afterwards proves that the failed search
        // did not touch the last error.
        call("SetLastError", {1234});
        std::string log = captured([&] { EXPECT_EQ(0u, api("FindResourceA", {0, name, type})); });
        EXPECT_TRUE(contains(log, c.line)) << log;
        EXPECT_EQ(1234u, last_error());
    }
    // A module without a resource directory: two lines.
    std::string log = captured([&] { EXPECT_EQ(0u, api("FindResourceW", {plain_base, 1, RT_STRING})); });
    // The first line comes from the absent resource directory, the second is the same failure line
    // as in the cases above.
    EXPECT_TRUE(contains(log, "no resource found\n")) << log;
    EXPECT_TRUE(contains(log, "failed to find resource (type=0x00000006, name=0x00000001)\n")) << log;
    // An unreadable string argument fails.
    EXPECT_EQ(0u, api("FindResourceW", {0, outside(), RT_STRING}));
    // 998 is ERROR_NOACCESS. Unlike a search that finds nothing, a bad pointer does set the last
    // error.
    EXPECT_EQ(998u, last_error());
}

TEST_F(Kernel32Resource, HandlesAndModules)
{
    // A valid resource handle is needed first, so that the failures below come from the module
    // argument and not from this one.
    const uint32_t rcdata = api("FindResourceA", {0, 7, RT_RCDATA});
    ASSERT_NE(0u, rcdata);
    // The module named by hModule supplies the base.
    EXPECT_EQ(plain_base + cpu_read_u32(&cpu, rcdata), api("LoadResource", {plain_base + 0x20, rcdata}));
    // A null resource handle fails with 6 (ERROR_INVALID_HANDLE), although the null module itself
    // is acceptable.
    EXPECT_EQ(0u, api("LoadResource", {0, 0}));
    EXPECT_EQ(6u, last_error());
    EXPECT_EQ(0u, api("SizeofResource", {0, 0}));
    EXPECT_EQ(6u, last_error());
    std::string log = captured([&] { EXPECT_EQ(0u, api("FreeResource", {0x00401000})); });
    EXPECT_TRUE(contains(log, "_FreeResource: [STUB] return FALSE (hglbResource=0x00401000)\n")) << log;
    // The address is returned as given, even though it did not come from LoadResource.
    EXPECT_EQ(0x00401000u, api("LockResource", {0x00401000}));

    // An HMODULE inside no loaded module: no resource there (ERROR_RESOURCE_DATA_NOT_FOUND).
    const uint32_t nowhere = guest(block);
    // The text is 43 characters long with its eight hex digits and the newline, so it fits.
    char line[64];
    std::snprintf(line, sizeof line, "failed to find module (hModule=0x%08x)\n", nowhere);
    // The arguments after the module are ones that succeed with the right module, each in the
    // order its export expects.
    const std::vector<std::pair<const char*, std::vector<uint32_t>>> calls = {
        {"LoadResource", {nowhere, rcdata}},
        {"FindResourceExW", {nowhere, RT_RCDATA, 7, 0}},
        {"FindResourceA", {nowhere, 7, RT_RCDATA}},
    };
    for (const auto& [name, words] : calls) {
        log = captured([&] { EXPECT_EQ(0u, api(name, words)) << name; });
        EXPECT_TRUE(contains(log, line)) << log;
        EXPECT_EQ(1812u, last_error()) << name;
    }
}

} // namespace
