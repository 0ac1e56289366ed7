// kernel32's VirtualAlloc, VirtualFree, VirtualProtect and VirtualQuery against pages the
// guest does not own: the process record, the default heap, another process's region and
// the space beyond the guest's own. They fail with ERROR_INVALID_ADDRESS and leave the pages as they
// were; what the guest reserved itself it can still decommit and release. Guest page 0 and
// the never-accessible guard pages read as reserved and no-access.
#include "kernel32_test_support.h"

#include "ruk/win32/error.h"

#include <cstring>
#include <string>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

constexpr uint32_t MEM_COMMIT = 0x1000;
constexpr uint32_t MEM_RESERVE = 0x2000;
constexpr uint32_t MEM_DECOMMIT = 0x4000;
constexpr uint32_t MEM_RELEASE = 0x8000;
constexpr uint32_t PAGE_NOACCESS = 0x01;
constexpr uint32_t PAGE_READONLY = 0x02;
constexpr uint32_t PAGE_READWRITE = 0x04;
using ruk::win32::ERROR_INVALID_ADDRESS;

class Kernel32MemoryOwner : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32MemoryOwner() : Kernel32Fixture(0x1000) {}

    struct basic_information {
        uint32_t base_address, allocation_base, allocation_protect, region_size, state, protect, type;
    };
    basic_information query(uint32_t address)
    {
        basic_information info{};
        EXPECT_EQ(28u, api("VirtualQuery", {address, guest(block + 0x100), 28}));
        std::memcpy(&info, block + 0x100, sizeof info);
        return info;
    }
};

} // namespace

TEST_F(Kernel32MemoryOwner, PagesTheGuestDoesNotOwnAreRefused)
{
    process_context* other = process_create(0, u"other process", nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, other);
    const uint32_t other_record = guest(process_get_base(other)) + 0x1000;
    const uint32_t heap_page = guest(block) & ~0xFFFu;
    struct refusal {
        const char* what;
        uint32_t address;
        uint32_t size;
        uint32_t type;
        bool protect_refused; // heap and image pages are the process's to protect
    };
    const refusal cases[] = {
        {"decommit of the process record", 0x1000, 0x1000, MEM_DECOMMIT, true},
        {"decommit from guest page 0 on", 0x0, 0x3000, MEM_DECOMMIT, true},
        {"decommit far above the process", 0x80001000, 0x1000, MEM_DECOMMIT, true},
        {"release far above the process", 0x80001000, 0, MEM_RELEASE, true},
        {"release of the process region", 0x0, 0, MEM_RELEASE, true},
        {"decommit of a default heap page", heap_page, 0x1000, MEM_DECOMMIT, false},
        {"release of a default heap page", heap_page, 0, MEM_RELEASE, false},
        {"decommit of another process's record", other_record, 0x1000, MEM_DECOMMIT, true},
        {"release of another process's region", other_record - 0x1000, 0, MEM_RELEASE, true},
    };
    for (const refusal& c : cases) {
        thread_set_last_error(thread, 0);
        captured([&] { EXPECT_EQ(0u, api("VirtualFree", {c.address, c.size, c.type})) << c.what; });
        EXPECT_EQ(ERROR_INVALID_ADDRESS, last_error()) << c.what;
        thread_set_last_error(thread, 0);
        uint32_t answer = 0;
        captured([&] { answer = api("VirtualProtect", {c.address, 0x1000, 0x04, guest(block + 0x40)}); });
        EXPECT_EQ(c.protect_refused ? 0u : 1u, answer) << c.what;
        EXPECT_EQ(c.protect_refused ? ERROR_INVALID_ADDRESS : 0u, last_error()) << c.what;
        // A commit there is refused as well, and the run goes on (at address 0 a commit
        // picks its own pages).
        if (c.address != 0) {
            thread_set_last_error(thread, 0);
            captured([&] {
                EXPECT_EQ(0u, api("VirtualAlloc", {c.address, 0x1000, MEM_COMMIT, PAGE_READWRITE})) << c.what;
            });
            EXPECT_EQ(ERROR_INVALID_ADDRESS, last_error()) << c.what;
        }
    }
    // Nothing moved: the records and the heap page are still there for the host.
    EXPECT_TRUE(memory_is_accessible(guest_to_host(base, 0x1000), 0x2000, false));
    EXPECT_TRUE(memory_is_accessible(process_get_base(other) + 0x1000, 0x2000, false));
    EXPECT_EQ(process_get_id(process), reinterpret_cast<process_context*>(base)->id);
    EXPECT_TRUE(memory_is_accessible(block, 0x100, true));
    EXPECT_EQ(process_get_id(other), reinterpret_cast<process_context*>(process_get_base(other))->id);
    process_release(other);
}

TEST_F(Kernel32MemoryOwner, WhatTheGuestReservedItCanDecommitAndRelease)
{
    const uint32_t reserved = api("VirtualAlloc", {0, 0x4000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE});
    ASSERT_NE(0u, reserved);
    EXPECT_EQ(1u, api("VirtualFree", {reserved + 0x1000, 0x1000, MEM_DECOMMIT}));
    EXPECT_FALSE(memory_is_accessible(guest_to_host(base, reserved + 0x1000), 1, false));
    captured([&] { EXPECT_EQ(1u, api("VirtualProtect", {reserved, 0x1000, 0x02, guest(block + 0x40)})); });
    // A range that reaches into the decommitted page is not the guest's to protect.
    captured([&] { EXPECT_EQ(0u, api("VirtualProtect", {reserved, 0x2000, 0x02, guest(block + 0x40)})); });
    EXPECT_EQ(ERROR_INVALID_ADDRESS, last_error());
    EXPECT_EQ(1u, api("VirtualFree", {reserved, 0, MEM_RELEASE}));
    captured([&] { EXPECT_EQ(0u, api("VirtualFree", {reserved, 0, MEM_RELEASE})); });
    EXPECT_EQ(ERROR_INVALID_ADDRESS, last_error());
}

TEST_F(Kernel32MemoryOwner, GuardPagesReadAsReservedWithoutAccess)
{
    // Guest page 0, and the memory manager's first page, committed without any access.
    const uint32_t guard = guest(memory_get_base());
    for (uint32_t address : {0u, 0x10u, 0xFFFu, guard, guard + 0x20}) {
        basic_information info = query(address);
        EXPECT_EQ(MEM_RESERVE, info.state) << std::hex << address;
        EXPECT_EQ(PAGE_NOACCESS, info.protect) << std::hex << address;
        EXPECT_EQ(address & ~0xFFFu, info.base_address) << std::hex << address;
    }
    // The process record: readable, never writable by the guest.
    basic_information record = query(0x1000);
    EXPECT_EQ(MEM_COMMIT, record.state);
    EXPECT_EQ(PAGE_READONLY, record.protect);
    EXPECT_EQ(0x2000u, record.region_size);
}
