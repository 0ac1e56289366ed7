// Queries of loaded modules: exports by name and ordinal (MinGW DLL and hand-made export
// tables with zero entries and forwarders), resources of a DLL built with the MinGW
// resource compiler, DllMain dispatch through the call bridge and built-in attach
// routines, and the diagnostic stop.
#include "thread_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/call.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "vm/module.h"

using namespace ruk::vm;
namespace libc = ruk::libc;

namespace {

// State shared by the tests below: the environment fills it once before the first test runs. The
// setup log is kept because the fixture, not the environment, reports a module that failed to
// load.
std::string g_root;
process_context* g_process = nullptr;
module_context* g_sample = nullptr;
module_context* g_resource = nullptr;
std::string g_setup_log;

// Answers each request with the same non-zero value and ignores its arguments, so loading the two
// DLLs does not depend on real implementations behind their imports.
int any_resolver(module_context*, void*, const char16_t*, uintptr_t)
{
    return 0x7000;
}

// Brings up the virtual machine and loads both DLLs once for the whole program. Tests that change
// a module build their own context instead of touching these shared ones.
class QueryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
        vm_state_reset();
        config_reset();
        ASSERT_EQ(memory_init(), 0);
        ASSERT_EQ(i18n_init(), 0);
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/module_query_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_root = pattern;
        const std::string base = g_root + "/app";
        std::filesystem::create_directories(base + "/.userdata");
        // The directory c under the base is the guest's drive C:, so a file copied to
        // /c/sample.dll is loaded below as c:\sample.dll.
        std::filesystem::create_directories(base + "/c");
        const std::string guest = std::string(PONDLE_BINARY_DIR) + "/tests/guest/";
        for (const char* name : {"sample.dll", "resource.dll"}) {
            std::filesystem::copy_file(guest + name, base + "/c/" + name);
        }
        ruk::platform::platform_set_paths_for_test(g_root.c_str(), base.c_str(), false, "");
        testing::internal::CaptureStderr();
        const int fs_result = fs_init(base.c_str());
        ASSERT_EQ(process_manager_init(), 0);
        g_process = process_create(0, u"query", nullptr, nullptr, nullptr);
        // A failure here is not asserted: the module pointers just stay null, the capture still
        // ends below, and the fixture's SetUp then fails with the collected log as its message.
        if (g_process != nullptr && fs_result == 0) {
            g_sample = module_load(process_get_heap(g_process), u"c:\\sample.dll", process_get_base(g_process), nullptr,
                                   any_resolver, nullptr, nullptr);
            g_resource = module_load(process_get_heap(g_process), u"c:\\resource.dll", process_get_base(g_process),
                                     nullptr, any_resolver, nullptr, nullptr);
        }
        g_setup_log = testing::internal::GetCapturedStderr();
    }

    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument instead of
        // throwing out of the teardown.
        std::filesystem::remove_all(g_root, ignored);
    }
};

// The initializer runs during static initialization, which registers the environment before the
// tests start. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const g_environment = testing::AddGlobalTestEnvironment(new QueryEnvironment);

// Runs the body and returns what it wrote to stderr. GoogleTest allows one stderr capture at a
// time, so a body must not start another one.
std::string capture(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

class ModuleQueryTest : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use both
    // modules without checking them for null.
    void SetUp() override
    {
        ASSERT_NE(g_sample, nullptr) << g_setup_log;
        ASSERT_NE(g_resource, nullptr) << g_setup_log;
    }
};

// ---------------------------------------------------------------------------------------
// Exports.

TEST_F(ModuleQueryTest, ExportsByNameAreCaseSensitive)
{
    const uint32_t base = module_get_image_base(g_sample);
    const uint32_t add = module_get_proc_address(g_sample, "add_numbers");
    const uint32_t add_stdcall = module_get_proc_address(g_sample, "add_numbers_stdcall");
    // Lookups give guest addresses with the image base already added, not offsets into the image,
    // so a valid result lies between the base and the end of the image.
    for (uint32_t address : {add, add_stdcall}) {
        EXPECT_GT(address, base);
        EXPECT_LT(address, base + module_get_image_size(g_sample));
    }
    EXPECT_NE(add, add_stdcall);

    // A failed lookup gives 0xFFFFFFFF as a guest address but nullptr as a host pointer; both log
    // the same message.
    std::string log = capture([&] { EXPECT_EQ(module_get_proc_address(g_sample, "ADD_NUMBERS"), 0xFFFFFFFFu); });
    EXPECT_NE(log.find("failed to get proc address of \"ADD_NUMBERS\" (@ SAMPLE.DLL)\n"), std::string::npos) << log;
    // "add_number" is a proper prefix of the exported "add_numbers", so this fails if names are
    // compared only up to the shorter length.
    log = capture([&] { EXPECT_EQ(module_get_proc_host(g_sample, "add_number"), nullptr); });
    EXPECT_NE(log.find("failed to get proc address of \"add_number\" (@ SAMPLE.DLL)\n"), std::string::npos) << log;
}

TEST_F(ModuleQueryTest, DataExportsAreReachedThroughTheirHostAddress)
{
    auto* counter = static_cast<int32_t*>(module_get_proc_host(g_sample, "sample_attach_count"));
    ASSERT_NE(counter, nullptr);
    // The host pointer and the guest address name the same byte: host address = process memory
    // base + guest address.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(counter),
              process_get_base(g_process) + module_get_proc_address(g_sample, "sample_attach_count"));
    EXPECT_EQ(*counter, 0); // no DllMain ran
}

TEST_F(ModuleQueryTest, OrdinalsCoverTheSameExportsAsTheNames)
{
    // Sets are compared because the test does not depend on which ordinal the linker gave to which
    // name.
    const std::set<uint32_t> by_name = {module_get_proc_address(g_sample, "add_numbers"),
                                        module_get_proc_address(g_sample, "add_numbers_stdcall"),
                                        module_get_proc_address(g_sample, "sample_attach_count")};
    std::set<uint32_t> by_ordinal;
    for (uint32_t ordinal = 1; ordinal <= 3; ++ordinal) {
        by_ordinal.insert(module_get_proc_by_ordinal(g_sample, ordinal));
    }
    EXPECT_EQ(by_name, by_ordinal);
    // 0 and 4 lie just outside the valid range 1 to 3. 0x80000001 has ordinal 1 in its low bits,
    // so it would wrongly succeed if the high bit were masked off.
    for (uint32_t ordinal : {0u, 4u, 0x80000001u}) {
        const std::string log =
            capture([&] { EXPECT_EQ(module_get_proc_by_ordinal(g_sample, ordinal), 0xFFFFFFFFu) << ordinal; });
        EXPECT_NE(log.find("failed to get proc address of ordinal #" + std::to_string(ordinal) + " (@ SAMPLE.DLL)\n"),
                  std::string::npos)
            << log;
    }
}

// A hand-made export table in the process heap: Base 5, four functions
// {0x1000, 0, forwarder, 0x1100}; names Alpha->0, Gone->1, Fwd->2, Gone->3, Loop->2.
class HandExports : public ModuleQueryTest {
protected:
    void SetUp() override
    {
        ModuleQueryTest::SetUp();
        image = static_cast<uint8_t*>(process_alloc(g_process, 0x2000));
        ASSERT_NE(image, nullptr);
        // Clearing the block makes the gaps between the tables, and the fields not written below,
        // read as zero.
        std::memset(image, 0, 0x2000);
        module = module_context_alloc();
        ASSERT_NE(module, nullptr);
        module->memory_base = process_get_base(g_process);
        module->image = image;
        module->image_size = 0x2000;
        // The image lives inside guest memory, so its guest base is its distance from the start of
        // that memory.
        module->image_base = static_cast<uint32_t>(image - module->memory_base);
        std::memcpy(module->name, u"HAND.DLL", sizeof u"HAND.DLL");
        pe_export_directory exports{};
        // With a base of 5, ordinal 5 is function index 0 and ordinal 8 is index 3.
        exports.base = 5;
        exports.number_of_functions = 4;
        exports.number_of_names = 4;
        // These are offsets from the start of the image. The 40-byte directory sits at 0x100,
        // followed by functions at 0x140, name pointers at 0x160, name indexes at 0x180 and
        // strings from 0x1A0.
        exports.address_of_functions = 0x140;
        exports.address_of_names = 0x160;
        exports.address_of_name_ordinals = 0x180;
        std::memcpy(image + 0x100, &exports, sizeof exports);
        // An entry that points inside the export directory's own range is a forwarder string, not
        // code. 0x1C0 falls within 0x100 to 0x1D0; 0x1000 and 0x1100 do not.
        const uint32_t functions[] = {0x1000, 0, 0x1C0, 0x1100};
        std::memcpy(image + 0x140, functions, sizeof functions);
        // Entries 1 and 3 share the string at 0x1A8, so "Gone" is listed twice: once with the zero
        // function at index 1 and once with 0x1100 at index 3.
        const uint32_t names[] = {0x1A0, 0x1A8, 0x1B0, 0x1A8};
        std::memcpy(image + 0x160, names, sizeof names);
        const uint16_t ordinals[] = {0, 1, 2, 3};
        std::memcpy(image + 0x180, ordinals, sizeof ordinals);
        std::strcpy(reinterpret_cast<char*>(image + 0x1A0), "Alpha");
        std::strcpy(reinterpret_cast<char*>(image + 0x1A8), "Gone");
        std::strcpy(reinterpret_cast<char*>(image + 0x1B0), "Fwd");
        std::strcpy(reinterpret_cast<char*>(image + 0x1C0), "OTHER.Thing");
        // Offset and size: the range ends at 0x1D0, just far enough to cover "OTHER.Thing", whose
        // 12 bytes end at 0x1CC.
        module->export_directory = {0x100, 0xD0};
    }
    void TearDown() override { module_context_free(module); }

    // Host view of the same bytes the module points to, so what a test writes here is seen by its
    // next lookup.
    uint8_t* image = nullptr;
    module_context* module = nullptr;
};

TEST_F(HandExports, ZeroEntriesAreSkippedByNameAndRefusedByOrdinal)
{
    const uint32_t base = module->image_base;
    EXPECT_EQ(module_get_proc_address(module, "Alpha"), base + 0x1000);
    EXPECT_EQ(module_get_proc_address(module, "Gone"), base + 0x1100); // the second "Gone"
    EXPECT_EQ(module_get_proc_by_ordinal(module, 5), base + 0x1000);
    EXPECT_EQ(module_get_proc_by_ordinal(module, 8), base + 0x1100);
    // Less the base of 5, ordinal 6 is index 1, which holds zero, and ordinal 9 is index 4, one
    // past the last of the four functions.
    for (uint32_t ordinal : {4u, 6u, 9u}) { // below Base, zero entry, Base + NumberOfFunctions
        const std::string log = capture([&] { EXPECT_EQ(module_get_proc_by_ordinal(module, ordinal), 0xFFFFFFFFu); });
        EXPECT_NE(log.find("failed to get proc address of ordinal #" + std::to_string(ordinal) + " (@ HAND.DLL)\n"),
                  std::string::npos)
            << log;
    }
}

TEST_F(HandExports, ForwardersAreNeverReturnedAsAddresses)
{
    // No process has a module OTHER loaded: refused, by name and by ordinal.
    std::string log = capture([&] { EXPECT_EQ(module_get_proc_address(module, "Fwd"), 0xFFFFFFFFu); });
    EXPECT_NE(log.find("failed to resolve forwarded export \"OTHER.Thing\" (@ HAND.DLL)\n"), std::string::npos) << log;
    // Ordinal 7 is index 2, the same forwarder that "Fwd" names.
    log = capture([&] { EXPECT_EQ(module_get_proc_by_ordinal(module, 7), 0xFFFFFFFFu); });
    EXPECT_NE(log.find("failed to resolve forwarded export"), std::string::npos) << log;

    // A forwarder string without a dot, or one running to the end of the image.
    std::strcpy(reinterpret_cast<char*>(image + 0x1C0), "NODOT");
    log = capture([&] { EXPECT_EQ(module_get_proc_address(module, "Fwd"), 0xFFFFFFFFu); });
    EXPECT_NE(log.find("invalid forwarded export \"NODOT\" (@ HAND.DLL)\n"), std::string::npos) << log;
    // Offset 0x148 is function index 2 (0x140 + 2 * 4). It now points at the last byte of the
    // image.
    const uint32_t last = 0x1FFF;
    std::memcpy(image + 0x148, &last, 4);
    // The directory is widened to end at 0x2000, so that 0x1FFF still counts as a forwarder and is
    // not returned as a code address.
    module->export_directory.size = 0x2000 - 0x100;
    // The last byte is not zero, so the string has no terminator inside the image. The expected
    // message therefore shows the offset and not the text.
    image[0x1FFF] = 'X';
    log = capture([&] { EXPECT_EQ(module_get_proc_address(module, "Fwd"), 0xFFFFFFFFu); });
    EXPECT_NE(log.find("invalid forwarded export at 0x00001fff (@ HAND.DLL)\n"), std::string::npos) << log;
}

TEST_F(HandExports, TablesBrokenAfterLoadAreRefusedWithoutReadingOutside)
{
    // Guest code may overwrite its export tables; lookups then fail cleanly.
    const uint32_t outside = 0x7FFFFFF0;
    // The name table now starts far beyond the 0x2000 bytes of the image, so even "Alpha", whose
    // string and function are intact, cannot be found.
    std::memcpy(image + 0x100 + offsetof(pe_export_directory, address_of_names), &outside, 4);
    std::string log = capture([&] { EXPECT_EQ(module_get_proc_address(module, "Alpha"), 0xFFFFFFFFu); });
    EXPECT_NE(log.find("failed to get proc address of \"Alpha\" (@ HAND.DLL)\n"), std::string::npos) << log;

    // Puts back the name table offset 0x160, written as little-endian bytes, so that the next step
    // breaks single entries only.
    std::memcpy(image + 0x100 + offsetof(pe_export_directory, address_of_names), "\x60\x01\x00\x00", 4);
    // Name entry 0 now points past the image end, so the search must step over it to reach the
    // later names.
    const uint32_t far_name = 0x3000;
    std::memcpy(image + 0x160, &far_name, 4);
    const uint16_t far_index = 50;
    // 0x182 is the function index of the first "Gone". 50 is outside the four functions, so that
    // entry must be passed over and the second "Gone" at index 3 gives 0x1100.
    std::memcpy(image + 0x182, &far_index, 2);
    EXPECT_EQ(module_get_proc_address(module, "Gone"), module->image_base + 0x1100); // first "Gone" skipped
    // 0x1FF0 + 40 is 0x2018, past the image end at 0x2000, so the directory header itself does not
    // fit.
    module->export_directory = {0x1FF0, 40};
    log = capture([&] { EXPECT_EQ(module_get_proc_by_ordinal(module, 5), 0xFFFFFFFFu); });
    EXPECT_NE(log.find("failed to get proc address of ordinal #5 (@ HAND.DLL)\n"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------------------
// Resources.

std::u16string wide(const char* text)
{
    std::u16string out;
    for (; *text != 0; ++text) {
        // The cast to unsigned char keeps bytes from 0x80 upwards from being sign-extended into
        // values such as 0xFFE9.
        out.push_back(static_cast<unsigned char>(*text));
    }
    return out;
}

// Reads one string of a string table block: a 16-bit length in characters, then the characters
// with no terminator. Moves the offset past it, so repeated calls walk the block. An empty string
// advances it by 2; "first string", with 12 characters, by 2 + 24 = 26. The size of the block is
// not checked, so the caller must stop within it.
std::u16string counted_string(const uint8_t* data, size_t* offset)
{
    uint16_t length;
    // Copied with memcpy because the data is a plain byte pointer with no promise of alignment.
    std::memcpy(&length, data + *offset, 2);
    std::u16string text(length, u'\0');
    std::memcpy(text.data(), data + *offset + 2, 2u * length);
    *offset += 2 + 2u * length;
    return text;
}

TEST_F(ModuleQueryTest, StringTableBlockTakesTheFirstLanguage)
{
    resource_entry entry{};
    // Type 6 is RT_STRING. String tables are stored in blocks of 16, and block 1 holds ids 0 to
    // 15.
    ASSERT_EQ(module_find_resource(g_resource, 6, 1, &entry), 0);
    ASSERT_NE(entry.data_entry, nullptr);
    EXPECT_EQ(entry.size, entry.data_entry->size);
    // The offset in the data entry counts from the start of the image, not from the start of the
    // resource directory.
    EXPECT_EQ(entry.data, module_get_image(g_resource) + entry.data_entry->offset_to_data);
    ASSERT_GE(entry.size, 2u);
    size_t offset = 0;
    // An id without a string still takes up a zero length word, so it has to be read to reach id
    // 1.
    EXPECT_EQ(counted_string(entry.data, &offset), u""); // id 0
    EXPECT_EQ(counted_string(entry.data, &offset), wide("first string")); // US English, not Japanese
    EXPECT_EQ(counted_string(entry.data, &offset), wide("second string"));
}

TEST_F(ModuleQueryTest, NamedTypesAndNamesMatchUpperCaseStoredNames)
{
    for (const char16_t* type : {u"MYDATA", u"mydata", u"MyData"}) {
        for (const char16_t* name : {u"BLOB", u"blob"}) {
            resource_entry entry{};
            // Type and name each take either an integer id or a pointer to a string in the same
            // argument, hence the casts.
            ASSERT_EQ(module_find_resource(g_resource, reinterpret_cast<uintptr_t>(type),
                                           reinterpret_cast<uintptr_t>(name), &entry),
                      0);
            // 14 characters of text plus the terminating zero, which the comparison below
            // includes.
            ASSERT_EQ(entry.size, 15u);
            EXPECT_EQ(std::memcmp(entry.data, "hello resource", 15), 0);
        }
    }
    resource_entry entry{};
    ASSERT_EQ(module_find_resource(g_resource, 10, 7, &entry), 0); // RT_RCDATA
    ASSERT_EQ(entry.size, 4u);
    EXPECT_EQ(std::memcmp(entry.data, "\x01\x02\x03\x04", 4), 0);
}

TEST_F(ModuleQueryTest, MissingResourcesFailSilently)
{
    // As in the lookup itself, each field holds either an id or the address of a string.
    struct Case {
        uintptr_t type;
        uintptr_t name;
    };
    const Case cases[] = {
        {6, 99},                                                              // no such name
        {99, 1},                                                              // no such type
        {reinterpret_cast<uintptr_t>(u"MYDAT"), reinterpret_cast<uintptr_t>(u"BLOB")}, // prefix only
        {reinterpret_cast<uintptr_t>(u"MYDATA"), reinterpret_cast<uintptr_t>(u"BLOBS")},
        {reinterpret_cast<uintptr_t>(u"MYDATA"), 1},                          // string vs id
    };
    for (const Case& c : cases) {
        resource_entry entry{};
        const std::string log = capture([&] {
            EXPECT_EQ(module_find_resource(g_resource, c.type, c.name, &entry), -1);
        });
        // An ordinary miss must leave the log empty, unlike the lookup in sample.dll below, which
        // reports that no resource was found.
        EXPECT_EQ(log, "");
    }
    const std::string log = capture([&] {
        resource_entry entry{};
        EXPECT_EQ(module_find_resource(g_sample, 6, 1, &entry), -1);
    });
    EXPECT_NE(log.find("no resource found\n"), std::string::npos) << log;
}

// A hand-made resource tree in the process heap: type "Ab" (stored as is, lower-case 'b')
// -> name 3 -> languages {0x409: subdirectory (no data), 0x411: data}.
TEST_F(ModuleQueryTest, HandMadeTreesFollowTheMatchingRules)
{
    // The tree uses the PE layout: a 16-byte directory header with the count of named entries at
    // +12 and of id entries at +14, then 8-byte entries. The helpers below write at offsets from
    // the image, while links inside the tree count from the root at 0x100, so root + 0x80 is
    // written at 0x180.
    auto* image = static_cast<uint8_t*>(process_alloc(g_process, 0x1000));
    ASSERT_NE(image, nullptr);
    std::memset(image, 0, 0x1000);
    module_context* module = module_context_alloc();
    ASSERT_NE(module, nullptr);
    module->memory_base = process_get_base(g_process);
    module->image = image;
    module->image_size = 0x1000;
    module->image_base = static_cast<uint32_t>(image - module->memory_base);
    module->resource_directory = {0x100, 0x200};
    auto put32 = [&](uint32_t at, uint32_t value) { std::memcpy(image + at, &value, 4); };
    auto put16 = [&](uint32_t at, uint16_t value) { std::memcpy(image + at, &value, 2); };
    // Root at 0x100: one named entry.
    put16(0x100 + 12, 1);
    // In the first word of an entry the high bit marks a name string instead of an id; in the
    // second word it marks a subdirectory instead of a data entry.
    put32(0x110, 0x80000000 | 0x80); // name string at root + 0x80
    put32(0x114, 0x80000000 | 0x20); // subdirectory at root + 0x20
    // The stored name is a length in characters followed by the characters, with no terminator.
    put16(0x180, 2);
    put16(0x182, u'A');
    put16(0x184, u'b');
    // Names at root + 0x20: id 3.
    put16(0x120 + 14, 1);
    put32(0x130, 3);
    put32(0x134, 0x80000000 | 0x40);
    // Languages at root + 0x40: 0x409 -> subdirectory, 0x411 -> data entry at root + 0x90.
    put16(0x140 + 14, 2);
    put32(0x150, 0x409);
    // The subdirectory at root + 0x60 is left all zero. The lookup must not settle on this first
    // language but go on to 0x411.
    put32(0x154, 0x80000000 | 0x60);
    put32(0x158, 0x411);
    put32(0x15C, 0x90);
    // Unlike the links in the tree, this offset counts from the start of the image.
    put32(0x190, 0x800); // data RVA
    put32(0x194, 3);
    std::memcpy(image + 0x800, "xyz", 3);

    resource_entry entry{};
    ASSERT_EQ(module_find_resource(module, reinterpret_cast<uintptr_t>(u"Ab"), 3, &entry), 0);
    EXPECT_EQ(entry.data, image + 0x800);
    EXPECT_EQ(entry.size, 3u);
    // "AB" does not find the stored lower-case 'b' ('B' is not 'b' nor 0x20 above it).
    EXPECT_EQ(module_find_resource(module, reinterpret_cast<uintptr_t>(u"AB"), 3, &entry), -1);

    // A data entry pointing past the image is refused.
    put32(0x194, 0x1000);
    EXPECT_EQ(module_find_resource(module, reinterpret_cast<uintptr_t>(u"Ab"), 3, &entry), -1);
    // A type entry that is no subdirectory fails the lookup.
    put32(0x194, 3);
    // Without the high bit the link to the names means a data entry, where the lookup needs
    // another directory level.
    put32(0x114, 0x20);
    EXPECT_EQ(module_find_resource(module, reinterpret_cast<uintptr_t>(u"Ab"), 3, &entry), -1);
    // Entry counts running past the image are refused, not read.
    put32(0x114, 0x80000000 | 0x20);
    // 0xFFFF entries of 8 bytes cannot fit in the image. The lookup must fail on the count
    // although the wanted id 3 is still the first entry.
    put16(0x120 + 14, 0xFFFF);
    EXPECT_EQ(module_find_resource(module, reinterpret_cast<uintptr_t>(u"Ab"), 3, &entry), -1);
    module_context_free(module);
}

// ---------------------------------------------------------------------------------------
// DllMain dispatch. Each body runs on a host-callback guest thread, whose CPU runs the
// thunk block standing in for the DLL's entry point.

struct DllMainCall {
    // In order: module handle, reason and reserved pointer, as DllMain receives them.
    uint32_t args[3];
};
std::vector<DllMainCall> g_calls;
uint32_t g_dllmain_result = 1;

// Stands in for a DLL's entry point: records its arguments and answers through eax. On entry esp
// points at the return address, so argument i is at esp + 4 + 4 * i. The result 16 is the number
// of stack bytes to drop: 4 for the return address and 12 for three stdcall arguments.
uint32_t fake_dllmain(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    DllMainCall call{};
    for (uint32_t i = 0; i < 3; ++i) {
        call.args[i] = cpu_read_u32(cpu, esp + 4 + 4 * i);
    }
    g_calls.push_back(call);
    cpu->eax = g_dllmain_result;
    return 16;
}

// Has no return statement because vm_raise_error does not come back.
uint32_t fatal_dllmain(cpu_context*, uint8_t*, uint32_t)
{
    vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to call %s.%s", "test", "DllMain");
}

// Gives each test its own guest thread and an empty module. A test picks the entry point with
// set_entry, then passes its body to run, which executes it on that thread.
class DllMainTest : public ModuleQueryTest {
protected:
    void SetUp() override
    {
        ModuleQueryTest::SetUp();
        // The recording variables are globals and outlive a test, so they are reset before each
        // one.
        g_calls.clear();
        g_dllmain_result = 1;
        thread = thread_create_host(g_process, trampoline, this, 0x10000, process_get_icache(g_process));
        ASSERT_NE(thread, nullptr);
        module = module_context_alloc();
        ASSERT_NE(module, nullptr);
        module->memory_base = process_get_base(g_process);
        // Lets thread attach and detach notices through; module_disable_thread_calls is tested
        // against this setting.
        module->thread_calls = 1;
    }
    void TearDown() override
    {
        module_context_free(module);
        // Empties the binding so that it does not go on pointing at this test's guest thread.
        thread_get_binding() = {nullptr, nullptr};
    }

    // The module's entry point becomes a thunk block running `function`.
    void set_entry(thunk_function function)
    {
        const uint32_t block = thread_test::make_block(g_process, function, "DllMain");
        ASSERT_NE(block, 0u);
        // The entry point is an offset from the image base, so the two must add up to the block's
        // address. 0x20 is used because an offset of zero means the module has no entry point.
        module->image_base = block - 0x20;
        module->entry_point = 0x20;
    }

    void run(std::function<void()> body)
    {
        // The body has to be stored before the thread starts, since the trampoline fetches it from
        // the fixture. Bodies capture locals by reference and the tests check results right after
        // run, so run must not return before the body has finished.
        work = std::move(body);
        thread_run(thread);
    }

    // Static because the thread takes a plain function and a data pointer; the data is the fixture
    // passed to thread_create_host.
    static uint32_t trampoline(void* data)
    {
        static_cast<DllMainTest*>(data)->work();
        return 0;
    }

    thread_context* thread = nullptr;
    module_context* module = nullptr;
    std::function<void()> work;
};

TEST_F(DllMainTest, FileModulesGetTheirEntryPointCalledWithStdcall)
{
    set_entry(fake_dllmain);
    run([&] {
        cpu_context* cpu = thread_get_cpu(thread);
        const uint32_t esp = cpu->esp;
        EXPECT_EQ(module_process_attach(module, thread), 0);
        // The call pushes three arguments and a return address, 16 bytes, and the fake entry point
        // removes 16, so esp must come back unchanged.
        EXPECT_EQ(cpu->esp, esp);
        EXPECT_EQ(module_thread_attach(module, thread), 0);
        EXPECT_EQ(module_thread_detach(module, thread), 0);
        EXPECT_EQ(module_process_detach(module, thread), 0);
        g_dllmain_result = 0;
        EXPECT_EQ(module_process_attach(module, thread), -1); // DllMain returned FALSE
    });
    // Asserted, not expected, because the loop below indexes an array of five reasons.
    ASSERT_EQ(g_calls.size(), 5u);
    // Process attach, thread attach, thread detach, process detach, then the second process attach
    // that is refused.
    const uint32_t reasons[] = {1, 2, 3, 0, 1};
    for (size_t i = 0; i < g_calls.size(); ++i) {
        EXPECT_EQ(g_calls[i].args[0], module->image_base);
        EXPECT_EQ(g_calls[i].args[1], reasons[i]);
        EXPECT_EQ(g_calls[i].args[2], 0u);
    }
}

TEST_F(DllMainTest, ThreadCallsStopAfterDisableThreadLibraryCalls)
{
    set_entry(fake_dllmain);
    module_disable_thread_calls(module);
    run([&] {
        // A suppressed thread notice counts as success, not as an error. Process detach is still
        // delivered, so exactly one call with reason 0 is recorded.
        EXPECT_EQ(module_thread_attach(module, thread), 0);
        EXPECT_EQ(module_thread_detach(module, thread), 0);
        EXPECT_EQ(module_process_detach(module, thread), 0);
    });
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].args[1], 0u);
}

TEST_F(DllMainTest, NoEntryPointMeansNoCall)
{
    set_entry(fake_dllmain);
    // The image base still leads near a working block, so a call made despite the zero offset
    // would not go unnoticed as plain success.
    module->entry_point = 0;
    run([&] { EXPECT_EQ(module_process_attach(module, thread), 0); });
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(DllMainTest, AFatalErrorDuringDllMainIsAFailure)
{
    set_entry(fatal_dllmain);
    run([&] {
        // Keeps the expected error text out of the test output; its content is not checked.
        testing::internal::CaptureStderr();
        // The fatal error must end inside the attach call and come back as -1, not unwind through
        // the test body.
        EXPECT_EQ(module_process_attach(module, thread), -1);
        testing::internal::GetCapturedStderr();
    });
    // Clears the state left by the fatal error, which later tests would otherwise inherit.
    vm_state_reset();
}

thread_context* g_attach_thread;
module_context* g_attach_module;
std::vector<uint32_t> g_attach_reasons;

// Built-in attach routine that records its arguments and deliberately leaves esp 0x40 lower, so
// the test can tell whether the caller restores it. It fails only for thread detach, which shows
// that its result is passed on.
int moving_attach(thread_context* thread, module_context* module, uint32_t reason)
{
    g_attach_thread = thread;
    g_attach_module = module;
    g_attach_reasons.push_back(reason);
    thread_get_cpu(thread)->esp -= 0x40;
    return reason == ruk::win32::DLL_THREAD_DETACH ? -1 : 0;
}

TEST_F(DllMainTest, BuiltInAttachRoutinesRunDirectlyAndKeepEsp)
{
    // A usable entry point is set as well, so calling it in place of the attach routine would show
    // up in g_calls.
    set_entry(fake_dllmain);
    module->attach = moving_attach;
    module->builtin = 1;
    // The fixture's SetUp does not clear this list, so the test does it itself.
    g_attach_reasons.clear();
    run([&] {
        cpu_context* cpu = thread_get_cpu(thread);
        const uint32_t esp = cpu->esp;
        EXPECT_EQ(module_process_attach(module, thread), 0);
        EXPECT_EQ(cpu->esp, esp);
        EXPECT_EQ(module_thread_detach(module, thread), -1);
        EXPECT_EQ(cpu->esp, esp);
    });
    EXPECT_TRUE(g_calls.empty()); // the entry point's block is not used
    EXPECT_EQ(g_attach_thread, thread);
    EXPECT_EQ(g_attach_module, module);
    EXPECT_EQ(g_attach_reasons, (std::vector<uint32_t>{1, 3}));
}

// ---------------------------------------------------------------------------------------
// The diagnostic stop.

uint32_t unused_function(cpu_context*, uint8_t*, uint32_t)
{
    // Only the return address would be dropped, as there are no arguments. The tests below need
    // just the function's address, for the block and for the expected message.
    return 4;
}

// Tests the stop by placing a call instruction in guest memory, pointing eip at it and checking
// which target the log names.
class ShutdownTest : public DllMainTest {
protected:
    // Writes "call [pointer]" (FF 15) at a heap address and points it at `target`.
    uint32_t call_through(uint32_t target, uint8_t opcode = 0xFF, uint8_t modrm = 0x15)
    {
        // The 16 bytes hold the opcode at 0, the ModRM byte at 1, the address of the pointer at 2
        // to 5 and the pointer itself at 8 to 11. The instruction refers to the pointer by guest
        // address, not by host address.
        uint8_t* base = process_get_base(g_process);
        auto* code = static_cast<uint8_t*>(process_alloc(g_process, 16));
        const uint32_t pointer = static_cast<uint32_t>(code + 8 - base);
        code[0] = opcode;
        code[1] = modrm;
        std::memcpy(code + 2, &pointer, 4);
        std::memcpy(code + 8, &target, 4);
        // The guest address of the instruction, which the tests hand to stop_at as eip.
        return static_cast<uint32_t>(code - base);
    }

    // Runs the shutdown call on the guest thread with the given eip and returns what it logged.
    // The message is checked in here because the reset after run would discard it.
    std::string stop_at(uint32_t eip)
    {
        std::string log;
        run([&] {
            cpu_context* cpu = thread_get_cpu(thread);
            cpu->eip = eip;
            vm_state_reset();
            testing::internal::CaptureStderr();
            // The stop ends by throwing. Catching it here lets the capture be closed and the log
            // be read.
            EXPECT_THROW(ruk_w32api_shutdown(cpu, process_get_base(g_process)), vm_fatal_exception);
            log = testing::internal::GetCapturedStderr();
            EXPECT_NE(std::string(vm_get_fatal_message()).find("Shutdown"), std::string::npos);
        });
        vm_state_reset();
        return log;
    }
};

TEST_F(ShutdownTest, NamesTheThunkBlockTheCallWentThrough)
{
    const uint32_t block = thread_test::make_block(g_process, unused_function, "Missing");
    const uint32_t eip = call_through(block);
    char expected[128];
    // The message shows the call's address, then the host function's address cut to its low 32
    // bits, hence the cast of a possibly 64-bit pointer.
    std::snprintf(expected, sizeof expected, "failed to call thunk block (%08x->%08x: test.Missing)\n", eip,
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&unused_function)));
    const std::string log = stop_at(eip);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(ShutdownTest, ABlockWithoutANameShowsItsOrdinal)
{
    const uint32_t block = thread_test::make_block(g_process, unused_function, "x");
    uint8_t* base = process_get_base(g_process);
    // Registers the same block again under another library and with a null name, so the message
    // must fall back on the ordinal.
    thunk_registry_add(base, block, thunk_entry{unused_function, "kernel32", nullptr});
    const uint16_t ordinal = 12;
    // The ordinal is read from the block itself, as 16 bits at offset 4, and not from the registry
    // entry.
    std::memcpy(base + block + 4, &ordinal, 2);
    const uint32_t eip = call_through(block);
    char expected[128];
    std::snprintf(expected, sizeof expected, "failed to call thunk block (%08x->%08x: kernel32.#12)\n", eip,
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&unused_function)));
    const std::string log = stop_at(eip);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(ShutdownTest, OtherTargetsAndInstructions)
{
    // Through a pointer to something that is no registered block.
    uint8_t* base = process_get_base(g_process);
    auto* fake = static_cast<uint8_t*>(process_alloc(g_process, 64));
    const uint32_t magic = THUNK_BLOCK_MAGIC;
    std::memcpy(fake, &magic, 4); // looks like a block, but the registry does not know it
    uint32_t eip = call_through(static_cast<uint32_t>(fake - base));
    char expected[64];
    // The address shown is that of the call instruction, not of the target it leads to.
    std::snprintf(expected, sizeof expected, "invalid EIP 0x%08x\n", eip);
    std::string log = stop_at(eip);
    EXPECT_NE(log.find(expected), std::string::npos) << log;

    // A pointer leading outside guest memory.
    eip = call_through(0xFFFFFFF0);
    std::snprintf(expected, sizeof expected, "invalid EIP 0x%08x\n", eip);
    log = stop_at(eip);
    EXPECT_NE(log.find(expected), std::string::npos) << log;

    // Not an indirect call through an absolute address: nothing is logged.
    log = stop_at(call_through(0, 0xFF, 0xD0)); // call eax
    EXPECT_EQ(log.find("thunk block"), std::string::npos) << log;
    EXPECT_EQ(log.find("invalid EIP"), std::string::npos) << log;
}

} // namespace
