// The heuristic passes of code discovery, each on a small image prepared up to the
// decode pass: markers, prologues and constants, filler, strings and the final sweeps.
#include "disasm_test_support.h"

using namespace ruk::vm;
using namespace disasm_test;

TEST(DisasmHeuristics, ExceptionHandlerMarker)
{
    // "VC20XC00" followed by a handler: XOR EAX, EAX; RET.
    std::vector<uint8_t> image = code_image({0xC3});
    put_bytes(image, 0x1020, {'V', 'C', '2', '0', 'X', 'C', '0', '0', 0x31, 0xC0, 0xC3});
    prepared p(image);
    ASSERT_TRUE(p.ready);
    testing::internal::CaptureStderr();
    disasm_search_seh_handlers(&p.context);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("found SEH handler @ 0x00001028"));
    EXPECT_EQ(DISASM_DECIDED_MARKER, p.flags(0x1020));
    for (uint32_t i = 1; i < 8; ++i) {
        EXPECT_EQ(DISASM_DECIDED_CONTINUATION, p.flags(0x1020 + i));
    }
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1028)));
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x102A)));
}

TEST(DisasmHeuristics, ProloguePatterns)
{
    // 0x1010: PUSH EBP; MOV EBP, ESP; ADD ESP, -16 (behind INC EAX)   -> followed
    // 0x1034: PUSH EBP; MOV EBP, ESP; SUB ESP, 16 behind INC EAX       -> left open
    // 0x1050: the same behind a RET                                     -> followed
    std::vector<uint8_t> image = code_image({0xC3});
    const std::vector<uint8_t> body = {0x8B, 0xE5, 0x5D, 0xC3};
    put_bytes(image, 0x100F, {0x40, 0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0});
    put_bytes(image, 0x1016, body);
    put_bytes(image, 0x1033, {0x40});
    put_bytes(image, 0x1034, {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10});
    put_bytes(image, 0x103A, body);
    put_bytes(image, 0x104F, {0xC3, 0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10});
    put_bytes(image, 0x1056, body);
    prepared p(image);
    ASSERT_TRUE(p.ready);
    disasm_search_patterns(&p.context);
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1010)));
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1019)));
    EXPECT_FALSE(disasm_is_decided(p.flags(0x1034)));
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1050)));
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1059)));
}

TEST(DisasmHeuristics, ConstantsAreTyped)
{
    // At 4-byte steps from the code start: 1.0f, an address inside the image, and the
    // double 10.0; the records stay undecided.
    std::vector<uint8_t> image = code_image({0xC3});
    put_u32(image, 0x1020, 0x3F800000);
    put_u32(image, 0x1024, 0x00401000);
    put_u32(image, 0x1028, 0x00000000);
    put_u32(image, 0x102C, 0x40240000);
    prepared p(image);
    ASSERT_TRUE(p.ready);
    disasm_search_patterns(&p.context);
    EXPECT_EQ(DISASM_KIND_FLOAT, disasm_data_kind(p.flags(0x1020)));
    EXPECT_EQ(DISASM_KIND_DWORD, disasm_data_kind(p.flags(0x1024)));
    EXPECT_EQ(DISASM_KIND_DOUBLE, disasm_data_kind(p.flags(0x1028)));
    for (uint32_t offset : {0x1021u, 0x1027u, 0x1029u, 0x102Fu}) {
        EXPECT_EQ(DISASM_KIND_CONTINUATION, disasm_data_kind(p.flags(offset))) << std::hex << offset;
    }
    EXPECT_FALSE(disasm_is_decided(p.flags(0x1020)));
    // The last sweep for data then decides them.
    disasm_fix_unknown_as_data(&p.context);
    EXPECT_EQ(DISASM_DATA | DISASM_KIND_FLOAT << DISASM_KIND_SHIFT, p.flags(0x1020));
    EXPECT_EQ(DISASM_DATA | DISASM_KIND_DOUBLE << DISASM_KIND_SHIFT, p.flags(0x1028));
    EXPECT_EQ(DISASM_DECIDED_CONTINUATION, p.flags(0x102F));
}

TEST(DisasmHeuristics, FillerAfterAReturn)
{
    // XOR EAX, EAX; RET; 13 zero bytes up to the 16-byte boundary; a function there.
    std::vector<uint8_t> image = code_image({0x31, 0xC0, 0xC3});
    std::memset(image.data() + 0x1003, 0, 13);
    put_bytes(image, 0x1010, {0x55, 0x8B, 0xEC, 0x5D, 0xC3});
    prepared p(image);
    ASSERT_TRUE(p.ready);
    disasm_follow(&p.context, 0x1000);
    disasm_estimate_padding(&p.context);
    for (uint32_t offset = 0x1003; offset < 0x1010; ++offset) {
        EXPECT_EQ(DISASM_PADDING, p.flags(offset)) << std::hex << offset;
    }
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1010)));
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1014)));
}

TEST(DisasmHeuristics, Strings)
{
    // A Delphi string of three characters at 0x1020 and a Pascal string at 0x1040.
    std::vector<uint8_t> image = code_image({0xC3});
    put_bytes(image, 0x1020, {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x00});
    put_bytes(image, 0x1040, {0x03, 'A', 'B', 'C', 0x07, 0x07});
    prepared p(image);
    ASSERT_TRUE(p.ready);
    EXPECT_TRUE(disasm_is_delphi_string(&p.context, 0x1020));
    testing::internal::CaptureStderr();
    disasm_search_strings(&p.context);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("found Delphi string @ 0x00001020: \"abc\""));
    EXPECT_NE(std::string::npos, log.find("found Pascal string @ 0x00001040: \"ABC\""));
    EXPECT_EQ(DISASM_DECIDED_DELPHI, p.flags(0x1020));
    for (uint32_t i = 1; i < 12; ++i) {
        EXPECT_EQ(DISASM_DECIDED_CONTINUATION, p.flags(0x1020 + i)) << i;
    }
    EXPECT_NE(DISASM_DECIDED_CONTINUATION, p.flags(0x102C));
    EXPECT_EQ(DISASM_DECIDED_PASCAL, p.flags(0x1040));
    for (uint32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(DISASM_DECIDED_CONTINUATION, p.flags(0x1040 + i)) << i;
    }
    EXPECT_NE(DISASM_DECIDED_CONTINUATION, p.flags(0x1044));
}

TEST(DisasmHeuristics, LastSweepSettlesEveryByte)
{
    // Bytes no path can start from end as data of kind 0; a valid path becomes code.
    std::vector<uint8_t> image = code_image({0x07, 0x17, 0x40, 0xC3}, 0x20);
    prepared p(image);
    ASSERT_TRUE(p.ready);
    disasm_fix_unknown_as_code(&p.context);
    EXPECT_EQ(DISASM_DATA, p.flags(0x1000));
    EXPECT_EQ(DISASM_DATA, p.flags(0x1001));
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1002)));
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(0x1003)));
    for (uint32_t offset = 0x1000; offset < 0x1020; ++offset) {
        EXPECT_TRUE(disasm_is_decided(p.flags(offset))) << std::hex << offset;
    }
}
