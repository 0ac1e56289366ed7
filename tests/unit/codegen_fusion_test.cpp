// Fused pairs: a flag-setting register instruction and the conditional jump behind it run
// as one handler (and a register instruction with a JMP behind it, and an x87 register load
// with the arithmetic behind it). Every condition, taken and not taken, against the host CPU running the
// same instruction and SETcc; the jump's record still entered directly; its branch target
// read when the pair runs; no fusion where the record behind is anything but a bound
// conditional jump on its plain handler; and blocks whose records are bound in place, in
// either order.
#include "codegen_support.h"

#include "vm/codegen/ir/ir.h"
#include "vm/codegen/predecode.h"
#include "vm/module.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using namespace codegen_test;

const char* const CONDITIONS[16] = {"o", "no", "b", "nb", "e", "ne", "be", "nbe",
                                    "s", "ns", "p", "np", "l", "nl", "le", "nle"};
constexpr uint32_t ARITHMETIC_FLAGS = 0x8D5; // OF SF ZF AF PF CF

// ---------------------------------------------------------------------------------------
// The host as oracle: the instruction itself on host registers, flags in and out. The red
// zone is stepped over before PUSH.

#define HOST_BINARY(op)                                                                                         \
    template <typename T>                                                                                       \
    T host_##op(T x, T y, uint64_t* flags)                                                                      \
    {                                                                                                           \
        uint64_t f = *flags;                                                                                    \
        asm volatile("lea -128(%%rsp), %%rsp\n\tpush %[f]\n\tpopfq\n\t" #op " %[y], %[x]\n\t"                   \
                     "pushfq\n\tpop %[f]\n\tlea 128(%%rsp), %%rsp"                                             \
                     : [x] "+r"(x), [f] "+r"(f)                                                                 \
                     : [y] "r"(y)                                                                               \
                     : "cc", "memory");                                                                         \
        *flags = f;                                                                                             \
        return x;                                                                                               \
    }
#define HOST_UNARY(op)                                                                                          \
    template <typename T>                                                                                       \
    T host_##op(T x, T, uint64_t* flags)                                                                        \
    {                                                                                                           \
        uint64_t f = *flags;                                                                                    \
        asm volatile("lea -128(%%rsp), %%rsp\n\tpush %[f]\n\tpopfq\n\t" #op " %[x]\n\t"                         \
                     "pushfq\n\tpop %[f]\n\tlea 128(%%rsp), %%rsp"                                             \
                     : [x] "+r"(x), [f] "+r"(f)                                                                 \
                     :                                                                                          \
                     : "cc", "memory");                                                                         \
        *flags = f;                                                                                             \
        return x;                                                                                               \
    }
HOST_BINARY(cmp)
HOST_BINARY(test)
HOST_BINARY(add)
HOST_BINARY(sub)
HOST_BINARY(and)
HOST_BINARY(or)
HOST_BINARY(xor)
HOST_UNARY(inc)
HOST_UNARY(dec)

#define HOST_CONDITION(cc)                                                                                      \
    [](uint64_t f) {                                                                                            \
        uint8_t r;                                                                                              \
        asm volatile("lea -128(%%rsp), %%rsp\n\tpush %[f]\n\tpopfq\n\tset" #cc " %[r]\n\tlea 128(%%rsp), %%rsp" \
                     : [r] "=r"(r)                                                                              \
                     : [f] "r"(f)                                                                               \
                     : "cc", "memory");                                                                         \
        return r != 0;                                                                                          \
    }
bool (*const host_condition[16])(uint64_t) = {
    HOST_CONDITION(o), HOST_CONDITION(no), HOST_CONDITION(b),  HOST_CONDITION(nb),
    HOST_CONDITION(e), HOST_CONDITION(ne), HOST_CONDITION(be), HOST_CONDITION(nbe),
    HOST_CONDITION(s), HOST_CONDITION(ns), HOST_CONDITION(p),  HOST_CONDITION(np),
    HOST_CONDITION(l), HOST_CONDITION(nl), HOST_CONDITION(le), HOST_CONDITION(nle)};

enum head_op { CMP, TEST, ADD, SUB, AND, OR, XOR, INC, DEC };
constexpr int IMMEDIATE = -1;
constexpr int NO_SOURCE = -2;

template <typename T>
T host_op(head_op op, T x, T y, uint64_t* flags)
{
    switch (op) {
    case CMP: return host_cmp<T>(x, y, flags);
    case TEST: return host_test<T>(x, y, flags);
    case ADD: return host_add<T>(x, y, flags);
    case SUB: return host_sub<T>(x, y, flags);
    case AND: return host_and<T>(x, y, flags);
    case OR: return host_or<T>(x, y, flags);
    case XOR: return host_xor<T>(x, y, flags);
    case INC: return host_inc<T>(x, y, flags);
    default: return host_dec<T>(x, y, flags);
    }
}

// Guest registers by x86 number at a width (8-bit numbers 4..7 are AH..BH).
uint32_t get_reg(const uint32_t* regs, int width, int i)
{
    if (width == 8) {
        return i < 4 ? regs[i] & 0xFF : (regs[i - 4] >> 8) & 0xFF;
    }
    return width == 16 ? regs[i] & 0xFFFF : regs[i];
}

void set_reg(uint32_t* regs, int width, int i, uint32_t value)
{
    if (width == 8 && i >= 4) {
        regs[i - 4] = (regs[i - 4] & ~0xFF00u) | ((value & 0xFF) << 8);
    } else if (width == 8) {
        regs[i] = (regs[i] & ~0xFFu) | (value & 0xFF);
    } else if (width == 16) {
        regs[i] = (regs[i] & ~0xFFFFu) | (value & 0xFFFF);
    } else {
        regs[i] = value;
    }
}

struct head_form {
    const char* stem; // the fused handler's name without "x86fuse_" and the condition
    head_op op;
    int width, destination, source; // source: a register number, IMMEDIATE or NO_SOURCE
    uint32_t immediate;               // as the instruction uses it (sign-extended)
    std::vector<uint8_t> bytes;
};

const head_form HEADS[] = {
    {"cmp_eax_ecx", CMP, 32, 0, 1, 0, {0x39, 0xC8}},
    {"cmp_cl_dh", CMP, 8, 1, 6, 0, {0x38, 0xF1}},
    {"cmp_si_di", CMP, 16, 6, 7, 0, {0x66, 0x39, 0xFE}},
    {"cmp_eax_i8", CMP, 32, 0, IMMEDIATE, 0xFFFFFF80, {0x83, 0xF8, 0x80}},
    {"cmp_ebx_i32", CMP, 32, 3, IMMEDIATE, 0x80000000, {0x81, 0xFB, 0x00, 0x00, 0x00, 0x80}},
    {"cmp_ah_i8", CMP, 8, 4, IMMEDIATE, 0x7F, {0x80, 0xFC, 0x7F}},
    {"cmp_ax_i16", CMP, 16, 0, IMMEDIATE, 0x8001, {0x66, 0x3D, 0x01, 0x80}},
    // Bound to the constant form x86inst_cmp_edx_0 on its own.
    {"cmp_edx_i8", CMP, 32, 2, IMMEDIATE, 0, {0x83, 0xFA, 0x00}},
    {"test_eax_edx", TEST, 32, 0, 2, 0, {0x85, 0xD0}},
    {"test_bh_i8", TEST, 8, 7, IMMEDIATE, 0x81, {0xF6, 0xC7, 0x81}},
    {"test_esi_i32", TEST, 32, 6, IMMEDIATE, 0x80000001, {0xF7, 0xC6, 0x01, 0x00, 0x00, 0x80}},
    {"add_edx_i8", ADD, 32, 2, IMMEDIATE, 0x10, {0x83, 0xC2, 0x10}},
    {"sub_esi_edi", SUB, 32, 6, 7, 0, {0x29, 0xFE}},
    {"and_eax_i32", AND, 32, 0, IMMEDIATE, 0x0000FF00, {0x25, 0x00, 0xFF, 0x00, 0x00}},
    {"or_cx_dx", OR, 16, 1, 2, 0, {0x66, 0x09, 0xD1}},
    {"xor_bl_al", XOR, 8, 3, 0, 0, {0x30, 0xC3}},
    {"inc_eax", INC, 32, 0, NO_SOURCE, 0, {0x40}},
    {"dec_ecx", DEC, 32, 1, NO_SOURCE, 0, {0x49}},
    {"inc_dh", INC, 8, 6, NO_SOURCE, 0, {0xFE, 0xC6}},
    {"dec_si", DEC, 16, 6, NO_SOURCE, 0, {0x66, 0x4E}},
};

// Register files (EAX ECX EDX EBX - - ESI EDI) that reach equal, signed and unsigned order,
// overflow, carry and zero results for the forms above; the rest from a fixed sequence.
std::vector<std::array<uint32_t, 8>> register_files()
{
    std::vector<std::array<uint32_t, 8>> files = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0xFFFFFF80, 0xFFFFFF80, 0x80800000, 0x80000000, 0, 0, 0x7FFF, 0x7FFF},
        {0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0x7FFFFFFF, 0, 0, 0x8000, 0x0001},
        {0xFFFFFFFF, 0x0000FFFF, 0x00007F00, 0x81818181, 0, 0, 0x80000001, 0xFFFFFFFF},
        {0x00008001, 0x00010001, 0x0000FFFF, 0x00000080, 0, 0, 0x12345678, 0x12345679},
    };
    uint32_t seed = 0x2545F491;
    for (int n = 0; n < 6; ++n) {
        std::array<uint32_t, 8> file{};
        for (uint32_t& value : file) {
            seed = seed * 1664525u + 1013904223u;
            value = seed;
        }
        files.push_back(file);
    }
    return files;
}

class CodegenFusion : public CodegenFixture {
protected:
    const void* export_of(const std::string& name) { return codegen_lookup(context, name.c_str()); }

    uint32_t* guest_reg(int i)
    {
        uint32_t* const regs[8] = {&cpu->eax, &cpu->ecx, &cpu->edx, &cpu->ebx,
                                   &cpu->esp, &cpu->ebp, &cpu->esi, &cpu->edi};
        return regs[i];
    }

    // Sets the guest registers (ESP and EBP aside) and flags, runs from `start` until its
    // RET; EBP tells the path (1 fell through, 2 jumped).
    void run_with(uint32_t start, const uint32_t* regs, bool carry)
    {
        for (int i : {0, 1, 2, 3, 6, 7}) {
            *guest_reg(i) = regs[i];
        }
        cpu->ebp = 0;
        cpu->flag_cf = carry ? 1 : 0;
        cpu->flag_pf = cpu->flag_af = cpu->flag_zf = cpu->flag_sf = cpu->flag_of = cpu->flag_df = 0;
        call(start);
    }

    // Code of `head` and `jump` followed by the two paths: fall through sets EBP to 1, the
    // jump's target sets it to 2. `start` and the jump's address through the pointers.
    uint32_t place_pair(const std::vector<uint8_t>& head, const std::vector<uint8_t>& jump, uint32_t* jump_address)
    {
        std::vector<uint8_t> code = head;
        code.insert(code.end(), jump.begin(), jump.end());
        code.insert(code.end(), {0xBD, 1, 0, 0, 0, 0xC3, 0xBD, 2, 0, 0, 0, 0xC3});
        uint32_t start = place(code);
        *jump_address = start + static_cast<uint32_t>(head.size());
        return start;
    }
};

// A conditional jump over the six bytes of the fall-through path: short for even
// conditions, near for odd ones.
std::vector<uint8_t> jump_over_fall_through(int condition)
{
    if (condition % 2 == 0) {
        return {static_cast<uint8_t>(0x70 + condition), 6};
    }
    return {0x0F, static_cast<uint8_t>(0x80 + condition), 6, 0, 0, 0};
}

TEST_F(CodegenFusion, EveryConditionOfEveryHeadFormAgreesWithTheHost)
{
    const auto files = register_files();
    int taken[16] = {}, fell[16] = {};
    for (const head_form& form : HEADS) {
        for (int c = 0; c < 16; ++c) {
            std::string label = std::string(form.stem) + " j" + CONDITIONS[c];
            uint32_t jump = 0;
            uint32_t start = place_pair(form.bytes, jump_over_fall_through(c), &jump);
            instruction_record* record = codegen_get_instruction(context, start, nullptr);
            ASSERT_NE(record, nullptr) << label;
            const void* fused = export_of(std::string("x86fuse_") + form.stem + "_j" + CONDITIONS[c]);
            ASSERT_NE(fused, nullptr) << label;
            EXPECT_EQ(bound_handler(record), fused) << label;
            // The jump keeps a record of its own on its plain handler.
            EXPECT_EQ(record[1].eip, jump) << label;
            EXPECT_EQ(bound_handler(&record[1]), export_of(std::string("x86inst_j") + CONDITIONS[c] + "_i32")) << label;
            for (const auto& file : files) {
                for (bool carry : {false, true}) {
                    uint32_t expected[8];
                    std::copy(file.begin(), file.end(), expected);
                    uint32_t x = get_reg(expected, form.width, form.destination);
                    uint32_t y = form.source >= 0 ? get_reg(expected, form.width, form.source) : form.immediate;
                    uint64_t flags = 0x202 | (carry ? 1 : 0);
                    uint32_t result;
                    if (form.width == 8) {
                        result = host_op<uint8_t>(form.op, uint8_t(x), uint8_t(y), &flags);
                    } else if (form.width == 16) {
                        result = host_op<uint16_t>(form.op, uint16_t(x), uint16_t(y), &flags);
                    } else {
                        result = host_op<uint32_t>(form.op, x, y, &flags);
                    }
                    if (form.op != CMP && form.op != TEST) {
                        set_reg(expected, form.width, form.destination, result);
                    }
                    bool jumps = host_condition[c](flags);
                    (jumps ? taken : fell)[c]++;

                    run_with(start, file.data(), carry);
                    std::string where = label + " x=" + std::to_string(x) + " y=" + std::to_string(y) +
                                        " cf=" + std::to_string(carry);
                    ASSERT_EQ(cpu->ebp, jumps ? 2u : 1u) << where;
                    EXPECT_EQ(cpu->eflags & ARITHMETIC_FLAGS, flags & ARITHMETIC_FLAGS) << where;
                    for (int i : {0, 1, 2, 3, 6, 7}) {
                        EXPECT_EQ(*guest_reg(i), expected[i]) << where << " register " << i;
                    }
                }
            }
        }
    }
    // The register files reach both outcomes of every condition.
    for (int c = 0; c < 16; ++c) {
        EXPECT_GT(taken[c], 0) << CONDITIONS[c];
        EXPECT_GT(fell[c], 0) << CONDITIONS[c];
    }
}

// Other code may jump to the conditional jump itself: its record tests the flags it is
// entered with, and the pair in front of it is unaffected.
TEST_F(CodegenFusion, JumpIntoTheConditionalJumpTestsTheFlagsItFinds)
{
    // 0: cmp eax, ecx   2: jb 14 (near)   8: mov ebp, 1; ret   14: mov ebp, 2; ret
    uint32_t jump = 0;
    uint32_t pair = place_pair({0x39, 0xC8}, jump_over_fall_through(3), &jump);
    // stc / clc; jmp rel32 to the conditional jump. All code is in place before any of it
    // is translated: a write to a page with translated code drops its translations.
    auto entry = [&](uint8_t set_carry) {
        std::vector<uint8_t> code = {set_carry, 0xE9};
        put32(code, 0);
        uint32_t at = place(code);
        uint32_t rel = rel32(at + 6, jump);
        std::memcpy(static_cast<uint8_t*>(host(at)) + 2, &rel, 4);
        return at;
    };
    const uint32_t with_carry = entry(0xF9), without_carry = entry(0xF8);
    instruction_record* head = codegen_get_instruction(context, pair, nullptr);
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(bound_handler(head), export_of("x86fuse_cmp_eax_ecx_jnb"));
    ASSERT_EQ(codegen_find_instruction(context, jump), head + 1);
    const struct {
        uint32_t start;
        uint32_t eax, ecx;
        uint32_t path;
    } cases[] = {
        {pair, 1, 2, 1},          // the pair: 1 < 2 sets CF, jnb falls through
        {pair, 2, 1, 2},          // jnb taken
        {with_carry, 2, 1, 1},    // entered with CF set: falls through, whatever EAX and ECX hold
        {without_carry, 1, 2, 2}, // entered with CF clear: taken
    };
    for (const auto& c : cases) {
        uint32_t regs[8] = {c.eax, c.ecx, 0, 0, 0, 0, 0, 0};
        run_with(c.start, regs, false);
        EXPECT_EQ(cpu->ebp, c.path) << std::hex << c.start << " " << c.eax << " " << c.ecx;
    }
    EXPECT_EQ(codegen_find_instruction(context, jump), head + 1);
}

// The fused handler reads the jump record's branch target when it runs, so a target linked
// again later (as pre-translation does) is followed.
TEST_F(CodegenFusion, BranchTargetIsReadWhenThePairRuns)
{
    uint32_t jump = 0;
    uint32_t pair = place_pair({0x85, 0xC0}, jump_over_fall_through(4), &jump); // test eax, eax; je
    const uint32_t other_code = place({0xBD, 3, 0, 0, 0, 0xC3});
    instruction_record* head = codegen_get_instruction(context, pair, nullptr);
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(bound_handler(head), export_of("x86fuse_test_eax_eax_je"));
    // The pair's own handler, not the straight line that starts with it (a line takes a
    // settled target as a constant).
    head->handler = bound_handler(head);
    instruction_record* other = codegen_get_instruction(context, other_code, nullptr);
    ASSERT_NE(other, nullptr);
    uint32_t zero[8] = {};
    run_with(pair, zero, false);
    EXPECT_EQ(cpu->ebp, 2u);
    head[1].branch_target = other;
    run_with(pair, zero, false);
    EXPECT_EQ(cpu->ebp, 3u);
    uint32_t one[8] = {1};
    run_with(pair, one, false);
    EXPECT_EQ(cpu->ebp, 1u);
}

// Pairs that are not fused: a head that can fault or is no flag-setting register form,
// and a second record that is no conditional jump.
TEST_F(CodegenFusion, OnlyRegisterHeadsInFrontOfConditionalJumpsAreFused)
{
    const struct {
        std::vector<uint8_t> code;
        const char* handler; // the head keeps it
    } cases[] = {
        {{0x39, 0xC8, 0xE3, 0x00}, "x86inst_cmp_eax_ecx"},              // jecxz
        {{0x39, 0xC8, 0x89, 0xC1}, "x86inst_cmp_eax_ecx"},              // mov ecx, eax
        {{0x11, 0xC8, 0x75, 0x00}, "x86inst_adc_eax_ecx"},              // adc: no head
        {{0xF7, 0xD8, 0x75, 0x00}, "x86inst_neg_eax"},                  // neg: no head
        {{0x3B, 0x03, 0x75, 0x00}, nullptr},                            // cmp eax, [ebx]: memory
        {{0xF0, 0x01, 0x03, 0x75, 0x00}, nullptr},                      // lock add [ebx], eax
        {{0x89, 0xC8, 0x75, 0x00}, "x86inst_mov_eax_ecx"},              // a move pairs with JMP only
        {{0x8B, 0x03, 0xEB, 0x00}, nullptr},                            // mov eax, [ebx]; jmp: memory
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> code = c.code;
        code.push_back(0xC3);
        instruction_record* head = codegen_get_instruction(context, place(code), nullptr);
        ASSERT_NE(head, nullptr);
        if (c.handler != nullptr) {
            EXPECT_EQ(bound_handler(head), export_of(c.handler)) << c.handler;
        } else {
            Dl_info info{};
            ASSERT_NE(dladdr(bound_handler(head), &info), 0);
            std::string name = info.dli_sname != nullptr ? info.dli_sname : "";
            EXPECT_EQ(name.rfind("x86fuse_", 0), std::string::npos) << name;
        }
    }
}

// Fusion checks the record behind at the moment it fuses: only a bound conditional jump on
// its plain handler, directly behind as the head's successor, lets the head be fused.
TEST_F(CodegenFusion, HeadIsFusedOnlyInFrontOfAPlainBoundJump)
{
    const void* plain_head = export_of("x86inst_cmp_eax_ecx");
    const void* fused = export_of("x86fuse_cmp_eax_ecx_jne");
    const void* plain_jump = export_of("x86inst_jne_i32");
    ASSERT_NE(fused, nullptr);
    const struct {
        const char* what;
        const void* jump_handler; // NULL: unchanged
        bool unlink_next;
        bool fuses;
    } cases[] = {
        {"plain jump", nullptr, false, true},
        {"jump re-bound to a JMP", export_of("x86inst_jmp_i32"), false, false},
        {"jump not bound", codegen_undefined_handler(context), false, false},
        {"jump not the successor", nullptr, true, false},
    };
    for (const auto& c : cases) {
        uint32_t jump = 0;
        instruction_record* head =
            codegen_get_instruction(context, place_pair({0x39, 0xC8}, jump_over_fall_through(5), &jump), nullptr);
        ASSERT_NE(head, nullptr);
        ASSERT_EQ(bound_handler(head), fused) << c.what;
        head->handler = plain_head;
        if (c.jump_handler != nullptr) {
            head[1].handler = c.jump_handler;
        }
        instruction_record* next = head->next;
        if (c.unlink_next) {
            head->next = &context->sentinel;
        }
        codegen_fuse(context, head);
        EXPECT_EQ(head->handler, c.fuses ? fused : plain_head) << c.what;
        head->next = next;
        head[1].handler = plain_jump;
    }
}

// A register instruction and the JMP behind it run as one handler: the instruction's own
// result and flags, then on at the JMP's target; the JMP keeps a record of its own.
TEST_F(CodegenFusion, RegisterHeadsFuseWithTheJmpBehindThem)
{
    const struct {
        const char* stem;
        std::vector<uint8_t> bytes;
        int destination;
        uint32_t result;   // of the destination register (all of it)
        bool sets_flags;   // else the flags stay as they came in
        head_op op;        // when it sets them: the host runs it for the flags
    } cases[] = {
        {"cmp_eax_ecx", {0x39, 0xC8}, 0, 0x7FFFFFFF, true, CMP},
        {"add_edx_i8", {0x83, 0xC2, 0x10}, 2, 0x0000000F, true, ADD},
        {"dec_ecx", {0x49}, 1, 0x7FFFFFFF, true, DEC},
        {"mov_eax_ecx", {0x89, 0xC8}, 0, 0x80000000, false, CMP},
        {"mov_ebx_i32", {0xBB, 0x78, 0x56, 0x34, 0x12}, 3, 0x12345678, false, CMP},
        {"mov_cl_dh", {0x88, 0xF1}, 1, 0x800000FF, false, CMP},
    };
    // EAX ECX EDX EBX - - ESI EDI
    const uint32_t regs[8] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x11111111, 0, 0, 0, 0x0000FF00};
    const std::vector<uint8_t> jumps[] = {{0xEB, 6}, {0xE9, 6, 0, 0, 0}}; // short and near, over the fall-through
    for (const auto& c : cases) {
        for (const auto& jmp : jumps) {
            uint32_t jump = 0;
            uint32_t start = place_pair(c.bytes, jmp, &jump);
            instruction_record* head = codegen_get_instruction(context, start, nullptr);
            ASSERT_NE(head, nullptr) << c.stem;
            EXPECT_EQ(bound_handler(head), export_of(std::string("x86fuse_") + c.stem + "_jmp")) << c.stem;
            EXPECT_EQ(head[1].eip, jump) << c.stem;
            EXPECT_EQ(bound_handler(&head[1]), export_of("x86inst_jmp_i32")) << c.stem;
            uint64_t flags = 0x203; // CF set coming in
            if (c.sets_flags) {
                uint32_t x = regs[c.destination];
                uint32_t y = c.op == ADD ? 0x10 : regs[1];
                host_op<uint32_t>(c.op, x, y, &flags);
            }
            run_with(start, regs, true);
            EXPECT_EQ(cpu->ebp, 2u) << c.stem;
            EXPECT_EQ(*guest_reg(c.destination), c.result) << c.stem;
            EXPECT_EQ(cpu->eflags & ARITHMETIC_FLAGS, flags & ARITHMETIC_FLAGS) << c.stem;
        }
    }
}

// Only a JMP of the guest's own fuses: a placeholder that forwards with the same handler
// (it carries no operation) or a JMP on another handler leaves the head as it is.
TEST_F(CodegenFusion, HeadIsFusedOnlyInFrontOfTheGuestsOwnJmp)
{
    const void* plain_head = export_of("x86inst_mov_eax_ecx");
    const void* fused = export_of("x86fuse_mov_eax_ecx_jmp");
    ASSERT_NE(fused, nullptr);
    const struct {
        const char* what;
        bool clear_operation;
        const void* jump_handler; // NULL: unchanged
        bool fuses;
    } cases[] = {
        {"guest JMP", false, nullptr, true},
        {"forwarding placeholder", true, nullptr, false},
        {"JMP not bound", false, codegen_undefined_handler(context), false},
    };
    for (const auto& c : cases) {
        uint32_t jump = 0;
        instruction_record* head = codegen_get_instruction(context, place_pair({0x89, 0xC8}, {0xEB, 6}, &jump), nullptr);
        ASSERT_NE(head, nullptr);
        ASSERT_EQ(bound_handler(head), fused) << c.what;
        head->handler = plain_head;
        const uint8_t operation = head[1].operation;
        const void* jump_handler = head[1].handler;
        if (c.clear_operation) {
            head[1].operation = 0;
        }
        if (c.jump_handler != nullptr) {
            head[1].handler = c.jump_handler;
        }
        codegen_fuse(context, head);
        EXPECT_EQ(head->handler, c.fuses ? fused : plain_head) << c.what;
        head[1].operation = operation;
        head[1].handler = jump_handler;
    }
}

// An FLD ST(i) and the arithmetic on ST(0) and ST(j) behind it run as one handler. Every
// combination against the same two instructions kept apart by a NOP (so each runs on its
// own handler): values, stack top and tags bit for bit, from a top that wraps.
TEST_F(CodegenFusion, X87LoadAndArithmeticAgreeWithTheUnfusedPair)
{
    const struct {
        const char* op;
        uint8_t modrm; // D8 /r with ST(j) in the low bits
    } ops[] = {{"fadd", 0xC0}, {"fmul", 0xC8}, {"fsub", 0xE0}, {"fsubr", 0xE8}, {"fdiv", 0xF0}, {"fdivr", 0xF8}};
    const double values[8] = {1.5, -2.25, 3.0, 0.1, 7e10, -0.0, 5.5, 1.0 / 3.0};
    struct fpu_state {
        uint32_t top;
        uint64_t bits[8];
        uint32_t tags[8];
    };
    auto run_from = [&](uint32_t start) {
        cpu->set_fpu_top(2);
        for (int k = 0; k < 8; ++k) {
            cpu->fpu_regs[k].value = values[k];
            cpu->fpu_regs[k].tag = k == 1 ? 3 : 0; // the slot the push takes is empty
        }
        uint32_t regs[8] = {};
        run_with(start, regs, false);
        fpu_state state{cpu->fpu_top(), {}, {}};
        for (int k = 0; k < 8; ++k) {
            std::memcpy(&state.bits[k], &cpu->fpu_regs[k].value, 8);
            state.tags[k] = cpu->fpu_regs[k].tag;
        }
        return state;
    };
    for (int i = 0; i < 8; ++i) {
        for (const auto& o : ops) {
            for (int j = 0; j < 8; ++j) {
                const uint8_t load[] = {0xD9, static_cast<uint8_t>(0xC0 + i)};
                const uint8_t arith[] = {0xD8, static_cast<uint8_t>(o.modrm + j)};
                std::string label = "fld st" + std::to_string(i) + "; " + o.op + " st0, st" + std::to_string(j);
                uint32_t fused = place({load[0], load[1], arith[0], arith[1], 0xC3});
                uint32_t apart = place({load[0], load[1], 0x90, arith[0], arith[1], 0xC3});
                instruction_record* head = codegen_get_instruction(context, fused, nullptr);
                instruction_record* plain = codegen_get_instruction(context, apart, nullptr);
                ASSERT_NE(head, nullptr) << label;
                ASSERT_NE(plain, nullptr) << label;
                EXPECT_EQ(bound_handler(head), export_of("x86fuse_fld_st" + std::to_string(i) + "_" + o.op + "_st0_st" +
                                                   std::to_string(j)))
                    << label;
                EXPECT_EQ(bound_handler(plain), export_of("x86inst_fld_st" + std::to_string(i))) << label;
                const fpu_state got = run_from(fused), want = run_from(apart);
                EXPECT_EQ(got.top, want.top) << label;
                EXPECT_EQ(got.top, 1u) << label;
                for (int k = 0; k < 8; ++k) {
                    EXPECT_EQ(got.bits[k], want.bits[k]) << label << " slot " << k;
                    EXPECT_EQ(got.tags[k], want.tags[k]) << label << " slot " << k;
                }
            }
        }
    }
}

// Pre-translated blocks (modules of the fixture's code_module).
class CodegenFusionBlock : public CodegenFusion {};

// Pre-translated blocks bind their records in place, one by one: the pair is fused
// whichever of its records is bound last.
TEST_F(CodegenFusionBlock, PairInABlockIsFusedInEitherBindingOrder)
{
    // 0: cmp eax, ecx   2: jne 10   4: mov ebp, 1   9: ret   10: mov ebp, 2   15: ret
    const std::vector<uint8_t> code = {0x39, 0xC8, 0x75, 0x06, 0xBD, 1, 0, 0, 0, 0xC3, 0xBD, 2, 0, 0, 0, 0xC3};
    const uint32_t starts[] = {0, 2, 4, 9, 10, 15};
    for (bool jump_first : {false, true}) {
        uint32_t a = place(code);
        // The block as pre-translation lays it out: records published before they are bound.
        instruction_record* block = codegen_alloc_records(context, 7);
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < 7; ++i) {
            block[i].eip = a + (i < 6 ? starts[i] : 16);
            block[i].page_directory = context->pages;
            block[i].handler = codegen_undefined_handler(context);
            block[i].next = i < 6 ? &block[i + 1] : &context->sentinel;
            if (i < 6) {
                codegen_publish(context, codegen_get_page(context, block[i].eip), block[i].eip, &block[i]);
            }
        }
        const int order[2][6] = {{0, 1, 2, 3, 4, 5}, {1, 0, 2, 3, 4, 5}};
        for (int i : order[jump_first]) {
            ASSERT_EQ(codegen_get_instruction(context, block[i].eip, nullptr), &block[i]);
        }
        EXPECT_EQ(bound_handler(&block[0]), export_of("x86fuse_cmp_eax_ecx_jne")) << jump_first;
        EXPECT_EQ(bound_handler(&block[1]), export_of("x86inst_jne_i32")) << jump_first;
        uint32_t regs[8] = {1, 1};
        run_with(a, regs, false);
        EXPECT_EQ(cpu->ebp, 1u);
        regs[1] = 2;
        run_with(a, regs, false);
        EXPECT_EQ(cpu->ebp, 2u);
    }
}

// Where the list leaves the conditional jump out, the record behind the head is a
// placeholder that later forwards to a record elsewhere: the head stays unfused.
TEST_F(CodegenFusionBlock, HeadInFrontOfAPlaceholderIsNotFused)
{
    // 0: dec ecx   1: jnz 0 (not listed)   3: ret
    module_context* module = code_module({0x49, 0x75, 0xFD, 0xC3});
    const std::vector<uint32_t> list = {0, 3};
    ASSERT_NE(codegen_predecode_list(context, module, list.data(), list.size()), nullptr);
    instruction_record* head = codegen_find_instruction(context, module->image_base);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head[1].operation, 0);
    EXPECT_EQ(head->handler, export_of("x86inst_dec_ecx"));
    uint32_t regs[8] = {0, 5};
    run_with(module->image_base, regs, false);
    EXPECT_EQ(cpu->ecx, 0u);
    EXPECT_EQ(head->handler, export_of("x86inst_dec_ecx"));

    // Listed, the loop's pair is fused.
    module = code_module({0x49, 0x75, 0xFD, 0xC3});
    const std::vector<uint32_t> full = {0, 1, 3};
    ASSERT_NE(codegen_predecode_list(context, module, full.data(), full.size()), nullptr);
    head = codegen_find_instruction(context, module->image_base);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(bound_handler(head), export_of("x86fuse_dec_ecx_jne"));
    run_with(module->image_base, regs, false);
    EXPECT_EQ(cpu->ecx, 0u);
}

} // namespace
