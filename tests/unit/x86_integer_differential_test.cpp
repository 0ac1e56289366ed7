// The interpreter against the translator: random sequences of integer instructions (ALU,
// multiplication (three-operand forms too) and division, shifts and rotates, bit tests and
// scans, moves, SETcc, CMOVcc, exchanges, indirect jumps) on registers and on a data block run once as
// threaded code and once through x86_interpret, from the same registers, flags and memory. Registers, the status
// flags and the data block must agree. An instruction that leaves CF, PF, ZF, SF or OF
// undefined is always followed by one that defines all five, so no undefined flag reaches
// a register; AF, which the logic instructions leave undefined, is not compared.
#include "codegen_support.h"

#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include <new>
#include <random>
#include <sstream>

using namespace ruk::vm;
using namespace codegen_test;

namespace {

// Registers the sequences use: EAX, ECX, EDX, ESI, EDI. EBX holds the data block's address
// and is never written; ESP and EBP are left alone.
constexpr uint8_t free_regs[] = {0, 1, 2, 6, 7};
// Their 8-bit parts: AL, CL, DL, AH, CH, DH.
constexpr uint8_t free_regs8[] = {0, 1, 2, 4, 5, 6};
constexpr uint32_t DATA_SIZE = 64;
constexpr uint32_t COMPARED_FLAGS = X86_CF | X86_PF | X86_ZF | X86_SF | X86_OF;

class generator {
public:
    explicit generator(uint32_t seed) : rng_(seed) {}

    std::vector<uint8_t> sequence(int length)
    {
        code_.clear();
        for (int i = 0; i < length; ++i) {
            instruction();
        }
        code_.push_back(0xC3); // RET to the sentinel
        return code_;
    }

private:
    uint8_t pick(const uint8_t* values, size_t count) { return values[rng_() % count]; }
    uint8_t reg() { return pick(free_regs, std::size(free_regs)); }
    uint8_t reg8() { return pick(free_regs8, std::size(free_regs8)); }
    uint8_t modrm_rr(uint8_t r, uint8_t rm) { return static_cast<uint8_t>(0xC0 | (r << 3) | rm); }
    // [ebx + disp8] with a doubleword-aligned or odd displacement inside the block.
    void memory_operand(uint8_t r)
    {
        code_.push_back(static_cast<uint8_t>(0x40 | (r << 3) | 3));
        code_.push_back(static_cast<uint8_t>(rng_() % (DATA_SIZE - 4)));
    }
    void imm32()
    {
        uint32_t v = rng_();
        for (int i = 0; i < 4; ++i) {
            code_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    void bytes(std::initializer_list<uint8_t> b) { code_.insert(code_.end(), b); }

    // ADD, ADC, SBB, SUB or CMP of two registers: all five compared flags defined again.
    void redefine_flags()
    {
        static const uint8_t defining[] = {0x01, 0x11, 0x19, 0x29, 0x39};
        bytes({pick(defining, std::size(defining)), modrm_rr(reg(), reg())});
    }

    void instruction()
    {
        static const uint8_t alu[] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38};
        uint8_t op = pick(alu, std::size(alu));
        switch (rng_() % 29) {
        case 0: bytes({static_cast<uint8_t>(op + 1), modrm_rr(reg(), reg())}); break;             // op r32, r32
        case 1: bytes({0x66, static_cast<uint8_t>(op + 3), modrm_rr(reg(), reg())}); break;     // op r16, r16
        case 2: bytes({op, modrm_rr(reg8(), reg8())}); break;                                   // op r8, r8
        case 3:                                                                                 // op r32, imm8
            bytes({0x83, modrm_rr(op >> 3, reg()), static_cast<uint8_t>(rng_())});
            break;
        case 4:                                                                                 // op r32, imm32
            bytes({0x81, modrm_rr(op >> 3, reg())});
            imm32();
            break;
        case 5:                                                                                 // op r32, [m]
            code_.push_back(static_cast<uint8_t>(op + 3));
            memory_operand(reg());
            break;
        case 6:                                                                                 // op [m], r32/r16/r8
        {
            int width = rng_() % 3;
            if (width == 1) {
                code_.push_back(0x66);
            }
            code_.push_back(static_cast<uint8_t>(op + (width == 2 ? 0 : 1)));
            memory_operand(width == 2 ? reg8() : reg());
            break;
        }
        case 7: {                                                                               // INC/DEC/NOT/NEG
            static const uint8_t forms[][2] = {{0xFF, 0}, {0xFF, 1}, {0xF7, 2}, {0xF7, 3}, {0xFE, 0}, {0xF6, 3}};
            const uint8_t* f = forms[rng_() % std::size(forms)];
            if (rng_() % 3 == 0) {
                code_.push_back(f[0]);
                memory_operand(f[1]);
            } else {
                bytes({f[0], modrm_rr(f[1], f[0] == 0xFE || f[0] == 0xF6 ? reg8() : reg())});
            }
            break;
        }
        case 8: {                                                                               // shift/rotate by 1
            static const uint8_t members[] = {0, 1, 2, 3, 4, 5, 7};
            uint8_t member = pick(members, std::size(members));
            int width = rng_() % 3;
            if (width == 1) {
                code_.push_back(0x66);
            }
            code_.push_back(width == 2 ? 0xD0 : 0xD1);
            if (rng_() % 3 == 0) {
                memory_operand(member);
            } else {
                code_.push_back(modrm_rr(member, width == 2 ? reg8() : reg()));
            }
            break;
        }
        case 9: bytes({0x0F, static_cast<uint8_t>(0x90 + rng_() % 16), modrm_rr(0, reg8())}); break; // SETcc
        case 10:                                                                                // CMOVcc
            bytes({0x0F, static_cast<uint8_t>(0x40 + rng_() % 16), modrm_rr(reg(), reg())});
            break;
        case 11: bytes({0x87, modrm_rr(reg(), reg())}); break;                                  // XCHG
        case 12: bytes({0x0F, 0xC1, modrm_rr(reg(), reg())}); break;                            // XADD
        case 13: bytes({0x0F, 0xB1, modrm_rr(reg(), reg())}); break;                            // CMPXCHG
        case 14:                                                                                // XADD/CMPXCHG [m]
            bytes({0xF0, 0x0F, static_cast<uint8_t>(rng_() % 2 ? 0xC1 : 0xB1)});
            memory_operand(reg());
            break;
        case 15: bytes({0x0F, static_cast<uint8_t>(0xC8 + reg())}); break;                      // BSWAP
        case 16: bytes({0x0F, 0xB6, modrm_rr(reg(), reg8())}); break;                           // MOVZX r32, r8
        case 17: bytes({0x0F, 0xBF, modrm_rr(reg(), reg())}); break;                            // MOVSX r32, r16
        case 18:                                                                                // MOV r32, imm32
            code_.push_back(static_cast<uint8_t>(0xB8 + reg()));
            imm32();
            break;
        case 19:                                                                                // LEA r32, [r + r*s + d8]
            bytes({0x8D, static_cast<uint8_t>(0x44 | (reg() << 3)),
                   static_cast<uint8_t>((rng_() % 4) << 6 | reg() << 3 | reg()), static_cast<uint8_t>(rng_())});
            break;
        case 20: bytes({static_cast<uint8_t>(op + 4), static_cast<uint8_t>(rng_())}); break;    // op AL, imm8
        // Instructions that leave flags undefined, each followed by one that defines them all.
        case 21: {                                                                              // MUL, IMUL
            static const uint8_t forms[][2] = {{0xF7, 4}, {0xF7, 5}, {0xF6, 4}, {0xF6, 5}};
            const uint8_t* f = forms[rng_() % std::size(forms)];
            bytes({f[0], modrm_rr(f[1], f[0] == 0xF6 ? reg8() : reg())});
            redefine_flags();
            break;
        }
        case 22:                                                                                // IMUL r32, r32 / r/m, imm
            if (rng_() % 2 != 0) {
                bytes({0x0F, 0xAF, modrm_rr(reg(), reg())});
            } else {
                // The three-operand forms, on a register or [m], by an imm8 or an imm32; the
                // product's CF and OF go into a register before the flags are defined again.
                bool wide = rng_() % 2 != 0;
                code_.push_back(wide ? 0x69 : 0x6B);
                if (rng_() % 2 != 0) {
                    memory_operand(reg());
                } else {
                    code_.push_back(modrm_rr(reg(), reg()));
                }
                if (wide) {
                    imm32();
                } else {
                    code_.push_back(static_cast<uint8_t>(rng_()));
                }
                bytes({0x0F, static_cast<uint8_t>(rng_() % 2 ? 0x90 : 0x92), modrm_rr(0, reg8())}); // SETO, SETB
            }
            redefine_flags();
            break;
        case 23:                                                                                // DIV, IDIV by ECX in 1..127
            bytes({0x83, 0xE1, 0x7F, 0x83, 0xC9, 0x01});
            if (rng_() % 2 != 0) {
                bytes({0x31, 0xD2, 0xF7, 0xF1}); // xor edx, edx; div ecx
            } else {
                bytes({0x99, 0xF7, 0xF9});       // cdq; idiv ecx
            }
            redefine_flags();
            break;
        case 24: {                                                                              // shift/rotate by CL
            static const uint8_t members[] = {0, 1, 2, 3, 4, 5, 7};
            uint8_t member = pick(members, std::size(members));
            int width = rng_() % 3;
            if (width == 1) {
                code_.push_back(0x66);
            }
            bytes({static_cast<uint8_t>(width == 2 ? 0xD2 : 0xD3), modrm_rr(member, width == 2 ? reg8() : reg())});
            redefine_flags();
            break;
        }
        case 25:                                                                                // SHLD/SHRD r32 by imm8 or CL
            if (rng_() % 2 != 0) {
                bytes({0x0F, static_cast<uint8_t>(rng_() % 2 ? 0xA4 : 0xAC), modrm_rr(reg(), reg()),
                       static_cast<uint8_t>(rng_())});
            } else {
                bytes({0x0F, static_cast<uint8_t>(rng_() % 2 ? 0xA5 : 0xAD), modrm_rr(reg(), reg())});
            }
            redefine_flags();
            break;
        case 26: {                                                                              // BT/BTS/BTR/BTC
            static const uint8_t opcodes[] = {0xA3, 0xAB, 0xB3, 0xBB};
            if (rng_() % 2 != 0) {
                bytes({0x0F, pick(opcodes, std::size(opcodes)), modrm_rr(reg(), reg())});
            } else {
                bytes({0x0F, 0xBA, modrm_rr(static_cast<uint8_t>(4 + rng_() % 4), reg()), static_cast<uint8_t>(rng_())});
            }
            redefine_flags();
            break;
        }
        case 27:                                                                                // BSF/BSR of a non-zero ECX
            bytes({0x83, 0xC9, 0x01, 0x0F, static_cast<uint8_t>(rng_() % 2 ? 0xBC : 0xBD), modrm_rr(reg(), 1)});
            redefine_flags();
            break;
        case 28: {                                                                              // JMP r / JMP [m] on
            // to the next instruction, its address from CALL $+5; POP r; LEA r, [r + k]:
            // the flags in front reach the instructions behind the lookup.
            const uint8_t r = reg();
            const bool memory = rng_() % 2 != 0;
            const auto slot = static_cast<uint8_t>(rng_() % (DATA_SIZE - 4));
            bytes({0xE8, 0, 0, 0, 0, static_cast<uint8_t>(0x58 + r), 0x8D, static_cast<uint8_t>(0x40 | (r << 3) | r),
                   static_cast<uint8_t>(memory ? 10 : 6)});
            if (memory) {
                bytes({0x89, static_cast<uint8_t>(0x43 | (r << 3)), slot, 0xFF, 0x63, slot});
            } else {
                bytes({0xFF, static_cast<uint8_t>(0xE0 | r)});
            }
            break;
        }
        default:                                                                                // MOV [m], r / r, [m]
            code_.push_back(rng_() % 2 ? 0x89 : 0x8B);
            memory_operand(reg());
            break;
        }
    }

    std::mt19937 rng_;
    std::vector<uint8_t> code_;
};

struct machine_state {
    uint32_t regs[8];
    uint32_t flags;
    uint8_t data[DATA_SIZE];
};

std::string describe(const machine_state& s)
{
    std::ostringstream out;
    out << std::hex;
    for (uint32_t r : s.regs) {
        out << r << " ";
    }
    out << "flags " << (s.flags & COMPARED_FLAGS);
    return out.str();
}

std::string listing(const std::vector<uint8_t>& code)
{
    std::ostringstream out;
    out << std::hex;
    for (uint8_t b : code) {
        out << (b < 16 ? "0" : "") << int(b) << " ";
    }
    return out.str();
}

class X86IntegerDifferential : public CodegenFixture {};

TEST_F(X86IntegerDifferential, ThreadedCodeAndTheInterpreterAgree)
{
    generator gen(20261218);
    std::mt19937 rng(77);
    auto* data = static_cast<uint8_t*>(process_alloc(process, DATA_SIZE));
    ASSERT_NE(data, nullptr);
    uint32_t data_address = host_to_guest(base, data);

    auto* interp = static_cast<cpu_context*>(::operator new(sizeof(cpu_context), std::align_val_t{64}));
    uint64_t buffers = 0;
    constexpr int sequences = 400;
    int changed = 0;
    for (int n = 0; n < sequences; ++n) {
        std::vector<uint8_t> code = gen.sequence(24);
        uint32_t start = place(code);
        SCOPED_TRACE(testing::Message() << "sequence " << n << ": " << listing(code));

        machine_state in{};
        for (uint32_t& r : in.regs) {
            r = rng() % 4 == 0 ? (rng() % 2 ? 0u : 0xFFFFFFFFu) : static_cast<uint32_t>(rng());
        }
        in.regs[3] = data_address;
        in.flags = rng() & X86_STATUS_FLAGS;
        for (uint8_t& b : in.data) {
            b = static_cast<uint8_t>(rng());
        }

        // Threaded code: the flag words are its flags.
        std::memcpy(data, in.data, DATA_SIZE);
        std::memcpy(&cpu->eax, in.regs, sizeof in.regs);
        uint32_t* words = &cpu->flag_cf;
        const uint32_t bits[8] = {X86_CF, X86_PF, X86_AF, X86_ZF, X86_SF, X86_DF, X86_OF, X86_ID};
        for (int i = 0; i < 8; ++i) {
            words[i] = in.flags & bits[i];
        }
        uint32_t saved_ebp = in.regs[5];
        call(start);
        machine_state threaded{};
        std::memcpy(threaded.regs, &cpu->eax, sizeof threaded.regs);
        changed += std::memcmp(threaded.regs, in.regs, sizeof in.regs) != 0 ? 1 : 0;
        for (int i = 0; i < 8; ++i) {
            threaded.flags |= words[i];
        }
        std::memcpy(threaded.data, data, DATA_SIZE);

        // The interpreter, stepped until the RET reaches the sentinel.
        std::memset(interp, 0, sizeof *interp);
        ASSERT_EQ(0, x86_init_context(interp, base, &buffers, nullptr, nullptr));
        std::memcpy(data, in.data, DATA_SIZE);
        std::memcpy(&interp->eax, in.regs, sizeof in.regs);
        interp->ebp = saved_ebp;
        interp->esp = stack_top - 4;
        cpu_write_u32(cpu, interp->esp, CODEGEN_STOP_SENTINEL);
        interp->eflags = in.flags;
        interp->eip = start;
        for (int steps = 0; interp->eip != CODEGEN_STOP_SENTINEL && steps < 1000; ++steps) {
            x86_interpret(interp);
        }
        ASSERT_EQ(interp->eip, CODEGEN_STOP_SENTINEL);
        machine_state interpreted{};
        std::memcpy(interpreted.regs, &interp->eax, sizeof interpreted.regs);
        interpreted.flags = interp->eflags;
        std::memcpy(interpreted.data, data, DATA_SIZE);

        for (int r = 0; r < 8; ++r) {
            if (r == 4) {
                continue; // ESP: each engine has its own stack handling around the sentinel
            }
            ASSERT_EQ(interpreted.regs[r], threaded.regs[r])
                << "register " << r << "\ninterpreter " << describe(interpreted) << "\nthreaded    "
                << describe(threaded);
        }
        ASSERT_EQ(interpreted.flags & COMPARED_FLAGS, threaded.flags & COMPARED_FLAGS)
            << "interpreter " << describe(interpreted) << "\nthreaded    " << describe(threaded);
        ASSERT_EQ(0, std::memcmp(interpreted.data, threaded.data, DATA_SIZE));
    }
    ::operator delete(static_cast<void*>(interp), std::align_val_t{64});
    EXPECT_GT(changed, sequences * 9 / 10);
}

} // namespace
