// kernel32's export list: 411 rows in ordinal order, the bound rows, the image the loader
// builds from it, thunk calls through the run loop (bytes popped, results), and an unbound
// row ending the call with "Failed to call".
#include "export_table_support.h"

#include "dll/kernel32/kernel32.h"

#include <map>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

class Kernel32Exports : public ExportTableFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ExportTableFixture::SetUp());
        descriptor = registered(ruk::dll::register_kernel32_module, u"kernel32.dll");
        ASSERT_NE(nullptr, descriptor);
    }

    const builtin_module_descriptor* descriptor = nullptr;
};

} // namespace

TEST_F(Kernel32Exports, DescriptorHas411FunctionRowsWithoutOrdinals)
{
    expect_descriptor(descriptor, u"kernel32.dll", 13184u);
    auto all = rows_of(descriptor);
    ASSERT_EQ(411u, all.size());
    uint32_t bound = 0;
    for (const export_row* r : all) {
        EXPECT_EQ(THUNK_BLOCK_MAGIC, r->kind) << r->export_name;
        EXPECT_EQ(0xFFFF, r->ordinal) << r->export_name;
        EXPECT_STREQ("kernel32", r->dll_name);
        bound += r->function != nullptr ? 1 : 0;
    }
    // Rows get their functions as the areas are built; some rows never do.
    EXPECT_GE(bound, 36u);
    EXPECT_LT(bound, 411u);
    // The end row.
    EXPECT_EQ(nullptr, descriptor->table[411].export_name);
    EXPECT_EQ(nullptr, descriptor->table[411].function);
}

TEST_F(Kernel32Exports, RowOrderFixesTheOrdinals)
{
    auto all = rows_of(descriptor);
    ASSERT_EQ(411u, all.size());
    // Ordinal = row position; the order is not plain alphabetical.
    const std::pair<const char*, uint32_t> expected[] = {
        {"_hread", 1},          {"AllocConsole", 9},    {"CreateProcessA", 31},   {"DeleteFileW", 43},
        {"GetTickCount", 191},  {"GetVersionExA", 199}, {"GlobalDeleteAtom", 209}, {"GlobalAlloc", 210},
        {"lstrcatA", 280},      {"lstrlenA", 290},      {"lstrlenW", 291},        {"WriteProcessMemory", 411},
    };
    for (const auto& [name, ordinal] : expected) {
        EXPECT_STREQ(name, all[ordinal - 1]->export_name) << ordinal;
    }
    module_context* module = build(descriptor);
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(411u, u32(module, 0x1014)); // functions
    EXPECT_EQ(411u, u32(module, 0x1018)); // names
    auto indexes = name_indexes(module);
    for (const auto& [name, ordinal] : expected) {
        EXPECT_EQ(ordinal - 1, indexes.at(name)) << name;
    }
}

TEST_F(Kernel32Exports, BoundAndUnboundRows)
{
    std::map<std::string, bool> has_function;
    for (const export_row* r : rows_of(descriptor)) {
        has_function[r->export_name] = r->function != nullptr;
    }
    for (const char* name : {"GetTickCount", "GetVersion", "GetVersionExA", "GetVersionExW", "GetSystemInfo",
                             "QueryPerformanceCounter", "IsProcessorFeaturePresent", "lstrlenA", "lstrcpynA",
                             "lstrcmpiA", "EncodePointer", "GetLastError", "SetLastError"}) {
        EXPECT_TRUE(has_function.at(name)) << name;
    }
    // The wide string twins are exported without a host function.
    for (const char* name : {"AllocConsole", "lstrlenW", "lstrcpyW", "lstrcmpW", "GetComputerNameW",
                             "GetWindowsDirectoryW"}) {
        EXPECT_FALSE(has_function.at(name)) << name;
    }
}

TEST_F(Kernel32Exports, RunLoopPopsTheArgumentsOfEachStdcallExport)
{
    module_context* module = build(descriptor);
    ASSERT_NE(nullptr, module);
    auto indexes = name_indexes(module);

    EXPECT_EQ(4u, run(export_address(module, indexes.at("GetTickCount")), {}));
    EXPECT_EQ(8u, run(export_address(module, indexes.at("EncodePointer")), {0xCAFEF00D}));
    EXPECT_EQ(0xCAFEF00Du, cpu.eax);
    EXPECT_EQ(8u, run(export_address(module, indexes.at("DecodePointer")), {0}));
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(4u, run(export_address(module, indexes.at("IsDebuggerPresent")), {}));
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(8u, run(export_address(module, indexes.at("LocalUnlock")), {0x1000}));
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(8u, run(export_address(module, indexes.at("lstrlenA")), {0}));
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(16u, run(export_address(module, indexes.at("lstrcpynA")), {0, 0, 0}));
    EXPECT_EQ(4u, run(export_address(module, indexes.at("GetVersion")), {}));
    EXPECT_EQ(0x0A280105u, cpu.eax); // the default os is winxp
}

TEST_F(Kernel32Exports, UnboundExportIsAFatalErrorNamingIt)
{
    module_context* module = build(descriptor);
    ASSERT_NE(nullptr, module);
    auto indexes = name_indexes(module);
    // Importing it is fine: the block exists; only the call stops.
    expect_failed_call(export_address(module, indexes.at("AllocConsole")), "kernel32", "AllocConsole");
}
