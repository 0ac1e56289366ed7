// Shared set-up of the kernel32 unit tests: one process with one Win32 guest thread bound
// to the test's host thread, kernel32's export rows (or another module's), a scratch block
// of guest memory and a call of an export's thunk on a guest stack; an app folder holding
// guest programs.
#pragma once

#include "thread_test_support.h"

#include "dll/dll.h"
#include "dll/kernel32/kernel32.h"
#include "vm/config.h"
#include "vm/win32/builtin_registry.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kernel32_test {

using namespace ruk::vm;

inline uint32_t no_body(void*)
{
    return 0;
}

// An import resolver that binds every import to 0x7000.
inline int any_import(module_context*, void*, const char16_t*, uintptr_t)
{
    return 0x7000;
}

inline std::string captured(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// thread_test::AppEnvironment whose drive C: holds copies of guest programs of the build.
class GuestFilesEnvironment : public thread_test::AppEnvironment {
public:
    GuestFilesEnvironment(std::string name, std::vector<std::string> files)
        : AppEnvironment(std::move(name)), files_(std::move(files))
    {
    }

protected:
    void fill(const std::string& base) override
    {
        const std::string guest = std::string(PONDLE_BINARY_DIR) + "/tests/guest/";
        for (const std::string& name : files_) {
            ASSERT_TRUE(std::filesystem::exists(guest + name)) << guest + name;
            std::filesystem::copy_file(guest + name, base + "/c/" + name);
        }
    }

private:
    std::vector<std::string> files_;
};

class Kernel32Fixture : public testing::Test {
protected:
    explicit Kernel32Fixture(uint32_t scratch_size) : block_size(scratch_size) {}

    void SetUp() override
    {
        vm_state_reset();
        config_reset();
        ASSERT_EQ(0, process_manager_init());
        win32_objects_reset(nullptr);
        process = process_create(0, u"kernel32 test", nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, process);
        base = process_get_base(process);
        ASSERT_NE(0u, win32_create_process_object(process, nullptr));
        thread = thread_create_host(process, no_body, nullptr, 0x4000, process_get_icache(process));
        ASSERT_NE(nullptr, thread);
        ASSERT_NE(0u, win32_create_thread_object(thread, process, nullptr));
        thread_get_binding() = {process, thread};
        block = static_cast<uint8_t*>(process_alloc(process, block_size));
        ASSERT_NE(nullptr, block);
        std::memset(&cpu, 0, sizeof cpu);
        cpu.membase = base;
        win32_reset_builtins();
        captured([] { ASSERT_EQ(0, ruk::dll::register_kernel32_module()); });
        table = win32_get_builtin(ruk::dll::kernel32::module_id)->table;
    }
    void TearDown() override
    {
        thread_get_binding() = {nullptr, nullptr};
        win32_reset_builtins();
        config_reset();
    }

    // Calls the export's thunk with the words on a guest stack; returns the bytes popped.
    uint32_t call(const char* name, const std::vector<uint32_t>& words)
    {
        const export_row* row = table;
        while (row->export_name != nullptr && std::strcmp(row->export_name, name) != 0) {
            ++row;
        }
        EXPECT_NE(nullptr, row->function) << name;
        if (row->function == nullptr) {
            return 0;
        }
        uint32_t esp = guest(block + 0xE00);
        cpu_write_u32(&cpu, esp, 0x00401234);
        for (size_t i = 0; i < words.size(); ++i) {
            cpu_write_u32(&cpu, esp + 4 + 4 * static_cast<uint32_t>(i), words[i]);
        }
        cpu.esp = esp;
        cpu.ebp = esp;
        cpu.eax = 0xDEADDEAD;
        return row->function(&cpu, base, esp);
    }

    // Moves the fixture to a second process that has a file-layer context on drive C:
    // (the first one has none), with `block_bytes` of scratch memory.
    void use_drive_process(const char16_t* name, uint32_t block_bytes)
    {
        process = process_create(0, name, nullptr, u"c:\\", nullptr);
        ASSERT_NE(nullptr, process);
        base = process_get_base(process);
        ASSERT_NE(0u, win32_create_process_object(process, nullptr));
        thread = thread_create_host(process, no_body, nullptr, 0x4000, process_get_icache(process));
        ASSERT_NE(nullptr, thread);
        ASSERT_NE(0u, win32_create_thread_object(thread, process, nullptr));
        thread_get_binding() = {process, thread};
        block = static_cast<uint8_t*>(process_alloc(process, block_bytes));
        ASSERT_NE(nullptr, block);
        cpu.membase = base;
    }

    // Calls an export; checks the stdcall pop and returns EAX.
    uint32_t api(const char* name, const std::vector<uint32_t>& words)
    {
        EXPECT_EQ(4 * (words.size() + 1), call(name, words)) << name;
        return cpu.eax;
    }

    // Calls an export of another module's rows (one of `win32_get_builtin(id)->table`);
    // checks the stdcall pop and returns EAX.
    uint32_t api_in(const export_row* rows, const char* name, const std::vector<uint32_t>& words)
    {
        const export_row* own = table;
        table = rows;
        uint32_t result = api(name, words);
        table = own;
        return result;
    }

    // Guest copies of texts, one after the other from `next_text` on.
    uint32_t text(const std::string& value)
    {
        uint32_t at = next_text;
        std::memcpy(block + at, value.c_str(), value.size() + 1);
        next_text += static_cast<uint32_t>(value.size() + 1 + 3) & ~3u;
        return guest(block + at);
    }
    uint32_t wtext(const std::u16string& value)
    {
        uint32_t at = next_text;
        std::memcpy(block + at, value.c_str(), 2 * (value.size() + 1));
        next_text += static_cast<uint32_t>(2 * (value.size() + 1) + 3) & ~3u;
        return guest(block + at);
    }

    uint32_t guest(const void* host) const { return host_to_guest(base, host); }
    // A guest address in front of the usable guest space.
    uint32_t outside() const { return static_cast<uint32_t>(memory_get_base() - base) - 16; }
    uint32_t last_error() const { return thread_get_last_error(thread); }

    // Runs `body` on a guest thread of the process that can call guest code, then binds this
    // host thread to the fixture's process and thread again.
    void run_on_guest_thread(std::function<void()> body)
    {
        guest_work_ = std::move(body);
        thread_context* runner =
            thread_create_host(process, run_guest_work, this, 0x10000, process_get_icache(process));
        ASSERT_NE(nullptr, runner);
        thread_run(runner);
        thread_get_binding() = {process, thread};
    }

    const uint32_t block_size;
    process_context* process = nullptr;
    thread_context* thread = nullptr;
    uint8_t* base = nullptr;
    uint8_t* block = nullptr; // scratch guest memory; 0xE00 and up is the stack
    const export_row* table = nullptr;
    cpu_context cpu;
    uint32_t next_text = 0x1000;

private:
    static uint32_t run_guest_work(void* data)
    {
        static_cast<Kernel32Fixture*>(data)->guest_work_();
        return 0;
    }
    std::function<void()> guest_work_;
};

// A fixture for calling one more built-in DLL through its thunks: kernel32's fixture on a
// drive process named `process_name`, the DLL registered by `Register`, and the log of the
// last call made with in().
template <int (*Register)()>
class DllCallFixture : public Kernel32Fixture {
protected:
    explicit DllCallFixture(const char16_t* process_name) : Kernel32Fixture(0x100), process_name_(process_name) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(process_name_, 0x3000));
        captured([] { ASSERT_EQ(0, Register()); });
    }

    // Calls export `name` of module `module_id`, keeping what it logged in `log`.
    uint32_t in(uint32_t module_id, const char* name, const std::vector<uint32_t>& words)
    {
        uint32_t result = 0;
        log = captured([&] { result = api_in(win32_get_builtin(module_id)->table, name, words); });
        return result;
    }

    static bool contains(const std::string& text, const std::string& part)
    {
        return text.find(part) != std::string::npos;
    }

    std::string log;

private:
    const char16_t* process_name_;
};

} // namespace kernel32_test
