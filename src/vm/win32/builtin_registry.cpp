// The registry of built-in module descriptors.
//
// Registration happens on one thread at a time (start-up, or a demo's boot thread before
// its process exists) and lookups may run on other threads, so the count is published only
// after its slot is written.
#include "vm/win32/builtin_registry.h"

#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module_builtin.h"

#include <atomic>

namespace ruk::vm {

namespace {

struct builtin_registry {
    std::atomic<uint64_t> count;
    const builtin_module_descriptor* descriptors[WIN32_MAX_BUILTIN_MODULES];
};

builtin_registry g_builtins;

} // namespace

int win32_register_builtin(const builtin_module_descriptor* descriptor, uint32_t* module_id)
{
    uint64_t index = g_builtins.count.load(std::memory_order_acquire);
    if (index >= WIN32_MAX_BUILTIN_MODULES) {
        LOG_E("Too many built-in modules\n");
        return -1;
    }
    g_builtins.descriptors[index] = descriptor;
    g_builtins.count.store(index + 1, std::memory_order_release);
    if (module_id != nullptr) {
        *module_id = static_cast<uint32_t>(index);
    }
    LOG_I("Registered built-in module: %S\n", descriptor->name);
    return 0;
}

const builtin_module_descriptor* win32_find_builtin(const char16_t* name)
{
    if (name == nullptr) {
        return nullptr;
    }
    uint64_t count = g_builtins.count.load(std::memory_order_acquire);
    for (uint64_t i = 0; i < count; ++i) {
        if (i18n_wcsicmp(g_builtins.descriptors[i]->name, name) == 0) {
            return g_builtins.descriptors[i];
        }
    }
    return nullptr;
}

uint32_t win32_get_builtin_count()
{
    return static_cast<uint32_t>(g_builtins.count.load(std::memory_order_acquire));
}

const builtin_module_descriptor* win32_get_builtin(uint32_t module_id)
{
    return module_id < win32_get_builtin_count() ? g_builtins.descriptors[module_id] : nullptr;
}

void win32_reset_builtins()
{
    g_builtins.count.store(0, std::memory_order_release);
    for (auto& descriptor : g_builtins.descriptors) {
        descriptor = nullptr;
    }
}

} // namespace ruk::vm
