// Shared set-up of the thread, call and fault tests: a fresh guest memory and process
// table, one process, and thunk blocks made by hand in its guest memory.
#pragma once

#include "vm/config.h"
#include "vm/cpu/cpu.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

namespace thread_test {

using namespace ruk::vm;

// A 32-byte aligned thunk block in the process's heap whose host function is `function`.
inline uint32_t make_block(process_context* process, thunk_function function, const char* name = "block")
{
    auto* raw = static_cast<uint8_t*>(process_alloc(process, 64));
    if (raw == nullptr) {
        return 0;
    }
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t{31});
    thunk_block block{THUNK_BLOCK_MAGIC, 0xFFFF, 0, 0, 0, 0};
    std::memcpy(aligned, &block, sizeof block);
    uint8_t* base = process_get_base(process);
    uint32_t address = host_to_guest(base, aligned);
    thunk_registry_add(base, address, thunk_entry{function, "test", name});
    return address;
}

inline const thunk_block* block_at(process_context* process, uint32_t address)
{
    return static_cast<const thunk_block*>(guest_to_host(process_get_base(process), address));
}

class GuestFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
        vm_state_reset();
        config_reset();
        ASSERT_EQ(memory_init(), 0);
        ASSERT_EQ(process_manager_init(), 0);
        process = process_create(0, u"test", nullptr, nullptr, nullptr);
        ASSERT_NE(process, nullptr);
        cache = process_get_icache(process);
    }
    void TearDown() override
    {
        thread_get_binding() = {nullptr, nullptr};
        memory_shutdown();
        SDL_Quit();
    }

    process_context* process = nullptr;
    icache* cache = nullptr;
};

} // namespace thread_test
