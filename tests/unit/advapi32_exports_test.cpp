// advapi32's export list read back from the synthesised export table: 81 rows in ordinal
// order, which have host functions, the bytes each bound thunk pops through the run loop,
// and an unbound row ending the call with "Failed to call".
#include "dll/advapi32/advapi32.h"
#include "dll/dll.h"
#include "dll/dll_module.h"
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
#include <set>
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

// The rows in the order that fixes the ordinals.
const char* const expected_rows[] = {
    "AddAccessAllowedAce", "AccessCheck", "AdjustTokenPrivileges", "AllocateAndInitializeSid",
    "CloseServiceHandle", "ControlService", "CreateServiceA", "CreateServiceW", "CryptAcquireContextW",
    "CryptCreateHash", "CryptDestroyHash", "CryptGetHashParam", "CryptHashData", "CryptReleaseContext",
    "DeleteService", "DeregisterEventSource", "DuplicateToken", "EqualSid", "FreeSid", "GetFileSecurityA",
    "GetKernelObjectSecurity", "GetLengthSid", "GetSecurityDescriptorControl", "GetSecurityDescriptorDacl",
    "GetSecurityDescriptorGroup", "GetSecurityDescriptorLength", "GetSecurityDescriptorOwner",
    "GetSecurityDescriptorSacl", "GetTokenInformation", "GetUserNameA", "GetUserNameW", "ImpersonateSelf",
    "InitializeAcl", "InitializeSecurityDescriptor", "IsValidAcl", "IsValidSecurityDescriptor", "IsValidSid",
    "LookupPrivilegeValueA", "OpenProcessToken", "OpenSCManagerA", "OpenServiceA", "OpenThreadToken",
    "RegCloseKey", "RegCreateKeyA", "RegCreateKeyW", "RegCreateKeyExA", "RegCreateKeyExW", "RegDeleteKeyA",
    "RegDeleteKeyW", "RegDeleteValueA", "RegDeleteValueW", "RegEnumKeyA", "RegEnumKeyW", "RegEnumKeyExA",
    "RegEnumKeyExW", "RegEnumValueA", "RegEnumValueW", "RegFlushKey", "RegisterEventSourceA",
    "RegNotifyChangeKeyValue", "RegOpenKeyA", "RegOpenKeyW", "RegOpenKeyExA", "RegOpenKeyExW",
    "RegQueryInfoKeyA", "RegQueryInfoKeyW", "RegQueryValueA", "RegQueryValueW", "RegQueryValueExA",
    "RegQueryValueExW", "RegSetValueA", "RegSetValueExA", "RegSetValueExW", "ReportEventA", "RevertToSelf",
    "SetFileSecurityA", "SetKernelObjectSecurity", "SetSecurityDescriptorDacl", "SetSecurityDescriptorGroup",
    "SetSecurityDescriptorOwner", "StartServiceA",
};

// Bound rows and their argument counts.
const std::map<std::string, uint32_t> bound_rows = {
    {"GetUserNameA", 2},     {"RegCloseKey", 1},      {"RegCreateKeyA", 3},    {"RegCreateKeyW", 3},
    {"RegCreateKeyExA", 9},  {"RegCreateKeyExW", 9},  {"RegDeleteKeyA", 2},    {"RegDeleteKeyW", 2},
    {"RegDeleteValueA", 2},  {"RegDeleteValueW", 2},  {"RegEnumKeyA", 4},      {"RegEnumKeyW", 4},
    {"RegEnumKeyExA", 8},    {"RegEnumKeyExW", 8},    {"RegEnumValueA", 8},    {"RegFlushKey", 1},
    {"RegNotifyChangeKeyValue", 5}, {"RegOpenKeyA", 3}, {"RegOpenKeyW", 3},    {"RegOpenKeyExA", 5},
    {"RegOpenKeyExW", 5},    {"RegQueryValueExA", 6}, {"RegQueryValueExW", 6}, {"RegSetValueA", 5},
    {"RegSetValueExA", 6},   {"RegSetValueExW", 6},
};

class Advapi32Exports : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(g_process, nullptr);
        base = process_get_base(g_process);
        std::memset(&cpu, 0, sizeof cpu);
        cpu.membase = base;
        win32_reset_builtins();
        captured([] { ASSERT_EQ(0, ruk::dll::register_advapi32_module()); });
        descriptor = win32_get_builtin(ruk::dll::advapi32::module_id);
        ASSERT_NE(nullptr, descriptor);
        captured([&] {
            module = module_create_builtin(process_get_heap(g_process), descriptor, base, nullptr, nullptr, nullptr);
        });
        ASSERT_NE(nullptr, module);
    }
    void TearDown() override { win32_reset_builtins(); }

    uint32_t u32(uint32_t offset) const
    {
        uint32_t value;
        std::memcpy(&value, module->image + offset, sizeof value);
        return value;
    }
    uint16_t u16(uint32_t offset) const
    {
        uint16_t value;
        std::memcpy(&value, module->image + offset, sizeof value);
        return value;
    }

    // The image's export names in name-table order, and name -> index (ordinal - 1).
    std::map<std::string, uint16_t> name_indexes() const
    {
        std::map<std::string, uint16_t> result;
        for (uint32_t i = 0; i < u32(0x1018); ++i) {
            const char* name = reinterpret_cast<const char*>(module->image + u32(u32(0x1020) + 4 * i));
            result[name] = u16(u32(0x1024) + 2 * i);
        }
        return result;
    }
    uint32_t export_address(uint16_t index) const { return module->image_base + u32(u32(0x101C) + 4 * index); }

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
    module_context* module = nullptr;
    uint8_t* base = nullptr;
    uint8_t* stack = nullptr;
    cpu_context cpu;
};

} // namespace

TEST_F(Advapi32Exports, EightyOneRowsInOrdinalOrder)
{
    EXPECT_EQ(std::u16string(u"advapi32.dll"), std::u16string(descriptor->name));
    EXPECT_EQ(0u, descriptor->version);
    EXPECT_EQ(nullptr, descriptor->dependencies);
    EXPECT_EQ(2624u, descriptor->table_size);
    ASSERT_EQ(81u, std::size(expected_rows));
    for (uint32_t i = 0; i < 81; ++i) {
        const export_row& row = descriptor->table[i];
        ASSERT_NE(nullptr, row.export_name) << i;
        EXPECT_STREQ(expected_rows[i], row.export_name) << i;
        EXPECT_EQ(THUNK_BLOCK_MAGIC, row.kind) << i;
        EXPECT_EQ(0xFFFF, row.ordinal) << i;
        EXPECT_STREQ("advapi32", row.dll_name) << i;
        EXPECT_EQ(bound_rows.count(row.export_name) != 0, row.function != nullptr) << row.export_name;
    }
    EXPECT_EQ(nullptr, descriptor->table[81].export_name);

    // The synthesised table: 81 functions and names, each at its row's ordinal.
    EXPECT_EQ(81u, u32(0x1014));
    EXPECT_EQ(81u, u32(0x1018));
    const auto indexes = name_indexes();
    ASSERT_EQ(81u, indexes.size());
    for (uint32_t i = 0; i < 81; ++i) {
        EXPECT_EQ(i, indexes.at(expected_rows[i])) << expected_rows[i];
    }
}

TEST_F(Advapi32Exports, EachBoundThunkPopsItsArguments)
{
    const auto indexes = name_indexes();
    for (const auto& [name, count] : bound_rows) {
        // Handle 0 names no key and every pointer is NULL: each call fails before it
        // touches guest memory.
        const std::vector<uint32_t> words(count, 0);
        uint32_t popped = 0;
        const std::string log = captured([&] {
            try {
                popped = run(export_address(indexes.at(name)), words);
            } catch (const vm_fatal_exception&) {
                ADD_FAILURE() << name << ": " << vm_get_fatal_message();
            }
        });
        EXPECT_EQ(4 * (count + 1), popped) << name;
        if (name == "GetUserNameA") {
            EXPECT_EQ(0u, cpu.eax); // FALSE
        } else {
            EXPECT_NE(0u, cpu.eax) << name; // an error code
        }
    }
}

TEST_F(Advapi32Exports, UnboundRowIsAFatalErrorNamingIt)
{
    const auto indexes = name_indexes();
    const uint32_t address = export_address(indexes.at("RegQueryInfoKeyA"));
    ASSERT_NE(0u, address);
    captured([&] { EXPECT_THROW(run(address, {}), vm_fatal_exception); });
    EXPECT_NE(std::string::npos,
              std::string(vm_get_fatal_message()).find("Failed to call advapi32.RegQueryInfoKeyA"))
        << vm_get_fatal_message();
}
