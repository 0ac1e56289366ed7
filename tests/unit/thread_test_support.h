// Shared set-up of the unit tests: a fresh guest memory and process table, one process,
// thunk blocks made by hand in its guest memory, and the program-wide environments (guest
// memory with the i18n heap, or that plus an app folder behind the file layer).
#pragma once

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "vm/cpu/cpu.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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

// A fresh guest memory and an empty process table; call through ASSERT_NO_FATAL_FAILURE.
inline void start_guest_memory()
{
    ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
    vm_state_reset();
    config_reset();
    ASSERT_EQ(memory_init(), 0);
    ASSERT_EQ(process_manager_init(), 0);
}

// Guest memory and the i18n heap live for the whole program, as they do in the VM.
class MemoryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
        setenv("LANG", "en_US.UTF-8", 1);
        config_reset();
        ASSERT_EQ(0, memory_init());
        ASSERT_EQ(0, i18n_init());
    }
    void TearDown() override
    {
        memory_shutdown();
        SDL_Quit();
    }
};

// Guest memory, the i18n heap and an app folder "/tmp/<name>.XXXXXX/app" behind the file
// layer, for the whole program; fill() may put files on drive C: before the layer starts.
class AppEnvironment : public testing::Environment {
public:
    explicit AppEnvironment(std::string name) : name_(std::move(name)) {}

    void SetUp() override
    {
        ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
        setenv("LANG", "en_US.UTF-8", 1);
        setenv("PONDLE_OPMILL_PATH", PONDLE_BINARY_DIR "/libopmill.so", 0);
        config_reset();
        ASSERT_EQ(0, memory_init());
        ASSERT_EQ(0, i18n_init());
        std::string pattern = "/tmp/" + name_ + ".XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        root_ = pattern;
        std::string base = root_ + "/app";
        std::filesystem::create_directories(base + "/.userdata");
        std::filesystem::create_directories(base + "/c");
        ASSERT_NO_FATAL_FAILURE(fill(base));
        ruk::platform::platform_set_paths_for_test(root_.c_str(), base.c_str(), false, "");
        testing::internal::CaptureStderr();
        int result = fs_init(base.c_str());
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(0, result);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        memory_shutdown();
        SDL_Quit();
    }

protected:
    virtual void fill(const std::string& base) { (void)base; }

private:
    std::string name_;
    std::string root_;
};

class GuestFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_guest_memory());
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
