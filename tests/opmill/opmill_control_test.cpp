// Branches through hand-made record chains (direct, conditional, loops, the indirect
// dispatcher with hits and misses), string instructions on real buffers against the host's
// own string instructions, LEAVE, and worked cases of the shift, bit and SSE families.
#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "opmill_forms.h"
#include "opmill_harness.h"
#include "vm/codegen/record_table.h"

namespace opmill_test {
namespace {

using ruk::vm::instruction_page;

// Bits at their x86 EFLAGS positions, so they can be combined directly with a state's flags. DF is
// left out of the arithmetic set because it steers string instructions and is not a result.
constexpr uint32_t CF = 0x1, PF = 0x4, AF = 0x10, ZF = 0x40, SF = 0x80, DF = 0x400, OF = 0x800;
constexpr uint32_t arithmetic = CF | PF | AF | ZF | SF | OF;

// Builds the symbol name of an instruction handler: "inc_eax" looks up "x86inst_inc_eax". lea()
// does the same for address routines.
const void* h(const std::string& name) { return symbol("x86inst_" + name); }
const void* lea(const char* name) { return symbol(std::string("x86_lea_") + name); }

// Random registers with DF clear. Tests that need the downward direction set DF themselves.
guest_state base_state(std::mt19937& rng)
{
    guest_state s = random_state(rng);
    s.flags &= ~DF;
    return s;
}

// A process's record table, host side, as the translator keeps it: the flat table whose
// empty slots name its miss record; x86_run takes it from the first entry of a record's
// page directory.
struct record_table {
    // Must stay declared before directory, whose initializer reads slots; members are initialized
    // in declaration order.
    uintptr_t* slots = ruk::vm::record_table_map(symbol("x86_dispatch_miss"));
    instruction_page* directory[1] = {reinterpret_cast<instruction_page*>(slots)};
    record_table() { EXPECT_NE(slots, nullptr); }
    // The destructor unmaps the table, so a copy would unmap it a second time.
    record_table(const record_table&) = delete;
    record_table& operator=(const record_table&) = delete;
    ~record_table() { ruk::vm::record_table_unmap(slots); }
    // Binds guest address eip to a record. The slot has to be made writable first, and it holds
    // the value record_table_value computes for this table, not the plain pointer.
    void enter(uint32_t eip, instruction_record* r)
    {
        ASSERT_TRUE(ruk::vm::record_table_make_writable(slots, eip));
        slots[eip] = ruk::vm::record_table_value(slots, r);
    }
};

// Free-standing records: each is an undefined record of its own eip unless bound.
struct records {
    // Links n records into a chain with eips 0x10000, 0x10100, 0x10200 and so on, so the EIP a run
    // stops at tells which record it reached. The last one has no successor. The vector must not
    // grow afterwards, because next and branch_target point into it.
    explicit records(size_t n, record_table* table = nullptr) : r(n)
    {
        for (size_t i = 0; i < n; ++i) {
            r[i] = instruction_record{};
            r[i].eip = 0x10000 + static_cast<uint32_t>(i) * 0x100;
            r[i].handler = undefined_handler();
            r[i].next = i + 1 < n ? &r[i + 1] : nullptr;
            // Tests that go through the dispatcher pass a table; the direct-branch tests do
            // without one.
            r[i].page_directory = table ? table->directory : nullptr;
        }
    }
    std::vector<instruction_record> r;
};

// Runs from `first`; returns the state and the EIP threaded code left at.
guest_state enter(instruction_record* first, const guest_state& in, uint32_t* eip)
{
    // The run works on this local context, so the caller's input state stays unchanged and can be
    // compared or reused.
    alignas(64) cpu_context ctx;
    to_context(in, &ctx);
    EXPECT_EQ(x86_run()(first, &ctx, guest_base()), nullptr);
    *eip = ctx.eip;
    return from_context(ctx);
}

// Reference for the sixteen condition codes. They come in pairs: cc / 2 picks the test and an odd
// cc negates it. For example, cc 13 ("nl") picks case 6, SF != OF, and negates it to SF == OF.
bool condition(int cc, uint32_t f)
{
    const bool cf = f & CF, zf = f & ZF, sf = f & SF, of = f & OF, pf = f & PF;
    bool v = false;
    switch (cc / 2) {
    case 0: v = of; break;
    case 1: v = cf; break;
    case 2: v = zf; break;
    case 3: v = cf || zf; break;
    case 4: v = sf; break;
    case 5: v = pf; break;
    case 6: v = sf != of; break;
    case 7: v = zf || sf != of; break;
    }
    return cc % 2 ? !v : v;
}

// Indexed by the same cc as condition(), so the order must match its cases.
const char* const cc_names[16] = {"o", "no", "b", "nb", "e", "ne", "be", "nbe", "s", "ns", "p", "np", "l", "nl", "le", "nle"};

TEST(OpmillBranch, ConditionalJumpsTakeTheirTargetOnTheHostFlags)
{
    std::mt19937 rng(1);
    records c(3);
    // Record 0 is the jump, record 1 its fall-through and record 2 its target. The last two stay
    // undefined, so the run stops at whichever one is reached.
    c.r[0].branch_target = &c.r[2];
    for (int cc = 0; cc < 16; ++cc) {
        c.r[0].handler = h(std::string("j") + cc_names[cc] + "_i32");
        // Six bits give 64 flag patterns for each condition. AF and DF share the last bit; no
        // condition reads them, but the state comparison below shows that the jump leaves them
        // alone.
        for (uint32_t flags = 0; flags < 64; ++flags) {
            guest_state s = base_state(rng);
            // every combination of CF, PF, ZF, SF, OF (and AF for good measure)
            s.flags = (flags & 1 ? CF : 0) | (flags & 2 ? PF : 0) | (flags & 4 ? ZF : 0) | (flags & 8 ? SF : 0) |
                      (flags & 16 ? OF : 0) | (flags & 32 ? AF | DF : 0);
            uint32_t eip;
            guest_state out = enter(&c.r[0], s, &eip);
            EXPECT_EQ(eip, condition(cc, s.flags) ? c.r[2].eip : c.r[1].eip) << cc_names[cc] << " " << s.flags;
            EXPECT_EQ(out, s);
        }
    }
}

// Checks that the counter is decremented before it is tested and that no flag changes on the way.
// ECX = 0 wraps to 0xffffffff and so is taken, while ECX = 1 falls through whatever ZF says.
TEST(OpmillBranch, CountedLoopsKeepEveryFlag)
{
    struct row { const char* name; uint32_t ecx, flags; bool taken; uint32_t ecx_after; };
    // The columns are handler, ECX, flags, whether the branch is taken, and ECX afterwards. The
    // jcxz row with 0x10000 has a zero CX but a nonzero ECX and must not be taken, so the full
    // register is what counts.
    const row rows[] = {
        {"loop_i32", 1, 0, false, 0},           {"loop_i32", 0, ZF, true, 0xffffffff},
        {"loop_i32", 5, arithmetic, true, 4},   {"loope_i32", 5, 0, false, 4},
        {"loope_i32", 5, ZF, true, 4},          {"loope_i32", 1, ZF, false, 0},
        {"loopne_i32", 5, ZF, false, 4},        {"loopne_i32", 5, CF | SF, true, 4},
        {"loopne_i32", 1, 0, false, 0},         {"jcxz_i32", 0, arithmetic, true, 0},
        {"jcxz_i32", 0x10000, 0, false, 0x10000}, {"jcxz_i32", 1, ZF, false, 1},
    };
    std::mt19937 rng(2);
    records c(3);
    c.r[0].branch_target = &c.r[2];
    for (const row& r : rows) {
        c.r[0].handler = h(r.name);
        guest_state s = base_state(rng);
        s.r[1] = r.ecx;
        s.flags = r.flags;
        uint32_t eip;
        guest_state out = enter(&c.r[0], s, &eip);
        EXPECT_EQ(eip, r.taken ? c.r[2].eip : c.r[1].eip) << r.name << " ecx=" << r.ecx;
        EXPECT_EQ(out.r[1], r.ecx_after) << r.name;
        EXPECT_EQ(out.flags, r.flags) << r.name;
    }
}

// Records 0 and 1 form a cycle that ends when LOOP brings ECX from 1000 to 0; the run then falls
// through to record 2. INC changes flags every round, but plain LOOP does not read them.
TEST(OpmillBranch, LoopBackToItselfStaysInThreadedCode)
{
    // inc eax; loop back to the inc: 1000 rounds without leaving.
    records c(3);
    c.r[0].handler = h("inc_eax");
    c.r[1].handler = h("loop_i32");
    c.r[1].branch_target = &c.r[0];
    guest_state s{};
    // This MXCSR value masks all SSE exceptions and rounds to nearest. A zero-initialized state
    // would leave the exceptions unmasked.
    s.mxcsr = 0x1f80;
    s.r[1] = 1000;
    uint32_t eip;
    guest_state out = enter(&c.r[0], s, &eip);
    EXPECT_EQ(eip, c.r[2].eip);
    EXPECT_EQ(out.r[0], 1000u);
    EXPECT_EQ(out.r[1], 0u);
}

// The return address has to come from the call's own eip and length, 0x401000 + 5 = 0x401005, and
// not from the eip of the next record, which is deliberately set to something else.
TEST(OpmillBranch, DirectCallPushesTheAddressBehindIt)
{
    std::mt19937 rng(3);
    records c(3);
    c.r[0].handler = h("call_i32");
    c.r[0].eip = 0x401000;
    c.r[0].length = 5;
    c.r[1].eip = 0x401234; // a listed successor that is not the call's own follower
    c.r[0].branch_target = &c.r[2];
    guest_state s = base_state(rng);
    // Register 4 is ESP; the push lands at 0x200000 - 4 = 0x1ffffc.
    s.r[4] = 0x200000;
    uint32_t eip;
    guest_state out = enter(&c.r[0], s, &eip);
    EXPECT_EQ(eip, c.r[2].eip);
    EXPECT_EQ(out.r[4], 0x1ffffcu);
    EXPECT_EQ(read32(0x1ffffc), 0x401005u);
    // With the new ESP carried over, comparing whole states shows that the call changed no other
    // register and no flag.
    s.r[4] = out.r[4];
    EXPECT_EQ(out, s);
    // The same record is rebound to a plain jump. Full equality with the input, ESP included,
    // shows that nothing is pushed.
    c.r[0].handler = h("jmp_i32");
    s.r[4] = 0x200000;
    out = enter(&c.r[0], s, &eip);
    EXPECT_EQ(eip, c.r[2].eip);
    EXPECT_EQ(out, s);
}

// The dispatcher: a target with a record continues there (an inc eax whose follower reports
// where it stopped); a target without one leaves with that target as EIP.
struct dispatch_fixture {
    // The table comes first because the records take the address of its directory while they are
    // constructed.
    record_table table;
    records c{4, &table};
    // The follower's address differs from the known target, so stopping there proves that the
    // target's record ran and was not merely found.
    static constexpr uint32_t known = 0x00415678, follower = 0x00415680;
    dispatch_fixture()
    {
        c.r[2].eip = known;
        c.r[2].handler = h("inc_eax");
        c.r[3].eip = follower;
        // The known target is the one address the constructor enters; a test that needs another
        // hit has to enter it as well.
        table.enter(known, &c.r[2]);
        c.r[0].eip = 0x401000;
        // A length of 2 makes 0x401002 the return address that the call tests expect on the stack.
        c.r[0].length = 2;
    }
};

// Runs CALL and JMP through each register, except CALL ESP, which the next test covers. Of the
// four targets one has a record; 0x00415679 is its direct neighbour and 0x00525678 shares its low
// 16 bits, so a lookup that ignored part of the address would show up as a false hit.
TEST(OpmillDispatch, RegisterTargetsHitAndMiss)
{
    std::mt19937 rng(4);
    const char* const regs[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    for (bool call : {false, true})
        for (int r = 0; r < 8; ++r)
            for (uint32_t target : {dispatch_fixture::known, 0x00415679u, 0x00525678u, 0xbadadd12u}) {
                dispatch_fixture d;
                d.c.r[0].handler = h(std::string(call ? "call_" : "jmp_") + regs[r]);
                guest_state s = base_state(rng);
                s.r[4] = 0x200000;
                // Comes after ESP is set, so for r == 4 the target replaces the stack address.
                s.r[r] = target;
                if (r == 4)
                    s.r[4] = target; // a CALL ESP target is the ESP before the push
                const uint32_t esp = s.r[4];
                const bool hit = target == dispatch_fixture::known;
                guest_state want = s;
                if (call && r == 4) {
                    // only a target inside memory can be pushed to; keep ESP usable
                    continue;
                }
                if (call)
                    want.r[4] = esp - 4;
                // The INC at the target adds one to EAX. When EAX itself holds the target, the
                // expected value is the target plus one, 0x415679.
                if (hit)
                    want.r[0] = (r == 0 ? target : s.r[0]) + 1;
                uint32_t eip;
                guest_state out = enter(&d.c.r[0], s, &eip);
                EXPECT_EQ(eip, hit ? dispatch_fixture::follower : target) << regs[r] << " " << std::hex << target;
                if (hit) {
                    // inc eax sets its flags; compare the rest
                    EXPECT_EQ(out.r[0], want.r[0]);
                    // EAX has been checked and the flags belong to the INC, so both are levelled
                    // before the remaining state is compared in one go.
                    out.flags = want.flags = 0;
                    out.r[0] = want.r[0];
                }
                EXPECT_EQ(out, want) << regs[r] << " " << std::hex << target;
                if (call) {
                    EXPECT_EQ(read32(esp - 4), 0x401002u);
                }
            }
    // A miss in a range without records writes no slot.
    dispatch_fixture d;
    d.c.r[0].handler = h("jmp_ecx");
    guest_state s = base_state(rng);
    s.r[1] = 0x77770000;
    uint32_t eip;
    enter(&d.c.r[0], s, &eip);
    EXPECT_EQ(eip, 0x77770000u);
    // Reads the slot of the missed address itself: it must still be 0 after the dispatcher has
    // looked there.
    EXPECT_EQ(d.table.slots[0x77770000], 0u);
}

TEST(OpmillDispatch, CallThroughTheStackPointerAndMemory)
{
    std::mt19937 rng(5);
    {
        // CALL ESP continues at the old ESP, with the return address at old ESP - 4.
        dispatch_fixture d;
        // Enters the INC record a second time, under the stack address. The slot index decides
        // which target finds it, not the eip stored in the record.
        d.table.enter(0x200000, &d.c.r[2]);
        d.c.r[0].handler = h("call_esp");
        guest_state s = base_state(rng);
        s.r[4] = 0x200000;
        uint32_t eip;
        guest_state out = enter(&d.c.r[0], s, &eip);
        EXPECT_EQ(eip, dispatch_fixture::follower);
        EXPECT_EQ(out.r[4], 0x1ffffcu);
        EXPECT_EQ(read32(0x1ffffc), 0x401002u);
    }
    for (bool call : {false, true}) {
        const std::string name = call ? "call_m32" : "jmp_m32";
        const void* table0 = symbol("x86inst_table_" + name + "_0");
        const void* table_disp = symbol("x86inst_table_" + name + "_disp");
        // Path 0 uses the generic handler with an address routine, path 1 a table handler with a
        // displacement, path 2 a table handler without one, and path 3 a stack-relative operand
        // through the generic handler.
        for (int path = 0; path < 4; ++path) {
            dispatch_fixture d;
            guest_state s = base_state(rng);
            s.r[4] = 0x200000;
            s.r[3] = 0x180000;
            // [EBX + 0x40] (mode EBX, no index) holds the target; [ESP - 4] for the stack case
            write32(0x180040, dispatch_fixture::known);
            // Modes with a base and no index are numbered 33 * (register + 1). EBX is register 3,
            // which gives 132.
            const int mode = 4 * 33;
            switch (path) {
            case 0: d.c.r[0].handler = h(name), d.c.r[0].ea_routine = lea("ebx_none_disp"), d.c.r[0].displacement = 0x40; break;
            case 1: d.c.r[0].handler = mode_routine(table_disp, mode), d.c.r[0].displacement = 0x40; break;
            // This form has no displacement, so EBX itself has to point at the target's address.
            case 2: s.r[3] = 0x180040, d.c.r[0].handler = mode_routine(table0, mode); break;
            default:
                // CALL [ESP - 4]: the target is read before the push overwrites it.
                write32(0x1ffffc, dispatch_fixture::known);
                // The displacement is -4 modulo 2^32, so the operand address is 0x1ffffc, the same
                // dword the CALL pushes its return address to.
                d.c.r[0].handler = h(name), d.c.r[0].ea_routine = lea("esp_none_disp"), d.c.r[0].displacement = 0xfffffffc;
                break;
            }
            uint32_t eip;
            guest_state out = enter(&d.c.r[0], s, &eip);
            EXPECT_EQ(eip, dispatch_fixture::follower) << name << " path " << path;
            // The INC at the target ran exactly once.
            EXPECT_EQ(out.r[0], s.r[0] + 1);
            EXPECT_EQ(out.r[4], call ? 0x1ffffcu : 0x200000u);
            if (call) {
                EXPECT_EQ(read32(0x1ffffc), 0x401002u);
            }
        }
    }
}

// Every table variant and address path of the memory-indirect branches reaches the target
// stored at its address; a CALL whose stack lies in memory also pushes its return address.
TEST(OpmillDispatch, EveryAddressPathOfMemoryTargets)
{
    std::mt19937 rng(55);
    int calls = 0;
    for (const form_row& f : all_forms()) {
        const std::string name = f.name;
        if (name != "jmp_m32" && name != "call_m32")
            continue;
        const void* generic = h(name);
        // Covers every pair of the six address paths and 297 modes. Each pair gets a fresh fixture
        // and operands drawn by prepare().
        for (int path = 0; path < 6; ++path)
            for (int mode = 0; mode < 297; ++mode) {
                dispatch_fixture d;
                prepared p = prepare(f, generic, mode, static_cast<path_kind>(path), rng);
                p.state.flags &= ~DF;
                // The operand address is known once prepare() has returned, so the branch target
                // is stored there afterwards.
                write32(p.ea, dispatch_fixture::known);
                const uint32_t esp = p.state.r[4];
                // A random ESP may point anywhere. A call is run when its push slot starts inside
                // the window and is skipped otherwise; the subtraction is unsigned, so an ESP
                // below 4 wraps to a high address before the range test.
                const bool pushes = name == "call_m32" && esp - 4 >= window_low && esp - 4 < window_high;
                if (name == "call_m32" && !pushes)
                    continue;
                d.c.r[0].handler = p.handler;
                d.c.r[0].ea_routine = p.routine;
                d.c.r[0].displacement = p.disp;
                alignas(64) cpu_context ctx;
                to_context(p.state, &ctx);
                // enter() takes no FS base, which is why this test fills the context and calls
                // x86_run itself.
                ctx.fs_base = p.fs;
                ASSERT_EQ(x86_run()(&d.c.r[0], &ctx, guest_base()), nullptr);
                ASSERT_EQ(ctx.eip, dispatch_fixture::follower) << name << " path " << path << " mode " << mode;
                ASSERT_EQ(ctx.eax, p.state.r[0] + 1);
                if (pushes) {
                    ASSERT_EQ(ctx.esp, esp - 4);
                    ASSERT_EQ(read32(esp - 4), 0x401002u);
                    ++calls;
                }
            }
    }
    // Guards against a run in which every CALL was skipped and the push checks proved nothing.
    EXPECT_GT(calls, 0);
}

TEST(OpmillDispatch, ReturnsAndTheReturnSentinel)
{
    std::mt19937 rng(6);
    // The operand of RET is an unsigned 16-bit count. With 0xfff0, ESP must end at 0x200004 +
    // 0xfff0 = 0x20fff4; sign extension would give 0x1ffff4 instead.
    for (uint32_t extra : {0u, 8u, 0xfff0u}) {
        for (uint32_t target : {dispatch_fixture::known, 0xbadadd12u}) {
            dispatch_fixture d;
            d.c.r[0].handler = h(extra ? "ret_i16" : "ret");
            // The upper half is filled with junk to show that it does not reach ESP.
            d.c.r[0].immediate = extra | 0xabcd0000; // only the low 16 bits count
            guest_state s = base_state(rng);
            s.r[4] = 0x200000;
            write32(0x200000, target);
            uint32_t eip;
            guest_state out = enter(&d.c.r[0], s, &eip);
            const bool hit = target == dispatch_fixture::known;
            EXPECT_EQ(eip, hit ? dispatch_fixture::follower : target);
            EXPECT_EQ(out.r[4], 0x200004u + extra);
            // On a hit the INC changes EAX and the flags, so they can be compared with the input
            // just for a miss.
            if (!hit) {
                // a miss keeps EAX and all flags
                EXPECT_EQ(out.r[0], s.r[0]);
                EXPECT_EQ(out.flags, s.flags);
            }
        }
    }
}

TEST(OpmillDispatch, HitKeepsEaxAndFlags)
{
    // The record found is a NOP, so everything the guest sees comes through the dispatcher.
    std::mt19937 rng(7);
    dispatch_fixture d;
    // Rebinding the handler is enough: the table still leads to this record, which now does
    // nothing.
    d.c.r[2].handler = h("nop");
    for (int i = 0; i < 64; ++i) {
        d.c.r[0].handler = h("jmp_edx");
        guest_state s = base_state(rng);
        // DF is drawn too, so the dispatcher must preserve it along with the arithmetic flags.
        s.flags = rng() & (arithmetic | DF);
        s.r[2] = dispatch_fixture::known;
        uint32_t eip;
        guest_state out = enter(&d.c.r[0], s, &eip);
        EXPECT_EQ(eip, dispatch_fixture::follower);
        EXPECT_EQ(out, s);
    }
}

// ---- strings ----------------------------------------------------------------------------

struct string_state {
    // Full 64-bit registers, because the reference instructions run on host pointers.
    uint64_t rsi, rdi, rcx, rax, flags;
};

// The host's own string instruction on host pointers (AT&T names).
#define STRING_REFERENCE(insn)                                                                                      \
    [](string_state& s) {                                                                                           \
        asm volatile("sub $128, %%rsp\n\tpush %[fl]\n\tpopfq\n\t" insn "\n\tpushfq\n\tpop %[fl]\n\tcld\n\tadd $128, %%rsp" \
                     : [fl] "+r"(s.flags), "+S"(s.rsi), "+D"(s.rdi), "+c"(s.rcx), "+a"(s.rax)                       \
                     :                                                                                              \
                     : "memory", "cc");                                                                             \
    }

// Pairs a guest handler with the host instruction that serves as its reference. rep tells whether
// ECX is a repeat count or just a bystander that must survive.
struct string_form {
    const char* name;
    void (*reference)(string_state&);
    bool rep;
};

const string_form string_forms[] = {
    {"movs_m8", STRING_REFERENCE("movsb"), false},        {"movs_m16", STRING_REFERENCE("movsw"), false},
    {"movs_m32", STRING_REFERENCE("movsl"), false},       {"rep_movs_m8", STRING_REFERENCE("rep movsb"), true},
    {"rep_movs_m16", STRING_REFERENCE("rep movsw"), true}, {"rep_movs_m32", STRING_REFERENCE("rep movsl"), true},
    {"cmps_m8", STRING_REFERENCE("cmpsb"), false},        {"cmps_m16", STRING_REFERENCE("cmpsw"), false},
    {"cmps_m32", STRING_REFERENCE("cmpsl"), false},       {"repe_cmps_m8", STRING_REFERENCE("repe cmpsb"), true},
    {"repe_cmps_m16", STRING_REFERENCE("repe cmpsw"), true}, {"repe_cmps_m32", STRING_REFERENCE("repe cmpsl"), true},
    {"repne_cmps_m8", STRING_REFERENCE("repne cmpsb"), true}, {"repne_cmps_m16", STRING_REFERENCE("repne cmpsw"), true},
    {"repne_cmps_m32", STRING_REFERENCE("repne cmpsl"), true}, {"stos_m8", STRING_REFERENCE("stosb"), false},
    {"stos_m16", STRING_REFERENCE("stosw"), false},       {"stos_m32", STRING_REFERENCE("stosl"), false},
    {"rep_stos_m8", STRING_REFERENCE("rep stosb"), true}, {"rep_stos_m16", STRING_REFERENCE("rep stosw"), true},
    {"rep_stos_m32", STRING_REFERENCE("rep stosl"), true}, {"lods_m8", STRING_REFERENCE("lodsb"), false},
    {"lods_m16", STRING_REFERENCE("lodsw"), false},       {"lods_m32", STRING_REFERENCE("lodsl"), false},
    {"rep_lods_m8", STRING_REFERENCE("rep lodsb"), true}, {"rep_lods_m16", STRING_REFERENCE("rep lodsw"), true},
    {"rep_lods_m32", STRING_REFERENCE("rep lodsl"), true}, {"scas_m8", STRING_REFERENCE("scasb"), false},
    {"scas_m16", STRING_REFERENCE("scasw"), false},       {"scas_m32", STRING_REFERENCE("scasl"), false},
    {"repe_scas_m8", STRING_REFERENCE("repe scasb"), true}, {"repe_scas_m16", STRING_REFERENCE("repe scasw"), true},
    {"repe_scas_m32", STRING_REFERENCE("repe scasl"), true}, {"repne_scas_m8", STRING_REFERENCE("repne scasb"), true},
    {"repne_scas_m16", STRING_REFERENCE("repne scasw"), true}, {"repne_scas_m32", STRING_REFERENCE("repne scasl"), true},
};

// Both areas are 0x2000 bytes long and lie well apart, so a move from one to the other does not
// overlap.
constexpr uint32_t source_area = 0x100000, destination_area = 0x140000, area_size = 0x2000;

void fill_areas(std::mt19937& rng, int pattern)
{
    uint8_t* m = guest_base();
    for (uint32_t i = 0; i < area_size; ++i) {
        // pattern 0: random; 1: equal buffers with a few differences; 2: mostly one value
        uint8_t a = static_cast<uint8_t>(rng());
        if (pattern == 2)
            a = rng() % 16 ? 0x5a : a;
        m[source_area + i] = a;
        // Pattern 1 copies the source byte unless the draw is a multiple of 24, which lets
        // repeated compares run for a while before they stop. Pattern 2 copies it every time, and
        // pattern 0 draws an independent byte.
        m[destination_area + i] = pattern == 1 && rng() % 24 ? a : pattern == 2 ? a : static_cast<uint8_t>(rng());
    }
}

// Runs the guest handler, puts the memory back, runs the host instruction on the same bytes, then
// compares registers, flags and memory. Expected values thus come from the processor and not from
// a model written here.
TEST(OpmillString, EveryFormAgainstTheHostInstruction)
{
    std::mt19937 rng(8);
    uint8_t* m = guest_base();
    int runs = 0;
    for (const string_form& f : string_forms)
        for (bool down : {false, true})
            for (uint32_t count : {0u, 1u, 2u, 37u, 300u})
                for (int pattern = 0; pattern < 3; ++pattern) {
                    // Without a repeat prefix the count does not matter, so two rounds are enough.
                    if (!f.rep && count > 1)
                        continue;
                    fill_areas(rng, pattern);
                    guest_state s = base_state(rng);
                    s.flags = (rng() & arithmetic) | (down ? DF : 0);
                    // Starts near the middle of the area, so the longest run, 300 dwords or 1200
                    // bytes, stays inside it in either direction.
                    s.r[6] = source_area + area_size / 2 + (rng() % 8);
                    // Patterns 1 and 2 need the same offset in both areas to line the equal bytes
                    // up. Pattern 0 shifts the destination by up to 7 bytes to vary the alignment.
                    s.r[7] = destination_area + (s.r[6] - source_area) + (pattern == 0 ? rng() % 8 : 0);
                    s.r[1] = f.rep ? count : rng();
                    // Matches the dominant byte 0x5a of pattern 2 at every operand width, so SCAS
                    // sees long runs of equal elements.
                    s.r[0] = pattern == 2 ? 0x5a5a5a5a : rng();
                    // The snapshot runs from the start of the source to the end of the
                    // destination, so a stray write between the two areas is caught as well.
                    std::vector<uint8_t> saved(m + source_area, m + destination_area + area_size);
                    guest_state got = run_one(h(f.name), s);
                    std::vector<uint8_t> got_memory(m + source_area, m + destination_area + area_size);
                    // The guest run may have changed memory; the host instruction has to start
                    // from the same bytes.
                    std::copy(saved.begin(), saved.end(), m + source_area);

                    string_state r{};
                    r.rsi = reinterpret_cast<uint64_t>(m + s.r[6]);
                    r.rdi = reinterpret_cast<uint64_t>(m + s.r[7]);
                    r.rcx = f.rep ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(s.r[1]))) : s.r[1];
                    r.rax = s.r[0];
                    r.flags = s.flags | 0x2;
                    f.reference(r);
                    guest_state want = s;
                    want.r[0] = static_cast<uint32_t>(r.rax);
                    want.r[1] = static_cast<uint32_t>(r.rcx);
                    // Subtracting the memory base turns the advanced host pointer back into a
                    // guest address.
                    want.r[6] = static_cast<uint32_t>(r.rsi - reinterpret_cast<uint64_t>(m));
                    want.r[7] = static_cast<uint32_t>(r.rdi - reinterpret_cast<uint64_t>(m));
                    // The host's flags include bits the guest state does not track, such as the
                    // reserved bit set above, so they are masked off.
                    want.flags = static_cast<uint32_t>(r.flags) & guest_flag_bits;
                    std::vector<uint8_t> want_memory(m + source_area, m + destination_area + area_size);
                    std::copy(saved.begin(), saved.end(), m + source_area);
                    ASSERT_EQ(got, want) << f.name << " df=" << down << " count=" << count << "\n got  " << describe(got)
                                         << "\n want " << describe(want);
                    ASSERT_TRUE(got_memory == want_memory) << f.name << " df=" << down << " count=" << count;
                    ++runs;
                }
    // The 21 repeated forms run 2 * 5 * 3 = 30 times each and the 15 single ones 2 * 2 * 3 = 12
    // times, 810 in all, well above this floor.
    EXPECT_GT(runs, 36 * 6);
}

TEST(OpmillString, WorkedCases)
{
    guest_state s{};
    s.mxcsr = 0x1f80;
    // REPNE SCASB with ECX = -1 over a string whose zero byte is the fifth.
    const char text[] = "abcd";
    std::memcpy(guest_base() + 0x120000, text, 5);
    s.r[7] = 0x120000;
    // The usual strlen set-up: five bytes are scanned, so ECX ends at 0xffffffff - 5 = 0xfffffffa
    // and EDI one past the zero byte.
    s.r[1] = 0xffffffff;
    s.r[0] = 0;
    guest_state out = run_one(h("repne_scas_m8"), s);
    EXPECT_EQ(out.r[1], 0xfffffffau);
    EXPECT_EQ(out.r[7], 0x120005u);
    EXPECT_EQ(out.flags & ZF, ZF);
    // REP MOVSD downwards.
    for (uint32_t i = 0; i < 4; ++i)
        write32(0x121000 + 4 * i, 0x11111111 * (i + 1)), write32(0x122000 + 4 * i, 0);
    s = guest_state{};
    s.mxcsr = 0x1f80;
    s.flags = DF;
    // With DF set the pointers start at the highest of the three dwords and end 4 bytes below the
    // lowest. The fourth dword, at 0x12200c, must stay 0.
    s.r[6] = 0x121008;
    s.r[7] = 0x122008;
    s.r[1] = 3;
    out = run_one(h("rep_movs_m32"), s);
    EXPECT_EQ(out.r[1], 0u);
    EXPECT_EQ(out.r[6], 0x121008u - 12);
    EXPECT_EQ(out.r[7], 0x122008u - 12);
    EXPECT_EQ(read32(0x122000), 0x11111111u);
    EXPECT_EQ(read32(0x122008), 0x33333333u);
    EXPECT_EQ(read32(0x12200c), 0u);
    // REPE CMPSB: equal buffers, then a difference in the second byte.
    std::memcpy(guest_base() + 0x123000, "wxyz", 4);
    std::memcpy(guest_base() + 0x124000, "wxyz", 4);
    s = guest_state{};
    s.mxcsr = 0x1f80;
    s.r[6] = 0x123000, s.r[7] = 0x124000, s.r[1] = 4;
    out = run_one(h("repe_cmps_m8"), s);
    EXPECT_EQ(out.r[1], 0u);
    EXPECT_EQ(out.flags & ZF, ZF);
    guest_base()[0x124001] = 'q';
    out = run_one(h("repe_cmps_m8"), s);
    // The first pair matches and the second differs. The differing pair is counted too, so ECX is
    // 4 - 2 = 2.
    EXPECT_EQ(out.r[1], 2u);
    EXPECT_EQ(out.flags & ZF, 0u);
}

// LEAVE takes the new ESP from EBP, not from the old ESP: 0x200100 plus the 4 bytes popped gives
// 0x200104, and EBP receives the dword stored at 0x200100.
TEST(OpmillLeave, RestoresTheFrame)
{
    std::mt19937 rng(9);
    guest_state s = base_state(rng);
    s.r[5] = 0x200100;
    s.r[4] = 0x2000f0;
    write32(0x200100, 0x00123456);
    guest_state out = run_one(h("leave"), s);
    guest_state want = s;
    want.r[4] = 0x200104;
    want.r[5] = 0x00123456;
    EXPECT_EQ(out, want);
}

// ---- worked cases of the shift, bit, scan, SETcc and SSE families --------------------------

struct worked {
    const char* handler;
    uint32_t eax, ecx, edx, flags, imm;
    // Flags outside flag_mask are not compared, which leaves out those x86 does not define for the
    // case. want_flags must lie within the mask, or the row cannot pass.
    uint32_t want_eax, want_ecx, want_flags, flag_mask;
};

TEST(OpmillWorked, ShiftsBitsAndScans)
{
    // Many rows probe count and index masking. An RCR of AL by 9 is a full circle through CF and
    // changes nothing; SHL by 0x21 shifts by 1, turning 0x40000001 into 0x80000002; BT with index
    // 37 tests bit 5. BTS of EAX by itself uses 0x45 & 31 = 5 and gives 0x65. BSF of 0 keeps the
    // old destination 0x777, while TZCNT of 0 gives 32 and sets CF.
    const worked rows[] = {
        {"rcr_eax_cl", 0x12345678, 32, 0, CF | OF, 0, 0x12345678, 32, CF | OF, CF | OF},
        {"rcr_al_cl", 0x5a, 9, 0, CF, 0, 0x5a, 9, CF, CF},
        {"rcr_ax_i8", 0xabcd1234, 0x77, 0, 0, 17, 0xabcd1234, 0x77, 0, CF},
        {"rcr_eax_1", 0, 0, 0, CF, 0, 0x80000000, 0, OF, CF | OF},
        {"rcr_cl_i8", 0, 0x12345602, 0, 0, 1, 0, 0x12345601, 0, CF},
        {"rcr_ah_i8", 0x11228033, 0x44, 0, 0, 4, 0x11220833, 0x44, 0, CF},
        {"shl_eax_i8", 0x40000001, 0, 0, 0, 0x21, 0x80000002, 0, OF, CF | OF},
        {"shr_eax_cl", 0, 0, 0, ZF, 0, 0, 0, ZF, arithmetic},
        {"shl_al_cl", 0xff, 8, 0, 0, 0, 0, 8, ZF | PF, ZF | SF | PF},
        {"sar_al_i8", 0x80, 0, 0, 0, 31, 0xff, 0, CF | SF | PF, CF | SF | ZF | PF},
        {"sar_eax_1", 0xffffffff, 0, 0, 0, 0, 0xffffffff, 0, CF | SF, CF | OF | SF},
        {"shr_eax_1", 0x80000000, 0, 0, 0, 0, 0x40000000, 0, OF | PF, CF | OF | SF | ZF | PF},
        {"shl_eax_31", 1, 0, 0, 0, 0, 0x80000000, 0, SF, CF | SF | ZF},
        {"shr_cl_cl", 0, 0x33333303, 0, 0, 0, 0, 0x33333300, 0, 0},
        {"shl_cx_i8", 0, 0x12340001, 0, 0, 4, 0, 0x12340010, 0, 0},
        {"shld_eax_edx_cl", 0x12345678, 0, 0x9abcdef0, ZF, 0, 0x12345678, 0, ZF, arithmetic},
        {"shld_eax_edx_cl", 0x12345678, 33, 0x9abcdef0, 0, 0, 0x2468acf1, 33, 0, 0},
        {"shld_eax_edx_i8", 0x12345678, 0x55, 0x9abcdef0, 0, 0xffffffe1, 0x2468acf1, 0x55, 0, 0},
        {"shld_ax_dx_i8", 0x12345678, 0x55, 0x9abcdef0, 0, 4, 0x1234678d, 0x55, 0, 0},
        {"shld_eax_eax_i8", 0x12345678, 0x55, 0, 0, 8, 0x34567812, 0x55, 0, 0},
        {"shrd_eax_eax_cl", 0x12345678, 8, 0, 0, 0, 0x78123456, 8, 0, 0},
        {"shld_ecx_eax_i8", 0xf0000000, 0x00000001, 0, 0, 4, 0xf0000000, 0x0000001f, 0, 0},
        {"shld_eax_ecx_i8", 0x00000001, 0xf0000000, 0, 0, 4, 0x0000001f, 0xf0000000, 0, 0},
        {"bt_eax_ecx", 0x20, 37, 0, 0, 0, 0x20, 37, CF, CF},
        {"bt_eax_ecx", 0x80000000, 0xffffffff, 0, ZF, 0, 0x80000000, 0xffffffff, CF | ZF, CF | ZF},
        {"bt_ax_cx", 0x8, 0xabcd0013, 0, 0, 0, 0x8, 0xabcd0013, CF, CF},
        {"bts_eax_eax", 0x45, 0, 0, 0, 0, 0x65, 0, 0, CF},
        {"bts_eax_i8", 0, 0, 0, 0, 0xffffffe5, 0x20, 0, 0, CF},
        {"bt_ax_i8", 0x8000, 0, 0, 0, 0xffffffff, 0x8000, 0, CF, CF},
        {"bts_ax_i8", 0x12340000, 0, 0, 0, 15, 0x12348000, 0, 0, CF},
        {"btc_eax_i8", 0x1, 0, 0, ZF, 0, 0x0, 0, CF | ZF, CF | ZF},
        {"btr_eax_i8", 0x0, 0, 0, CF, 3, 0x0, 0, 0, CF},
        {"bsf_eax_ecx", 0x777, 0x80000000, 0, 0, 0, 31, 0x80000000, 0, ZF},
        {"bsr_eax_ecx", 0x777, 1, 0, ZF, 0, 0, 1, 0, ZF},
        {"tzcnt_eax_ecx", 0x777, 1, 0, 0, 0, 0, 1, ZF, ZF | CF},
        {"bsf_eax_ecx", 0x777, 0, 0, 0, 0, 0x777, 0, ZF, ZF},
        {"tzcnt_eax_ecx", 0x777, 0, 0, ZF, 0, 32, 0, CF, ZF | CF},
        {"tzcnt_eax_ecx", 0x777, 8, 0, 0, 0, 3, 8, 0, ZF | CF},
        {"setnbe_ah", 0xffff00ff, 0, 0, 0, 0, 0xffff01ff, 0, 0, arithmetic},
        {"setl_al", 0xffffffff, 0, 0, SF | OF, 0, 0xffffff00, 0, SF | OF, arithmetic},
        {"setl_al", 0xffffffff, 0, 0, SF, 0, 0xffffff01, 0, SF, arithmetic},
        {"setle_al", 0, 0, 0, ZF | SF, 0, 1, 0, ZF | SF, arithmetic},
        {"setnle_al", 0, 0, 0, ZF, 0, 0, 0, ZF, arithmetic},
        {"setbe_cl", 0, 0, 0, CF, 0, 0, 1, CF, arithmetic},
    };
    for (const worked& w : rows) {
        guest_state s{};
        s.mxcsr = 0x1f80;
        s.r[0] = w.eax, s.r[1] = w.ecx, s.r[2] = w.edx, s.flags = w.flags;
        guest_state out = run_one(h(w.handler), s, w.imm);
        EXPECT_EQ(out.r[0], w.want_eax) << w.handler;
        EXPECT_EQ(out.r[1], w.want_ecx) << w.handler;
        // No row writes EDX; where it appears it is a source operand.
        EXPECT_EQ(out.r[2], w.edx) << w.handler;
        EXPECT_EQ(out.flags & w.flag_mask, w.want_flags) << w.handler;
    }
}

TEST(OpmillWorked, MemoryBitTestsAndShifts)
{
    guest_state s{};
    s.mxcsr = 0x1f80;
    s.r[3] = 0x130000;
    const void* ebx0 = lea("ebx_none_0");
    write32(0x130000, 0), write32(0x130004, 0);
    // An immediate index is taken modulo the operand size: 37 & 31 = 5 sets 0x20 in the first
    // dword and must not reach the second.
    run_one(h("bts_m32_i8"), s, 37, 0, ebx0);
    EXPECT_EQ(read32(0x130000), 0x20u);
    EXPECT_EQ(read32(0x130004), 0u);
    write32(0x130000, 0x10);
    // For a 16-bit operand the index is taken modulo 16, so 20 tests bit 4, which is 0x10.
    EXPECT_EQ(run_one(h("bt_m16_i8"), s, 20, 0, ebx0).flags & CF, CF);
    write32(0x130000, 0x80);
    s.r[1] = 1;
    // CF enters as 0, so the byte 0x80 becomes 0 and its top bit moves to CF. OF is set because
    // the sign bit changed.
    guest_state out = run_one(h("rcl_m8_cl"), s, 0, 0, ebx0);
    EXPECT_EQ(read32(0x130000), 0u);
    EXPECT_EQ(out.flags & (CF | OF), CF | OF);
    write32(0x130000, 0xabcd1234);
    s.r[1] = 16;
    // Counts are masked to 5 bits even for words, so 16 shifts out the whole word and leaves its
    // upper neighbour 0xabcd untouched.
    out = run_one(h("shl_m16_cl"), s, 0, 0, ebx0);
    EXPECT_EQ(read32(0x130000), 0xabcd0000u);
    EXPECT_EQ(out.flags & ZF, ZF);
    // SHLD on memory changes only the word and the flags.
    write32(0x130000, 0x12345678);
    s.r[2] = 0x9abcdef0;
    s.r[1] = 0x77;
    // 0x12345678 moves left by 4 and the top digit of EDX, 9, fills the gap. ECX holds an
    // unrelated value to show that the immediate form ignores it.
    out = run_one(h("shld_m32_edx_i8"), s, 4, 0, ebx0);
    EXPECT_EQ(read32(0x130000), 0x23456789u);
    EXPECT_EQ(out.r[1], 0x77u);
    EXPECT_EQ(out.r[2], 0x9abcdef0u);
    // A memory SETcc writes exactly one byte.
    write32(0x130000, 0xffffffff);
    s.flags = ZF;
    // Displacement 1 selects the second byte in memory, bits 8 to 15 of the little-endian dword.
    run_one(h("sete_m8"), s, 0, 1, lea("ebx_none_disp"));
    EXPECT_EQ(read32(0x130000), 0xffff01ffu);
}

TEST(OpmillWorked, SseConversionsAndUnpack)
{
    struct row { double v; uint32_t want, mxcsr_flags; };
    // Out-of-range values and a real -2147483648 give the same 0x80000000, so the sticky MXCSR
    // bits tell them apart: 0x1 for an invalid operation, 0x20 for an inexact result.
    const row rows[] = {
        {2147483647.9, 0x7fffffff, 0x20},  {-2147483648.9, 0x80000000, 0x20}, {2147483648.0, 0x80000000, 0x1},
        {-2147483649.0, 0x80000000, 0x1},  {INFINITY, 0x80000000, 0x1},       {NAN, 0x80000000, 0x1},
        {-0.5, 0, 0x20},                   {-1.9, 0xffffffff, 0x20},          {7.0, 7, 0},
    };
    for (const row& r : rows)
        for (uint32_t rounding : {0x0000u, 0x2000u, 0x6000u}) {
            guest_state s{};
            // The added bits select rounding to nearest, down or toward zero. The truncating
            // conversion must ignore them: -1.9 gives -1 even when rounding down.
            s.mxcsr = 0x1f80 | rounding;
            std::memcpy(s.xmm[3], &r.v, 8);
            guest_state out = run_one(h("cvttsd2si_esp_xmm3"), s);
            EXPECT_EQ(out.r[4], r.want) << r.v;
            EXPECT_EQ(out.mxcsr, s.mxcsr | r.mxcsr_flags) << r.v;
        }
    guest_state s{};
    s.mxcsr = 0x1f80;
    const uint32_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    std::memcpy(s.xmm[1], a, 16);
    std::memcpy(s.xmm[2], b, 16);
    std::memcpy(s.xmm[3], a, 16);
    // Interleaves the two low dwords of each operand, destination first: 1, 5, 2, 6.
    guest_state out = run_one(h("punpckldq_xmm1_xmm2"), s);
    uint32_t lanes[4];
    std::memcpy(lanes, out.xmm[1], 16);
    EXPECT_EQ(lanes[0], 1u);
    EXPECT_EQ(lanes[1], 5u);
    EXPECT_EQ(lanes[2], 2u);
    EXPECT_EQ(lanes[3], 6u);
    // With one register as both operands, each low lane is doubled; a handler that overwrote its
    // source too early would fail here.
    out = run_one(h("punpckldq_xmm3_xmm3"), s);
    std::memcpy(lanes, out.xmm[3], 16);
    EXPECT_EQ(lanes[0], 1u);
    EXPECT_EQ(lanes[1], 1u);
    EXPECT_EQ(lanes[2], 2u);
    EXPECT_EQ(lanes[3], 2u);
    // MOVHPD at an odd address keeps the low half.
    const uint64_t high = 0x0123456789abcdefull;
    std::memcpy(guest_base() + 0x131003, &high, 8);
    s.r[0] = 0x131003;
    // The input still holds the original xmm1, since earlier results went to out. The low eight
    // bytes must therefore equal the start of a.
    out = run_one(h("movhpd_xmm1_m64"), s, 0, 0, lea("eax_none_0"));
    EXPECT_EQ(std::memcmp(out.xmm[1], a, 8), 0);
    EXPECT_EQ(std::memcmp(out.xmm[1] + 8, &high, 8), 0);
}

} // namespace
} // namespace opmill_test
