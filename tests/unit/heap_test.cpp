// Guest heaps: slot pages with guards, large blocks in tables, page lists, corruption
// checks and the fills.
#include "vm/memory/heap.h"

#include "vm/config.h"
#include "vm/memory/memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <thread>
#include <vector>

using namespace ruk::vm;
using testing::HasSubstr;

namespace {

constexpr uint32_t kPage = 4096;

std::string pointer_text(const void* pointer, const char* suffix)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%p%s", pointer, suffix);
    return buffer;
}

class HeapTest : public testing::Test {
protected:
    void SetUp() override
    {
        config_reset();
        ASSERT_EQ(memory_init(), 0);
        ASSERT_EQ(memory_get_page_size(), kPage);
        base = memory_get_base();
        owner = memory_create_owner(u"heap test");
        ASSERT_NE(owner, nullptr);
        heap = heap_create(owner, 0, nullptr);
        ASSERT_NE(heap, nullptr);
    }

    void TearDown() override { memory_shutdown(); }

    heap_page_header* page_of(const void* block) const
    {
        uintptr_t offset = static_cast<const uint8_t*>(block) - base;
        return reinterpret_cast<heap_page_header*>(base + offset / kPage * kPage);
    }

    uint32_t index_of(const void* address) const
    {
        return static_cast<uint32_t>((static_cast<const uint8_t*>(address) - base) / kPage);
    }

    uint32_t offset_in_page(const void* address) const
    {
        return static_cast<uint32_t>((static_cast<const uint8_t*>(address) - base) % kPage);
    }

    static heap_slot_guard* guard_of(void* block) { return static_cast<heap_slot_guard*>(block) - 1; }

    // Runs the call and returns what it logged.
    template <typename Call>
    static std::string logged(Call call)
    {
        testing::internal::CaptureStderr();
        call();
        return testing::internal::GetCapturedStderr();
    }

    uint8_t* base = nullptr;
    page_owner* owner = nullptr;
    heap_context* heap = nullptr;
};

TEST_F(HeapTest, CreateFormatsTheHeaderAndEachPageWhenFirstTaken)
{
    EXPECT_EQ(heap->page_class, HEAP_CLASS_HEADER);
    EXPECT_EQ(heap->owner_id, owner->id);
    EXPECT_EQ(heap->base_hint, reinterpret_cast<uint64_t>(heap));
    EXPECT_EQ(page::get_block_size(heap), 8192u);
    EXPECT_EQ(heap->free_head, HEAP_PAGE_NONE);
    for (uint32_t head : heap->class_heads) {
        EXPECT_EQ(head, HEAP_PAGE_NONE);
    }

    // A larger heap writes none of its pages after the header at creation; they are handed
    // out in address order, each formatted when first taken, and all of them are usable.
    heap_context* big = heap_create(owner, 3 * kPage, nullptr);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(page::get_block_size(big), 4 * kPage);
    uint32_t first = index_of(big) + 1;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t* page = base + (first + i) * uint64_t{kPage};
        EXPECT_TRUE(std::all_of(page, page + kPage, [](uint8_t byte) { return byte == 0; })) << i;
    }
    uint32_t page_class = 1;
    for (uint64_t size : {8u, 16u, 32u}) {
        auto* block = static_cast<uint8_t*>(heap_alloc(big, size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(index_of(block), first + page_class - 1);
        heap_page_header* page = page_of(block);
        EXPECT_EQ(page->page_class, page_class);
        EXPECT_EQ(page->owner_id, owner->id);
        EXPECT_EQ(page->next, HEAP_PAGE_NONE);
        EXPECT_EQ(page->prev, HEAP_PAGE_NONE);
        EXPECT_EQ(big->class_heads[page_class - 1], index_of(block));
        std::memset(block, 0x77, size);
        ++page_class;
    }
    EXPECT_EQ(big->free_head, HEAP_PAGE_NONE);
}

TEST_F(HeapTest, CreateHonoursTheBaseHint)
{
    uint8_t* hint = base + (256u << 20);
    heap_context* hinted = heap_create(owner, 0, hint);
    ASSERT_NE(hinted, nullptr);
    EXPECT_GE(reinterpret_cast<uint8_t*>(hinted), hint);
    EXPECT_EQ(hinted->base_hint, reinterpret_cast<uint64_t>(hint));
    void* large = heap_alloc(hinted, 5000);
    EXPECT_GE(static_cast<uint8_t*>(large), hint);

    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_create(nullptr, 0, nullptr), nullptr); }),
                HasSubstr("failed to allocate heap context\n"));
}

TEST_F(HeapTest, OneByteTakesTheFirstSlotOfAClassOnePage)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 1));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(offset_in_page(block), 0x50u);
    heap_page_header* page = page_of(block);
    EXPECT_EQ(page->page_class, 1u);
    EXPECT_EQ(page->block_size, 8u);
    EXPECT_EQ(page->slot_count, 168);
    EXPECT_EQ(page->free_slots, 167);
    EXPECT_EQ(page->bitmap[0], 0xFE);
    EXPECT_EQ(heap->class_heads[0], index_of(block));
    uint64_t mark;
    uint32_t mark2;
    uint32_t size;
    std::memcpy(&mark, block - 16, 8);
    std::memcpy(&mark2, block - 8, 4);
    std::memcpy(&size, block - 4, 4);
    EXPECT_EQ(mark, 0xDEADBEEFDEADBEEFull);
    EXPECT_EQ(mark2, 0xBAADF00Du);
    EXPECT_EQ(size, 1u);
    // The next slot is already guarded and was never handed out.
    EXPECT_EQ(guard_of(block + 24)->mark, HEAP_GUARD_MARK);
    EXPECT_EQ(guard_of(block + 24)->size, 0u);
    EXPECT_EQ(heap_get_block_size(heap, block), 1);

    EXPECT_EQ(heap_alloc(heap, 8), block + 24);
}

TEST_F(HeapTest, SmallClasses)
{
    struct {
        uint64_t size;
        uint32_t block_size;
        uint32_t slots;
    } cases[] = {{8, 8, 168},    {9, 16, 126},  {17, 32, 84},   {64, 64, 50},
                 {100, 128, 28}, {256, 256, 14}, {300, 512, 7}, {1024, 1024, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        void* block = heap_alloc(heap, c.size);
        ASSERT_NE(block, nullptr);
        heap_page_header* page = page_of(block);
        EXPECT_EQ(page->block_size, c.block_size);
        EXPECT_EQ(page->slot_count, c.slots);
        EXPECT_EQ(page->page_class, 1u + __builtin_ctz(c.block_size) - 3);
        // The last slot still ends inside the page.
        EXPECT_LE(0x40 + c.slots * (16 + c.block_size), kPage);
        EXPECT_EQ(heap_get_block_size(heap, block), static_cast<int64_t>(c.size));
    }
}

TEST_F(HeapTest, ClassEightHoldsThreeBlocksPerPage)
{
    void* blocks[4];
    for (auto& block : blocks) {
        block = heap_alloc(heap, 1024);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x33, 1024);
    }
    EXPECT_EQ(page_of(blocks[0]), page_of(blocks[2]));
    EXPECT_NE(page_of(blocks[0]), page_of(blocks[3]));
    EXPECT_EQ(page_of(blocks[0])->free_slots, 0);

    // A page that gains a free slot moves to the front and serves the next allocation.
    EXPECT_EQ(heap->class_heads[7], index_of(blocks[3]));
    ASSERT_EQ(heap_free(heap, blocks[1], 0, 0), 0);
    heap_flush_thread_cache();
    EXPECT_EQ(heap->class_heads[7], index_of(blocks[0]));
    EXPECT_EQ(heap_alloc(heap, 1000), blocks[1]);
}

TEST_F(HeapTest, FullPagesStayBehindPagesWithFreeSlots)
{
    void* blocks[6];
    for (auto& block : blocks) {
        block = heap_alloc(heap, 1024);
        ASSERT_NE(block, nullptr);
    }
    uint32_t first = index_of(blocks[0]);
    uint32_t second = index_of(blocks[3]);
    ASSERT_NE(first, second);
    ASSERT_EQ(heap_free(heap, blocks[0], 0, 0), 0);
    ASSERT_EQ(heap_free(heap, blocks[3], 0, 0), 0);
    heap_flush_thread_cache();
    ASSERT_EQ(heap->class_heads[7], second);

    // The second page fills up again and goes behind the first, which still has room.
    EXPECT_EQ(heap_alloc(heap, 1024), blocks[3]);
    EXPECT_EQ(heap->class_heads[7], first);
    EXPECT_EQ(page_of(blocks[0])->prev, HEAP_PAGE_NONE);
    EXPECT_EQ(page_of(blocks[0])->next, second);
    EXPECT_EQ(page_of(blocks[3])->prev, first);
    EXPECT_EQ(page_of(blocks[3])->next, HEAP_PAGE_NONE);
    EXPECT_EQ(heap_alloc(heap, 1024), blocks[0]);

    // Both full: a new page in front serves the next block.
    void* third = heap_alloc(heap, 1024);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(heap->class_heads[7], index_of(third));
    EXPECT_NE(index_of(third), first);
    EXPECT_NE(index_of(third), second);
    // Every page is still on the list, with links that agree both ways.
    std::vector<uint32_t> walked;
    uint32_t previous = HEAP_PAGE_NONE;
    for (uint32_t index = heap->class_heads[7]; index != HEAP_PAGE_NONE && walked.size() < 8;) {
        auto* page = reinterpret_cast<heap_page_header*>(base + uint64_t{index} * kPage);
        EXPECT_EQ(page->prev, previous);
        walked.push_back(index);
        previous = index;
        index = page->next;
    }
    EXPECT_EQ(walked.size(), 3u);
    for (void* block : blocks) {
        EXPECT_EQ(heap_free(heap, block, 0, 0), 0);
    }
    EXPECT_EQ(heap_free(heap, third, 0, 0), 0);
    heap_flush_thread_cache();
    EXPECT_EQ(heap->class_heads[7], HEAP_PAGE_NONE);
}

TEST_F(HeapTest, FreedSlotDeepInTheListIsFoundThenANewPage)
{
    // 100 full pages of 1,024-byte blocks, then one freed block deep in the list.
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) {
        blocks.push_back(heap_alloc(heap, 1024));
        ASSERT_NE(blocks.back(), nullptr);
    }
    ASSERT_EQ(heap_free(heap, blocks[4], 0, 0), 0);
    EXPECT_EQ(heap_alloc(heap, 1024), blocks[4]);
    void* fresh = heap_alloc(heap, 1024);
    for (void* block : blocks) {
        EXPECT_NE(page_of(fresh), page_of(block));
    }
    EXPECT_EQ(heap->class_heads[7], index_of(fresh));
}

TEST_F(HeapTest, LargeBlocks)
{
    uint32_t reserved = memory_get_reserved_pages();
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 1025));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(offset_in_page(block), 0u);
    EXPECT_EQ(page::get_block_size(block), kPage);
    EXPECT_EQ(heap_get_block_size(heap, block), 1025);
    EXPECT_TRUE(heap_is_block(heap, block));
    std::memset(block, 0x44, kPage);

    // Recorded in a class-10 table, which took the heap's free page.
    uint32_t table_index = heap->class_heads[9];
    ASSERT_NE(table_index, HEAP_PAGE_NONE);
    auto* table = reinterpret_cast<heap_table_page*>(base + table_index * uint64_t{kPage});
    EXPECT_EQ(table->header.page_class, 10u);
    EXPECT_EQ(table->free_entries, 250u);
    EXPECT_EQ(table->entries[0].table, table_index);
    EXPECT_EQ(table->entries[0].block, index_of(block));
    EXPECT_EQ(table->entries[0].zero, 0u);
    EXPECT_EQ(table->entries[0].size, 1025u);
    EXPECT_EQ(table->entries[1].block, HEAP_PAGE_NONE);

    auto* mebibyte = static_cast<uint8_t*>(heap_alloc(heap, 1u << 20));
    ASSERT_NE(mebibyte, nullptr);
    EXPECT_EQ(page::get_block_size(mebibyte), 1u << 20);
    EXPECT_NE(heap->class_heads[17], HEAP_PAGE_NONE); // class log2(1 MiB) - 2 = 18
    mebibyte[(1u << 20) - 1] = 1;

    uint32_t before_free = memory_get_reserved_pages();
    ASSERT_EQ(heap_free(heap, block, 0, 0), 0);
    EXPECT_EQ(memory_get_reserved_pages(), before_free - 1);
    EXPECT_EQ(table->free_entries, HEAP_TABLE_ENTRIES);
    EXPECT_EQ(table->entries[0].block, HEAP_PAGE_NONE);
    EXPECT_EQ(table->entries[0].size, 0u);
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, block, 0, 0), -1); }),
                HasSubstr(pointer_text(block, " is invalid pointer\n")));
    EXPECT_GT(memory_get_reserved_pages(), reserved);
}

TEST_F(HeapTest, SizeLimits)
{
    struct {
        uint64_t size;
        const char* message;
    } cases[] = {{0, "size == 0x00000000\n"}, {0x80000000ull, "size == 0x80000000\n"}};
    for (const auto& c : cases) {
        std::string log = logged([&] { EXPECT_EQ(heap_alloc(heap, c.size), nullptr); });
        EXPECT_THAT(log, HasSubstr(c.message));
    }
    // The largest request passes the size check but no page block of 2 GiB exists.
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_alloc(heap, 0x7FFFFFFF), nullptr); }),
                HasSubstr("page::allocate(2147483648) failed\n"));
}

TEST_F(HeapTest, DoubleFreeRefillsThenFails)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 20));
    ASSERT_NE(block, nullptr);
    heap_page_header* page = page_of(block);
    void* keep = heap_alloc(heap, 20); // keeps the page on its class list
    ASSERT_EQ(heap_free(heap, block, 1, 0xFEEEFEEE), 0);
    heap_flush_thread_cache(); // the second free meets the block on its page
    std::memset(block, 0x12, 24);
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, block, 1, 0xFEEEFEEE), -1); }),
                HasSubstr(pointer_text(block, " is already freed\n")));
    uint32_t word;
    std::memcpy(&word, block, 4);
    EXPECT_EQ(word, 0xFEEEFEEEu);
    EXPECT_EQ(page->free_slots, page->slot_count - 1);
    EXPECT_TRUE(heap_is_block(heap, block)); // the bitmap is not consulted
    EXPECT_EQ(heap_free(heap, keep, 0, 0), 0);
}

TEST_F(HeapTest, FreeFillCoversTheRoundedSize)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 20)); // class 3: 32-byte slots
    ASSERT_NE(block, nullptr);
    void* keep = heap_alloc(heap, 20);
    std::memset(block, 0xAB, 32);
    ASSERT_EQ(heap_free(heap, block, 1, 0xFEEEFEEE), 0);
    for (uint32_t i = 0; i < 24; i += 4) {
        uint32_t word;
        std::memcpy(&word, block + i, 4);
        EXPECT_EQ(word, 0xFEEEFEEEu) << i;
    }
    EXPECT_EQ(block[24], 0xAB);
    EXPECT_EQ(block[31], 0xAB);

    // The VM's own frees leave the contents.
    auto* other = static_cast<uint8_t*>(heap_alloc(heap, 20));
    std::memset(other, 0xCD, 20);
    ASSERT_EQ(heap_free(heap, other, 0, 0xFEEEFEEE), 0);
    EXPECT_EQ(other[0], 0xCD);
    heap_free(heap, keep, 0, 0);
}

TEST_F(HeapTest, FillWritesTheWholeBlock)
{
    auto* small = static_cast<uint8_t*>(heap_alloc(heap, 12));
    ASSERT_EQ(heap_fill(heap, small, 0xBAADF00D), 0);
    uint32_t word;
    std::memcpy(&word, small + 12, 4);
    EXPECT_EQ(word, 0xBAADF00Du);
    EXPECT_EQ(guard_of(small + 32)->mark, HEAP_GUARD_MARK); // the next slot is untouched

    auto* large = static_cast<uint8_t*>(heap_alloc(heap, 3000));
    ASSERT_EQ(heap_fill(heap, large, 0), 0);
    std::memset(large, 0x99, kPage);
    ASSERT_EQ(heap_fill(heap, large, 0x01020304), 0);
    std::memcpy(&word, large + kPage - 4, 4);
    EXPECT_EQ(word, 0x01020304u);
}

TEST_F(HeapTest, InvalidPointers)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 40));
    page_owner* stranger_owner = memory_create_owner(u"stranger");
    heap_context* stranger = heap_create(stranger_owner, 0, nullptr);
    void* foreign = heap_alloc(stranger, 40);
    uint8_t* cases[] = {nullptr, base - 16, base + 0x80000000u, block + 8, static_cast<uint8_t*>(foreign),
                        reinterpret_cast<uint8_t*>(heap), reinterpret_cast<uint8_t*>(heap) + 0x40};
    for (uint8_t* pointer : cases) {
        SCOPED_TRACE(static_cast<void*>(pointer));
        std::string expected = pointer_text(pointer, " is invalid pointer\n");
        EXPECT_FALSE(heap_is_block(heap, pointer));
        EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, pointer, 1, 0xFEEEFEEE), -1); }), HasSubstr(expected));
        EXPECT_THAT(logged([&] { EXPECT_EQ(heap_fill(heap, pointer, 0), -1); }), HasSubstr(expected));
        EXPECT_THAT(logged([&] { EXPECT_EQ(heap_get_block_size(heap, pointer), -1); }), HasSubstr(expected));
    }
    EXPECT_TRUE(heap_is_block(stranger, foreign));
}

TEST_F(HeapTest, DamagedGuardMakesTheBlockInvalid)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 40));
    ASSERT_TRUE(heap_is_block(heap, block));
    std::memset(block - 16, 0, 16);
    std::string expected = pointer_text(block, " is invalid pointer\n");
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, block, 0, 0), -1); }), HasSubstr(expected));
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_fill(heap, block, 0), -1); }), HasSubstr(expected));
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_get_block_size(heap, block), -1); }), HasSubstr(expected));
    EXPECT_FALSE(heap_is_block(heap, block));
}

TEST_F(HeapTest, StoredSizeOfAnotherClassIsAMismatch)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 8));
    guard_of(block)->size = 100;
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, block, 0, 0), -1); }),
                HasSubstr("block size mismatch (8 != 128)\n"));
    // A wild size neither escapes the heap page when filling nor frees anything.
    guard_of(block)->size = 0xFFFFFFF0u;
    EXPECT_EQ(heap_fill(heap, block, 0x11111111), 0);
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, block, 1, 0x22222222), -1); }),
                HasSubstr("block size mismatch (8 != "));
    EXPECT_EQ(page_of(block)->free_slots, 167);
}

TEST_F(HeapTest, DamagedFreeSlotIsTakenOutOfService)
{
    auto* first = static_cast<uint8_t*>(heap_alloc(heap, 8));
    guard_of(first + 24)->mark2 = 0;
    void* next = nullptr;
    std::string log = logged([&] { next = heap_alloc(heap, 8); });
    EXPECT_THAT(log, HasSubstr("detect heap corruption (mark free->using)\n"));
    EXPECT_EQ(next, first + 48);
    EXPECT_EQ(page_of(first)->free_slots, 165);
    // The damaged slot stays in use for good.
    EXPECT_EQ(logged([&] { EXPECT_EQ(heap_alloc(heap, 8), first + 72); }), "");
}

TEST_F(HeapTest, EmptiedPageReturnsToTheFreeList)
{
    void* block = heap_alloc(heap, 8);
    uint32_t index = index_of(block);
    EXPECT_EQ(heap->free_head, HEAP_PAGE_NONE);
    ASSERT_EQ(heap_free(heap, block, 0, 0), 0);
    heap_flush_thread_cache();
    EXPECT_EQ(heap->free_head, index);
    EXPECT_EQ(heap->class_heads[0], HEAP_PAGE_NONE);
    EXPECT_EQ(page_of(block)->page_class, HEAP_CLASS_FREE);

    // Another class reuses the page.
    void* other = heap_alloc(heap, 16);
    EXPECT_EQ(index_of(other), index);
    EXPECT_EQ(page_of(other)->page_class, 2u);
    EXPECT_EQ(page_of(other)->slot_count, 126);
    EXPECT_EQ(heap->free_head, HEAP_PAGE_NONE);
}

// Every slot of a small-block page as formatting leaves it: guarded, size 0, free.
void expect_formatted(heap_page_header* page, uint32_t block_size, uint32_t slots, uint32_t in_use_slot0_size)
{
    EXPECT_EQ(page->block_size, block_size);
    EXPECT_EQ(page->slot_count, slots);
    EXPECT_EQ(page->free_slots, slots - (in_use_slot0_size != 0 ? 1 : 0));
    for (uint8_t byte : page->unused) {
        EXPECT_EQ(byte, 0);
    }
    for (uint32_t slot = 0; slot < slots; ++slot) {
        SCOPED_TRACE(slot);
        auto* guard = reinterpret_cast<heap_slot_guard*>(reinterpret_cast<uint8_t*>(page) + 0x40 +
                                                         slot * (16 + block_size));
        EXPECT_EQ(guard->mark, HEAP_GUARD_MARK);
        EXPECT_EQ(guard->mark2, HEAP_GUARD_MARK2);
        EXPECT_EQ(guard->size, slot == 0 ? in_use_slot0_size : 0u);
        bool free_bit = (page->bitmap[slot / 8] >> (slot % 8)) & 1;
        EXPECT_EQ(free_bit, slot != 0 || in_use_slot0_size == 0);
    }
    for (uint32_t bit = slots; bit < 21 * 8; ++bit) {
        EXPECT_EQ((page->bitmap[bit / 8] >> (bit % 8)) & 1, 0) << bit;
    }
}

TEST_F(HeapTest, EmptiedPageTakenAgainIsFormattedAsNew)
{
    // Used well past the first 64 slots, emptied, then taken again by the same class and
    // by another one: either way the page is exactly a freshly formatted one.
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 150; ++i) {
        blocks.push_back(static_cast<uint8_t*>(heap_alloc(heap, 1 + i % 8)));
        ASSERT_NE(blocks.back(), nullptr);
    }
    heap_page_header* page = page_of(blocks[0]);
    EXPECT_EQ(page_of(blocks[149]), page);
    guard_of(blocks[40])->size = 3; // a freed slot's size stays as it was
    for (uint8_t* block : blocks) {
        ASSERT_EQ(heap_free(heap, block, 1, 0xFEEEFEEE), 0);
    }
    heap_flush_thread_cache();
    EXPECT_EQ(page->page_class, HEAP_CLASS_FREE);
    EXPECT_EQ(guard_of(blocks[149])->size, 6u);

    auto* again = static_cast<uint8_t*>(heap_alloc(heap, 5));
    ASSERT_EQ(again, blocks[0]);
    expect_formatted(page, 8, 168, 5);
    ASSERT_EQ(heap_free(heap, again, 0, 0), 0);
    heap_flush_thread_cache();

    auto* other = static_cast<uint8_t*>(heap_alloc(heap, 100));
    ASSERT_EQ(page_of(other), page);
    expect_formatted(page, 128, 28, 100);
    ASSERT_EQ(heap_free(heap, other, 0, 0), 0);
    heap_flush_thread_cache();

    // Back to the first class: the 128-byte layout left nothing behind.
    auto* third = static_cast<uint8_t*>(heap_alloc(heap, 8));
    ASSERT_EQ(page_of(third), page);
    expect_formatted(page, 8, 168, 8);
}

TEST_F(HeapTest, DamagedGuardOfAnEmptiedPageIsRewritten)
{
    void* blocks[3];
    for (auto& block : blocks) {
        block = heap_alloc(heap, 1024);
    }
    heap_page_header* page = page_of(blocks[0]);
    for (auto* block : blocks) {
        ASSERT_EQ(heap_free(heap, block, 0, 0), 0);
    }
    heap_flush_thread_cache();
    // Damaged while the page was free: marks gone, size 0 as in a slot never handed out.
    std::memset(guard_of(blocks[1]), 0x5A, 12);
    guard_of(blocks[1])->size = 0;
    std::string log = logged([&] { EXPECT_EQ(heap_alloc(heap, 1024), blocks[0]); });
    EXPECT_EQ(log, "");
    expect_formatted(page, 1024, 3, 1024);
    EXPECT_EQ(logged([&] { EXPECT_EQ(heap_alloc(heap, 1024), blocks[1]); }), "");
}

TEST_F(HeapTest, ScanTakesTheLowestFreeSlotAcrossTheWholeMap)
{
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 168; ++i) {
        blocks.push_back(static_cast<uint8_t*>(heap_alloc(heap, 8)));
    }
    heap_page_header* page = page_of(blocks[0]);
    EXPECT_EQ(page_of(blocks[167]), page);
    EXPECT_EQ(page->free_slots, 0);
    for (int slot : {167, 130, 64, 63}) {
        ASSERT_EQ(heap_free(heap, blocks[slot], 0, 0), 0);
    }
    for (int slot : {63, 64, 130, 167}) {
        EXPECT_EQ(heap_alloc(heap, 8), blocks[slot]) << slot;
    }
    void* next = heap_alloc(heap, 8);
    EXPECT_NE(page_of(next), page);
}

TEST_F(HeapTest, MapBitsPastTheLastSlotAreIgnored)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 126; ++i) {
        blocks.push_back(heap_alloc(heap, 16));
    }
    heap_page_header* page = page_of(blocks[0]);
    ASSERT_EQ(page_of(blocks[125]), page);
    // Damage: bits for slots 126 and 127, which do not exist, and a free count to match.
    page->bitmap[15] |= 0xC0;
    page->free_slots = 2;
    void* next = heap_alloc(heap, 16);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(page_of(next), page);
    EXPECT_EQ(page->bitmap[15] & 0xC0, 0xC0);
}

TEST_F(HeapTest, DamagedPageBlockSizeDoesNotMoveTheSlots)
{
    auto* first = static_cast<uint8_t*>(heap_alloc(heap, 8));
    heap_page_header* page = page_of(first);
    page->block_size = 0x100000; // would place slot 1 a mebibyte away
    auto* second = static_cast<uint8_t*>(heap_alloc(heap, 8));
    EXPECT_EQ(second, first + 24);
    // The damaged page size then fails every free in that page.
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, second, 0, 0), -1); }),
                HasSubstr("block size mismatch (1048576 != 8)\n"));
}

TEST_F(HeapTest, UnusedSlotSizeIsAMismatch)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 8));
    // The next slot was never handed out: its guard is intact and its size 0.
    EXPECT_TRUE(heap_is_block(heap, block + 24));
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, block + 24, 0, 0), -1); }),
                HasSubstr("block size mismatch (8 != 0)\n"));
    page_of(block)->block_size = 0;
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, block + 24, 0, 0), -1); }),
                HasSubstr("block size mismatch (0 != 0)\n"));
    EXPECT_EQ(page_of(block)->free_slots, 167);
}

TEST_F(HeapTest, HeapGrowsBySegmentsOfItsFirstSize)
{
    uint32_t reserved = memory_get_reserved_pages();
    heap_context* grown = heap_create(owner, 5000, nullptr);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(memory_get_reserved_pages(), reserved + 2);
    void* one = heap_alloc(grown, 8);
    EXPECT_EQ(index_of(one), index_of(grown) + 1);
    EXPECT_EQ(memory_get_reserved_pages(), reserved + 2);

    uint32_t committed = memory_get_committed_pages();
    auto* two = static_cast<uint8_t*>(heap_alloc(grown, 16));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(memory_get_reserved_pages(), reserved + 4);
    EXPECT_EQ(memory_get_committed_pages(), committed + 2);
    // The segment's first page serves the class; its second is taken next.
    EXPECT_EQ(page::get_block_size(page_of(two)), 8192u);
    auto* three = static_cast<uint8_t*>(heap_alloc(grown, 32));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(index_of(three), index_of(two) + 1);
    EXPECT_EQ(memory_get_reserved_pages(), reserved + 4);
}

TEST_F(HeapTest, DestroyReleasesSegmentsAndLargeBlocks)
{
    uint32_t reserved = memory_get_reserved_pages();
    uint32_t committed = memory_get_committed_pages();
    heap_context* doomed = heap_create(owner, 0, nullptr);
    ASSERT_NE(doomed, nullptr);
    for (uint64_t size : {8u, 16u, 32u, 64u, 5000u, 70000u}) {
        ASSERT_NE(heap_alloc(doomed, size), nullptr);
    }
    EXPECT_GT(memory_get_reserved_pages(), reserved + 8);
    ASSERT_EQ(heap_destroy(doomed), 0);
    EXPECT_EQ(memory_get_reserved_pages(), reserved);
    EXPECT_EQ(memory_get_committed_pages(), committed);
    // The other heap on the same owner is untouched.
    void* block = heap_alloc(heap, 8);
    EXPECT_TRUE(heap_is_block(heap, block));
}

TEST_F(HeapTest, ConcurrentUse)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            std::vector<std::pair<uint8_t*, uint32_t>> live;
            for (int i = 0; i < 3000; ++i) {
                if (live.size() < 64 && (live.empty() || random() % 3 != 0)) {
                    uint32_t size = 1 + random() % 3000;
                    auto* block = static_cast<uint8_t*>(heap_alloc(heap, size));
                    if (block == nullptr) {
                        ++failures;
                        continue;
                    }
                    std::memset(block, t + 1, size);
                    live.emplace_back(block, size);
                } else {
                    size_t pick = random() % live.size();
                    auto [block, size] = live[pick];
                    for (uint32_t j = 0; j < size; ++j) {
                        if (block[j] != t + 1) {
                            ++failures;
                            break;
                        }
                    }
                    if (heap_free(heap, block, 1, 0xFEEEFEEE) != 0) {
                        ++failures;
                    }
                    live[pick] = live.back();
                    live.pop_back();
                }
            }
            for (auto [block, size] : live) {
                failures += heap_free(heap, block, 0, 0) != 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (uint32_t c = 1; c <= HEAP_CLASS_SMALL_LAST; ++c) {
        EXPECT_EQ(heap->class_heads[c - 1], HEAP_PAGE_NONE) << c; // every small page emptied
    }
}

// Freed small blocks wait in the freeing thread's cache; the heap still counts them in use.
TEST_F(HeapTest, FreedBlockWaitsInTheThreadCache)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 40));
    void* keep = heap_alloc(heap, 40);
    heap_page_header* page = page_of(block);
    uint32_t free_slots = page->free_slots;
    ASSERT_EQ(heap_free(heap, block, 1, 0xFEEEFEEE), 0);
    EXPECT_EQ(page->free_slots, free_slots);
    uint32_t word;
    std::memcpy(&word, block, 4);
    EXPECT_EQ(word, 0xFEEEFEEEu); // the fill happens at the free
    // Not a block any more, for every operation.
    EXPECT_FALSE(heap_is_block(heap, block));
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_get_block_size(heap, block), -1); }), HasSubstr("invalid pointer"));
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, block, 0, 0), -1); }),
                HasSubstr(pointer_text(block, " is already freed\n")));
    // The next block of its class is the cached one, with its new size.
    EXPECT_EQ(heap_alloc(heap, 33), block);
    EXPECT_EQ(heap_get_block_size(heap, block), 33);
    EXPECT_EQ(page->free_slots, free_slots);
    // A block of another class does not come from it.
    void* other = heap_alloc(heap, 8);
    EXPECT_NE(other, block);
    for (void* b : {static_cast<void*>(block), keep, other}) {
        ASSERT_EQ(heap_free(heap, b, 0, 0), 0);
    }
    heap_flush_thread_cache();
    EXPECT_EQ(heap->class_heads[5], HEAP_PAGE_NONE);
    EXPECT_EQ(heap->class_heads[0], HEAP_PAGE_NONE);
}

// A guard written inside a live block (a stale pointer into reused memory can look like
// one) never puts that address into the cache: no later block may overlap a live one.
TEST_F(HeapTest, GuardInsideABlockIsNeverHandedOutAgain)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 64)); // class 4: 80-byte slots
    void* keep = heap_alloc(heap, 64);
    ASSERT_EQ(heap_free(heap, heap_alloc(heap, 64), 0, 0), 0); // the heap has a cache entry now
    uint8_t* inner = block + 32;
    auto* forged = reinterpret_cast<heap_slot_guard*>(inner - 16);
    forged->mark = HEAP_GUARD_MARK;
    forged->mark2 = HEAP_GUARD_MARK2;
    forged->size = 64;
    logged([&] { heap_free(heap, inner, 0, 0); }); // judged by the locked path
    std::vector<void*> taken;
    for (int i = 0; i < 8; ++i) {
        void* next = heap_alloc(heap, 64);
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next, inner);
        taken.push_back(next);
    }
    for (void* b : taken) {
        logged([&] { heap_free(heap, b, 0, 0); });
    }
    EXPECT_EQ(heap_free(heap, keep, 0, 0), 0);
}

// A full cache gives its older half back to the heap; the rest go back with the flush.
TEST_F(HeapTest, FullThreadCacheGivesBlocksBack)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) {
        blocks.push_back(heap_alloc(heap, 8));
        ASSERT_NE(blocks.back(), nullptr);
    }
    heap_page_header* first_page = page_of(blocks[0]);
    for (void* block : blocks) {
        ASSERT_EQ(heap_free(heap, block, 0, 0), 0);
    }
    // 300 frees through a 64-deep cache: some reached the pages, some are still cached.
    uint32_t free_on_pages = 0;
    for (uint32_t index = heap->class_heads[0]; index != HEAP_PAGE_NONE;) {
        auto* page = reinterpret_cast<heap_page_header*>(base + uint64_t{index} * kPage);
        free_on_pages += page->free_slots;
        index = page->next;
    }
    if (first_page->page_class == HEAP_CLASS_FREE) {
        free_on_pages += 168;
    }
    EXPECT_GT(free_on_pages, 0u);
    heap_flush_thread_cache();
    EXPECT_EQ(heap->class_heads[0], HEAP_PAGE_NONE);
    // Every block is free and valid to allocate again, none twice.
    std::set<void*> again;
    for (int i = 0; i < 300; ++i) {
        again.insert(heap_alloc(heap, 8));
    }
    EXPECT_EQ(again.size(), 300u);
    EXPECT_EQ(again.count(nullptr), 0u);
}

// A thread's cached blocks go back to the heap when the thread ends.
TEST_F(HeapTest, EndingThreadGivesItsCachedBlocksBack)
{
    std::thread worker([&] {
        void* block = heap_alloc(heap, 200);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(heap_free(heap, block, 0, 0), 0);
        EXPECT_NE(heap->class_heads[5], HEAP_PAGE_NONE); // still cached
    });
    worker.join();
    EXPECT_EQ(heap->class_heads[5], HEAP_PAGE_NONE);
}

// Blocks cached for a heap that is destroyed are never handed out by a later heap at the
// same place: here the old heap's cached block has the same address as a block that
// another thread holds in its cache for the new heap.
TEST_F(HeapTest, DestroyedHeapLeavesNothingInTheCaches)
{
    heap_context* doomed = heap_create(owner, 0, nullptr);
    ASSERT_NE(doomed, nullptr);
    void* mine = heap_alloc(doomed, 16);
    ASSERT_EQ(heap_free(doomed, mine, 0, 0), 0); // into this thread's cache
    ASSERT_EQ(heap_destroy(doomed), 0);
    heap_context* reborn = heap_create(owner, 0, nullptr);
    ASSERT_EQ(reborn, doomed);

    std::atomic<int> step{0};
    void* theirs = nullptr;
    void* theirs_again = nullptr;
    std::thread other([&] {
        theirs = heap_alloc(reborn, 16);
        ASSERT_EQ(heap_free(reborn, theirs, 0, 0), 0); // into the other thread's cache
        step = 1;
        while (step != 2) {
            std::this_thread::yield();
        }
        theirs_again = heap_alloc(reborn, 16);
    });
    while (step != 1) {
        std::this_thread::yield();
    }
    EXPECT_EQ(theirs, mine); // the same slot of the same page
    void* ours = heap_alloc(reborn, 16);
    step = 2;
    other.join();
    EXPECT_EQ(theirs_again, theirs);
    EXPECT_NE(ours, theirs_again);
    EXPECT_TRUE(heap_is_block(reborn, ours));
}

// Memory set up again is a new world for every cache.
TEST_F(HeapTest, MemorySetUpAgainForgetsTheCaches)
{
    void* block = heap_alloc(heap, 64);
    ASSERT_EQ(heap_free(heap, block, 0, 0), 0);
    memory_shutdown();
    ASSERT_EQ(memory_init(), 0);
    base = memory_get_base();
    owner = memory_create_owner(u"heap test");
    heap = heap_create(owner, 0, nullptr);
    ASSERT_NE(heap, nullptr);
    void* fresh = heap_alloc(heap, 64);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(heap_is_block(heap, fresh));
    EXPECT_EQ(guard_of(fresh)->size, 64u);
    EXPECT_EQ(page_of(fresh)->free_slots, page_of(fresh)->slot_count - 1);
}

} // namespace

// Every list head and link of a heap lies in guest memory. A damaged one that names a page
// outside the heap (not committed, beyond the usable space, of another owner, of another
// heap of the same owner, the largest index) is never followed, on the allocation, free
// and size paths alike: each fails after the damage line, the heap is known to be damaged
// and the page named is left as it was.
TEST_F(HeapTest, DamagedLinksAreNeverFollowed)
{
    page_owner* stranger_owner = memory_create_owner(u"stranger");
    heap_context* stranger = heap_create(stranger_owner, 0, nullptr);
    heap_context* sibling = heap_create(owner, 0, nullptr);
    ASSERT_NE(stranger, nullptr);
    ASSERT_NE(sibling, nullptr);
    void* sibling_block = heap_alloc(sibling, 8);
    void* stranger_block = heap_alloc(stranger, 8);
    const struct {
        const char* what;
        uint32_t index;
    } targets[] = {
        {"uncommitted page", index_of(base + 0x7FF00000u)},
        {"guard above the usable space", 0xC0000},
        {"page of another owner", index_of(stranger_block)},
        {"page of another heap of the same owner", index_of(sibling_block)},
        {"largest index", 0xFFFFE},
    };
    // Where the damaged link lies, and the call that reads it.
    enum site { small_head, large_head, free_head, next_link, prev_link, sites };
    for (const auto& target : targets) {
        std::vector<uint8_t> before(base + uint64_t{target.index} * kPage,
                                    base + uint64_t{target.index} * kPage +
                                        (memory_is_accessible(base + uint64_t{target.index} * kPage, kPage, false)
                                             ? kPage
                                             : 0));
        for (int where = small_head; where < sites; ++where) {
            SCOPED_TRACE(std::string(target.what) + ", site " + std::to_string(where));
            heap_context* victim = heap_create(owner, 4 * kPage, nullptr);
            ASSERT_NE(victim, nullptr);
            auto* small = static_cast<uint8_t*>(heap_alloc(victim, 8));
            auto* large = static_cast<uint8_t*>(heap_alloc(victim, 5000)); // a class-11 table
            ASSERT_NE(small, nullptr);
            ASSERT_NE(large, nullptr);
            std::string log = logged([&] {
                switch (where) {
                case small_head:
                    victim->class_heads[0] = target.index;
                    EXPECT_EQ(heap_alloc(victim, 8), nullptr);
                    break;
                case large_head:
                    victim->class_heads[10] = target.index;
                    EXPECT_EQ(heap_free(victim, large, 0, 0), -1);
                    EXPECT_EQ(heap_get_block_size(victim, large), -1);
                    EXPECT_EQ(heap_alloc(victim, 5000), nullptr);
                    break;
                case free_head:
                    victim->free_head = target.index;
                    EXPECT_EQ(heap_alloc(victim, 16), nullptr); // a class without a page yet
                    break;
                case next_link:
                case prev_link:
                    (where == next_link ? page_of(small)->next : page_of(small)->prev) = target.index;
                    // The page's last block: its page goes back to the free-page list. The
                    // locked path, as the thread cache would hold the block back.
                    memory_lock();
                    EXPECT_EQ(heap_free_unlocked(victim, small, 0, 0), -1);
                    memory_unlock();
                    break;
                }
            });
            EXPECT_THAT(log, HasSubstr("detect heap link corruption\n"));
            EXPECT_TRUE(heap_is_damaged(victim));
            EXPECT_EQ(heap_destroy(victim), 0);
        }
        if (!before.empty()) {
            EXPECT_EQ(std::memcmp(before.data(), base + uint64_t{target.index} * kPage, kPage), 0);
        }
    }
    EXPECT_TRUE(heap_is_block(sibling, sibling_block));
    EXPECT_TRUE(heap_is_block(stranger, stranger_block));
    EXPECT_FALSE(heap_is_damaged(heap));
}

// A list that leads back to itself ends the walk as a cycle.
TEST_F(HeapTest, LinkCycleEndsTheWalk)
{
    auto* block = static_cast<uint8_t*>(heap_alloc(heap, 8));
    heap_page_header* page = page_of(block);
    std::memset(page->bitmap, 0, sizeof page->bitmap); // free slots counted, none in the map
    page->next = index_of(block);
    void* next = nullptr;
    EXPECT_THAT(logged([&] { next = heap_alloc(heap, 8); }), HasSubstr("detect heap link corruption\n"));
    EXPECT_EQ(next, nullptr);
    EXPECT_TRUE(heap_is_damaged(heap));
}

// A table entry written to name a large block of another heap (of the same owner) neither
// makes it a block of this heap nor lets this heap free it, when freeing or destroying.
TEST_F(HeapTest, ForgedTableEntryNamesNoBlock)
{
    heap_context* sibling = heap_create(owner, 0, nullptr);
    ASSERT_NE(sibling, nullptr);
    auto* theirs = static_cast<uint8_t*>(heap_alloc(sibling, 5000));
    ASSERT_NE(heap_alloc(heap, 5000), nullptr);
    auto* table = reinterpret_cast<heap_table_page*>(base + uint64_t{heap->class_heads[10]} * kPage);
    table->entries[1] = heap_table_entry{index_of(table), index_of(theirs), 0, 5000};
    --table->free_entries;
    EXPECT_FALSE(heap_is_block(heap, theirs));
    EXPECT_THAT(logged([&] { EXPECT_EQ(heap_free(heap, theirs, 0, 0), -1); }),
                HasSubstr(pointer_text(theirs, " is invalid pointer\n")));
    std::memset(theirs, 0x5A, 8192);
    ASSERT_EQ(heap_destroy(heap), 0);
    EXPECT_TRUE(heap_is_block(sibling, theirs));
    EXPECT_EQ(page::get_block_size(theirs), 8192u);
    EXPECT_EQ(theirs[8191], 0x5A);
}

// 64 KiB of random bytes written over a heap in use, from its header on: every later call
// (allocation, free, fill, size, the cached blocks given back, destruction) returns
// normally, and another heap of the same owner keeps its blocks.
TEST_F(HeapTest, RandomBytesOverAHeapFailCallsWithoutFaults)
{
    std::vector<std::pair<uint8_t*, uint32_t>> others;
    for (uint32_t size : {8u, 100u, 1000u, 5000u}) {
        auto* block = static_cast<uint8_t*>(heap_alloc(heap, size));
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x3C, size);
        others.emplace_back(block, size);
    }
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        heap_context* victim = heap_create(owner, 0x100000, nullptr);
        ASSERT_NE(victim, nullptr);
        std::vector<uint8_t*> blocks;
        for (int i = 0; i < 300; ++i) {
            blocks.push_back(static_cast<uint8_t*>(heap_alloc(victim, 1 + random() % (i % 10 == 0 ? 20000 : 1024))));
        }
        logged([&] {
            for (int i = 0; i < 100; ++i) {
                heap_free(victim, blocks[random() % blocks.size()], 0, 0); // some into the thread cache
            }
        });
        auto* bytes = reinterpret_cast<uint8_t*>(victim);
        for (uint32_t i = 0; i < 0x10000; ++i) {
            bytes[i] = static_cast<uint8_t>(random());
        }
        logged([&] {
            for (int i = 0; i < 300; ++i) {
                uint8_t* block = blocks[random() % blocks.size()];
                switch (random() % 5) {
                case 0: blocks.push_back(static_cast<uint8_t*>(heap_alloc(victim, 1 + random() % 20000))); break;
                case 1: heap_free(victim, block, random() % 2, 0xFEEEFEEE); break;
                case 2: heap_fill(victim, block, 0); break;
                case 3: heap_get_block_size(victim, block); break;
                default: heap_is_block(victim, block); break;
                }
            }
            heap_flush_thread_cache();
            EXPECT_EQ(heap_destroy(victim), 0);
        });
    }
    for (auto [block, size] : others) {
        EXPECT_EQ(heap_get_block_size(heap, block), size);
        EXPECT_TRUE(std::all_of(block, block + size, [](uint8_t byte) { return byte == 0x3C; }));
    }
}
