// Synthesised images of built-in modules: the bytes against the layout and the size
// formula, ordinals and sorted names, data exports, the DllMain block, the module record,
// dependencies, thunk calls through the run loop, and blocks the host never registered.
#include "export_table_support.h"

#include "dll/dll_module.h"
#include "vm/memory/heap.h"
#include "vm/thread.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

// ---------------------------------------------------------------------------------------
// Test DLLs.

uint32_t _Sum3(uint32_t a, uint32_t b, uint32_t c)
{
    // Each argument lands in its own decimal digit, so a swapped or lost argument shows in the
    // result: 1, 2, 3 gives 123 and 4, 5, 6 gives 456.
    return a * 100 + b * 10 + c;
}

int32_t _Diff2(int32_t a, int32_t b)
{
    // Subtraction depends on argument order and can go negative: 5 and 7 give -2, which the caller
    // sees in eax as 0xFFFFFFFE.
    return a - b;
}

bool g_forged_called = false;

// Has the shape of a host thunk function, so its address can be planted in a block's function
// field. It is in no export row, hence the flag turns true only if the run loop takes a function
// pointer from guest memory.
uint32_t forged_target(cpu_context* cpu, uint8_t*, uint32_t)
{
    g_forged_called = true;
    cpu->eax = 0x0BADF00D;
    return 4;
}

int g_demo_calls = 0;

// The counter proves that the call happened, and the result 3 proves that the return value reached
// eax.
uint32_t _demo_main()
{
    ++g_demo_calls;
    return 3;
}

// One row for each kind of call: callee removes the arguments, caller removes them, and no host
// function at all. Tests index these rows from 0 and expect their blocks in this order.
const export_row calc_rows[] = {
    EXPORT_STDCALL(calc, Sum3),
    EXPORT_CDECL(calc, Diff2),
    EXPORT_UNBOUND(calc, Missing),
    EXPORT_END(calc),
};
// Deliberately out of alphabetical order, so that row order (ordinals and blocks) and name order
// (the sorted name table) cannot be confused.
const export_row sorted_rows[] = {
    EXPORT_UNBOUND(sorted, Zeta),
    EXPORT_UNBOUND(sorted, Alpha),
    EXPORT_UNBOUND(sorted, Mid),
    EXPORT_END(sorted),
};
const export_row empty_rows[] = {EXPORT_END(empty)};
// B asks for ordinal 12 while its neighbours ask for none. C then continues at ordinal 2, not 13,
// because numbering of the other rows ignores the fixed one.
const export_row ordinal_rows[] = {
    EXPORT_UNBOUND(ords, A),
    EXPORT_UNBOUND_ORDINAL(ords, B, 12),
    EXPORT_UNBOUND(ords, C),
    EXPORT_END(ords),
};
// The 257 serves both as the size of the data and as the row's ordinal, which is why this small
// table ends up with 257 function slots.
const export_row data_rows[] = {
    EXPORT_UNBOUND(crt, exit),
    EXPORT_DATA(crt, _fmode, 257),
    EXPORT_END(crt),
};
// Ordinals start at 1, so 0 has no slot in the function table and the build has to refuse the row.
const export_row bad_rows[] = {
    EXPORT_UNBOUND_ORDINAL(bad, Zero, 0),
    EXPORT_END(bad),
};
// demo_main must stay the first row, since the entry point test compares against demo_rows[0].
const export_row demo_rows[] = {
    EXPORT_STDCALL(demo, demo_main),
    EXPORT_UNBOUND(demo, window_proc),
    EXPORT_END(demo),
};

// The list ends with a null pointer; without it a walk over the dependencies would run past the
// array.
const char16_t* const calc_dependencies[] = {u"first.dll", u"second.dll", nullptr};

// Only pointers are stored, so the name, rows and dependency list have to outlive the descriptor.
// The size is in bytes and includes the end row.
builtin_module_descriptor descriptor_of(const char16_t* name, const export_row* rows, size_t size,
                                        const char16_t* const* dependencies = nullptr, uint64_t version = 0)
{
    return builtin_module_descriptor{name, ruk::dll::module_entry_default, version, dependencies, size, rows};
}

// The argument must be a real array: with a pointer, sizeof would give the pointer's size instead
// of the table's. Use descriptor_of directly to pass dependencies, a version or a wrong size.
#define DESCRIPTOR(name, rows) descriptor_of(name, rows, sizeof rows)

// Resolver that records what it is asked and fails on a chosen name.
struct resolver_log {
    std::vector<std::u16string> names;
    std::vector<uintptr_t> symbols;
    module_context* importer = nullptr;
    // Null means that no name fails.
    const char16_t* fail_on = nullptr;
    // Kept as a plain number because a failed build returns no module from which the address could
    // be read afterwards.
    uint32_t entry_address = 0;
};

// The name is logged before the failure check, so the failing DLL is also in the log. Returning 0
// reports success, and -1 makes the build give up.
int recording_resolver(module_context* importer, void* context, const char16_t* dll_name, uintptr_t symbol)
{
    auto* log = static_cast<resolver_log*>(context);
    log->importer = importer;
    // The entry point is relative to the image base; the sum is the guest address under which its
    // block is looked up in the registry.
    log->entry_address = importer->image_base + importer->entry_point;
    log->names.emplace_back(dll_name);
    log->symbols.push_back(symbol);
    if (log->fail_on != nullptr && std::u16string(dll_name) == log->fail_on) {
        return -1;
    }
    return 0;
}

// Runs during static initialisation, before the tests start. GoogleTest takes ownership of the
// environment, so it must not be deleted here; the variable exists only to have the call made.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

class ModuleBuiltin : public ExportTableFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in the base fixture returns only from that function; the wrapper stops
        // this SetUp as well, so no test continues on a half-built guest.
        ASSERT_NO_FATAL_FAILURE(ExportTableFixture::SetUp());
        // Both globals are shared by all tests in the process, so a call made by an earlier test
        // must not count for the next.
        g_forged_called = false;
        g_demo_calls = 0;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------
// Image bytes.

TEST_F(ModuleBuiltin, RowsWithoutOrdinalsFollowRowOrderAndNamesAreSorted)
{
    // The descriptor is a named local because build takes its address.
    builtin_module_descriptor descriptor = DESCRIPTOR(u"sorted.dll", sorted_rows);
    module_context* module = build(&descriptor);
    ASSERT_NE(nullptr, module) << last_log;
    // L = 5 + 6 + 4, F = N = 3: S = 15 + 12 + 18 + 81 = 126, E = 0x1080, size = E + 32 + 96.
    const uint32_t e = 0x1080;
    EXPECT_EQ(0x5A4Du, u16(module, 0x00));
    EXPECT_EQ(0x100u, u32(module, 0x3C));
    EXPECT_EQ(0x4550u, u32(module, 0x100));
    EXPECT_EQ(e, u32(module, 0x128));
    EXPECT_EQ(module->image_base, u32(module, 0x134));
    EXPECT_EQ(0x1100u, u32(module, 0x150));
    EXPECT_EQ(0x100000u, u32(module, 0x160));
    EXPECT_EQ(0x1000u, u32(module, 0x178));
    EXPECT_EQ(126u, u32(module, 0x17C));
    // Every other header byte is 0.
    for (uint32_t offset = 0; offset < 0x1000; ++offset) {
        // These ranges match the fields checked above. The last one covers two 32-bit words, the
        // address and size of the export directory, so a new header field needs a new range here.
        bool field = offset < 2 || (offset >= 0x3C && offset < 0x40) || (offset >= 0x100 && offset < 0x104) ||
                     (offset >= 0x128 && offset < 0x12C) || (offset >= 0x134 && offset < 0x138) ||
                     (offset >= 0x150 && offset < 0x154) || (offset >= 0x160 && offset < 0x164) ||
                     (offset >= 0x178 && offset < 0x180);
        if (!field) {
            // Fatal on purpose: one misplaced field stops at its first byte instead of reporting a
            // failure for every byte that follows.
            ASSERT_EQ(0, module->image[offset]) << offset;
        }
    }
    // Export directory.
    EXPECT_EQ(0u, u32(module, 0x1000));
    EXPECT_EQ(0u, u32(module, 0x100C)); // Name
    EXPECT_EQ(1u, u32(module, 0x1010));
    EXPECT_EQ(3u, u32(module, 0x1014));
    EXPECT_EQ(3u, u32(module, 0x1018));
    // The directory takes 40 bytes (0x28), then the tables follow without gaps: three 4-byte
    // function slots end at 0x1034, three 4-byte name slots at 0x1040, and three 2-byte ordinals
    // at 0x1046, where the strings start.
    EXPECT_EQ(0x1028u, u32(module, 0x101C));
    EXPECT_EQ(0x1034u, u32(module, 0x1020));
    EXPECT_EQ(0x1040u, u32(module, 0x1024));
    // Ordinals 1 to 3 in row order; the entry point and the first block 32 bytes apart.
    EXPECT_EQ(e + 32, u32(module, 0x1028));
    EXPECT_EQ(e + 64, u32(module, 0x102C));
    EXPECT_EQ(e + 96, u32(module, 0x1030));
    using entry = std::pair<std::string, uint16_t>;
    // The numbers are zero-based slots in the function table, not ordinals: Zeta is the first row
    // and has ordinal 1, but its slot is 0. They must move along with the names during sorting.
    EXPECT_EQ((std::vector<entry>{{"Alpha", 1}, {"Mid", 2}, {"Zeta", 0}}), names(module));
    // The names follow the ordinal table, in the order they were added.
    EXPECT_EQ("Zeta", name_at(module, 0x1046));
    // Each string takes its length plus a terminator: Zeta uses 5 bytes, 0x1046 to 0x104A, and
    // Alpha 6, so Mid starts at 0x1051.
    EXPECT_EQ("Alpha", name_at(module, 0x104B));
    EXPECT_EQ("Mid", name_at(module, 0x1051));
    EXPECT_EQ(module->image_size, 0x1100u);
}

TEST_F(ModuleBuiltin, BlocksInGuestMemoryCarryNoHostPointers)
{
    builtin_module_descriptor descriptor = DESCRIPTOR(u"calc.dll", calc_rows);
    module_context* module = build(&descriptor);
    ASSERT_NE(nullptr, module) << last_log;
    const uint32_t e = module->entry_point;
    EXPECT_EQ(0u, e % 32);
    // Alignment must hold for the guest address as well as for the offset, which also requires an
    // aligned image base.
    EXPECT_EQ(0u, (module->image_base + e) % 32);
    for (uint32_t i = 0; i < 4; ++i) { // DllMain block, then the three rows
        thunk_block block;
        std::memcpy(&block, module->image + e + 32 * i, sizeof block);
        EXPECT_EQ(THUNK_BLOCK_MAGIC, block.kind) << i;
        // The DllMain block carries ordinal 0, whereas a row without a fixed ordinal keeps 0xFFFF;
        // the ordinal it was given appears only in the export tables.
        EXPECT_EQ(i == 0 ? 0 : 0xFFFF, block.ordinal) << i;
        EXPECT_EQ(0u, block.zero);
        // The two names and the function are zero in the image because guest code can read it; the
        // real values are looked up by address in the host registry below.
        EXPECT_EQ(0u, block.dll_name) << i;
        EXPECT_EQ(0u, block.export_name) << i;
        EXPECT_EQ(0u, block.function) << i;
    }
    // The host side knows every block.
    thunk_entry entry{};
    ASSERT_TRUE(thunk_registry_find(base, module->image_base + e, &entry));
    EXPECT_EQ(&thunk_builtin_dllmain, entry.function);
    EXPECT_STREQ("calc", entry.dll_name);
    EXPECT_STREQ("DllMain", entry.export_name);
    for (uint32_t i = 0; i < 3; ++i) {
        // Skips the DllMain block: row 0 is at e + 32, row 1 at e + 64 and row 2 at e + 96.
        ASSERT_TRUE(thunk_registry_find(base, module->image_base + e + 32 + 32 * i, &entry)) << i;
        EXPECT_EQ(calc_rows[i].function, entry.function) << i;
        EXPECT_STREQ(calc_rows[i].export_name, entry.export_name) << i;
        EXPECT_STREQ("calc", entry.dll_name) << i;
    }
    EXPECT_EQ(nullptr, entry.function); // Missing: unbound
    // DllMain is not an export.
    EXPECT_EQ(0u, export_address(module, "DllMain"));
}

TEST_F(ModuleBuiltin, EndRowOnlyGivesAnEmptyExportDirectory)
{
    builtin_module_descriptor descriptor = DESCRIPTOR(u"empty.dll", empty_rows);
    module_context* module = build(&descriptor);
    ASSERT_NE(nullptr, module) << last_log;
    // S = 81, E = 0x1060, size = E + 32.
    EXPECT_EQ(81u, u32(module, 0x17C));
    EXPECT_EQ(0x1060u, module->entry_point);
    EXPECT_EQ(0x1080u, u32(module, 0x150));
    EXPECT_EQ(0u, u32(module, 0x1014));
    EXPECT_EQ(0u, u32(module, 0x1018));
    // With no rows the three tables have zero length, so they all start at the same place,
    // directly after the 40-byte directory.
    EXPECT_EQ(0x1028u, u32(module, 0x101C));
    EXPECT_EQ(0x1028u, u32(module, 0x1020));
    EXPECT_EQ(0x1028u, u32(module, 0x1024));
    thunk_entry entry{};
    ASSERT_TRUE(thunk_registry_find(base, module->image_base + 0x1060, &entry));
    EXPECT_EQ(&thunk_builtin_dllmain, entry.function);
    EXPECT_STREQ("empty", entry.dll_name);
}

TEST_F(ModuleBuiltin, FixedOrdinalLeavesAGap)
{
    builtin_module_descriptor descriptor = DESCRIPTOR(u"ords.dll", ordinal_rows);
    module_context* module = build(&descriptor);
    ASSERT_NE(nullptr, module) << last_log;
    // F = 12, L = 6, N = 3: S = 6 + 48 + 18 + 81 = 153, E = 0x10A0.
    const uint32_t e = 0x10A0;
    EXPECT_EQ(e, module->entry_point);
    // The function table must reach the highest ordinal, 12, although there are three rows; this
    // is the 4 * 12 = 48 bytes in S.
    EXPECT_EQ(12u, u32(module, 0x1014));
    EXPECT_EQ(153u, module->export_directory.size);
    EXPECT_EQ(e + 32, u32(module, 0x1028 + 4 * 0));  // A
    // Blocks stay in row order while slots follow ordinals: C is the third row, so its block is at
    // e + 96, but its ordinal is 2 and its slot 1.
    EXPECT_EQ(e + 96, u32(module, 0x1028 + 4 * 1));  // C
    EXPECT_EQ(e + 64, u32(module, 0x1028 + 4 * 11)); // B at its ordinal
    for (uint32_t i = 2; i <= 10; ++i) {
        // Ordinals 3 to 11 belong to no row, and a zero slot marks them as not exported.
        EXPECT_EQ(0u, u32(module, 0x1028 + 4 * i)) << i;
    }
    using entry = std::pair<std::string, uint16_t>;
    EXPECT_EQ((std::vector<entry>{{"A", 0}, {"B", 11}, {"C", 1}}), names(module));
}

TEST_F(ModuleBuiltin, DataExportGetsAHeapBlockOfItsSize)
{
    builtin_module_descriptor descriptor = DESCRIPTOR(u"crt.dll", data_rows);
    module_context* module = build(&descriptor);
    ASSERT_NE(nullptr, module) << last_log;
    EXPECT_EQ(257u, u32(module, 0x1014)); // F is raised to the data size
    const uint32_t e = module->entry_point;
    EXPECT_EQ(e + 32, u32(module, 0x1028)); // exit
    uint32_t data = export_address(module, "_fmode");
    ASSERT_NE(0u, data);
    // The second row's place in the image is e + 64, but the export has to lead to the separate
    // heap block, which holds the variable itself.
    EXPECT_NE(module->image_base + e + 64, data);
    void* host = guest_to_host(base, data);
    EXPECT_EQ(257, heap_get_block_size(heap, host));
    EXPECT_TRUE(data < module->image_base || data >= module->image_base + module->image_size);
    // The data row's copy is no callable block.
    thunk_block copy;
    std::memcpy(&copy, module->image + e + 64, sizeof copy);
    EXPECT_EQ(THUNK_BLOCK_DATA, copy.kind);
    EXPECT_EQ(257, copy.ordinal);
    thunk_entry entry{};
    // Data must stay out of the registry; otherwise a jump to this address would be treated as a
    // call to a host function.
    EXPECT_FALSE(thunk_registry_find(base, module->image_base + e + 64, &entry));
}

TEST_F(ModuleBuiltin, MalformedTablesAreRefused)
{
    // The table has the size of two whole rows, but an end row stands where a named row is
    // expected.
    const export_row nameless_rows[] = {EXPORT_END(nameless), EXPORT_END(nameless)};
    struct refusal {
        builtin_module_descriptor descriptor;
        const char* message;
    };
    // The cases cover an ordinal of 0, a table without even an end row, a size that is not a whole
    // number of rows, and an end row before the last position.
    const refusal cases[] = {
        {DESCRIPTOR(u"bad.dll", bad_rows), "invalid ordinal: 0\n"},
        {descriptor_of(u"short.dll", empty_rows, 0), "invalid export table of \"short.dll\"\n"},
        {descriptor_of(u"odd.dll", empty_rows, 31), "invalid export table of \"odd.dll\"\n"},
        {DESCRIPTOR(u"nameless.dll", nameless_rows), "invalid export table of \"nameless.dll\"\n"},
    };
    for (const refusal& c : cases) {
        EXPECT_EQ(nullptr, build(&c.descriptor)) << c.message;
        EXPECT_NE(std::string::npos, last_log.find(c.message)) << last_log;
    }
}

TEST_F(ModuleBuiltin, RecordOfTheModule)
{
    // The version is a 64-bit value with 3 in its top 16 bits, so storing it in a narrower field
    // would lose it.
    builtin_module_descriptor descriptor = descriptor_of(u"calc.dll", calc_rows, sizeof calc_rows, nullptr,
                                                         uint64_t{3} << 48);
    int argument = 0;
    module_context* module = nullptr;
    last_log = captured([&] {
        // Called directly rather than through build in order to pass a loader argument. The null
        // resolver is enough because this descriptor has no dependencies.
        module = module_create_builtin(heap, &descriptor, base, &argument, nullptr, nullptr);
    });
    ASSERT_NE(nullptr, module) << last_log;
    EXPECT_EQ(MODULE_MAGIC, module->magic);
    // The record holds two spellings: an upper-case name and a path that keeps the descriptor's
    // case.
    EXPECT_EQ(std::u16string(u"CALC.DLL"), std::u16string(module->name));
    EXPECT_EQ(std::u16string(u"calc.dll"), std::u16string(module->path));
    EXPECT_EQ(1, module->builtin);
    EXPECT_EQ(uint64_t{3} << 48, module->version);
    // Compared by address: the record has to hand back the same pointer, and the value behind it
    // does not matter.
    EXPECT_EQ(&argument, module->loader_argument);
    EXPECT_EQ(base, module->memory_base);
    EXPECT_EQ(host_to_guest(base, module->image), module->image_base);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(module->image) % 4096); // a page-aligned large block
    EXPECT_EQ(ruk::dll::module_entry_default, module->attach);
    EXPECT_EQ(1u, module->thread_calls);
    EXPECT_EQ(0x100000u, module->stack_reserve);
    EXPECT_EQ(0x1000u, module->export_directory.rva);
    EXPECT_EQ(u32(module, 0x17C), module->export_directory.size);
    char expected[96];
    // The logged range includes its last byte, hence the - 1: an image of 0x1100 bytes at
    // 0x10000000 would end at 0x100010FF.
    std::snprintf(expected, sizeof expected, "Loaded built-in module: calc.dll -> 0x%08x-0x%08x\n",
                  module->image_base, module->image_base + module->image_size - 1);
    EXPECT_NE(std::string::npos, last_log.find(expected)) << last_log;
}

TEST_F(ModuleBuiltin, DependenciesAreLoadedInOrder)
{
    builtin_module_descriptor descriptor =
        descriptor_of(u"calc.dll", calc_rows, sizeof calc_rows, calc_dependencies);
    resolver_log log;
    module_context* module = build(&descriptor, recording_resolver, &log);
    ASSERT_NE(nullptr, module) << last_log;
    EXPECT_EQ((std::vector<std::u16string>{u"first.dll", u"second.dll"}), log.names);
    // A dependency is requested as a whole DLL, so the symbol passed to the resolver is 0.
    EXPECT_EQ((std::vector<uintptr_t>{0, 0}), log.symbols);
    EXPECT_EQ(module, log.importer);
}

TEST_F(ModuleBuiltin, FailedDependencyUndoesTheBuild)
{
    builtin_module_descriptor descriptor =
        descriptor_of(u"calc.dll", calc_rows, sizeof calc_rows, calc_dependencies);
    resolver_log log;
    log.fail_on = u"second.dll";
    EXPECT_EQ(nullptr, build(&descriptor, recording_resolver, &log));
    EXPECT_NE(std::string::npos, last_log.find("failed to resolve dependencies\n")) << last_log;
    // Shows that the resolver did run and saw a module. Without this check the lookup below could
    // pass merely because it searched for address 0.
    ASSERT_NE(0u, log.entry_address);
    thunk_entry entry{};
    // The failed build must leave no registration behind, or a later block at the same address
    // would meet a stale host function.
    EXPECT_FALSE(thunk_registry_find(base, log.entry_address, &entry));
}

TEST_F(ModuleBuiltin, DemoMainBecomesTheEntryPoint)
{
    builtin_module_descriptor descriptor = DESCRIPTOR(u"demo.exe", demo_rows);
    module_context* module = build(&descriptor);
    ASSERT_NE(nullptr, module) << last_log;
    thunk_entry entry{};
    ASSERT_TRUE(thunk_registry_find(base, module->image_base + module->entry_point, &entry));
    // The entry point normally belongs to the built-in DllMain thunk; a row exporting demo_main
    // takes its place.
    EXPECT_EQ(demo_rows[0].function, entry.function);
    EXPECT_STREQ("demo_main", entry.export_name);
    // Calling the entry point runs demo_main.
    run(module->image_base + module->entry_point, {});
    EXPECT_EQ(1, g_demo_calls);
    EXPECT_EQ(3u, cpu.eax);
}

TEST_F(ModuleBuiltin, EveryRegisteredPlaceholderBuilds)
{
    // The list of built-ins is global, so it is emptied first to make ids start at 0 and the count
    // exact, and again at the end for later tests.
    win32_reset_builtins();
    // A failed ASSERT inside the lambda leaves only the lambda. The count check on the next line
    // is what stops the test itself.
    captured([] { ASSERT_EQ(0, dll_register_builtins()); });
    ASSERT_EQ(47u, win32_get_builtin_count());
    for (uint32_t id = 0; id < 47; ++id) {
        const builtin_module_descriptor* descriptor = win32_get_builtin(id);
        resolver_log log;
        module_context* module = build(descriptor, recording_resolver, &log);
        ASSERT_NE(nullptr, module) << id << last_log;
        std::vector<std::u16string> expected;
        // The dependency pointer may itself be null, meaning no list, so it is tested before the
        // element it points to.
        for (auto* d = descriptor->dependencies; d != nullptr && *d != nullptr; ++d) {
            expected.emplace_back(*d);
        }
        EXPECT_EQ(expected, log.names) << id;
        EXPECT_EQ(descriptor->version, module->version);
        // Every row before the end row is exported by name (none yet for most DLLs, so an
        // import from them finds nothing).
        uint32_t rows = static_cast<uint32_t>(descriptor->table_size / sizeof(export_row)) - 1;
        EXPECT_EQ(rows, u32(module, 0x1018)) << id;
    }
    win32_reset_builtins();
}

TEST(ModuleSortExports, UnsignedByteOrderAgainstStdSort)
{
    // The fixed seed makes each run sort the same strings, so a failure can be reproduced.
    std::mt19937 random(7);
    // Ample room: 300 strings of at most 6 characters and a terminator need no more than 2100
    // bytes.
    std::vector<uint8_t> image(1 << 16);
    std::vector<uint32_t> rvas;
    std::vector<std::string> texts;
    uint32_t cursor = 0;
    // The bytes from 0x80 up would be negative as signed characters and sort before the letters,
    // so they reveal a signed comparison.
    const char alphabet[] = "AZaz_09\x7F\x80\xE0\xFF";
    for (int i = 0; i < 300; ++i) {
        std::string text;
        size_t length = 1 + random() % 6;
        for (size_t k = 0; k < length; ++k) {
            // The - 1 leaves out the literal's terminator; a zero byte inside a text would cut the
            // name short in the image.
            text += alphabet[random() % (sizeof alphabet - 1)];
        }
        std::memcpy(image.data() + cursor, text.c_str(), text.size() + 1);
        rvas.push_back(cursor);
        texts.push_back(text);
        cursor += static_cast<uint32_t>(text.size() + 1);
    }
    std::vector<uint16_t> ordinals(rvas.size());
    for (size_t i = 0; i < ordinals.size(); ++i) {
        // Starting with each index at its own position lets the final check trace every sorted
        // name back to its original text.
        ordinals[i] = static_cast<uint16_t>(i);
    }
    // The bounds are inclusive and signed, so the last index is 299, not 300.
    module_sort_exports(image.data(), rvas.data(), ordinals.data(), 0, static_cast<int64_t>(rvas.size()) - 1);
    std::vector<std::string> expected = texts;
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0; // strcmp compares unsigned bytes
    });
    for (size_t i = 0; i < rvas.size(); ++i) {
        std::string at(reinterpret_cast<const char*>(image.data() + rvas[i]));
        EXPECT_EQ(expected[i], at) << i;
        // Compares texts rather than indices because short random strings repeat, and the order
        // among equal names is not fixed.
        EXPECT_EQ(texts[ordinals[i]], at) << i; // each ordinal moved with its name
    }
}

// ---------------------------------------------------------------------------------------
// Thunk calls through the run loop.

TEST_F(ModuleBuiltin, RunLoopCallsExportsWithTheirConventions)
{
    builtin_module_descriptor descriptor = DESCRIPTOR(u"calc.dll", calc_rows);
    module_context* module = build(&descriptor);
    ASSERT_NE(nullptr, module) << last_log;

    uint32_t sum = export_address(module, "Sum3");
    ASSERT_NE(0u, sum);
    // run returns how many bytes the call took off the stack: 4 for the return address plus 3 * 4
    // for the arguments. A wrong count would shift the caller's stack.
    EXPECT_EQ(16u, run(sum, {1, 2, 3})); // stdcall: return address and 3 words
    EXPECT_EQ(123u, cpu.eax);
    EXPECT_EQ(0x1234u, cpu.ebp);

    uint32_t diff = export_address(module, "Diff2");
    EXPECT_EQ(4u, run(diff, {5, 7})); // cdecl: the return address only
    EXPECT_EQ(0xFFFFFFFEu, cpu.eax);

    // The entry point: TRUE, and DllMain's three arguments removed.
    EXPECT_EQ(16u, run(module->image_base + module->entry_point, {0x10000000, 1, 0}));
    EXPECT_EQ(1u, cpu.eax);
}

TEST_F(ModuleBuiltin, UnboundExportIsAFatalError)
{
    builtin_module_descriptor descriptor = DESCRIPTOR(u"calc.dll", calc_rows);
    module_context* module = build(&descriptor);
    ASSERT_NE(nullptr, module) << last_log;
    // An unbound row still has an address, so the import can be resolved and the error comes only
    // when the function is called.
    expect_failed_call(export_address(module, "Missing"), "calc", "Missing");
}

TEST_F(ModuleBuiltin, ForgedBlockIsNeverCalled)
{
    // Guest code writes a complete block, host function included, where the host made none.
    auto* raw = static_cast<uint8_t*>(process_alloc(process, 96));
    // Rounds up to a multiple of 32, as real blocks are placed, so that bad alignment is not the
    // reason for the refusal. At most 31 bytes are skipped, leaving at least 65 of the 96.
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t{31});
    // Kind and ordinal match those of a genuine block, so only the absence from the host registry
    // tells them apart.
    thunk_block forged{THUNK_BLOCK_MAGIC, 0xFFFF, 0, reinterpret_cast<uint64_t>("evil"),
                       reinterpret_cast<uint64_t>("Forged"), reinterpret_cast<uint64_t>(&forged_target)};
    std::memcpy(aligned, &forged, sizeof forged);
    uint32_t address = host_to_guest(base, aligned);
    captured([&] { EXPECT_THROW(run(address, {}), vm_fatal_exception); });
    EXPECT_FALSE(g_forged_called);
    std::string message = vm_get_fatal_message();
    // Either outcome is accepted: the address may be refused as a thunk, or its bytes may be
    // decoded as an instruction. What matters is that the call ends in a fatal error.
    EXPECT_TRUE(message.find("Failed to call") != std::string::npos ||
                message.find("Undefined instruction") != std::string::npos)
        << message;
}

TEST_F(ModuleBuiltin, OverwrittenBlockStillCallsItsRegisteredFunction)
{
    builtin_module_descriptor descriptor = DESCRIPTOR(u"calc.dll", calc_rows);
    module_context* module = build(&descriptor);
    ASSERT_NE(nullptr, module) << last_log;
    uint32_t sum = export_address(module, "Sum3");
    thunk_block* block = static_cast<thunk_block*>(guest_to_host(base, sum));
    // The kind is left intact, so the run loop still recognises the block; only the fields that it
    // must not take from guest memory are changed.
    block->function = reinterpret_cast<uint64_t>(&forged_target);
    block->export_name = reinterpret_cast<uint64_t>("Forged");
    EXPECT_EQ(16u, run(sum, {4, 5, 6}));
    EXPECT_FALSE(g_forged_called);
    // 456 is Sum3's own result for 4, 5, 6, so the function came from the registry; the planted
    // one would have left 0x0BADF00D.
    EXPECT_EQ(456u, cpu.eax);
}
