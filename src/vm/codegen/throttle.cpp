// The execution throttle and the "cpu_usage" preference: run loops sleep 10 ms whenever
// more than the throttle interval has passed since their last sleep.
#include <atomic>
#include <string>

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/config.h"

namespace ruk::vm {

namespace {

struct cpu_usage_level {
    const char* word;
    int64_t throttle;
};

constexpr cpu_usage_level LEVELS[] = {
    {"unlimited", 0}, {"very_high", 100}, {"high", 50}, {"middle", 25}, {"low", 12}, {"very_low", 10},
};
constexpr int LEVEL_COUNT = 6;
constexpr int DEFAULT_LEVEL = 3;

// Written by the menu and by process creation, read by every run loop.
std::atomic<int64_t> g_throttle{25};

std::string cpu_usage_path()
{
    return pref_file_path("cpu_usage");
}

// The menu index stored in the file; the default level when it is missing or holds
// anything else.
int read_level()
{
    std::string path = cpu_usage_path();
    if (path.empty()) {
        return DEFAULT_LEVEL;
    }
    FILE* file = libc::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return DEFAULT_LEVEL;
    }
    char line[1024] = {};
    libc::fgets(line, 1024, file);
    libc::fclose(file);
    if (char* end = libc::strchr(line, '\n')) {
        *end = '\0';
    }
    if (char* end = libc::strchr(line, '\r')) {
        *end = '\0';
    }
    for (int i = 0; i < LEVEL_COUNT; ++i) {
        if (libc::strcmp(line, LEVELS[i].word) == 0) {
            return i;
        }
    }
    return DEFAULT_LEVEL;
}

} // namespace

int codegen_get_cpu_usage()
{
    return read_level();
}

void codegen_set_cpu_usage(int index)
{
    int level = index >= 1 && index < LEVEL_COUNT ? index : 0;
    g_throttle.store(LEVELS[level].throttle, std::memory_order_relaxed);
    std::string path = cpu_usage_path();
    if (path.empty()) {
        return;
    }
    FILE* file = libc::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return;
    }
    libc::fwrite(LEVELS[level].word, 1, libc::strlen(LEVELS[level].word), file);
    libc::fflush(file);
    libc::fclose(file);
}

int64_t codegen_get_throttle()
{
    return g_throttle.load(std::memory_order_relaxed);
}

void codegen_load_throttle()
{
    g_throttle.store(LEVELS[read_level()].throttle, std::memory_order_relaxed);
}

} // namespace ruk::vm
