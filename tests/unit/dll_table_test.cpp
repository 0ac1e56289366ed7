// The built-in DLL table and the registry of built-in module descriptors: 41 rows in their
// order, 47 descriptors registered at start-up, lookups by name, the 64-descriptor limit,
// and a refused registration that stops the walk.
#include "dll/dll.h"
#include "dll/dll_module.h"
#include "vm/win32/builtin_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ruk::vm;

namespace {

// Compares the table of built-in modules, and the registry it fills, with lists written out here.
// dll_register_builtins walks the 41 rows and calls each row's function until one fails; a
// function hands one or more descriptors to win32_register_builtin, which numbers them in order of
// arrival. Six descriptors have no row of their own: msvcr100d.dll comes with msvcr100.dll, and
// five mci modules come with winmm.dll, hence 47. Moving a row changes module ids, so both lists
// must follow.
const char* const table_order[] = {
    "advapi32.dll", "avifil32.dll", "bcrypt.dll",   "comctl32.dll", "comdlg32.dll", "d3d8.dll",     "d3d9.dll",
    "d3drm.dll",    "d3dx9_32.dll", "ddraw.dll",    "dinput.dll",   "dinput8.dll",  "dsound.dll",   "gdi32.dll",
    "imagehlp.dll", "imm32.dll",    "kernel32.dll", "mpr.dll",      "lz32.dll",     "msacm32.dll",  "msdmo.dll",
    "msimg32.dll",  "msvcr100.dll", "msvcrt.dll",   "msvfw32.dll",  "ole32.dll",    "oleaut32.dll", "oledlg.dll",
    "olepro32.dll", "quartz.dll",   "shell32.dll",  "shlwapi.dll",  "url.dll",      "user32.dll",   "version.dll",
    "wbemprox.dll", "wininet.dll",  "winmm.dll",    "winspool.drv", "ws2_32.dll",   "wsock32.dll",
};

// Module ids 0 to 46 after start-up.
const char16_t* const registration_order[] = {
    u"advapi32.dll", u"avifil32.dll", u"bcrypt.dll",   u"comctl32.dll", u"comdlg32.dll",  u"d3d8.dll",
    u"d3d9.dll",     u"d3drm.dll",    u"d3dx9_32.dll", u"ddraw.dll",    u"dinput.dll",    u"dinput8.dll",
    u"dsound.dll",   u"gdi32.dll",    u"imagehlp.dll", u"imm32.dll",    u"kernel32.dll",  u"mpr.dll",
    u"lz32.dll",     u"msacm32.dll",  u"msdmo.dll",    u"msimg32.dll",  u"msvcr100.dll",  u"msvcr100d.dll",
    u"msvcrt.dll",   u"msvfw32.dll",  u"ole32.dll",    u"oleaut32.dll", u"oledlg.dll",    u"olepro32.dll",
    u"quartz.dll",   u"shell32.dll",  u"shlwapi.dll",  u"url.dll",      u"user32.dll",    u"version.dll",
    u"wbemprox.dll", u"wininet.dll",  u"winmm.dll",    u"mciavi32.dll", u"mcicda.dll",    u"mciqtz32.dll",
    u"mciseq.dll",   u"mciwave.dll",  u"winspool.drv", u"ws2_32.dll",   u"wsock32.dll",
};

// A list of just the end row is enough for a descriptor. The filler takes up registry slots and is
// registered many times under one name, which the registry accepts.
const export_row filler_rows[] = {EXPORT_END(filler)};
const builtin_module_descriptor filler = {u"filler.dll", ruk::dll::module_entry_default, 0, nullptr,
                                          sizeof filler_rows, filler_rows};

// gtest allows one stderr capture at a time, so calls to this must not be nested, and prefill uses
// it too. An ASSERT inside the body leaves just the lambda; the test itself goes on.
std::string captured(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Makes EXPECT_EQ compare the text, where two char16_t pointers would be compared by address. Null
// becomes "(none)", as a string cannot be built from a null pointer.
std::u16string wide(const char16_t* text)
{
    return text != nullptr ? std::u16string(text) : std::u16string(u"(none)");
}

// The registry is global to the test program, so it is emptied before each test and again
// afterwards for whatever test runs next.
class DllTable : public testing::Test {
protected:
    void SetUp() override { win32_reset_builtins(); }
    void TearDown() override { win32_reset_builtins(); }

    void prefill(uint32_t count)
    {
        captured([&] {
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t id = 0;
                ASSERT_EQ(0, win32_register_builtin(&filler, &id));
            }
        });
    }
};

} // namespace

TEST_F(DllTable, FortyOneRowsInOrder)
{
    // table_order has 41 entries and the loop below runs to DLL_TABLE_SIZE, so a longer table must
    // stop the build here instead of reading past the list.
    static_assert(DLL_TABLE_SIZE == 41);
    for (uint32_t i = 0; i < DLL_TABLE_SIZE; ++i) {
        EXPECT_STREQ(table_order[i], dll_builtin_table[i].file_name) << i;
        EXPECT_NE(nullptr, dll_builtin_table[i].register_module) << i;
    }
}

TEST_F(DllTable, StartUpRegistersFortySevenDescriptorsInOrder)
{
    std::string log = captured([] { EXPECT_EQ(0, dll_register_builtins()); });
    ASSERT_EQ(47u, win32_get_builtin_count());
    EXPECT_EQ(47u, count_of(log, "Registered built-in module: ")) << log;
    EXPECT_NE(std::string::npos, log.find("Registered built-in module: winspool.drv\n")) << log;
    for (uint32_t id = 0; id < 47; ++id) {
        EXPECT_EQ(wide(registration_order[id]), wide(win32_get_builtin(id)->name)) << id;
    }
    EXPECT_EQ(nullptr, win32_get_builtin(47));
}

TEST_F(DllTable, DescriptorsCarryVersionsAndDependencies)
{
    captured([] { dll_register_builtins(); });
    struct expectation {
        const char16_t* name;
        uint64_t version;
        std::vector<std::u16string> dependencies;
    };
    // The version number sits in the top 16 of the 64 bits: 7 << 48 is 0x0007000000000000.
    const expectation cases[] = {
        {u"kernel32.dll", 0, {}},
        {u"user32.dll", 0, {u"gdi32.dll"}},
        {u"dinput.dll", uint64_t{7} << 48, {}},
        {u"d3d8.dll", uint64_t{8} << 48, {}},
        {u"quartz.dll", uint64_t{9} << 48, {}},
        {u"msvfw32.dll", 0, {u"user32.dll", u"winmm.dll"}},
        {u"mciqtz32.dll", 0, {u"kernel32.dll", u"ole32.dll", u"quartz.dll", u"user32.dll", u"winmm.dll"}},
    };
    for (const expectation& c : cases) {
        const builtin_module_descriptor* descriptor = win32_find_builtin(c.name);
        ASSERT_NE(nullptr, descriptor);
        EXPECT_EQ(c.version, descriptor->version);
        std::vector<std::u16string> found;
        // The list ends with a null entry, and a null list pointer is accepted as well; either way
        // a module without dependencies leaves found empty.
        for (auto* d = descriptor->dependencies; d != nullptr && *d != nullptr; ++d) {
            found.emplace_back(*d);
        }
        EXPECT_EQ(c.dependencies, found);
        // Every placeholder list is at least its end row, which names the module.
        ASSERT_GE(descriptor->table_size, 32u);
        EXPECT_EQ(0u, descriptor->table_size % 32);
        // table_size counts bytes at 32 per row, so the last row is at table_size / 32 - 1: for
        // 160 bytes that is row 4, and its null export_name marks the end.
        EXPECT_EQ(nullptr, descriptor->table[descriptor->table_size / 32 - 1].export_name);
    }
    // Both runtime variants share one table whose rows name the module "msvcr100".
    EXPECT_EQ(win32_find_builtin(u"msvcr100.dll")->table, win32_find_builtin(u"msvcr100d.dll")->table);
    EXPECT_STREQ("msvcr100", win32_find_builtin(u"msvcr100d.dll")->table[0].dll_name);
}

TEST_F(DllTable, FindIgnoresCaseButNeedsTheExtension)
{
    captured([] { dll_register_builtins(); });
    const builtin_module_descriptor* descriptor = win32_find_builtin(u"KERNEL32.DLL");
    ASSERT_NE(nullptr, descriptor);
    EXPECT_EQ(u"kernel32.dll", wide(descriptor->name));
    // No ".dll" is added to a bare name. The demo program below is not found because the start-up
    // walk does not register it.
    EXPECT_EQ(nullptr, win32_find_builtin(u"kernel32"));
    EXPECT_EQ(nullptr, win32_find_builtin(u"demo_aviplay.exe"));
}

TEST_F(DllTable, SixtyFifthRegistrationIsRefused)
{
    // Starts at 99 so that the 0 checked below must have been written by the call. With 63 more
    // fillers the registry holds 64, and the next call is the 65th.
    uint32_t id = 99;
    captured([&] { EXPECT_EQ(0, win32_register_builtin(&filler, &id)); });
    EXPECT_EQ(0u, id);
    prefill(63);
    std::string log = captured([&] { EXPECT_EQ(-1, win32_register_builtin(&filler, &id)); });
    EXPECT_NE(std::string::npos, log.find("Too many built-in modules\n")) << log;
    EXPECT_EQ(64u, win32_get_builtin_count());
}

TEST_F(DllTable, RefusalStopsTheWalk)
{
    struct refusal_case {
        uint32_t prefilled;    // descriptors registered before the walk
        const char* refused;   // the descriptor the registry refuses
        const char* row;       // the table row whose function failed
        const char16_t* first_missing; // registered by a later row
    };
    // 22 descriptors come before msvcr100.dll's row, 38 before winmm.dll's.
    const refusal_case cases[] = {
        {44, "msdmo.dll", "msdmo.dll", u"msimg32.dll"},
        {41, "msvcr100d.dll", "msvcr100.dll", u"msvcrt.dll"},
        {23, "mciqtz32.dll", "winmm.dll", u"winspool.drv"},
    };
    // In the second case 41 fillers leave 23 slots, which descriptors 0 to 22 take, msvcr100.dll
    // last. msvcr100d.dll is then refused, and the row fails although its first descriptor is in.
    // In the third case the 41 free slots end with mcicda.dll, so mciqtz32.dll is refused within
    // winmm.dll's row.
    for (const refusal_case& c : cases) {
        // SetUp ran once for the whole test, so each case has to empty the registry itself.
        win32_reset_builtins();
        prefill(c.prefilled);
        std::string log = captured([] { EXPECT_EQ(-1, dll_register_builtins()); });
        EXPECT_NE(std::string::npos, log.find(std::string("failed to register: ") + c.refused + "\n")) << log;
        EXPECT_NE(std::string::npos, log.find(std::string("failed to register \"") + c.row + "\"\n")) << log;
        // What was registered before the refusal stays; nothing is rolled back.
        EXPECT_EQ(64u, win32_get_builtin_count());
        EXPECT_EQ(nullptr, win32_find_builtin(c.first_missing));
        EXPECT_EQ(nullptr, win32_find_builtin(u"wsock32.dll"));
    }
}

TEST_F(DllTable, DemoProgramsRegisterOnDemand)
{
    uint32_t before = win32_get_builtin_count();
    captured([] {
        EXPECT_EQ(0, ruk::dll::register_demo_aviplay_module());
        EXPECT_EQ(0, ruk::dll::register_demo_quartz_module());
    });
    EXPECT_EQ(before + 2, win32_get_builtin_count());
    const builtin_module_descriptor* demo = win32_find_builtin(u"demo_aviplay.exe");
    ASSERT_NE(nullptr, demo);
    EXPECT_EQ(uint64_t{1} << 48, demo->version);
    EXPECT_STREQ("demo_main", demo->table[0].export_name);
    // Four functions and the end row make 5 rows of 32 bytes; the other program has two functions
    // and so 3 rows.
    EXPECT_EQ(5u * 32, demo->table_size);
    EXPECT_EQ(3u * 32, win32_find_builtin(u"demo_quartz.exe")->table_size);
    // Every row of both programs has its host function, in the programs' order.
    const struct {
        const char16_t* module;
        std::vector<std::string> rows;
    } programs[] = {
        {u"demo_aviplay.exe", {"demo_main", "window_proc", "video_thread_main", "audio_thread_main"}},
        {u"demo_quartz.exe", {"demo_main", "window_proc"}},
    };
    for (const auto& program : programs) {
        const builtin_module_descriptor* descriptor = win32_find_builtin(program.module);
        ASSERT_NE(nullptr, descriptor);
        for (size_t i = 0; i < program.rows.size(); ++i) {
            EXPECT_EQ(program.rows[i], descriptor->table[i].export_name);
            EXPECT_NE(nullptr, descriptor->table[i].function) << program.rows[i];
        }
    }
}
