// kernel32's export list: 411 rows in ordinal order, the bound rows, the image the loader
// builds from it, thunk calls through the run loop (bytes popped, results), and an unbound
// row ending the call with "Failed to call".
#include "dll/dll.h"
#include "dll/dll_module.h"
#include "dll/kernel32/kernel32.h"
#include "vm/codegen/codegen.h"
#include "vm/config.h"
#include "vm/cpu/cpu.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "vm/module_builtin.h"
#include "vm/process.h"
#include "vm/vm.h"
#include "vm/win32/builtin_registry.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace ruk::vm;

namespace {

process_context* g_process = nullptr;

class GuestEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
        vm_state_reset();
        config_reset();
        ASSERT_EQ(memory_init(), 0);
        ASSERT_EQ(i18n_init(), 0);
        ASSERT_EQ(process_manager_init(), 0);
        g_process = process_create(0, u"test", nullptr, nullptr, nullptr);
        ASSERT_NE(g_process, nullptr);
    }
    void TearDown() override
    {
        memory_shutdown();
        SDL_Quit();
    }
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

std::string captured(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

class Kernel32Exports : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(g_process, nullptr);
        base = process_get_base(g_process);
        std::memset(&cpu, 0, sizeof cpu);
        cpu.membase = base;
        win32_reset_builtins();
        captured([] { ASSERT_EQ(0, ruk::dll::register_kernel32_module()); });
        descriptor = win32_get_builtin(ruk::dll::kernel32::module_id);
        ASSERT_NE(nullptr, descriptor);
    }
    void TearDown() override { win32_reset_builtins(); }

    // The rows before the end row.
    std::vector<const export_row*> rows() const
    {
        std::vector<const export_row*> result;
        for (const export_row* r = descriptor->table; r->export_name != nullptr; ++r) {
            result.push_back(r);
        }
        return result;
    }

    module_context* build()
    {
        module_context* module = nullptr;
        captured([&] {
            module = module_create_builtin(process_get_heap(g_process), descriptor, base, nullptr, nullptr, nullptr);
        });
        return module;
    }

    static uint32_t u32(const module_context* module, uint32_t offset)
    {
        uint32_t value;
        std::memcpy(&value, module->image + offset, sizeof value);
        return value;
    }
    static uint16_t u16(const module_context* module, uint32_t offset)
    {
        uint16_t value;
        std::memcpy(&value, module->image + offset, sizeof value);
        return value;
    }

    // Exported name -> index in the image's address table (ordinal - 1).
    static std::map<std::string, uint16_t> name_indexes(const module_context* module)
    {
        std::map<std::string, uint16_t> result;
        uint32_t count = u32(module, 0x1018);
        for (uint32_t i = 0; i < count; ++i) {
            const char* name = reinterpret_cast<const char*>(module->image + u32(module, u32(module, 0x1020) + 4 * i));
            result[name] = u16(module, u32(module, 0x1024) + 2 * i);
        }
        return result;
    }

    static uint32_t export_address(const module_context* module, uint16_t index)
    {
        return module->image_base + u32(module, u32(module, 0x101C) + 4 * index);
    }

    // Calls guest code at `address` through the run loop; returns the bytes popped.
    uint32_t run(uint32_t address, const std::vector<uint32_t>& words)
    {
        if (stack == nullptr) {
            stack = static_cast<uint8_t*>(process_alloc(g_process, 0x1000));
        }
        uint32_t esp = host_to_guest(base, stack + 0x800);
        cpu_write_u32(&cpu, esp, 0);
        for (size_t i = 0; i < words.size(); ++i) {
            cpu_write_u32(&cpu, esp + 4 + 4 * static_cast<uint32_t>(i), words[i]);
        }
        cpu.esp = esp;
        cpu.ebp = 0x1234;
        cpu.eax = 0xDEADDEAD;
        codegen_run(process_get_codegen(g_process), &cpu, address, 0xBADADD12);
        return cpu.esp - esp;
    }

    const builtin_module_descriptor* descriptor = nullptr;
    uint8_t* base = nullptr;
    uint8_t* stack = nullptr;
    cpu_context cpu;
};

} // namespace

TEST_F(Kernel32Exports, DescriptorHas411FunctionRowsWithoutOrdinals)
{
    EXPECT_EQ(std::u16string(u"kernel32.dll"), std::u16string(descriptor->name));
    EXPECT_EQ(0u, descriptor->version);
    EXPECT_EQ(nullptr, descriptor->dependencies);
    EXPECT_EQ(13184u, descriptor->table_size);
    auto all = rows();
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
    auto all = rows();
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
    module_context* module = build();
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
    for (const export_row* r : rows()) {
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
    module_context* module = build();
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
    module_context* module = build();
    ASSERT_NE(nullptr, module);
    auto indexes = name_indexes(module);
    // Importing it is fine: the block exists; only the call stops.
    uint32_t address = export_address(module, indexes.at("AllocConsole"));
    ASSERT_NE(0u, address);
    captured([&] { EXPECT_THROW(run(address, {}), vm_fatal_exception); });
    EXPECT_NE(std::string::npos, std::string(vm_get_fatal_message()).find("Failed to call kernel32.AllocConsole"))
        << vm_get_fatal_message();
}
