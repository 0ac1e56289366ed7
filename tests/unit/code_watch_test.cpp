// Translations that follow writes to guest code: the write fault, the retired records, the
// pages that are watched and those that are not, and the translation that raced a write.
#include "vm/codegen/code_watch.h"

#include "codegen_support.h"

#include <unistd.h>

namespace {

using namespace codegen_test;

constexpr uint32_t PAGE = 4096;

class CodeWatch : public CodegenFixture {
protected:
    // A fresh run of `pages` whole guest pages from the heap (filled with INT3); the
    // address of its first page.
    uint32_t pages(uint32_t count)
    {
        auto* raw = static_cast<uint8_t*>(process_alloc(process, (count + 1) * PAGE));
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + PAGE - 1) & ~uintptr_t{PAGE - 1});
        std::memset(aligned, 0xCC, count * PAGE);
        return host_to_guest(base, aligned);
    }

    void put(uint32_t address, const std::vector<uint8_t>& bytes)
    {
        std::memcpy(host(address), bytes.data(), bytes.size());
    }

    uint32_t run(uint32_t start)
    {
        call(start);
        return cpu->eax;
    }

    static std::vector<uint8_t> mov_eax_ret(uint32_t value)
    {
        std::vector<uint8_t> code = {0xB8};
        put32(code, value);
        code.push_back(0xC3);
        return code;
    }
};

// The routine is overwritten after it ran, from host code and from guest code; either way
// the next call runs the new bytes, and the old records are retired.
TEST_F(CodeWatch, RoutineWrittenAfterItRanGivesTheNewResult)
{
    const uint32_t code = pages(1);
    put(code, mov_eax_ret(1));
    // The guest writer: mov dword [code + 1], 3; ret
    std::vector<uint8_t> writer = {0xC7, 0x05};
    put32(writer, code + 1);
    put32(writer, 3);
    writer.push_back(0xC3);
    const uint32_t writer_code = pages(1);
    put(writer_code, writer);

    EXPECT_EQ(run(code), 1u);
    instruction_record* old = codegen_find_instruction(context, code);
    ASSERT_NE(old, nullptr);
    const uint64_t faults = code_watch_fault_count();

    put(code, mov_eax_ret(2)); // host code
    EXPECT_TRUE(code_watch_is_retired(old));
    EXPECT_EQ(code_watch_fault_count(), faults + 1);
    EXPECT_EQ(run(code), 2u);

    call(writer_code); // guest code
    EXPECT_EQ(code_watch_fault_count(), faults + 2);
    EXPECT_EQ(run(code), 3u);
}

// A store into the run that is executing: the instruction a few bytes ahead, already
// translated with the run, executes with its new operand.
TEST_F(CodeWatch, StoreAheadInTheRunningBlockIsSeen)
{
    const uint32_t code = pages(1);
    // mov dword [target + 1], 7; nop; nop; target: mov eax, 0; ret
    std::vector<uint8_t> bytes = {0xC7, 0x05};
    put32(bytes, code + 12 + 1);
    put32(bytes, 7);
    bytes.insert(bytes.end(), {0x90, 0x90});
    const auto tail = mov_eax_ret(0);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    put(code, bytes);
    EXPECT_EQ(run(code), 7u);
    // It patched itself: the second pass stores the same value and reads it back.
    EXPECT_EQ(run(code), 7u);
}

// Pages without translated code are never write-protected: writing them takes no fault.
TEST_F(CodeWatch, PagesWithoutCodeTakeNoFault)
{
    const uint32_t code = pages(2);
    put(code, mov_eax_ret(5));
    EXPECT_EQ(run(code), 5u);
    const uint64_t faults = code_watch_fault_count();
    for (uint32_t i = 0; i < 1000; ++i) {
        static_cast<volatile uint8_t*>(host(code + PAGE))[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(code_watch_fault_count(), faults);
    EXPECT_EQ(run(code), 5u);
}

// A compare and the conditional jump behind it run as one fused handler; with the jump on
// the next page, a write to that page alone must still drop the pair.
TEST_F(CodeWatch, FusedPairAcrossAPageBoundaryFollowsTheJumpsPage)
{
    const uint32_t code = pages(2);
    // boundary - 2: cmp eax, ecx; boundary: jb +6; mov eax, 1; ret; mov eax, 2; ret
    const uint32_t head = code + PAGE - 2;
    std::vector<uint8_t> bytes = {0x39, 0xC8, 0x72, 0x06};
    const auto one = mov_eax_ret(1);
    const auto two = mov_eax_ret(2);
    bytes.insert(bytes.end(), one.begin(), one.end());
    bytes.insert(bytes.end(), two.begin(), two.end());
    put(head, bytes);
    cpu->eax = 1;
    cpu->ecx = 2;
    EXPECT_EQ(run(head), 2u); // 1 < 2: taken
    instruction_record* record = codegen_find_instruction(context, head);
    ASSERT_NE(record, nullptr);
    put(code + PAGE, {0x73}); // jnb
    EXPECT_TRUE(code_watch_is_retired(record));
    cpu->eax = 1;
    cpu->ecx = 2;
    EXPECT_EQ(run(head), 1u);
}

// A translation whose page is written between watching and committing is not kept.
TEST_F(CodeWatch, TranslationRacedByAWriteIsNotCommitted)
{
    const uint32_t code = pages(1);
    put(code, mov_eax_ret(1));
    instruction_record* record = codegen_alloc_records(context, 2);
    ASSERT_NE(record, nullptr);
    record->eip = code;
    record->length = 5;
    record->handler = codegen_undefined_handler(context);
    instruction_record* list[] = {record};

    code_watch_pages watched;
    ASSERT_TRUE(code_watch_begin(context, &watched, code, 15));
    ASSERT_TRUE(code_watch_commit(context, &watched, list, 1));
    EXPECT_FALSE(code_watch_is_retired(record));

    record->handler = codegen_undefined_handler(context);
    code_watch_pages raced;
    ASSERT_TRUE(code_watch_begin(context, &raced, code, 15));
    put(code, mov_eax_ret(2)); // the page is watched: this write is seen
    EXPECT_FALSE(code_watch_commit(context, &raced, list, 1));
    EXPECT_TRUE(code_watch_is_retired(record));
}

// Dropping a range (FlushInstructionCache, VirtualProtect to an executable protection)
// retires its records and lifts the protection; so does handing the pages back, and the
// pages read by a host read() are given up first.
TEST_F(CodeWatch, RangesDroppedFreedOrReadIntoEndTheWatch)
{
    const uint32_t code = pages(1);
    put(code, mov_eax_ret(1));
    EXPECT_EQ(run(code), 1u);
    instruction_record* record = codegen_find_instruction(context, code);
    ASSERT_NE(record, nullptr);
    code_watch_retire_range(context, code + 100, 1);
    EXPECT_TRUE(code_watch_is_retired(record));
    const uint64_t faults = code_watch_fault_count();
    put(code, mov_eax_ret(2));
    EXPECT_EQ(code_watch_fault_count(), faults); // no longer protected
    EXPECT_EQ(run(code), 2u);
    instruction_record* second = codegen_find_instruction(context, code);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, record);

    // The host kernel writing the page: read() fails with EFAULT on a protected page.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const auto three = mov_eax_ret(3);
    ASSERT_EQ(write(pipe_ends[1], three.data(), three.size()), static_cast<ssize_t>(three.size()));
    code_watch_prepare_host_write(host(code), three.size());
    EXPECT_TRUE(code_watch_is_retired(second));
    EXPECT_EQ(read(pipe_ends[0], host(code), three.size()), static_cast<ssize_t>(three.size()));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_EQ(run(code), 3u);

    // Pages of the manager's own owner, decommitted with code on them.
    page_owner* owner = memory_create_owner(u"code watch test");
    ASSERT_NE(owner, nullptr);
    auto* block = static_cast<uint8_t*>(page::allocate(owner, PAGE, nullptr, false, PAGE_PROTECTION_READWRITE));
    ASSERT_NE(block, nullptr);
    const uint32_t freed = host_to_guest(base, block);
    put(freed, mov_eax_ret(4));
    EXPECT_EQ(run(freed), 4u);
    instruction_record* gone = codegen_find_instruction(context, freed);
    ASSERT_EQ(page::decommit(owner, block, PAGE), 0);
    EXPECT_TRUE(code_watch_is_retired(gone));
    ASSERT_EQ(page::commit(owner, block, PAGE, PAGE_PROTECTION_READWRITE), 0);
    const uint64_t before = code_watch_fault_count();
    put(freed, mov_eax_ret(5));
    EXPECT_EQ(code_watch_fault_count(), before);
    EXPECT_EQ(run(freed), 5u);
}

} // namespace
