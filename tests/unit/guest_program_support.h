// A test-only way to run a MinGW-built console program under the translator until the
// whole emulator can start one: a small mapper places the image at its image base in a
// fresh process of the fixture, and its kernel32 imports are bound to a few host
// functions (WriteFile to standard output is collected in g_stdout). Used by the
// translator's end-to-end test, the guest CPU benchmark and, with module records and a
// folder for ".ipl" files, the pre-translation tests.
#pragma once

#include "codegen_support.h"
#include "vm/codegen/predecode.h"

#include "vm/module.h"

#include <strings.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace guest_program {

using namespace codegen_test;

inline std::string g_stdout;
inline uint32_t g_exit_code;
inline bool g_exited;
inline process_context* g_process;
inline uint32_t g_command_line;

inline uint32_t arg(cpu_context* cpu, uint32_t esp, uint32_t index)
{
    return cpu_read_u32(cpu, esp + 4 + 4 * index);
}

inline uint32_t exit_process(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    g_exit_code = arg(cpu, esp, 0);
    g_exited = true;
    // ExitProcess never returns: the run ends where this return address now points.
    cpu_write_u32(cpu, esp, CODEGEN_STOP_SENTINEL);
    return 8;
}

inline uint32_t get_command_line(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = g_command_line;
    return 4;
}

inline uint32_t get_module_handle(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = 0x400000;
    return 8;
}

inline uint32_t get_process_heap(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = 0x4E4E;
    return 4;
}

inline uint32_t get_startup_info(cpu_context* cpu, uint8_t* base, uint32_t esp)
{
    std::memset(base + arg(cpu, esp, 0), 0, 68);
    return 8;
}

inline uint32_t get_std_handle(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    cpu->eax = arg(cpu, esp, 0) == 0xFFFFFFF5 ? 7 : 0xFFFFFFFF;
    return 8;
}

inline uint32_t heap_alloc(cpu_context* cpu, uint8_t* base, uint32_t esp)
{
    void* block = process_alloc(g_process, arg(cpu, esp, 2));
    cpu->eax = block != nullptr ? host_to_guest(base, block) : 0;
    return 16;
}

inline uint32_t write_file(cpu_context* cpu, uint8_t* base, uint32_t esp)
{
    uint32_t length = arg(cpu, esp, 2);
    bool to_stdout = arg(cpu, esp, 0) == 7;
    if (to_stdout) {
        g_stdout.append(reinterpret_cast<const char*>(base + arg(cpu, esp, 1)), length);
    }
    if (arg(cpu, esp, 3) != 0) {
        cpu_write_u32(cpu, arg(cpu, esp, 3), to_stdout ? length : 0);
    }
    cpu->eax = to_stdout ? 1 : 0;
    return 24;
}

// VirtualAlloc(NULL, size, ...): a fresh page-aligned block of the process's memory (every
// page of which is readable, writable and executable here).
inline uint32_t virtual_alloc(cpu_context* cpu, uint8_t* base, uint32_t esp)
{
    uint32_t size = arg(cpu, esp, 1);
    void* raw = arg(cpu, esp, 0) == 0 && size != 0 && size <= 0x1000000 ? process_alloc(g_process, size + 0xFFF)
                                                                        : nullptr;
    cpu->eax = raw != nullptr ? (host_to_guest(base, raw) + 0xFFF) & ~0xFFFu : 0;
    if (cpu->eax != 0) {
        std::memset(guest_to_host(base, cpu->eax), 0, size);
    }
    return 20;
}

// VirtualProtect: accepted, the old protection given as PAGE_EXECUTE_READWRITE.
inline uint32_t virtual_protect(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    if (arg(cpu, esp, 3) != 0) {
        cpu_write_u32(cpu, arg(cpu, esp, 3), 0x40);
    }
    cpu->eax = 1;
    return 20;
}

inline uint32_t flush_file_buffers(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = 1;
    return 8;
}

inline const std::map<std::string, thunk_function> kernel32 = {
    {"VirtualAlloc", virtual_alloc},     {"VirtualProtect", virtual_protect},
    {"FlushFileBuffers", flush_file_buffers},
    {"ExitProcess", exit_process},       {"GetCommandLineA", get_command_line},
    {"GetModuleHandleA", get_module_handle}, {"GetProcessHeap", get_process_heap},
    {"GetStartupInfoA", get_startup_info}, {"GetStdHandle", get_std_handle},
    {"HeapAlloc", heap_alloc},           {"WriteFile", write_file},
};

inline std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

template <typename T>
T read_at(const std::vector<uint8_t>& file, size_t offset)
{
    T value;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// Creates the fixture's process large enough for the image, maps the program at its image
// base and binds its imports; the entry point's guest address, or 0 with *error set.
inline uint32_t load(CodegenFixture& fixture, const std::string& path, const char16_t* process_name,
                     const char* command_line, std::string* error)
{
    std::vector<uint8_t> file = file_bytes(path);
    if (file.size() < 0x200) {
        *error = path + ": missing or too small";
        return 0;
    }
    uint32_t nt = read_at<uint32_t>(file, 0x3C);
    uint16_t sections = read_at<uint16_t>(file, nt + 6);
    uint16_t optional_size = read_at<uint16_t>(file, nt + 20);
    uint32_t entry = read_at<uint32_t>(file, nt + 24 + 16);
    uint32_t image_base = read_at<uint32_t>(file, nt + 24 + 28);
    uint32_t image_size = read_at<uint32_t>(file, nt + 24 + 56);
    uint32_t headers_size = read_at<uint32_t>(file, nt + 24 + 60);
    uint32_t import_rva = read_at<uint32_t>(file, nt + 24 + 104);

    cpu_destroy(fixture.cpu);
    thunk_registry_remove_all(fixture.base);
    memory_shutdown();
    if (memory_init() != 0 || process_manager_init() != 0) {
        *error = "memory or process manager set-up failed";
        return 0;
    }
    fixture.process = process_create(image_base + image_size, process_name, nullptr, nullptr, nullptr);
    if (fixture.process == nullptr) {
        *error = "process creation failed";
        return 0;
    }
    g_process = fixture.process;
    fixture.base = process_get_base(fixture.process);
    fixture.context = process_get_codegen(fixture.process);
    auto* stack = static_cast<uint8_t*>(process_alloc(fixture.process, 0x40000));
    fixture.stack_top = host_to_guest(fixture.base, stack) + 0x40000 - 64;
    fixture.cpu = cpu_create(process_get_icache(fixture.process), fixture.base, nullptr, 0, fixture.stack_top, 0x40000);
    if (fixture.context == nullptr || fixture.cpu == nullptr) {
        *error = "translator or CPU set-up failed";
        return 0;
    }

    uint8_t* image = fixture.base + image_base;
    std::memset(image, 0, image_size);
    std::memcpy(image, file.data(), headers_size);
    size_t table = nt + 24 + optional_size;
    for (uint16_t i = 0; i < sections; ++i) {
        size_t header = table + 40 * i;
        uint32_t address = read_at<uint32_t>(file, header + 12);
        uint32_t raw_size = read_at<uint32_t>(file, header + 16);
        uint32_t raw_pointer = read_at<uint32_t>(file, header + 20);
        std::memcpy(image + address, file.data() + raw_pointer, raw_size);
    }
    for (uint32_t descriptor = import_rva;; descriptor += 20) {
        uint32_t name_rva, thunk_rva;
        std::memcpy(&name_rva, image + descriptor + 12, 4);
        std::memcpy(&thunk_rva, image + descriptor + 16, 4);
        if (name_rva == 0) {
            break;
        }
        if (strcasecmp(reinterpret_cast<const char*>(image + name_rva), "KERNEL32.dll") != 0) {
            *error = path + ": imports from " + reinterpret_cast<const char*>(image + name_rva);
            return 0;
        }
        for (uint32_t slot = thunk_rva;; slot += 4) {
            uint32_t hint_rva;
            std::memcpy(&hint_rva, image + slot, 4);
            if (hint_rva == 0) {
                break;
            }
            const char* name = reinterpret_cast<const char*>(image + hint_rva + 2);
            auto found = kernel32.find(name);
            if (found == kernel32.end()) {
                *error = path + ": unbound import " + name;
                return 0;
            }
            uint32_t address = fixture.block(found->second, name);
            std::memcpy(image + slot, &address, 4);
        }
    }
    size_t command_size = std::strlen(command_line) + 1;
    auto* text = static_cast<char*>(process_alloc(fixture.process, command_size));
    std::memcpy(text, command_line, command_size);
    g_command_line = host_to_guest(fixture.base, text);
    return image_base + entry;
}

// The translator fixture for pre-translation: a temporary folder for the ".ipl" files and
// module records made by hand over guest memory, freed at the end.
class ModuleCacheFixture : public CodegenFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CodegenFixture::SetUp());
        char folder[] = "/tmp/ipl_cache_test.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        cache = folder;
    }

    void TearDown() override
    {
        free_modules();
        if (!cache.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(cache, ignored);
        }
        CodegenFixture::TearDown();
    }

    void free_modules()
    {
        for (module_context* module : modules) {
            module_context_free(module);
        }
        modules.clear();
    }

    // A module record over guest memory that is already filled; nullptr (with a failure)
    // when there is no memory for it.
    module_context* make_module(uint32_t image_base, uint32_t size, uint32_t entry_rva, const char16_t* name)
    {
        module_context* module = module_context_alloc();
        EXPECT_NE(module, nullptr);
        if (module == nullptr) {
            return nullptr;
        }
        size_t i = 0;
        for (; name[i] != 0 && i + 1 < MODULE_NAME_UNITS; ++i) {
            module->name[i] = name[i];
        }
        module->name[i] = 0;
        module->memory_base = base;
        module->image = base + image_base;
        module->image_base = image_base;
        module->image_size = size;
        module->entry_point = entry_rva;
        modules.push_back(module);
        return module;
    }

    // Loads the program into a fresh process (the records of the last one freed) and makes
    // it a module of its own, named `module_name`; nullptr (with a failure) when it could
    // not be loaded.
    module_context* load_module(const std::string& path, const char16_t* process_name, const char* command_line,
                                const char16_t* module_name)
    {
        free_modules();
        std::string error;
        uint32_t entry = load(*this, path, process_name, command_line, &error);
        EXPECT_NE(entry, 0u) << error;
        if (entry == 0) {
            return nullptr;
        }
        std::vector<uint8_t> file = file_bytes(path);
        uint32_t nt = read_at<uint32_t>(file, 0x3C);
        uint32_t image_base = read_at<uint32_t>(file, nt + 24 + 28);
        return make_module(image_base, read_at<uint32_t>(file, nt + 24 + 56), entry - image_base, module_name);
    }

    // Loads the program into a fresh process as module `module_name`, pre-translates the
    // module when `predecode` says so (its log in *log when given), and runs it to its
    // ExitProcess; false (with a failure) when it could not be loaded or did not end.
    bool run_program(const std::string& path, const char16_t* process_name, const char16_t* module_name,
                     bool predecode, std::string* log = nullptr)
    {
        module_context* module = load_module(path, process_name, "program.exe", module_name);
        if (module == nullptr) {
            return false;
        }
        const uint32_t entry = module->image_base + module->entry_point;
        if (predecode) {
            testing::internal::CaptureStderr();
            instruction_record* record = codegen_predecode_module_in(context, module, cache.c_str());
            const std::string captured = testing::internal::GetCapturedStderr();
            if (log != nullptr) {
                *log = captured;
            }
            EXPECT_NE(record, nullptr);
            // The entry point was translated before it ran.
            EXPECT_NE(codegen_find_instruction(context, entry), nullptr);
        }
        g_stdout.clear();
        g_exited = false;
        g_exit_code = 99;
        call(entry);
        EXPECT_TRUE(g_exited) << g_stdout;
        return g_exited;
    }

    std::string cache;
    std::vector<module_context*> modules;
};

} // namespace guest_program
