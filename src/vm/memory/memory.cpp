// The guest memory manager. The whole guest address space lives in one host reservation;
// pages are handed out in power-of-two blocks that are split on demand and never merged.
//
// Guest code forms host addresses as a base + a 32-bit guest address widened either way,
// and a process's base lies anywhere in the usable space (its region), so the host
// reservation is 10 GiB: 2 GiB of guard below the usable start, the 2 GiB usable space,
// and 6 GiB of guard above it, so that any usable address + 4 GiB stays inside. The guard
// is never committed (address space only), so a stray guest address faults inside the
// reservation instead of reaching other host memory.
//
// The translator widens a guest address as a signed value: blocks that lie below a
// process's base (surfaces, sound buffers and bitmaps from heaps of their own) are that
// process's addresses at 0x80000000 and above. Its copies also add a small displacement
// (-4 KiB up to 64 KiB) to a base register widened alone, without the sum modulo 2^32.
// That is the same host address except where the sum crosses 0x80000000, and there both
// lie in a guard, as a process's base is at least one page above the usable start (page 0
// is the manager's for good) and its region, 4 MiB at least, lies in the usable space: the
// fault reports the same guest address either way.
#include "vm/memory/memory.h"

#include "vm/memory/heap.h"

#include "platform/libc.h"
#include "vm/config.h"
#include "platform/log.h"

#include <atomic>
#include <cstring>

namespace ruk::vm {

uint8_t* g_memory_base = nullptr; // reservation start: guest address 0
memory_page_view g_memory_page_view{};

namespace {

using release_hook = void (*)(void* address, size_t size);
std::atomic<release_hook> g_release_hook{nullptr};

constexpr uint64_t guard_below = 0x80000000ull;
constexpr uint64_t host_reservation_size = 0x280000000ull; // guard_below + 2 GiB + 6 GiB

// The page table and the free lists are sized for a 2 GiB space of 4 KiB pages; larger
// host pages need fewer entries.
constexpr uint32_t page_table_capacity = 524288;
constexpr uint32_t min_page_size = 4096;
constexpr uint32_t order_capacity = 20;

// Page-table entry bits.
constexpr uint32_t entry_reserved = 0x1;
constexpr uint32_t entry_committed = 0x2;
constexpr uint32_t entry_readable = 0x4; // committed with read or read-write access
constexpr uint32_t entry_readwrite = 0x8;
constexpr uint32_t entry_state_mask = 0xF;
constexpr uint32_t entry_order_shift = 4;
constexpr uint32_t entry_order_mask = 0x1F0;
constexpr uint32_t entry_first = 0x800;
constexpr uint32_t entry_link_shift = 12;
constexpr uint32_t entry_free_tail = 0; // a free block's page behind its first
constexpr uint32_t entry_no_link = PAGE_NONE << entry_link_shift; // 0xFFFFF000
static_assert(PAGE_ENTRY_RESERVED_COMMITTED == (entry_reserved | entry_committed) &&
              PAGE_ENTRY_OWNER_SHIFT == entry_link_shift);

struct memory_state {
    uint8_t* host_start;    // start of the whole host reservation (guard included)
    uint64_t reserved_size; // bytes of the usable reservation
    uint32_t page_size;
    uint32_t page_shift;
    uint32_t page_mask;
    uint32_t page_count;
    uint32_t order_count;
    uint32_t free_heads[order_capacity];
    page_owner owners[PAGE_OWNER_COUNT];
    uint32_t owner_count;
};

memory_state g_memory;
// A mapping of its own, so that the entries of pages nobody asked for stay untouched zeros.
uint32_t* g_page_table = nullptr;
std::atomic<uint32_t> g_reserved_pages;
std::atomic<uint32_t> g_committed_pages;
// A small tag per thread for the lock's owner check; 0 is never a tag.
std::atomic<uint32_t> g_next_thread_tag{1};
thread_local uint32_t t_thread_tag = 0;

uint32_t thread_tag()
{
    uint32_t tag = t_thread_tag;
    if (tag == 0) {
        do {
            tag = g_next_thread_tag.fetch_add(1, std::memory_order_relaxed);
        } while (tag == 0);
        t_thread_tag = tag;
    }
    return tag;
}

// The memory lock is taken on every guest heap call, nearly always by one thread at a
// time and often again by a thread that already holds it, so its uncontended acquire is a
// single compare-and-swap. A waiter spins briefly and then sleeps on the state word. It
// keeps a cache line of its own, away from the data every heap call reads.
class alignas(64) recursive_lock {
public:
    void lock()
    {
        uint32_t self = thread_tag();
        // Only this thread ever stores its own tag, so a relaxed read cannot see it stale.
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        uint32_t expected = state_free;
        if (!state_.compare_exchange_strong(expected, state_locked, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            lock_contended(expected);
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    void unlock()
    {
        if (--depth_ != 0) {
            return;
        }
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(state_free, std::memory_order_release) == state_waiting) {
            state_.notify_one();
        }
    }

    // Gives the lock up whatever its depth, when the calling thread holds it; true then.
    bool release_if_held()
    {
        if (t_thread_tag == 0 || owner_.load(std::memory_order_relaxed) != t_thread_tag) {
            return false;
        }
        depth_ = 1;
        unlock();
        return true;
    }

private:
    static constexpr uint32_t state_free = 0;
    static constexpr uint32_t state_locked = 1;
    static constexpr uint32_t state_waiting = 2; // locked, and someone may sleep on it

    void lock_contended(uint32_t seen)
    {
        for (int spin = 0; spin < 100; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            seen = state_.load(std::memory_order_relaxed);
            if (seen == state_free &&
                state_.compare_exchange_weak(seen, state_locked, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
        }
        // From here on the lock is taken as "waiting", so that its release wakes the others.
        if (seen != state_waiting) {
            seen = state_.exchange(state_waiting, std::memory_order_acquire);
        }
        while (seen != state_free) {
            state_.wait(state_waiting, std::memory_order_relaxed);
            seen = state_.exchange(state_waiting, std::memory_order_acquire);
        }
    }

    std::atomic<uint32_t> state_{state_free};
    std::atomic<uint32_t> owner_{0};
    uint32_t depth_ = 0; // touched only by the owner
};

recursive_lock g_memory_lock;

struct lock_scope {
    lock_scope() { g_memory_lock.lock(); }
    ~lock_scope() { g_memory_lock.unlock(); }
    lock_scope(const lock_scope&) = delete;
    lock_scope& operator=(const lock_scope&) = delete;
};

uint32_t log2_of(uint64_t power_of_two)
{
    uint32_t shift = 0;
    while ((uint64_t{1} << shift) < power_of_two) {
        ++shift;
    }
    return shift;
}

uint64_t round_up_power_of_two(uint64_t value)
{
    uint64_t result = 1;
    while (result < value) {
        result <<= 1;
    }
    return result;
}

// The usable size: the "mem" setting, never more than what was reserved. The setting is
// 0 only while the configuration has not been reset yet (no "mem" value gives 0); the
// whole reservation is usable then.
uint64_t usable_size()
{
    uint64_t configured = config_get_mem_size();
    if (configured == 0 || configured > g_memory.reserved_size) {
        return g_memory.reserved_size;
    }
    return configured;
}

// Offset from the reservation start as the messages print it.
uint32_t offset_of(const void* address)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(g_memory_base));
}

bool in_reservation(const void* address)
{
    if (g_memory_base == nullptr) {
        return false;
    }
    uintptr_t value = reinterpret_cast<uintptr_t>(address);
    uintptr_t start = reinterpret_cast<uintptr_t>(g_memory_base);
    return value >= start && value - start < g_memory.reserved_size;
}

uint32_t page_index_of(const void* address)
{
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(g_memory_base)) >>
                                 g_memory.page_shift);
}

uint8_t* page_address(uint32_t index)
{
    return g_memory_base + (static_cast<uint64_t>(index) << g_memory.page_shift);
}

uint32_t entry_order(uint32_t entry)
{
    return (entry & entry_order_mask) >> entry_order_shift;
}

uint32_t entry_link(uint32_t entry)
{
    return entry >> entry_link_shift;
}

int32_t entry_state(uint32_t entry)
{
    if ((entry & entry_reserved) == 0) {
        return PAGE_STATE_FREE;
    }
    if ((entry & entry_committed) == 0) {
        return PAGE_STATE_RESERVED;
    }
    return (entry & entry_readwrite) != 0 ? PAGE_STATE_COMMITTED_READWRITE : PAGE_STATE_COMMITTED;
}

// Unlinks the free block that starts at page `block` from the list of `order`.
bool remove_from_free_list(uint32_t order, uint32_t block)
{
    uint32_t previous = PAGE_NONE;
    uint32_t current = g_memory.free_heads[order];
    while (current != PAGE_NONE && current < g_memory.page_count) {
        uint32_t next = entry_link(g_page_table[current]);
        if (current == block) {
            if (previous == PAGE_NONE) {
                g_memory.free_heads[order] = next;
            } else {
                g_page_table[previous] = (g_page_table[previous] & ~(PAGE_NONE << entry_link_shift)) |
                                         (next << entry_link_shift);
            }
            return true;
        }
        previous = current;
        current = next;
    }
    return false;
}

// Takes the free block at page `block` of order `order`, splitting it down to `wanted`
// (keeping the lower half each time), and reserves it for the owner.
void* take_block(page_owner* owner, uint32_t block, uint32_t order, uint32_t wanted)
{
    while (order > wanted) {
        if (!remove_from_free_list(order, block)) {
            LOG_E("[BUG] failed to find block %d\n", static_cast<int>(block));
            LOG_E("failed to divide a page block\n");
            return nullptr;
        }
        uint32_t lower_order = order - 1;
        uint32_t upper = block + (1u << lower_order);
        uint32_t head_bits = entry_first | (lower_order << entry_order_shift);
        g_page_table[upper] = (g_memory.free_heads[lower_order] << entry_link_shift) | head_bits;
        g_page_table[block] = (upper << entry_link_shift) | head_bits;
        g_memory.free_heads[lower_order] = block;
        order = lower_order;
    }
    if (!remove_from_free_list(order, block)) {
        LOG_E("[BUG] failed to find block %d\n", static_cast<int>(block));
        return nullptr;
    }
    uint32_t owner_bits = owner->id << entry_link_shift;
    uint32_t pages = 1u << order;
    g_page_table[block] = owner_bits | entry_first | (order << entry_order_shift) | entry_reserved;
    for (uint32_t i = 1; i < pages; ++i) {
        g_page_table[block + i] = owner_bits | entry_reserved;
    }
    g_reserved_pages.fetch_add(pages, std::memory_order_relaxed);
    return page_address(block);
}

// First and last page of the pages that [address, address + size) touches; false when
// the range is empty.
bool page_range(const void* address, uint32_t size, uint64_t* first, uint64_t* count)
{
    uint64_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(g_memory_base);
    uint64_t start = offset >> g_memory.page_shift;
    uint64_t end = (offset + size + g_memory.page_mask) >> g_memory.page_shift;
    *first = start;
    *count = size == 0 ? 0 : end - start;
    return *count != 0;
}

bool offset_is_usable(const void* address)
{
    if (g_memory_base == nullptr) {
        return false;
    }
    uintptr_t value = reinterpret_cast<uintptr_t>(address);
    uintptr_t start = reinterpret_cast<uintptr_t>(g_memory_base);
    return value >= start && value - start < usable_size();
}

uint32_t page_offset(uint64_t page)
{
    return static_cast<uint32_t>(page << g_memory.page_shift);
}

uint32_t page_last_byte(uint64_t page)
{
    return static_cast<uint32_t>(((page + 1) << g_memory.page_shift) - 1);
}

// Checks that every page of [first, first + count) is reserved, and reserved for `owner`:
// a caller may change only its own pages, never the records of the VM, of the System
// process or of another owner. Logs the first page that fails.
bool range_owned(const page_owner* owner, uint64_t first, uint64_t count)
{
    for (uint64_t page = first; page < first + count; ++page) {
        uint32_t entry = page < g_memory.page_count ? g_page_table[page] : 0;
        if ((entry & entry_reserved) == 0) {
            LOG_E("0x%08x-0x%08x is not reserved\n", page_offset(page), page_last_byte(page));
            return false;
        }
        if (owner == nullptr || entry_link(entry) != owner->id) {
            LOG_E("0x%08x-0x%08x belongs to another owner\n", page_offset(page), page_last_byte(page));
            return false;
        }
    }
    return true;
}

} // namespace

void memory_lock()
{
    g_memory_lock.lock();
}

void memory_unlock()
{
    g_memory_lock.unlock();
}

bool memory_release_held_lock()
{
    return g_memory_lock.release_if_held();
}

namespace {

// Maps the page table on first use, or gives its pages back to the host, so that every
// entry reads as zero (a free block's tail) without a write to it.
int prepare_page_table()
{
    constexpr size_t bytes = sizeof(uint32_t) * page_table_capacity;
    if (g_page_table == nullptr) {
        void* table = libc::page_reserve(nullptr, bytes);
        if (table == nullptr || libc::page_commit(table, bytes, 2) != 0) {
            if (table != nullptr) {
                libc::page_release(table);
            }
            LOG_E("failed to reserve memory (%u bytes)\n", static_cast<uint32_t>(bytes));
            return -1;
        }
        g_page_table = static_cast<uint32_t*>(table);
        return 0;
    }
    if (libc::page_decommit(g_page_table, bytes) != 0 || libc::page_commit(g_page_table, bytes, 2) != 0) {
        LOG_E("failed to clear the page table\n");
        return -1;
    }
    return 0;
}

} // namespace

int memory_init()
{
    heap_forget_all();
    lock_scope lock;
    libc::memset(&g_memory, 0, sizeof g_memory);
    g_memory_base = nullptr;
    g_memory_page_view = memory_page_view{};
    g_reserved_pages.store(0);
    g_committed_pages.store(0);

    // This runs before "config.txt" is read, so the space always has the default size.
    uint64_t size = CONFIG_DEFAULT_MEM_SIZE;
    uint8_t* host_start = static_cast<uint8_t*>(libc::page_reserve(nullptr, host_reservation_size));
    if (host_start == nullptr) {
        LOG_E("failed to reserve memory (%u bytes)\n", static_cast<uint32_t>(size));
        return -1;
    }

    // The table is mapped after the reservation: the host places a new mapping below the
    // ones before it, so that the table does not border the guard above the usable space.
    if (prepare_page_table() != 0) {
        libc::page_release(host_start);
        return -1;
    }

    size_t host_page_size = libc::get_page_size();
    if (host_page_size < min_page_size || (host_page_size & (host_page_size - 1)) != 0 ||
        host_page_size > size / 2) {
        LOG_E("unsupported page size %u\n", static_cast<uint32_t>(host_page_size));
        libc::page_release(host_start);
        return -1;
    }
    g_memory.host_start = host_start;
    g_memory_base = host_start + guard_below;
    g_memory.reserved_size = size;
    g_memory.page_size = static_cast<uint32_t>(host_page_size);
    g_memory.page_shift = log2_of(host_page_size);
    g_memory.page_mask = g_memory.page_size - 1;
    g_memory.page_count = static_cast<uint32_t>(size >> g_memory.page_shift);
    g_memory.order_count = log2_of(size) - g_memory.page_shift + 1;
    g_memory_page_view = memory_page_view{g_page_table, size, g_memory.page_shift};

    for (auto& owner : g_memory.owners) {
        owner.id = PAGE_NONE;
    }
    g_memory.owner_count = 0;
    page_owner* manager = memory_create_owner(u"memory manager");
    if (manager == nullptr) {
        memory_shutdown();
        return -1;
    }

    // One free block of the whole space; the entries behind its first are zero already.
    uint32_t highest = g_memory.order_count - 1;
    g_page_table[0] = (highest << entry_order_shift) | entry_first | entry_no_link;
    for (uint32_t order = 0; order < order_capacity; ++order) {
        g_memory.free_heads[order] = PAGE_NONE;
    }
    g_memory.free_heads[highest] = 0;

    // Offset 0 stays committed without access for good, so no owner ever receives it.
    void* first = page::allocate(manager, g_memory.page_size, nullptr, false, PAGE_PROTECTION_NONE);
    if (first != g_memory_base) {
        LOG_E("failed to allocate memory\n");
        memory_shutdown();
        return -1;
    }
    return 0;
}

void memory_shutdown()
{
    heap_forget_all();
    lock_scope lock;
    if (g_memory_base == nullptr) {
        return;
    }
    release_hook hook = g_release_hook.load(std::memory_order_acquire);
    if (hook != nullptr) {
        hook(g_memory_base, usable_size());
    }
    libc::page_decommit(g_memory_base, usable_size());
    libc::page_release(g_memory.host_start);
    g_memory_page_view = memory_page_view{};
    g_memory_base = nullptr;
    g_memory.host_start = nullptr;
}

page_owner* memory_create_owner(const char16_t* name)
{
    lock_scope lock;
    if (g_memory.owner_count >= PAGE_OWNER_COUNT) {
        LOG_E("too many page owner\n");
        return nullptr;
    }
    if (name == nullptr) {
        LOG_E("owner name is not specified\n");
        return nullptr;
    }
    size_t length = 0;
    while (name[length] != u'\0') {
        ++length;
    }
    if (length >= PAGE_OWNER_NAME_SIZE) {
        // "%S" is a UTF-16 string to our formatter; the compiler's printf check expects wchar_t.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
        LOG_E("too long name \"%S\"\n", name);
#pragma GCC diagnostic pop
        return nullptr;
    }
    for (uint32_t id = 0; id < PAGE_OWNER_COUNT; ++id) {
        page_owner& owner = g_memory.owners[id];
        if (owner.id == PAGE_NONE) {
            owner.id = id;
            libc::memcpy(owner.name, name, (length + 1) * sizeof(char16_t));
            ++g_memory.owner_count;
            return &owner;
        }
    }
    LOG_E("too many page owner (bug ?\?\?)\n");
    return nullptr;
}

page_owner* memory_get_owner_unlocked(uint32_t id)
{
    if (id >= PAGE_OWNER_COUNT || g_memory.owners[id].id != id) {
        return nullptr;
    }
    return &g_memory.owners[id];
}

page_owner* memory_get_owner(uint32_t id)
{
    lock_scope lock;
    return memory_get_owner_unlocked(id);
}

namespace page {

void* reserve_unlocked(page_owner* owner, uint32_t size, void* address, bool exact)
{
    if (owner == nullptr) {
        LOG_E("owner is not specified\n");
        return nullptr;
    }
    uint64_t usable = usable_size();
    if (size == 0 || size >= usable) {
        LOG_E("invalid size 0x%08x\n", size);
        return nullptr;
    }
    uint64_t pages = (static_cast<uint64_t>(size) + g_memory.page_mask) >> g_memory.page_shift;
    uint64_t rounded = round_up_power_of_two(pages) << g_memory.page_shift;
    uint32_t order = log2_of(rounded) - g_memory.page_shift;
    uint32_t highest = g_memory.order_count - 1;
    if (order > highest) {
        LOG_E("invalid size 0x%08x\n", size);
        return nullptr;
    }

    if (address != nullptr) {
        uintptr_t value = reinterpret_cast<uintptr_t>(address);
        uintptr_t start = reinterpret_cast<uintptr_t>(g_memory_base);
        if (value < start || value - start + rounded >= usable) {
            LOG_E("invalid address %p-%p\n", address, static_cast<void*>(static_cast<uint8_t*>(address) + rounded - 1));
            return nullptr;
        }
        uint32_t at = page_index_of(address);
        uint32_t entry = g_page_table[at];
        bool search = true;
        if ((entry & entry_reserved) != 0) {
            if (exact) {
                LOG_E("already reserved from 0x%08x\n", offset_of(address));
                return nullptr;
            }
        } else if ((entry & entry_first) == 0) {
            if (exact) {
                LOG_E("0x%08x is not first page\n", offset_of(address));
                return nullptr;
            }
        } else if (entry_order(entry) < order) {
            if (exact) {
                LOG_E("not enough free pages\n");
                return nullptr;
            }
        } else {
            search = false;
        }
        if (!search) {
            return take_block(owner, at, entry_order(entry), order);
        }
        // Only list heads are looked at: a block deeper in a list is not found.
        for (uint32_t j = order; j <= highest; ++j) {
            uint32_t head = g_memory.free_heads[j];
            if (head != PAGE_NONE && head >= at) {
                return take_block(owner, head, j, order);
            }
        }
        LOG_E("free page block is not found\n");
        return nullptr;
    }

    for (uint32_t j = order; j <= highest; ++j) {
        uint32_t head = g_memory.free_heads[j];
        if (head != PAGE_NONE) {
            return take_block(owner, head, j, order);
        }
    }
    LOG_E("free page block is not found\n");
    return nullptr;
}

int free_unlocked(page_owner* owner, void* address)
{
    if (!in_reservation(address) || (reinterpret_cast<uintptr_t>(address) & g_memory.page_mask) != 0 ||
        (g_page_table[page_index_of(address)] & entry_first) == 0) {
        LOG_E("%p is not start address of a page block\n", address);
        return -1;
    }
    uint32_t block = page_index_of(address);
    uint32_t entry = g_page_table[block];
    uint32_t order = entry_order(entry);
    uint32_t pages = 1u << order;
    if ((entry & entry_reserved) == 0) {
        LOG_E("0x%08x-0x%08x is not reserved\n", page_offset(block), page_last_byte(block + pages - 1));
        return -1;
    }
    if (owner == nullptr || entry_link(entry) != owner->id) {
        LOG_E("0x%08x-0x%08x belongs to another owner\n", page_offset(block), page_last_byte(block + pages - 1));
        return -1;
    }
    // Only a block with committed pages has anything to decommit; its result is ignored.
    for (uint32_t i = 0; i < pages; ++i) {
        if ((g_page_table[block + i] & entry_committed) != 0) {
            decommit_unlocked(owner, address, static_cast<uint32_t>(static_cast<uint64_t>(pages) << g_memory.page_shift));
            break;
        }
    }

    // Pages that the decommit could not release still leave the count with the block.
    uint32_t still_committed = 0;
    for (uint32_t i = 0; i < pages; ++i) {
        if ((g_page_table[block + i] & entry_committed) != 0) {
            ++still_committed;
        }
    }
    for (uint32_t i = 1; i < pages; ++i) {
        g_page_table[block + i] = entry_free_tail;
    }
    g_page_table[block] = (g_memory.free_heads[order] << entry_link_shift) | entry_first | (order << entry_order_shift);
    g_memory.free_heads[order] = block;
    g_committed_pages.fetch_sub(still_committed, std::memory_order_relaxed);
    g_reserved_pages.fetch_sub(pages, std::memory_order_relaxed);
    return 0;
}

int commit_unlocked(page_owner* owner, void* address, uint32_t size, int protection)
{
    if (!offset_is_usable(address)) {
        LOG_E("invalid pointer %p\n", address);
        return -1;
    }
    uint64_t first = 0;
    uint64_t count = 0;
    page_range(address, size, &first, &count);
    if (!range_owned(owner, first, count)) {
        return -1;
    }
    for (uint64_t page = first; page < first + count; ++page) {
        uint32_t entry = g_page_table[page];
        if ((entry & entry_committed) != 0) {
            LOG_E("0x%08x-0x%08x is already commited\n", page_offset(page), page_last_byte(page));
            return -1;
        }
    }
    if (count == 0) {
        return 0;
    }
    if (libc::page_commit(page_address(static_cast<uint32_t>(first)), count << g_memory.page_shift, protection) != 0) {
        LOG_E("failed to commit (0x%08x-0x%08x)\n", page_offset(first), page_last_byte(first + count - 1));
        return -1;
    }
    uint32_t bits = entry_committed | (protection == PAGE_PROTECTION_READWRITE ? entry_readwrite : 0) |
                    (protection == PAGE_PROTECTION_READ || protection == PAGE_PROTECTION_READWRITE ? entry_readable : 0);
    for (uint64_t page = first; page < first + count; ++page) {
        g_page_table[page] |= bits;
    }
    g_committed_pages.fetch_add(static_cast<uint32_t>(count), std::memory_order_relaxed);
    return 0;
}

int decommit_unlocked(page_owner* owner, void* address, uint32_t size)
{
    if (!offset_is_usable(address)) {
        LOG_E("invalid pointer %p\n", address);
        return -1;
    }
    uint64_t first = 0;
    uint64_t count = 0;
    page_range(address, size, &first, &count);
    if (!range_owned(owner, first, count)) {
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    release_hook hook = g_release_hook.load(std::memory_order_acquire);
    if (hook != nullptr) {
        hook(page_address(static_cast<uint32_t>(first)), count << g_memory.page_shift);
    }
    if (libc::page_decommit(page_address(static_cast<uint32_t>(first)), count << g_memory.page_shift) != 0) {
        LOG_E("failed to decommit (0x%08x-0x%08x)\n", page_offset(first), page_last_byte(first + count - 1));
        return -1;
    }
    uint32_t released = 0;
    for (uint64_t page = first; page < first + count; ++page) {
        if ((g_page_table[page] & entry_committed) != 0) {
            ++released;
        }
        g_page_table[page] &= ~(entry_committed | entry_readable | entry_readwrite);
    }
    g_committed_pages.fetch_sub(released, std::memory_order_relaxed);
    return 0;
}

void* reserve(page_owner* owner, uint32_t size, void* address, bool exact)
{
    lock_scope lock;
    return reserve_unlocked(owner, size, address, exact);
}

int commit(page_owner* owner, void* address, uint32_t size, int protection)
{
    lock_scope lock;
    return commit_unlocked(owner, address, size, protection);
}

int decommit(page_owner* owner, void* address, uint32_t size)
{
    lock_scope lock;
    return decommit_unlocked(owner, address, size);
}

int free(page_owner* owner, void* address)
{
    lock_scope lock;
    return free_unlocked(owner, address);
}

void* allocate(page_owner* owner, uint32_t size, void* address, bool exact, int protection)
{
    // Reservation and commit take the lock separately.
    void* block = reserve(owner, size, address, exact);
    if (block == nullptr) {
        LOG_E("failed to reserve memory (base=0x%08x, size=%u)\n", address != nullptr ? offset_of(address) : 0u,
              size);
        return nullptr;
    }
    if (commit(owner, block, size, protection) != 0) {
        LOG_E("failed to commit memory (ptr=%p, size=%u)\n", block, size);
        free(owner, block);
        return nullptr;
    }
    return block;
}

bool owns(page_owner* owner, const void* address)
{
    lock_scope lock;
    return owns_unlocked(owner, address);
}

bool owns_unlocked(page_owner* owner, const void* address)
{
    return owner != nullptr && memory_page_owned(owner->id, address);
}

uint32_t get_block_size(const void* address)
{
    lock_scope lock;
    return get_block_size_unlocked(address);
}

uint32_t get_block_size_unlocked(const void* address)
{
    if (!in_reservation(address) || (reinterpret_cast<uintptr_t>(address) & g_memory.page_mask) != 0) {
        return 0;
    }
    uint32_t entry = g_page_table[page_index_of(address)];
    if ((entry & entry_first) == 0) {
        return 0;
    }
    return g_memory.page_size << entry_order(entry);
}

} // namespace page

int memory_query_unlocked(const void* address, memory_region_info* info)
{
    *info = memory_region_info{nullptr, nullptr, PAGE_STATE_FREE, nullptr, 0, PAGE_STATE_FREE};
    if (!in_reservation(address)) {
        return 0;
    }
    // The translator asks this for every instruction it decodes, and a process's region is
    // one block of thousands of like pages: the table is not walked page by page. A block
    // of order k starts at a multiple of 2^k pages (blocks are only ever halved), so the
    // block that holds the page starts at the first of its alignments, rounding down, that
    // is a block's first page.
    uint32_t at = page_index_of(address);
    uint32_t block = at;
    for (uint32_t order = 1; (g_page_table[block] & entry_first) == 0; ++order) {
        block = at & ~((1u << order) - 1);
    }
    uint32_t block_entry = g_page_table[block];
    uint32_t end = block + (1u << entry_order(block_entry));
    if (end > g_memory.page_count) {
        end = g_memory.page_count;
    }
    if ((block_entry & entry_reserved) != 0) {
        info->owner = memory_get_owner_unlocked(entry_link(block_entry));
    }
    info->allocation_base = page_address(block);
    info->allocation_state = entry_state(block_entry);

    // Every page of a free block is free; a reserved block's run of like pages is found
    // sixteen pages at a time while the pages are alike, then page by page.
    uint32_t low = block;
    uint32_t high = end;
    if ((block_entry & entry_reserved) != 0) {
        uint32_t bits = g_page_table[at] & entry_state_mask;
        // Sixteen entries as four vectors of four: a run of thousands of pages is crossed
        // in a few hundred compares.
        using lanes = uint32_t __attribute__((vector_size(16)));
        const lanes want = {bits, bits, bits, bits};
        const lanes mask = {entry_state_mask, entry_state_mask, entry_state_mask, entry_state_mask};
        auto alike = [&want, &mask](uint32_t first) {
            lanes entries[4];
            libc::memcpy(entries, &g_page_table[first], sizeof entries);
            lanes differs =
                ((entries[0] ^ want) | (entries[1] ^ want) | (entries[2] ^ want) | (entries[3] ^ want)) & mask;
            uint64_t halves[2];
            libc::memcpy(halves, &differs, sizeof halves);
            return (halves[0] | halves[1]) == 0;
        };
        low = at;
        while (low >= block + 16 && alike(low - 16)) {
            low -= 16;
        }
        while (low > block && (g_page_table[low - 1] & entry_state_mask) == bits) {
            --low;
        }
        high = at + 1;
        while (high + 16 <= end && alike(high)) {
            high += 16;
        }
        while (high < end && (g_page_table[high] & entry_state_mask) == bits) {
            ++high;
        }
    }
    info->region_base = page_address(low);
    info->region_size = static_cast<uint32_t>(static_cast<uint64_t>(high - low) << g_memory.page_shift);
    info->region_state = entry_state(g_page_table[at]);
    return 0;
}

int memory_query(const void* address, memory_region_info* info)
{
    lock_scope lock;
    return memory_query_unlocked(address, info);
}

bool memory_is_accessible(const void* address, uint32_t length, bool write)
{
    // Asked for every guest pointer an API call takes: the bounds are found once, and a
    // range inside one page (nearly every one) reads a single entry.
    const uintptr_t start = reinterpret_cast<uintptr_t>(g_memory_base);
    const uintptr_t value = reinterpret_cast<uintptr_t>(address);
    const uint64_t count = length == 0 ? 1 : length;
    if (start == 0 || value < start || value - start + count > usable_size()) {
        return false;
    }
    const uint32_t wanted = write ? (entry_committed | entry_readwrite) : (entry_committed | entry_readable);
    const uint64_t offset = value - start;
    const uint32_t shift = g_memory.page_shift;
    uint64_t page = offset >> shift;
    const uint64_t last = (offset + count - 1) >> shift;
    do {
        // Read without the lock: a page being freed at this moment is the caller's race.
        uint32_t entry = std::atomic_ref<uint32_t>(g_page_table[page]).load(std::memory_order_relaxed);
        if ((entry & wanted) != wanted) {
            return false;
        }
    } while (++page <= last);
    return true;
}

bool memory_is_valid_range(const void* address, uint32_t length)
{
    if (g_memory_base == nullptr) {
        return false;
    }
    uintptr_t value = reinterpret_cast<uintptr_t>(address);
    uintptr_t start = reinterpret_cast<uintptr_t>(g_memory_base);
    return value >= start && value - start + length <= usable_size();
}

uint32_t memory_get_page_size()
{
    return g_memory.page_size;
}

uint32_t memory_get_reserved_pages()
{
    return g_reserved_pages.load(std::memory_order_relaxed);
}

uint32_t memory_get_committed_pages()
{
    return g_committed_pages.load(std::memory_order_relaxed);
}

uint32_t memory_get_free_pages()
{
    if (g_memory.page_size == 0) {
        return 0;
    }
    uint64_t usable_pages = usable_size() >> g_memory.page_shift;
    uint32_t reserved = g_reserved_pages.load(std::memory_order_relaxed);
    return usable_pages > reserved ? static_cast<uint32_t>(usable_pages - reserved) : 0;
}

void memory_set_release_hook(void (*hook)(void* address, size_t size))
{
    g_release_hook.store(hook, std::memory_order_release);
}

} // namespace ruk::vm
