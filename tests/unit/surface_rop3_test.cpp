// The ROP3 table: the 47 implemented codes against their truth tables, every other code 0.
#include "devices/surface/rop3.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace ruk::vm;

namespace {

const std::set<int> implemented = [] {
    std::set<int> codes;
    for (int code = 0; code < 0x20; ++code) {
        codes.insert(code);
    }
    for (int code : {0x22, 0x33, 0x44, 0x55, 0x5A, 0x66, 0x88, 0xBB, 0xC0, 0xCC, 0xEE, 0xF0, 0xFB, 0xFC, 0xFF}) {
        codes.insert(code);
    }
    return codes;
}();

// Bit i of the result is bit (4 P + 2 S + D) of the code.
uint32_t truth_table(int code, uint32_t d, uint32_t s, uint32_t p)
{
    uint32_t result = 0;
    for (int bit = 0; bit < 32; ++bit) {
        int index = 4 * ((p >> bit) & 1) + 2 * ((s >> bit) & 1) + ((d >> bit) & 1);
        result |= static_cast<uint32_t>((code >> index) & 1) << bit;
    }
    return result;
}

} // namespace

TEST(SurfaceRop3, FortySevenCodesAreImplemented)
{
    EXPECT_EQ(implemented.size(), 47u);
}

// D = 0xAA.., S = 0xCC.., P = 0xF0.. enumerates all eight operand combinations per byte,
// so each function spells out its own truth table: its code in every byte.
TEST(SurfaceRop3, EachImplementedCodeReturnsItselfOnTheCanonicalOperands)
{
    for (int code = 0; code < 256; ++code) {
        uint32_t result = rop3_table[code](0xAAAAAAAAu, 0xCCCCCCCCu, 0xF0F0F0F0u);
        uint32_t expected = implemented.count(code) ? code * 0x01010101u : 0;
        EXPECT_EQ(result, expected) << "code 0x" << std::hex << code;
    }
}

TEST(SurfaceRop3, ImplementedCodesMatchTheirTruthTableOnRandomOperands)
{
    std::mt19937 random(1234);
    for (int code : implemented) {
        for (int round = 0; round < 64; ++round) {
            uint32_t d = random(), s = random(), p = random();
            ASSERT_EQ(rop3_table[code](d, s, p), truth_table(code, d, s, p)) << "code 0x" << std::hex << code;
        }
    }
}

TEST(SurfaceRop3, UnimplementedCodesYieldZeroEvenWhereTheTableDefinesMore)
{
    std::mt19937 random(99);
    for (int code = 0; code < 256; ++code) {
        if (implemented.count(code)) {
            continue;
        }
        for (int round = 0; round < 8; ++round) {
            ASSERT_EQ(rop3_table[code](random(), random(), random()), 0u) << "code 0x" << std::hex << code;
        }
    }
    // 0xAA (leave D) is among them.
    EXPECT_EQ(rop3_table[0xAA](0x12345678u, 0, 0), 0u);
    // All unimplemented codes and 0x00 share one function.
    EXPECT_EQ(rop3_table[0xAA], rop3_table[0x00]);
}

// PATPAINT: D | P | ~S, so a white source over a black destination with no pattern stays black.
TEST(SurfaceRop3, PatPaintKeepsDestinationAndPatternAndInvertsSource)
{
    EXPECT_EQ(rop3_table[0xFB](0x00000000u, 0xFFFFFFFFu, 0x00000000u), 0x00000000u);
    EXPECT_EQ(rop3_table[0xFB](0x000000FFu, 0xFFFF0000u, 0x00FF0000u), 0x00FFFFFFu);
}

TEST(SurfaceRop3, IdentitiesOfCommonCodes)
{
    uint32_t d = 0x80FF0102u, s = 0x7F00FEFDu;
    EXPECT_EQ(rop3_table[0xCC](d, s, 0x55555555u), s);
    EXPECT_EQ(rop3_table[0x66](rop3_table[0x66](d, s, 0), s, 0), d);
    EXPECT_EQ(rop3_table[0x55](d, 0, 0), ~d);
    EXPECT_EQ(rop3_table[0x55](d, s, 0xFFFFFFFFu), ~d);
    EXPECT_EQ(rop3_table[0xFF](0, 0, 0), 0xFFFFFFFFu);
}

// The span slots pass an all-zero pattern.
TEST(SurfaceRop3, ZeroPattern)
{
    uint32_t d = 0x11223344u, s = 0xA5A5F00Fu;
    EXPECT_EQ(rop3_table[0xF0](d, s, 0), 0u);
    EXPECT_EQ(rop3_table[0xC0](d, s, 0), 0u);
    EXPECT_EQ(rop3_table[0x0F](d, s, 0), 0xFFFFFFFFu);
    EXPECT_EQ(rop3_table[0x5A](d, s, 0), d);
    EXPECT_EQ(rop3_table[0x03](d, s, 0), ~s);
}
