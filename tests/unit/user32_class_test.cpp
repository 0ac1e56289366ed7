// user32's procedure handles: one handle per procedure value, resolution back to the procedure with the character-set
// flag toggled once per step, handles of handles, and the refusals (0, a handle standing for itself, a full table,
// values outside the table).
#include "dll/user32/user32.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace user32 = ruk::dll::user32;

namespace {

class User32ProcedureHandles : public testing::Test {
protected:
    void SetUp() override { user32::reset_wndproc_handles(); }
    void TearDown() override { user32::reset_wndproc_handles(); }
};

TEST_F(User32ProcedureHandles, OneHandlePerProcedureInTableOrder)
{
    const uint32_t first = user32::alloc_wndproc_handle(0x00401000);
    const uint32_t second = user32::alloc_wndproc_handle(0x00402000);
    EXPECT_EQ(0xFFFF0000u, first);
    EXPECT_EQ(0xFFFF0001u, second);
    EXPECT_EQ(first, user32::alloc_wndproc_handle(0x00401000));
    EXPECT_TRUE(user32::is_wndproc_handle(first));
    EXPECT_FALSE(user32::is_wndproc_handle(0xFFFEFFFF));
    EXPECT_EQ(0u, user32::alloc_wndproc_handle(0)); // no procedure, no handle
}

TEST_F(User32ProcedureHandles, ResolutionTogglesTheFlagPerStep)
{
    const uint32_t handle = user32::alloc_wndproc_handle(0x00401000);
    const uint32_t handle_of_handle = user32::alloc_wndproc_handle(handle);
    struct {
        uint32_t value;
        uint32_t procedure;
        bool other_set;
    } const cases[] = {
        {0x00401000, 0x00401000, false}, // a plain address stays
        {handle, 0x00401000, true},      // one step: the other character set
        {handle_of_handle, 0x00401000, false}, // two steps: back to the caller's
        {0xFFFF1000, 0, false},          // outside the table
    };
    for (const auto& c : cases) {
        uint32_t value = c.value;
        EXPECT_EQ(c.other_set, user32::resolve_wndproc(&value)) << std::hex << c.value;
        EXPECT_EQ(c.procedure, value) << std::hex << c.value;
    }
}

TEST_F(User32ProcedureHandles, NoHandleStandsForItselfAndAFullTableGivesNone)
{
    // The next free entry is 0: its own handle would lead to itself for ever.
    EXPECT_EQ(0u, user32::alloc_wndproc_handle(0xFFFF0000));
    for (uint32_t i = 0; i < user32::WNDPROC_HANDLE_COUNT; ++i) {
        ASSERT_EQ(0xFFFF0000u + i, user32::alloc_wndproc_handle(0x10000000 + i));
    }
    EXPECT_EQ(0u, user32::alloc_wndproc_handle(0x20000000));
    EXPECT_EQ(0xFFFF0005u, user32::alloc_wndproc_handle(0x10000005)); // existing ones are still found
}

} // namespace
