// The x86 decoder: byte strings to IR records, the refused encodings with their log lines,
// truncated input, and instruction boundaries against objdump on MinGW-built programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "vm/codegen/ir/ir.h"

using namespace ruk::vm;

namespace {

std::vector<uint8_t> parse_hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream stream(text);
    std::string token;
    while (stream >> token) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return bytes;
}

// A page whose successor is inaccessible: bytes copied to its end are followed by a
// guard, so a read past the readable range faults instead of passing unnoticed.
uint8_t* guarded_page_end()
{
    static uint8_t* end = [] {
        long size = sysconf(_SC_PAGESIZE);
        void* pages = mmap(nullptr, static_cast<size_t>(2 * size), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            std::abort();
        }
        auto* second = static_cast<uint8_t*>(pages) + size;
        mprotect(second, static_cast<size_t>(size), PROT_NONE);
        return second;
    }();
    return end;
}

// Decodes `bytes` as if they stood at guest `address`, with `readable` of them readable
// (default: all); the readable bytes end right before the guard page.
int decode(const std::vector<uint8_t>& bytes, uint32_t address, ir_instruction* out, long readable = -1)
{
    size_t limit = readable < 0 ? bytes.size() : static_cast<size_t>(readable);
    uint8_t* start = guarded_page_end() - limit;
    std::memcpy(start, bytes.data(), limit);
    uintptr_t host = reinterpret_cast<uintptr_t>(start);
    auto* code = reinterpret_cast<const uint8_t*>(
        host - static_cast<uintptr_t>(static_cast<int64_t>(static_cast<int32_t>(address))));
    return ir_build(code, address, static_cast<uint32_t>(limit), out);
}

constexpr uint32_t A = 0x00401000;

struct decode_case {
    const char* bytes;
    uint8_t op;
    uint8_t prefix;
    uint8_t length;
    uint8_t k1, k2, k3;
    uint8_t base = 0;
    uint8_t index = 0;
    int32_t disp = 0;
    int32_t imm = 0;
    uint32_t address = A;
};

constexpr uint8_t EAX = IR_KIND_EAX, ECX = IR_KIND_ECX, ESP = IR_KIND_ESP, EBP = IR_KIND_EBP;
constexpr uint8_t I8 = IR_KIND_I8, I16 = IR_KIND_I16, I32 = IR_KIND_I32;
constexpr uint8_t M = IR_KIND_M, M8 = IR_KIND_M8, M16 = IR_KIND_M16, M32 = IR_KIND_M32, M64 = IR_KIND_M64;
constexpr uint8_t ST0 = IR_KIND_ST0, XMM0 = IR_KIND_XMM0, XMM1 = XMM0 + 1, MM0 = IR_KIND_MM0, MM1 = MM0 + 1;

const decode_case decode_cases[] = {
    // Prefixes: repeated and dropped overrides, FS, mandatory F3/F2.
    {"66 66 90", IR_OP_NOP, 0, 3, 0, 0, 0},
    {"3E 8B 00", IR_OP_MOV, 0, 3, EAX, M32, 0, EAX},
    {"64 A1 18 00 00 00", IR_OP_MOV, IR_PREFIX_FS, 6, EAX, M32, 0, 0, 0, 0x18},
    {"F3 0F 10 C1", IR_OP_MOV, IR_VARIANT_SS, 4, XMM0, XMM1, 0},
    {"F2 F3 0F BC C1", IR_OP_TZCNT, IR_PREFIX_REPNE, 5, EAX, ECX, 0},
    {"F0 01 08", IR_OP_ADD, IR_PREFIX_LOCK, 3, M32, ECX, 0, EAX},
    {"2E 74 00", IR_OP_JCC, IR_VARIANT_CC_E, 3, I32, 0, 0, 0, 0, 0, A + 3},
    {"F3 C3", IR_OP_RET, IR_PREFIX_REP, 2, 0, 0, 0},
    // ModRM and SIB, 32- and 16-bit addressing.
    {"8B 04 24", IR_OP_MOV, 0, 3, EAX, M32, 0, ESP},
    {"8B 04 25 10 20 40 00", IR_OP_MOV, 0, 7, EAX, M32, 0, 0, 0, 0x00402010},
    {"8B 44 8D FC", IR_OP_MOV, 0, 4, EAX, M32, 0, EBP, IR_KIND_EAX_X4 + 1, -4},
    {"8B 84 C8 00 01 00 00", IR_OP_MOV, 0, 7, EAX, M32, 0, EAX, IR_KIND_EAX_X8 + 1, 0x100},
    {"8B 04 4A", IR_OP_MOV, 0, 3, EAX, M32, 0, IR_KIND_EDX, IR_KIND_EAX_X2 + 1},
    {"8B 04 62", IR_OP_MOV, 0, 3, EAX, M32, 0, IR_KIND_EDX, 0},
    {"8B 05 78 56 34 12", IR_OP_MOV, 0, 6, EAX, M32, 0, 0, 0, 0x12345678},
    {"67 8B 07", IR_OP_MOV, 0, 3, EAX, M32, 0, IR_KIND_BX},
    {"67 8B 06 34 12", IR_OP_MOV, 0, 5, EAX, M32, 0, 0, 0, 0x1234},
    {"67 8B 46 FE", IR_OP_MOV, 0, 4, EAX, M32, 0, IR_KIND_BP, 0, -2},
    {"67 8B 40 7F", IR_OP_MOV, 0, 4, EAX, M32, 0, IR_KIND_BX, IR_KIND_SI, 127},
    {"8D C0", IR_OP_LEA, 0, 2, EAX, 0, 0},
    {"8D 44 24 08", IR_OP_LEA, 0, 4, EAX, M, 0, ESP, 0, 8},
    {"8D B4 26 00 00 00 00", IR_OP_LEA, 0, 7, IR_KIND_ESI, M, 0, IR_KIND_ESI, 0, 0},
    // Immediates follow the displacement; short immediates are sign-extended.
    {"C7 45 F8 01 00 00 00", IR_OP_MOV, 0, 7, M32, I32, 0, EBP, 0, -8, 1},
    {"6A FF", IR_OP_PUSH, 0, 2, I8, 0, 0, 0, 0, 0, -1},
    {"83 C0 FF", IR_OP_ADD, 0, 3, EAX, I8, 0, 0, 0, 0, -1},
    {"81 C0 FF 00 00 00", IR_OP_ADD, 0, 6, EAX, I32, 0, 0, 0, 0, 255},
    {"66 81 C1 00 80", IR_OP_ADD, 0, 5, IR_KIND_AX + 1, I16, 0, 0, 0, 0, -32768},
    {"69 C1 10 27 00 00", IR_OP_IMUL3, 0, 6, EAX, ECX, I32, 0, 0, 0, 10000},
    {"6B 45 08 F0", IR_OP_IMUL3, 0, 4, EAX, M32, I8, EBP, 0, 8, -16},
    {"C2 00 80", IR_OP_RET, 0, 3, I16, 0, 0, 0, 0, 0, -32768},
    {"D1 E0", IR_OP_SHL, 0, 2, EAX, I8, 0, 0, 0, 0, 1},
    {"C1 E0 01", IR_OP_SHL, 0, 3, EAX, I8, 0, 0, 0, 0, 1},
    {"D3 F8", IR_OP_SAR, 0, 2, EAX, IR_KIND_CL, 0},
    {"0F A4 C1 05", IR_OP_SHLD, 0, 4, ECX, EAX, I8, 0, 0, 0, 5},
    {"0F AD C1", IR_OP_SHRD, 0, 3, ECX, EAX, IR_KIND_CL},
    // Branches hold the absolute target.
    {"EB FE", IR_OP_JMP, 0, 2, I32, 0, 0, 0, 0, 0, static_cast<int32_t>(A)},
    {"74 00", IR_OP_JCC, IR_VARIANT_CC_E, 2, I32, 0, 0, 0, 0, 0, A + 2},
    {"0F 8F 00 01 00 00", IR_OP_JCC, IR_VARIANT_CC_NLE, 6, I32, 0, 0, 0, 0, 0, A + 6 + 0x100},
    {"E8 20 00 00 00", IR_OP_CALL, 0, 5, I32, 0, 0, 0, 0, 0, 0x15, 0xFFFFFFF0u},
    {"E3 05", IR_OP_JCXZ, 0, 2, I32, 0, 0, 0, 0, 0, A + 7},
    {"67 E3 05", IR_OP_JCXZ, 0, 3, I32, 0, 0, 0, 0, 0, A + 8},
    {"E2 FC", IR_OP_LOOP, 0, 2, I32, 0, 0, 0, 0, 0, A - 2},
    {"FF 24 85 00 20 40 00", IR_OP_JMP, 0, 7, M32, 0, 0, 0, IR_KIND_EAX_X4, 0x402000},
    // Direct offsets.
    {"A0 10 20 40 00", IR_OP_MOV, 0, 5, IR_KIND_AL, M8, 0, 0, 0, 0x00402010},
    {"67 A0 34 12", IR_OP_MOV, 0, 4, IR_KIND_AL, M8, 0, 0, 0, 0x1234},
    {"66 A3 10 20 40 00", IR_OP_MOV, 0, 6, M16, IR_KIND_AX, 0, 0, 0, 0x00402010},
    // Segment registers, word forms.
    {"06", IR_OP_PUSH, 0, 1, IR_KIND_SEG32_ES, 0, 0},
    {"66 8C C0", IR_OP_MOV, 0, 3, IR_KIND_AX, IR_KIND_SEG16_ES, 0},
    {"66 8C D8", IR_OP_MOV, 0, 3, IR_KIND_AX, IR_KIND_SEG16_ES + 3, 0},
    {"0F B7 C0", IR_OP_MOVZX, 0, 3, EAX, IR_KIND_AX, 0},
    {"66 0F BE C1", IR_OP_MOVSX, 0, 4, IR_KIND_AX, IR_KIND_CL, 0},
    {"0F BB C1", IR_OP_BTC, 0, 3, ECX, EAX, 0},
    {"0F AB C1", IR_OP_BTS, 0, 3, ECX, EAX, 0},
    {"0F BA F8 05", IR_OP_BTC, 0, 4, EAX, I8, 0, 0, 0, 0, 5},
    {"0F 44 C1", IR_OP_CMOV, IR_VARIANT_CC_E, 3, EAX, ECX, 0},
    {"0F 9F C0", IR_OP_SETCC, IR_VARIANT_CC_NLE, 3, IR_KIND_AL, 0, 0},
    {"0F C9", IR_OP_BSWAP, 0, 2, ECX, 0, 0},
    {"93", IR_OP_XCHG, 0, 1, EAX, IR_KIND_EBX, 0},
    {"66 98", IR_OP_CBW, 0, 2, 0, 0, 0},
    // Accepted only as undefined: nothing after the opcode is consumed.
    {"CD 21", IR_OP_UNDEFINED, 0, 1, 0, 0, 0},
    {"F0 CD 2E", IR_OP_UNDEFINED, IR_PREFIX_LOCK, 2, 0, 0, 0},
    {"FA", IR_OP_UNDEFINED, 0, 1, 0, 0, 0},
    {"0F 0B", IR_OP_UNDEFINED, 0, 2, 0, 0, 0},
    // NOP forms.
    {"0F 18 08", IR_OP_NOP, 0, 3, 0, 0, 0},
    {"0F 1F 44 00 00", IR_OP_NOP, 0, 5, M, 0, 0, EAX, EAX, 0},
    {"66 0F 1F 84 00 00 00 00 00", IR_OP_NOP, 0, 9, M, 0, 0, EAX, EAX, 0},
    // x87.
    {"D8 C3", IR_OP_FADD, 0, 2, ST0, ST0 + 3, 0},
    {"DC C3", IR_OP_FADD, 0, 2, ST0 + 3, ST0, 0},
    {"DE C1", IR_OP_FADDP, 0, 2, ST0 + 1, ST0, 0},
    {"D9 45 F8", IR_OP_FLD, 0, 3, IR_KIND_M32FP, 0, 0, EBP, 0, -8},
    {"DF 6D 00", IR_OP_FLD, 0, 3, IR_KIND_M64SI, 0, 0, EBP, 0, 0},
    {"DB 2C 24", IR_OP_FLD, 0, 3, IR_KIND_M80FP, 0, 0, ESP},
    {"DD 1C 24", IR_OP_FSTP, 0, 3, IR_KIND_M64FP, 0, 0, ESP},
    {"DA 4C 24 04", IR_OP_FMUL, 0, 4, IR_KIND_M32SI, 0, 0, ESP, 0, 4},
    {"DF 34 24", IR_OP_FSTP, 0, 3, IR_KIND_M80BCD, 0, 0, ESP},
    {"D9 7D FC", IR_OP_FSTCW, 0, 3, M16, 0, 0, EBP, 0, -4},
    {"D9 6D FC", IR_OP_FLDCW, 0, 3, M16, 0, 0, EBP, 0, -4},
    {"D9 30", IR_OP_FSTENV, 0, 2, M, 0, 0, EAX},
    {"DF E0", IR_OP_FSTSW, 0, 2, IR_KIND_AX, 0, 0},
    {"D8 E0", IR_OP_FSUB, 0, 2, ST0, ST0, 0},
    {"D8 E8", IR_OP_FSUBR, 0, 2, ST0, ST0, 0},
    {"DC E8", IR_OP_FSUB, 0, 2, ST0, ST0, 0},
    {"DC E0", IR_OP_FSUBR, 0, 2, ST0, ST0, 0},
    {"D9 C7", IR_OP_FLD, 0, 2, ST0 + 7, 0, 0},
    {"D9 C8", IR_OP_FXCH, 0, 2, ST0, 0, 0},
    {"D8 D9", IR_OP_FCOMP, 0, 2, ST0 + 1, 0, 0},
    {"DE D9", IR_OP_FCOMPP, 0, 2, ST0 + 1, 0, 0},
    {"DA E9", IR_OP_FUCOMPP, 0, 2, ST0 + 1, 0, 0},
    {"DA C1", IR_OP_FCMOV, IR_VARIANT_CC_B, 2, ST0, ST0 + 1, 0},
    {"DB D9", IR_OP_FCMOV, IR_VARIANT_CC_NP, 2, ST0, ST0 + 1, 0},
    {"DB E9", IR_OP_FUCOMI, 0, 2, ST0, ST0 + 1, 0},
    {"DF F1", IR_OP_FCOMIP, 0, 2, ST0, ST0 + 1, 0},
    {"D9 FE", IR_OP_FSIN, 0, 2, 0, 0, 0},
    {"DB E3", IR_OP_FINIT, 0, 2, 0, 0, 0},
    {"9B", IR_OP_WAIT, 0, 1, 0, 0, 0},
    // MMX, SSE, SSE2.
    {"0F 58 C1", IR_OP_ADD, IR_VARIANT_PS, 3, XMM0, XMM1, 0},
    {"0F 58 00", IR_OP_ADD, IR_VARIANT_PS, 3, XMM0, M, 0, EAX},
    {"F2 0F 10 45 F8", IR_OP_MOV, IR_VARIANT_SD, 5, XMM0, M64, 0, EBP, 0, -8},
    {"F3 0F 10 45 F8", IR_OP_MOV, IR_VARIANT_SS, 5, XMM0, M, 0, EBP, 0, -8},
    {"0F 12 00", IR_OP_MOVLPS, IR_VARIANT_PS, 3, XMM0, M64, 0, EAX},
    {"0F 12 C1", IR_OP_MOVHLPS, IR_VARIANT_PS, 3, XMM0, XMM1, 0},
    {"0F 16 C1", IR_OP_MOVLHPS, IR_VARIANT_PS, 3, XMM0, XMM1, 0},
    {"0F 13 00", IR_OP_MOVLPS, IR_VARIANT_PS, 3, M64, XMM0, 0, EAX},
    {"66 0F 12 C1", IR_OP_MOVLPS, IR_VARIANT_PD, 4, XMM0, 0, 0},
    {"66 0F 17 08", IR_OP_MOVHPS, IR_VARIANT_PD, 4, M64, XMM1, 0, EAX},
    {"66 0F 6F C1", IR_OP_MOVAPS, IR_VARIANT_DQ, 4, XMM0, XMM1, 0},
    {"F3 0F 6F C1", IR_OP_MOVUPS, IR_VARIANT_DQ, 4, XMM0, XMM1, 0},
    {"66 0F D6 45 F8", IR_OP_MOV, IR_VARIANT_Q, 5, M64, XMM0, 0, EBP, 0, -8},
    {"0F 0F C1 B4", IR_OP_AMD3DNOW, 0, 4, MM0, MM1, I8, 0, 0, 0, -76},
    {"0F 60 C1", IR_OP_UNPCKL, IR_VARIANT_BW, 3, MM0, MM1, 0},
    {"0F 60 00", IR_OP_UNPCKL, IR_VARIANT_BW, 3, MM0, M, 0, EAX},
    {"0F 6E C8", IR_OP_MOV, IR_VARIANT_D, 3, MM1, EAX, 0},
    {"0F 7F 08", IR_OP_MOV, IR_VARIANT_Q, 3, M64, MM1, 0, EAX},
    {"0F 71 D0 03", IR_OP_SHR, IR_VARIANT_W, 4, MM0, I8, 0, 0, 0, 0, 3},
    {"66 0F 73 F0 07", IR_OP_SHL, IR_VARIANT_Q, 5, XMM0, I8, 0, 0, 0, 0, 7},
    {"0F E7 08", IR_OP_MOVNT, IR_VARIANT_Q, 3, M64, MM1, 0, EAX},
    {"0F 2B 08", IR_OP_MOVNT, IR_VARIANT_PS, 3, M, XMM1, 0, EAX},
    {"0F 2D C1", IR_OP_CVT, IR_VARIANT_CVTPS2PI, 3, MM0, XMM1, 0},
    {"66 0F C4 C1 03", IR_OP_PINSRW, IR_VARIANT_W, 5, XMM0, ECX, I8, 0, 0, 0, 3},
    {"66 0F C4 00 03", IR_OP_PINSRW, IR_VARIANT_W, 5, XMM0, M, I8, EAX, 0, 0, 3},
    {"66 0F C5 C1 02", IR_OP_PEXTRW, IR_VARIANT_W, 5, EAX, XMM1, I8, 0, 0, 0, 2},
    {"66 0F 2E C1", IR_OP_UCOMIS, IR_VARIANT_SD, 4, XMM0, XMM1, 0},
    {"F2 0F 2C C1", IR_OP_CVT, IR_VARIANT_CVTTSD2SI, 4, EAX, XMM1, 0},
    {"F2 0F 2A 45 08", IR_OP_CVT, IR_VARIANT_CVTSI2SD, 5, XMM0, M32, 0, EBP, 0, 8},
    {"F3 0F D6 C1", IR_OP_MOV, IR_VARIANT_QDQ, 4, XMM0, MM1, 0},
    {"F2 0F D6 C1", IR_OP_MOV, IR_VARIANT_MOVDQ2Q, 4, MM0, XMM1, 0},
    {"F2 0F C2 C1 01", IR_OP_SSE_CMP, IR_VARIANT_SD, 5, XMM0, XMM1, I8, 0, 0, 0, 1},
    {"0F AE 55 FC", IR_OP_LDMXCSR, 0, 4, M32, 0, 0, EBP, 0, -4},
    {"0F 77", IR_OP_EMMS, 0, 2, 0, 0, 0},
    // Strings.
    {"A5", IR_OP_MOVS, 0, 1, IR_KIND_STR32, 0, 0},
    {"F3 A5", IR_OP_MOVS, IR_PREFIX_REP, 2, IR_KIND_STR32, 0, 0},
    {"F2 A5", IR_OP_MOVS, IR_PREFIX_REPNE, 2, IR_KIND_STR32, 0, 0},
    {"66 F3 A5", IR_OP_MOVS, IR_PREFIX_REP, 3, IR_KIND_STR16, 0, 0},
    {"67 F3 AA", IR_OP_STOS, IR_PREFIX_REP, 3, IR_KIND_STR8, 0, 0},
    {"F2 AE", IR_OP_SCAS, IR_PREFIX_REPNE, 2, IR_KIND_STR8, 0, 0},
};

std::string describe(const ir_instruction& r)
{
    char text[160];
    std::snprintf(text, sizeof text, "op=%d prefix=%d length=%d kinds=%d,%d,%d base=%d index=%d disp=%d imm=%d", r.op,
                  r.prefix, r.length, r.operand_kinds[0], r.operand_kinds[1], r.operand_kinds[2], r.base, r.index,
                  r.disp, r.imm);
    return text;
}

std::string expected_text(const decode_case& c)
{
    ir_instruction r{};
    r.op = c.op;
    r.prefix = c.prefix;
    r.length = c.length;
    r.operand_kinds[0] = c.k1;
    r.operand_kinds[1] = c.k2;
    r.operand_kinds[2] = c.k3;
    r.base = c.base;
    r.index = c.index;
    r.disp = c.disp;
    r.imm = c.imm;
    return describe(r);
}

} // namespace

TEST(CodegenDecoder, DecodesByteStringsToRecords)
{
    for (const decode_case& c : decode_cases) {
        std::vector<uint8_t> bytes = parse_hex(c.bytes);
        // Trailing bytes must never be consumed.
        bytes.insert(bytes.end(), {0xCC, 0xCC, 0xCC, 0xCC});
        ir_instruction record;
        testing::internal::CaptureStderr();
        int result = decode(bytes, c.address, &record);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0) << c.bytes << ": " << log;
        EXPECT_EQ(describe(record), expected_text(c)) << c.bytes;
        EXPECT_EQ(log, "") << c.bytes;
    }
}

TEST(CodegenDecoder, RefusesTruncatedInstructions)
{
    // Every instruction decodes with exactly its own bytes readable and fails, with one
    // line and an empty record, when its last byte is not readable.
    for (const decode_case& c : decode_cases) {
        std::vector<uint8_t> bytes = parse_hex(c.bytes);
        ir_instruction record;
        ASSERT_EQ(decode(bytes, c.address, &record, c.length), 0) << c.bytes;
        testing::internal::CaptureStderr();
        int result = decode(bytes, c.address, &record, c.length - 1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1) << c.bytes;
        EXPECT_EQ(record.op, 0) << c.bytes;
        EXPECT_NE(log.find("runs past readable memory"), std::string::npos) << c.bytes << ": " << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.bytes << ": " << log;
    }
    ir_instruction record;
    std::vector<uint8_t> none = {0x90};
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode(none, A, &record, 0), -1);
    testing::internal::GetCapturedStderr();
}

TEST(CodegenDecoder, RefusesOverlongInstructions)
{
    // 300 operand-size prefixes before a NOP: the length no longer fits the record.
    std::vector<uint8_t> bytes(300, 0x66);
    bytes.push_back(0x90);
    ir_instruction record;
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode(bytes, A, &record), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("is longer than 255 bytes"), std::string::npos) << log;
    // 254 prefixes and the NOP still fit.
    std::vector<uint8_t> fits(254, 0x66);
    fits.push_back(0x90);
    ASSERT_EQ(decode(fits, A, &record), 0);
    EXPECT_EQ(record.op, IR_OP_NOP);
    EXPECT_EQ(record.length, 255);
}

namespace {

struct refused_case {
    const char* bytes;
    const char* message; // "" when the decoder logs nothing
    uint8_t op;          // what the record holds afterwards
    uint8_t prefix;
    uint8_t length;
};

const refused_case refused_cases[] = {
    {"66 88 C0", "failed to build an instruction @ 0x00401000 (opcode=0x6688)", IR_OP_UNDEFINED, 0, 2},
    {"8C D8", "failed to build an instruction @ 0x00401000 (opcode=0x8c)", IR_OP_UNDEFINED, 0, 1},
    {"64 F4", "failed to build an instruction @ 0x00401000 (opcode=0xf4)", IR_OP_UNDEFINED, IR_PREFIX_FS, 2},
    {"0F 38 00 C1", "failed to build an instruction @ 0x00401000 (opcode=0x0f38)", IR_OP_UNDEFINED, 0, 2},
    {"66 0F B7 C0", "failed to build an instruction @ 0x00401000 (opcode=0x660fb7)", IR_OP_UNDEFINED, 0, 3},
    {"66 0F BF C0", "failed to build an instruction @ 0x00401000 (opcode=0x660fbf)", IR_OP_UNDEFINED, 0, 3},
    {"F3 0F 58 C1", "failed to build an instruction @ 0x00401000 (opcode=0xf30f58)", IR_OP_UNDEFINED, 0, 3},
    {"F2 0F 5F C1", "failed to build an instruction @ 0x00401000 (opcode=0xf20f5f)", IR_OP_UNDEFINED, 0, 3},
    {"66 A4", "failed to build an instruction @ 0x00401000 (opcode=0x66a4)", IR_OP_UNDEFINED, 0, 2},
    {"66 D9 C0", "failed to build an instruction @ 0x00401000 (opcode=0x66d9)", IR_OP_UNDEFINED, 0, 2},
    {"F6 C8 05", "group3b @ 0x00401000: index=1", 0, 0, 0},
    {"D1 F0", "group2l_1 @ 0x00401000: index=6", 0, 0, 0},
    {"FF 18", "group5l @ 0x00401000: index=3", 0, 0, 0},
    {"0F BA C0 05", "group8l @ 0x00401000: index=0", 0, 0, 0},
    {"0F 18 10", "group16 @ 0x00401000: index=2", 0, 0, 0},
    {"0F C7 08", "group9l @ 0x00401000: index=1", 0, 0, 0},
    {"0F AE F0", "group15 @ 0x00401000: index=6", 0, 0, 0},
    {"66 0F 73 D8 04", "group14_xmm @ 0x00401000: index=3", 0, 0, 0},
    {"66 0F 72 D0 04", "group13_xmm @ 0x00401000: index=2", 0, 0, 0},
    {"DD E1", "esc_dd @ 0x00401000: modrm=0xe1", 0, 0, 0},
    {"D9 D0", "esc_d9 @ 0x00401000: modrm=0xd0", 0, 0, 0},
    {"DD D1", "esc_dd @ 0x00401000: modrm=0xd1", 0, 0, 0},
    {"DF C0", "esc_df @ 0x00401000: modrm=0xc0", 0, 0, 0},
    {"D9 08", "esc_d9 @ 0x00401000: index=1", 0, 0, 0},
    {"DF 20", "esc_df @ 0x00401000: index=4", 0, 0, 0},
    {"27", "", 0, 0, 0},
    {"C8 10 00 00", "", 0, 0, 0},
    // Prefix kinds clash with a builder's variant or with each other.
    {"F0 0F 44 C1", "BUG !!!", IR_OP_CMOV, IR_VARIANT_CC_E, 4},
    {"66 F3 0F 6F C1", "BUG !!!", IR_OP_MOVAPS, IR_VARIANT_DQ, 5},
    {"64 F3 A4", "BUG !!!", IR_OP_MOVS, IR_PREFIX_FS, 3},
    {"64 74 00", "BUG !!!", IR_OP_JCC, IR_VARIANT_CC_E, 2},
};

} // namespace

TEST(CodegenDecoder, RefusedEncodingsLogTheirMessage)
{
    for (const refused_case& c : refused_cases) {
        std::vector<uint8_t> bytes = parse_hex(c.bytes);
        ir_instruction record;
        testing::internal::CaptureStderr();
        int result = decode(bytes, A, &record);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1) << c.bytes;
        if (c.message[0] == '\0') {
            EXPECT_EQ(log, "") << c.bytes;
        } else {
            EXPECT_NE(log.find(std::string(c.message) + "\n"), std::string::npos) << c.bytes << ": " << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.bytes << ": " << log;
            EXPECT_NE(log.find("codegen/ir"), std::string::npos) << log;
        }
        EXPECT_EQ(record.op, c.op) << c.bytes;
        EXPECT_EQ(record.prefix, c.prefix) << c.bytes;
        EXPECT_EQ(record.length, c.length) << c.bytes;
    }
}

TEST(CodegenDecoder, WaitIsItsOwnRecord)
{
    std::vector<uint8_t> bytes = parse_hex("9B DB E3");
    ir_instruction record;
    ASSERT_EQ(decode(bytes, A, &record), 0);
    EXPECT_EQ(record.op, IR_OP_WAIT);
    EXPECT_EQ(record.length, 1);
    std::vector<uint8_t> rest(bytes.begin() + 1, bytes.end());
    ASSERT_EQ(decode(rest, A + 1, &record), 0);
    EXPECT_EQ(record.op, IR_OP_FINIT);
    EXPECT_EQ(record.length, 2);
}

TEST(CodegenDecoder, EveryOneByteOpcodeDecodesOrRefusesCleanly)
{
    // Each opcode, followed by harmless bytes, either decodes within the bytes given or
    // fails; decoding never reads past the readable range (the buffer ends right there).
    int decoded = 0;
    for (int table = 0; table < 4; ++table) {
        for (int opcode = 0; opcode < 256; ++opcode) {
            std::vector<uint8_t> bytes;
            if (table == 1) {
                bytes.push_back(0x66);
            } else if (table == 2) {
                bytes.push_back(0x0F);
            } else if (table == 3) {
                bytes = {0x66, 0x0F};
            }
            bytes.push_back(static_cast<uint8_t>(opcode));
            bytes.insert(bytes.end(), {0x05, 0x10, 0x20, 0x30, 0x40, 0x01, 0x02, 0x03, 0x04});
            ir_instruction record;
            testing::internal::CaptureStderr();
            int result = decode(bytes, A, &record);
            testing::internal::GetCapturedStderr();
            if (result == 0) {
                ++decoded;
                EXPECT_NE(record.op, 0);
                EXPECT_LE(record.length, bytes.size());
                for (uint8_t kind : record.operand_kinds) {
                    EXPECT_TRUE(kind == 0 || ir_operand_kind_name(kind) != nullptr)
                        << "table " << table << " opcode " << opcode << " kind " << int(kind);
                }
            }
        }
    }
    EXPECT_GT(decoded, 400);
}

TEST(CodegenDecoder, OperandKindQueries)
{
    EXPECT_EQ(ir_operand_size(IR_KIND_AL), 1);
    EXPECT_EQ(ir_operand_size(IR_KIND_SEG16_ES + 5), 2);
    EXPECT_EQ(ir_operand_size(IR_KIND_SEG32_ES), 4);
    EXPECT_EQ(ir_operand_size(IR_KIND_ST0 + 7), 8);
    EXPECT_EQ(ir_operand_size(IR_KIND_MM0), 8);
    EXPECT_EQ(ir_operand_size(IR_KIND_XMM0 + 7), 16);
    EXPECT_EQ(ir_operand_size(IR_KIND_M80BCD), 10);
    EXPECT_EQ(ir_operand_size(IR_KIND_M16SI), 2);
    EXPECT_EQ(ir_operand_size(IR_KIND_STR32), 4);
    EXPECT_EQ(ir_operand_size(IR_KIND_M), 0);
    EXPECT_EQ(ir_operand_size(IR_KIND_EAX_X4), 0);
    EXPECT_TRUE(ir_is_memory_kind(IR_KIND_M));
    EXPECT_TRUE(ir_is_memory_kind(IR_KIND_M80BCD));
    EXPECT_FALSE(ir_is_memory_kind(IR_KIND_MOFFS));
    EXPECT_FALSE(ir_is_memory_kind(IR_KIND_STR8));
    EXPECT_FALSE(ir_is_memory_kind(72));
    EXPECT_TRUE(ir_is_immediate_kind(IR_KIND_I16));
    EXPECT_FALSE(ir_is_immediate_kind(IR_KIND_REL8));
    EXPECT_FALSE(ir_is_immediate_kind(IR_KIND_CONST_1));

    const std::map<int, std::string> names = {
        {0, "none"},  {1, "0"},       {2, "1"},       {3, "i8"},     {5, "i32"},     {9, "al"},      {16, "bh"},
        {17, "ax"},   {24, "di"},     {25, "eax"},    {32, "edi"},   {34, "st0"},    {41, "st7"},    {42, "mm0"},
        {57, "xmm7"}, {58, "es"},     {61, "ds"},     {64, "es"},    {69, "gs"},     {70, "m"},      {73, "m8"},
        {76, "m64"},  {79, "m80fp"},  {83, "m80bcd"}, {92, "eax_x2"}, {107, "edi_x4"}, {115, "edi_x8"}, {116, "m8"},
        {118, "m32"},
    };
    for (const auto& [kind, name] : names) {
        ASSERT_NE(ir_operand_kind_name(static_cast<uint8_t>(kind)), nullptr) << kind;
        EXPECT_EQ(ir_operand_kind_name(static_cast<uint8_t>(kind)), name) << kind;
    }
    for (int kind : {6, 7, 8, 33, 71, 72, 84, 91, 119, 255}) {
        EXPECT_EQ(ir_operand_kind_name(static_cast<uint8_t>(kind)), nullptr) << kind;
    }

    EXPECT_STREQ(ir_op_label(IR_OP_ADD), "add");
    EXPECT_STREQ(ir_op_label(IR_OP_FUCOMIP), "fucomip");
    EXPECT_STREQ(ir_op_label(IR_OP_AMD3DNOW), "amd3dnow");
    EXPECT_STREQ(ir_op_label(IR_OP_UNDEFINED), "undefined");
    EXPECT_EQ(ir_op_label(0), nullptr);
    EXPECT_EQ(ir_op_label(195), nullptr);
}

TEST(CodegenDecoder, ModeIndexOfDecodedOperands)
{
    // MOV EAX, [EBX+ESI*4+8]: base EBX (slot 4), index ESI x4 (slot 23).
    std::vector<uint8_t> bytes = parse_hex("8B 44 B3 08");
    ir_instruction record;
    ASSERT_EQ(decode(bytes, A, &record), 0);
    EXPECT_EQ(ir_mode_index(record.base, record.index), 4 * 33 + 23);
    EXPECT_EQ(ir_mode_index(0, 0), 0);
    EXPECT_EQ(ir_mode_index(IR_KIND_EDI, IR_KIND_EAX_X8 + 7), 296);
    EXPECT_EQ(ir_mode_index(0, IR_KIND_ESP), 5);
    EXPECT_EQ(ir_mode_index(IR_KIND_EAX, IR_KIND_EAX_X2), 33 + 9);
    EXPECT_EQ(ir_mode_index(IR_KIND_BX, IR_KIND_SI), -1);
    EXPECT_EQ(ir_mode_index(IR_KIND_EAX, IR_KIND_DI), -1);
}

namespace {

struct objdump_instruction {
    uint32_t address;
    std::vector<uint8_t> bytes;
    std::string text;
};

// Runs objdump -d on one file and collects its instructions, one list per function (a
// symbol's code, or a whole section where the file has no symbols): objdump starts afresh
// at every symbol, so boundaries are compared within one function.
bool run_objdump(const std::string& path, std::vector<std::vector<objdump_instruction>>& functions)
{
    std::string command = "i686-w64-mingw32-objdump -d -z -w '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char line[4096];
    bool in_section = false;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (text.rfind("Disassembly of section", 0) == 0) {
            functions.emplace_back();
            in_section = true;
            continue;
        }
        if (!in_section) {
            continue;
        }
        // "00401000 <name>:" starts a function.
        if (!text.empty() && std::isxdigit(static_cast<unsigned char>(text[0])) &&
            text.find(" <") != std::string::npos && text.find(">:") != std::string::npos) {
            functions.emplace_back();
            continue;
        }
        // "  401000:\t55                   \tpush   %ebp"
        size_t colon = text.find(":\t");
        if (colon == std::string::npos || text[0] != ' ') {
            continue;
        }
        objdump_instruction instruction;
        instruction.address = static_cast<uint32_t>(std::stoul(text.substr(0, colon), nullptr, 16));
        size_t tab = text.find('\t', colon + 2);
        std::string hex = text.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2);
        instruction.bytes = parse_hex(hex);
        instruction.text = tab == std::string::npos ? "" : text.substr(tab + 1);
        while (!instruction.text.empty() && (instruction.text.back() == '\n' || instruction.text.back() == ' ')) {
            instruction.text.pop_back();
        }
        if (!instruction.bytes.empty()) {
            functions.back().push_back(std::move(instruction));
        }
    }
    return pclose(pipe) == 0;
}

} // namespace

TEST(CodegenDecoder, InstructionBoundariesMatchObjdump)
{
    if (std::system("i686-w64-mingw32-objdump --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "i686-w64-mingw32-objdump is missing: boundaries not cross-checked";
    }
    std::vector<std::string> files;
    std::filesystem::path folder = std::filesystem::path(PONDLE_BINARY_DIR) / "tests" / "guest";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string extension = entry.path().extension().string();
        if (extension == ".exe" || extension == ".dll") {
            files.push_back(entry.path().string());
        }
    }
    ASSERT_FALSE(files.empty()) << "no guest programs in " << folder << " (build the guest_programs target)";
    // MinGW's own run-time archives, where installed, add compiled x87 and SSE code.
    for (const char* archive : {"/usr/i686-w64-mingw32/lib/libmingwex.a", "/usr/i686-w64-mingw32/lib/libmsvcrt.a"}) {
        if (std::filesystem::exists(archive)) {
            files.push_back(archive);
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/gcc/i686-w64-mingw32", error)) {
        std::filesystem::path libgcc = entry.path() / "libgcc.a";
        if (std::filesystem::exists(libgcc)) {
            files.push_back(libgcc.string());
            break;
        }
    }

    long matched = 0;
    long refused = 0;
    long mismatched = 0;
    std::map<std::string, int> refused_texts;
    std::vector<std::string> mismatches;
    // The refused instructions log their lines; keep them out of the test output.
    testing::internal::CaptureStderr();
    for (const std::string& file : files) {
        std::vector<std::vector<objdump_instruction>> functions;
        if (!run_objdump(file, functions)) {
            mismatches.push_back("objdump failed on " + file);
            continue;
        }
        for (const auto& function : functions) {
            if (function.empty()) {
                continue;
            }
            // The function's bytes as objdump shows them, contiguous from its first address.
            uint32_t first = function.front().address;
            std::vector<uint8_t> image;
            for (const auto& instruction : function) {
                if (instruction.address != first + image.size()) {
                    mismatches.push_back("gap in objdump listing of " + file);
                    break;
                }
                image.insert(image.end(), instruction.bytes.begin(), instruction.bytes.end());
            }
            const uint8_t* code = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(image.data()) -
                                                                   static_cast<uintptr_t>(first));
            const uint32_t end = first + static_cast<uint32_t>(image.size());
            for (const objdump_instruction& instruction : function) {
                if (instruction.address >= end || instruction.text.find("(bad)") != std::string::npos) {
                    continue;
                }
                // Walk by our own lengths: the walk must end exactly where objdump's next
                // instruction begins. objdump shows WAIT and the x87 instruction after it
                // (FSTSW, FSTCW, FCLEX, FINIT) as one; here WAIT is a record of its own.
                uint32_t address = instruction.address;
                const uint32_t next = instruction.address + static_cast<uint32_t>(instruction.bytes.size());
                bool ok = true;
                while (address < next) {
                    ir_instruction record;
                    if (ir_build(code, address, end - address, &record) != 0) {
                        ++refused;
                        ++refused_texts[instruction.text.substr(0, instruction.text.find(' '))];
                        ok = false;
                        break; // resume at objdump's next boundary
                    }
                    address += record.length;
                    if (record.op != IR_OP_WAIT || address >= next) {
                        break;
                    }
                }
                if (!ok) {
                    continue;
                }
                if (address != next) {
                    ++mismatched;
                    char text[512];
                    std::snprintf(text, sizeof text, "%s @ 0x%x: %s has %zu bytes, decoded %u", file.c_str(),
                                  instruction.address, instruction.text.c_str(), instruction.bytes.size(),
                                  address - instruction.address);
                    mismatches.push_back(text);
                } else {
                    ++matched;
                }
            }
        }
    }
    testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < mismatches.size() && i < 40; ++i) {
        ADD_FAILURE() << mismatches[i];
    }
    std::string summary;
    for (const auto& [text, count] : refused_texts) {
        summary += " " + text + "x" + std::to_string(count);
    }
    std::cout << "objdump cross-check: " << files.size() << " files, " << matched << " instructions agree, "
              << refused << " refused by the decoder:" << summary << "\n";
    EXPECT_EQ(mismatched, 0);
    EXPECT_GT(matched, 1000);
}
