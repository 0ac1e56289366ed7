// kernel32's memory exports driven through their thunks on a guest stack:
// Global blocks with handles and lock counts, Local blocks, heaps with their
// fill patterns, reserving, committing, querying and releasing pages, the
// pointer probes and the memory reports; and that forged handles and records
// never lead the host outside the process's guest memory.
#include "kernel32_test_support.h"

#include "vm/memory/heap.h"
#include "vm/module.h"
#include "vm/vm.h"

#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class Kernel32Memory : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32Memory() : Kernel32Fixture(0x1000) {}

    uint32_t api(const char* name, const std::vector<uint32_t>& words)
    {
        EXPECT_EQ(4 * (words.size() + 1), call(name, words)) << name;
        return cpu.eax;
    }
    uint8_t* host(uint32_t address) const { return static_cast<uint8_t*>(guest_to_host(base, address)); }
    uint32_t word_at(uint32_t address) const
    {
        uint32_t value;
        std::memcpy(&value, host(address), 4);
        return value;
    }
    uint32_t word(uint32_t offset) const
    {
        uint32_t value;
        std::memcpy(&value, block + offset, 4);
        return value;
    }
    // Runs an export that must stop the thread; returns the log.
    std::string stops(const char* name, const std::vector<uint32_t>& words)
    {
        std::string log = captured([&] { EXPECT_THROW(call(name, words), vm_fatal_exception) << name; });
        vm_state_reset();
        return log;
    }
};

constexpr uint32_t GMEM_MOVEABLE = 0x2;
constexpr uint32_t GMEM_ZEROINIT = 0x40;

TEST_F(Kernel32Memory, MoveableGlobalBlockCountsLocks)
{
    uint32_t h = api("GlobalAlloc", {GMEM_MOVEABLE, 16});
    ASSERT_NE(0u, h);
    EXPECT_EQ(0x00A10B61u, word_at(h));
    uint32_t data = api("GlobalLock", {h});
    EXPECT_NE(h, data);
    EXPECT_EQ(0x01A10B61u, word_at(data - 96));
    EXPECT_EQ(data, api("GlobalLock", {h}));
    EXPECT_EQ(2u, api("GlobalFlags", {h}) & 0xFF);
    // The data pointer works wherever the handle does.
    EXPECT_EQ(16u, api("GlobalSize", {data}));
    EXPECT_EQ(h, api("GlobalHandle", {data}));
    EXPECT_EQ(data, api("GlobalWire", {h}));
    EXPECT_EQ(3u, api("GlobalFlags", {h}) & 0xFF);
    EXPECT_EQ(1u, api("GlobalUnWire", {h}));
    EXPECT_EQ(1u, api("GlobalUnlock", {h}));
    EXPECT_EQ(0u, api("GlobalUnlock", {data}));
    EXPECT_EQ(0u, api("GlobalUnlock", {h}));
    EXPECT_EQ(158u, last_error());
    EXPECT_EQ(0u, api("GlobalFlags", {h}) & 0xFF);

    // A locked block is not freed.
    api("GlobalLock", {h});
    std::string log = captured([&] { EXPECT_EQ(h, api("GlobalFree", {h})); });
    EXPECT_TRUE(contains(log, "_GlobalFree: [TODO] body->ref_cnt=1\n")) << log;
    api("GlobalUnlock", {h});
    EXPECT_EQ(0u, api("GlobalFree", {h}));
    captured([&] { EXPECT_EQ(0u, api("GlobalSize", {h})); });
    EXPECT_EQ(6u, last_error());
}

TEST_F(Kernel32Memory, FixedGlobalBlockAndEmptyBlock)
{
    uint32_t p = api("GlobalAlloc", {0, 8});
    ASSERT_NE(0u, p);
    EXPECT_EQ(p, api("GlobalLock", {p}));
    EXPECT_EQ(0u, api("GlobalFlags", {p}));
    EXPECT_EQ(1u, api("GlobalUnlock", {p}));
    EXPECT_EQ(p, api("GlobalHandle", {p}));
    std::memcpy(host(p), "abcdefgh", 8);
    uint32_t moved = api("GlobalReAlloc", {p, 12, GMEM_ZEROINIT});
    EXPECT_NE(p, moved);
    EXPECT_EQ(0, std::memcmp(host(moved), "abcdefgh\0\0\0\0", 12));
    EXPECT_EQ(12u, api("GlobalSize", {moved}));
    EXPECT_EQ(0u, api("GlobalFree", {moved}));

    uint32_t h = api("GlobalAlloc", {GMEM_MOVEABLE | GMEM_ZEROINIT, 0});
    ASSERT_NE(0u, h);
    EXPECT_EQ(0u, api("GlobalSize", {h}));
    EXPECT_EQ(0x01A10B61u, word_at(api("GlobalLock", {h}) - 96));
    EXPECT_EQ(0u, api("GlobalUnlock", {h}));
    EXPECT_EQ(0u, api("GlobalFree", {0}));
}

TEST_F(Kernel32Memory, ReAllocOfAMoveableBlockKeepsHandleAndLocks)
{
    uint32_t h = api("GlobalAlloc", {GMEM_MOVEABLE, 4});
    uint32_t data = api("GlobalLock", {h});
    std::memcpy(host(data), "wxyz", 4);
    EXPECT_EQ(h, api("GlobalReAlloc", {h, 10, GMEM_MOVEABLE | GMEM_ZEROINIT}));
    EXPECT_EQ(10u, api("GlobalSize", {h}));
    uint32_t again = api("GlobalLock", {h});
    EXPECT_EQ(0, std::memcmp(host(again), "wxyz\0\0\0\0\0\0", 10));
    // The lock taken before the move still needs its unlock.
    EXPECT_EQ(2u, api("GlobalFlags", {h}) & 0xFF);
    EXPECT_EQ(1u, api("GlobalUnlock", {h}));
    EXPECT_EQ(0u, api("GlobalUnlock", {h}));
    // The old data pointer names nothing any more.
    captured([&] { EXPECT_EQ(0u, api("GlobalSize", {data})); });
    EXPECT_EQ(0u, api("GlobalFree", {h}));
}

TEST_F(Kernel32Memory, ValuesThatAreNoGlobalBlock)
{
    // Plain heap memory, a forged handle record pointing outside the process, a
    // record whose body link points back at itself, guest page 0 and an address
    // outside guest memory.
    uint8_t* forged = block + 0x200;
    const uint32_t magic = 0x00A10B61;
    std::memcpy(forged, &magic, 4);
    const uint64_t far_away = 0xFFFFFFF0;
    std::memcpy(forged + 8, &far_away, 8);
    uint8_t* self = block + 0x300;
    std::memcpy(self, &magic, 4);
    const uint64_t self_link = guest(self);
    std::memcpy(self + 8, &self_link, 8);
    // Each call fails with its failure value and ERROR_INVALID_HANDLE.
    const struct {
        const char* name;
        uint32_t extra[2];
        uint32_t words;
        uint32_t failure; // 1: the value itself
    } calls[] = {{"GlobalSize", {}, 1, 0},       {"GlobalLock", {}, 1, 0},
                 {"GlobalFlags", {}, 1, 0x8000}, {"GlobalReAlloc", {8, GMEM_MOVEABLE}, 3, 0},
                 {"GlobalHandle", {}, 1, 0},     {"GlobalFree", {}, 1, 1}};
    for (uint32_t value : {guest(block + 0x100), guest(forged), guest(self), 0x10u, outside()}) {
        for (const auto& c : calls) {
            std::vector<uint32_t> words{value, c.extra[0], c.extra[1]};
            words.resize(c.words);
            std::string log = captured([&] { EXPECT_EQ(c.failure == 1 ? value : c.failure, api(c.name, words)) << c.name; });
            EXPECT_EQ(6u, last_error()) << c.name;
            EXPECT_TRUE(contains(log, "invalid memory pointer: 0x")) << log;
        }
    }
}

TEST_F(Kernel32Memory, TheLockCountStopsAt255)
{
    uint32_t h = api("GlobalAlloc", {GMEM_MOVEABLE, 4});
    for (int i = 0; i < 255; ++i) {
        api("GlobalLock", {h});
    }
    EXPECT_EQ(255u, api("GlobalFlags", {h}));
    std::string log = stops("GlobalLock", {h});
    EXPECT_TRUE(contains(log, "_GlobalLock: [TODO] body->ref_cnt=255\n")) << log;
    EXPECT_TRUE(contains(stops("GlobalReAlloc", {h, 8, 0x80}), "_GlobalReAlloc: [TODO] GMEM_MODIFY\n"));
}

TEST_F(Kernel32Memory, LocalBlocks)
{
    uint32_t p = api("LocalAlloc", {0x40, 8});
    ASSERT_NE(0u, p);
    EXPECT_EQ(0u, word_at(p));
    EXPECT_EQ(p, api("LocalLock", {p}));
    EXPECT_EQ(0u, api("LocalUnlock", {p}));
    std::memcpy(host(p), "12345678", 8);
    uint32_t smaller = api("LocalReAlloc", {p, 3, 0x40});
    EXPECT_NE(p, smaller);
    EXPECT_EQ(3, process_block_size(process, host(smaller)));
    EXPECT_EQ(0, std::memcmp(host(smaller), "123", 3));
    EXPECT_EQ(0u, api("LocalFree", {smaller}));
    EXPECT_EQ(0u, api("LocalFree", {0}));
    // A value that is no block comes back, with the last error of a bad handle.
    std::string log = captured([&] { EXPECT_EQ(smaller, api("LocalFree", {smaller})); });
    EXPECT_EQ(6u, last_error());
    EXPECT_TRUE(contains(log, "failed to free local memory block\n"));
    log = captured([&] { EXPECT_EQ(0u, api("LocalReAlloc", {guest(block + 0x10), 4, 0})); });
    EXPECT_EQ(6u, last_error());
    EXPECT_TRUE(contains(log, "failed to free local memory block\n"));
    // More than a heap can hand out: ERROR_NOT_ENOUGH_MEMORY, for a new block and a larger one.
    for (const std::vector<uint32_t>& words : {std::vector<uint32_t>{0, 0xFFFFFFFF}, {0x40, 0x80000000}}) {
        captured([&] { EXPECT_EQ(0u, api("LocalAlloc", words)); });
        EXPECT_EQ(8u, last_error());
    }
    const uint32_t q = api("LocalAlloc", {0, 4});
    captured([&] { EXPECT_EQ(0u, api("LocalReAlloc", {q, 0xFFFFFFFF, 0})); });
    EXPECT_EQ(8u, last_error());
    EXPECT_EQ(4, process_block_size(process, host(q))) << "the block stays";
    EXPECT_TRUE(contains(stops("LocalReAlloc", {p, 4, 0x80}), "_LocalReAlloc: [TODO] uFlags=0x00000080\n"));
}

TEST_F(Kernel32Memory, HeapsFillAndValidate)
{
    uint32_t heap = api("GetProcessHeap", {});
    EXPECT_EQ(guest(process_get_heap(process)), heap);
    uint32_t p = api("HeapAlloc", {heap, 0, 8});
    ASSERT_NE(0u, p);
    EXPECT_EQ(0, std::memcmp(host(p), "\x0D\xF0\xAD\xBA\x0D\xF0\xAD\xBA", 8));
    uint32_t z = api("HeapAlloc", {heap, 8, 8});
    EXPECT_EQ(0, std::memcmp(host(z), "\0\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(8u, api("HeapSize", {heap, 0, p}));
    std::memcpy(host(p), "ABCDEFGH", 8);
    uint32_t grown = api("HeapReAlloc", {heap, 8, p, 12});
    EXPECT_NE(p, grown);
    EXPECT_EQ(0, std::memcmp(host(grown), "ABCDEFGH\0\0\0\0", 12));
    EXPECT_EQ(12u, api("HeapSize", {heap, 0, grown}));
    EXPECT_EQ(0u, api("HeapValidate", {heap, 0, p}));
    EXPECT_EQ(1u, api("HeapValidate", {heap, 0, grown}));
    EXPECT_EQ(0u, api("HeapValidate", {heap, 0, 0}));
    EXPECT_EQ(1u, api("HeapFree", {heap, 0, grown}));
    std::string log = captured([&] { EXPECT_EQ(0u, api("HeapFree", {heap, 0, 0})); });
    EXPECT_EQ(487u, last_error());
    EXPECT_TRUE(contains(log, "_HeapFree: [TODO] lpMem=0x00000000\n"));
    EXPECT_EQ(1u, api("HeapFree", {heap, 0, z}));
    // A second free, or a pointer into a block, frees nothing and fails.
    for (uint32_t bad : {z, grown + 4}) {
        log = captured([&] { EXPECT_EQ(0u, api("HeapFree", {heap, 0, bad})); });
        EXPECT_EQ(87u, last_error());
        EXPECT_TRUE(contains(log, "failed to free memory (lpMem=0x"));
    }
    captured([&] { EXPECT_EQ(0u, api("HeapCompact", {heap, 0})); });
    captured([&] { EXPECT_EQ(0u, api("HeapSetInformation", {heap, 0, 0, 0})); });
}

TEST_F(Kernel32Memory, CreatedHeapsAndForgedHandles)
{
    uint32_t heap = 0;
    captured([&] { heap = api("HeapCreate", {0, 0x1000, 0}); });
    ASSERT_NE(0u, heap);
    uint32_t p = api("HeapAlloc", {heap, 0, 100});
    ASSERT_NE(0u, p);
    EXPECT_EQ(100u, api("HeapSize", {heap, 0, p}));
    EXPECT_EQ(1u, api("HeapDestroy", {heap}));
    // A destroyed heap and made-up values are no heaps.
    for (uint32_t value : {heap, guest(block + 0x100), 0x12345678u}) {
        std::string log = captured([&] { EXPECT_EQ(0u, api("HeapAlloc", {value, 0, 8})); });
        EXPECT_TRUE(contains(log, "invalid heap handle")) << log;
        captured([&] { EXPECT_EQ(0u, api("HeapFree", {value, 0, p})); });
        EXPECT_EQ(6u, last_error());
        captured([&] { EXPECT_EQ(0u, api("HeapValidate", {value, 0, p})); });
    }
    // The process heap holds everything of the process: it is never destroyed.
    captured([&] { EXPECT_EQ(0u, api("HeapDestroy", {api("GetProcessHeap", {})})); });
    EXPECT_NE(0u, api("HeapAlloc", {api("GetProcessHeap", {}), 0, 8}));
}

TEST_F(Kernel32Memory, ReserveCommitQueryRelease)
{
    uint32_t reserved = api("VirtualAlloc", {0, 0x10000, 0x2000, 4});
    ASSERT_NE(0u, reserved);
    EXPECT_EQ(1u, api("IsBadWritePtr", {reserved, 4})); // reserved, not committed
    EXPECT_EQ(reserved, api("VirtualAlloc", {reserved, 0x1000, 0x1000, 4}));
    EXPECT_EQ(0u, word_at(reserved));
    EXPECT_EQ(0u, api("IsBadWritePtr", {reserved, 0x1000}));
    EXPECT_EQ(1u, api("IsBadReadPtr", {reserved, 0x1001}));
    EXPECT_EQ(28u, api("VirtualQuery", {reserved + 0x10, guest(block), 28}));
    const uint32_t page = memory_get_page_size();
    EXPECT_EQ(reserved, word(0)); // BaseAddress
    EXPECT_EQ(reserved, word(4)); // AllocationBase
    EXPECT_EQ((0x1000 + page - 1) / page * page,
              word(12));           // RegionSize: the committed pages
    EXPECT_EQ(0x1000u, word(16));  // MEM_COMMIT
    EXPECT_EQ(0x20000u, word(24)); // MEM_PRIVATE
    EXPECT_EQ(28u, api("VirtualQuery", {reserved + 0x8000, guest(block), 28}));
    EXPECT_EQ(0x2000u, word(16)); // MEM_RESERVE
    EXPECT_EQ(1u, word(20));      // PAGE_NOACCESS

    // VirtualProtect changes nothing and reports read-write.
    captured([&] { EXPECT_EQ(1u, api("VirtualProtect", {reserved, 0x1000, 2, guest(block + 0x40)})); });
    EXPECT_EQ(4u, word(0x40));

    EXPECT_EQ(1u, api("VirtualFree", {reserved, 0x1000, 0x4000}));
    EXPECT_EQ(1u, api("IsBadReadPtr", {reserved, 4}));
    EXPECT_TRUE(contains(stops("VirtualFree", {reserved, 0x1000, 0x8000}), "_VirtualFree: [TODO] dwSize=0x00001000\n"));
    EXPECT_EQ(1u, api("VirtualFree", {reserved, 0, 0x8000}));
    captured([&] { EXPECT_EQ(0u, api("VirtualFree", {reserved, 0, 0x8000})); });

    // Committing again keeps what committed pages hold and commits the rest of the range.
    uint32_t again = api("VirtualAlloc", {0, 0x3000, 0x2000, 4});
    ASSERT_NE(0u, again);
    ASSERT_EQ(again, api("VirtualAlloc", {again, 0x1000, 0x1000, 4}));
    static_cast<uint8_t*>(guest_to_host(base, again))[0] = 0x5A;
    EXPECT_EQ(again, api("VirtualAlloc", {again, 0x3000, 0x1000, 4}));
    EXPECT_EQ(0x5A, static_cast<uint8_t*>(guest_to_host(base, again))[0]);
    EXPECT_EQ(0u, api("IsBadWritePtr", {again, 0x3000}));
    EXPECT_EQ(1u, api("VirtualFree", {again, 0, 0x8000}));

    // Committing without reserving first reserves as well.
    uint32_t both = api("VirtualAlloc", {0, 0x3000, 0x1000, 4});
    ASSERT_NE(0u, both);
    EXPECT_EQ(0u, api("IsBadWritePtr", {both, 0x3000}));
    EXPECT_EQ(1u, api("VirtualFree", {both, 0, 0x8000}));
}

// A commit hands out zeroed pages without touching them: nothing of a large commit is
// resident until the guest uses it, and a page committed again after a decommit reads as
// zero.
TEST_F(Kernel32Memory, CommitLeavesPagesUntouched)
{
    constexpr uint32_t SIZE = 64u << 20;
    const uint32_t page = memory_get_page_size();
    uint32_t address = api("VirtualAlloc", {0, SIZE, 0x3000, 4});
    ASSERT_NE(0u, address);
    std::vector<unsigned char> resident(SIZE / page);
    ASSERT_EQ(0, mincore(host(address), SIZE, resident.data()));
    size_t touched = 0;
    for (unsigned char flag : resident) {
        touched += flag & 1;
    }
    EXPECT_EQ(0u, touched);
    EXPECT_EQ(0u, word_at(address + SIZE / 2));

    std::memset(host(address), 0x5A, 2 * page);
    EXPECT_EQ(1u, api("VirtualFree", {address, 2 * page, 0x4000}));
    EXPECT_EQ(address, api("VirtualAlloc", {address, 2 * page, 0x1000, 4}));
    EXPECT_EQ(0u, word_at(address));
    EXPECT_EQ(0u, word_at(address + 2 * page - 4));
    EXPECT_EQ(1u, api("VirtualFree", {address, 0, 0x8000}));

    // Released and reserved anew: the same pages read as zero again.
    uint32_t again = api("VirtualAlloc", {0, SIZE, 0x3000, 4});
    ASSERT_NE(0u, again);
    EXPECT_EQ(0u, word_at(again));
    EXPECT_EQ(1u, api("VirtualFree", {again, 0, 0x8000}));
}

TEST_F(Kernel32Memory, VirtualAllocRefusals)
{
    EXPECT_EQ(0u, api("VirtualAlloc", {0, 0x1000, 0, 4}));
    EXPECT_EQ(87u, last_error());
    EXPECT_EQ(0u, api("VirtualAlloc", {0, 0x1000, 0x2000, 0}));
    EXPECT_EQ(87u, last_error());
    EXPECT_EQ(0u, api("VirtualAlloc", {0x400000, 0x1000, 0x2000, 4}));
    EXPECT_EQ(487u, last_error());
    EXPECT_TRUE(
        contains(stops("VirtualAlloc", {0, 0x1000, 0x80000, 4}), "_VirtualAlloc: unsupported flag: MEM_RESET\n"));
    // Committing heap pages (another owner's, and committed already) is refused; the run goes on.
    thread_set_last_error(thread, 0);
    captured([&] { EXPECT_EQ(0u, api("VirtualAlloc", {guest(block), 0x10, 0x1000, 4})); });
    EXPECT_EQ(487u, last_error());
    // No size, more than 2 GiB, or a commit outside any reservation.
    struct {
        std::vector<uint32_t> words;
        uint32_t error;
    } refusals[] = {
        {{0, 0, 0x3000, 4}, 87},
        {{0, 0x80001000, 0x2000, 4}, 87},
        {{0, 0xFFFFF000, 0x3000, 4}, 87},
        {{outside(), 0x1000, 0x1000, 4}, 487},
    };
    for (const auto& refusal : refusals) {
        thread_set_last_error(thread, 0);
        captured([&] { EXPECT_EQ(0u, api("VirtualAlloc", refusal.words)); });
        EXPECT_EQ(refusal.error, last_error()) << refusal.words[1];
    }
    // A record buffer shorter than 28 bytes is refused; a longer one gets the 28 bytes.
    thread_set_last_error(thread, 0);
    EXPECT_EQ(0u, api("VirtualQuery", {guest(block), guest(block + 0x100), 27}));
    EXPECT_EQ(24u, last_error());
    EXPECT_EQ(28u, api("VirtualQuery", {guest(block), guest(block + 0x100), 32}));
}

TEST_F(Kernel32Memory, PointerProbes)
{
    EXPECT_EQ(1u, api("IsBadReadPtr", {0, 1}));
    EXPECT_EQ(1u, api("IsBadCodePtr", {0}));
    EXPECT_EQ(0u, api("IsBadReadPtr", {guest(block), 0x100}));
    EXPECT_EQ(0u, api("IsBadCodePtr", {guest(block)}));
    EXPECT_EQ(1u, api("IsBadWritePtr", {0x10, 4})); // guest page 0
    EXPECT_EQ(1u, api("IsBadReadPtr", {outside(), 4}));
}

TEST_F(Kernel32Memory, MemoryReports)
{
    std::memset(block, 0xEE, 64);
    EXPECT_EQ(8u, call("GlobalMemoryStatus", {guest(block)}));
    EXPECT_EQ(32u, word(0));
    EXPECT_EQ(0u, word(4));
    EXPECT_EQ(0x80000000u, word(8));  // total physical: the configured size
    EXPECT_EQ(0x80000000u, word(16)); // total page file
    EXPECT_EQ(0x80000000u, word(24)); // total virtual
    // What is available is the unreserved part of guest memory, never 0 on a
    // fresh VM.
    const uint64_t free_bytes = uint64_t{memory_get_free_pages()} * memory_get_page_size();
    EXPECT_GT(word(12), 0u);
    EXPECT_LE(word(12), word(8));
    EXPECT_NEAR(static_cast<double>(free_bytes), static_cast<double>(word(12)), 0x1000000);

    std::memset(block, 0xEE, 64);
    const uint32_t length = 64;
    std::memcpy(block, &length, 4);
    EXPECT_EQ(1u, api("GlobalMemoryStatusEx", {guest(block)}));
    EXPECT_EQ(64u, word(0));
    EXPECT_EQ(0x80000000u, word(8));
    EXPECT_EQ(0u, word(12));
    EXPECT_EQ(0x80000000u, word(40));
    EXPECT_EQ(0u, word(56));
    EXPECT_EQ(0u, word(60));
    std::memset(block, 0, 4);
    EXPECT_TRUE(contains(stops("GlobalMemoryStatusEx", {guest(block)}),
                         "_GlobalMemoryStatusEx: [TODO] lpBuffer->dwLength=0x00000000\n"));
}

} // namespace
