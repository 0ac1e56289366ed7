// Guest heaps: size-classed blocks on a page owner's pages. Every guest-visible byte the
// VM hands out comes from one of these heaps.
//
// Heap pages are 4 KiB whatever the host page size and are named by their index from the
// start of guest memory (0xFFFFF = none). Headers and guards lie in guest memory, so their
// layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::vm {

struct page_owner;

constexpr uint32_t HEAP_PAGE_SIZE = 4096;
constexpr uint32_t HEAP_PAGE_NONE = 0xFFFFF;
// Page classes: 0 free, 1-8 small blocks of 8 << (class - 1) bytes, 9-29 large-block
// tables, 30 the heap header.
constexpr uint32_t HEAP_CLASS_FREE = 0;
constexpr uint32_t HEAP_CLASS_SMALL_LAST = 8;
constexpr uint32_t HEAP_CLASS_TABLE_FIRST = 9;
constexpr uint32_t HEAP_CLASS_TABLE_LAST = 29;
constexpr uint32_t HEAP_CLASS_HEADER = 30;
constexpr uint32_t HEAP_SMALL_BLOCK_MAX = 1024;
constexpr uint32_t HEAP_SLOTS_OFFSET = 0x40;
constexpr uint32_t HEAP_TABLE_ENTRIES = 251;
constexpr uint64_t HEAP_GUARD_MARK = 0xDEADBEEFDEADBEEFull;
constexpr uint32_t HEAP_GUARD_MARK2 = 0xBAADF00D;

// The first 64 bytes of every heap page.
struct heap_page_header {
    uint32_t page_class;
    uint32_t owner_id;
    uint32_t next;
    uint32_t prev;
    uint32_t block_size;  // small-block page
    uint8_t slot_count;   // small-block page
    uint8_t free_slots;   // small-block page
    uint8_t bitmap[21];   // small-block page: bit set while the slot is free
    uint8_t unused[21];
};
static_assert(sizeof(heap_page_header) == 0x40);

// The 16 bytes in front of every small block.
struct heap_slot_guard {
    uint64_t mark;
    uint32_t mark2;
    uint32_t size; // requested size; 0 in a slot never handed out
};
static_assert(sizeof(heap_slot_guard) == 16);

struct heap_table_entry {
    uint32_t table; // heap-page index of the table page
    uint32_t block; // heap-page index of the block, HEAP_PAGE_NONE when the entry is free
    uint32_t zero;
    uint32_t size;  // requested size, 0 when the entry is free
};

// A heap page that records large blocks of one class.
struct heap_table_page {
    heap_page_header header;
    uint32_t free_entries;
    heap_table_entry entries[HEAP_TABLE_ENTRIES];
};
static_assert(offsetof(heap_table_page, entries) == 0x44);

// The heap header: the first heap page of the heap's first page block.
struct heap_context {
    uint32_t page_class; // HEAP_CLASS_HEADER
    uint32_t owner_id;
    uint64_t base_hint;  // host pointer from which segments and large blocks are searched
    uint8_t unused[0x30];
    uint32_t free_head;       // free-page list
    uint32_t class_heads[29]; // class c at class_heads[c - 1]
};
static_assert(offsetof(heap_context, free_head) == 0x40);
static_assert(offsetof(heap_context, class_heads) == 0x44);

heap_context* heap_create(page_owner* owner, uint32_t initial_size, void* base_hint);
void* heap_alloc(heap_context* heap, uint64_t size);
int heap_free(heap_context* heap, void* pointer, uint8_t fill_flag, uint32_t fill_value);
int heap_fill(heap_context* heap, void* pointer, uint32_t value);
int64_t heap_get_block_size(heap_context* heap, const void* pointer);
bool heap_is_block(heap_context* heap, const void* pointer);
int heap_destroy(heap_context* heap);
// True once an operation found the heap's own records in guest memory written over (a
// link to a page that is not the heap's, a list that loops, a large block's entry gone):
// it logged "detect heap link corruption" and failed. Windows ends a process whose heap
// is found so; the guest API layer does.
bool heap_is_damaged(const heap_context* heap);

// Small blocks that heap_free took into the calling thread's cache go back to their heaps
// (a thread does this by itself when it ends).
void heap_flush_thread_cache();
// Forgets every heap, dropping the cached blocks of all threads; guest memory calls it
// when it is set up and torn down.
void heap_forget_all();

// The bodies of heap_alloc, heap_free and heap_fill, for callers that hold the memory lock.
void* heap_alloc_unlocked(heap_context* heap, uint64_t size);
int heap_free_unlocked(heap_context* heap, void* pointer, uint8_t fill_flag, uint32_t fill_value);
int heap_fill_unlocked(heap_context* heap, void* pointer, uint32_t value);

} // namespace ruk::vm
