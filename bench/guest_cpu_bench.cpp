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
#include "../tests/unit/guest_program_support.h"

#include <chrono>
#include <cstdio>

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
