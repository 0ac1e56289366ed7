// The registry of thunk-block host functions (host memory, see thunk_registry.h).
#include "vm/thunk_registry.h"

#include "platform/log.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace ruk::vm {

namespace {

// Generous: every export of every built-in DLL in each of the eight processes, plus the
// start blocks of the threads.
constexpr size_t registry_capacity = 1u << 20;

struct registry_key {
    const uint8_t* base;
    uint32_t address;
    bool operator==(const registry_key& other) const { return base == other.base && address == other.address; }
};

struct registry_hash {
    size_t operator()(const registry_key& key) const
    {
        return std::hash<const void*>()(key.base) ^ (static_cast<size_t>(key.address) * 0x9E3779B97F4A7C15ull);
    }
};

std::mutex g_registry_mutex;
std::unordered_map<registry_key, thunk_entry, registry_hash>& registry()
{
    static auto* map = new std::unordered_map<registry_key, thunk_entry, registry_hash>();
    return *map;
}

} // namespace

// Moves on with every change of the registry, so that a caller's cached lookup can tell
// that it may be stale.
std::atomic<uint32_t> thunk_registry_detail::generation{1};

namespace {
std::atomic<uint32_t>& g_generation = thunk_registry_detail::generation;
} // namespace

int thunk_registry_add(const uint8_t* memory_base, uint32_t guest_address, const thunk_entry& entry)
{
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto& map = registry();
    registry_key key{memory_base, guest_address};
    auto found = map.find(key);
    if (found != map.end()) {
        found->second = entry;
        g_generation.fetch_add(1, std::memory_order_release);
        return 0;
    }
    if (map.size() >= registry_capacity) {
        LOG_E("failed to register thunk block 0x%08x\n", guest_address);
        return -1;
    }
    map.emplace(key, entry);
    g_generation.fetch_add(1, std::memory_order_release);
    return 0;
}

int thunk_registry_remove(const uint8_t* memory_base, uint32_t guest_address)
{
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_generation.fetch_add(1, std::memory_order_release);
    return registry().erase(registry_key{memory_base, guest_address}) == 1 ? 0 : -1;
}

void thunk_registry_remove_all(const uint8_t* memory_base)
{
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_generation.fetch_add(1, std::memory_order_release);
    auto& map = registry();
    for (auto it = map.begin(); it != map.end();) {
        if (it->first.base == memory_base) {
            it = map.erase(it);
        } else {
            ++it;
        }
    }
}

bool thunk_registry_find(const uint8_t* memory_base, uint32_t guest_address, thunk_entry* out)
{
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto& map = registry();
    auto found = map.find(registry_key{memory_base, guest_address});
    if (found == map.end()) {
        return false;
    }
    *out = found->second;
    return true;
}

} // namespace ruk::vm
