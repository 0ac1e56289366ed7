// The guest memory manager: one host reservation holding the guest address space, a
// buddy page allocator over it and 256 named page owners.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::vm {

// Protection kinds of commit.
enum page_protection : int {
    PAGE_PROTECTION_NONE = 0,
    PAGE_PROTECTION_READ = 1,
    PAGE_PROTECTION_READWRITE = 2,
};

constexpr uint32_t PAGE_OWNER_COUNT = 256;
// UTF-16 units of an owner name including its terminating NUL.
constexpr uint32_t PAGE_OWNER_NAME_SIZE = 256;
// Id of a free owner slot, and the "none" page index of the free lists.
constexpr uint32_t PAGE_NONE = 0xFFFFF;

// One VM component (or process) that keeps data in guest memory. Slots are never released.
struct page_owner {
    uint32_t id;
    char16_t name[PAGE_OWNER_NAME_SIZE];
};

// Page states of memory_region_info.
enum page_state : int32_t {
    PAGE_STATE_FREE = -1,
    PAGE_STATE_RESERVED = 0,
    PAGE_STATE_COMMITTED = 1,           // committed without write access
    PAGE_STATE_COMMITTED_READWRITE = 2,
};

// What memory_query finds at an address.
struct memory_region_info {
    page_owner* owner;        // owner of the block that holds the address, none when it is free
    void* allocation_base;    // first page of that block
    int32_t allocation_state; // state of the block's first page
    void* region_base;        // first page of the run of like pages around the address
    uint32_t region_size;     // bytes of that run
    int32_t region_state;     // state of the queried page
};

int memory_init();
void memory_shutdown();
page_owner* memory_create_owner(const char16_t* name);
// The owner with the id, or none when no such owner exists.
page_owner* memory_get_owner(uint32_t id);
page_owner* memory_get_owner_unlocked(uint32_t id);

// The memory lock: one recursive lock over the page table, the owners, the counters and
// every guest heap.
void memory_lock();
void memory_unlock();
// Releases the memory lock, whatever its depth, when the calling thread holds it (the
// fault path: a fault inside heap or page code must not leave the lock held); true when
// it did.
bool memory_release_held_lock();

namespace page {
void* reserve(page_owner* owner, uint32_t size, void* address, bool exact);
int commit(page_owner* owner, void* address, uint32_t size, int protection);
// Commit, decommit and free change only pages reserved for the owner: any page of the range
// that is not reserved, or reserved for another owner, fails the whole call (-1).
int decommit(page_owner* owner, void* address, uint32_t size);
int free(page_owner* owner, void* address);
void* allocate(page_owner* owner, uint32_t size, void* address, bool exact, int protection);
bool owns(page_owner* owner, const void* address);
// Bytes of the page block that starts at the address, or 0 when no block starts there.
uint32_t get_block_size(const void* address);

// The bodies of the operations above, for callers that hold the memory lock.
void* reserve_unlocked(page_owner* owner, uint32_t size, void* address, bool exact);
int commit_unlocked(page_owner* owner, void* address, uint32_t size, int protection);
int decommit_unlocked(page_owner* owner, void* address, uint32_t size);
int free_unlocked(page_owner* owner, void* address);
bool owns_unlocked(page_owner* owner, const void* address);
uint32_t get_block_size_unlocked(const void* address);
} // namespace page

int memory_query(const void* address, memory_region_info* info);
int memory_query_unlocked(const void* address, memory_region_info* info);

// Host address of guest address 0 (the start of the usable space); none before memory_init.
// Every heap call reads it, so it is inline.
extern uint8_t* g_memory_base;
inline uint8_t* memory_get_base()
{
    return g_memory_base;
}
// The page table as lock-free readers see it: one entry per page of the usable space.
// The heap's free path uses it to tell, without a call or the lock, whether an address lies
// in a committed page of an owner before it reads a block guard there.
struct memory_page_view {
    const uint32_t* entries;
    uint64_t usable_size; // 0 before memory_init
    uint32_t page_shift;
};
extern memory_page_view g_memory_page_view;
// Entry bits: reserved and committed, and the owner id above bit 12 of a reserved page.
constexpr uint32_t PAGE_ENTRY_RESERVED_COMMITTED = 0x3;
constexpr uint32_t PAGE_ENTRY_OWNER_SHIFT = 12;

// True when the address lies in a committed page of the owner with this id (page::owns
// without the call); read without the memory lock.
inline bool memory_page_owned(uint32_t owner_id, const void* address)
{
    uint64_t offset = static_cast<uint64_t>(static_cast<const uint8_t*>(address) - g_memory_base);
    if (offset >= g_memory_page_view.usable_size) {
        return false;
    }
    uint32_t entry = g_memory_page_view.entries[offset >> g_memory_page_view.page_shift];
    return (entry & PAGE_ENTRY_RESERVED_COMMITTED) == PAGE_ENTRY_RESERVED_COMMITTED &&
           (entry >> PAGE_ENTRY_OWNER_SHIFT) == owner_id;
}

// True when [address, address + length) lies inside the usable space.
bool memory_is_valid_range(const void* address, uint32_t length);
// True when every page of [address, address + length) is committed for reading, or for
// writing when `write` is set; read without the memory lock.
bool memory_is_accessible(const void* address, uint32_t length, bool write);

// Called with the host range of pages about to be decommitted (or freed), before their
// protection and contents change, under the memory lock; one hook for the whole program.
void memory_set_release_hook(void (*hook)(void* address, size_t size));

// Counters; read without the lock.
uint32_t memory_get_page_size();
uint32_t memory_get_reserved_pages();
uint32_t memory_get_committed_pages();
uint32_t memory_get_free_pages();

} // namespace ruk::vm
