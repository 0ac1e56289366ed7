// msvcr100.dll and msvcr100d.dll: one table of 33 exports under both names, the command line
// each module publishes, the bound exports, and the initialiser tables run on a guest thread.
#include "kernel32_test_support.h"

#include "dll/msvcr100/msvcr100.h"
#include "vm/i18n.h"
#include "vm/module.h"
#include "vm/module_builtin.h"
#include "vm/call.h"
#include "vm/codegen/codegen.h"
#include "vm/thunk_registry.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace kernel32_test;

namespace {

// Checks the C runtime module at three levels: its descriptors and export table, its entry points,
// and the exports themselves. Simple exports are called straight from their table row on a
// hand-built guest stack. The initialiser walkers are called as host functions on a guest thread,
// because they in turn call guest code. Guest strings, tables and the stack share the fixture's
// one scratch block, so their offsets must not overlap.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

namespace msvcr100 = ruk::dll::msvcr100;

// Counts calls of both initialisers below, so a test must reset it before each walk it wants to
// measure from zero.
uint32_t g_init_calls;
// The return value is the number of stack bytes popped, here just the return address; the
// initialiser's own result travels in eax.
uint32_t init_zero(cpu_context* cpu, uint8_t*, uint32_t)
{
    ++g_init_calls;
    cpu->eax = 0;
    return 4;
}
uint32_t init_fails(cpu_context* cpu, uint8_t*, uint32_t)
{
    ++g_init_calls;
    cpu->eax = 7;
    return 4;
}

class Msvcr100 : public Kernel32Fixture {
protected:
    Msvcr100() : Kernel32Fixture(0x4000) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        captured([] { ASSERT_EQ(0, ruk::dll::register_msvcr100_module()); });
    }
    const char* at(uint32_t offset) { return reinterpret_cast<const char*>(block + offset); }

    const builtin_module_descriptor* descriptor(bool debug)
    {
        return win32_get_builtin(debug ? msvcr100::debug_module_id : msvcr100::module_id);
    }
    // Finds the row by name, lays out a return address followed by the argument words at block +
    // 0xE00, and calls the host function directly. Returns eax.
    uint32_t call_row(const char* name, const std::vector<uint32_t>& words)
    {
        const export_row* row = descriptor(false)->table;
        while (row->export_name != nullptr && std::strcmp(row->export_name, name) != 0) {
            ++row;
        }
        EXPECT_NE(nullptr, row->function) << name;
        uint32_t esp = guest(block + 0xE00);
        cpu_write_u32(&cpu, esp, 0x00401234);
        for (size_t i = 0; i < words.size(); ++i) {
            cpu_write_u32(&cpu, esp + 4 + 4 * static_cast<uint32_t>(i), words[i]);
        }
        cpu.esp = esp;
        cpu.ebp = esp;
        // These exports are cdecl: whatever the number of arguments, only the 4-byte return
        // address is popped and the caller removes the rest.
        EXPECT_EQ(4u, row->function(&cpu, base, esp)) << name;
        return cpu.eax;
    }
};

TEST_F(Msvcr100, BothNamesShareOneTableOfThirtyThreeExports)
{
    ASSERT_NE(nullptr, descriptor(false));
    ASSERT_NE(nullptr, descriptor(true));
    EXPECT_EQ(std::u16string(u"msvcr100.dll"), descriptor(false)->name);
    EXPECT_EQ(std::u16string(u"msvcr100d.dll"), descriptor(true)->name);
    EXPECT_EQ(descriptor(false)->table, descriptor(true)->table);
    std::vector<std::string> bound;
    uint32_t rows = 0;
    for (const export_row* row = descriptor(false)->table; row->export_name != nullptr; ++row, ++rows) {
        EXPECT_STREQ("msvcr100", row->dll_name) << row->export_name;
        if (row->function != nullptr) {
            bound.emplace_back(row->export_name);
        }
    }
    EXPECT_EQ(33u, rows);
    EXPECT_EQ((std::vector<std::string>{"_CrtSetCheckCount", "_initterm", "_initterm_e", "_ismbblead", "exit",
                                        "sprintf", "strlen"}),
              bound);
}

TEST_F(Msvcr100, EachModulePublishesItsOwnCopyOfTheCommandLine)
{
    // The command line has to be set before the entry points run with reason 1, since that is when
    // they publish it.
    process_set_command_lines(process, "game.exe -x", u"game.exe -x");
    uint32_t published[2] = {};
    for (bool debug : {false, true}) {
        module_context* module = nullptr;
        captured([&] {
            module = module_create_builtin(process_get_heap(process), descriptor(debug), base, nullptr, nullptr, nullptr);
        });
        ASSERT_NE(nullptr, module);
        auto entry = debug ? msvcr100::msvcr100d_module_entry : msvcr100::msvcr100_module_entry;
        auto* acmdln = static_cast<uint8_t*>(module_get_proc_host(module, "_acmdln"));
        ASSERT_NE(nullptr, acmdln);
        // Cleared first so that the call with reason 2 (thread attach) can be shown to leave the
        // variable untouched.
        std::memset(acmdln, 0, 4);
        EXPECT_EQ(0, entry(thread, module, 2));
        EXPECT_EQ(0u, cpu_read_u32(&cpu, guest(acmdln)));
        ASSERT_EQ(0, entry(thread, module, 1));
        // The variable holds a guest address, not the text, so it is translated to a host pointer
        // before the string is compared.
        std::memcpy(&published[debug], acmdln, 4);
        EXPECT_STREQ("game.exe -x", static_cast<const char*>(guest_to_host(base, published[debug])));
    }
    // Equal text at different addresses proves that each module has its own copy.
    EXPECT_NE(published[0], published[1]);
}

TEST_F(Msvcr100, BoundExports)
{
    std::string log;
    log = captured([&] { EXPECT_EQ(0xFFFFFFFFu, call_row("_CrtSetCheckCount", {5})); });
    EXPECT_TRUE(contains(log, "__CrtSetCheckCount: [STUB] return -1\n")) << log;

    // Five bytes take in the terminating zero of the four-character format.
    std::memcpy(block + 64, "n=%d", 5);
    EXPECT_EQ(4u, call_row("sprintf", {guest(block + 128), guest(block + 64), 42}));
    EXPECT_STREQ("n=42", at(128));
    // Measures the string that sprintf has just written, so it must follow that call.
    EXPECT_EQ(4u, call_row("strlen", {guest(block + 128)}));

    // The code page outlives the call that selects it, so the current one is saved here and put
    // back at the end. 0x82 is a lead byte in code page 932 but an ordinary character in 1252.
    const uint32_t code_page = i18n_get_code_page();
    i18n_select_code_page(932);
    EXPECT_NE(0u, call_row("_ismbblead", {0x82}));
    EXPECT_EQ(0u, call_row("_ismbblead", {0x41}));
    i18n_select_code_page(1252);
    EXPECT_EQ(0u, call_row("_ismbblead", {0x82}));
    i18n_select_code_page(code_page);
}

TEST_F(Msvcr100, InitializerTablesRun)
{
    const uint32_t zero = thread_test::make_block(process, init_zero, "init_zero");
    const uint32_t fails = thread_test::make_block(process, init_fails, "init_fails");
    const uint32_t table[] = {zero, 0, zero, fails, zero};
    std::memcpy(block + 256, table, sizeof table);
    const uint32_t begin = guest(block + 256);
    run_on_guest_thread([&] {
        g_init_calls = 0;
        // The end address is exclusive: 12 bytes cover three entries, and the null one in the
        // middle is skipped, which leaves two calls.
        EXPECT_EQ(0, msvcr100::__initterm(begin, begin + 12));
        EXPECT_EQ(2u, g_init_calls);
        // With an end of 0, below the start, nothing runs and the count stays at 2.
        EXPECT_EQ(0, msvcr100::__initterm(begin, 0));
        EXPECT_EQ(2u, g_init_calls);
        // _initterm_e ends at the first initialiser that fails and returns its result.
        g_init_calls = 0;
        // 20 bytes cover all five entries: two succeed, the fourth returns 7, and the fifth is not
        // reached, hence three calls.
        EXPECT_EQ(7, msvcr100::__initterm_e(begin, begin + 20));
        EXPECT_EQ(3u, g_init_calls);
        g_init_calls = 0;
        EXPECT_EQ(0, msvcr100::__initterm_e(begin, begin + 12));
        EXPECT_EQ(2u, g_init_calls);
    });
}

} // namespace
