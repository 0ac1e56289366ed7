// Shared set-up of the msvcrt unit tests: one process with a file-layer context ("c:\"), a
// command line and one Win32 thread bound to the test's host thread, msvcrt's image built
// in its guest memory and attached, a scratch block of guest memory, calls of an export's
// thunk on a guest stack, and a way to run a body as the thread's host code so that it can
// call guest code (initializers, exit handlers).
//
// A test file registers its own thread_test::AppEnvironment (guest memory, text layer and
// the file layer over a host folder that it fills).
#pragma once

#include "thread_test_support.h"

#include "dll/dll.h"
#include "dll/msvcrt/msvcrt.h"
#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/module_builtin.h"
#include "vm/win32/builtin_registry.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace msvcrt_test {

using namespace ruk::vm;
namespace msvcrt = ruk::dll::msvcrt;

inline std::string captured(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class MsvcrtFixture : public testing::Test {
protected:
    // Command line of the test process, as the loader would store it.
    static constexpr const char* COMMAND_LINE = "c:\\app\\game.exe -w \"two words\" last";
    static constexpr const char16_t* COMMAND_LINE_W = u"c:\\app\\game.exe -w \"two words\" last";

    void SetUp() override
    {
        vm_state_reset();
        config_reset();
        ASSERT_EQ(0, process_manager_init());
        win32_objects_reset(nullptr);
        win32_reset_builtins();
        captured([] { ASSERT_EQ(0, ruk::dll::register_msvcrt_module()); });
        process = process_create(0, u"msvcrt test", nullptr, u"c:\\", nullptr);
        ASSERT_NE(nullptr, process);
        base = process_get_base(process);
        process_set_command_lines(process, COMMAND_LINE, COMMAND_LINE_W);
        ASSERT_NE(0u, win32_create_process_object(process, nullptr));
        thread = thread_create_host(process, trampoline, this, 0x10000, process_get_icache(process));
        ASSERT_NE(nullptr, thread);
        ASSERT_NE(0u, win32_create_thread_object(thread, process, nullptr));
        thread_get_binding() = {process, thread};
        ASSERT_EQ(0, fs_chdir(process_get_fs_context(process), u"c:\\"));

        const builtin_module_descriptor* descriptor = win32_get_builtin(msvcrt::module_id);
        ASSERT_NE(nullptr, descriptor);
        table = descriptor->table;
        captured([&] {
            module = module_create_builtin(process_get_heap(process), descriptor, base, nullptr, nullptr, nullptr);
        });
        ASSERT_NE(nullptr, module);
        int attached = -1;
        attach_log = captured([&] { attached = msvcrt::msvcrt_module_entry(thread, module, 1); });
        ASSERT_EQ(0, attached) << attach_log;

        block = static_cast<uint8_t*>(process_alloc(process, 0x8000));
        ASSERT_NE(nullptr, block);
        std::memset(&cpu, 0, sizeof cpu);
        cpu.membase = base;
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
        uint32_t esp = guest(block + 0x7E00);
        cpu_write_u32(&cpu, esp, 0x00401234);
        for (size_t i = 0; i < words.size(); ++i) {
            cpu_write_u32(&cpu, esp + 4 + 4 * static_cast<uint32_t>(i), words[i]);
        }
        cpu.esp = esp;
        cpu.ebp = esp;
        cpu.eax = 0xDEADDEAD;
        return row->function(&cpu, base, esp);
    }
    // Calls an export; checks the cdecl pop (4 bytes) and returns EAX.
    uint32_t api(const char* name, const std::vector<uint32_t>& words)
    {
        EXPECT_EQ(4u, call(name, words)) << name;
        return cpu.eax;
    }

    // Runs `body` as the thread's host code (it may call guest code from there).
    void run(std::function<void()> body)
    {
        work = std::move(body);
        thread_run(thread);
    }
    static uint32_t trampoline(void* data)
    {
        auto* self = static_cast<MsvcrtFixture*>(data);
        if (self->work) {
            self->work();
        }
        return 0;
    }

    uint32_t guest(const void* host) const { return host_to_guest(base, host); }
    void* host(uint32_t address) const { return guest_to_host(base, address); }
    uint32_t u32_at(uint32_t address) const
    {
        uint32_t value;
        std::memcpy(&value, host(address), 4);
        return value;
    }
    std::string string_at(uint32_t address) const { return static_cast<const char*>(host(address)); }
    uint8_t* process_block() const
    {
        return static_cast<uint8_t*>(win32_get_process_data(process, msvcrt::module_id));
    }
    uint8_t* export_data(const char* name) const { return static_cast<uint8_t*>(module_get_proc_host(module, name)); }

    // Guest copies of texts: from scratch offset 0x1000 on; buffers from 0x4000.
    uint32_t text(const std::string& value)
    {
        uint32_t at = next_text;
        std::memcpy(block + at, value.c_str(), value.size() + 1);
        next_text += static_cast<uint32_t>(value.size() + 1 + 3) & ~3u;
        return guest(block + at);
    }
    uint32_t buffer(uint32_t offset = 0) const { return guest(block + 0x4000 + offset); }
    int32_t thread_errno() const
    {
        auto* own = static_cast<msvcrt::msvcrt_thread_block*>(win32_get_thread_data(thread, msvcrt::module_id));
        return own == nullptr ? -12345 : own->error;
    }

    process_context* process = nullptr;
    thread_context* thread = nullptr;
    module_context* module = nullptr;
    uint8_t* base = nullptr;
    uint8_t* block = nullptr; // scratch guest memory; 0x7E00 and up is the stack
    const export_row* table = nullptr;
    cpu_context cpu;
    std::string attach_log;
    std::function<void()> work;
    uint32_t next_text = 0x1000;
};

} // namespace msvcrt_test
