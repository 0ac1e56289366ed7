// Thunk blocks and the registry of their host functions.
//
// A thunk block is a 32-byte record in guest memory that stands for a host function: when
// guest code reaches it, the run loop calls the host function instead of running
// instructions. The block's layout is an interface format, but its pointer fields lie in
// guest memory where guest code can overwrite them, so the run loop never calls or reads
// through them. The host function and the names come from this registry, keyed by the
// process's memory base and the block's guest address; whoever writes a block (the module
// loader, thread creation, tests) registers it here.
#pragma once

#include <atomic>
#include <cstdint>

namespace ruk::vm {

struct cpu_context;

constexpr uint32_t THUNK_BLOCK_MAGIC = 0xF1F1F1F1;
constexpr uint32_t THUNK_BLOCK_DATA = 0xCCCCCCCC;
constexpr uint32_t THUNK_BLOCK_SIZE = 32;

// Host function of a thunk block: reads its arguments from ESP + 4 onward, stores its
// result in the guest EAX and returns the number of stack bytes to pop.
using thunk_function = uint32_t (*)(cpu_context* cpu, uint8_t* memory_base, uint32_t esp);

struct thunk_block {
    uint32_t kind;        // THUNK_BLOCK_MAGIC for code
    uint16_t ordinal;     // 0xFFFF = none
    uint16_t zero;
    uint64_t dll_name;    // informational only, never read by the host
    uint64_t export_name; // informational only, never read by the host
    uint64_t function;    // informational only, never read by the host
};
static_assert(sizeof(thunk_block) == THUNK_BLOCK_SIZE);

// What the registry knows of one block (host memory). The names are host strings that
// outlive the entry; `function` may be NULL (an export that is not implemented).
struct thunk_entry {
    thunk_function function;
    const char* dll_name;
    const char* export_name;
};

// Registers (or replaces) the entry of the block at `guest_address` of the process whose
// memory base is `memory_base`; -1 with an E line when the registry is full.
int thunk_registry_add(const uint8_t* memory_base, uint32_t guest_address, const thunk_entry& entry);
// Removes one entry; 0, or -1 when there was none.
int thunk_registry_remove(const uint8_t* memory_base, uint32_t guest_address);
// A number that changes with every change of the registry (never 0); read at every thunk
// call, hence inline.
namespace thunk_registry_detail {
extern std::atomic<uint32_t> generation;
}
inline uint32_t thunk_registry_generation()
{
    return thunk_registry_detail::generation.load(std::memory_order_acquire);
}
// Removes every entry of one memory base (a process that goes away).
void thunk_registry_remove_all(const uint8_t* memory_base);
// Copies the entry into `out`; false when there is none.
bool thunk_registry_find(const uint8_t* memory_base, uint32_t guest_address, thunk_entry* out);

} // namespace ruk::vm
