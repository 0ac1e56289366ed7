// The coverage decoder of code discovery: which encodings it accepts, their lengths
// (checked against objdump), flow kinds, links and the filler lengths.
#include "disasm_test_support.h"

#include "platform/libc.h"

using namespace ruk::vm;
using namespace disasm_test;

namespace {

struct decode_case {
    std::vector<uint8_t> bytes;
    int32_t length; // -1: rejected
};

// Image base 0x400000, SizeOfImage 0x4000: absolute addresses up to 0x404000 are plausible.
const decode_case decode_cases[] = {
    {{0x90}, 1},
    {{0xF3, 0x90}, 2},                               // PAUSE
    {{0xF3, 0xC3}, 2},                               // REP RET
    {{0xF0, 0x90}, 2},                               // LOCK without ModRM is not checked
    {{0xC2, 0x00, 0x01}, 3},                         // RET 256
    {{0xC2, 0x03, 0x00}, -1},
    {{0xC2, 0x00, 0x00}, -1},
    {{0xC2, 0x04, 0x01}, -1},                        // 260
    {{0xCC}, 1},
    {{0xCD, 0x21}, 2},
    {{0xCD, 0x03}, -1},
    {{0xD4, 0x0A}, 2},
    {{0xD4, 0x12}, -1},
    {{0xC1, 0xE0, 0x20}, 3},
    {{0xC1, 0xE0, 0x21}, -1},
    {{0xEB, 0x00}, 2},                               // jump to the next instruction
    {{0xEB, 0xFF}, -1},                              // into itself
    {{0xEB, 0xFE}, -1},
    {{0xEB, 0x80}, -1},                              // before the code section
    {{0xE8, 0x00, 0x00, 0x00, 0x00}, 5},
    {{0x66, 0xE8, 0x00, 0x00}, 4},
    {{0x0F, 0x84, 0x00, 0x00, 0x00, 0x00}, 6},
    {{0x66, 0x0F, 0x84, 0x00, 0x00}, 5},
    {{0xE3, 0x00}, 2},
    {{0x55}, 1},
    {{0x8B, 0xEC}, 2},
    {{0x83, 0xEC, 0x10}, 3},
    {{0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 6},
    {{0x8B, 0x44, 0x24, 0x04}, 4},
    {{0x8B, 0x04, 0x85, 0x00, 0x10, 0x40, 0x00}, 7},
    {{0x8B, 0x80, 0x00, 0x10, 0x40, 0x00}, 6},
    {{0x8B, 0x80, 0x90, 0x90, 0x90, 0x90}, -1},      // the NOP-filler displacement
    {{0x8B, 0x05, 0x00, 0x00, 0x60, 0x00}, -1},      // absolute address past the image
    {{0xA1, 0x00, 0x40, 0x40, 0x00}, 5},             // ImageBase + SizeOfImage
    {{0xA1, 0x01, 0x40, 0x40, 0x00}, -1},
    {{0xA1, 0x90, 0x90, 0x90, 0x90}, -1},
    {{0x64, 0xA1, 0x18, 0x00, 0x00, 0x00}, 6},
    {{0x67, 0xA1, 0x00, 0x10}, -1},                  // 16-bit offset without FS
    {{0x67, 0x64, 0xA1, 0x18, 0x00}, 5},
    {{0x67, 0x8B, 0x00}, -1},                        // 16-bit addressing outside LEA
    {{0x67, 0x8D, 0x00}, 3},
    {{0x66, 0xB8, 0x34, 0x12}, 4},
    {{0xC8, 0x10, 0x00, 0x00}, 4},                   // ENTER: two immediates
    {{0xF6, 0xC1, 0x01}, 3},                         // TEST CL, 1
    {{0xF7, 0xC1, 0x01, 0x00, 0x00, 0x00}, 6},
    {{0x66, 0xF7, 0xC1, 0x01, 0x00}, 5},
    {{0xF6, 0xD8}, 2},                               // NEG AL
    {{0xF6, 0xC8, 0x05}, -1},                        // F6 /1
    {{0xD9, 0xE8}, 2},                               // FLD1
    {{0xD9, 0xD1}, -1},
    {{0xDD, 0x05, 0x00, 0x10, 0x40, 0x00}, 6},
    {{0xDF, 0xE0}, 2},                               // FNSTSW AX
    {{0xDF, 0xC0}, -1},
    {{0x0F, 0x6F, 0xC1}, 3},
    {{0x66, 0x0F, 0x6F, 0xC1}, 4},
    {{0xF3, 0x0F, 0x10, 0x45, 0xF8}, 5},
    {{0xF2, 0x0F, 0x10, 0x45, 0xF8}, 5},
    {{0x66, 0xF3, 0x0F, 0x10, 0xC0}, -1},
    {{0x0F, 0x0F, 0xC1, 0xB4}, 4},                   // 3DNow! suffix byte
    {{0x0F, 0xAE, 0xF0}, 3},                         // MFENCE
    {{0x0F, 0x1F, 0x44, 0x00, 0x00}, 5},
    {{0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}, 6},
    {{0x8D, 0x74, 0x26, 0x00}, 4},
    {{0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00}, 7},
    {{0x2E, 0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00}, 8},
    {{0x8D, 0x04, 0x8D, 0x00, 0x00, 0x00, 0x00}, 7}, // LEA takes any displacement
    {{0x8D, 0xC0}, -1},                              // LEA of a register
    {{0xF0, 0x0F, 0xB1, 0x0D, 0x00, 0x10, 0x40, 0x00}, 8},
    {{0xF0, 0xFF, 0x05, 0x00, 0x10, 0x40, 0x00}, 7},
    {{0xF0, 0x80, 0x38, 0x01}, -1},                  // LOCK CMP
    {{0xF0, 0x01, 0xC0}, -1},                        // LOCK with a register operand
    {{0xA5}, 1},
    {{0xF3, 0xA5}, 2},
    {{0x66, 0xF3, 0xA5}, 3},
    {{0x66, 0xC3}, -1},
    {{0xF3, 0x40}, -1},
    {{0x0F, 0xB6, 0xC0}, 3},
    {{0x0F, 0xBE, 0x45, 0x08}, 4},
    {{0x69, 0xC0, 0x10, 0x27, 0x00, 0x00}, 6},
    {{0x6B, 0xC0, 0x0A}, 3},
    {{0x68, 0x00, 0x10, 0x40, 0x00}, 5},
    {{0x6A, 0xFF}, 2},
    {{0xC7, 0x45, 0xFC, 0x00, 0x00, 0x00, 0x00}, 7},
    {{0xC7, 0x05, 0x00, 0x10, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00}, 10},
    {{0x0F, 0xC8}, 2},
    {{0x0F, 0xC7, 0x0E}, 3},
    {{0x0F, 0x12, 0xC1}, -1},                        // MOVHLPS
    {{0x0F, 0x12, 0x00}, 3},
    {{0xFF, 0x18}, -1},                              // far call
    {{0xFF, 0x28}, -1},                              // far jump
    {{0x8F, 0xC8}, -1},
    {{0x8F, 0xC0}, 2},
    {{0x07}, -1},
    {{0xF4}, -1},
    {{0xFA}, -1},
    {{0xE4, 0x00}, -1},
    {{0x9A, 0, 0, 0, 0, 0, 0}, -1},
    {{0x0F, 0x05}, -1},
    {{0x0F, 0x38, 0x00, 0xC1}, -1},
    {{0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x90}, 8},
    {{0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x90}, -1}, // more prefixes than the record holds
};

int32_t decode_one(const std::vector<uint8_t>& bytes)
{
    prepared p(code_image(bytes), false);
    EXPECT_TRUE(p.ready);
    return disasm_decode_at(&p.context, CODE_RVA);
}

} // namespace

TEST(DisasmDecode, AcceptsAndMeasuresEncodings)
{
    for (const decode_case& c : decode_cases) {
        std::string text;
        for (uint8_t b : c.bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", b);
            text += hex;
        }
        EXPECT_EQ(c.length, decode_one(c.bytes)) << text;
    }
}

TEST(DisasmDecode, LengthsMatchObjdump)
{
    if (objdump_path() == nullptr) {
        GTEST_SKIP() << "i686-w64-mingw32-objdump not installed";
    }
    // The accepted encodings back to back: objdump must find an instruction start at
    // every boundary the decoder measured, and nowhere else.
    std::vector<uint8_t> stream;
    std::set<uint64_t> expected;
    for (const decode_case& c : decode_cases) {
        if (c.length < 0 || c.bytes[0] == 0x26) { // objdump folds repeated prefixes into lines of their own
            continue;
        }
        expected.insert(stream.size());
        stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
    }
    const std::string path = write_temp(stream, ".bin");
    const std::set<uint64_t> starts = objdump_starts("-D -b binary -m i386 " + path);
    std::remove(path.c_str());
    EXPECT_EQ(expected, starts);
}

TEST(DisasmDecode, InstructionMustEndInsideAnExecutableSection)
{
    // A RET as the last byte of the section: its end lies outside.
    std::vector<uint8_t> image = code_image({}, 0x10);
    image[CODE_RVA + 0xF] = 0xC3;
    image[CODE_RVA + 0xE] = 0xC3;
    prepared p(image, false);
    ASSERT_TRUE(p.ready);
    EXPECT_EQ(-1, disasm_decode_at(&p.context, CODE_RVA + 0xF));
    EXPECT_EQ(1, disasm_decode_at(&p.context, CODE_RVA + 0xE));
    // Outside the code range nothing decodes.
    EXPECT_EQ(-1, disasm_decode_at(&p.context, 0x2000));
}

TEST(DisasmDecode, RejectsWhenABodyByteCannotBeBody)
{
    prepared p(code_image({0xB8, 0x01, 0x02, 0x03, 0x04}), false);
    ASSERT_TRUE(p.ready);
    p.record(CODE_RVA + 3)->flags &= ~DISASM_BODY;
    EXPECT_EQ(-1, disasm_decode_at(&p.context, CODE_RVA));
    // A record without the start role is rejected; a decoded one is accepted unchanged.
    p.record(CODE_RVA + 2)->flags &= ~DISASM_START;
    EXPECT_EQ(-1, disasm_decode_at(&p.context, CODE_RVA + 2));
    EXPECT_EQ(1, disasm_decode_at(&p.context, CODE_RVA + 5));
    const uint32_t flags = p.flags(CODE_RVA + 5);
    EXPECT_EQ(1, disasm_decode_at(&p.context, CODE_RVA + 5));
    EXPECT_EQ(flags, p.flags(CODE_RVA + 5));
}

TEST(DisasmDecode, FlowKindsAndLinks)
{
    // 0x1000 CALL 0x1010; 0x1005 JZ 0x1010; 0x1007 JMP 0x1010; 0x1009 RET; 0x100A JMP [abs];
    // 0x1010 CALL [abs]; 0x1016 ADD EAX, EAX; 0x1018 NOP
    std::vector<uint8_t> code = {0xE8, 0x0B, 0x00, 0x00, 0x00, 0x74, 0x09, 0xEB, 0x07, 0xC3,
                                 0xFF, 0x25, 0x00, 0x20, 0x40, 0x00, 0xFF, 0x15, 0x00, 0x20,
                                 0x40, 0x00, 0x01, 0xC0, 0x90};
    prepared p(code_image(code));
    ASSERT_TRUE(p.ready);
    struct {
        uint32_t offset;
        uint32_t flow;
        uint32_t next;   // offset + 1, 0 none
        uint32_t target; // offset + 1, 0 none
    } expected[] = {
        {0x1000, DISASM_FLOW_CALL, 0x1006, 0x1011},
        {0x1005, DISASM_FLOW_JCC, 0x1008, 0x1011},
        {0x1007, DISASM_FLOW_JMP, 0, 0x1011},
        {0x1009, DISASM_FLOW_RET, 0, 0},
        {0x100A, DISASM_FLOW_JMP_INDIRECT, 0, 0},
        {0x1010, DISASM_FLOW_CALL_INDIRECT, 0x1017, 0},
        {0x1016, DISASM_FLOW_OTHER, 0x1019, 0},
        {0x1018, DISASM_FLOW_NEUTRAL, 0x101A, 0},
    };
    for (const auto& e : expected) {
        const disasm_byte* record = p.record(e.offset);
        EXPECT_EQ(e.flow, disasm_flow_kind(record->flags)) << std::hex << e.offset;
        EXPECT_EQ(e.next, record->next) << std::hex << e.offset;
        EXPECT_EQ(e.target, record->target) << std::hex << e.offset;
    }
    // The predecessors of 0x1010, in decode order: the call and the JZ (the JMP, a path
    // end, registers nowhere); 0x100A's ADD [EAX], AL... decodes are not aligned ones.
    uint32_t count = 0;
    const uint32_t* preds = disasm_preds(&p.context, 0x1010, &count);
    std::vector<uint32_t> list(preds, preds + count);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(0x1000u, list[0]);
    EXPECT_EQ(0x1005u, list[1]);
    for (uint32_t q : list) {
        EXPECT_NE(0x1007u, q);
    }
}

TEST(DisasmDecode, X87AbsoluteOperandTypesTheConstant)
{
    // FLD qword [0x401020], FILD dword [0x401020], FLD dword [0x401030]; the constants lie
    // in the code section.
    std::vector<uint8_t> code = {0xDD, 0x05, 0x20, 0x10, 0x40, 0x00, 0xDB, 0x05, 0x20, 0x10,
                                 0x40, 0x00, 0xD9, 0x05, 0x30, 0x10, 0x40, 0x00, 0xC3};
    prepared p(code_image(code), false);
    ASSERT_TRUE(p.ready);
    for (uint32_t offset : {0x1000u, 0x1006u, 0x100Cu}) {
        ASSERT_EQ(6, disasm_decode_at(&p.context, offset));
        EXPECT_EQ(DISASM_FLOW_X87_DATA, disasm_flow_kind(p.flags(offset)));
    }
    // The first access decides the kind: a later one of another width leaves it.
    EXPECT_EQ(DISASM_KIND_DOUBLE, disasm_data_kind(p.flags(0x1020)));
    EXPECT_EQ(DISASM_KIND_FLOAT, disasm_data_kind(p.flags(0x1030)));
    // With a prefix the operand is not typed.
    prepared q(code_image({0x2E, 0xDD, 0x05, 0x20, 0x10, 0x40, 0x00}), false);
    ASSERT_EQ(7, disasm_decode_at(&q.context, 0x1000));
    EXPECT_NE(DISASM_FLOW_X87_DATA, disasm_flow_kind(q.flags(0x1000)));
    EXPECT_EQ(0u, disasm_data_kind(q.flags(0x1020)));
}

TEST(DisasmDecode, PaddingLength)
{
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t length;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x55}, 3},                               // 00 00, then a single 00
        {{0x00, 0x55}, 1},
        {{0x8B, 0xFF, 0x90, 0xCC, 0x55}, 4},
        {{0x8D, 0x49, 0x00, 0x8D, 0x64, 0x24, 0x00, 0x55}, 7},
        {{0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00, 0x90, 0x55}, 8},
        {{0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x01}, 0},
        {{0x55, 0x90}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.length, disasm_padding_length(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
    }
    // Reads stop at the limit: a pattern cut by it does not count.
    const uint8_t cut[] = {0x90, 0x8D, 0x49, 0x00};
    EXPECT_EQ(1u, disasm_padding_length(cut, 3));
    const uint8_t zero[] = {0x00, 0x00};
    EXPECT_EQ(1u, disasm_padding_length(zero, 1));
    EXPECT_EQ(0u, disasm_padding_length(zero, 0));
}
