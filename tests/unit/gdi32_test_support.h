// Shared set-up of the gdi32 tests: the kernel32 fixture's process and thread, with gdi32 registered and attached
// over a fresh screen DC, and detached again afterwards.
#pragma once

#include "kernel32_test_support.h"

#include "devices/font/font.h"
#include "devices/font/font_internal.h"
#include "dll/dll.h"
#include "dll/gdi32/gdi32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace gdi32_test {

// A guest address no process memory lies at.
constexpr uint32_t UNMAPPED = 0x7FFE0000;

class Gdi32Fixture : public kernel32_test::Kernel32Fixture {
protected:
    explicit Gdi32Fixture(uint32_t scratch_size) : Kernel32Fixture(scratch_size) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        ruk::dll::gdi32::gdi32_reset_screen_dc();
        kernel32_test::captured([] { ASSERT_EQ(0, ruk::dll::register_gdi32_module()); });
        ASSERT_EQ(0, ruk::dll::gdi32::gdi32_module_entry(thread, nullptr, 1));
        ASSERT_FALSE(ruk::vm::memory_is_accessible(base + UNMAPPED, 4, false));
    }
    void TearDown() override
    {
        ruk::dll::gdi32::gdi32_module_entry(thread, nullptr, 0);
        Kernel32Fixture::TearDown();
    }

    // Copies bytes into the scratch block (16-byte steps); their guest address.
    uint32_t put(const void* data, size_t size)
    {
        uint8_t* at = block + used;
        std::memcpy(at, data, size);
        used += (size + 15) & ~size_t{15};
        return guest(at);
    }
    size_t used = 0x100;
};

// The app environment of thread_test with two of Debian's DejaVu faces as the app's fonts, loaded by the font
// manager, for the tests that draw text.
class FontsEnvironment : public thread_test::AppEnvironment {
public:
    FontsEnvironment() : AppEnvironment("gdi32_fonts") {}
    void SetUp() override
    {
        AppEnvironment::SetUp();
        ASSERT_EQ(0, ruk::vm::font_init());
    }
    void TearDown() override
    {
        ruk::vm::font::reset();
        AppEnvironment::TearDown();
    }

protected:
    void fill(const std::string& base) override
    {
        const std::string faces = "/usr/share/fonts/truetype/dejavu/";
        std::filesystem::create_directories(base + "/_fonts");
        std::ofstream(base + "/_fonts/alias.txt") << "sans_m=MS Gothic\nsans_p=Arial\n";
        std::filesystem::copy_file(faces + "DejaVuSansMono.ttf", base + "/_fonts/sans_m.ttf");
        std::filesystem::copy_file(faces + "DejaVuSans.ttf", base + "/_fonts/sans_p.ttf");
    }
};

} // namespace gdi32_test
