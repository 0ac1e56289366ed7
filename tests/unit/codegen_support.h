// Shared set-up of the translator tests: guest memory, one process with its translation
// context (opmill loaded from the build folder), a CPU with a stack, guest code placed
// by hand and thunk blocks with host functions.
#pragma once

#include "vm/codegen/codegen.h"
#include "vm/config.h"
#include "vm/cpu/cpu.h"
#include "vm/fault.h"
#include "vm/memory/memory.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"

#include "thread_test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace codegen_test {

using namespace ruk::vm;

class CodegenFixture : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        setenv("PONDLE_OPMILL_PATH", PONDLE_BINARY_DIR "/libopmill.so", 1);
        // The cpu_usage preference of a private folder, never the user's: one folder of the
        // build tree, shared by the test programs (death-test children included, which end
        // without running exit handlers), so that nothing is left in the temporary folder.
        const std::string folder = PONDLE_BINARY_DIR "/tests/preferences";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(thread_test::start_guest_memory());
        process = process_create(0, u"codegen", nullptr, nullptr, nullptr);
        ASSERT_NE(process, nullptr);
        base = process_get_base(process);
        context = process_get_codegen(process);
        ASSERT_NE(context, nullptr);
        ASSERT_NE(context->library, nullptr) << "libopmill.so not loaded";
        auto* stack = static_cast<uint8_t*>(process_alloc(process, 0x10000));
        ASSERT_NE(stack, nullptr);
        stack_top = host_to_guest(base, stack) + 0x10000 - 64;
        cpu = cpu_create(process_get_icache(process), base, nullptr, 0, stack_top, 0x10000);
        ASSERT_NE(cpu, nullptr);
    }

    void TearDown() override
    {
        for (module_context* module : modules) {
            module_context_free(module);
        }
        cpu_destroy(cpu);
        thunk_registry_remove_all(base);
        thread_get_binding() = {nullptr, nullptr};
        memory_shutdown();
        SDL_Quit();
    }

    // Copies code into a fresh 16-byte aligned block of guest memory; its guest address.
    uint32_t place(const std::vector<uint8_t>& code, uint32_t extra = 64)
    {
        auto* raw = static_cast<uint8_t*>(process_alloc(process, code.size() + extra + 32));
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t{15});
        std::memset(aligned, 0xCC, code.size() + extra);
        std::memcpy(aligned, code.data(), code.size());
        return host_to_guest(base, aligned);
    }

    // A module over a copy of `code` (placed without room behind it), for pre-translating
    // its instructions; freed with the fixture.
    module_context* code_module(const std::vector<uint8_t>& code)
    {
        uint32_t address = place(code, 0);
        module_context* module = module_context_alloc();
        EXPECT_NE(module, nullptr);
        module->name[0] = u'F';
        module->name[1] = 0;
        module->memory_base = base;
        module->image = base + address;
        module->image_base = address;
        module->image_size = static_cast<uint32_t>(code.size());
        module->entry_point = 0;
        modules.push_back(module);
        return module;
    }

    std::vector<module_context*> modules;

    // A 32-byte aligned thunk block of `function` (registered under `name`).
    uint32_t block(thunk_function function, const char* name = "block")
    {
        auto* raw = static_cast<uint8_t*>(process_alloc(process, 64));
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t{31});
        thunk_block data{THUNK_BLOCK_MAGIC, 0xFFFF, 0, 0, 0, 0};
        std::memcpy(aligned, &data, sizeof data);
        uint32_t address = host_to_guest(base, aligned);
        thunk_registry_add(base, address, thunk_entry{function, "test", name});
        return address;
    }

    void* host(uint32_t address) { return guest_to_host(base, address); }

    // Pushes the stop sentinel as the return address and runs from `start` until a RET
    // reaches it.
    void call(uint32_t start)
    {
        cpu->esp = stack_top;
        cpu->esp -= 4;
        cpu_write_u32(cpu, cpu->esp, CODEGEN_STOP_SENTINEL);
        codegen_run(context, cpu, start, CODEGEN_STOP_SENTINEL);
    }

    // Runs and expects a fatal error whose message contains `expected`.
    void expect_fatal(uint32_t start, const std::string& expected)
    {
        testing::internal::CaptureStderr();
        EXPECT_THROW(call(start), vm_fatal_exception);
        testing::internal::GetCapturedStderr();
        std::string message = vm_get_fatal_message();
        EXPECT_NE(message.find(expected), std::string::npos) << message;
    }

    // Runs from `start` under a recovery point, as guest threads run, and expects the guest's
    // fault to end it: the fatal error's message.
    std::string guest_fault_message(uint32_t start)
    {
        struct run_state {
            CodegenFixture* test;
            uint32_t start;
        } state{this, start};
        testing::internal::CaptureStderr();
        EXPECT_THROW(fault_run_guarded(
                         [](void* argument) -> uint32_t {
                             auto* s = static_cast<run_state*>(argument);
                             s->test->call(s->start);
                             return 0;
                         },
                         &state),
                     vm_fatal_exception);
        testing::internal::GetCapturedStderr();
        return vm_get_fatal_message();
    }

    static uint32_t rel32(uint32_t from_next, uint32_t target) { return target - from_next; }

    // The handler a record was bound to, also when a straight line starting there runs as
    // a copy of its records' handlers.
    static const void* bound_handler(const instruction_record* record)
    {
        const void* original = codegen_copied_from(record->handler);
        return original != nullptr ? original : record->handler;
    }

    static void put32(std::vector<uint8_t>& code, uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            code.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }

    process_context* process = nullptr;
    uint8_t* base = nullptr;
    codegen_context* context = nullptr;
    cpu_context* cpu = nullptr;
    uint32_t stack_top = 0;
};

} // namespace codegen_test
