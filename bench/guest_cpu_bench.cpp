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
// The program's image is pre-translated as the loader does it for every module loaded
// from a file, from its ".ipl" list in a private cache folder. A first, untimed load
// writes the list (discovery runs there), so the time measured is that of a later run
// of the app. With --no-predecode every instruction is translated on demand instead.
//
// Usage: guest_cpu_bench [--no-predecode] [program...]   (default: hash sort bytecode x87)
#include "../tests/unit/guest_program_support.h"

#include "vm/codegen/predecode.h"
#include "vm/module.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

using namespace codegen_test;
using namespace guest_program;

namespace {

class GuestRunner : public CodegenFixture {
public:
    void TestBody() override {}

    // Maps the program at its image base in a fresh process and binds its imports; the
    // entry point's guest address, or 0 after a message on stderr.
    uint32_t load(const std::string& path)
    {
        std::string error;
        uint32_t entry = guest_program::load(*this, path, u"guest_cpu_bench", "bench.exe", &error);
        if (entry == 0) {
            std::fprintf(stderr, "%s\n", error.c_str());
        }
        return entry;
    }
};

bool g_predecode = true;
std::string g_cache_folder;

// Pre-translates the mapped program as a module of its own; false after a message.
bool predecode(GuestRunner& runner, const std::string& path, const std::string& name, uint32_t entry)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    uint32_t nt = read_at<uint32_t>(file, 0x3C);
    module_context* module = module_context_alloc();
    if (module == nullptr) {
        return false;
    }
    std::string upper = "BENCH_" + name + ".EXE";
    for (size_t i = 0; i < upper.size() && i + 1 < MODULE_NAME_UNITS; ++i) {
        module->name[i] = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    module->memory_base = runner.base;
    module->image_base = read_at<uint32_t>(file, nt + 24 + 28);
    module->image_size = read_at<uint32_t>(file, nt + 24 + 56);
    module->image = runner.base + module->image_base;
    module->entry_point = entry - module->image_base;
    bool ok = codegen_predecode_module_in(runner.context, module, g_cache_folder.c_str()) != nullptr;
    module_context_free(module);
    if (!ok) {
        std::fprintf(stderr, "%s: pre-translation failed\n", name.c_str());
    }
    return ok;
}

// Writes the program's ".ipl" list (untimed), as an earlier run of the app would have.
void prepare_cache(const std::string& name)
{
    GuestRunner runner;
    runner.SetUp();
    std::string path = PONDLE_BINARY_DIR "/tests/guest/bench_" + name + ".exe";
    auto start = std::chrono::steady_clock::now();
    uint32_t entry = runner.context != nullptr ? runner.load(path) : 0;
    if (entry != 0) {
        predecode(runner, path, name, entry);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%s: first load with discovery %.3f s\n", name.c_str(), seconds);
    runner.TearDown();
}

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
    std::string path = PONDLE_BINARY_DIR "/tests/guest/bench_" + name + ".exe";
    uint32_t entry = runner.load(path);
    bool ok = entry != 0 && (!g_predecode || predecode(runner, path, name, entry));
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
        if (std::string(argv[i]) == "--no-predecode") {
            g_predecode = false;
        } else {
            names.emplace_back(argv[i]);
        }
    }
    if (names.empty()) {
        names = {"hash", "sort", "bytecode", "x87"};
    }
    GuestRunner::SetUpTestSuite();
    char folder[] = "/tmp/guest_cpu_bench_cache.XXXXXX";
    if (g_predecode && mkdtemp(folder) == nullptr) {
        std::fprintf(stderr, "no cache folder\n");
        return 1;
    }
    g_cache_folder = folder;
    int failures = 0;
    for (const auto& name : names) {
        if (g_predecode) {
            prepare_cache(name);
        }
        if (!run_program(name)) {
            ++failures;
        }
    }
    if (g_predecode) {
        std::filesystem::remove_all(g_cache_folder);
    }
    return failures == 0 ? 0 : 1;
}
