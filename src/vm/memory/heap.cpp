// Guest heaps. Small blocks (up to 1,024 bytes) live in 4 KiB pages of fixed-size slots,
// each behind a guard; large blocks are page blocks of their own, recorded in table pages.
// Pages of one heap are kept in lists (free pages, one list per class) linked through
// their headers.
#include "vm/memory/heap.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/memory/memory.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <pthread.h>

namespace ruk::vm {

namespace {

constexpr uint32_t heap_min_size = 8192;
constexpr uint32_t large_block_min = 2048;

struct memory_lock_scope {
    memory_lock_scope() { memory_lock(); }
    ~memory_lock_scope() { memory_unlock(); }
    memory_lock_scope(const memory_lock_scope&) = delete;
    memory_lock_scope& operator=(const memory_lock_scope&) = delete;
};

// Page indices are read from guest memory. Kept to 20 bits, the page they name lies
// within 4 GiB of the base, inside the host reservation, whatever a guest wrote there;
// linked_page below tells whether the heap may use it.
uint8_t* heap_page(uint32_t index)
{
    return memory_get_base() + static_cast<uint64_t>(index & HEAP_PAGE_NONE) * HEAP_PAGE_SIZE;
}

heap_page_header* page_header(uint32_t index)
{
    return reinterpret_cast<heap_page_header*>(heap_page(index));
}

// Addresses handed in here lie in guest memory, at or above the base.
uint32_t heap_page_index(const void* address)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<const uint8_t*>(address) - memory_get_base()) /
                                 HEAP_PAGE_SIZE);
}

uint32_t offset_in_heap_page(const void* address)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<const uint8_t*>(address) - memory_get_base()) %
                                 HEAP_PAGE_SIZE);
}

uint32_t log2_of(uint64_t power_of_two)
{
    uint32_t shift = 0;
    while ((uint64_t{1} << shift) < power_of_two) {
        ++shift;
    }
    return shift;
}

// The block size that a request of n bytes is served with: a multiple of 8, then a power of two.
uint64_t rounded_block_size(uint64_t n)
{
    if (n == 0) {
        return 0;
    }
    uint64_t size = (n + 7) & ~uint64_t{7};
    return std::bit_ceil(size);
}

// Class of a small block size (8 to 1,024, a power of two).
uint32_t small_class_of(uint64_t block_size)
{
    return static_cast<uint32_t>(std::countr_zero(block_size)) - 2;
}

uint32_t small_block_size(uint32_t page_class)
{
    return 8u << (page_class - 1);
}

constexpr uint32_t small_slot_count(uint32_t page_class)
{
    return (HEAP_PAGE_SIZE - HEAP_SLOTS_OFFSET) / (16 + (8u << (page_class - 1)));
}

// Slot of a byte offset from the first slot, without a division on the free path: the
// stride of every class divides exactly through a multiply and a shift for offsets in a page.
constexpr uint32_t slot_shift = 22;

constexpr uint32_t slot_reciprocal(uint32_t page_class)
{
    uint32_t stride = 16 + (8u << (page_class - 1));
    return ((1u << slot_shift) + stride - 1) / stride;
}

constexpr bool slot_reciprocals_exact()
{
    for (uint32_t page_class = 1; page_class <= HEAP_CLASS_SMALL_LAST; ++page_class) {
        uint32_t stride = 16 + (8u << (page_class - 1));
        for (uint32_t offset = 0; offset < HEAP_PAGE_SIZE; ++offset) {
            if ((offset * slot_reciprocal(page_class)) >> slot_shift != offset / stride) {
                return false;
            }
        }
    }
    return true;
}
static_assert(slot_reciprocals_exact());

constexpr uint32_t slot_reciprocals[HEAP_CLASS_SMALL_LAST + 1] = {
    0, slot_reciprocal(1), slot_reciprocal(2), slot_reciprocal(3), slot_reciprocal(4),
    slot_reciprocal(5), slot_reciprocal(6), slot_reciprocal(7), slot_reciprocal(8)};

// Bits of the bitmap, read as three little-endian 64-bit words, that name real slots.
struct slot_mask {
    uint64_t words[3];
};
static_assert(offsetof(heap_page_header, bitmap) + 24 <= sizeof(heap_page_header));

constexpr slot_mask make_slot_mask(uint32_t page_class)
{
    slot_mask mask{};
    uint32_t slots = page_class == 0 ? 0 : small_slot_count(page_class);
    for (uint32_t word = 0; word < 3; ++word) {
        uint32_t first = word * 64;
        uint32_t count = slots <= first ? 0 : slots - first;
        mask.words[word] = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    }
    return mask;
}

constexpr slot_mask slot_masks[HEAP_CLASS_SMALL_LAST + 1] = {
    make_slot_mask(0), make_slot_mask(1), make_slot_mask(2), make_slot_mask(3), make_slot_mask(4),
    make_slot_mask(5), make_slot_mask(6), make_slot_mask(7), make_slot_mask(8)};

// Small-block class of a request of 1 to 1,024 bytes, indexed by (bytes + 7) / 8: one load
// on the cached paths instead of the rounding.
struct request_class_table {
    uint8_t classes[HEAP_SMALL_BLOCK_MAX / 8 + 1];
};
constexpr request_class_table make_request_classes()
{
    request_class_table table{};
    for (uint32_t units = 1; units <= HEAP_SMALL_BLOCK_MAX / 8; ++units) {
        table.classes[units] = static_cast<uint8_t>(std::countr_zero(std::bit_ceil(units * 8u)) - 2);
    }
    return table;
}
constexpr request_class_table request_classes = make_request_classes();

uint32_t request_class(uint32_t bytes)
{
    return request_classes.classes[(bytes + 7) >> 3];
}

constexpr uint32_t slot_counts[HEAP_CLASS_SMALL_LAST + 1] = {
    0, small_slot_count(1), small_slot_count(2), small_slot_count(3), small_slot_count(4),
    small_slot_count(5), small_slot_count(6), small_slot_count(7), small_slot_count(8)};

// Positions come from the class, never from the page's own (guest-writable) block size.
heap_slot_guard* slot_guard(heap_page_header* page, uint32_t page_class, uint32_t slot)
{
    uint8_t* start = reinterpret_cast<uint8_t*>(page) + HEAP_SLOTS_OFFSET + slot * (16 + small_block_size(page_class));
    return reinterpret_cast<heap_slot_guard*>(start);
}

bool guard_intact(const heap_slot_guard* guard)
{
    return guard->mark == HEAP_GUARD_MARK && guard->mark2 == HEAP_GUARD_MARK2;
}

// Class of the large-block tables that record a page block of the given bytes.
uint32_t large_class(uint32_t block_bytes)
{
    return log2_of(block_bytes) - 2;
}

// Formats one heap page as a free page of no list.
void heap_init_free_page(uint32_t index, uint32_t owner_id)
{
    heap_page_header* page = page_header(index);
    libc::memset(page, 0, sizeof *page);
    page->owner_id = owner_id;
    page->prev = HEAP_PAGE_NONE;
    page->next = HEAP_PAGE_NONE;
}

// The pages of a heap's newest page block that were never taken. Creation and growth
// format only the page they need at once; the others are formatted one by one when first
// taken, lowest first, once the free-page list is empty. That hands out pages in the very
// order a free list linking all of them would, without writing (and so without the host
// committing) the pages a heap never uses. Kept outside guest memory, which the guest may
// rewrite.
struct untouched_pages {
    uint32_t next;
    uint32_t end;
};
std::unordered_map<const heap_context*, untouched_pages> g_untouched_pages; // memory lock

// What is kept of every live heap outside guest memory. Everything else the heap keeps
// lies in guest memory, where the guest may have written anything: the header's owner id,
// base hint and list heads, every page's links, class and counts, the tables' entries.
// So the owner and the base hint are taken from here, a link is only followed to a page of
// one of the heap's own segments (linked_page), and a large block is only one this heap
// handed out. A link to anything else, or a list that runs longer than guest memory has
// pages (a cycle), ends the operation with "detect heap link corruption" and marks the
// heap damaged.
struct heap_record {
    heap_context* heap;
    uint64_t serial; // checked by the thread caches
    uint32_t owner_id;
    uint8_t* base_hint;
    uint32_t segment_size;
    std::unordered_set<const uint8_t*> segments; // further segments, the first one excepted
    std::unordered_set<const void*> large_blocks;
    bool damaged;
};
uint64_t g_next_heap_serial = 1;                                    // memory lock
std::unordered_map<const heap_context*, heap_record> g_live_heaps; // memory lock

constexpr uint32_t walk_limit = 0x80000000u / HEAP_PAGE_SIZE;

// The record of a live heap, or none (logged).
heap_record* record_of(const heap_context* heap)
{
    auto found = g_live_heaps.find(heap);
    if (found == g_live_heaps.end()) {
        LOG_E("invalid heap %p\n", static_cast<const void*>(heap));
        return nullptr;
    }
    return &found->second;
}

void report_damage(heap_record& record)
{
    LOG_E("detect heap link corruption\n");
    record.damaged = true;
}

// True when the heap page lies in one of the heap's segments. Segments are page blocks of
// one size, and page blocks are aligned to their size.
bool heap_owns_page(const heap_record& record, const uint8_t* page)
{
    uint8_t* base = memory_get_base();
    uint64_t offset = static_cast<uint64_t>(page - base);
    const uint8_t* segment = base + offset / record.segment_size * record.segment_size;
    return segment == reinterpret_cast<const uint8_t*>(record.heap) || record.segments.contains(segment);
}

// The page a link read from guest memory names, when it is a page of the heap; none
// after the damage line otherwise.
heap_page_header* linked_page(heap_record& record, uint32_t index)
{
    if (index < HEAP_PAGE_NONE && heap_owns_page(record, heap_page(index))) {
        return page_header(index);
    }
    report_damage(record);
    return nullptr;
}

// Reads a link that may be HEAP_PAGE_NONE: true with the page it names (none for
// HEAP_PAGE_NONE), false after the damage line.
bool follow(heap_record& record, uint32_t index, heap_page_header** page)
{
    *page = index == HEAP_PAGE_NONE ? nullptr : linked_page(record, index);
    return index == HEAP_PAGE_NONE || *page != nullptr;
}

// Walks one list of heap pages, every link checked:
//     page_walk walk(record);
//     for (auto* page = walk.step(head); page != nullptr; page = walk.step(page->next)) ...
// ends at the list's end or, after the damage line, at a bad link or a cycle (damaged()).
class page_walk {
public:
    explicit page_walk(heap_record& record) : record_(record) {}

    heap_page_header* step(uint32_t index)
    {
        if (index == HEAP_PAGE_NONE || damaged_) {
            return nullptr;
        }
        if (++steps_ > walk_limit) {
            report_damage(record_);
            damaged_ = true;
            return nullptr;
        }
        heap_page_header* page = linked_page(record_, index);
        damaged_ = page == nullptr;
        return page;
    }

    bool damaged() const { return damaged_; }

private:
    heap_record& record_;
    uint32_t steps_ = 0;
    bool damaged_ = false;
};

// Takes and formats the heap's lowest untouched page; HEAP_PAGE_NONE when none is left.
// The caller holds the memory lock.
uint32_t take_untouched_page(const heap_record& record)
{
    auto found = g_untouched_pages.find(record.heap);
    if (found == g_untouched_pages.end() || found->second.next >= found->second.end) {
        return HEAP_PAGE_NONE;
    }
    uint32_t taken = found->second.next++;
    if (found->second.next >= found->second.end) {
        g_untouched_pages.erase(found);
    }
    heap_init_free_page(taken, record.owner_id);
    return taken;
}

void write_guard(heap_slot_guard* guard)
{
    guard->mark = HEAP_GUARD_MARK;
    guard->mark2 = HEAP_GUARD_MARK2;
    guard->size = 0;
}

void heap_init_page(uint32_t index, uint32_t page_class)
{
    heap_page_header* page = page_header(index);
    // A page that served this very class before and went back to the free-page list still
    // holds that layout. Blocks are always handed out lowest free slot first, so the slots
    // used since its last formatting are a run from slot 0, each with its size set; the
    // slots after the run still hold their untouched guards. Rewriting that run gives the
    // same page as formatting every slot. A guard damaged past the run is not repaired here
    // but found, like any other, when allocation reaches it.
    bool same_layout = page_class >= 1 && page_class <= HEAP_CLASS_SMALL_LAST &&
                       page->block_size == small_block_size(page_class) &&
                       page->slot_count == small_slot_count(page_class);

    // Class, owner and links stay; whatever an earlier use left in the rest goes.
    libc::memset(reinterpret_cast<uint8_t*>(page) + offsetof(heap_page_header, block_size), 0,
                sizeof *page - offsetof(heap_page_header, block_size));
    page->page_class = page_class;
    if (page_class >= 1 && page_class <= HEAP_CLASS_SMALL_LAST) {
        uint32_t slots = small_slot_count(page_class);
        page->block_size = small_block_size(page_class);
        page->slot_count = static_cast<uint8_t>(slots);
        page->free_slots = static_cast<uint8_t>(slots);
        libc::memset(page->bitmap, 0xFF, slots / 8);
        if (slots % 8 != 0) {
            page->bitmap[slots / 8] = static_cast<uint8_t>((1u << (slots % 8)) - 1);
        }
        uint32_t stride = 16 + small_block_size(page_class);
        uint8_t* slot = reinterpret_cast<uint8_t*>(page) + HEAP_SLOTS_OFFSET;
        uint8_t* end = slot + slots * stride;
        if (same_layout) {
            for (; slot != end; slot += stride) {
                auto* guard = reinterpret_cast<heap_slot_guard*>(slot);
                if (guard_intact(guard) && guard->size == 0) {
                    break;
                }
                write_guard(guard);
            }
        } else {
            for (; slot != end; slot += stride) {
                write_guard(reinterpret_cast<heap_slot_guard*>(slot));
            }
        }
    } else if (page_class >= HEAP_CLASS_TABLE_FIRST && page_class <= HEAP_CLASS_TABLE_LAST) {
        auto* table = reinterpret_cast<heap_table_page*>(page);
        table->free_entries = HEAP_TABLE_ENTRIES;
        for (auto& entry : table->entries) {
            entry = heap_table_entry{HEAP_PAGE_NONE, HEAP_PAGE_NONE, 0, 0};
        }
    } else {
        LOG_E("invalid segment type %d\n", static_cast<int>(page_class));
    }
}

// Takes a heap page for the class: the head of the free-page list, else the lowest page
// the heap never used, else the first page of a new segment. Returns its index, or
// HEAP_PAGE_NONE.
uint32_t heap_alloc_page(heap_record& record, uint32_t page_class)
{
    heap_context* heap = record.heap;
    // The links the page goes between are checked before anything changes.
    uint32_t& head = heap->class_heads[page_class - 1];
    heap_page_header* old_head = nullptr;
    if (!follow(record, head, &old_head)) {
        return HEAP_PAGE_NONE;
    }
    uint32_t taken = heap->free_head == HEAP_PAGE_NONE ? take_untouched_page(record) : HEAP_PAGE_NONE;
    if (taken != HEAP_PAGE_NONE) {
        // Formatted as it was taken.
    } else if (heap->free_head == HEAP_PAGE_NONE) {
        void* block = page::allocate(memory_get_owner_unlocked(record.owner_id), record.segment_size,
                                     record.base_hint, false, PAGE_PROTECTION_READWRITE);
        if (block == nullptr) {
            LOG_E("page::allocate(%u) failed\n", record.segment_size);
            return HEAP_PAGE_NONE;
        }
        record.segments.insert(static_cast<uint8_t*>(block));
        uint32_t first = heap_page_index(block);
        uint32_t count = record.segment_size / HEAP_PAGE_SIZE;
        heap_init_free_page(first, record.owner_id);
        taken = first;
        if (count > 1) {
            g_untouched_pages[heap] = untouched_pages{first + 1, first + count};
        }
    } else {
        taken = heap->free_head;
        heap_page_header* page = linked_page(record, taken);
        if (page == nullptr) {
            return HEAP_PAGE_NONE;
        }
        if (page->prev != HEAP_PAGE_NONE) {
            LOG_E("[BUG] invalid prev_link 0x%08x\n", page->prev);
            record.damaged = true;
            return HEAP_PAGE_NONE;
        }
        heap_page_header* next = nullptr;
        if (page == old_head) {
            report_damage(record); // on two lists at once
            return HEAP_PAGE_NONE;
        }
        if (!follow(record, page->next, &next)) {
            return HEAP_PAGE_NONE;
        }
        heap->free_head = page->next;
        if (next != nullptr) {
            next->prev = HEAP_PAGE_NONE;
        }
    }

    heap_page_header* page = page_header(taken);
    page->prev = HEAP_PAGE_NONE;
    page->next = head;
    if (old_head != nullptr) {
        old_head->prev = taken;
    }
    head = taken;
    heap_init_page(taken, page_class);
    return taken;
}

// Moves a page of the heap to the front of its class list; false after the damage line
// when its neighbours are no pages of the heap, the list then left as it was.
bool heap_move_page_to_front(heap_record& record, uint32_t index, uint32_t page_class)
{
    uint32_t& head = record.heap->class_heads[page_class - 1];
    if (head == index) {
        return true;
    }
    heap_page_header* page = page_header(index);
    heap_page_header* prev = nullptr;
    heap_page_header* next = nullptr;
    heap_page_header* old_head = nullptr;
    if (!follow(record, page->prev, &prev) || !follow(record, page->next, &next) || !follow(record, head, &old_head)) {
        return false;
    }
    if (prev != nullptr) {
        prev->next = page->next;
    }
    if (next != nullptr) {
        next->prev = page->prev;
    }
    page->prev = HEAP_PAGE_NONE;
    page->next = head;
    if (old_head != nullptr) {
        old_head->prev = index;
    }
    head = index;
    return true;
}

// Keeps the pages of a class that have free slots ahead of its full pages, so that
// allocation finds a free slot in the first page it looks at: a page of the heap that has
// just become full goes behind the run of pages with free slots that follows it. Freeing
// moves a page back to the front, and new pages start there. A bad link on the way leaves
// the list as it is.
void heap_move_full_page_back(heap_record& record, uint32_t index, uint32_t page_class)
{
    heap_page_header* page = page_header(index);
    uint32_t& head = record.heap->class_heads[page_class - 1];
    if (page->prev == HEAP_PAGE_NONE && head != index) {
        return; // not where the links say: leave the list alone
    }
    heap_page_header* last = nullptr;
    page_walk walk(record);
    for (heap_page_header* candidate = walk.step(page->next); candidate != nullptr && candidate != page;
         candidate = walk.step(candidate->next)) {
        if (candidate->free_slots == 0) {
            break;
        }
        last = candidate;
    }
    heap_page_header* prev = nullptr;
    heap_page_header* after = nullptr;
    if (last == nullptr || walk.damaged() || !follow(record, page->prev, &prev) ||
        !follow(record, last->next, &after)) {
        return;
    }
    if (prev == nullptr) {
        head = page->next;
    } else {
        prev->next = page->next;
    }
    page_header(page->next)->prev = page->prev;
    page->prev = heap_page_index(last);
    page->next = last->next;
    if (after != nullptr) {
        after->prev = index;
    }
    last->next = index;
}

// What the block test found.
struct heap_block {
    bool large;
    heap_page_header* page;   // small: the slot page; large: the table page
    heap_slot_guard* guard;   // small block
    heap_table_entry* entry;  // large block
    uint32_t page_class;      // large block: its table class
};

bool heap_find_block(heap_record& record, const void* pointer, heap_block* found)
{
    if (pointer == nullptr || !memory_is_valid_range(pointer, 1)) {
        return false;
    }
    uint32_t offset = offset_in_heap_page(pointer);
    if (offset == 0) {
        // Only a block this heap handed out; its table entry is then looked up.
        if (!record.large_blocks.contains(pointer)) {
            return false;
        }
        uint32_t page_class = large_class(page::get_block_size_unlocked(pointer));
        uint32_t block = heap_page_index(pointer);
        page_walk walk(record);
        for (heap_page_header* header = walk.step(record.heap->class_heads[page_class - 1]); header != nullptr;
             header = walk.step(header->next)) {
            auto* table = reinterpret_cast<heap_table_page*>(header);
            if (table->free_entries < HEAP_TABLE_ENTRIES) {
                for (auto& entry : table->entries) {
                    if (entry.block == block) {
                        *found = heap_block{true, &table->header, nullptr, &entry, page_class};
                        return true;
                    }
                }
            }
        }
        if (!walk.damaged()) {
            report_damage(record); // the entry of a block it handed out is gone
        }
        return false;
    }
    const uint8_t* page = static_cast<const uint8_t*>(pointer) - offset;
    if (offset < HEAP_SLOTS_OFFSET + sizeof(heap_slot_guard) || !heap_owns_page(record, page)) {
        return false;
    }
    auto* guard = reinterpret_cast<heap_slot_guard*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(pointer)) - 16);
    if (!guard_intact(guard)) {
        return false;
    }
    *found = heap_block{false, page_header(heap_page_index(pointer)), guard, nullptr, 0};
    return true;
}

void fill_words(uint8_t* start, uint64_t bytes, uint32_t value)
{
    for (uint64_t i = 0; i + 4 <= bytes; i += 4) {
        libc::memcpy(start + i, &value, 4);
    }
}

// Writes the value over the block. The stored size lies in guest memory, so a small
// block's fill never leaves its heap page, and a large block's only covers the pages of
// its page block that are committed writable.
void heap_fill_block(void* pointer, const heap_block& block, uint32_t value)
{
    auto* start = static_cast<uint8_t*>(pointer);
    if (block.large) {
        memory_region_info info;
        memory_query_unlocked(pointer, &info);
        if (info.region_base == pointer && info.region_state == PAGE_STATE_COMMITTED_READWRITE) {
            fill_words(start, info.region_size, value);
        }
        return;
    }
    uint64_t bytes = (static_cast<uint64_t>(block.guard->size) + 7) & ~uint64_t{7};
    uint64_t room = HEAP_PAGE_SIZE - offset_in_heap_page(pointer);
    fill_words(start, bytes < room ? bytes : room, value);
}


// Per-thread caches of freed small blocks.
//
// A freed small block first goes to a cache of the freeing host thread, and the next
// block of its class that thread asks for comes from there, neither taking the memory
// lock. To the heap a cached block is still in use; its guard carries the mark
// `cached_guard_mark2` instead of HEAP_GUARD_MARK2 until it leaves the cache, so that a
// second free, a size query or a fill of it fails as it does for any other non-block.
// A cache that runs full gives its older half back to the heap under one lock; a thread
// gives all of its blocks back when it ends, and heap_flush_thread_cache does so on
// request.
//
// Blocks of a destroyed heap must never be handed out again: every heap has a serial
// number, the live heaps are listed (under the memory lock), and destroying a heap or
// re-initialising guest memory moves the global epoch on, after which each cache checks
// its heaps against the list before it serves another block.
constexpr uint32_t cached_guard_mark2 = 0xCAC4EDB1;
constexpr uint32_t cache_depth = 64;
constexpr uint32_t cache_heaps = 4;

std::atomic<uint64_t> g_heap_epoch{1};

struct heap_cache_entry {
    heap_context* heap = nullptr;
    uint64_t serial = 0;
    uint32_t owner_id = PAGE_NONE;
    uint64_t last_use = 0;
    uint32_t counts[HEAP_CLASS_SMALL_LAST + 1] = {};
    void* blocks[HEAP_CLASS_SMALL_LAST + 1][cache_depth];
};

struct heap_thread_cache {
    uint64_t epoch = 0;
    uint64_t uses = 0;
    heap_cache_entry entries[cache_heaps];
    heap_cache_entry* last = &entries[0]; // the entry found last

    ~heap_thread_cache();
};

// Gives one cached block back to its heap; the caller holds the memory lock.
void cache_release_block(heap_context* heap, void* block)
{
    auto* guard = static_cast<heap_slot_guard*>(block) - 1;
    if (guard->mark != HEAP_GUARD_MARK || guard->mark2 != cached_guard_mark2) {
        // Written over while it was free: the slot stays out of service, as a damaged one
        // found by allocation does.
        LOG_E("detect heap corruption (mark free->using)\n");
        return;
    }
    guard->mark2 = HEAP_GUARD_MARK2;
    heap_free_unlocked(heap, block, 0, 0);
}

// Gives the first `count` blocks of a class back; the caller holds the memory lock.
void cache_release(heap_cache_entry* entry, uint32_t page_class, uint32_t count)
{
    uint32_t& held = entry->counts[page_class];
    count = count < held ? count : held;
    for (uint32_t i = 0; i < count; ++i) {
        cache_release_block(entry->heap, entry->blocks[page_class][i]);
    }
    libc::memmove(entry->blocks[page_class], entry->blocks[page_class] + count, (held - count) * sizeof(void*));
    held -= count;
}

void cache_release_all(heap_cache_entry* entry)
{
    if (entry->heap != nullptr) {
        for (uint32_t c = 1; c <= HEAP_CLASS_SMALL_LAST; ++c) {
            cache_release(entry, c, cache_depth);
        }
    }
    *entry = heap_cache_entry{};
}

// Drops the entries of heaps that are gone (their blocks went with them) and catches up
// with the epoch; the caller holds the memory lock.
void cache_revalidate(heap_thread_cache* cache)
{
    uint64_t epoch = g_heap_epoch.load(std::memory_order_acquire);
    if (cache->epoch == epoch) {
        return;
    }
    for (auto& entry : cache->entries) {
        auto live = g_live_heaps.find(entry.heap);
        if (entry.heap != nullptr && (live == g_live_heaps.end() || live->second.serial != entry.serial)) {
            entry = heap_cache_entry{};
        }
    }
    cache->epoch = epoch;
}

// The calling thread's cache, made at its first use. A thread-specific key (not a
// thread_local object with a destructor) gives it back when the thread ends: registering
// such a destructor takes the dynamic loader's lock, which a library load in progress on
// another thread holds for its whole length.
thread_local heap_thread_cache* t_heap_cache = nullptr;
pthread_key_t g_heap_cache_key;
std::once_flag g_heap_cache_key_once;

void delete_thread_cache(void* cache)
{
    delete static_cast<heap_thread_cache*>(cache);
}

heap_thread_cache::~heap_thread_cache()
{
    t_heap_cache = nullptr;
    if (memory_get_base() == nullptr) {
        return;
    }
    memory_lock();
    cache_revalidate(this);
    for (auto& entry : entries) {
        cache_release_all(&entry);
    }
    memory_unlock();
}

[[gnu::always_inline]] inline heap_thread_cache* thread_cache()
{
    heap_thread_cache* cache = t_heap_cache;
    if (cache == nullptr) [[unlikely]] {
        std::call_once(g_heap_cache_key_once, [] { pthread_key_create(&g_heap_cache_key, delete_thread_cache); });
        cache = new heap_thread_cache();
        pthread_setspecific(g_heap_cache_key, cache);
        t_heap_cache = cache;
    }
    return cache;
}

// The entry of the heap in a cache that is up to date with the epoch, or none.
[[gnu::always_inline]] inline heap_cache_entry* cache_find(heap_thread_cache* cache, const heap_context* heap)
{
    if (cache->epoch != g_heap_epoch.load(std::memory_order_acquire)) {
        return nullptr;
    }
    if (cache->last->heap == heap) {
        return cache->last;
    }
    for (auto& entry : cache->entries) {
        if (entry.heap == heap) {
            entry.last_use = ++cache->uses;
            cache->last = &entry;
            return &entry;
        }
    }
    return nullptr;
}

// The entry of the heap, made (in place of the least recently used one) when there is
// none; none for a heap that is not live. The caller holds the memory lock.
heap_cache_entry* cache_entry_for(heap_thread_cache* cache, heap_context* heap)
{
    cache_revalidate(cache);
    heap_cache_entry* oldest = &cache->entries[0];
    for (auto& entry : cache->entries) {
        if (entry.heap == heap) {
            entry.last_use = ++cache->uses;
            return &entry;
        }
        if (entry.last_use < oldest->last_use) {
            oldest = &entry;
        }
    }
    auto live = g_live_heaps.find(heap);
    if (live == g_live_heaps.end()) {
        return nullptr;
    }
    page_owner* owner = memory_get_owner_unlocked(live->second.owner_id);
    if (owner == nullptr) {
        return nullptr;
    }
    cache_release_all(oldest);
    oldest->heap = heap;
    oldest->serial = live->second.serial;
    oldest->owner_id = owner->id;
    oldest->last_use = ++cache->uses;
    return oldest;
}

// The small-block class of a block that may go to the cache: a block of this heap's
// owner, exactly at a slot of its page, its guard intact (in use, or with the cache's mark
// when `cached_too`) and the page's class agreeing with its stored size. 0 for anything
// else, which the locked path then judges.
[[gnu::always_inline]] inline uint32_t cacheable_class(const heap_cache_entry* entry, const void* pointer,
                                                       bool cached_too)
{
    // Owned means inside guest memory and committed, so the guard and header can be read.
    if (!memory_page_owned(entry->owner_id, pointer)) {
        return 0;
    }
    uint32_t offset = offset_in_heap_page(pointer);
    if (offset < HEAP_SLOTS_OFFSET + sizeof(heap_slot_guard)) {
        return 0;
    }
    auto* guard = reinterpret_cast<const heap_slot_guard*>(static_cast<const uint8_t*>(pointer) - 16);
    if (guard->mark != HEAP_GUARD_MARK ||
        (guard->mark2 != HEAP_GUARD_MARK2 && !(cached_too && guard->mark2 == cached_guard_mark2))) {
        return 0;
    }
    uint32_t size = guard->size;
    if (size - 1 >= HEAP_SMALL_BLOCK_MAX) {
        return 0;
    }
    uint32_t page_class = request_class(size);
    const auto* page = reinterpret_cast<const heap_page_header*>(static_cast<const uint8_t*>(pointer) - offset);
    if (page->page_class != page_class || page->block_size != small_block_size(page_class)) {
        return 0;
    }
    // The slot is found as the locked path finds it; a pointer inside a slot is no block.
    uint32_t slot_offset = offset - HEAP_SLOTS_OFFSET - 16;
    uint32_t slot = (slot_offset * slot_reciprocals[page_class]) >> slot_shift;
    if (slot * (16 + small_block_size(page_class)) != slot_offset || slot >= slot_counts[page_class]) {
        return 0;
    }
    if ((page->bitmap[slot / 8] >> (slot % 8)) & 1) {
        return 0; // free on the page: the locked path reports it
    }
    return page_class;
}

// The lock-free paths of the thread's most recent heap. A block goes into the cache, or
// comes out of it, here without a call; anything else (another heap, a fill, a full or
// empty class, a block that is not plainly valid) takes the general paths below.
[[gnu::always_inline]] inline heap_cache_entry* quick_entry(const heap_context* heap)
{
    heap_thread_cache* cache = t_heap_cache;
    if (cache == nullptr || cache->epoch != g_heap_epoch.load(std::memory_order_acquire)) {
        return nullptr;
    }
    heap_cache_entry* entry = cache->last;
    return entry->heap == heap ? entry : nullptr;
}

[[gnu::always_inline]] inline bool quick_free(heap_context* heap, void* pointer)
{
    heap_cache_entry* entry = quick_entry(heap);
    if (entry == nullptr) {
        return false;
    }
    uint32_t page_class = cacheable_class(entry, pointer, false);
    if (page_class == 0) {
        return false;
    }
    uint32_t& held = entry->counts[page_class];
    if (held == cache_depth) {
        return false;
    }
    (static_cast<heap_slot_guard*>(pointer) - 1)->mark2 = cached_guard_mark2;
    entry->blocks[page_class][held++] = pointer;
    return true;
}

[[gnu::always_inline]] inline void* quick_alloc(heap_context* heap, uint32_t size)
{
    heap_cache_entry* entry = quick_entry(heap);
    if (entry == nullptr) {
        return nullptr;
    }
    uint32_t page_class = request_class(size);
    uint32_t& held = entry->counts[page_class];
    if (held == 0) {
        return nullptr;
    }
    void* block = entry->blocks[page_class][held - 1];
    auto* guard = static_cast<heap_slot_guard*>(block) - 1;
    if (guard->mark != HEAP_GUARD_MARK || guard->mark2 != cached_guard_mark2) {
        return nullptr; // the general path drops it and says so
    }
    --held;
    guard->mark2 = HEAP_GUARD_MARK2;
    guard->size = size;
    return block;
}

// Frees a small block into the calling thread's cache. 1 when the block was taken, 0 when
// the locked path must handle it, -1 for a block already freed into a cache.
int cache_free(heap_thread_cache* cache, heap_context* heap, void* pointer, uint8_t fill_flag, uint32_t fill_value)
{
    heap_cache_entry* entry = cache_find(cache, heap);
    if (entry == nullptr) {
        return 0;
    }
    uint32_t page_class = cacheable_class(entry, pointer, true);
    if (page_class == 0) {
        return 0;
    }
    auto* guard = static_cast<heap_slot_guard*>(pointer) - 1;
    if (fill_flag != 0) {
        uint64_t bytes = (static_cast<uint64_t>(guard->size) + 7) & ~uint64_t{7};
        uint64_t room = HEAP_PAGE_SIZE - offset_in_heap_page(pointer);
        fill_words(static_cast<uint8_t*>(pointer), bytes < room ? bytes : room, fill_value);
    }
    if (guard->mark2 == cached_guard_mark2) {
        LOG_E("%p is already freed\n", pointer);
        return -1;
    }
    if (entry->counts[page_class] == cache_depth) {
        return 0;
    }
    guard->mark2 = cached_guard_mark2;
    entry->blocks[page_class][entry->counts[page_class]++] = pointer;
    return 1;
}

// A block from the calling thread's cache, or none.
void* cache_alloc(heap_thread_cache* cache, heap_context* heap, uint64_t size)
{
    heap_cache_entry* entry = cache_find(cache, heap);
    if (entry == nullptr) {
        return nullptr;
    }
    uint32_t page_class = request_class(static_cast<uint32_t>(size));
    uint32_t& held = entry->counts[page_class];
    while (held != 0) {
        void* block = entry->blocks[page_class][--held];
        auto* guard = static_cast<heap_slot_guard*>(block) - 1;
        if (guard->mark == HEAP_GUARD_MARK && guard->mark2 == cached_guard_mark2) {
            guard->mark2 = HEAP_GUARD_MARK2;
            guard->size = static_cast<uint32_t>(size);
            return block;
        }
        // Written over while it was free: out of service for good.
        LOG_E("detect heap corruption (mark free->using)\n");
    }
    return nullptr;
}
} // namespace

heap_context* heap_create(page_owner* owner, uint32_t initial_size, void* base_hint)
{
    // Ask for the whole power-of-two page block: it serves as heap pages up to its end, so
    // every page of it must be committed.
    uint64_t size = initial_size < heap_min_size ? heap_min_size : initial_size;
    uint64_t page_size = memory_get_page_size() != 0 ? memory_get_page_size() : HEAP_PAGE_SIZE;
    uint64_t pages = (size + page_size - 1) / page_size;
    uint64_t block_size = page_size;
    while (block_size < pages * page_size) {
        block_size <<= 1;
    }
    uint32_t request = block_size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(block_size);
    void* block = owner != nullptr ? page::allocate(owner, request, base_hint, false, PAGE_PROTECTION_READWRITE)
                                   : nullptr;
    if (block == nullptr) {
        LOG_E("failed to allocate heap context\n");
        return nullptr;
    }

    // Nobody knows the new heap yet: it is formatted without the lock.
    libc::memset(block, 0, heap_min_size);
    auto* heap = static_cast<heap_context*>(block);
    heap->page_class = HEAP_CLASS_HEADER;
    heap->owner_id = owner->id;
    auto* hint = static_cast<uint8_t*>(base_hint != nullptr ? base_hint : block);
    heap->base_hint = reinterpret_cast<uint64_t>(hint);
    uint32_t header_index = heap_page_index(block);
    heap->free_head = HEAP_PAGE_NONE;
    for (auto& head : heap->class_heads) {
        head = HEAP_PAGE_NONE;
    }
    // The pages after the header are formatted when first taken.
    const auto page_count = static_cast<uint32_t>(block_size / HEAP_PAGE_SIZE);
    memory_lock_scope lock;
    g_untouched_pages[heap] = untouched_pages{header_index + 1, header_index + page_count};
    heap_record& record = g_live_heaps[heap];
    record = heap_record{};
    record.heap = heap;
    record.serial = g_next_heap_serial++;
    record.owner_id = owner->id;
    record.base_hint = hint;
    record.segment_size = page::get_block_size_unlocked(block);
    record.damaged = false;
    return heap;
}

void* heap_alloc_unlocked(heap_context* heap, uint64_t size)
{
    if (size == 0 || size > 0x7FFFFFFF) {
        LOG_E("size == 0x%08x\n", static_cast<uint32_t>(size));
        return nullptr;
    }
    heap_record* record = record_of(heap);
    if (record == nullptr) {
        return nullptr;
    }
    uint64_t block_size = rounded_block_size(size);

    if (block_size >= large_block_min) {
        page_owner* owner = memory_get_owner_unlocked(record->owner_id);
        auto request = static_cast<uint32_t>(block_size);
        void* block = page::allocate(owner, request, record->base_hint, false, PAGE_PROTECTION_READWRITE);
        if (block == nullptr) {
            LOG_E("page::allocate(%u) failed\n", request);
            return nullptr;
        }
        uint32_t page_class = large_class(page::get_block_size_unlocked(block));
        heap_table_page* table = nullptr;
        heap_table_entry* entry = nullptr;
        page_walk walk(*record);
        for (heap_page_header* header = walk.step(heap->class_heads[page_class - 1]); header != nullptr;
             header = walk.step(header->next)) {
            auto* candidate = reinterpret_cast<heap_table_page*>(header);
            if (candidate->free_entries > 0) {
                for (auto& slot : candidate->entries) {
                    if (slot.size == 0) {
                        table = candidate;
                        entry = &slot;
                        break;
                    }
                }
            }
            if (entry != nullptr) {
                break;
            }
        }
        if (entry == nullptr) {
            uint32_t index = walk.damaged() ? HEAP_PAGE_NONE : heap_alloc_page(*record, page_class);
            if (index == HEAP_PAGE_NONE) {
                LOG_E("failed to allocate segment\n");
                // Without a table entry nobody could ever free the block.
                page::free_unlocked(owner, block);
                return nullptr;
            }
            table = reinterpret_cast<heap_table_page*>(heap_page(index));
            entry = &table->entries[0];
        }
        *entry = heap_table_entry{heap_page_index(table), heap_page_index(block), 0, static_cast<uint32_t>(size)};
        --table->free_entries;
        record->large_blocks.insert(block);
        return block;
    }

    uint32_t page_class = small_class_of(block_size);
    const uint64_t* valid = slot_masks[page_class].words;
    page_walk walk(*record);
    for (heap_page_header* page = walk.step(heap->class_heads[page_class - 1]); page != nullptr;) {
        uint32_t index = heap_page_index(page);
        // Pages with free slots come first: the first full page ends the search.
        if (page->free_slots == 0) {
            break;
        }
        {
            // The 21 bitmap bytes as little-endian words: bit i of the map is bit i % 64 of
            // word i / 64, so the lowest set bit is the first free slot in scan order. The
            // last word reaches into the header's zero bytes, which the mask drops.
            const uint8_t* map = reinterpret_cast<const uint8_t*>(page) + offsetof(heap_page_header, bitmap);
            for (uint32_t word = 0; word < 3; ++word) {
                uint64_t bits;
                libc::memcpy(&bits, map + word * 8, 8);
                bits &= valid[word];
                while (bits != 0) {
                    uint32_t slot = word * 64 + static_cast<uint32_t>(std::countr_zero(bits));
                    bits &= bits - 1;
                    page->bitmap[slot / 8] &= static_cast<uint8_t>(~(1u << (slot % 8)));
                    --page->free_slots;
                    heap_slot_guard* guard = slot_guard(page, page_class, slot);
                    if (guard_intact(guard)) {
                        guard->size = static_cast<uint32_t>(size);
                        if (page->free_slots == 0) {
                            heap_move_full_page_back(*record, index, page_class);
                        }
                        return guard + 1;
                    }
                    // The slot stays marked in use for good.
                    LOG_E("detect heap corruption (mark free->using)\n");
                }
            }
        }
        uint32_t next = page->next;
        if (page->free_slots == 0) {
            heap_move_full_page_back(*record, index, page_class);
        }
        page = walk.step(next);
    }
    if (walk.damaged()) {
        return nullptr;
    }

    uint32_t index = heap_alloc_page(*record, page_class);
    if (index == HEAP_PAGE_NONE) {
        LOG_E("failed to allocate segment\n");
        return nullptr;
    }
    heap_page_header* page = page_header(index);
    page->bitmap[0] &= static_cast<uint8_t>(~1u);
    --page->free_slots;
    heap_slot_guard* guard = slot_guard(page, page_class, 0);
    guard->size = static_cast<uint32_t>(size);
    return guard + 1;
}

int heap_free_unlocked(heap_context* heap, void* pointer, uint8_t fill_flag, uint32_t fill_value)
{
    heap_record* record = record_of(heap);
    if (record == nullptr) {
        return -1;
    }
    heap_block block;
    if (!heap_find_block(*record, pointer, &block)) {
        LOG_E("%p is invalid pointer\n", pointer);
        return -1;
    }
    if (fill_flag != 0) {
        heap_fill_block(pointer, block, fill_value);
    }

    if (block.large) {
        auto* table = reinterpret_cast<heap_table_page*>(block.page);
        // The table's neighbours are checked before the block goes.
        heap_page_header* prev = nullptr;
        heap_page_header* next = nullptr;
        if (!follow(*record, table->header.prev, &prev) || !follow(*record, table->header.next, &next)) {
            return -1;
        }
        if (page::free_unlocked(memory_get_owner_unlocked(record->owner_id), pointer) != 0) {
            LOG_E("failed to free memory\n");
            return -1;
        }
        record->large_blocks.erase(pointer);
        block.entry->block = HEAP_PAGE_NONE;
        block.entry->size = 0;
        ++table->free_entries;
        return heap_move_page_to_front(*record, heap_page_index(table), block.page_class) ? 0 : -1;
    }

    heap_page_header* page = block.page;
    uint64_t size = rounded_block_size(block.guard->size);
    // A size outside the small classes can only come from a damaged page.
    if (size != page->block_size || size < 8 || size > HEAP_SMALL_BLOCK_MAX) {
        LOG_E("block size mismatch (%u != %u)\n", page->block_size, static_cast<uint32_t>(size));
        return -1;
    }
    uint32_t page_class = small_class_of(size);
    auto offset = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(block.guard) - reinterpret_cast<uint8_t*>(page) -
                                        HEAP_SLOTS_OFFSET);
    uint32_t slot = (offset * slot_reciprocals[page_class]) >> slot_shift;
    if (slot >= slot_counts[page_class]) {
        LOG_E("%p is invalid pointer\n", pointer);
        return -1;
    }
    uint8_t mask = static_cast<uint8_t>(1u << (slot % 8));
    if ((page->bitmap[slot / 8] & mask) != 0) {
        LOG_E("%p is already freed\n", pointer);
        return -1;
    }
    uint32_t index = heap_page_index(page);
    page->bitmap[slot / 8] |= mask;
    ++page->free_slots;
    if (!heap_move_page_to_front(*record, index, page_class)) {
        return -1;
    }

    if (page->free_slots == page->slot_count) {
        uint32_t& head = heap->class_heads[page_class - 1];
        heap_page_header* prev = nullptr;
        heap_page_header* next = nullptr;
        heap_page_header* free_head = nullptr;
        if (!follow(*record, page->prev, &prev) || !follow(*record, page->next, &next) ||
            !follow(*record, heap->free_head, &free_head)) {
            return -1;
        }
        if (prev == nullptr) {
            if (head != index) {
                report_damage(*record);
                return -1;
            }
            head = page->next;
        } else {
            prev->next = page->next;
        }
        if (next != nullptr) {
            next->prev = page->prev;
        }
        page->page_class = HEAP_CLASS_FREE;
        page->prev = HEAP_PAGE_NONE;
        page->next = heap->free_head;
        if (free_head != nullptr) {
            free_head->prev = index;
        }
        heap->free_head = index;
    }
    return 0;
}

int heap_fill_unlocked(heap_context* heap, void* pointer, uint32_t value)
{
    heap_record* record = record_of(heap);
    heap_block block;
    if (record == nullptr || !heap_find_block(*record, pointer, &block)) {
        LOG_E("%p is invalid pointer\n", pointer);
        return -1;
    }
    heap_fill_block(pointer, block, value);
    return 0;
}

namespace {

// The general paths, kept out of line so that the quick ones need no stack frame.
[[gnu::noinline]] void* heap_alloc_general(heap_context* heap, uint64_t size)
{
    if (size - 1 < HEAP_SMALL_BLOCK_MAX) {
        if (void* block = cache_alloc(thread_cache(), heap, size)) {
            return block;
        }
    }
    memory_lock_scope lock;
    return heap_alloc_unlocked(heap, size);
}

[[gnu::noinline]] int heap_free_general(heap_context* heap, void* pointer, uint8_t fill_flag, uint32_t fill_value)
{
    heap_thread_cache* cache = thread_cache();
    int cached = cache_free(cache, heap, pointer, fill_flag, fill_value);
    if (cached != 0) {
        return cached > 0 ? 0 : -1;
    }
    memory_lock_scope lock;
    // A heap this thread has not freed into yet gets its cache entry here; a full class
    // gives its older half back first.
    if (heap_cache_entry* entry = cache_entry_for(cache, heap)) {
        uint32_t page_class = cacheable_class(entry, pointer, false);
        if (page_class != 0 && entry->counts[page_class] == cache_depth) {
            cache_release(entry, page_class, cache_depth / 2);
        }
        cached = cache_free(cache, heap, pointer, fill_flag, fill_value);
        if (cached != 0) {
            return cached > 0 ? 0 : -1;
        }
    }
    return heap_free_unlocked(heap, pointer, fill_flag, fill_value);
}

} // namespace

void* heap_alloc(heap_context* heap, uint64_t size)
{
    if (size - 1 < HEAP_SMALL_BLOCK_MAX) {
        if (void* block = quick_alloc(heap, static_cast<uint32_t>(size))) {
            return block;
        }
    }
    return heap_alloc_general(heap, size);
}

int heap_free(heap_context* heap, void* pointer, uint8_t fill_flag, uint32_t fill_value)
{
    if (fill_flag == 0 && quick_free(heap, pointer)) {
        return 0;
    }
    return heap_free_general(heap, pointer, fill_flag, fill_value);
}

void heap_flush_thread_cache()
{
    if (t_heap_cache == nullptr) {
        return;
    }
    memory_lock_scope lock;
    cache_revalidate(t_heap_cache);
    for (auto& entry : t_heap_cache->entries) {
        cache_release_all(&entry);
    }
}

void heap_forget_all()
{
    memory_lock_scope lock;
    g_live_heaps.clear();
    g_untouched_pages.clear();
    g_heap_epoch.fetch_add(1, std::memory_order_acq_rel);
}

int heap_fill(heap_context* heap, void* pointer, uint32_t value)
{
    memory_lock_scope lock;
    return heap_fill_unlocked(heap, pointer, value);
}

int64_t heap_get_block_size(heap_context* heap, const void* pointer)
{
    memory_lock_scope lock;
    heap_record* record = record_of(heap);
    heap_block block;
    if (record == nullptr || !heap_find_block(*record, pointer, &block)) {
        LOG_E("%p is invalid pointer\n", pointer);
        return -1;
    }
    return block.large ? block.entry->size : block.guard->size;
}

bool heap_is_block(heap_context* heap, const void* pointer)
{
    memory_lock_scope lock;
    auto found = g_live_heaps.find(heap);
    heap_block block;
    return found != g_live_heaps.end() && heap_find_block(found->second, pointer, &block);
}

bool heap_is_damaged(const heap_context* heap)
{
    memory_lock_scope lock;
    auto record = g_live_heaps.find(heap);
    return record != g_live_heaps.end() && record->second.damaged;
}

int heap_destroy(heap_context* heap)
{
    memory_lock_scope lock;
    auto found = g_live_heaps.find(heap);
    page_owner* owner = found != g_live_heaps.end() ? memory_get_owner_unlocked(found->second.owner_id) : nullptr;
    if (owner == nullptr || !page::owns_unlocked(owner, heap)) {
        LOG_E("failed to free memory\n");
        return -1;
    }
    // The record names every further segment and large block, whatever the lists in guest
    // memory say.
    heap_record record = std::move(found->second);
    for (const void* block : record.large_blocks) {
        page::free_unlocked(owner, const_cast<void*>(block));
    }
    for (const uint8_t* segment : record.segments) {
        page::free_unlocked(owner, const_cast<uint8_t*>(segment));
    }
    // Blocks of this heap in any thread's cache are dropped before anything can reuse
    // its pages.
    g_live_heaps.erase(found);
    g_untouched_pages.erase(heap);
    g_heap_epoch.fetch_add(1, std::memory_order_acq_rel);
    if (page::free_unlocked(owner, heap) != 0) {
        LOG_E("failed to free memory\n");
        return -1;
    }
    return 0;
}

} // namespace ruk::vm
