// The interpreter's integer handlers against the host processor: each case is one
// instruction written once in assembly. The host runs it in 64-bit mode on EAX, ECX and EDX
// (the 8-, 16- and 32-bit register forms encode the same without a REX prefix), and the
// bytes the assembler produced for it run through x86_interpret. Registers and the flags
// Intel defines for the case must agree; flags the instruction set leaves undefined are
// skipped, so the test holds on Intel and AMD processors alike.
#include "x86_test_support.h"

#include <cstring>
#include <random>
#include <string>

using namespace ruk::vm;
using namespace x86_test;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

struct host_state {
    uint32_t eax, ecx, edx;
    uint64_t flags;
    uint32_t memory; // the operand (%rbx) of the memory forms, [ebx] in the interpreter
};

using host_function = void (*)(host_state&);
using bytes_function = std::vector<uint8_t> (*)();

// Case texts are written with "%%" before register names, as asm with operands needs.
// The instruction run on the host, with the status flags loaded before and read after. A
// memory operand is written (%rbx): without a REX prefix its bytes are those of [ebx].
#define HOST_RUN(text)                                                                                           \
    [](host_state& s) {                                                                                         \
        uint64_t f = s.flags;                                                                                   \
        asm volatile("sub $128, %%rsp\n\tpush %[f]\n\tpopfq\n\t" text "\n\tpushfq\n\tpop %[f]\n\tadd $128, %%rsp" \
                     : [f] "+r"(f), "+a"(s.eax), "+c"(s.ecx), "+d"(s.edx)                                       \
                     : "b"(&s.memory)                                                                           \
                     : "cc", "memory");                                                                         \
        s.flags = f;                                                                                            \
    }

// The bytes the assembler produced for the same text, kept in a data section.
#define HOST_BYTES(text)                                                                      \
    []() {                                                                                    \
        const uint8_t* first;                                                                 \
        const uint8_t* last;                                                                  \
        asm("lea 1f(%%rip), %0\n\tlea 2f(%%rip), %1\n\t"                                      \
            ".pushsection .rodata.x86_oracle, \"a\"\n1:\n\t" text "\n2:\n\t.popsection"      \
            : "=r"(first), "=r"(last));                                                       \
        return std::vector<uint8_t>(first, last);                                             \
    }

// What a case leaves undefined.
enum undefined_rule : uint8_t {
    DEFINED,          // every flag it writes is defined
    LOGIC,            // AF
    MULTIPLY,         // SF, ZF, AF, PF
    DIVIDE,           // all six
    BIT_TEST,         // OF, SF, AF, PF
    BIT_SCAN,         // all but ZF; the destination when the source is 0
    ROTATE,           // OF unless the masked count is 1
    SHIFT,            // AF and OF unless the count is 1; CF once the count reaches the width
    SHIFT_ARITHMETIC, // as SHIFT, but CF stays defined
    DOUBLE_SHIFT,     // as SHIFT; past the width (16-bit) all flags and the destination
};

// How a case's registers are prepared before it runs.
enum preparation : uint8_t {
    ANY,
    DIVIDE_8,   // unsigned AX / CL without overflow
    DIVIDE_16,  // unsigned DX:AX / CX
    DIVIDE_32,  // unsigned EDX:EAX / ECX
    IDIVIDE_8,  // signed AX / CL from a sign-extended AL
    IDIVIDE_16, // signed DX:AX / CX from a sign-extended AX
    IDIVIDE_32, // signed EDX:EAX / ECX from a sign-extended EAX
};

struct oracle_case {
    const char* name;
    host_function host;
    bytes_function bytes;
    unsigned width;
    undefined_rule rule;
    preparation prepare = ANY;
    unsigned count_register = 1; // register that holds the count (ECX: CL)
};

#define CASE(text, width, rule, ...) {text, HOST_RUN(text), HOST_BYTES(text), width, rule, ##__VA_ARGS__}

const oracle_case cases[] = {
    // Classic two-operand operations, register and immediate forms.
    CASE("addb %%cl, %%al", 8, DEFINED), CASE("addw %%cx, %%ax", 16, DEFINED), CASE("addl %%ecx, %%eax", 32, DEFINED),
    CASE("addb %%ah, %%dl", 8, DEFINED), CASE("addl %%edx, %%ecx", 32, DEFINED),
    CASE("adcb %%cl, %%al", 8, DEFINED), CASE("adcw %%cx, %%ax", 16, DEFINED), CASE("adcl %%ecx, %%eax", 32, DEFINED),
    CASE("sbbb %%cl, %%al", 8, DEFINED), CASE("sbbw %%cx, %%ax", 16, DEFINED), CASE("sbbl %%ecx, %%eax", 32, DEFINED),
    CASE("subb %%cl, %%al", 8, DEFINED), CASE("subw %%cx, %%ax", 16, DEFINED), CASE("subl %%ecx, %%eax", 32, DEFINED),
    CASE("cmpb %%cl, %%al", 8, DEFINED), CASE("cmpw %%cx, %%ax", 16, DEFINED), CASE("cmpl %%ecx, %%eax", 32, DEFINED),
    CASE("andb %%cl, %%al", 8, LOGIC), CASE("andw %%cx, %%ax", 16, LOGIC), CASE("andl %%ecx, %%eax", 32, LOGIC),
    CASE("orb %%cl, %%al", 8, LOGIC), CASE("orw %%cx, %%ax", 16, LOGIC), CASE("orl %%ecx, %%eax", 32, LOGIC),
    CASE("xorb %%cl, %%al", 8, LOGIC), CASE("xorw %%cx, %%ax", 16, LOGIC), CASE("xorl %%ecx, %%eax", 32, LOGIC),
    CASE("testb %%cl, %%al", 8, LOGIC), CASE("testw %%cx, %%ax", 16, LOGIC), CASE("testl %%ecx, %%eax", 32, LOGIC),
    CASE("addb $0x7f, %%al", 8, DEFINED), CASE("addw $0x7fff, %%ax", 16, DEFINED),
    CASE("addl $0x80000000, %%eax", 32, DEFINED), CASE("adcw $-1, %%cx", 16, DEFINED),
    CASE("sbbl $-2, %%edx", 32, DEFINED), CASE("subb $0x80, %%dl", 8, DEFINED), CASE("cmpw $0x8000, %%dx", 16, DEFINED),
    CASE("cmpl $-1, %%ecx", 32, DEFINED), CASE("andl $0xff00ff00, %%edx", 32, LOGIC),
    CASE("orw $0x1234, %%cx", 16, LOGIC), CASE("xorb $0x5a, %%ch", 8, LOGIC), CASE("testb $0x81, %%dl", 8, LOGIC),
    CASE("testl $0x80000001, %%ecx", 32, LOGIC),
    // Unary operations.
    CASE("incb %%cl", 8, DEFINED), CASE("incw %%ax", 16, DEFINED), CASE("incl %%edx", 32, DEFINED),
    CASE("decb %%ah", 8, DEFINED), CASE("decw %%cx", 16, DEFINED), CASE("decl %%eax", 32, DEFINED),
    CASE("negb %%al", 8, DEFINED), CASE("negw %%dx", 16, DEFINED), CASE("negl %%ecx", 32, DEFINED),
    CASE("notb %%dh", 8, DEFINED), CASE("notl %%eax", 32, DEFINED),
    // Multiplication and division.
    CASE("mulb %%cl", 8, MULTIPLY), CASE("mulw %%cx", 16, MULTIPLY), CASE("mull %%ecx", 32, MULTIPLY),
    CASE("imulb %%cl", 8, MULTIPLY), CASE("imulw %%cx", 16, MULTIPLY), CASE("imull %%ecx", 32, MULTIPLY),
    CASE("imulw %%cx, %%dx", 16, MULTIPLY), CASE("imull %%ecx, %%edx", 32, MULTIPLY),
    CASE("imulw $-300, %%cx, %%ax", 16, MULTIPLY), CASE("imull $100000, %%ecx, %%eax", 32, MULTIPLY),
    CASE("imull $-7, %%edx, %%ecx", 32, MULTIPLY),
    CASE("divb %%cl", 8, DIVIDE, DIVIDE_8), CASE("divw %%cx", 16, DIVIDE, DIVIDE_16),
    CASE("divl %%ecx", 32, DIVIDE, DIVIDE_32), CASE("idivb %%cl", 8, DIVIDE, IDIVIDE_8),
    CASE("idivw %%cx", 16, DIVIDE, IDIVIDE_16), CASE("idivl %%ecx", 32, DIVIDE, IDIVIDE_32),
    // Exchanges.
    CASE("xaddb %%cl, %%dl", 8, DEFINED), CASE("xaddw %%cx, %%dx", 16, DEFINED), CASE("xaddl %%ecx, %%edx", 32, DEFINED),
    CASE("cmpxchgb %%cl, %%dl", 8, DEFINED), CASE("cmpxchgw %%cx, %%dx", 16, DEFINED),
    CASE("cmpxchgl %%ecx, %%edx", 32, DEFINED), CASE("bswap %%edx", 32, DEFINED),
    // Shifts and rotates by CL, by an immediate and by 1.
    CASE("rolb %%cl, %%al", 8, ROTATE), CASE("rolw %%cl, %%ax", 16, ROTATE), CASE("roll %%cl, %%eax", 32, ROTATE),
    CASE("rorb %%cl, %%dl", 8, ROTATE), CASE("rorw %%cl, %%dx", 16, ROTATE), CASE("rorl %%cl, %%edx", 32, ROTATE),
    CASE("rclb %%cl, %%al", 8, ROTATE), CASE("rclw %%cl, %%ax", 16, ROTATE), CASE("rcll %%cl, %%eax", 32, ROTATE),
    CASE("rcrb %%cl, %%ah", 8, ROTATE), CASE("rcrw %%cl, %%dx", 16, ROTATE), CASE("rcrl %%cl, %%edx", 32, ROTATE),
    CASE("shlb %%cl, %%al", 8, SHIFT), CASE("shlw %%cl, %%ax", 16, SHIFT), CASE("shll %%cl, %%eax", 32, SHIFT),
    CASE("shrb %%cl, %%dh", 8, SHIFT), CASE("shrw %%cl, %%dx", 16, SHIFT), CASE("shrl %%cl, %%edx", 32, SHIFT),
    CASE("sarb %%cl, %%al", 8, SHIFT_ARITHMETIC), CASE("sarw %%cl, %%ax", 16, SHIFT_ARITHMETIC),
    CASE("sarl %%cl, %%eax", 32, SHIFT_ARITHMETIC),
    CASE("roll $1, %%eax", 32, ROTATE, ANY, 8), CASE("rcrb $1, %%dl", 8, ROTATE, ANY, 8),
    CASE("shlw $1, %%ax", 16, SHIFT, ANY, 8), CASE("shrl $1, %%edx", 32, SHIFT, ANY, 8),
    CASE("sarb $1, %%al", 8, SHIFT_ARITHMETIC, ANY, 8),
    CASE("shldw %%cl, %%dx, %%ax", 16, DOUBLE_SHIFT), CASE("shldl %%cl, %%edx, %%eax", 32, DOUBLE_SHIFT),
    CASE("shrdw %%cl, %%dx, %%ax", 16, DOUBLE_SHIFT), CASE("shrdl %%cl, %%edx, %%eax", 32, DOUBLE_SHIFT),
    CASE("shldl $1, %%edx, %%eax", 32, DOUBLE_SHIFT, ANY, 8),
    // Bit tests, scans and SETcc.
    CASE("btw %%cx, %%ax", 16, BIT_TEST), CASE("btl %%ecx, %%eax", 32, BIT_TEST),
    CASE("btsw %%cx, %%ax", 16, BIT_TEST), CASE("btsl %%ecx, %%eax", 32, BIT_TEST),
    CASE("btrw %%cx, %%dx", 16, BIT_TEST), CASE("btrl %%ecx, %%edx", 32, BIT_TEST),
    CASE("btcw %%cx, %%ax", 16, BIT_TEST), CASE("btcl %%ecx, %%eax", 32, BIT_TEST),
    CASE("btl $13, %%eax", 32, BIT_TEST), CASE("btsw $21, %%dx", 16, BIT_TEST), CASE("btcl $31, %%edx", 32, BIT_TEST),
    CASE("bsfw %%cx, %%ax", 16, BIT_SCAN), CASE("bsfl %%ecx, %%eax", 32, BIT_SCAN),
    CASE("bsrw %%cx, %%ax", 16, BIT_SCAN), CASE("bsrl %%ecx, %%eax", 32, BIT_SCAN),
    CASE("seto %%al", 8, DEFINED), CASE("setb %%cl", 8, DEFINED), CASE("setbe %%ah", 8, DEFINED),
    CASE("setp %%dl", 8, DEFINED), CASE("setl %%dh", 8, DEFINED), CASE("setle %%al", 8, DEFINED),
    CASE("setg %%ch", 8, DEFINED), CASE("setns %%al", 8, DEFINED),
    // Memory forms. The 16-bit LOCK forms are written LOCK first: the interpreter decodes
    // LOCK as an instruction of its own, after the prefixes in front of it.
    CASE("addl %%ecx, (%%rbx)", 32, DEFINED), CASE(".byte 0xf0; subw %%cx, (%%rbx)", 16, DEFINED),
    CASE("sbbb (%%rbx), %%dl", 8, DEFINED), CASE("lock adcl $0x7fffffff, (%%rbx)", 32, DEFINED),
    CASE("orw $-3, (%%rbx)", 16, LOGIC), CASE("lock xorb %%ah, (%%rbx)", 8, LOGIC),
    CASE("cmpl (%%rbx), %%edx", 32, DEFINED), CASE("testw %%dx, (%%rbx)", 16, LOGIC),
    CASE("lock incl (%%rbx)", 32, DEFINED), CASE("decw (%%rbx)", 16, DEFINED), CASE("lock negb (%%rbx)", 8, DEFINED),
    CASE("lock notl (%%rbx)", 32, DEFINED), CASE("mulw (%%rbx)", 16, MULTIPLY), CASE("imulb (%%rbx)", 8, MULTIPLY),
    CASE("imull (%%rbx), %%ecx", 32, MULTIPLY), CASE("imulw $77, (%%rbx), %%dx", 16, MULTIPLY),
    CASE(".byte 0xf0; xaddw %%cx, (%%rbx)", 16, DEFINED), CASE("lock cmpxchgl %%edx, (%%rbx)", 32, DEFINED),
    CASE("cmpxchgb %%cl, (%%rbx)", 8, DEFINED),
    CASE("rolw %%cl, (%%rbx)", 16, ROTATE), CASE("rcrl %%cl, (%%rbx)", 32, ROTATE),
    CASE("rclb $3, (%%rbx)", 8, ROTATE, ANY, 8), CASE("shlb %%cl, (%%rbx)", 8, SHIFT),
    CASE("shrw $1, (%%rbx)", 16, SHIFT, ANY, 8), CASE("sarl %%cl, (%%rbx)", 32, SHIFT_ARITHMETIC),
    CASE("shldl %%cl, %%edx, (%%rbx)", 32, DOUBLE_SHIFT), CASE("shrdl %%cl, %%eax, (%%rbx)", 32, DOUBLE_SHIFT),
    CASE("btl $3, (%%rbx)", 32, BIT_TEST), CASE(".byte 0xf0; btsw $15, (%%rbx)", 16, BIT_TEST),
    CASE("lock btrl $31, (%%rbx)", 32, BIT_TEST), CASE("btcw $6, (%%rbx)", 16, BIT_TEST),
    CASE("bsfl (%%rbx), %%eax", 32, BIT_SCAN), CASE("bsrw (%%rbx), %%ax", 16, BIT_SCAN),
    CASE("setne (%%rbx)", 8, DEFINED), CASE("seta (%%rbx)", 8, DEFINED),
};

constexpr uint32_t STATUS = X86_STATUS_FLAGS;

// Flags undefined for this case, from the count or the source of the case.
uint32_t undefined_flags(const oracle_case& c, const host_state& in)
{
    unsigned count = (c.count_register == 8 ? 1 : in.ecx) & 31;
    switch (c.rule) {
    case DEFINED: return 0;
    case LOGIC: return X86_AF;
    case MULTIPLY: return X86_SF | X86_ZF | X86_AF | X86_PF;
    case DIVIDE: return STATUS;
    case BIT_TEST: return X86_OF | X86_SF | X86_AF | X86_PF;
    case BIT_SCAN: return STATUS & ~X86_ZF;
    case ROTATE: return count == 1 ? 0 : X86_OF;
    case SHIFT:
    case SHIFT_ARITHMETIC:
    case DOUBLE_SHIFT: {
        if (count == 0) {
            return 0;
        }
        uint32_t undefined = X86_AF | (count == 1 ? 0 : X86_OF);
        if (c.rule == SHIFT && c.width < 32 && count >= c.width) {
            undefined |= X86_CF;
        }
        if (c.rule == DOUBLE_SHIFT && count > c.width) {
            undefined = STATUS;
        }
        return undefined;
    }
    }
    return 0;
}

// The destination is undefined for a bit scan of 0 and a word double shift past 16.
bool destination_undefined(const oracle_case& c, const host_state& in)
{
    uint32_t source = std::strstr(c.name, "(%%rbx)") != nullptr ? in.memory : in.ecx;
    source &= c.width == 16 ? 0xFFFF : 0xFFFFFFFF;
    return (c.rule == BIT_SCAN && source == 0) || (c.rule == DOUBLE_SHIFT && (in.ecx & 31) > c.width);
}

const uint32_t interesting[] = {0,          1,          2,          0x7F,       0x80,      0xFF,
                                0x7FFF,     0x8000,     0xFFFF,     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                0x0000FF00, 0x00FF0000, 0x12345678, 0xF0F0F0F0};

uint32_t operand(std::mt19937& rng)
{
    return rng() % 3 == 0 ? interesting[rng() % std::size(interesting)] : static_cast<uint32_t>(rng());
}

// Makes a division case one that does not fault; false to skip it.
bool prepare(preparation kind, host_state& s)
{
    auto sign_extend = [](uint32_t value, unsigned bits) {
        return (value >> (bits - 1)) & 1 ? ~uint32_t{0} : 0u;
    };
    switch (kind) {
    case ANY: return true;
    case DIVIDE_8:
        if ((s.ecx & 0xFF) == 0) return false;
        s.eax = (s.eax & 0xFFFF00FF) | (((s.eax >> 8) & 0xFF) % (s.ecx & 0xFF)) << 8;
        return true;
    case DIVIDE_16:
        if ((s.ecx & 0xFFFF) == 0) return false;
        s.edx = (s.edx & 0xFFFF0000) | ((s.edx & 0xFFFF) % (s.ecx & 0xFFFF));
        return true;
    case DIVIDE_32:
        if (s.ecx == 0) return false;
        s.edx %= s.ecx;
        return true;
    case IDIVIDE_8:
        if ((s.ecx & 0xFF) == 0 || ((s.ecx & 0xFF) == 0xFF && (s.eax & 0xFF) == 0x80)) return false;
        s.eax = (s.eax & 0xFFFF00FF) | ((sign_extend(s.eax & 0xFF, 8) & 0xFF) << 8);
        return true;
    case IDIVIDE_16:
        if ((s.ecx & 0xFFFF) == 0 || ((s.ecx & 0xFFFF) == 0xFFFF && (s.eax & 0xFFFF) == 0x8000)) return false;
        s.edx = (s.edx & 0xFFFF0000) | (sign_extend(s.eax & 0xFFFF, 16) & 0xFFFF);
        return true;
    case IDIVIDE_32:
        if (s.ecx == 0 || (s.ecx == 0xFFFFFFFF && s.eax == 0x80000000)) return false;
        s.edx = sign_extend(s.eax, 32);
        return true;
    }
    return false;
}

class X86IntegerOracleTest : public testing::TestWithParam<oracle_case> {
protected:
    void SetUp() override { ASSERT_TRUE(m.ready()); }
    Machine m;
};

TEST_P(X86IntegerOracleTest, AgreesWithTheHostProcessor)
{
    const oracle_case& c = GetParam();
    std::vector<uint8_t> code = c.bytes();
    ASSERT_FALSE(code.empty());
    ASSERT_NE(code[0] & 0xF0, 0x40) << "a REX prefix: the form is not a 32-bit one";
    std::mt19937 rng(0x5EED0000u ^ static_cast<uint32_t>(code.size() * 131 + code.back()));
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        host_state in{operand(rng), operand(rng), operand(rng), rng() & STATUS, operand(rng)};
        if (i % 4 == 0) {
            in.ecx = (in.ecx & ~0xFFu) | (rng() % 66); // counts around the widths
        }
        if (!prepare(c.prepare, in)) {
            continue;
        }
        host_state expected = in;
        expected.flags |= 0x2;
        c.host(expected);

        m.reset();
        m.load_vector(code);
        m.cpu->eax = in.eax;
        m.cpu->ecx = in.ecx;
        m.cpu->edx = in.edx;
        m.cpu->ebx = m.data();
        m.write<uint32_t>(m.data(), in.memory);
        m.cpu->eflags = static_cast<uint32_t>(in.flags);
        m.step();
        ++compared;

        uint32_t compare = STATUS & ~undefined_flags(c, in);
        uint32_t skip_mask = 0;
        if (destination_undefined(c, in)) {
            skip_mask = c.width == 16 ? 0xFFFF : 0xFFFFFFFF; // the destination is EAX in these forms
        }
        SCOPED_TRACE(testing::Message() << std::hex << "in eax " << in.eax << " ecx " << in.ecx << " edx "
                                        << in.edx << " flags " << in.flags);
        ASSERT_EQ(m.cpu->eax & ~skip_mask, expected.eax & ~skip_mask);
        ASSERT_EQ(m.cpu->ecx, expected.ecx);
        ASSERT_EQ(m.cpu->edx, expected.edx);
        ASSERT_EQ(m.read<uint32_t>(m.data()), expected.memory);
        ASSERT_EQ(m.cpu->eflags & compare, expected.flags & compare)
            << "interpreter " << m.cpu->eflags << " host " << (expected.flags & STATUS);
        ASSERT_EQ(m.cpu->eip, m.code() + code.size());
    }
    EXPECT_GT(compared, 1000);
}

std::string case_name(const testing::TestParamInfo<oracle_case>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        if ((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')) {
            name += *p;
        } else if (*p == ' ' || *p == ',') {
            name += '_';
        } else if (*p == '-') {
            name += "minus";
        }
    }
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Host, X86IntegerOracleTest, testing::ValuesIn(cases), case_name);

} // namespace
