// Shared set-up of the gdi32 tests: the kernel32 fixture's process and thread, with gdi32 registered and attached
// over a fresh screen DC, and detached again afterwards.
#pragma once

#include "kernel32_test_support.h"

#include "dll/dll.h"
#include "dll/gdi32/gdi32.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace gdi32_test {

class Gdi32Fixture : public kernel32_test::Kernel32Fixture {
protected:
    explicit Gdi32Fixture(uint32_t scratch_size) : Kernel32Fixture(scratch_size) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        ruk::dll::gdi32::gdi32_reset_screen_dc();
        kernel32_test::captured([] { ASSERT_EQ(0, ruk::dll::register_gdi32_module()); });
        ASSERT_EQ(0, ruk::dll::gdi32::gdi32_module_entry(thread, nullptr, 1));
    }
    void TearDown() override
    {
        ruk::dll::gdi32::gdi32_module_entry(thread, nullptr, 0);
        Kernel32Fixture::TearDown();
    }
};

} // namespace gdi32_test
