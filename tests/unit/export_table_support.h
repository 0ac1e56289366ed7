// Shared set-up of the tests that read built-in modules back from their synthesised images:
// one guest memory and one process for the whole program (the text conversions keep their
// heap for the life of the guest memory), images built from descriptors, the export
// directory read back (names, address-table indexes, addresses) and calls of guest code
// through the run loop.
#pragma once

#include "kernel32_test_support.h"

#include "dll/dll.h"
#include "vm/codegen/codegen.h"
#include "vm/memory/heap.h"
#include "vm/module_builtin.h"
#include "vm/win32/builtin_registry.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace export_table_test {

using namespace ruk::vm;

inline process_context* g_process = nullptr;

using kernel32_test::captured;

// Guest memory, the i18n heap and the one process g_process, for the whole program.
class GuestEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        setenv("PONDLE_OPMILL_PATH", PONDLE_BINARY_DIR "/libopmill.so", 0);
        ASSERT_NO_FATAL_FAILURE(thread_test::start_guest_memory());
        ASSERT_EQ(i18n_init(), 0);
        g_process = process_create(0, u"test", nullptr, nullptr, nullptr);
        ASSERT_NE(g_process, nullptr);
    }
    void TearDown() override
    {
        memory_shutdown();
        SDL_Quit();
    }
};

// An empty table of built-in modules around each test, a CPU over g_process's memory, and
// the export directory of a built image read back. The directory sits at 0x1000: the
// address-table and name counts at 0x1014 and 0x1018, the address table's, the name
// table's and the index table's RVAs at 0x101C, 0x1020 and 0x1024.
class ExportTableFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(g_process, nullptr);
        process = g_process;
        base = process_get_base(process);
        heap = process_get_heap(process);
        std::memset(&cpu, 0, sizeof cpu);
        cpu.membase = base;
        win32_reset_builtins();
    }
    void TearDown() override { win32_reset_builtins(); }

    // Registers a built-in module; its descriptor found by its file name, nullptr (with a
    // failure) when the registration failed.
    const builtin_module_descriptor* registered(int (*register_module)(), const char16_t* file_name)
    {
        int result = -1;
        std::string log = captured([&] { result = register_module(); });
        EXPECT_EQ(0, result) << log;
        return result == 0 ? win32_find_builtin(file_name) : nullptr;
    }

    // The image of the descriptor's module, its log in last_log; nullptr when refused.
    module_context* build(const builtin_module_descriptor* descriptor, import_resolver resolver = nullptr,
                          void* context = nullptr)
    {
        module_context* module = nullptr;
        last_log = captured([&] {
            module = module_create_builtin(heap, descriptor, base, nullptr, resolver, context);
        });
        return module;
    }

    // The descriptor names the module's file, has version 0, no dependencies and a table of
    // `table_size` bytes.
    static void expect_descriptor(const builtin_module_descriptor* descriptor, const std::u16string& file_name,
                                  uint64_t table_size)
    {
        EXPECT_EQ(file_name, std::u16string(descriptor->name));
        EXPECT_EQ(0u, descriptor->version);
        EXPECT_EQ(nullptr, descriptor->dependencies);
        EXPECT_EQ(table_size, descriptor->table_size);
    }

    // The rows of a descriptor before its end row.
    static std::vector<const export_row*> rows_of(const builtin_module_descriptor* descriptor)
    {
        std::vector<const export_row*> result;
        for (const export_row* r = descriptor->table; r->export_name != nullptr; ++r) {
            result.push_back(r);
        }
        return result;
    }

    static uint32_t u32(const module_context* module, uint32_t offset)
    {
        uint32_t value;
        std::memcpy(&value, module->image + offset, sizeof value);
        return value;
    }
    static uint16_t u16(const module_context* module, uint32_t offset)
    {
        uint16_t value;
        std::memcpy(&value, module->image + offset, sizeof value);
        return value;
    }
    static std::string name_at(const module_context* module, uint32_t rva)
    {
        return reinterpret_cast<const char*>(module->image + rva);
    }

    // The exported names in name-table order with their address-table indexes (ordinal - 1).
    static std::vector<std::pair<std::string, uint16_t>> names(const module_context* module)
    {
        std::vector<std::pair<std::string, uint16_t>> result;
        uint32_t count = u32(module, 0x1018);
        for (uint32_t i = 0; i < count; ++i) {
            result.emplace_back(name_at(module, u32(module, u32(module, 0x1020) + 4 * i)),
                                u16(module, u32(module, 0x1024) + 2 * i));
        }
        return result;
    }

    // Exported name -> address-table index (of the last row of that name).
    static std::map<std::string, uint16_t> name_indexes(const module_context* module)
    {
        std::map<std::string, uint16_t> result;
        for (const auto& [name, index] : names(module)) {
            result[name] = index;
        }
        return result;
    }

    // The guest address that the address table holds at `index`.
    static uint32_t export_address(const module_context* module, uint16_t index)
    {
        return module->image_base + u32(module, u32(module, 0x101C) + 4 * index);
    }
    // The guest address of an export found by name, 0 when absent.
    static uint32_t export_address(const module_context* module, const std::string& name)
    {
        for (const auto& [found, index] : names(module)) {
            if (found == name) {
                return export_address(module, index);
            }
        }
        return 0;
    }

    // Calls guest code at `address` through the run loop with the words on a fresh guest
    // stack whose return address is 0; returns the bytes the call removed from the stack.
    uint32_t run(uint32_t address, const std::vector<uint32_t>& words)
    {
        if (stack == nullptr) {
            stack = static_cast<uint8_t*>(process_alloc(process, 0x1000));
        }
        uint32_t esp = host_to_guest(base, stack + 0x800);
        cpu_write_u32(&cpu, esp, 0);
        for (size_t i = 0; i < words.size(); ++i) {
            cpu_write_u32(&cpu, esp + 4 + 4 * static_cast<uint32_t>(i), words[i]);
        }
        cpu.esp = esp;
        cpu.ebp = 0x1234;
        cpu.eax = 0xDEADDEAD;
        codegen_run(process_get_codegen(process), &cpu, address, 0xBADADD12);
        return cpu.esp - esp;
    }

    // Runs the export `name` like `run` with its log captured; a fatal error is a failure naming it. The bytes the call
    // removed from the stack, 0 after a fatal error.
    uint32_t run_export(const std::string& name, uint32_t address, const std::vector<uint32_t>& words)
    {
        uint32_t popped = 0;
        captured([&] {
            try {
                popped = run(address, words);
            } catch (const vm_fatal_exception&) {
                ADD_FAILURE() << name << ": " << vm_get_fatal_message();
            }
        });
        return popped;
    }

    // Runs the export, which must stop with "Failed to call <dll>.<name>".
    void expect_failed_call(uint32_t address, const std::string& dll, const std::string& name)
    {
        ASSERT_NE(0u, address) << name;
        captured([&] { EXPECT_THROW(run(address, {}), vm_fatal_exception) << name; });
        EXPECT_NE(std::string::npos, std::string(vm_get_fatal_message()).find("Failed to call " + dll + "." + name))
            << vm_get_fatal_message();
    }

    process_context* process = nullptr;
    uint8_t* base = nullptr;
    heap_context* heap = nullptr;
    uint8_t* stack = nullptr;
    cpu_context cpu;
    std::string last_log;
};

// One row a module's table is expected to hold.
struct expected_row {
    const char* name;
    int32_t arguments; // -1: no host function
};

// One module registered and built around each test, the load of the module it depends on only acknowledged.
class ModuleExportFixture : public ExportTableFixture {
protected:
    // Registers and builds the module into `descriptor` and `module`.
    void load(int (*register_module)(), const char16_t* file_name)
    {
        descriptor = registered(register_module, file_name);
        ASSERT_NE(nullptr, descriptor);
        module = build(descriptor, [](module_context*, void*, const char16_t*, uintptr_t) { return 0; });
        ASSERT_NE(nullptr, module) << last_log;
    }

    // The descriptor names the module's file, has version 0, the one dependency and a table of `table_size` bytes.
    void expect_descriptor_with(const std::u16string& file_name, const std::u16string& dependency,
                                uint64_t table_size) const
    {
        EXPECT_EQ(file_name, std::u16string(descriptor->name));
        EXPECT_EQ(0u, descriptor->version);
        ASSERT_NE(nullptr, descriptor->dependencies);
        EXPECT_EQ(dependency, std::u16string(descriptor->dependencies[0]));
        EXPECT_EQ(nullptr, descriptor->dependencies[1]);
        EXPECT_EQ(table_size, descriptor->table_size);
    }

    // The table holds `count` rows of `dll` named as `rows` says in order, each bound exactly
    // when it has arguments (`bound` of them), then the end row.
    void expect_rows_in_order(const expected_row* rows, size_t count, const char* dll, size_t bound) const
    {
        EXPECT_EQ((count + 1) * 32, descriptor->table_size);
        size_t found = 0;
        for (size_t i = 0; i < count; ++i) {
            const export_row& row = descriptor->table[i];
            ASSERT_NE(nullptr, row.export_name) << i;
            EXPECT_STREQ(rows[i].name, row.export_name) << i;
            EXPECT_STREQ(dll, row.dll_name) << i;
            EXPECT_EQ(THUNK_BLOCK_MAGIC, row.kind) << i;
            EXPECT_EQ(rows[i].arguments >= 0, row.function != nullptr) << rows[i].name;
            found += row.function != nullptr ? 1 : 0;
        }
        EXPECT_EQ(bound, found);
        EXPECT_EQ(nullptr, descriptor->table[count].export_name);
        EXPECT_EQ(nullptr, descriptor->table[count].function);
    }

    // Guest memory of the process holding `bytes`, its guest address.
    uint32_t guest_copy(const void* bytes, size_t size)
    {
        void* block = process_alloc(process, static_cast<uint32_t>(size));
        EXPECT_NE(nullptr, block);
        std::memcpy(block, bytes, size);
        return host_to_guest(base, block);
    }

    const builtin_module_descriptor* descriptor = nullptr;
    module_context* module = nullptr;
};

} // namespace export_table_test
