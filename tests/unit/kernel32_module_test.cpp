// kernel32's module API on a process whose executable and one DLL are MinGW-built images
// loaded from drive C: module handles by name and by NULL, file names into small buffers,
// exports by name, ordinal and inner address, LoadLibrary of a loaded module and its flag
// paths, FreeLibrary, DisableThreadLibraryCalls and GetProcessVersion.
#include "thread_test_support.h"

#include "dll/kernel32/kernel32.h"
#include "vm/module.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

using namespace ruk::vm;
namespace k32 = ruk::dll::kernel32;
using ruk::dll::guest_ptr;

namespace {

// Puts the same sample image on drive C under two names, so one build can serve both as the
// process's main module and as a separate DLL. The files have to be in place before any fixture's
// SetUp calls module_load on them.
class ModuleEnvironment : public thread_test::AppEnvironment {
public:
    ModuleEnvironment() : AppEnvironment("kernel32_module_test") {}

protected:
    void fill(const std::string& base) override
    {
        const std::string sample = std::string(PONDLE_BINARY_DIR) + "/tests/guest/sample.dll";
        // A failed ASSERT returns from fill at once, so a missing image is reported by its path
        // and not as an exception from copy_file.
        ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
        std::filesystem::copy_file(sample, base + "/c/sample.dll");
        std::filesystem::copy_file(sample, base + "/c/game.dll");
    }
};

// The initializer registers the environment before main runs, which is the variable's whole
// purpose. googletest takes ownership of the object and deletes it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new ModuleEnvironment);

// Runs body and returns what it wrote to stderr. googletest allows one stderr capture at a time,
// so calls must not nest. An exception leaving body would skip the line that ends the capture,
// which is why the tests put EXPECT_THROW inside the lambda.
std::string captured(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Entry function for the thread that SetUp creates. The tests call the kernel32 functions directly
// from the test runner's own thread, so this has no work to do.
uint32_t no_body(void*)
{
    return 0;
}

// Answers each import with the same value and ignores its arguments, so the two images load
// without a module that provides their imports. The tests compare export addresses but do not call
// them.
int any_import(module_context*, void*, const char16_t*, uintptr_t)
{
    return 0x7000;
}

// Builds a new process, thread and pair of loaded modules for each test, so a changed flag such as
// thread_calls or a leftover last error does not reach the next one.
class Kernel32Module : public testing::Test {
protected:
    void SetUp() override
    {
        vm_state_reset();
        ASSERT_EQ(0, process_manager_init());
        win32_objects_reset(nullptr);
        process = process_create(0, u"module test", nullptr, u"c:\\", nullptr);
        ASSERT_NE(nullptr, process);
        base = process_get_base(process);
        ASSERT_NE(0u, win32_create_process_object(process, nullptr));
        thread = thread_create_host(process, no_body, nullptr, 0x4000, process_get_icache(process));
        ASSERT_NE(nullptr, thread);
        ASSERT_NE(0u, win32_create_thread_object(thread, process, nullptr));
        // The kernel32 functions receive neither process nor thread as an argument and work on the
        // bound pair, so this must precede the first call to them. It is also why last_error can
        // read the code from this same thread.
        thread_get_binding() = {process, thread};
        // The load log is kept to be shown if a load fails. The null checks stand after the lambda
        // because an ASSERT inside it would leave just the lambda and let SetUp continue.
        std::string log = captured([&] {
            main_module = module_load(process_get_heap(process), u"c:\\game.dll", base, nullptr, any_import, nullptr,
                                      nullptr);
            sample = module_load(process_get_heap(process), u"c:\\sample.dll", base, nullptr, any_import, nullptr,
                                 nullptr);
        });
        ASSERT_NE(nullptr, main_module) << log;
        ASSERT_NE(nullptr, sample) << log;
        // This makes game.dll the answer for a NULL module name or handle. Both modules are also
        // added to the process's list, which gives the count of 2 that the LoadLibrary test
        // expects.
        process_set_main_module(process, main_module);
        ASSERT_EQ(0, process_add_module(process, main_module));
        ASSERT_EQ(0, process_add_module(process, sample));
        // The tests share this block by fixed offsets: narrow names below 0x400, one wide name at
        // 0x400, and output buffers at 0x800 and 0x900.
        block = static_cast<uint8_t*>(process_alloc(process, 0x1000));
        ASSERT_NE(nullptr, block);
    }
    // Clears the binding so that it does not keep pointing at this test's process and thread.
    void TearDown() override { thread_get_binding() = {nullptr, nullptr}; }

    uint32_t guest(const void* host) const { return host_to_guest(base, host); }
    // Copies a name into one of 16 slots of 0x40 bytes, used in turn. A name may have at most 63
    // characters plus its terminator, and the 17th call overwrites the first slot.
    guest_ptr<const char> text(const char* value)
    {
        char* place = reinterpret_cast<char*>(block + 0x40 * (next++ % 16));
        std::strcpy(place, value);
        return {base, guest(place)};
    }
    // There is one wide slot, so a second call replaces the first name. The longest name used, 256
    // characters, takes 514 bytes and ends at 0x602, below the output buffers.
    guest_ptr<const char16_t> wide(const std::u16string& value)
    {
        auto* place = reinterpret_cast<char16_t*>(block + 0x400);
        std::memcpy(place, value.c_str(), (value.size() + 1) * 2);
        return {base, guest(place)};
    }
    uint32_t last_error() const { return thread_get_last_error(thread); }

    process_context* process = nullptr;
    thread_context* thread = nullptr;
    uint8_t* base = nullptr;
    uint8_t* block = nullptr;
    module_context* main_module = nullptr;
    module_context* sample = nullptr;
    uint32_t next = 0;
};

} // namespace

TEST_F(Kernel32Module, ModuleHandlesByNameAndNull)
{
    const uint32_t game = module_get_image_base(main_module);
    const uint32_t dll = module_get_image_base(sample);
    ASSERT_NE(game, dll);
    EXPECT_EQ(game, k32::_GetModuleHandleA({}));
    EXPECT_EQ(game, k32::_GetModuleHandleW({}));
    for (const char* name : {"sample.dll", "SAMPLE.DLL", "sample", "Sample", "c:\\sample.dll"}) {
        EXPECT_EQ(dll, k32::_GetModuleHandleA(text(name))) << name;
    }
    EXPECT_EQ(dll, k32::_GetModuleHandleW(wide(u"sample")));
    // The value 42 is a marker: a failed lookup by name must leave the last error as it was.
    ruk::dll::set_last_error(42);
    std::string log;
    // The first two names are prefixes of a loaded name and must not match. Each pass overwrites
    // log, so the check below sees the message for "other".
    for (const char* name : {"samp", "sample.dl", "other"}) {
        log = captured([&] { EXPECT_EQ(0u, k32::_GetModuleHandleA(text(name))) << name; });
    }
    EXPECT_TRUE(contains(log, "failed to find module (lpModuleName=\"other\")")) << log;
    EXPECT_EQ(42u, last_error());
}

TEST_F(Kernel32Module, FileNameOfTheMainModuleAndTruncation)
{
    char* buffer = reinterpret_cast<char*>(block + 0x800);
    std::memset(buffer, '#', 64);
    const uint32_t dll = module_get_image_base(sample);
    EXPECT_EQ(11u, k32::_GetModuleFileNameA(0, {base, guest(buffer)}, 64));
    EXPECT_STREQ("c:\\game.dll", buffer);
    // An address inside the image identifies the module as well as its base does. The returned 13
    // counts the characters without the terminator.
    EXPECT_EQ(13u, k32::_GetModuleFileNameA(dll + 0x10, {base, guest(buffer)}, 64));
    EXPECT_STREQ("c:\\sample.dll", buffer);
    std::memset(buffer, '#', 64);
    ruk::dll::set_last_error(0);
    // With room for 5, four characters and a terminator are written and 4 is returned. The '#' at
    // index 5 shows that nothing went past the given size.
    EXPECT_EQ(4u, k32::_GetModuleFileNameA(dll, {base, guest(buffer)}, 5));
    EXPECT_STREQ("c:\\s", buffer);
    EXPECT_EQ('#', buffer[5]);
    EXPECT_EQ(122u, last_error());
    // A size of 0 writes nothing at all, so the 'c' from the call before is still there.
    EXPECT_EQ(0u, k32::_GetModuleFileNameA(dll, {base, guest(buffer)}, 0));
    EXPECT_EQ('c', buffer[0]);

    auto* wbuffer = reinterpret_cast<char16_t*>(block + 0x900);
    std::memset(wbuffer, 0x23, 128);
    EXPECT_EQ(13u, k32::_GetModuleFileNameW(dll, {base, guest(wbuffer)}, 64));
    EXPECT_EQ(std::u16string(u"c:\\sample.dll"), std::u16string(wbuffer));
    std::memset(wbuffer, 0x23, 128);
    // The wide form counts its size in characters, not bytes: 4 gives three characters plus a
    // terminator at index 3, and index 4 keeps its 0x2323 fill.
    EXPECT_EQ(3u, k32::_GetModuleFileNameW(dll, {base, guest(wbuffer)}, 4));
    EXPECT_EQ(std::u16string(u"c:\\"), std::u16string(wbuffer));
    EXPECT_EQ(0x2323, wbuffer[4]);

    captured([&] { EXPECT_THROW(k32::_GetModuleFileNameA(dll, {}, 10), vm_fatal_exception); });
    // An HMODULE of no loaded module: 0 with ERROR_MOD_NOT_FOUND, for both forms.
    ruk::dll::set_last_error(0);
    captured([&] { EXPECT_EQ(0u, k32::_GetModuleFileNameW(0x100, {base, guest(wbuffer)}, 10)); });
    EXPECT_EQ(126u, last_error());
    ruk::dll::set_last_error(0);
    captured([&] { EXPECT_EQ(0u, k32::_GetModuleFileNameA(0x100, {base, guest(wbuffer)}, 10)); });
    EXPECT_EQ(126u, last_error());
}

TEST_F(Kernel32Module, ExportsByNameOrdinalAndInnerAddress)
{
    const uint32_t dll = module_get_image_base(sample);
    // The second argument is a plain number: a value that fits in 16 bits is an ordinal, a larger
    // one the guest address of a name. That is why 0xFFFE below is logged as #65534.
    const uint32_t add = k32::_GetProcAddress(dll, text("add_numbers").address());
    EXPECT_NE(0u, add);
    EXPECT_EQ(add, module_get_proc_address(sample, "add_numbers"));
    EXPECT_EQ(add, k32::_GetProcAddress(dll + module_get_image_size(sample) / 2, text("add_numbers").address()));
    EXPECT_EQ(module_get_proc_by_ordinal(sample, 1), k32::_GetProcAddress(dll, 1));
    ruk::dll::set_last_error(0);
    std::string log = captured([&] { EXPECT_EQ(0u, k32::_GetProcAddress(dll, text("missing").address())); });
    EXPECT_TRUE(contains(log, "failed to get proc address of \"missing\"")) << log;
    EXPECT_EQ(1u, last_error());
    ruk::dll::set_last_error(0);
    log = captured([&] { EXPECT_EQ(0u, k32::_GetProcAddress(dll, 0xFFFE)); });
    EXPECT_TRUE(contains(log, "failed to get proc address of #65534")) << log;
    EXPECT_EQ(1u, last_error());
    ruk::dll::set_last_error(0);
    // Handle 0 fails without touching the last error, unlike the unknown handle 0x100 below, which
    // sets 126.
    EXPECT_EQ(0u, k32::_GetProcAddress(0, text("add_numbers").address()));
    EXPECT_EQ(0u, last_error());
    captured([&] { EXPECT_EQ(0u, k32::_GetProcAddress(0x100, 1)); });
    EXPECT_EQ(126u, last_error());
}

TEST_F(Kernel32Module, LoadLibraryOfALoadedModuleAndItsFlags)
{
    const uint32_t dll = module_get_image_base(sample);
    std::string log = captured([&] {
        EXPECT_EQ(dll, k32::_LoadLibraryA(text("sample")));
        EXPECT_EQ(dll, k32::_LoadLibraryA(text("SAMPLE.DLL")));
        EXPECT_EQ(dll, k32::_LoadLibraryExA(text("sample.dll"), 0, 0x8));
        EXPECT_EQ(dll, k32::_LoadLibraryW(wide(u"sample")));
    });
    // Four loads by different spellings returned the existing image and added no entry to the
    // module list.
    EXPECT_EQ(2u, process_get_module_count(process));
    ruk::dll::set_last_error(0);
    // With flag 0x2 the outcome depends on the file: a missing one returns 0 with error 2, while
    // the existing sample.dll stops the thread. The log names the W function because the A form
    // passes its call on to it.
    log = captured([&] { EXPECT_EQ(0u, k32::_LoadLibraryExA(text("missing.dll"), 0, 0x2)); });
    EXPECT_TRUE(contains(log, "_LoadLibraryExW: [TODO] lpFileName=\"missing.dll\", dwFlags=0x00000002")) << log;
    EXPECT_EQ(2u, last_error());
    captured([&] { EXPECT_THROW(k32::_LoadLibraryExA(text("sample.dll"), 0, 0x2), vm_fatal_exception); });
    // hFile is reserved: anything but NULL is an invalid parameter.
    ruk::dll::set_last_error(0);
    captured([&] { EXPECT_EQ(0u, k32::_LoadLibraryExA(text("sample.dll"), 4, 0)); });
    EXPECT_EQ(87u, last_error());
    // A name that cannot be read: no name, or a pointer into nothing.
    ruk::dll::set_last_error(0);
    captured([&] { EXPECT_EQ(0u, k32::_LoadLibraryA({})); });
    EXPECT_EQ(87u, last_error());
    captured([&] { EXPECT_EQ(0u, k32::_LoadLibraryA({base, 0x10})); });
    EXPECT_EQ(998u, last_error());
    // A name that does not fit the working buffer with ".dll" added is refused.
    log = captured([&] { EXPECT_EQ(0u, k32::_LoadLibraryW(wide(std::u16string(256, u'a')))); });
    EXPECT_TRUE(contains(log, "failed to load module")) << log;
}

TEST_F(Kernel32Module, FreeLibraryAndThreadCalls)
{
    const uint32_t dll = module_get_image_base(sample);
    // FreeLibrary returns FALSE even for a loaded module and unloads nothing, so the lookup by
    // name afterwards still finds it.
    std::string log = captured([&] { EXPECT_EQ(0u, k32::_FreeLibrary(dll)); });
    EXPECT_TRUE(contains(log, "_FreeLibrary: [STUB] return FALSE")) << log;
    EXPECT_EQ(dll, k32::_GetModuleHandleA(text("sample")));
    EXPECT_EQ(0u, k32::_FreeLibrary(0));
    EXPECT_EQ(126u, last_error());
    // The flag is checked before the call too, so the 0 afterwards is known to come from
    // DisableThreadLibraryCalls.
    EXPECT_EQ(1u, sample->thread_calls);
    EXPECT_EQ(1u, k32::_DisableThreadLibraryCalls(dll));
    EXPECT_EQ(0u, sample->thread_calls);
    ruk::dll::set_last_error(0);
    captured([&] { EXPECT_EQ(0u, k32::_DisableThreadLibraryCalls(0x100)); });
    EXPECT_EQ(126u, last_error());
    ruk::dll::set_last_error(0);
    captured([&] { EXPECT_EQ(0u, k32::_FreeLibrary(0x100)); });
    EXPECT_EQ(126u, last_error());
    EXPECT_EQ(module_get_os_version(main_module), k32::_GetProcessVersion(0));
    EXPECT_EQ(module_get_os_version(main_module), k32::_GetProcessVersion(process_get_id(process)));
    // Rules out that the two comparisons above matched merely because both sides were 0.
    EXPECT_NE(0u, k32::_GetProcessVersion(0));
}
