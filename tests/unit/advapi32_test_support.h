// Shared set-up of the advapi32 unit tests: the kernel32 fixture (one process, one Win32
// guest thread, scratch guest memory) with advapi32's export rows and an empty registry
// store, and helpers that read results back from guest memory.
#pragma once

#include "kernel32_test_support.h"

#include "dll/advapi32/advapi32.h"
#include "vm/fs/registry.h"
#include "vm/vm.h"

#include <cstring>
#include <string>

namespace advapi32_test {

using namespace ruk::vm;

constexpr uint32_t HKCR = 0x80000000;
constexpr uint32_t HKCU = 0x80000001;
constexpr uint32_t HKLM = 0x80000002;

class Advapi32Fixture : public kernel32_test::Kernel32Fixture {
protected:
    Advapi32Fixture() : Kernel32Fixture(0x10000) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        registry_reset();
        kernel32_test::captured([] { ASSERT_EQ(0, ruk::dll::register_advapi32_module()); });
        descriptor = win32_get_builtin(ruk::dll::advapi32::module_id);
        ASSERT_NE(nullptr, descriptor);
        table = descriptor->table;
    }
    void TearDown() override
    {
        registry_reset();
        Kernel32Fixture::TearDown();
    }

    // Calls an export with its log captured; checks the stdcall pop, returns EAX.
    uint32_t quiet(const char* name, const std::vector<uint32_t>& words)
    {
        uint32_t result = 0;
        last_log = kernel32_test::captured([&] { result = api(name, words); });
        return result;
    }

    // Calls an export that must stop the calling thread.
    void captured_stop(const char* name, const std::vector<uint32_t>& words)
    {
        last_log = kernel32_test::captured([&] { EXPECT_THROW(call(name, words), vm_fatal_exception) << name; });
    }

    // Scratch words and buffers: `slot(k)` is a guest address of 4 bytes inside the block,
    // `buffer(k)` one of 0x400 bytes.
    uint32_t slot(uint32_t k) { return guest(block + 0x100 + 4 * k); }
    uint32_t buffer(uint32_t k) { return guest(block + 0x4000 + 0x400 * k); }
    uint32_t word(uint32_t address) const
    {
        uint32_t value;
        std::memcpy(&value, base + static_cast<int32_t>(address), sizeof value);
        return value;
    }
    void set_word(uint32_t address, uint32_t value)
    {
        std::memcpy(base + static_cast<int32_t>(address), &value, sizeof value);
    }
    std::string string_at(uint32_t address) const
    {
        return std::string(reinterpret_cast<const char*>(base + static_cast<int32_t>(address)));
    }
    std::u16string wstring_at(uint32_t address) const
    {
        return std::u16string(reinterpret_cast<const char16_t*>(base + static_cast<int32_t>(address)));
    }
    uint8_t* host(uint32_t address) const { return base + static_cast<int32_t>(address); }

    // RegCreateKeyExA(root, sub key) -> handle (0 on failure).
    uint32_t create(uint32_t root, const std::string& sub_key)
    {
        set_word(slot(0), 0);
        if (quiet("RegCreateKeyExA", {root, text(sub_key), 0, 0, 0, 0, 0, slot(0), 0}) != 0) {
            return 0;
        }
        return word(slot(0));
    }
    uint32_t set_dword(uint32_t key, const std::string& name, uint32_t value)
    {
        set_word(slot(9), value);
        return quiet("RegSetValueExA", {key, text(name), 0, ruk::dll::advapi32::REG_DWORD, slot(9), 4});
    }
    uint32_t set_string(uint32_t key, const std::string& name, const std::string& value)
    {
        const uint32_t data = text(value);
        return quiet("RegSetValueExA", {key, text(name), 0, ruk::dll::advapi32::REG_SZ, data,
                                        static_cast<uint32_t>(value.size() + 1)});
    }

    const builtin_module_descriptor* descriptor = nullptr;
    std::string last_log;
};

} // namespace advapi32_test
