// Runs the CPU benchmark programs of bench/guest under the translator and prints, per
// program, one line "<name> <seconds> <output>" (the wall time of the whole run,
// translation included). tools/bench-guest.sh sets these beside the native builds.
//
// The whole emulator cannot start a guest program yet, so the programs run the way the
// translator's end-to-end test runs its program: the test fixture gives the process and
// CPU, a small mapper places the image at its base and its kernel32 imports are bound
// to a few host functions (WriteFile collects standard output).
//
// The run loop's throttle is switched off (cpu_usage "unlimited") for the measurement.
//
// Usage: guest_cpu_bench [program...]   (default: hash sort bytecode x87)
#include "../tests/unit/codegen_support.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

using namespace codegen_test;

namespace {

std::string g_stdout;
uint32_t g_exit_code;
bool g_exited;
process_context* g_process;
uint32_t g_command_line;

uint32_t arg(cpu_context* cpu, uint32_t esp, uint32_t index)
{
    return cpu_read_u32(cpu, esp + 4 + 4 * index);
}

uint32_t exit_process(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    g_exit_code = arg(cpu, esp, 0);
    g_exited = true;
    // ExitProcess never returns: the run ends where this return address now points.
    cpu_write_u32(cpu, esp, CODEGEN_STOP_SENTINEL);
    return 8;
}

uint32_t get_command_line(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = g_command_line;
    return 4;
}

uint32_t get_module_handle(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = 0x400000;
    return 8;
}

uint32_t get_process_heap(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = 0x4E4E;
    return 4;
}

uint32_t get_startup_info(cpu_context* cpu, uint8_t* base, uint32_t esp)
{
    std::memset(base + arg(cpu, esp, 0), 0, 68);
    return 8;
}

uint32_t get_std_handle(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    cpu->eax = arg(cpu, esp, 0) == 0xFFFFFFF5 ? 7 : 0xFFFFFFFF;
    return 8;
}

uint32_t heap_alloc(cpu_context* cpu, uint8_t* base, uint32_t esp)
{
    void* block = process_alloc(g_process, arg(cpu, esp, 2));
    cpu->eax = block != nullptr ? host_to_guest(base, block) : 0;
    return 16;
}

uint32_t write_file(cpu_context* cpu, uint8_t* base, uint32_t esp)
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

const std::map<std::string, thunk_function> kernel32 = {
    {"ExitProcess", exit_process},       {"GetCommandLineA", get_command_line},
    {"GetModuleHandleA", get_module_handle}, {"GetProcessHeap", get_process_heap},
    {"GetStartupInfoA", get_startup_info}, {"GetStdHandle", get_std_handle},
    {"HeapAlloc", heap_alloc},           {"WriteFile", write_file},
};

template <typename T>
T read_at(const std::vector<uint8_t>& file, size_t offset)
{
    T value;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

class GuestRunner : public CodegenFixture {
public:
    void TestBody() override {}

    // Maps the program at its image base in a fresh process and binds its imports; the
    // entry point's guest address, or 0 after a message on stderr.
    uint32_t load(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        if (file.size() < 0x200) {
            std::fprintf(stderr, "%s: missing or too small\n", path.c_str());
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

        cpu_destroy(cpu);
        thunk_registry_remove_all(base);
        memory_shutdown();
        if (memory_init() != 0 || process_manager_init() != 0) {
            return 0;
        }
        process = process_create(image_base + image_size, u"guest_cpu_bench", nullptr, nullptr, nullptr);
        if (process == nullptr) {
            return 0;
        }
        g_process = process;
        base = process_get_base(process);
        context = process_get_codegen(process);
        auto* stack = static_cast<uint8_t*>(process_alloc(process, 0x40000));
        stack_top = host_to_guest(base, stack) + 0x40000 - 64;
        cpu = cpu_create(process_get_icache(process), base, nullptr, 0, stack_top, 0x40000);
        if (context == nullptr || cpu == nullptr) {
            return 0;
        }

        uint8_t* image = base + image_base;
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
            for (uint32_t slot = thunk_rva;; slot += 4) {
                uint32_t hint_rva;
                std::memcpy(&hint_rva, image + slot, 4);
                if (hint_rva == 0) {
                    break;
                }
                const char* name = reinterpret_cast<const char*>(image + hint_rva + 2);
                auto found = kernel32.find(name);
                if (found == kernel32.end()) {
                    std::fprintf(stderr, "%s: unbound import %s\n", path.c_str(), name);
                    return 0;
                }
                uint32_t address = block(found->second, name);
                std::memcpy(image + slot, &address, 4);
            }
        }
        const char command_line[] = "bench.exe";
        auto* text = static_cast<char*>(process_alloc(process, sizeof command_line));
        std::memcpy(text, command_line, sizeof command_line);
        g_command_line = host_to_guest(base, text);
        return image_base + entry;
    }
};

// One program from load to exit; false after a message on stderr.
bool run_program(const std::string& name)
{
    GuestRunner runner;
    runner.SetUp();
    if (runner.context == nullptr || runner.cpu == nullptr) {
        std::fprintf(stderr, "%s: translator set-up failed\n", name.c_str());
        return false;
    }
    g_stdout.clear();
    g_exited = false;
    g_exit_code = 0;
    auto start = std::chrono::steady_clock::now();
    uint32_t entry = runner.load(PONDLE_BINARY_DIR "/tests/guest/bench_" + name + ".exe");
    bool ok = entry != 0;
    if (ok) {
        // No throttle sleeps: this measures the translator, not the "cpu_usage" setting
        // (the preference file lives in the fixture's private folder).
        codegen_set_cpu_usage(0);
        try {
            runner.call(entry);
        } catch (const vm_fatal_exception&) {
            std::fprintf(stderr, "%s: fatal: %s\n", name.c_str(), vm_get_fatal_message());
            ok = false;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runner.TearDown();
    if (!ok) {
        return false;
    }
    if (!g_exited || g_exit_code != 0) {
        std::fprintf(stderr, "%s: exited=%d code=%u\n", name.c_str(), g_exited ? 1 : 0, g_exit_code);
        return false;
    }
    while (!g_stdout.empty() && (g_stdout.back() == '\n' || g_stdout.back() == '\r')) {
        g_stdout.pop_back();
    }
    std::printf("%s %.3f %s\n", name.c_str(), seconds, g_stdout.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        names.emplace_back(argv[i]);
    }
    if (names.empty()) {
        names = {"hash", "sort", "bytecode", "x87"};
    }
    GuestRunner::SetUpTestSuite();
    int failures = 0;
    for (const auto& name : names) {
        if (!run_program(name)) {
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
