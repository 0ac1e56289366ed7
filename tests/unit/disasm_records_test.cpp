// The traversal primitives of code discovery on tiny images: starting, validity walks,
// following, unlinking, settling filler and the backward search.
#include "disasm_test_support.h"

using namespace ruk::vm;
using namespace disasm_test;

namespace {

constexpr uint32_t DWORD_DATA = DISASM_DATA | (DISASM_KIND_DWORD << DISASM_KIND_SHIFT);

int first_byte_is(disasm_context* context, uint32_t, uint32_t predecessor, uint32_t argument)
{
    return disasm_byte_at(context, predecessor) == static_cast<int>(argument) ? 1 : 0;
}

int stop_at_mov(disasm_context* context, uint32_t record, uint32_t predecessor, uint32_t argument)
{
    return disasm_byte_at(context, predecessor) == 0x89 ? -1 : first_byte_is(context, record, predecessor, argument);
}

} // namespace

TEST(DisasmRecords, LengthFromFlags)
{
    // 1 prefix, 2 opcode bytes, ModRM and SIB, disp32, imm8.
    const uint32_t flags = 1 | 2 << DISASM_OPCODE_SHIFT | 2 << DISASM_MODRM_SHIFT | 3 << DISASM_DISP_SHIFT |
                           1 << DISASM_IMM_SHIFT;
    EXPECT_EQ(10u, disasm_length(flags));
    EXPECT_EQ(0u, disasm_length(DISASM_DATA | DISASM_START));
}

TEST(DisasmRecords, CanStartOverDecidedDword)
{
    // MOV EAX, 0x401000: its immediate may lie on a dword already decided as data.
    prepared p(code_image({0xB8, 0x00, 0x10, 0x40, 0x00}));
    ASSERT_TRUE(p.ready);
    EXPECT_TRUE(disasm_can_start(&p.context, 0x1000));
    p.record(0x1001)->flags = DWORD_DATA;
    for (uint32_t i = 2; i <= 4; ++i) {
        p.record(0x1000 + i)->flags = DISASM_DECIDED_CONTINUATION;
    }
    EXPECT_TRUE(disasm_can_start(&p.context, 0x1000));
    p.record(0x1002)->flags = DWORD_DATA; // a dword cannot start in the middle
    EXPECT_FALSE(disasm_can_start(&p.context, 0x1000));
    p.record(0x1002)->flags = DISASM_DECIDED_CONTINUATION;
    p.record(0x1001)->flags = DISASM_DATA | (DISASM_KIND_WORD << DISASM_KIND_SHIFT);
    EXPECT_FALSE(disasm_can_start(&p.context, 0x1000));
    // Without the start role, or for a byte never decoded, nothing starts.
    EXPECT_FALSE(disasm_can_start(&p.context, 0x1002));
    EXPECT_FALSE(disasm_can_start(&p.context, 0x2000));
}

TEST(DisasmRecords, ValidityWalks)
{
    // A loop is a valid path.
    {
        prepared p(code_image({0x40, 0xEB, 0xFD}));
        ASSERT_TRUE(p.ready);
        EXPECT_TRUE(disasm_starts_valid_path(&p.context, 0x1000));
    }
    // A path into a byte that cannot start fails.
    {
        prepared p(code_image({0x40, 0x07}));
        ASSERT_TRUE(p.ready);
        EXPECT_FALSE(disasm_starts_valid_path(&p.context, 0x1000));
    }
    // A call whose target cannot start fails, and so does the walk that led there.
    {
        std::vector<uint8_t> image = code_image({0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3});
        image[0x1010] = 0x07;
        prepared p(image);
        ASSERT_TRUE(p.ready);
        EXPECT_FALSE(disasm_starts_valid_path(&p.context, 0x1000));
        EXPECT_TRUE(disasm_starts_valid_path(&p.context, 0x1005));
    }
    // A branch into the middle of a later instruction on the same path: the two overlap.
    // 0x1000 JZ 0x1003; 0x1002 MOV EAX, 0x90909090; 0x1007 RET.
    {
        prepared p(code_image({0x74, 0x01, 0xB8, 0x90, 0x90, 0x90, 0x90, 0xC3}));
        ASSERT_TRUE(p.ready);
        EXPECT_FALSE(disasm_starts_valid_path(&p.context, 0x1000));
        EXPECT_TRUE(disasm_starts_valid_path(&p.context, 0x1002));
        EXPECT_TRUE(disasm_starts_valid_path(&p.context, 0x1003));
    }
    // A path that falls off the end of the section is not valid (no path end).
    {
        std::vector<uint8_t> image = code_image({}, 0x10);
        prepared p(image);
        ASSERT_TRUE(p.ready);
        EXPECT_FALSE(disasm_starts_valid_path(&p.context, 0x1000));
    }
}

TEST(DisasmRecords, FollowDecidesCodeDepthFirst)
{
    // 0x1000 CALL 0x1010; 0x1005 RET; 0x1010 MOV EAX, 1; 0x1015 RET.
    std::vector<uint8_t> image = code_image({0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3});
    put_bytes(image, 0x1010, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});
    prepared p(image);
    ASSERT_TRUE(p.ready);
    disasm_follow(&p.context, 0x1000);
    for (uint32_t start : {0x1000u, 0x1005u, 0x1010u, 0x1015u}) {
        EXPECT_EQ(DISASM_START, disasm_roles(p.flags(start))) << std::hex << start;
        EXPECT_NE(0u, disasm_length(p.flags(start)));
    }
    for (uint32_t body : {0x1001u, 0x1004u, 0x1011u, 0x1014u}) {
        EXPECT_EQ(DISASM_BODY, p.flags(body)) << std::hex << body;
    }
    // After a path end the next byte can no longer be an instruction body.
    EXPECT_EQ(0u, p.flags(0x1006) & DISASM_BODY);
    EXPECT_EQ(0u, p.flags(0x1016) & DISASM_BODY);
    EXPECT_NE(0u, p.flags(0x1007) & DISASM_BODY);
    // Following decided code changes nothing; a byte that lost its start role is no
    // instruction to follow: false, without a line of its own, and it stays undecided.
    EXPECT_TRUE(disasm_follow(&p.context, 0x1000));
    p.record(0x1020)->flags &= ~DISASM_START;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(disasm_follow(&p.context, 0x1020));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(disasm_is_decided(p.flags(0x1020)));
}

TEST(DisasmRecords, FollowTypesX87Constants)
{
    // FLD qword [0x401020]; RET, with the double inside the code section.
    std::vector<uint8_t> image = code_image({0xDD, 0x05, 0x20, 0x10, 0x40, 0x00, 0xC3});
    prepared p(image);
    ASSERT_TRUE(p.ready);
    disasm_follow(&p.context, 0x1000);
    EXPECT_EQ(DISASM_DATA | DISASM_KIND_DOUBLE << DISASM_KIND_SHIFT, p.flags(0x1020));
    for (uint32_t i = 1; i < 8; ++i) {
        EXPECT_EQ(DISASM_DECIDED_CONTINUATION, p.flags(0x1020 + i));
    }
    EXPECT_FALSE(disasm_is_decided(p.flags(0x1028)));
}

TEST(DisasmRecords, UnlinkCutsEveryPathThatReachedTheRecord)
{
    // INC EAX; INC EAX; RET
    prepared p(code_image({0x40, 0x40, 0xC3}));
    ASSERT_TRUE(p.ready);
    ASSERT_EQ(0x1002u + 1, p.record(0x1001)->next); // links hold offset + 1
    disasm_unlink(&p.context, 0x1002);
    EXPECT_EQ(0u, p.record(0x1001)->next);
    EXPECT_EQ(0u, p.record(0x1000)->next);
    uint32_t count = 0;
    const uint32_t* preds = disasm_preds(&p.context, 0x1002, &count);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(DISASM_NONE, preds[i]);
    }
    // The cut paths are no longer valid.
    EXPECT_FALSE(disasm_starts_valid_path(&p.context, 0x1000));
}

TEST(DisasmRecords, UnlinkOfADecidedStartIsReported)
{
    prepared p(code_image({0x40, 0x40, 0xC3}));
    ASSERT_TRUE(p.ready);
    disasm_follow(&p.context, 0x1000);
    const disasm_byte before = *p.record(0x1001);
    testing::internal::CaptureStderr();
    disasm_unlink(&p.context, 0x1001);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("BUG !!!"));
    EXPECT_EQ(before.flags, p.record(0x1001)->flags);
    EXPECT_EQ(before.next, p.record(0x1001)->next);
}

TEST(DisasmRecords, FillGap)
{
    // Bytes that cannot start a valid path become padding one by one; a valid instruction
    // is followed and stepped over; a zero byte is never taken for code.
    std::vector<uint8_t> image = code_image({0x07, 0x17, 0x1F, 0x40, 0xC3, 0x00, 0x00});
    prepared p(image);
    ASSERT_TRUE(p.ready);
    disasm_fill_gap(&p.context, 0x1000, 7);
    for (uint32_t offset : {0x1000u, 0x1001u, 0x1002u, 0x1005u, 0x1006u}) {
        EXPECT_EQ(DISASM_PADDING, p.flags(offset)) << std::hex << offset;
    }
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1003)));
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1004)));
}

TEST(DisasmRecords, FindBackward)
{
    // PUSH EBP; MOV EBP, ESP; RET
    prepared p(code_image({0x55, 0x89, 0xE5, 0xC3}));
    ASSERT_TRUE(p.ready);
    EXPECT_EQ(0x1000u, disasm_find_backward(&p.context, 0x1003, 0x55, true, first_byte_is));
    EXPECT_EQ(0x1001u, disasm_find_backward(&p.context, 0x1003, 0x89, false, first_byte_is));
    EXPECT_EQ(DISASM_NONE, disasm_find_backward(&p.context, 0x1003, 0x55, false, first_byte_is));
    EXPECT_EQ(DISASM_NONE, disasm_find_backward(&p.context, 0x1003, 0x55, true, stop_at_mov));
}

TEST(DisasmRecords, LongChainsNeedNoDeepRecursion)
{
    // 100,000 calls, each to the instruction after it, then RET: following, validating
    // and unlinking walk chains as long as the code section.
    constexpr uint32_t CALLS = 100000;
    constexpr uint32_t CODE = CALLS * 5 + 0x10;
    std::vector<uint8_t> image = make_image({{CODE_RVA, CODE, SCN_CODE}}, CODE_RVA, 0x1000 + CODE + 0x1000);
    for (uint32_t i = 0; i < CALLS; ++i) {
        put_bytes(image, CODE_RVA + 5 * i, {0xE8, 0x00, 0x00, 0x00, 0x00});
    }
    std::memset(image.data() + CODE_RVA + 5 * CALLS, 0xC3, 0x10);
    prepared p(image);
    ASSERT_TRUE(p.ready);
    EXPECT_TRUE(disasm_starts_valid_path(&p.context, CODE_RVA));
    disasm_unlink(&p.context, CODE_RVA + 5 * CALLS);
    EXPECT_EQ(0u, p.record(CODE_RVA)->next);
    EXPECT_EQ(0u, p.record(CODE_RVA)->target);

    prepared q(image);
    ASSERT_TRUE(q.ready);
    disasm_follow(&q.context, CODE_RVA);
    EXPECT_EQ(DISASM_START, disasm_roles(q.flags(CODE_RVA + 5 * (CALLS - 1))));
    EXPECT_EQ(DISASM_START, disasm_roles(q.flags(CODE_RVA + 5 * CALLS)));
}

TEST(DisasmRecords, MarkingOpensTheExecutableBytes)
{
    // 0x1000 RET; 0x1001 three NOPs up to 0x1004; 0x1004 PUSH EBP; 0x1008 a pointer into
    // the code; the rest NOPs.
    std::vector<uint8_t> image = code_image({0xC3, 0x90, 0x90, 0x90, 0x55, 0x33, 0xC0, 0x40});
    put_u32(image, 0x1008, IMAGE_BASE + 0x1000);
    prepared p(image, false);
    ASSERT_TRUE(p.ready);
    constexpr uint32_t OPEN = DISASM_START | DISASM_BODY | DISASM_DATA | DISASM_INDEX;
    EXPECT_EQ(OPEN, p.flags(0x1000)); // on a 16-byte boundary no filler run starts
    for (uint32_t offset : {0x1001u, 0x1002u, 0x1003u}) {
        EXPECT_EQ(OPEN | DISASM_PADDING, p.flags(offset)) << std::hex << offset;
    }
    EXPECT_EQ(OPEN, p.flags(0x1004));
    for (uint32_t offset = 0x1008; offset < 0x100C; ++offset) {
        EXPECT_EQ(OPEN | DISASM_ADDRESS, p.flags(offset) & ~DISASM_PADDING) << std::hex << offset;
    }
    // Bytes outside the executable sections stay decided data; the code range is the
    // code section.
    EXPECT_EQ(DISASM_DATA, p.flags(0x2000));
    EXPECT_EQ(0x1000u, p.context.code_start);
    EXPECT_EQ(0x1100u, p.context.code_end);
    EXPECT_TRUE(disasm_in_code_section(&p.context, IMAGE_BASE + 0x10FF));
    EXPECT_FALSE(disasm_in_code_section(&p.context, IMAGE_BASE + 0x1100));
    EXPECT_FALSE(disasm_in_code_section(&p.context, 0x1000));
}

TEST(DisasmRecords, LongFillerRunsAreMarkedInOnePass)
{
    // 256 KiB of zeros in a code section: every byte off a 16-byte boundary starts a
    // filler run that reaches the section end.
    constexpr uint32_t SIZE = 256u << 10;
    std::vector<uint8_t> image = make_image({{CODE_RVA, SIZE, SCN_CODE}}, CODE_RVA, CODE_RVA + SIZE + 0x1000);
    prepared p(image, false);
    ASSERT_TRUE(p.ready);
    EXPECT_EQ(0u, p.flags(CODE_RVA) & DISASM_PADDING);
    EXPECT_NE(0u, p.flags(CODE_RVA + 1) & DISASM_PADDING);
    EXPECT_NE(0u, p.flags(CODE_RVA + SIZE - 1) & DISASM_PADDING);
}
