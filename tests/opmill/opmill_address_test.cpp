// Address routines and addressing-mode tables: the address each one forms.
#include <gtest/gtest.h>

#include "opmill_forms.h"

namespace opmill_test {
namespace {

const char* const reg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

// Every routine, through the generic address load (whose continuation keeps the address):
// base + index x scale (+ displacement) (+ FS base) modulo 2^32, no flag changed, nothing
// else changed.
TEST(OpmillAddress, EveryRoutineFormsItsAddress)
{
    std::mt19937 rng(21);
    int routines = 0;
    for (bool fs : {false, true})
        for (bool disp : {false, true})
            for (int mode = 0; mode < 297; ++mode) {
                const void* routine = address_routine(mode, fs, disp);
                ASSERT_NE(routine, nullptr);
                ++routines;
                for (int i = 0; i < 6; ++i) {
                    const int dest = (mode + i) % 8;
                    guest_state in = random_state(rng);
                    const uint32_t d = rng(), f = rng();
                    guest_state out = run_one(symbol(std::string("x86inst_lea_") + reg32[dest] + "_m"), in, rng(), d, routine, f);
                    guest_state want = in;
                    want.r[dest] = mode_sum(mode, in.r) + (disp ? d : 0) + (fs ? f : 0);
                    ASSERT_EQ(out, want) << (fs ? "fs " : "") << mode_name(mode) << (disp ? " disp" : "") << "\n"
                                         << describe(out) << "\n" << describe(want);
                }
            }
    EXPECT_EQ(routines, 1188);
}

uint32_t load_through_table(int mode, bool disp, const guest_state& in, uint32_t displacement)
{
    const void* table = symbol(disp ? "x86inst_table_lea_eax_m_disp" : "x86inst_table_lea_eax_m_0");
    return run_one(mode_routine(table, mode), in, 0, displacement).r[0];
}

TEST(OpmillAddress, WorkedModeNumbers)
{
    guest_state in{};
    in.mxcsr = 0x1f80;
    const uint32_t values[8] = {0x100, 0x2000, 0x30000, 0x400000, 0x5000000, 0x60000000, 0x7, 0x80};
    std::memcpy(in.r, values, sizeof values);
    EXPECT_EQ(load_through_table(155, false, in, 0), 0x400000u + 7 * 4);   // [EBX + ESI*4]
    EXPECT_EQ(load_through_table(198, false, in, 0), 0x60000000u);         // [EBP]
    EXPECT_EQ(load_through_table(15, false, in, 0), 7u * 2);                // [ESI*2]
    EXPECT_EQ(load_through_table(165, false, in, 0), 0x5000000u);          // [ESP]
    EXPECT_EQ(load_through_table(59, false, in, 0), 0x100u + 0x2000 * 8);  // [EAX + ECX*8]
    EXPECT_EQ(load_through_table(13, false, in, 0), 0x5000000u * 2);       // [ESP*2]
    // Index alone with scale 1 is the same address as the base alone.
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(load_through_table(1 + r, false, in, 0), load_through_table(33 * (r + 1), false, in, 0));
    // Mode 0: address 0, or the displacement alone.
    EXPECT_EQ(load_through_table(0, false, in, 0x12345678), 0u);
    EXPECT_EQ(load_through_table(0, true, in, 0x12345678), 0x12345678u);
}

TEST(OpmillAddress, SumsWrapModulo2To32)
{
    guest_state in{};
    in.mxcsr = 0x1f80;
    in.r[6] = 0x1000;
    EXPECT_EQ(load_through_table(231, true, in, 0xfffffffc), 0xffcu); // [ESI - 4]
    in.r[7] = 0x20000001;
    EXPECT_EQ(load_through_table(296, false, in, 0), 0x20000009u); // EDI + EDI*8
    in.r[1] = 0xffffffff;
    EXPECT_EQ(load_through_table(66, true, in, 2), 1u); // [ECX + 2]
    in.r[0] = in.r[1] = 0x80000000;
    EXPECT_EQ(run_one(symbol("x86inst_lea_edx_m"), in, 0, 0, symbol("x86_lea_eax_ecx_0")).r[2], 0u);
    in.r[5] = 0x0012ff00;
    in.r[4] = 0x0012ff00;
    EXPECT_EQ(run_one(symbol("x86inst_lea_edx_m"), in, 0, 8, symbol("x86_lea_esp_none_disp")).r[2], 0x0012ff08u);
    EXPECT_EQ(run_one(symbol("x86inst_lea_edx_m"), in, 0, 0, symbol("x86_lea_fs_none_none_0"), 0x7ffde000).r[2], 0x7ffde000u);
}

// The host address is the memory base plus the address taken as a signed 32-bit value: an
// address at or above 0x80000000 lands below the base (in the reservation's guard).
TEST(OpmillAddress, AddressesAreSignExtended)
{
    uint8_t* page = guest_base() - 4096;
    const uint32_t value = 0xcafef00d;
    std::memcpy(page + 0x10, &value, 4);
    guest_state in{};
    in.mxcsr = 0x1f80;
    EXPECT_EQ(run_one(symbol("x86inst_mov_eax_m32"), in, 0, 0xfffff010, symbol("x86_lea_none_none_disp")).r[0], value);
    const void* table = symbol("x86inst_table_mov_eax_m32_disp");
    EXPECT_EQ(run_one(mode_routine(table, 0), in, 0, 0xfffff010).r[0], value);
    in.r[3] = 0xfffff000;
    EXPECT_EQ(run_one(symbol("x86inst_mov_ecx_m32"), in, 0, 0, symbol("x86_lea_fs_ebx_none_0"), 0x10).r[1], value);
}

// An FS operand goes through the generic handler and an FS routine; its address includes
// the FS base.
TEST(OpmillAddress, FsOperandThroughGenericHandler)
{
    write32(0x2018, 0x5a5aa5a5);
    guest_state in{};
    in.mxcsr = 0x1f80;
    guest_state out = run_one(symbol("x86inst_mov_eax_m32"), in, 0, 0x18, symbol("x86_lea_fs_none_none_disp"), 0x2000);
    EXPECT_EQ(out.r[0], 0x5a5aa5a5u);
}

} // namespace
} // namespace opmill_test
