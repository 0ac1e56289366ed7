// Guest heaps. Small blocks (up to 1,024 bytes) live in 4 KiB pages of fixed-size slots,
// each behind a guard; large blocks are page blocks of their own, recorded in table pages.
// Pages of one heap are kept in lists (free pages, one list per class) linked through
// their headers.
#include "vm/memory/heap.h"

#include "vm/log.h"
#include "vm/memory/memory.h"

#include <cstring>
#include <set>
#include <vector>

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

uint8_t* heap_page(uint32_t index)
{
    return memory_get_base() + static_cast<uint64_t>(index) * HEAP_PAGE_SIZE;
}

heap_page_header* page_header(uint32_t index)
{
    return reinterpret_cast<heap_page_header*>(heap_page(index));
}

uint32_t heap_page_index(const void* address)
{
    return static_cast<uint32_t>((static_cast<const uint8_t*>(address) - memory_get_base()) / HEAP_PAGE_SIZE);
}

uint32_t offset_in_heap_page(const void* address)
{
    return static_cast<uint32_t>((static_cast<const uint8_t*>(address) - memory_get_base()) % HEAP_PAGE_SIZE);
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
    uint64_t size = (n + 7) & ~uint64_t{7};
    uint64_t result = 8;
    while (result < size) {
        result <<= 1;
    }
    return n == 0 ? 0 : result;
}

uint32_t small_block_size(uint32_t page_class)
{
    return 8u << (page_class - 1);
}

uint32_t small_slot_count(uint32_t page_class)
{
    return (HEAP_PAGE_SIZE - HEAP_SLOTS_OFFSET) / (16 + small_block_size(page_class));
}

heap_slot_guard* slot_guard(heap_page_header* page, uint32_t slot)
{
    uint8_t* start = reinterpret_cast<uint8_t*>(page) + HEAP_SLOTS_OFFSET + slot * (16 + page->block_size);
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

void heap_init_segment(uint32_t first, uint32_t count, uint32_t owner_id)
{
    for (uint32_t i = 0; i < count; ++i) {
        heap_page_header* page = page_header(first + i);
        std::memset(page, 0, sizeof *page);
        page->owner_id = owner_id;
        page->prev = i == 0 ? HEAP_PAGE_NONE : first + i - 1;
        page->next = i + 1 == count ? HEAP_PAGE_NONE : first + i + 1;
    }
}

void heap_init_page(uint32_t index, uint32_t page_class)
{
    heap_page_header* page = page_header(index);
    // Class, owner and links stay; whatever an earlier use left in the rest goes.
    std::memset(reinterpret_cast<uint8_t*>(page) + offsetof(heap_page_header, block_size), 0,
                sizeof *page - offsetof(heap_page_header, block_size));
    page->page_class = page_class;
    if (page_class >= 1 && page_class <= HEAP_CLASS_SMALL_LAST) {
        uint32_t slots = small_slot_count(page_class);
        page->block_size = small_block_size(page_class);
        page->slot_count = static_cast<uint8_t>(slots);
        page->free_slots = static_cast<uint8_t>(slots);
        for (uint32_t slot = 0; slot < slots; ++slot) {
            page->bitmap[slot / 8] |= static_cast<uint8_t>(1u << (slot % 8));
            heap_slot_guard* guard = slot_guard(page, slot);
            guard->mark = HEAP_GUARD_MARK;
            guard->mark2 = HEAP_GUARD_MARK2;
            guard->size = 0;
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

// Takes a heap page for the class: the head of the free-page list, or the first page of
// a new segment. Returns its index, or HEAP_PAGE_NONE.
uint32_t heap_alloc_page(heap_context* heap, uint32_t page_class)
{
    uint32_t taken;
    if (heap->free_head == HEAP_PAGE_NONE) {
        uint32_t segment_size = page::get_block_size(heap);
        void* block = page::allocate(memory_get_owner(heap->owner_id), segment_size,
                                     reinterpret_cast<void*>(heap->base_hint), false, PAGE_PROTECTION_READWRITE);
        if (block == nullptr) {
            LOG_E("page::allocate(%u) failed\n", segment_size);
            return HEAP_PAGE_NONE;
        }
        uint32_t first = heap_page_index(block);
        uint32_t count = segment_size / HEAP_PAGE_SIZE;
        heap_init_segment(first, count, heap->owner_id);
        taken = first;
        if (count > 1) {
            page_header(first + 1)->prev = HEAP_PAGE_NONE;
            heap->free_head = first + 1;
        }
    } else {
        taken = heap->free_head;
        heap_page_header* page = page_header(taken);
        if (page->prev != HEAP_PAGE_NONE) {
            LOG_E("[BUG] invalid prev_link 0x%08x\n", page->prev);
            return HEAP_PAGE_NONE;
        }
        heap->free_head = page->next;
        if (page->next != HEAP_PAGE_NONE) {
            page_header(page->next)->prev = HEAP_PAGE_NONE;
        }
    }

    heap_page_header* page = page_header(taken);
    uint32_t& head = heap->class_heads[page_class - 1];
    page->prev = HEAP_PAGE_NONE;
    page->next = head;
    if (head != HEAP_PAGE_NONE) {
        page_header(head)->prev = taken;
    }
    head = taken;
    heap_init_page(taken, page_class);
    return taken;
}

void heap_move_page_to_front(heap_context* heap, uint32_t index, uint32_t page_class)
{
    uint32_t& head = heap->class_heads[page_class - 1];
    if (head == index) {
        return;
    }
    heap_page_header* page = page_header(index);
    if (page->prev != HEAP_PAGE_NONE) {
        page_header(page->prev)->next = page->next;
    }
    if (page->next != HEAP_PAGE_NONE) {
        page_header(page->next)->prev = page->prev;
    }
    page->prev = HEAP_PAGE_NONE;
    page->next = head;
    if (head != HEAP_PAGE_NONE) {
        page_header(head)->prev = index;
    }
    head = index;
}

// What the block test found.
struct heap_block {
    bool large;
    heap_page_header* page;   // small: the slot page; large: the table page
    heap_slot_guard* guard;   // small block
    heap_table_entry* entry;  // large block
    uint32_t page_class;      // large block: its table class
};

bool heap_find_block(heap_context* heap, const void* pointer, heap_block* found)
{
    if (pointer == nullptr || !memory_is_valid_range(pointer, 1)) {
        return false;
    }
    if (!page::owns(memory_get_owner(heap->owner_id), pointer)) {
        return false;
    }
    uint32_t offset = offset_in_heap_page(pointer);
    if (offset == 0) {
        uint32_t block_bytes = page::get_block_size(pointer);
        if (block_bytes == 0) {
            return false;
        }
        uint32_t page_class = large_class(block_bytes);
        if (page_class < HEAP_CLASS_TABLE_FIRST || page_class > HEAP_CLASS_TABLE_LAST) {
            return false;
        }
        uint32_t block = heap_page_index(pointer);
        for (uint32_t index = heap->class_heads[page_class - 1]; index != HEAP_PAGE_NONE;) {
            auto* table = reinterpret_cast<heap_table_page*>(heap_page(index));
            if (table->free_entries < HEAP_TABLE_ENTRIES) {
                for (auto& entry : table->entries) {
                    if (entry.block == block) {
                        *found = heap_block{true, &table->header, nullptr, &entry, page_class};
                        return true;
                    }
                }
            }
            index = table->header.next;
        }
        return false;
    }
    if (offset < HEAP_SLOTS_OFFSET + sizeof(heap_slot_guard)) {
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
        std::memcpy(start + i, &value, 4);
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

} // namespace

heap_context* heap_create(page_owner* owner, uint32_t initial_size, void* base_hint)
{
    // Ask for the whole power-of-two page block: it is formatted as heap pages up to its
    // end, so every page of it must be committed.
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
    std::memset(block, 0, heap_min_size);
    auto* heap = static_cast<heap_context*>(block);
    heap->page_class = HEAP_CLASS_HEADER;
    heap->owner_id = owner->id;
    heap->base_hint = reinterpret_cast<uint64_t>(base_hint != nullptr ? base_hint : block);
    uint32_t header_index = heap_page_index(block);
    heap->free_head = header_index + 1;
    for (auto& head : heap->class_heads) {
        head = HEAP_PAGE_NONE;
    }
    heap_init_segment(header_index + 1, static_cast<uint32_t>(block_size / HEAP_PAGE_SIZE) - 1, owner->id);
    return heap;
}

void* heap_alloc_unlocked(heap_context* heap, uint64_t size)
{
    if (size == 0 || size > 0x7FFFFFFF) {
        LOG_E("size == 0x%08x\n", static_cast<uint32_t>(size));
        return nullptr;
    }
    uint64_t block_size = rounded_block_size(size);

    if (block_size >= large_block_min) {
        page_owner* owner = memory_get_owner(heap->owner_id);
        auto request = static_cast<uint32_t>(block_size);
        void* block = page::allocate(owner, request, reinterpret_cast<void*>(heap->base_hint), false,
                                     PAGE_PROTECTION_READWRITE);
        if (block == nullptr) {
            LOG_E("page::allocate(%u) failed\n", request);
            return nullptr;
        }
        uint32_t page_class = large_class(page::get_block_size(block));
        heap_table_page* table = nullptr;
        heap_table_entry* entry = nullptr;
        for (uint32_t index = heap->class_heads[page_class - 1]; index != HEAP_PAGE_NONE && entry == nullptr;) {
            auto* candidate = reinterpret_cast<heap_table_page*>(heap_page(index));
            if (candidate->free_entries > 0) {
                for (auto& slot : candidate->entries) {
                    if (slot.size == 0) {
                        table = candidate;
                        entry = &slot;
                        break;
                    }
                }
            }
            index = candidate->header.next;
        }
        if (entry == nullptr) {
            uint32_t index = heap_alloc_page(heap, page_class);
            if (index == HEAP_PAGE_NONE) {
                LOG_E("failed to allocate segment\n");
                // Without a table entry nobody could ever free the block.
                page::free(owner, block);
                return nullptr;
            }
            table = reinterpret_cast<heap_table_page*>(heap_page(index));
            entry = &table->entries[0];
        }
        *entry = heap_table_entry{heap_page_index(table), heap_page_index(block), 0, static_cast<uint32_t>(size)};
        --table->free_entries;
        return block;
    }

    uint32_t page_class = log2_of(block_size) - 2;
    uint32_t slots = small_slot_count(page_class);
    for (uint32_t index = heap->class_heads[page_class - 1]; index != HEAP_PAGE_NONE;) {
        heap_page_header* page = page_header(index);
        if (page->free_slots > 0) {
            for (uint32_t byte = 0; byte < sizeof page->bitmap; ++byte) {
                if (page->bitmap[byte] == 0) {
                    continue;
                }
                for (uint32_t bit = 0; bit < 8; ++bit) {
                    uint32_t slot = byte * 8 + bit;
                    if ((page->bitmap[byte] & (1u << bit)) == 0 || slot >= slots) {
                        continue;
                    }
                    page->bitmap[byte] &= static_cast<uint8_t>(~(1u << bit));
                    --page->free_slots;
                    heap_slot_guard* guard = slot_guard(page, slot);
                    if (guard_intact(guard)) {
                        guard->size = static_cast<uint32_t>(size);
                        return guard + 1;
                    }
                    // The slot stays marked in use for good.
                    LOG_E("detect heap corruption (mark free->using)\n");
                }
            }
        }
        index = page->next;
    }

    uint32_t index = heap_alloc_page(heap, page_class);
    if (index == HEAP_PAGE_NONE) {
        LOG_E("failed to allocate segment\n");
        return nullptr;
    }
    heap_page_header* page = page_header(index);
    page->bitmap[0] &= static_cast<uint8_t>(~1u);
    --page->free_slots;
    heap_slot_guard* guard = slot_guard(page, 0);
    guard->size = static_cast<uint32_t>(size);
    return guard + 1;
}

int heap_free_unlocked(heap_context* heap, void* pointer, uint8_t fill_flag, uint32_t fill_value)
{
    heap_block block;
    if (!heap_find_block(heap, pointer, &block)) {
        LOG_E("%p is invalid pointer\n", pointer);
        return -1;
    }
    if (fill_flag != 0) {
        heap_fill_block(pointer, block, fill_value);
    }

    if (block.large) {
        if (page::free(memory_get_owner(heap->owner_id), pointer) != 0) {
            LOG_E("failed to free memory\n");
            return -1;
        }
        auto* table = reinterpret_cast<heap_table_page*>(block.page);
        block.entry->block = HEAP_PAGE_NONE;
        block.entry->size = 0;
        ++table->free_entries;
        heap_move_page_to_front(heap, heap_page_index(table), block.page_class);
        return 0;
    }

    heap_page_header* page = block.page;
    uint64_t size = rounded_block_size(block.guard->size);
    // A size beyond the small classes can only come from a damaged page.
    if (size != page->block_size || size > HEAP_SMALL_BLOCK_MAX) {
        LOG_E("block size mismatch (%u != %u)\n", page->block_size, static_cast<uint32_t>(size));
        return -1;
    }
    uint32_t slot = static_cast<uint32_t>((reinterpret_cast<uint8_t*>(block.guard) - reinterpret_cast<uint8_t*>(page) -
                                           HEAP_SLOTS_OFFSET) /
                                          (page->block_size + 16));
    uint8_t mask = static_cast<uint8_t>(1u << (slot % 8));
    if ((page->bitmap[slot / 8] & mask) != 0) {
        LOG_E("%p is already freed\n", pointer);
        return -1;
    }
    page->bitmap[slot / 8] |= mask;
    ++page->free_slots;
    uint32_t index = heap_page_index(page);
    uint32_t page_class = log2_of(page->block_size) - 2;
    heap_move_page_to_front(heap, index, page_class);

    if (page->free_slots == page->slot_count) {
        uint32_t& head = heap->class_heads[page_class - 1];
        if (page->prev == HEAP_PAGE_NONE) {
            if (head != index) {
                LOG_E("detect heap link corruption\n");
                return -1;
            }
            head = page->next;
        } else {
            page_header(page->prev)->next = page->next;
        }
        if (page->next != HEAP_PAGE_NONE) {
            page_header(page->next)->prev = page->prev;
        }
        page->page_class = HEAP_CLASS_FREE;
        page->prev = HEAP_PAGE_NONE;
        page->next = heap->free_head;
        if (heap->free_head != HEAP_PAGE_NONE) {
            page_header(heap->free_head)->prev = index;
        }
        heap->free_head = index;
    }
    return 0;
}

int heap_fill_unlocked(heap_context* heap, void* pointer, uint32_t value)
{
    heap_block block;
    if (!heap_find_block(heap, pointer, &block)) {
        LOG_E("%p is invalid pointer\n", pointer);
        return -1;
    }
    heap_fill_block(pointer, block, value);
    return 0;
}

void* heap_alloc(heap_context* heap, uint64_t size)
{
    memory_lock_scope lock;
    return heap_alloc_unlocked(heap, size);
}

int heap_free(heap_context* heap, void* pointer, uint8_t fill_flag, uint32_t fill_value)
{
    memory_lock_scope lock;
    return heap_free_unlocked(heap, pointer, fill_flag, fill_value);
}

int heap_fill(heap_context* heap, void* pointer, uint32_t value)
{
    memory_lock_scope lock;
    return heap_fill_unlocked(heap, pointer, value);
}

int64_t heap_get_block_size(heap_context* heap, const void* pointer)
{
    memory_lock_scope lock;
    heap_block block;
    if (!heap_find_block(heap, pointer, &block)) {
        LOG_E("%p is invalid pointer\n", pointer);
        return -1;
    }
    return block.large ? block.entry->size : block.guard->size;
}

bool heap_is_block(heap_context* heap, const void* pointer)
{
    memory_lock_scope lock;
    heap_block block;
    return heap_find_block(heap, pointer, &block);
}

int heap_destroy(heap_context* heap)
{
    memory_lock_scope lock;
    if (!memory_is_valid_range(heap, HEAP_PAGE_SIZE)) {
        LOG_E("failed to free memory\n");
        return -1;
    }
    page_owner* owner = memory_get_owner(heap->owner_id);
    uint32_t segment_size = page::get_block_size(heap);
    if (owner == nullptr || segment_size == 0 || !page::owns(owner, heap)) {
        LOG_E("failed to free memory\n");
        return -1;
    }

    // The header keeps no list of segments, but every heap page sits on one of the heap's
    // lists and segments are aligned to their size: walking the lists finds every further
    // segment and, through the tables, every large block. All are collected before any is
    // released, because the lists run through them.
    std::set<uint8_t*> segments;
    std::vector<uint8_t*> large_blocks;
    uint8_t* base = memory_get_base();
    // No list can hold more heap pages than guest memory has; a longer walk is a cycle.
    const uint32_t walk_limit = 0x80000000u / HEAP_PAGE_SIZE;
    auto walk = [&](uint32_t head) {
        uint32_t steps = 0;
        for (uint32_t index = head; index != HEAP_PAGE_NONE && steps < walk_limit; ++steps) {
            uint8_t* page = heap_page(index);
            if (!memory_is_valid_range(page, HEAP_PAGE_SIZE) || !page::owns(owner, page)) {
                return;
            }
            uint64_t offset = static_cast<uint64_t>(page - base);
            uint8_t* segment = base + offset / segment_size * segment_size;
            if (segment != reinterpret_cast<uint8_t*>(heap)) {
                segments.insert(segment);
            }
            auto* header = reinterpret_cast<heap_page_header*>(page);
            if (header->page_class >= HEAP_CLASS_TABLE_FIRST && header->page_class <= HEAP_CLASS_TABLE_LAST) {
                auto* table = reinterpret_cast<heap_table_page*>(page);
                for (const auto& entry : table->entries) {
                    if (entry.block != HEAP_PAGE_NONE && entry.size != 0) {
                        large_blocks.push_back(heap_page(entry.block));
                    }
                }
            }
            index = header->next;
        }
    };
    walk(heap->free_head);
    for (uint32_t head : heap->class_heads) {
        walk(head);
    }
    for (uint8_t* block : large_blocks) {
        if (page::owns(owner, block) && page::get_block_size(block) != 0) {
            page::free_unlocked(owner, block);
        }
    }
    for (uint8_t* segment : segments) {
        if (page::owns(owner, segment) && page::get_block_size(segment) == segment_size) {
            page::free_unlocked(owner, segment);
        }
    }
    if (page::free_unlocked(owner, heap) != 0) {
        LOG_E("failed to free memory\n");
        return -1;
    }
    return 0;
}

} // namespace ruk::vm
