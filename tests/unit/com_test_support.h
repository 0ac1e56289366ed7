// Shared set-up of the COM unit tests: the kernel32 fixture (one process, one Win32 guest
// thread, scratch guest memory) whose process loads built-in modules, and guest copies of
// GUIDs and out-parameter slots in the scratch block.
#pragma once

#include "kernel32_test_support.h"

#include "dll/dll_module.h"
#include "ruk/com.h"
#include "vm/module.h"
#include "vm/module_builtin.h"

#include <cstring>

namespace com_test {

using namespace ruk::vm;
using namespace ruk::com;

class ComFixture : public kernel32_test::Kernel32Fixture {
protected:
    explicit ComFixture(uint32_t scratch_size) : Kernel32Fixture(scratch_size) {}

    // Builds the descriptor's image and adds it to the process; the module, or nullptr
    // (with a failure).
    module_context* load(const builtin_module_descriptor* descriptor)
    {
        module_context* module = nullptr;
        kernel32_test::captured([&] {
            module = module_create_builtin(process_get_heap(process), descriptor, base, nullptr, nullptr, nullptr);
        });
        EXPECT_NE(nullptr, module);
        if (module != nullptr) {
            EXPECT_EQ(0, process_add_module(process, module));
        }
        return module;
    }

    // A guest copy of the GUID, after the texts.
    uint32_t put(const guid& value)
    {
        uint32_t at = next_text;
        std::memcpy(block + at, &value, sizeof value);
        next_text += 16;
        return guest(block + at);
    }
    // An out-parameter of up to 8 bytes, filled with 0xCC so that an untouched one shows.
    uint32_t word_slot()
    {
        uint32_t at = next_text;
        std::memset(block + at, 0xCC, 8);
        next_text += 8;
        return guest(block + at);
    }

    template <typename T>
    T* host(uint32_t address)
    {
        return static_cast<T*>(guest_to_host(base, address));
    }
    uint32_t word(uint32_t address) { return *host<uint32_t>(address); }
};

} // namespace com_test
