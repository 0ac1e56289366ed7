// The guest memory manager: the guarded host reservation, the buddy page allocator, the
// page owners, queries and the validity test.
#include "vm/memory/memory.h"

#include "vm/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ruk::vm;
using testing::HasSubstr;

namespace {

// Sizes and offsets below are multiples of this constant, so SetUp first asserts that the manager
// uses the same page size.
constexpr uint32_t kPage = 4096;
constexpr uint64_t kGiB = 1ull << 30;
// The default usable guest space is 2 GiB, or 524288 pages. The value fits an unsigned 32-bit
// integer but not a signed one.
constexpr uint32_t kUsable = 0x80000000u;

// The attribute lets the compiler check the arguments against the pattern. The result is cut at
// 255 characters, enough for the short log fragments built with it.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// Counts newlines, so an unfinished last line is not included. The tests use it to require exactly
// one log line for a refusal.
size_t count_lines(const std::string& text)
{
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// config_apply_line gets a writable copy, terminator included, because a string literal must not
// be modified.
void apply_config(const char* line)
{
    std::vector<char> copy(line, line + std::strlen(line) + 1);
    config_apply_line(copy.data());
}

// The range is half open, as in the kernel's list: end is the first address after the mapping. The
// permissions are text such as "r-xp".
struct host_mapping {
    uintptr_t start;
    uintptr_t end;
    std::string permissions;
};

// Parses /proc/self/maps, whose lines begin with "start-end permissions" in hexadecimal, and so
// works on Linux only. The kernel lists mappings by rising address, and the walk over the guard
// areas depends on that order.
std::vector<host_mapping> host_mappings()
{
    std::vector<host_mapping> result;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        host_mapping mapping{};
        fields >> range >> mapping.permissions;
        size_t dash = range.find('-');
        mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
        mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        result.push_back(mapping);
    }
    return result;
}

// Gives each test a fresh manager with default settings and one owner of its own. The manager
// keeps id 0 for itself, so this owner has id 1 and the next one created gets 2.
class MemoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The settings are process-wide, so a "mem" line applied by an earlier test would
        // otherwise still limit this one.
        config_reset();
        ASSERT_EQ(memory_init(), 0);
        ASSERT_EQ(memory_get_page_size(), kPage);
        base = memory_get_base();
        ASSERT_NE(base, nullptr);
        owner = memory_create_owner(u"test");
        ASSERT_NE(owner, nullptr);
    }

    void TearDown() override
    {
        // A test may have shut the manager down already, and a second shutdown does nothing.
        memory_shutdown();
        config_reset();
    }

    // The 64-bit offset reaches the end of the usable space and beyond without wrapping. Nothing
    // is checked, since some tests want addresses outside.
    uint8_t* at(uint64_t offset) const { return base + offset; }

    uint8_t* base = nullptr;
    page_owner* owner = nullptr;
};

TEST_F(MemoryTest, InitLeavesTheFirstPageWithTheManager)
{
    EXPECT_EQ(memory_get_reserved_pages(), 1u);
    EXPECT_EQ(memory_get_committed_pages(), 1u);
    // Of 524288 pages one is taken by the manager, which leaves 524287.
    EXPECT_EQ(memory_get_free_pages(), kUsable / kPage - 1);

    memory_region_info info;
    ASSERT_EQ(memory_query(base, &info), 0);
    ASSERT_NE(info.owner, nullptr);
    EXPECT_EQ(info.owner->id, 0u);
    EXPECT_EQ(std::u16string(info.owner->name), u"memory manager");
    EXPECT_EQ(info.allocation_base, base);
    EXPECT_EQ(info.allocation_state, PAGE_STATE_COMMITTED);
    EXPECT_EQ(info.region_state, PAGE_STATE_COMMITTED);
    EXPECT_EQ(info.region_size, kPage);
    EXPECT_TRUE(page::owns(memory_get_owner(0), base));
    EXPECT_FALSE(page::owns(owner, base));
}

TEST_F(MemoryTest, InitLeavesOneFreeBlockOfEachLowerOrder)
{
    // Splitting the whole space down to one page leaves the buddies of orders 0 to 18.
    for (uint32_t order = 0; order <= 18; ++order) {
        SCOPED_TRACE(order);
        // The block of order n starts at page 2^n, so one number serves as both its size and its
        // offset: order 3 is 8 pages at page 8. The space itself is order 19 and no longer exists
        // as one block.
        uint64_t bytes = uint64_t{kPage} << order;
        memory_region_info info;
        ASSERT_EQ(memory_query(at(bytes), &info), 0);
        EXPECT_EQ(info.owner, nullptr);
        EXPECT_EQ(info.allocation_base, at(bytes));
        EXPECT_EQ(info.allocation_state, PAGE_STATE_FREE);
        EXPECT_EQ(info.region_base, at(bytes));
        EXPECT_EQ(info.region_size, bytes);
        EXPECT_EQ(info.region_state, PAGE_STATE_FREE);
        EXPECT_EQ(page::get_block_size(at(bytes)), bytes);
    }
}

// The page table has an entry for every page of the space, but a fresh one is zeros that
// nothing wrote: the host gives it pages only where init split the space.
TEST_F(MemoryTest, InitTouchesOnlyThePageTableEntriesItWrites)
{
    // The table has one 4-byte entry for each page, 2 MiB or about 512 host pages in all. mincore
    // requires an aligned start, so the address is rounded down and the length grows by the same
    // amount.
    auto start = reinterpret_cast<uintptr_t>(g_memory_page_view.entries);
    uintptr_t first = start & ~uintptr_t{kPage - 1};
    size_t bytes = start + (kUsable / kPage) * sizeof(uint32_t) - first;
    std::vector<unsigned char> resident((bytes + kPage - 1) / kPage);
    ASSERT_EQ(0, mincore(reinterpret_cast<void*>(first), bytes, resident.data()));
    size_t touched = 0;
    for (unsigned char flag : resident) {
        // Only the lowest bit of each byte says whether the page is resident; the other bits are
        // reserved.
        touched += flag & 1;
    }
    // The entries of pages 0 to 1023 fill one host page and the blocks of orders 10 to 18 start in
    // nine others, so the block heads alone account for about ten. Clearing the whole table would
    // touch hundreds.
    EXPECT_LT(touched, 16u) << "of " << resident.size();
}

TEST_F(MemoryTest, ReserveRoundsUpToAPowerOfTwoPages)
{
    struct {
        uint32_t size;
        uint32_t pages;
    } cases[] = {{1, 1}, {kPage, 1}, {kPage + 1, 2}, {5 * kPage, 8}, {20 * 1024, 8}, {8 * kPage + 1, 16}};
    // Five pages, written once as pages and once as 20 KiB, take a block of eight, and one byte
    // more than eight pages takes sixteen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        uint32_t before = memory_get_reserved_pages();
        uint8_t* block = static_cast<uint8_t*>(page::reserve(owner, c.size, nullptr, false));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(memory_get_reserved_pages() - before, c.pages);
        EXPECT_EQ(page::get_block_size(block), c.pages * kPage);
        // A block of n pages starts at a multiple of n pages, counted from the base and not from
        // host address zero.
        EXPECT_EQ(static_cast<uint64_t>(block - base) % (c.pages * kPage), 0u);
        memory_region_info info;
        // Querying the last byte shows that the pages added by rounding belong to the block and
        // its owner too.
        memory_query(block + c.pages * kPage - 1, &info);
        EXPECT_EQ(info.owner, owner);
        EXPECT_EQ(info.allocation_base, block);
        EXPECT_EQ(info.region_state, PAGE_STATE_RESERVED);
        EXPECT_EQ(info.region_size, c.pages * kPage);
    }
    // Reserving commits nothing: the one committed page is still the manager's.
    EXPECT_EQ(memory_get_committed_pages(), 1u);
}

TEST_F(MemoryTest, ReserveRejectsSizeZeroAndTheUsableSize)
{
    // A request must be smaller than the usable size. The whole space could not be handed out
    // anyway, because the manager holds its first page.
    for (uint32_t size : {0u, kUsable, 0xFFFFFFFFu}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(page::reserve(owner, size, nullptr, false), nullptr);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, HasSubstr(format("invalid size 0x%08x\n", size)));
        EXPECT_EQ(count_lines(log), 1u);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(page::reserve(nullptr, kPage, nullptr, false), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("owner is not specified\n"));
    EXPECT_EQ(memory_get_reserved_pages(), 1u);
}

// The order-0 list holds page 1 alone after initialisation. Once that is gone, pages 2 and 3 are
// split: the lower half is returned, the upper half goes on the list and serves the third request.
TEST_F(MemoryTest, ReservationsOfOneOrderComeFromOneList)
{
    EXPECT_EQ(page::reserve(owner, kPage, nullptr, false), at(kPage)); // the free page 1
    uint8_t* second = static_cast<uint8_t*>(page::reserve(owner, kPage, nullptr, false));
    uint8_t* third = static_cast<uint8_t*>(page::reserve(owner, kPage, nullptr, false));
    // The second split a two-page block; the third is its buddy.
    EXPECT_EQ(second, at(2 * kPage));
    EXPECT_EQ(third, second + kPage);
}

TEST_F(MemoryTest, ExactAndHintedReservations)
{
    // Pages 8 to 15 form one free block after initialisation.
    testing::internal::CaptureStderr();
    // An exact reservation succeeds only at the first page of a free block, and page 9 lies inside
    // the block that starts at 8.
    EXPECT_EQ(page::reserve(owner, kPage, at(9 * kPage), true), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("0x00009000 is not first page\n"));

    // Without the flag the search goes on from page 9: the next head at or above it is 16.
    EXPECT_EQ(page::reserve(owner, kPage, at(9 * kPage), false), at(16 * kPage));
    // An exact reservation at a free first page keeps the lower halves.
    EXPECT_EQ(page::reserve(owner, kPage, at(8 * kPage), true), at(8 * kPage));

    testing::internal::CaptureStderr();
    // Page 0 is the manager's, so here the refusal names the existing reservation instead of a
    // wrong first page.
    EXPECT_EQ(page::reserve(owner, kPage, base, true), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("already reserved from 0x00000000\n"));

    testing::internal::CaptureStderr();
    // The free block at page 32 has 32 pages. An exact request is not extended into the free block
    // that follows it.
    EXPECT_EQ(page::reserve(owner, 64 * kPage, at(32 * kPage), true), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("not enough free pages\n"));

    // Free memory below the hint is not found: only list heads are looked at.
    testing::internal::CaptureStderr();
    // The last free block starts at 1 GiB, one page below the hint, and no block starts higher.
    // The search therefore fails although almost 1 GiB is free above the hint.
    EXPECT_EQ(page::reserve(owner, kPage, at(kGiB + kPage), false), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("free page block is not found\n"));
    EXPECT_EQ(page::reserve(owner, kPage, at(kGiB), false), at(kGiB));
}

TEST_F(MemoryTest, ReserveRefusesAddressesOutsideTheUsableSpace)
{
    // Besides ranges that start or run outside, a range that just touches the end is refused: one
    // page at the last page of the space is already too much. The exact flag makes no difference.
    struct {
        uint8_t* address;
        uint32_t size;
    } cases[] = {{base - kPage, kPage}, {base + kUsable - kPage, kPage}, {base + kUsable, kPage},
                 {base + kUsable - 2 * kPage, 3 * kPage}};
    for (const auto& c : cases) {
        for (bool exact : {false, true}) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(page::reserve(owner, c.size, c.address, exact), nullptr);
            std::string log = testing::internal::GetCapturedStderr();
            EXPECT_THAT(log, HasSubstr("invalid address "));
            EXPECT_EQ(count_lines(log), 1u);
        }
    }
    EXPECT_EQ(memory_get_reserved_pages(), 1u);
}

TEST_F(MemoryTest, CommitAndDecommit)
{
    uint8_t* block = static_cast<uint8_t*>(page::reserve(owner, 4 * kPage, nullptr, false));
    ASSERT_NE(block, nullptr);
    uint32_t offset = static_cast<uint32_t>(block - base);
    ASSERT_EQ(page::commit(owner, block, 2 * kPage, PAGE_PROTECTION_READWRITE), 0);
    // One page of the manager plus the two just committed.
    EXPECT_EQ(memory_get_committed_pages(), 3u);
    std::memset(block, 0x5A, 2 * kPage); // the host lets us write
    memory_region_info info;
    // An address in the middle of the second page still yields the run from its first page. The
    // run stops after two pages because the other two are only reserved.
    memory_query(block + kPage + 7, &info);
    EXPECT_EQ(info.region_base, block);
    EXPECT_EQ(info.region_size, 2 * kPage);
    EXPECT_EQ(info.region_state, PAGE_STATE_COMMITTED_READWRITE);
    EXPECT_TRUE(page::owns(owner, block + kPage));
    EXPECT_FALSE(page::owns(owner, block + 2 * kPage)); // reserved only

    testing::internal::CaptureStderr();
    // Committed pages cannot be committed again, not even to change their protection. The message
    // gives offsets from the base, and the second one is inclusive.
    EXPECT_EQ(page::commit(owner, block, kPage, PAGE_PROTECTION_READ), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(format("0x%08x-0x%08x is already commited\n", offset, offset + kPage - 1)));

    // Reserved-only pages decommit without changing the count.
    EXPECT_EQ(page::decommit(owner, block + 2 * kPage, 2 * kPage), 0);
    EXPECT_EQ(memory_get_committed_pages(), 3u);
    // The range mixes two committed pages with two reserved ones, and the count drops by the
    // committed two alone.
    EXPECT_EQ(page::decommit(owner, block, 4 * kPage), 0);
    EXPECT_EQ(memory_get_committed_pages(), 1u);
    memory_query(block, &info);
    // Decommitting does not free: the block stays with its owner and is again a single reserved
    // run of four pages.
    EXPECT_EQ(info.region_state, PAGE_STATE_RESERVED);
    EXPECT_EQ(info.region_size, 4 * kPage);

    // Decommitted pages come back cleared.
    ASSERT_EQ(page::commit(owner, block, kPage, PAGE_PROTECTION_READWRITE), 0);
    // This byte held 0x5A before the decommit, so a page that kept its contents would be noticed.
    EXPECT_EQ(block[0], 0);
}

TEST_F(MemoryTest, CommitRefusals)
{
    uint8_t* block = static_cast<uint8_t*>(page::reserve(owner, 2 * kPage, nullptr, false));
    // Offset of the first page behind the block. The refusal names that page alone and not the
    // whole requested range.
    uint32_t end = static_cast<uint32_t>(block - base) + 2 * kPage;

    // The range runs into the free page after the block.
    testing::internal::CaptureStderr();
    EXPECT_EQ(page::commit(owner, block, 3 * kPage, PAGE_PROTECTION_READWRITE), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(format("0x%08x-0x%08x is not reserved\n", end, end + kPage - 1)));

    for (uint8_t* address : {base - 1, base + kUsable}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(page::commit(owner, address, kPage, PAGE_PROTECTION_READWRITE), -1);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(format("invalid pointer %p\n", address)));
    }

    testing::internal::CaptureStderr();
    // Protection 3 is not accepted even though the pages are reserved and have the right owner.
    EXPECT_EQ(page::commit(owner, block, kPage, 3), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("failed to commit ("));
    // No refusal committed anything, including the first two pages of the range that ran over,
    // which would have been valid alone.
    EXPECT_EQ(memory_get_committed_pages(), 1u);
}

TEST_F(MemoryTest, FreeErrorsAndNoMerging)
{
    uint8_t* pair = static_cast<uint8_t*>(page::allocate(owner, 2 * kPage, nullptr, false, PAGE_PROTECTION_READ));
    ASSERT_NE(pair, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(page::free(owner, pair + kPage), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(format("%p is not start address of a page block\n", static_cast<void*>(pair + kPage))));

    // The free order-10 block at page 1024.
    testing::internal::CaptureStderr();
    // The message spans the whole free block, 1024 pages or 4 MiB from 0x00400000, although only
    // its start was passed.
    EXPECT_EQ(page::free(owner, at(1024 * kPage)), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("0x00400000-0x007fffff is not reserved\n"));

    // The refused calls left the pair committed: two pages and the manager's one.
    EXPECT_EQ(memory_get_committed_pages(), 3u);
    EXPECT_EQ(page::free(owner, pair), 0);
    EXPECT_EQ(memory_get_committed_pages(), 1u);
    EXPECT_EQ(memory_get_reserved_pages(), 1u);

    // Two buddies freed stay two single pages.
    EXPECT_EQ(page::reserve(owner, kPage, nullptr, false), at(kPage));
    // Page 1 is already taken, so these two requests split the two-page block at page 2 and return
    // pages 2 and 3.
    uint8_t* a = static_cast<uint8_t*>(page::reserve(owner, kPage, nullptr, false));
    uint8_t* b = static_cast<uint8_t*>(page::reserve(owner, kPage, nullptr, false));
    ASSERT_EQ(b, a + kPage);
    ASSERT_EQ(page::free(owner, a), 0);
    ASSERT_EQ(page::free(owner, b), 0);
    // Freed buddies are not joined, so no two-page block is left and the four pages at page 4 must
    // be split. Callers cannot count on getting a larger block back after freeing its halves.
    uint8_t* joint = static_cast<uint8_t*>(page::reserve(owner, 2 * kPage, nullptr, false));
    EXPECT_NE(joint, a);
    EXPECT_EQ(joint, at(4 * kPage)); // the next two-page block, from a split of order 2
    EXPECT_EQ(page::reserve(owner, kPage, nullptr, false), b); // the last one freed heads order 0
}

TEST_F(MemoryTest, AllocateCommitsOnlyTheRequestedPages)
{
    uint8_t* block = static_cast<uint8_t*>(page::allocate(owner, 5 * kPage, nullptr, false, PAGE_PROTECTION_READWRITE));
    ASSERT_NE(block, nullptr);
    // Five pages are rounded up to a block of eight for the reservation, but the commit keeps to
    // the five: with the manager's page that makes 9 reserved and 6 committed.
    EXPECT_EQ(page::get_block_size(block), 8 * kPage);
    EXPECT_EQ(memory_get_reserved_pages(), 9u);
    EXPECT_EQ(memory_get_committed_pages(), 6u);
    memory_region_info info;
    // Page 6 belongs to the reserved tail of three pages. The allocation fields describe the block
    // and take their state from its first page, so they say read-write here while the region says
    // reserved.
    memory_query(block + 6 * kPage, &info);
    EXPECT_EQ(info.allocation_base, block);
    EXPECT_EQ(info.allocation_state, PAGE_STATE_COMMITTED_READWRITE);
    EXPECT_EQ(info.region_base, block + 5 * kPage);
    EXPECT_EQ(info.region_size, 3 * kPage);
    EXPECT_EQ(info.region_state, PAGE_STATE_RESERVED);

    testing::internal::CaptureStderr();
    // A size of zero fails in the reserving step, and allocate adds its own line to the log about
    // it.
    EXPECT_EQ(page::allocate(owner, 0, nullptr, false, PAGE_PROTECTION_READWRITE), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("failed to reserve memory (base=0x00000000, size=0)\n"));

    // A failed commit frees the block again.
    testing::internal::CaptureStderr();
    EXPECT_EQ(page::allocate(owner, kPage, nullptr, false, 7), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("failed to commit memory (ptr="));
    // Still the nine pages from before. Without the release after the failed commit, each such
    // failure would keep a page reserved for good.
    EXPECT_EQ(memory_get_reserved_pages(), 9u);
}

TEST_F(MemoryTest, QueryFindsTheRunAroundEveryPageOfALongBlock)
{
    // A 64-page block with a read-write run and a read-only run committed in it: every page
    // is queried, and its region is the run of pages in the state of that page, found by
    // walking the block page by page here. The runs start and end on and beside the
    // multiples of 16 pages, and one fills the block.
    struct {
        // Page numbers inside the block, first included and end excluded. Equal numbers mean that
        // the run is left out, and the two runs of a case do not overlap.
        uint32_t rw_first, rw_end, ro_first, ro_end;
    } cases[] = {{0, 64, 0, 0},   {1, 63, 0, 0},   {15, 17, 40, 41}, {16, 32, 32, 48}, {17, 50, 50, 64},
                 {0, 16, 63, 64}, {30, 31, 0, 30}, {5, 47, 48, 49},  {33, 34, 2, 31}};
    constexpr uint32_t pages = 64;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rw " << c.rw_first << "-" << c.rw_end << " ro " << c.ro_first << "-"
                                        << c.ro_end);
        auto* block = static_cast<uint8_t*>(page::reserve(owner, pages * kPage, nullptr, false));
        ASSERT_NE(block, nullptr);
        // A separate model of the block. The expected region comes from this array alone, so a
        // mistake in the manager's own search cannot slip into the expectation.
        int32_t states[pages];
        for (uint32_t i = 0; i < pages; ++i) {
            states[i] = i >= c.rw_first && i < c.rw_end   ? PAGE_STATE_COMMITTED_READWRITE
                        : i >= c.ro_first && i < c.ro_end ? PAGE_STATE_COMMITTED
                                                          : PAGE_STATE_RESERVED;
        }
        if (c.rw_end > c.rw_first) {
            ASSERT_EQ(page::commit(owner, block + c.rw_first * kPage, (c.rw_end - c.rw_first) * kPage,
                                   PAGE_PROTECTION_READWRITE),
                      0);
        }
        if (c.ro_end > c.ro_first) {
            ASSERT_EQ(
                page::commit(owner, block + c.ro_first * kPage, (c.ro_end - c.ro_first) * kPage, PAGE_PROTECTION_READ),
                0);
        }
        for (uint32_t i = 0; i < pages; ++i) {
            SCOPED_TRACE(i);
            // Widens page i in both directions while the neighbours have the same state. With runs
            // 15-17 and 40-41, page 20 gives low 17 and high 40, a region of 23 pages.
            uint32_t low = i;
            while (low > 0 && states[low - 1] == states[i]) {
                --low;
            }
            uint32_t high = i + 1;
            while (high < pages && states[high] == states[i]) {
                ++high;
            }
            memory_region_info info;
            // The 123 extra bytes make the address unaligned, and the query has to round it down
            // to its page.
            ASSERT_EQ(memory_query(block + i * kPage + 123, &info), 0);
            EXPECT_EQ(info.owner, owner);
            EXPECT_EQ(info.allocation_base, block);
            // The allocation state is that of page 0 of the block, whichever page was queried.
            EXPECT_EQ(info.allocation_state, states[0]);
            EXPECT_EQ(info.region_base, block + low * kPage);
            EXPECT_EQ(info.region_size, (high - low) * kPage);
            EXPECT_EQ(info.region_state, states[i]);
        }
        // Each case needs a block without committed pages, and giving it back whole leaves the
        // free lists as they were after initialisation, which the loop below relies on.
        ASSERT_EQ(page::free(owner, block), 0);
    }

    // Any page of a free block, the first as the last, finds the whole block.
    for (uint32_t order = 0; order <= 18; ++order) {
        SCOPED_TRACE(order);
        uint64_t bytes = uint64_t{kPage} << order;
        // First byte, middle and last byte of the free block. For order 0 they fall into the same
        // page.
        for (uint64_t offset : {uint64_t{0}, bytes / 2, bytes - 1}) {
            memory_region_info info;
            ASSERT_EQ(memory_query(at(bytes + offset), &info), 0);
            EXPECT_EQ(info.owner, nullptr);
            EXPECT_EQ(info.allocation_base, at(bytes));
            EXPECT_EQ(info.allocation_state, PAGE_STATE_FREE);
            EXPECT_EQ(info.region_base, at(bytes));
            EXPECT_EQ(info.region_size, bytes);
            EXPECT_EQ(info.region_state, PAGE_STATE_FREE);
        }
    }
}

// The query reports success and "free" even here. What sets such an address apart from a free
// block inside the space is the region size of zero.
TEST_F(MemoryTest, QueryOutsideTheReservationFindsNothing)
{
    memory_region_info info;
    EXPECT_EQ(memory_query(base - 1, &info), 0);
    EXPECT_EQ(info.owner, nullptr);
    EXPECT_EQ(info.region_state, PAGE_STATE_FREE);
    EXPECT_EQ(info.region_size, 0u);
}

TEST_F(MemoryTest, ValidRangeIsTheUsableSpace)
{
    // The offset is signed and 64 bits wide so that it can name the byte before the base. In the
    // last case 0x80000000 + 0xFFFFFFFF would wrap to 0x7FFFFFFF in 32 bits and look valid.
    struct {
        int64_t offset;
        uint32_t length;
        bool valid;
    } cases[] = {
        {0, 1, true},           {kUsable - 1, 1, true},  {kUsable, 1, false}, {-1, 1, false},
        {0, kUsable, true},     {1, kUsable, false},     {kUsable - 16, 16, true}, {kUsable - 16, 17, false},
        {kUsable, 0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(memory_is_valid_range(base + c.offset, c.length), c.valid);
    }
}

TEST_F(MemoryTest, ReservationCoversBothGuardAreas)
{
    // The reservation spans 10 GiB: 2 GiB of guard below the base, 2 GiB usable and 6 GiB of guard
    // above.
    uintptr_t low = reinterpret_cast<uintptr_t>(base) - 2 * kGiB;
    // Any usable address + 4 GiB stays inside: 6 GiB of guard above the usable space.
    uintptr_t high = reinterpret_cast<uintptr_t>(base) + kUsable + 6 * kGiB;
    uintptr_t covered = low;
    for (const auto& mapping : host_mappings()) {
        // Advances through adjoining mappings. One that starts beyond the covered part means a
        // gap, so it is passed over, "covered" stays put and the final comparison fails.
        if (mapping.end <= covered || mapping.start > covered) {
            continue;
        }
        // Nothing outside the usable space is ever accessible.
        if (mapping.start < reinterpret_cast<uintptr_t>(base) ||
            mapping.end > reinterpret_cast<uintptr_t>(base) + kUsable) {
            EXPECT_EQ(mapping.permissions.substr(0, 3), "---");
        }
        covered = mapping.end;
    }
    EXPECT_GE(covered, high);

    // Shutting down must give back the guard areas as well, so afterwards no mapping may overlap
    // the old range. The bounds were computed beforehand because memory_get_base now returns null.
    memory_shutdown();
    for (const auto& mapping : host_mappings()) {
        EXPECT_FALSE(mapping.start < high && mapping.end > low) << std::hex << mapping.start;
    }
    EXPECT_EQ(memory_get_base(), nullptr);
    EXPECT_FALSE(memory_is_valid_range(base, 1));
}

TEST_F(MemoryTest, AccessesNextToTheUsableSpaceFault)
{
    // Both ends of the lower guard, the first byte above the usable space, and two offsets further
    // up. The last is the highest guest address plus 4 GiB.
    const int64_t offsets[] = {-1, -static_cast<int64_t>(2 * kGiB), kUsable, static_cast<int64_t>(4 * kGiB) - 1,
                               static_cast<int64_t>(kUsable - 1 + 4 * kGiB)};
    for (int64_t offset : offsets) {
        SCOPED_TRACE(offset);
        // Volatile keeps the compiler from dropping a store whose result is not read.
        volatile uint8_t* target = memory_get_base() + offset;
        // The store runs in a child process, so the expected SIGSEGV ends that child and the loop
        // goes on.
        EXPECT_EXIT(*target = 1, testing::KilledBySignal(SIGSEGV), "");
    }
    // Committed guest pages are writable, of course.
    uint8_t* block = static_cast<uint8_t*>(page::allocate(owner, kPage, nullptr, false, PAGE_PROTECTION_READWRITE));
    EXPECT_EXIT(
        {
            block[0] = 1;
            std::_Exit(block[0] == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(MemoryTest, ReducedMemSetting)
{
    // The setting counts in MiB. It is applied after memory_init, so the reservation and its free
    // lists keep their 2 GiB layout and only the limit changes.
    apply_config("mem=1024");
    ASSERT_EQ(config_get_mem_size(), kGiB);
    EXPECT_EQ(memory_get_free_pages(), kGiB / kPage - 1);
    EXPECT_TRUE(memory_is_valid_range(at(kGiB - 1), 1));
    EXPECT_FALSE(memory_is_valid_range(at(kGiB), 1));

    // The buddy search still hands out the order-18 block above the usable size...
    uint8_t* high = static_cast<uint8_t*>(page::reserve(owner, 0x20000001, nullptr, false));
    // One byte over 512 MiB rounds up to 1 GiB, and the block of that size starts exactly at the
    // new limit.
    ASSERT_EQ(high, at(kGiB));
    // ...but commit refuses it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(page::commit(owner, high, kPage, PAGE_PROTECTION_READWRITE), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(format("invalid pointer %p\n", high)));
    // Now 262145 pages are reserved against 262144 usable ones. An unsigned subtraction would wrap
    // to a huge number, so the result has to stop at zero.
    EXPECT_EQ(memory_get_free_pages(), 0u); // never below zero
    // Nothing of it was committed: freeing it is quiet.
    testing::internal::CaptureStderr();
    EXPECT_EQ(page::free(owner, high), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(memory_get_free_pages(), kGiB / kPage - 1);

    // Sizes from the usable size on are refused.
    testing::internal::CaptureStderr();
    // With the lower limit, 1 GiB equals the usable size and is refused, just as 2 GiB is by
    // default.
    EXPECT_EQ(page::reserve(owner, static_cast<uint32_t>(kGiB), nullptr, false), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("invalid size 0x40000000\n"));
}

TEST_F(MemoryTest, OwnerCreation)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(memory_create_owner(nullptr), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("owner name is not specified\n"));

    // A name may have up to 255 characters.
    std::u16string longest(255, u'x');
    std::u16string too_long(256, u'y');
    testing::internal::CaptureStderr();
    EXPECT_EQ(memory_create_owner(too_long.c_str()), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("too long name \"yyyy"));
    EXPECT_EQ(count_lines(log), 1u);

    page_owner* named = memory_create_owner(longest.c_str());
    ASSERT_NE(named, nullptr);
    // Ids 0 and 1 belong to the manager and the fixture's owner, so 2 is the next one.
    EXPECT_EQ(named->id, 2u); // the failures took no slot
    EXPECT_EQ(std::u16string(named->name), longest);
    EXPECT_EQ(memory_get_owner(2), named);
    EXPECT_EQ(memory_get_owner(3), nullptr);
    EXPECT_EQ(memory_get_owner(PAGE_NONE), nullptr);

    // Fills the remaining slots. Ids are handed out in rising order without gaps, and the next
    // request must then be refused.
    for (uint32_t id = 3; id < PAGE_OWNER_COUNT; ++id) {
        page_owner* next = memory_create_owner(u"process");
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->id, id);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(memory_create_owner(u"one too many"), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("too many page owner\n"));
}

// Ownership in this sense needs two things, the right owner and a committed page. Reserved pages
// do not count, and neither do addresses outside the space.
TEST_F(MemoryTest, OwnsChecksOwnerAndCommitment)
{
    page_owner* other = memory_create_owner(u"other");
    uint8_t* block = static_cast<uint8_t*>(page::allocate(owner, kPage, nullptr, false, PAGE_PROTECTION_READ));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(page::owns(owner, block + 100));
    EXPECT_FALSE(page::owns(other, block));
    EXPECT_FALSE(page::owns(owner, base - 1));
    EXPECT_FALSE(page::owns(owner, base + kUsable));
    // Commit, decommit and free change only the caller's own pages.
    testing::internal::CaptureStderr();
    // Another owner, or none, can neither decommit nor free the page. The check after the log
    // shows that the refused calls changed nothing.
    EXPECT_EQ(page::decommit(other, block, kPage), -1);
    EXPECT_EQ(page::free(other, block), -1);
    EXPECT_EQ(page::free(nullptr, block), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("belongs to another owner"), std::string::npos) << log;
    EXPECT_TRUE(page::owns(owner, block));
    uint8_t* reserved = static_cast<uint8_t*>(page::reserve(owner, kPage, nullptr, false));
    ASSERT_NE(reserved, nullptr);
    testing::internal::CaptureStderr();
    // A reserved page is protected in the same way: another owner cannot commit it, and after that
    // refusal its real owner still can.
    EXPECT_EQ(page::commit(other, reserved, kPage, PAGE_PROTECTION_READWRITE), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(page::commit(owner, reserved, kPage, PAGE_PROTECTION_READWRITE), 0);
    EXPECT_EQ(page::decommit(owner, block, kPage), 0);
    EXPECT_EQ(page::free(owner, block), 0);
    EXPECT_EQ(page::free(owner, reserved), 0);
    // Once freed, the page has lost its owner, although the pointer still lies inside the space.
    EXPECT_FALSE(page::owns(owner, block));
}

TEST_F(MemoryTest, UnlockedLookupsAnswerAsTheLockedOnes)
{
    page_owner* other = memory_create_owner(u"other");
    uint8_t* block = static_cast<uint8_t*>(page::allocate(owner, 2 * kPage, nullptr, false, PAGE_PROTECTION_READWRITE));
    ASSERT_NE(block, nullptr);
    // The unlocked variants leave the locking to the caller. The lock is recursive, so the
    // ordinary functions can be called for comparison while it is held.
    memory_lock();
    EXPECT_EQ(memory_get_owner_unlocked(owner->id), owner);
    EXPECT_EQ(memory_get_owner_unlocked(PAGE_OWNER_COUNT), nullptr);
    EXPECT_EQ(memory_get_owner_unlocked(200), nullptr); // never created
    for (const uint8_t* address : {block, block + kPage + 7, base - 1, base + kUsable}) {
        EXPECT_EQ(page::owns_unlocked(owner, address), page::owns(owner, address));
        EXPECT_EQ(page::get_block_size_unlocked(address), page::get_block_size(address));
    }
    EXPECT_TRUE(page::owns_unlocked(owner, block + kPage + 7));
    EXPECT_FALSE(page::owns_unlocked(other, block));
    EXPECT_FALSE(page::owns_unlocked(nullptr, block));
    EXPECT_EQ(page::get_block_size_unlocked(block), 2 * kPage);
    // A size is reported for the first page of a block only. Any other page gives 0, which also
    // tells the two apart.
    EXPECT_EQ(page::get_block_size_unlocked(block + kPage), 0u);
    memory_unlock();
}

TEST_F(MemoryTest, LockIsRecursiveAndKeepsOtherThreadsOut)
{
    std::atomic<bool> entered{false};
    memory_lock();
    memory_lock(); // the holder may take it again
    std::thread other([&] {
        memory_lock();
        entered = true;
        memory_unlock();
    });
    // Gives the other thread time to reach the lock. If it is slower than that, the test still
    // passes, so a busy machine cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The first of two releases: the lock was taken twice and has to be given back as often before
    // anyone else gets in.
    memory_unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load()); // still held once
    memory_unlock();
    // Joining has to wait until the last release, since the other thread would otherwise block on
    // the lock and never end.
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST_F(MemoryTest, LockExcludesUnderContention)
{
    // A plain counter: any two holders at once lose increments.
    uint64_t counter = 0;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                memory_lock();
                // The second acquisition exercises the recursion while other threads are waiting.
                memory_lock();
                // Reading and writing back in separate steps leaves a gap in which a second holder
                // would read the same number, and one of the two increments would vanish.
                uint64_t seen = counter;
                if (i % 64 == 0) {
                    std::this_thread::yield(); // let waiters pile up and sleep
                }
                counter = seen + 1;
                memory_unlock();
                memory_unlock();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Eight threads with 20000 rounds each must arrive at exactly 160000.
    EXPECT_EQ(counter, static_cast<uint64_t>(kThreads) * kRounds);
}

// Stands outside the fixture because it runs the life cycle itself. A round must not inherit
// anything: the owner gets id 1 again and a single page is reserved.
TEST(MemoryLifecycleTest, InitAgainAfterShutdown)
{
    config_reset();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(memory_init(), 0);
        page_owner* owner = memory_create_owner(u"again");
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(owner->id, 1u);
        EXPECT_EQ(memory_get_reserved_pages(), 1u);
        uint8_t* block = static_cast<uint8_t*>(page::allocate(owner, 3 * kPage, nullptr, false, PAGE_PROTECTION_READWRITE));
        ASSERT_NE(block, nullptr);
        // Touches the last byte of the three committed pages, which shows that the new round's
        // memory is usable. The block is not freed, so shutdown has to cope with live allocations.
        block[3 * kPage - 1] = 1;
        memory_shutdown();
        EXPECT_EQ(memory_get_base(), nullptr);
    }
    memory_shutdown(); // nothing reserved: nothing happens
}

} // namespace
