// Worked cases of the move, exchange, widening, stack and conditional-move families.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "opmill_harness.h"

namespace opmill_test {
namespace {

// Bit positions in the x86 flags register: carry, parity, zero, sign and overflow. Tests OR them
// together to seed a state or to mask a result.
constexpr uint32_t CF = 0x1, PF = 0x4, ZF = 0x40, SF = 0x80, OF = 0x800;

// Registers, flags and vectors start at zero, but MXCSR gets its x86 reset value, which masks the
// SSE exceptions and rounds to nearest. With MXCSR left at zero those exceptions would be
// unmasked.
guest_state zero_state()
{
    guest_state s{};
    s.mxcsr = 0x1f80;
    return s;
}

// Both helpers prepend a symbol prefix, so a test writes the short name alone. The first finds
// instruction handlers, the second the address routines that memory forms take as their last
// argument.
const void* h(const char* name) { return symbol(std::string("x86inst_") + name); }
const void* lea(const char* name) { return symbol(std::string("x86_lea_") + name); }

TEST(OpmillMoves, HighBytesAndImmediates)
{
    guest_state s = zero_state();
    // The r array follows the x86 register encoding: 0 EAX, 1 ECX, 2 EDX, 3 EBX, 4 ESP, 5 EBP, 6
    // ESI, 7 EDI.
    s.r[0] = 0x11223344;
    // The operand's upper bits are set on purpose: just its low byte 0x9a may reach bits 8 to 15,
    // and 0x44 in AL must survive.
    EXPECT_EQ(run_one(h("mov_ah_i8"), s, 0xffffff9a).r[0], 0x11229a44u);
    s.r[3] = 0xa1b2c3d4;
    write32(0x3000, 0);
    // BH of 0xa1b2c3d4 is 0xc3. The doubleword was zeroed first, so a store wider than one byte
    // would show in the comparison.
    run_one(h("mov_m8_bh"), s, 0, 0x3000, lea("none_none_disp"));
    EXPECT_EQ(read32(0x3000), 0xc3u);
    write32(0x3000, 0x000000ee);
    s.r[1] = 0x55667788;
    EXPECT_EQ(run_one(h("mov_ch_m8"), s, 0, 0x3000, lea("none_none_disp")).r[1], 0x5566ee88u);
    s.r[0] = 0x12345678;
    // The byte is sign-extended to the destination's width: 0xff becomes 0xffff in AX while the
    // upper half 0x1234 stays, and 0x80 fills EAX as 0xffffff80.
    EXPECT_EQ(run_one(h("mov_ax_i8"), s, 0xff).r[0], 0x1234ffffu);
    EXPECT_EQ(run_one(h("mov_eax_i8"), s, 0x80).r[0], 0xffffff80u);
    run_one(h("mov_m16_i8"), s, 0x80, 0x3000, lea("none_none_disp"));
    // A 16-bit store defines two bytes, so the mask leaves the other half of the doubleword out of
    // the check.
    EXPECT_EQ(read32(0x3000) & 0xffff, 0xff80u);
    run_one(h("mov_m32_i8"), s, 0x80, 0x3000, lea("none_none_disp"));
    EXPECT_EQ(read32(0x3000), 0xffffff80u);
}

TEST(OpmillMoves, ConstantMoveKeepsFlagsAndNewStackPointerIsUsed)
{
    guest_state s = zero_state();
    s.flags = ZF | PF;
    s.r[0] = 77;
    // The three steps run as one sequence: EAX is cleared without disturbing ZF and PF, ESP takes
    // 0x2000 from ECX, and the push must already use that value, storing at 0x1ffc.
    chain c(3);
    c.bind(0, h("mov_eax_0"));
    c.bind(1, h("mov_esp_ecx"));
    c.bind(2, h("push_4294967295"));
    s.r[1] = 0x2000;
    guest_state out = run(c, s);
    EXPECT_EQ(out.r[0], 0u);
    EXPECT_EQ(out.flags, ZF | PF);
    EXPECT_EQ(out.r[4], 0x1ffcu);
    EXPECT_EQ(read32(0x1ffc), 0xffffffffu);
}

TEST(OpmillMoves, AddressLoadNeverTouchesMemory)
{
    guest_state s = zero_state();
    s.r[1] = 0x70000000; // far outside the committed window
    s.flags = CF | SF;
    // ECX + ECX*8 is nine times ECX and wraps at 32 bits: 0x70000000 * 9 leaves 0xf0000000, and
    // the displacement makes 0xf0012345. The flags must come through untouched.
    guest_state out = run_one(h("lea_eax_m"), s, 0, 0x12345, lea("ecx_ecx_x8_disp"));
    EXPECT_EQ(out.r[0], 0x70000000u * 9 + 0x12345);
    EXPECT_EQ(out.flags, CF | SF);
    const void* t = symbol("x86inst_table_lea_ecx_m_disp");
    s.r[1] = 100;
    // The specialised variant is picked from a table by addressing mode. The other registers are
    // zero, so ECX and the displacement give 100 + 4.
    EXPECT_EQ(run_one(mode_routine(t, 66), s, 0, 4).r[1], 104u);
}

TEST(OpmillWiden, HighByteSourcesAndAccumulatorForms)
{
    guest_state s = zero_state();
    s.r[0] = 0xabcd8000;
    // AH is 0x80, so its sign bit fills the upper byte of AX, giving 0xff80, and 0xabcd above it
    // is kept.
    EXPECT_EQ(run_one(h("movsx_ax_ah"), s).r[0], 0xabcdff80u);
    s.r[0] = 0xabcd8012;
    EXPECT_EQ(run_one(h("movzx_eax_ah"), s).r[0], 0x80u);
    s.r[3] = 0x00007f00;
    s.r[4] = 0x12345678;
    // ESP acts as an ordinary destination here. Both runs start from the same s, so the second
    // still finds 0x5678 in SP after the first produced 0x7f.
    EXPECT_EQ(run_one(h("movsx_esp_bh"), s).r[4], 0x7fu);
    EXPECT_EQ(run_one(h("movzx_esp_sp"), s).r[4], 0x5678u);
    s.r[0] = 0x8000;
    s.r[2] = 0x12340000;
    // CWD copies the sign of AX through DX and keeps the upper half of EDX. CDQ below replaces all
    // of EDX, so a positive EAX wipes out 0x5555.
    EXPECT_EQ(run_one(h("cwd"), s).r[2], 0x1234ffffu);
    s.r[0] = 0x7fffffff;
    s.r[2] = 0x5555;
    EXPECT_EQ(run_one(h("cdq"), s).r[2], 0u);
    s.r[0] = 0x44332211;
    EXPECT_EQ(run_one(h("bswap_eax"), s).r[0], 0x11223344u);
    write32(0x3000, 0x80);
    s.r[1] = 0xaaaa0000;
    // The same byte 0x80 is widened both ways into CX: 0xff80 with sign and 0x0080 without, each
    // under the untouched 0xaaaa.
    EXPECT_EQ(run_one(h("movsx_cx_m8"), s, 0, 0x3000, lea("none_none_disp")).r[1], 0xaaaaff80u);
    EXPECT_EQ(run_one(h("movzx_cx_m8"), s, 0, 0x3000, lea("none_none_disp")).r[1], 0xaaaa0080u);
}

TEST(OpmillExchange, HighByteWithMemoryAndRegisterPairs)
{
    // XCHG with a memory operand locks the bus whether or not the prefix is present, so both
    // spellings must give the same result: 0x12 and 0x34 change places and the neighbouring bytes
    // stay.
    for (const char* name : {"xchg_m8_ah", "lock_xchg_m8_ah"}) {
        guest_state s = zero_state();
        s.r[0] = 0xaabb12cc;
        write32(0x3000, 0x99999934);
        guest_state out = run_one(h(name), s, 0, 0x3000, lea("none_none_disp"));
        EXPECT_EQ(out.r[0], 0xaabb34ccu) << name;
        EXPECT_EQ(read32(0x3000), 0x99999912u) << name;
    }
    guest_state s = zero_state();
    s.r[0] = 0x11223344;
    EXPECT_EQ(run_one(h("xchg_ah_al"), s).r[0], 0x11224433u);
    // Exchanging a register with itself must leave the complete state equal, flags and vectors
    // included.
    EXPECT_EQ(run_one(h("xchg_ax_ax"), s), s);
    EXPECT_EQ(run_one(h("xchg_eax_eax"), s), s);
    s.r[4] = 0x1000;
    // ESP is swapped as plain data; its new value 0x11223344 is not used as an address.
    guest_state out = run_one(h("xchg_esp_eax"), s);
    EXPECT_EQ(out.r[4], 0x11223344u);
    EXPECT_EQ(out.r[0], 0x1000u);
}

// Two threads exchange with one doubleword without LOCK: no value is lost or duplicated.
TEST(OpmillExchange, PlainExchangeWithMemoryIsAtomic)
{
    constexpr int per_thread = 20000;
    write32(0x5000, 0);
    // Each thread builds its own chain and shares just the doubleword at 0x5000. The tag keeps the
    // two number ranges apart, since i stays far below 0x10000000, so a value identifies its
    // writer and iteration.
    auto worker = [&](uint32_t tag, std::vector<uint32_t>* seen) {
        chain c(1);
        c.bind(0, h("xchg_m32_eax"), 0, 0x5000, lea("none_none_disp"));
        for (int i = 1; i <= per_thread; ++i) {
            guest_state s = zero_state();
            s.r[0] = tag | static_cast<uint32_t>(i);
            seen->push_back(run(c, s).r[0]);
        }
    };
    std::vector<uint32_t> a, b;
    std::thread ta(worker, 0x10000000u, &a), tb(worker, 0x20000000u, &b);
    ta.join();
    tb.join();
    std::vector<uint32_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    // The last value written was handed back to nobody, so it is read from memory. Together with
    // the initial 0, the values seen must then equal the values written: 40001 in total. A lost
    // exchange would leave one value missing and another doubled.
    all.push_back(read32(0x5000));
    std::sort(all.begin(), all.end());
    std::vector<uint32_t> want = {0};
    for (uint32_t tag : {0x10000000u, 0x20000000u})
        for (int i = 1; i <= per_thread; ++i)
            want.push_back(tag | static_cast<uint32_t>(i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(all, want);
}

TEST(OpmillStack, PushAndPopOfTheStackPointer)
{
    guest_state s = zero_state();
    s.r[4] = 0x8000;
    // PUSH ESP stores the value from before the decrement: 0x8000 lands at 0x7ffc, not 0x7ffc
    // itself.
    guest_state out = run_one(h("push_esp"), s);
    EXPECT_EQ(out.r[4], 0x7ffcu);
    EXPECT_EQ(read32(0x7ffc), 0x8000u);
    write32(0x8000, 0x1234);
    // The loaded value replaces ESP after the increment, so the result is 0x1234 and not 0x8004 or
    // 0x1238.
    EXPECT_EQ(run_one(h("pop_esp"), s).r[4], 0x1234u);
    s.r[4] = 0x8000;
    // The byte 0x80 is sign-extended and pushed as a full doubleword, which is why ESP drops by
    // four.
    EXPECT_EQ(run_one(h("push_i8"), s, 0x80).r[4], 0x7ffcu);
    EXPECT_EQ(read32(0x7ffc), 0xffffff80u);
}

TEST(OpmillStack, PopToMemoryAddressedByTheStackPointer)
{
    const void* t0 = symbol("x86inst_table_pop_m32_0");
    const void* td = symbol("x86inst_table_pop_m32_disp");
    // Path 0 joins the generic handler to a separate address routine; path 1 takes the table
    // variant for addressing mode 165. Both must agree on when ESP is incremented.
    for (int path = 0; path < 2; ++path) {
        guest_state s = zero_state();
        s.r[4] = 0x8000;
        write32(0x8000, 0xabcd0001);
        write32(0x8004, 0);
        // [ESP]: the address uses the incremented ESP, so the value lands on the new top.
        guest_state out = path ? run_one(mode_routine(t0, 165), s) : run_one(h("pop_m32"), s, 0, 0, lea("esp_none_0"));
        EXPECT_EQ(out.r[4], 0x8004u);
        EXPECT_EQ(read32(0x8004), 0xabcd0001u);
        // [ESP + 4]: 8 above the ESP the instruction found.
        write32(0x8008, 0);
        // The run starts from s again, with ESP at 0x8000. The increment gives 0x8004 and the
        // displacement 4 brings the address to 0x8008.
        out = path ? run_one(mode_routine(td, 165), s, 0, 4) : run_one(h("pop_m32"), s, 0, 4, lea("esp_none_disp"));
        EXPECT_EQ(read32(0x8008), 0xabcd0001u);
    }
    guest_state s = zero_state();
    s.r[4] = 0x8000;
    write32(0x8000, 0x600d);
    // PUSH differs from POP: its source address uses ESP before the decrement, so [ESP] reads
    // 0x8000 and the copy goes to 0x7ffc.
    guest_state out = run_one(h("push_m32"), s, 0, 0, lea("esp_none_0"));
    EXPECT_EQ(out.r[4], 0x7ffcu);
    EXPECT_EQ(read32(0x7ffc), 0x600du);
}

TEST(OpmillStack, PushadPopadRoundTripIgnoresStoredStackPointer)
{
    // A fixed seed makes the random registers the same in each run; ESP is then replaced by an
    // address whose surroundings the test knows.
    std::mt19937 rng(9);
    guest_state s = random_state(rng);
    s.r[4] = 0x9000;
    chain c(3);
    c.bind(0, h("pushad"));
    // PUSHAD stores EAX first, at 0x9000 - 4, and EDI last, at 0x9000 - 32, which puts ESP fifth,
    // at 0x9000 - 20. That slot is zeroed, so a POPAD that loaded it would end with ESP at 0
    // instead of 0x9000. The move leaves flags alone, so whole states can be compared.
    c.bind(1, h("mov_m32_0"), 0, 0x9000 - 20, lea("none_none_disp")); // the ESP image
    c.bind(2, h("popad"));
    EXPECT_EQ(run(c, s), s);
    EXPECT_EQ(read32(0x9000 - 4), s.r[0]);
    EXPECT_EQ(read32(0x9000 - 32), s.r[7]);
}

TEST(OpmillCmov, ConditionsAndWidths)
{
    guest_state s = zero_state();
    s.r[0] = 0x11112222;
    s.r[1] = 0x33334444;
    s.flags = SF | OF;
    // "Less" means SF differs from OF. With both set they are equal and EAX is kept; with SF alone
    // the move happens. "Less or equal" also accepts ZF.
    EXPECT_EQ(run_one(h("cmovl_eax_ecx"), s).r[0], 0x11112222u);
    s.flags = SF;
    EXPECT_EQ(run_one(h("cmovl_eax_ecx"), s).r[0], 0x33334444u);
    s.flags = ZF | SF;
    EXPECT_EQ(run_one(h("cmovle_eax_ecx"), s).r[0], 0x33334444u);
    s.flags = PF;
    EXPECT_EQ(run_one(h("cmovp_eax_ecx"), s).r[0], 0x33334444u);
    s.flags = ZF;
    // The 16-bit form replaces AX and leaves 0x1111 above it.
    EXPECT_EQ(run_one(h("cmove_ax_cx"), s).r[0], 0x11114444u);
    // Memory forms read their operand even when the condition is false.
    s.flags = 0;
    write32(0x3000, 0x77);
    EXPECT_EQ(run_one(h("cmove_eax_m32"), s, 0, 0x3000, lea("none_none_disp")).r[0], 0x11112222u);
    // Two conditional moves after one comparison see the same flags.
    s.flags = CF;
    chain c(2);
    c.bind(0, h("cmovb_edx_ecx"));
    c.bind(1, h("cmovb_ebx_eax"));
    // The first move must hand CF on unchanged, or the second would test something else. EDX
    // receives ECX and EBX receives EAX, and CF is still set at the end.
    guest_state out = run(c, s);
    EXPECT_EQ(out.r[2], 0x33334444u);
    EXPECT_EQ(out.r[3], 0x11112222u);
    EXPECT_EQ(out.flags, CF);
}

TEST(OpmillSse, MovesClearUpperLanesAndKeepSignallingNans)
{
    std::mt19937 rng(10);
    // Random vector contents give the cleared lanes something to clear; from a zero state the lane
    // check below would prove nothing.
    guest_state s = random_state(rng);
    s.r[0] = 0xdeadbeef;
    guest_state out = run_one(h("movd_xmm3_eax"), s);
    uint32_t lanes[4];
    std::memcpy(lanes, out.xmm[3], 16);
    EXPECT_EQ(lanes[0], 0xdeadbeefu);
    EXPECT_EQ(lanes[1] | lanes[2] | lanes[3], 0u);
    // A signalling NaN has its exponent bits all set and the top fraction bit clear. Arithmetic or
    // a conversion would turn it into 0x7ff8000000000001 and raise the invalid flag in MXCSR, so
    // an exact copy and 0x1f80 together show a pure move.
    const uint64_t snan = 0x7ff0000000000001ull;
    std::memcpy(guest_base() + 0x3000, &snan, 8);
    chain c(2);
    c.bind(0, h("movsd_xmm0_m64"), 0, 0x3000, lea("none_none_disp"));
    c.bind(1, h("movsd_m64_xmm0"), 0, 0x3010, lea("none_none_disp"));
    out = run(c, s);
    uint64_t back;
    std::memcpy(&back, guest_base() + 0x3010, 8);
    EXPECT_EQ(back, snan);
    EXPECT_EQ(out.mxcsr, 0x1f80u);
    uint64_t hi;
    std::memcpy(&hi, out.xmm[0] + 8, 8);
    // Loading a double from memory zeroes the upper half of the register, unlike a
    // register-to-register MOVSD.
    EXPECT_EQ(hi, 0u);
}

} // namespace
} // namespace opmill_test

namespace opmill_test {
namespace {

// The auxiliary carry: a carry or borrow between bits 3 and 4.
constexpr uint32_t AF = 0x10;

TEST(OpmillArithmetic, WorkedAdditionsAndSubtractions)
{
    guest_state s = zero_state();
    s.r[0] = 0x123456ff;
    // 0xff + 0x01 wraps AL to zero with carries out of bit 3 and bit 7, and neither reaches bit 8
    // of EAX. The operand's upper bits must be ignored.
    guest_state out = run_one(h("add_al_i8"), s, 0xffffff01);
    EXPECT_EQ(out.r[0], 0x12345600u);
    EXPECT_EQ(out.flags, CF | ZF | AF | PF);
    s.r[0] = 0x12345600;
    // 0x00 - 1 borrows into 0xff. Eight set bits are an even number, hence PF.
    out = run_one(h("sub_al_i8"), s, 1);
    EXPECT_EQ(out.r[0], 0x123456ffu);
    EXPECT_EQ(out.flags, CF | SF | AF | PF);
    s.r[0] = 0x7fffffff;
    out = run_one(h("add_eax_i32"), s, 1);
    EXPECT_EQ(out.r[0], 0x80000000u);
    // 0x7fffffff + 1 overflows as a signed sum but carries nothing out of bit 31, so OF and SF
    // appear without CF.
    EXPECT_EQ(out.flags & (OF | SF | CF), OF | SF);
    s.r[4] = 0xfffffffc;
    out = run_one(h("add_esp_4"), s);
    EXPECT_EQ(out.r[4], 0u);
    // The form with a built-in 4 must set the same flags as the one that reads its immediate.
    // 0xfffffffc + 4 wraps to zero, giving CF and ZF.
    EXPECT_EQ(out.flags, run_one(h("add_esp_i8"), s, 4).flags);
    EXPECT_EQ(out.flags & (CF | ZF), CF | ZF);
    s.r[4] = 0x00010000;
    // SP is 0x0000, so the subtraction borrows and wraps to 0xffff, while the 0x0001 above it must
    // not absorb the borrow.
    out = run_one(h("sub_sp_i8"), s, 1);
    EXPECT_EQ(out.r[4], 0x0001ffffu);
    EXPECT_EQ(out.flags & CF, CF);
    s.r[0] = 0x1156ff00;
    s.r[3] = 0x00000000;
    out = run_one(h("add_m8_ah"), s, 0, 0x3000, lea("none_none_disp"));
    EXPECT_EQ(out.r[0], 0x1156ff00u);
    s.r[0] = 0x00005600;
    EXPECT_EQ(run_one(h("add_ah_i8"), s, 0x01).r[0], 0x00005700u);
}

// ADD then ADC over two doublewords: the carry crosses a table variant and a generic
// memory form unchanged.
TEST(OpmillArithmetic, CarryCrossesMemoryForms)
{
    for (bool table : {false, true}) {
        write32(0x3000, 0xffffffff);
        write32(0x3004, 0x00000001);
        guest_state s = zero_state();
        s.r[0] = 1;
        s.r[2] = 0x10;
        s.r[6] = 0x3000;
        chain c(2);
        if (table) {
            c.bind(0, mode_routine(symbol("x86inst_table_add_eax_m32_0"), 231));
            c.bind(1, mode_routine(symbol("x86inst_table_adc_edx_m32_disp"), 231), 0, 4);
        } else {
            c.bind(0, h("add_eax_m32"), 0, 0, lea("esi_none_0"));
            c.bind(1, h("adc_edx_m32"), 0, 4, lea("esi_none_disp"));
        }
        // 0xffffffff + 1 leaves 0 and a carry, so the second sum is 0x10 + 1 + 1 = 0x12. A carry
        // lost between the two handlers would show as 0x11.
        guest_state out = run(c, s);
        EXPECT_EQ(out.r[0], 0u);
        EXPECT_EQ(out.r[2], 0x12u);
    }
}

// A carry left by one run is still there when the next run starts.
TEST(OpmillArithmetic, CarrySurvivesLeavingThreadedCode)
{
    guest_state s = zero_state();
    s.r[0] = 0xffffffff;
    s.r[1] = 1;
    guest_state mid = run_one(h("add_eax_ecx"), s);
    EXPECT_EQ(mid.flags & CF, CF);
    // The whole state from the first run, flags included, becomes the input of the second. EDX and
    // EBX are zero, so the result 1 is the carry itself.
    guest_state out = run_one(h("adc_edx_ebx"), mid);
    EXPECT_EQ(out.r[2], 1u);
}

TEST(OpmillArithmetic, LogicOnHighBytesAndWords)
{
    guest_state s = zero_state();
    s.r[0] = 0x00005678;
    // 0x80 widens to 0xff80, and 0x5678 & 0xff80 is 0x5600. Parity looks at the low byte alone,
    // which is zero and therefore even.
    guest_state out = run_one(h("and_ax_i8"), s, 0x80);
    EXPECT_EQ(out.r[0], 0x00005600u);
    EXPECT_EQ(out.flags & PF, PF);
    s.r[0] = 0x0000cc00;
    EXPECT_EQ(run_one(h("and_ah_i8"), s, 0x0f).r[0], 0x00000c00u);
    s.r[0] = 0x12345678;
    s.flags = CF | OF | SF;
    out = run_one(h("xor_eax_eax"), s);
    EXPECT_EQ(out.r[0], 0u);
    // The logic instructions clear CF and OF and set the rest from the result. AF is undefined
    // after them, so the mask leaves it out.
    EXPECT_EQ(out.flags & (ZF | PF | SF | CF | OF), ZF | PF);
}

TEST(OpmillArithmetic, LockedAdditionsFromTwoThreadsAllCount)
{
    constexpr int per_thread = 20000;
    write32(0x6000, 0);
    auto worker = [&] {
        chain c(1);
        // The immediate 1 is added under LOCK. Without it, two threads could read the same old
        // count and one increment would vanish from the total of 40000.
        c.bind(0, h("lock_add_m32_i8"), 1, 0x6000, lea("none_none_disp"));
        for (int i = 0; i < per_thread; ++i)
            run(c, zero_state());
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(read32(0x6000), 2u * per_thread);
}

} // namespace
} // namespace opmill_test

namespace opmill_test {
namespace {

TEST(OpmillCompare, WorkedComparisons)
{
    guest_state s = zero_state();
    s.r[0] = 0xaa5556cc;
    guest_state out = run_one(h("cmp_ah_i8"), s, 0x56);
    EXPECT_EQ(out.r[0], 0xaa5556ccu);
    // Equal bytes subtract to zero: ZF without a borrow. A comparison must also leave its operand
    // alone, which the check on EAX covers.
    EXPECT_EQ(out.flags & (ZF | CF), ZF);
    s.r[3] = 0x1234f0aa;
    out = run_one(h("test_bh_i8"), s, 0x0f);
    EXPECT_EQ(out.r[3], 0x1234f0aau);
    EXPECT_EQ(out.flags & (ZF | PF | SF | CF | OF), ZF | PF);
    s.r[0] = 1;
    write32(0x3000, 2);
    // 1 - 2 borrows and is negative. With the operands swapped, 2 - 1 sets none of the three
    // flags, so the pair shows that operand order is respected.
    out = run_one(h("cmp_eax_m32"), s, 0, 0x3000, lea("none_none_disp"));
    EXPECT_EQ(out.flags & (CF | SF | ZF), CF | SF);
    out = run_one(h("cmp_m32_eax"), s, 0, 0x3000, lea("none_none_disp"));
    EXPECT_EQ(out.flags & (CF | SF | ZF), 0u);
    EXPECT_EQ(read32(0x3000), 2u);
    for (uint32_t ecx : {0xffffffffu, 0u, 5u}) {
        s.r[1] = ecx;
        // Nothing is above 0xffffffff unsigned, so a value is either equal, giving ZF, or below,
        // giving CF. For 5 the difference wraps to 6 with a borrow.
        EXPECT_EQ(run_one(h("cmp_ecx_4294967295"), s).flags & (ZF | CF), ecx == 0xffffffff ? ZF : CF);
    }
    s.r[1] = 0x80000000;
    // 0x80000000 - 1 is 0x7fffffff: the sign flips, so OF is set, while SF and CF stay clear.
    EXPECT_EQ(run_one(h("cmp_ecx_1"), s).flags & (OF | SF | CF), OF);
    s.r[1] = 0xff;
    // 256 and 255 do not fit a sign-extended byte. Cut to eight bits, 256 would compare as 0 and
    // 255 as -1, and both expectations would fail.
    EXPECT_EQ(run_one(h("cmp_ecx_256"), s).flags & (CF | SF), CF | SF);
    s.r[1] = 0x100;
    EXPECT_EQ(run_one(h("cmp_ecx_255"), s).flags & (CF | ZF), 0u);
    s.flags = CF;
    s.r[0] = 0;
    EXPECT_EQ(run_one(h("test_eax_eax"), s).flags & (CF | ZF), ZF);
}

} // namespace
} // namespace opmill_test

namespace opmill_test {
namespace {

TEST(OpmillOneOperand, CarryKeptAndHighBytes)
{
    guest_state s = zero_state();
    s.flags = CF;
    s.r[0] = 0x1234ff78;
    // 0xff + 1 wraps within AH and does not reach bit 16. INC leaves CF alone, so the CF seen
    // afterwards is the one put in, while ZF and AF come from the result.
    guest_state out = run_one(h("inc_ah"), s);
    EXPECT_EQ(out.r[0], 0x12340078u);
    EXPECT_EQ(out.flags & (CF | ZF | AF), CF | ZF | AF);
    s.r[4] = 0x1ffff;
    EXPECT_EQ(run_one(h("inc_sp"), s).r[4], 0x10000u);
    s.r[0] = 0x80;
    // 0x80 is -128, whose negation does not fit a byte: the value stays and OF is set. CF is set
    // because the operand was not zero.
    out = run_one(h("neg_al"), s);
    EXPECT_EQ(out.r[0], 0x80u);
    EXPECT_EQ(out.flags & (CF | OF), CF | OF);
    s.flags = ZF | SF;
    EXPECT_EQ(run_one(h("not_eax"), s).flags, ZF | SF);
}

TEST(OpmillExchangeAdd, WorkedCases)
{
    guest_state s = zero_state();
    s.r[0] = 0x40000000;
    // With one register in both roles the sum must win over the old value: 0x40000000 doubled is
    // 0x80000000, a signed overflow without a carry.
    guest_state out = run_one(h("xadd_eax_eax"), s);
    EXPECT_EQ(out.r[0], 0x80000000u);
    EXPECT_EQ(out.flags & (SF | OF | CF | ZF | PF), SF | OF | PF);
    s.r[0] = 0x11220500;
    write32(0x3000, 0xfe);
    // 0xfe + 0x05 is 0x103, so memory keeps 0x03 and AH receives the old 0xfe.
    out = run_one(h("lock_xadd_m8_ah"), s, 0, 0x3000, lea("none_none_disp"));
    EXPECT_EQ(read32(0x3000), 0x03u);
    EXPECT_EQ(out.r[0], 0x1122fe00u);
    s.r[0] = 0x00000201;
    // Memory still holds 0x03 from the step above and AL is 0x01, so the comparison fails: AL is
    // loaded with 0x03, AH is not stored, and ZF is clear.
    out = run_one(h("cmpxchg_m8_ah"), s, 0, 0x3000, lea("none_none_disp"));
    EXPECT_EQ(out.r[0], 0x00000203u);
    EXPECT_EQ(read32(0x3000), 0x03u);
    EXPECT_EQ(out.flags & ZF, 0u);
    s.r[0] = 7;
    s.r[1] = 7;
    out = run_one(h("cmpxchg_ecx_eax"), s);
    EXPECT_EQ(out.flags & (ZF | CF), ZF);
}

// A counter on LOCK XADD: two threads, every value handed back distinct.
TEST(OpmillExchangeAdd, LockedCounterAcrossThreads)
{
    constexpr int per_thread = 20000;
    write32(0x7000, 0);
    auto worker = [&](std::vector<uint32_t>* got) {
        chain c(1);
        c.bind(0, h("lock_xadd_m32_ecx"), 0, 0x7000, lea("none_none_disp"));
        for (int i = 0; i < per_thread; ++i) {
            guest_state s = zero_state();
            // XADD overwrites ECX with the old counter, so the increment of 1 has to be set again
            // before each run.
            s.r[1] = 1;
            got->push_back(run(c, s).r[1]);
        }
    };
    std::vector<uint32_t> a, b;
    std::thread ta(worker, &a), tb(worker, &b);
    ta.join();
    tb.join();
    EXPECT_EQ(read32(0x7000), 2u * per_thread);
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    // After sorting, equal values would be neighbours; finding none means that no two additions
    // saw the same old counter.
    EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
}

} // namespace
} // namespace opmill_test

namespace opmill_test {
namespace {

TEST(OpmillRotate, CountPassesThroughClAndIsMasked)
{
    guest_state s = zero_state();
    s.r[0] = 0x81;
    s.r[1] = 0x12345677;
    // Eight steps bring a byte back to itself, yet the count is not zero, so CF still receives the
    // last bit rotated round.
    guest_state out = run_one(h("rol_al_i8"), s, 8);
    EXPECT_EQ(out.r[0], 0x81u);
    EXPECT_EQ(out.flags & CF, CF);
    EXPECT_EQ(out.r[1], 0x12345677u); // CL restored
    // The count is taken modulo 32, so all four values mean zero, which must leave both the
    // operand and the flags unchanged.
    for (uint32_t count : {0u, 32u, 64u, 0xe0u}) {
        s.flags = ZF;
        out = run_one(h("rol_eax_i8"), s, count);
        EXPECT_EQ(out.r[0], 0x81u);
        EXPECT_EQ(out.flags, ZF);
    }
    s.r[1] = 0x81;
    // CL is the operand here as well as the register that carries the count: 0x81 rotated by 4 is
    // 0x18, and restoring the old CL must not overwrite it.
    EXPECT_EQ(run_one(h("rol_cl_i8"), s, 4).r[1], 0x18u);
    s.r[1] = 0xaaaa8001;
    s.flags = 0;
    // CF joins the rotation as a 17th bit: 0x8001 shifts its top bit out to CF and takes in the
    // old 0, giving 0x0002. OF is the new top bit XOR CF, here 0 XOR 1.
    out = run_one(h("rcl_cx_i8"), s, 1);
    EXPECT_EQ(out.r[1], 0xaaaa0002u);
    EXPECT_EQ(out.flags & (CF | OF), CF | OF);
    s.r[0] = 0x80000000;
    EXPECT_EQ(run_one(h("rol_eax_1"), s).r[0], 1u);
    EXPECT_EQ(run_one(h("ror_eax_31"), s).r[0], 1u);
    s.r[0] = 0x5a;
    s.flags = CF;
    // CF and AL form nine bits, 1 01011010. Eight steps left equal one step right, which gives 0
    // 10101101: AL 0xad and CF clear.
    out = run_one(h("rcl_al_i8"), s, 8);
    EXPECT_EQ(out.r[0], 0xadu);
    EXPECT_EQ(out.flags & CF, 0u);
}

} // namespace
} // namespace opmill_test

namespace opmill_test {
namespace {

constexpr uint32_t DF_BIT = 0x400, ID_BIT = 0x200000;

TEST(OpmillFlagRegister, PushAndPopImages)
{
    guest_state s = zero_state();
    s.r[4] = 0x8000;
    s.flags = ZF | PF;
    guest_state out = run_one(h("pushfd"), s);
    EXPECT_EQ(out.r[4], 0x7ffcu);
    // ZF and PF make 0x44; the pushed image adds bit 1 and the interrupt flag, 0x202, for 0x246.
    EXPECT_EQ(read32(0x7ffc), 0x246u);
    write32(0x7ff8, 0xaaaaaaaa);
    s.r[4] = 0x7ffc;
    out = run_one(h("pushf"), s);
    EXPECT_EQ(out.r[4], 0x7ffau);
    // The 16-bit push writes two bytes at 0x7ffa, the upper half of this doubleword; the filler
    // below them must remain.
    EXPECT_EQ(read32(0x7ff8), 0x0246aaaau);
    // System bits in a popped image stay out of RFLAGS; ID comes back on the next push.
    write32(0x8000, 0x100 | 0x40000 | ID_BIT | CF);
    s.r[4] = 0x8000;
    chain c(2);
    c.bind(0, h("popfd"));
    c.bind(1, h("pushfd"));
    alignas(64) cpu_context ctx;
    // POPFD moves ESP to 0x8004 and PUSHFD returns it to 0x8000, so the new image overwrites the
    // one that was popped. The context is passed in so that its stored flags can be checked too.
    out = run(c, s, 0, &ctx);
    EXPECT_EQ(read32(0x8000), ID_BIT | CF | 0x202);
    EXPECT_EQ(ctx.eflags & (0x100 | 0x40000), 0u);
    write32(0x8000, 2);
    s.flags = ID_BIT | CF | DF_BIT | ZF;
    // A 16-bit pop replaces just the low half of the flags: CF, ZF and DF are cleared by the
    // image, while ID, at bit 21, is kept.
    EXPECT_EQ(run_one(h("popf"), s).flags, ID_BIT);
    s.r[0] = 0x1234d500;
    s.flags = OF;
    // AH is 0xd5, which sets SF, ZF, AF, PF and CF. OF lies outside that byte and must keep its
    // old value.
    EXPECT_EQ(run_one(h("sahf"), s).flags, OF | SF | ZF | AF | PF | CF);
    s.flags = 0;
    chain d(2);
    d.bind(0, h("stc"));
    d.bind(1, h("lahf"));
    // LAHF reads CF plus bit 1, which is fixed at one, so AH becomes 0x03.
    EXPECT_EQ(run(d, s).r[0], 0x12340300u);
}

} // namespace
} // namespace opmill_test

namespace opmill_test {
namespace {

TEST(OpmillMultiplyDivide, WorkedCases)
{
    guest_state s = zero_state();
    s.r[0] = 0xabcd2010;
    // AL 0x10 times AH 0x20 is 0x0200. AH is both a factor and the upper half of the product;
    // being nonzero afterwards, it sets CF and OF.
    guest_state out = run_one(h("mul_ah"), s);
    EXPECT_EQ(out.r[0], 0xabcd0200u);
    EXPECT_EQ(out.flags & (CF | OF), CF | OF);
    s.r[0] = 0x1234;
    s.r[2] = 2;
    out = run_one(h("mul_dx"), s);
    EXPECT_EQ(out.r[0], 0x2468u);
    EXPECT_EQ(out.r[2], 0u);
    s.r[0] = 0xffffffff;
    out = run_one(h("mul_eax"), s);
    EXPECT_EQ(out.r[2], 0xfffffffeu);
    EXPECT_EQ(out.r[0], 1u);
    s.r[1] = 2;
    s.r[0] = 0x11110000;
    // 2 * 0x5678 is 0xacf0, too large for a signed 16-bit result, hence CF and OF. The upper half
    // of EAX stays.
    out = run_one(h("imul_ax_cx_i16"), s, 0x5678);
    EXPECT_EQ(out.r[0], 0x1111acf0u);
    EXPECT_EQ(out.flags & (CF | OF), CF | OF);
    write32(0x3000, 3);
    // The immediate 0xfe is -2 after sign extension, and 3 * -2 is -6.
    out = run_one(h("imul_edx_m32_i8"), s, 0xfe, 0x3000, lea("none_none_disp"));
    EXPECT_EQ(out.r[2], static_cast<uint32_t>(-6));
    s.r[0] = 261;
    s.r[1] = 16;
    // 261 is 16 * 16 + 5, so the quotient 0x10 goes to AL and the remainder 0x05 to AH.
    EXPECT_EQ(run_one(h("div_cl"), s).r[0] & 0xffff, 0x0510u);
    s.r[0] = 0xff80;
    s.r[1] = 1;
    // AX 0xff80 is -128. Divided by 1 it gives the lowest quotient a signed byte can hold, with
    // remainder 0.
    EXPECT_EQ(run_one(h("idiv_cl"), s).r[0] & 0xffff, 0x0080u);
    // IDIV by the dividend's own high half, one of the few cases that does not overflow.
    s.r[0] = 0xffff;
    s.r[2] = 0xffff;
    // DX:AX is 0xffffffff, or -1, and DX is also -1, so the quotient is 1 and the remainder 0.
    out = run_one(h("idiv_dx"), s);
    EXPECT_EQ(out.r[0] & 0xffff, 1u);
    EXPECT_EQ(out.r[2] & 0xffff, 0u);
}

} // namespace
} // namespace opmill_test
