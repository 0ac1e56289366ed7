// Guest flags across the edges of translated code: what a flag reader finds at the target
// of a branch (a loop's jump back above all) is what the instruction in front of the
// branch left, through lines of copied routines, fused pairs and kept loop paths.
//
// A table of loops of the shape a compiler makes of a search down an array is run as
// threaded code and on the host processor itself; random short programs with branches,
// loops and flag readers at their edges are run as threaded code and through the
// interpreter (x86_interpret), which is the reference there.
#include "codegen_support.h"

#include "vm/codegen/predecode.h"
#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include <sys/mman.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <new>
#include <random>

// The host side of the loop table: runs code at `code` on the host with EAX..EDI (ESP
// aside) and the flags from `state` (u32 registers at 0, u64 flags at 32) and stores what
// the code leaves there; the code returns with RET.
extern "C" void codegen_flags_native_call(void* state, const void* code);
asm(R"(
	.text
	.p2align 4
	.type codegen_flags_native_call, @function
codegen_flags_native_call:
	.intel_syntax noprefix
	push rbx
	push rbp
	push r12
	push r13
	push r14
	push r15
	push rdi
	mov r11, rsi
	mov eax, dword ptr [rdi]
	mov ecx, dword ptr [rdi + 4]
	mov edx, dword ptr [rdi + 8]
	mov ebx, dword ptr [rdi + 12]
	mov ebp, dword ptr [rdi + 20]
	mov esi, dword ptr [rdi + 24]
	push qword ptr [rdi + 32]
	popfq
	mov edi, dword ptr [rdi + 28]
	call r11
	pushfq
	mov r11, qword ptr [rsp + 8]
	pop qword ptr [r11 + 32]
	mov dword ptr [r11], eax
	mov dword ptr [r11 + 4], ecx
	mov dword ptr [r11 + 8], edx
	mov dword ptr [r11 + 12], ebx
	mov dword ptr [r11 + 20], ebp
	mov dword ptr [r11 + 24], esi
	mov dword ptr [r11 + 28], edi
	pop rdi
	pop r15
	pop r14
	pop r13
	pop r12
	pop rbp
	pop rbx
	ret
	.att_syntax prefix
	.size codegen_flags_native_call, . - codegen_flags_native_call
)");

namespace {

using namespace codegen_test;

constexpr uint32_t CF = 0x1, PF = 0x4, AF = 0x10, ZF = 0x40, SF = 0x80, OF = 0x800;
constexpr uint32_t STATUS_FLAGS = CF | PF | AF | ZF | SF | OF;
const char* const CONDITIONS[16] = {"o", "no", "b", "nb", "e", "ne", "be", "nbe",
                                    "s", "ns", "p", "np", "l", "nl", "le", "nle"};

// Guest code with labels: each instruction's offset is kept (the instruction list of a
// pre-translated block), and jumps name their targets by label, resolved by finish().
struct code_builder {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> starts;
    std::map<int, uint32_t> labels;
    struct fixup {
        uint32_t at;   // the displacement's offset
        int label;
        uint8_t size;  // 1 or 4
    };
    std::vector<fixup> fixups;

    void op(std::initializer_list<uint8_t> code)
    {
        starts.push_back(static_cast<uint32_t>(bytes.size()));
        bytes.insert(bytes.end(), code);
    }
    // A jump: its opcode bytes and a displacement of `size` bytes to `label`.
    void jump(std::initializer_list<uint8_t> opcode, int label, uint8_t size)
    {
        starts.push_back(static_cast<uint32_t>(bytes.size()));
        bytes.insert(bytes.end(), opcode);
        fixups.push_back(fixup{static_cast<uint32_t>(bytes.size()), label, size});
        bytes.insert(bytes.end(), size, 0);
    }
    // Jcc to `label`: short (70+cc) or near (0F 80+cc).
    void jcc(int condition, int label, bool near)
    {
        if (near) {
            jump({0x0F, static_cast<uint8_t>(0x80 + condition)}, label, 4);
        } else {
            jump({static_cast<uint8_t>(0x70 + condition)}, label, 1);
        }
    }
    void mark(int label) { labels[label] = static_cast<uint32_t>(bytes.size()); }
    // Resolves the jumps; false when a short one does not reach.
    bool finish()
    {
        for (const fixup& f : fixups) {
            const int64_t displacement = int64_t{labels.at(f.label)} - (int64_t{f.at} + f.size);
            if (f.size == 1) {
                if (displacement < -128 || displacement > 127) {
                    return false;
                }
                bytes[f.at] = static_cast<uint8_t>(displacement);
            } else {
                const auto value = static_cast<uint32_t>(static_cast<int32_t>(displacement));
                std::memcpy(&bytes[f.at], &value, 4);
            }
        }
        return true;
    }
};

// ---------------------------------------------------------------------------------------
// The loop table. A search down an array of 32-bit values (EBP) for a key (EDI) from the
// index in EAX, entered in the middle, at `entry`:
//
//     start:  jmp   entry            ; (or: fldz; fld1; jmp entry)
//     top:    j<cc> found            ; reads the flags of the compare at the end of the pass
//                                    ; (or: fxch st1 in front: an x87 head)
//             test  eax, eax         ; or: cmp eax, esi (ESI = 0) / jl off_start
//             js    off_start
//     entry:  mov   ecx, eax
//             dec   eax              ; or: lea eax, [eax - 1]
//             cmp   [ebp + ecx*4], edi   ; or: mov edx, [ebp + ecx*4]; cmp edx, edi
//             j<back> top            ; jne short or near, ja, jg, or jmp
//     equal:  mov ebx, 1; ret        ; (fstp st0 twice in front of each ret with the x87 head)
//     found:  mov ebx, 2; ret
//     off_start: mov ebx, 3; ret
//
// Every instruction has the same meaning in the host's 64-bit mode (no one-byte INC or
// DEC, no stack use, an address below 4 GiB in EBP and an index that is never negative),
// so the host runs the very bytes.

enum loop_label { TOP, ENTRY, EQUAL, FOUND, OFF_START };

struct loop_variant {
    int top_condition;
    bool compare_guard; // cmp eax, esi / jl instead of test eax, eax / js
    bool lea_step;      // lea eax, [eax - 1] instead of dec eax
    bool register_compare;
    int back;           // index into BACK_EDGES
    bool x87_head;      // fxch st1 at the top, which loads the x87 stack top first
};

struct back_edge {
    const char* name;
    int condition; // -1: JMP
    bool near;
};
const back_edge BACK_EDGES[] = {
    {"jne short", 5, false}, {"jne near", 5, true}, {"ja short", 7, false}, {"jg near", 15, true}, {"jmp", -1, false}};

// The conditions that read SF, OF or CF.
const int FLAG_CONDITIONS[] = {0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15};

std::string describe(const loop_variant& v)
{
    std::string name = std::string("j") + CONDITIONS[v.top_condition] + " at the top, ";
    name += v.compare_guard ? "cmp/jl guard, " : "test/js guard, ";
    name += v.lea_step ? "lea step, " : "dec step, ";
    name += v.register_compare ? "register cmp, " : "memory cmp, ";
    return name + BACK_EDGES[v.back].name + " back" + (v.x87_head ? ", x87 head" : "");
}

code_builder loop_code(const loop_variant& v)
{
    code_builder b;
    if (v.x87_head) {
        b.op({0xD9, 0xEE}); // fldz
        b.op({0xD9, 0xE8}); // fld1
    }
    b.jump({0xE9}, ENTRY, 4);
    b.mark(TOP);
    if (v.x87_head) {
        b.op({0xD9, 0xC9}); // fxch st1
    }
    b.jcc(v.top_condition, FOUND, true);
    if (v.compare_guard) {
        b.op({0x39, 0xF0}); // cmp eax, esi
        b.jcc(12, OFF_START, true);
    } else {
        b.op({0x85, 0xC0}); // test eax, eax
        b.jcc(8, OFF_START, true);
    }
    b.mark(ENTRY);
    b.op({0x89, 0xC1}); // mov ecx, eax
    if (v.lea_step) {
        b.op({0x8D, 0x40, 0xFF}); // lea eax, [eax - 1]
    } else {
        b.op({0xFF, 0xC8}); // dec eax
    }
    if (v.register_compare) {
        b.op({0x8B, 0x54, 0x8D, 0x00}); // mov edx, [ebp + ecx*4]
        b.op({0x39, 0xFA});             // cmp edx, edi
    } else {
        b.op({0x39, 0x7C, 0x8D, 0x00}); // cmp [ebp + ecx*4], edi
    }
    const back_edge& back = BACK_EDGES[v.back];
    if (back.condition < 0) {
        b.jump({0xEB}, TOP, 1);
    } else {
        b.jcc(back.condition, TOP, back.near);
    }
    for (int exit : {EQUAL, FOUND, OFF_START}) {
        b.mark(exit);
        b.op({0xBB, static_cast<uint8_t>(exit - EQUAL + 1), 0, 0, 0}); // mov ebx, n
        if (v.x87_head) {
            b.op({0xDD, 0xD8}); // fstp st0
            b.op({0xDD, 0xD8});
        }
        b.op({0xC3});
    }
    return b;
}

// What a run leaves: EAX..EDI (EBP is the array's address, which differs) and the flags.
struct loop_result {
    uint32_t eax, ecx, edx, ebx, esi, edi;
    uint32_t flags;
};

constexpr std::array<uint32_t, 8> LOOP_ARRAY = {5, 0xFFFFFFFD, 7, 0x7FFFFFFF, 0xFFFFFFF8, 2, 0x80000000, 9};
// Keys that meet elements and fall between them, with every order, signed overflow and
// borrow in their differences.
constexpr uint32_t LOOP_KEYS[] = {9, 2, 0xFFFFFFF8, 5, 0x7FFFFFFF, 0x80000000, 1, 0xFFFFFFFF, 100, 0x7FFFFFF0, 0x80000010};
// The flags it enters with.
constexpr uint32_t LOOP_ENTRY_FLAGS = SF | OF | CF;

// The flags defined at the end: the compare's (all six), or TEST's at off_start (AF aside).
uint32_t defined_at_exit(const loop_variant& v, uint32_t ebx)
{
    return ebx == 3 && !v.compare_guard ? STATUS_FLAGS & ~AF : STATUS_FLAGS;
}

// Host memory below 4 GiB with the array, and executable memory for the loop's bytes.
class CodegenFlagsLoop : public CodegenFixture {
protected:
    void SetUp() override
    {
        CodegenFixture::SetUp();
        void* data = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        void* code = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(data, MAP_FAILED);
        ASSERT_NE(code, MAP_FAILED);
        host_array = static_cast<uint32_t*>(data);
        host_code = static_cast<uint8_t*>(code);
        std::memcpy(host_array, LOOP_ARRAY.data(), sizeof LOOP_ARRAY);
        guest_array = stack_top - 0x400;
        std::memcpy(host(guest_array), LOOP_ARRAY.data(), sizeof LOOP_ARRAY);
    }

    void TearDown() override
    {
        munmap(host_array, 4096);
        munmap(host_code, 4096);
        CodegenFixture::TearDown();
    }

    loop_result on_host(const std::vector<uint8_t>& code, uint32_t key)
    {
        mprotect(host_code, 4096, PROT_READ | PROT_WRITE);
        std::memcpy(host_code, code.data(), code.size());
        mprotect(host_code, 4096, PROT_READ | PROT_EXEC);
        struct {
            uint32_t r[8];
            uint64_t flags;
        } state{};
        state.r[0] = LOOP_ARRAY.size() - 1;
        state.r[5] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host_array));
        state.r[7] = key;
        state.flags = 0x202 | LOOP_ENTRY_FLAGS;
        codegen_flags_native_call(&state, host_code);
        return {state.r[0], state.r[1], state.r[2], state.r[3], state.r[6], state.r[7],
                static_cast<uint32_t>(state.flags)};
    }

    loop_result threaded(uint32_t start, uint32_t key)
    {
        cpu->eax = LOOP_ARRAY.size() - 1;
        cpu->ecx = cpu->edx = cpu->ebx = cpu->esi = 0;
        cpu->ebp = guest_array;
        cpu->edi = key;
        cpu->flag_cf = LOOP_ENTRY_FLAGS & CF;
        cpu->flag_pf = cpu->flag_af = cpu->flag_zf = cpu->flag_df = 0;
        cpu->flag_sf = LOOP_ENTRY_FLAGS & SF;
        cpu->flag_of = LOOP_ENTRY_FLAGS & OF;
        call(start);
        EXPECT_EQ(cpu->esp, stack_top);
        return {cpu->eax, cpu->ecx, cpu->edx, cpu->ebx, cpu->esi, cpu->edi, cpu->eflags};
    }

    uint32_t* host_array = nullptr;
    uint8_t* host_code = nullptr;
    uint32_t guest_array = 0;
};

// Every variant, translated on demand and pre-translated as a module, walks the array for
// every key with the results the processor gives.
TEST_F(CodegenFlagsLoop, SearchLoopsEnteredInTheMiddleGiveTheProcessorsResults)
{
    int wrong = 0;
    for (int condition : FLAG_CONDITIONS) {
        for (int guard = 0; guard < 2; ++guard) {
            for (int step = 0; step < 2; ++step) {
                for (int compare = 0; compare < 2; ++compare) {
                    for (int back = 0; back < static_cast<int>(std::size(BACK_EDGES)) * 2; ++back) {
                        const loop_variant v{condition, guard != 0, step != 0, compare != 0,
                                             back % static_cast<int>(std::size(BACK_EDGES)),
                                             back >= static_cast<int>(std::size(BACK_EDGES))};
                        code_builder b = loop_code(v);
                        ASSERT_TRUE(b.finish()) << describe(v);
                        for (bool module : {false, true}) {
                            uint32_t start = 0;
                            if (module) {
                                module_context* m = code_module(b.bytes);
                                start = m->image_base;
                                ASSERT_NE(codegen_predecode_list(context, m, b.starts.data(), b.starts.size()),
                                          nullptr);
                            } else {
                                start = place(b.bytes);
                            }
                            for (uint32_t key : LOOP_KEYS) {
                                const loop_result want = on_host(b.bytes, key);
                                const loop_result got = threaded(start, key);
                                const uint32_t defined = defined_at_exit(v, want.ebx);
                                const bool same = got.eax == want.eax && got.ecx == want.ecx &&
                                                  got.edx == want.edx && got.ebx == want.ebx &&
                                                  got.esi == want.esi && got.edi == want.edi &&
                                                  (got.flags & defined) == (want.flags & defined);
                                if (!same && ++wrong <= 20) {
                                    ADD_FAILURE() << describe(v) << (module ? ", pre-translated" : ", on demand")
                                                  << ", key 0x" << std::hex << key << ": eax " << got.eax
                                                  << " (0x" << want.eax << ") exit " << got.ebx << " ("
                                                  << want.ebx << ") flags 0x" << (got.flags & defined) << " (0x"
                                                  << (want.flags & defined) << ")";
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------------------
// Random programs against the interpreter. A program is a list of units (one instruction,
// or a few that belong together); branches go only to unit starts. The first unit loads
// three values onto the x87 stack, the last stores them and returns; the units between set
// flags (ALU operations on registers and memory, shifts, rotates, IMUL, BT, SAHF, STC,
// CLC), leave them alone (MOV, LEA, MOVZX, XCHG, NOT, BSWAP, FXCH), read them (Jcc, SETcc,
// CMOVcc, ADC, SBB, RCL, RCR, PUSHFD, LAHF; also behind an FXCH, so that an x87 routine
// heads the unit), jump forward to any later unit (Jcc, JMP, JECXZ), call one of the
// subroutines behind the last unit (a few units without jumps, and RET), or loop back to
// any earlier unit, counting their passes down in memory so that every program ends:
//
//     cmp dword [esi + counter], 0; je <next unit>; dec dword [esi + counter]
//     <a flag setter, or none>; <up to two flag-neutral instructions>
//     j<cc>, jmp, loop, loope or loopne <earlier unit>
//
// A program may first jump into its middle. Branch targets are flag readers more often than
// not. ESI holds the data block's address and no instruction writes it or ESP.
//
// Flags that an instruction leaves undefined (AF behind logic and shifts, OF behind shifts
// and rotates of more than one bit, SF ZF AF PF behind IMUL, OF SF AF PF behind BT) are
// followed through the program's branches: a reader of a condition never reads one that
// may be undefined on some path to it, PUSHFD and LAHF are followed by an AND that masks
// those out, and the flags at the end are compared only where they are defined.

// The data block: memory operands in [esi, esi + 0x40), the x87 values, the loop counters,
// all in reach of a disp8 (below 0x80).
constexpr uint32_t DATA_BYTES = 0x80;
constexpr uint32_t OPERAND_SPAN = 0x3C;
constexpr uint32_t COUNTER_AT = 0x60;
constexpr uint64_t MAX_STEPS = 1u << 20;

// The flags each condition pair reads.
constexpr uint32_t CONDITION_READS[8] = {OF, CF, ZF, CF | ZF, SF, PF, SF | OF, ZF | SF | OF};
// Jumps beside Jcc (0 .. 15) and JMP (-1): LOOPNE, LOOPE, LOOP and JECXZ (E0 .. E3), short only.
constexpr int J_LOOPNE = 16, J_LOOPE = 17, J_LOOP = 18, J_JECXZ = 19;
uint32_t jump_reads(int condition)
{
    if (condition == J_LOOPNE || condition == J_LOOPE) {
        return ZF;
    }
    return condition >= 0 && condition < 16 ? CONDITION_READS[condition / 2] : 0;
}
// The x87 stack the programs work on: three doubles loaded from [esi + 0x40] on (which no
// other instruction writes), stored back there at the end.
constexpr uint32_t X87_AT = 0x40;

enum r_flow { R_PLAIN, R_JUMP, R_CALL, R_RET };

struct r_insn {
    std::vector<uint8_t> bytes; // the whole instruction (none for jumps)
    r_flow flow = R_PLAIN;
    int condition = -1;         // of a jump (-1: JMP), SETcc or CMOVcc
    int condition_byte = -1;    // the byte whose low four bits hold the condition (not jumps)
    int target = 0;             // a jump's or call's unit; a subroutine's RET: its first unit
    bool short_wanted = false;
    uint32_t writes = 0;        // flags written (defined or not)
    uint32_t undefines = 0;     // of those, left undefined
    int mask_byte = -1;         // an AND whose immediate keeps the defined flags
    uint32_t mask_flags = 0;    // the flags that immediate may keep
    uint8_t mask_size = 0;
    bool starts_reader = false;
};

struct random_program {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> undefines; // by instruction: the flags it leaves undefined
    uint32_t undefined_at_end = 0;
    std::string listing; // the units, for a failure report
};

class program_maker {
public:
    explicit program_maker(uint64_t seed) : rng(seed) {}

    random_program make()
    {
        const int count = pick(4, 40);
        units.clear();
        // Unit 0 loads the x87 stack (nothing jumps there), units 1 .. count are drawn, and
        // the last stores the x87 stack and returns.
        std::vector<r_insn> prologue;
        for (uint8_t k = 3; k-- > 0;) {
            prologue.push_back(flags_of({0xDD, 0x46, static_cast<uint8_t>(X87_AT + 8 * k)}, 0, 0));
        }
        units.push_back(prologue);
        std::vector<bool> reader_unit = {false};
        int back_edges = 0;
        for (int u = 1; u <= count; ++u) {
            std::vector<r_insn> unit;
            const int kind = pick(0, 99);
            if (u == 1 && chance(50)) {
                unit.push_back(jump(-1, -2)); // into the middle: resolved below
            } else if (kind < 28) {
                unit.push_back(writer());
            } else if (kind < 42) {
                unit.push_back(neutral());
            } else if (kind < 70) {
                unit = reader();
            } else if (kind < 80 || back_edges == 8) {
                unit.push_back(jump(chance(20) ? -1 : pick(0, 15), -3)); // forward: resolved below
            } else if (kind < 85) {
                r_insn call;
                call.flow = R_CALL;
                call.target = -5; // a subroutine: resolved below
                unit.push_back(call);
            } else {
                unit = loop_back(back_edges++);
            }
            reader_unit.push_back(unit.front().starts_reader);
            units.push_back(unit);
        }
        std::vector<r_insn> last;
        for (uint8_t k = 0; k < 3; ++k) {
            last.push_back(flags_of({0xDD, 0x5E, static_cast<uint8_t>(X87_AT + 8 * k)}, 0, 0));
        }
        last.push_back(r_insn{{0xC3}, R_RET});
        units.push_back(last);
        reader_unit.push_back(false);
        // Subroutines behind: a few units without jumps, and RET.
        std::vector<int> subroutines;
        for (int k = pick(1, 2); k > 0; --k) {
            const int first_unit = static_cast<int>(units.size());
            subroutines.push_back(first_unit);
            for (int n = pick(1, 4); n > 0; --n) {
                const int kind = pick(0, 2);
                units.push_back(kind == 0 ? std::vector<r_insn>{writer()}
                                          : kind == 1 ? std::vector<r_insn>{neutral()} : reader(false));
            }
            r_insn ret{{0xC3}, R_RET};
            ret.target = first_unit;
            units.push_back({ret});
        }
        // Targets: forward ones anywhere behind, back ones anywhere in front; a flag reader
        // more often than not.
        for (int u = 1; u <= count; ++u) {
            for (r_insn& insn : units[u]) {
                if (insn.flow == R_CALL) {
                    insn.target = subroutines[pick(0, static_cast<int>(subroutines.size()) - 1)];
                    continue;
                }
                if (insn.flow != R_JUMP || insn.target >= 0) {
                    continue;
                }
                if (insn.target == -1) {
                    insn.target = u + 1; // a loop unit's exit
                    continue;
                }
                const bool back = insn.target == -4;
                const int low = back ? 1 : u + 1;
                const int high = back ? (u > 1 ? u - 1 : 1) : count + 1;
                std::vector<int> readers;
                for (int t = low; t <= high; ++t) {
                    if (reader_unit[t]) {
                        readers.push_back(t);
                    }
                }
                insn.target = !readers.empty() && chance(back ? 85 : 65)
                                  ? readers[pick(0, static_cast<int>(readers.size()) - 1)]
                                  : pick(low, high);
            }
        }
        return finish();
    }

private:
    std::mt19937_64 rng;
    std::vector<std::vector<r_insn>> units;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    bool chance(int percent) { return pick(0, 99) < percent; }
    uint32_t any32() { return static_cast<uint32_t>(rng()); }
    // A value that meets signed and unsigned edges often.
    uint32_t edge32()
    {
        static const uint32_t edges[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                         0xFFFFFFFF, 0xFFFFFFFE, 0x80000001};
        return chance(40) ? edges[pick(0, static_cast<int>(std::size(edges)) - 1)] : any32();
    }

    static void put(std::vector<uint8_t>& out, uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    int width() { return pick(0, 5) < 3 ? 32 : (chance(50) ? 8 : 16); }
    // A register that may be written at a width: any byte register, else not ESP or ESI.
    int destination(int bits)
    {
        static const int writable[] = {0, 1, 2, 3, 5, 7};
        return bits == 8 ? pick(0, 7) : writable[pick(0, 5)];
    }
    int source() { return pick(0, 7); }
    static uint8_t modrm(int reg, int rm) { return static_cast<uint8_t>(0xC0 | reg << 3 | rm); }
    // [esi + disp8] or [esi + disp32] with the register field `reg`.
    void memory(std::vector<uint8_t>& out, int reg)
    {
        const uint32_t disp = static_cast<uint32_t>(pick(0, static_cast<int>(OPERAND_SPAN)));
        if (chance(75)) {
            out.push_back(static_cast<uint8_t>(0x46 | reg << 3));
            out.push_back(static_cast<uint8_t>(disp));
        } else {
            out.push_back(static_cast<uint8_t>(0x86 | reg << 3));
            put(out, disp, 4);
        }
    }
    static void prefix(std::vector<uint8_t>& out, int bits)
    {
        if (bits == 16) {
            out.push_back(0x66);
        }
    }

    r_insn flags_of(std::vector<uint8_t> bytes, uint32_t writes, uint32_t undefines)
    {
        r_insn insn;
        insn.bytes = std::move(bytes);
        insn.writes = writes;
        insn.undefines = undefines;
        return insn;
    }

    // ADD OR ADC SBB AND SUB XOR CMP (by number) in one of its forms.
    r_insn alu(int op)
    {
        const int bits = width();
        const int w = bits == 8 ? 0 : 1;
        const int imm_bytes = bits == 8 ? 1 : bits / 8;
        std::vector<uint8_t> b;
        prefix(b, bits);
        switch (pick(0, 6)) {
        case 0: // r/m, reg
            b.push_back(static_cast<uint8_t>(op * 8 + w));
            b.push_back(modrm(source(), destination(bits)));
            break;
        case 1: // reg, r/m
            b.push_back(static_cast<uint8_t>(op * 8 + 2 + w));
            b.push_back(modrm(destination(bits), source()));
            break;
        case 2: // r/m, imm (or a sign-extended imm8)
            if (bits != 8 && chance(50)) {
                b.insert(b.end(), {0x83, modrm(op, destination(bits))});
                put(b, edge32(), 1);
            } else {
                b.insert(b.end(), {static_cast<uint8_t>(0x80 + w), modrm(op, destination(bits))});
                put(b, edge32(), imm_bytes);
            }
            break;
        case 3: // the accumulator's short form
            b.push_back(static_cast<uint8_t>(op * 8 + 4 + w));
            put(b, edge32(), imm_bytes);
            break;
        case 4: // [mem], reg
            b.push_back(static_cast<uint8_t>(op * 8 + w));
            memory(b, source());
            break;
        case 5: // reg, [mem]
            b.push_back(static_cast<uint8_t>(op * 8 + 2 + w));
            memory(b, destination(bits));
            break;
        default: // [mem], imm
            b.push_back(static_cast<uint8_t>(bits != 8 && chance(50) ? 0x83 : 0x80 + w));
            memory(b, op);
            put(b, edge32(), b[bits == 16 ? 1 : 0] == 0x83 ? 1 : imm_bytes);
            break;
        }
        const bool logic = op == 1 || op == 4 || op == 6;
        return flags_of(b, STATUS_FLAGS, logic ? AF : 0);
    }

    r_insn writer()
    {
        std::vector<uint8_t> b;
        const int kind = pick(0, 99);
        if (kind < 40) {
            return alu(pick(0, 7));
        }
        const int bits = width();
        const int w = bits == 8 ? 0 : 1;
        prefix(b, bits);
        if (kind < 48) { // TEST
            if (chance(50)) {
                b.insert(b.end(), {static_cast<uint8_t>(0x84 + w), modrm(source(), source())});
            } else if (chance(50)) {
                b.push_back(static_cast<uint8_t>(0xF6 + w));
                memory(b, 0);
                put(b, edge32(), bits == 8 ? 1 : bits / 8);
            } else {
                b.insert(b.end(), {static_cast<uint8_t>(0xF6 + w), modrm(0, source())});
                put(b, edge32(), bits == 8 ? 1 : bits / 8);
            }
            return flags_of(b, STATUS_FLAGS, AF);
        }
        if (kind < 58) { // INC, DEC (CF stays)
            const int op = pick(0, 1);
            if (bits != 8 && chance(30)) {
                b.push_back(static_cast<uint8_t>(0x40 + op * 8 + destination(bits)));
            } else if (chance(70)) {
                b.insert(b.end(), {static_cast<uint8_t>(0xFE + w), modrm(op, destination(bits))});
            } else {
                b.push_back(static_cast<uint8_t>(0xFE + w));
                memory(b, op);
            }
            return flags_of(b, STATUS_FLAGS & ~CF, 0);
        }
        if (kind < 63) { // NEG
            b.insert(b.end(), {static_cast<uint8_t>(0xF6 + w), modrm(3, destination(bits))});
            return flags_of(b, STATUS_FLAGS, 0);
        }
        if (kind < 78) { // shifts and rotates by a count of 1 .. width - 1
            static const int ops[] = {0, 1, 2, 3, 4, 5, 7};
            const int op = ops[pick(0, 6)];
            const int n = pick(1, bits - 1);
            const bool in_memory = chance(20);
            if (n == 1 && chance(50)) {
                b.push_back(static_cast<uint8_t>(0xD0 + w));
            } else {
                b.push_back(static_cast<uint8_t>(0xC0 + w));
            }
            if (in_memory) {
                memory(b, op);
            } else {
                b.push_back(modrm(op, destination(bits)));
            }
            if (b[bits == 16 ? 1 : 0] < 0xD0) {
                b.push_back(static_cast<uint8_t>(n));
            }
            const uint32_t count_one = b[bits == 16 ? 1 : 0] >= 0xD0 ? 1 : static_cast<uint32_t>(n);
            if (op < 4) { // rotates: CF and OF only
                return flags_of(b, CF | OF, count_one == 1 ? 0 : OF);
            }
            return flags_of(b, STATUS_FLAGS, AF | (count_one == 1 ? 0 : OF));
        }
        if (kind < 83) { // 32-bit shifts and rotates by CL: a count of 0 leaves every flag alone
            b.clear();
            static const int ops[] = {0, 1, 4, 5, 7};
            const int op = ops[pick(0, 4)];
            b.insert(b.end(), {0xD3, modrm(op, destination(32))});
            return flags_of(b, 0, op < 4 ? OF : AF | OF);
        }
        b.clear();
        if (kind < 88) { // IMUL
            const int form = pick(0, 2);
            if (form == 0) {
                b.insert(b.end(), {0x0F, 0xAF, modrm(destination(32), source())});
            } else if (form == 1) {
                b.insert(b.end(), {0x6B, modrm(destination(32), source())});
                put(b, edge32(), 1);
            } else {
                b.insert(b.end(), {0x69, modrm(destination(32), source())});
                put(b, edge32(), 4);
            }
            return flags_of(b, STATUS_FLAGS, SF | ZF | AF | PF);
        }
        if (kind < 91) { // BT
            if (chance(50)) {
                b.insert(b.end(), {0x0F, 0xA3, modrm(source(), source())});
            } else {
                b.insert(b.end(), {0x0F, 0xBA, modrm(4, source())});
                put(b, static_cast<uint32_t>(pick(0, 31)), 1);
            }
            return flags_of(b, CF | OF | SF | AF | PF, OF | SF | AF | PF);
        }
        if (kind < 94) { // XADD, CMPXCHG
            const bool exchange_add = chance(50);
            b.insert(b.end(), {0x0F, static_cast<uint8_t>(exchange_add ? 0xC1 : 0xB1),
                               modrm(destination(32), destination(32))});
            return flags_of(b, STATUS_FLAGS, 0);
        }
        if (kind < 96) {
            return flags_of({0x9E}, SF | ZF | AF | PF | CF, 0); // SAHF
        }
        return flags_of({static_cast<uint8_t>(chance(50) ? 0xF9 : 0xF8)}, CF, 0); // STC, CLC
    }

    r_insn fxch() { return flags_of({0xD9, static_cast<uint8_t>(0xC8 + pick(1, 2))}, 0, 0); }

    r_insn neutral()
    {
        std::vector<uint8_t> b;
        switch (pick(0, 9)) {
        case 0: { // mov r, r
            const int bits = width();
            prefix(b, bits);
            b.insert(b.end(), {static_cast<uint8_t>(bits == 8 ? 0x88 : 0x89), modrm(source(), destination(bits))});
            break;
        }
        case 1: { // mov r32, imm32
            b.push_back(static_cast<uint8_t>(0xB8 + destination(32)));
            put(b, edge32(), 4);
            break;
        }
        case 2: { // mov r, [mem]
            const int bits = width();
            prefix(b, bits);
            b.push_back(static_cast<uint8_t>(bits == 8 ? 0x8A : 0x8B));
            memory(b, destination(bits));
            break;
        }
        case 3: { // mov [mem], r
            const int bits = width();
            prefix(b, bits);
            b.push_back(static_cast<uint8_t>(bits == 8 ? 0x88 : 0x89));
            memory(b, source());
            break;
        }
        case 4: { // lea r32, [base + index * scale + disp8]
            int index = source();
            if (index == 4) {
                index = 1;
            }
            b.insert(b.end(), {0x8D, static_cast<uint8_t>(0x44 | destination(32) << 3),
                               static_cast<uint8_t>(pick(0, 3) << 6 | index << 3 | source()),
                               static_cast<uint8_t>(pick(0, 255))});
            break;
        }
        case 5: // movzx / movsx r32, r8 / r16
            b.insert(b.end(), {0x0F, static_cast<uint8_t>(0xB6 + pick(0, 1) + 8 * pick(0, 1)),
                               modrm(destination(32), source())});
            break;
        case 6: // xchg r32, r32
            b.insert(b.end(), {0x87, modrm(destination(32), destination(32))});
            break;
        case 7: { // not
            const int bits = width();
            prefix(b, bits);
            b.insert(b.end(), {static_cast<uint8_t>(bits == 8 ? 0xF6 : 0xF7), modrm(2, destination(bits))});
            break;
        }
        case 8: // bswap, or fxch
            if (chance(50)) {
                return fxch();
            }
            b.insert(b.end(), {0x0F, static_cast<uint8_t>(0xC8 + destination(32))});
            break;
        default: // mov [mem], imm32
            b.push_back(0xC7);
            memory(b, 0);
            put(b, edge32(), 4);
            break;
        }
        return flags_of(b, 0, 0);
    }

    std::vector<r_insn> reader(bool jumps = true)
    {
        std::vector<r_insn> unit;
        const int kind = pick(0, jumps ? 99 : 79);
        const int cc = pick(0, 15);
        if (kind < 20) { // SETcc
            r_insn insn;
            insn.bytes = {0x0F, static_cast<uint8_t>(0x90 + cc)};
            if (chance(70)) {
                insn.bytes.push_back(modrm(0, destination(8)));
            } else {
                memory(insn.bytes, 0);
            }
            insn.condition = cc;
            insn.condition_byte = 1;
            unit.push_back(insn);
        } else if (kind < 40) { // CMOVcc
            r_insn insn;
            insn.bytes = {0x0F, static_cast<uint8_t>(0x40 + cc)};
            if (chance(70)) {
                insn.bytes.push_back(modrm(destination(32), source()));
            } else {
                memory(insn.bytes, destination(32));
            }
            insn.condition = cc;
            insn.condition_byte = 1;
            unit.push_back(insn);
        } else if (kind < 55) { // ADC, SBB
            unit.push_back(alu(pick(2, 3)));
        } else if (kind < 62) { // RCL, RCR by 1
            const int bits = width();
            std::vector<uint8_t> b;
            prefix(b, bits);
            b.insert(b.end(), {static_cast<uint8_t>(bits == 8 ? 0xD0 : 0xD1), modrm(pick(2, 3), destination(bits))});
            unit.push_back(flags_of(b, CF | OF, 0));
        } else if (kind < 72) { // PUSHFD; POP r32; AND r32, the defined flags
            const int r = destination(32);
            unit.push_back(flags_of({0x9C}, 0, 0));
            unit.push_back(flags_of({static_cast<uint8_t>(0x58 + r)}, 0, 0));
            r_insn mask = flags_of({0x81, modrm(4, r)}, STATUS_FLAGS, AF);
            put(mask.bytes, 0, 4);
            mask.mask_byte = 2;
            mask.mask_size = 4;
            mask.mask_flags = STATUS_FLAGS;
            unit.push_back(mask);
        } else if (kind < 80) { // LAHF; AND AH, the defined flags
            unit.push_back(flags_of({0x9F}, 0, 0));
            r_insn mask = flags_of({0x80, 0xE4, 0}, STATUS_FLAGS, AF);
            mask.mask_byte = 2;
            mask.mask_size = 1;
            mask.mask_flags = SF | ZF | AF | PF | CF;
            unit.push_back(mask);
        } else { // Jcc or JECXZ forward
            unit.push_back(jump(chance(85) ? cc : J_JECXZ, -3));
        }
        if (chance(20)) {
            unit.insert(unit.begin(), fxch());
        }
        unit.front().starts_reader = true;
        return unit;
    }

    // A jump to be resolved: -2 into the middle (forward), -3 forward, -4 back, -1 the
    // unit behind.
    r_insn jump(int condition, int target)
    {
        r_insn insn;
        insn.flow = R_JUMP;
        insn.condition = condition;
        insn.target = target;
        insn.short_wanted = chance(70);
        return insn;
    }

    std::vector<r_insn> loop_back(int counter)
    {
        const uint8_t at = static_cast<uint8_t>(COUNTER_AT + 4 * counter);
        std::vector<r_insn> unit;
        unit.push_back(flags_of({0x83, 0x7E, at, 0x00}, STATUS_FLAGS, 0)); // cmp dword [esi + at], 0
        unit.push_back(jump(4, -1));                                      // je the unit behind
        unit.push_back(flags_of({0xFF, 0x4E, at}, STATUS_FLAGS & ~CF, 0)); // dec dword [esi + at]
        if (chance(80)) {
            unit.push_back(writer());
        }
        for (int n = pick(0, 2); n > 0; --n) {
            unit.push_back(neutral());
        }
        const int kind = pick(0, 99);
        unit.push_back(jump(kind < 8 ? -1 : kind < 20 ? pick(J_LOOPNE, J_LOOP) : pick(0, 15), -4));
        return unit;
    }

    random_program finish()
    {
        // Flatten: every instruction, each unit's first one.
        std::vector<r_insn> all;
        std::vector<int> first;
        for (const auto& unit : units) {
            first.push_back(static_cast<int>(all.size()));
            all.insert(all.end(), unit.begin(), unit.end());
        }
        const size_t n = all.size();
        // Flags that may be undefined in front of each instruction, over every path.
        std::vector<uint32_t> undefined(n, 0);
        std::vector<bool> reached(n, false);
        std::vector<size_t> work = {0};
        reached[0] = true;
        while (!work.empty()) {
            const size_t i = work.back();
            work.pop_back();
            const r_insn& insn = all[i];
            const uint32_t out = (undefined[i] & ~insn.writes) | insn.undefines;
            std::vector<size_t> next;
            if (insn.flow == R_JUMP || insn.flow == R_CALL) {
                next.push_back(static_cast<size_t>(first[insn.target]));
            }
            if (insn.flow == R_PLAIN || (insn.flow == R_JUMP && insn.condition >= 0)) {
                next.push_back(i + 1);
            }
            if (insn.flow == R_RET && insn.target > 0) {
                for (size_t c = 0; c < n; ++c) {
                    if (all[c].flow == R_CALL && all[c].target == insn.target) {
                        next.push_back(c + 1);
                    }
                }
            }
            for (size_t j : next) {
                if (!reached[j] || (undefined[j] | out) != undefined[j]) {
                    reached[j] = true;
                    undefined[j] |= out;
                    work.push_back(j);
                }
            }
        }
        // Readers read only defined flags.
        random_program program;
        for (size_t i = 0; i < n; ++i) {
            r_insn& insn = all[i];
            if ((insn.condition == J_LOOPNE || insn.condition == J_LOOPE) && (undefined[i] & ZF) != 0) {
                insn.condition = J_LOOP;
            }
            if (insn.condition >= 0 && (jump_reads(insn.condition) & undefined[i]) != 0) {
                std::vector<int> allowed;
                for (int c = 0; c < 16; ++c) {
                    if ((CONDITION_READS[c / 2] & undefined[i]) == 0) {
                        allowed.push_back(c);
                    }
                }
                insn.condition = allowed[static_cast<size_t>(insn.condition) % allowed.size()];
            }
            if (insn.condition_byte >= 0) {
                uint8_t& byte = insn.bytes[static_cast<size_t>(insn.condition_byte)];
                byte = static_cast<uint8_t>((byte & 0xF0) | insn.condition);
            }
            if (insn.mask_byte >= 0) {
                const uint32_t keep = insn.mask_flags & ~undefined[i];
                std::memcpy(&insn.bytes[static_cast<size_t>(insn.mask_byte)], &keep, insn.mask_size);
            }
            if (insn.flow == R_RET && insn.target == 0) {
                program.undefined_at_end = undefined[i];
            }
        }
        // Layout: short jumps where wanted (LOOPs and JECXZ have no other form), made near
        // where they do not reach until every short one does; a LOOP or JECXZ that does not
        // reach becomes a JB, whose CF is always defined. Jumps only grow, so this ends.
        auto size_of = [](const r_insn& insn, bool is_short) -> uint32_t {
            if (insn.flow == R_CALL) {
                return 5;
            }
            if (insn.flow != R_JUMP) {
                return static_cast<uint32_t>(insn.bytes.size());
            }
            return is_short ? 2 : (insn.condition < 0 ? 5 : 6);
        };
        std::vector<bool> is_short(n, false);
        for (size_t i = 0; i < n; ++i) {
            is_short[i] = all[i].flow == R_JUMP && (all[i].short_wanted || all[i].condition >= J_LOOPNE);
        }
        std::vector<uint32_t> offset(n + 1, 0);
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = 0; i < n; ++i) {
                offset[i + 1] = offset[i] + size_of(all[i], is_short[i]);
            }
            for (size_t i = 0; i < n; ++i) {
                r_insn& insn = all[i];
                if (insn.flow == R_JUMP && is_short[i]) {
                    const int64_t distance = int64_t{offset[static_cast<size_t>(first[insn.target])]} -
                                             int64_t{offset[i + 1]};
                    if (distance < -128 || distance > 127) {
                        is_short[i] = false;
                        if (insn.condition >= J_LOOPNE) {
                            insn.condition = 2;
                        }
                        changed = true;
                    }
                }
            }
        }
        char line[160];
        for (size_t i = 0, unit = 0; i < n; ++i) {
            const r_insn& insn = all[i];
            program.starts.push_back(offset[i]);
            program.undefines.push_back(insn.undefines);
            const size_t at = program.bytes.size();
            if (insn.flow == R_CALL) {
                program.bytes.push_back(0xE8);
                put(program.bytes, offset[static_cast<size_t>(first[insn.target])] - offset[i + 1], 4);
            } else if (insn.flow == R_JUMP) {
                const int64_t distance = int64_t{offset[static_cast<size_t>(first[insn.target])]} - int64_t{offset[i + 1]};
                if (is_short[i]) {
                    program.bytes.push_back(static_cast<uint8_t>(insn.condition < 0    ? 0xEB
                                                                 : insn.condition >= 16 ? 0xE0 + insn.condition - 16
                                                                                        : 0x70 + insn.condition));
                    program.bytes.push_back(static_cast<uint8_t>(distance));
                } else {
                    if (insn.condition < 0) {
                        program.bytes.push_back(0xE9);
                    } else {
                        program.bytes.insert(program.bytes.end(), {0x0F, static_cast<uint8_t>(0x80 + insn.condition)});
                    }
                    put(program.bytes, static_cast<uint32_t>(static_cast<int32_t>(distance)), 4);
                }
            } else {
                program.bytes.insert(program.bytes.end(), insn.bytes.begin(), insn.bytes.end());
            }
            while (unit + 1 < first.size() && static_cast<size_t>(first[unit + 1]) <= i) {
                ++unit;
            }
            std::string hex;
            for (size_t k = at; k < program.bytes.size(); ++k) {
                std::snprintf(line, sizeof line, "%02x ", program.bytes[k]);
                hex += line;
            }
            std::snprintf(line, sizeof line, "  %s%3zu %04x  %-24s undefined in front 0x%03x\n",
                          static_cast<size_t>(first[unit]) == i ? "u" : " ", unit, offset[i], hex.c_str(),
                          undefined[i]);
            program.listing += line;
        }
        return program;
    }
};

// The state a program leaves.
struct program_state {
    uint32_t registers[8];
    uint32_t flags;
    std::array<uint8_t, DATA_BYTES> data;
};

class CodegenFlagsRandom : public CodegenFixture {
protected:
    void SetUp() override
    {
        CodegenFixture::SetUp();
        start_reference();
    }

    void TearDown() override
    {
        ::operator delete(static_cast<void*>(reference), std::align_val_t{64});
        reference = nullptr;
        CodegenFixture::TearDown();
    }

    // The data block on a page of its own (no code shares it), and the interpreter's CPU.
    void start_reference()
    {
        auto* raw = static_cast<uint8_t*>(process_alloc(process, 0x3000));
        ASSERT_NE(raw, nullptr);
        auto* page = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 0xFFF) & ~uintptr_t{0xFFF});
        data = host_to_guest(base, page);
        reference = static_cast<cpu_context*>(::operator new(sizeof(cpu_context), std::align_val_t{64}));
        std::memset(reference, 0, sizeof *reference);
        ASSERT_EQ(x86_init_context(reference, base, &reference_buffers, nullptr, nullptr), 0);
    }

    // A fresh process now and then, so that long runs do not pile up records.
    void renew()
    {
        TearDown();
        modules.clear();
        SetUp();
    }

    struct start_state {
        uint32_t registers[8];
        uint32_t flags;
        std::array<uint8_t, DATA_BYTES> data;
    };

    start_state random_start(uint64_t seed)
    {
        std::mt19937_64 rng(seed ^ 0x9E3779B97F4A7C15ull);
        start_state s{};
        for (uint32_t& r : s.registers) {
            r = static_cast<uint32_t>(rng());
        }
        s.registers[4] = stack_top - 4;
        s.registers[6] = data;
        s.flags = static_cast<uint32_t>(rng()) & STATUS_FLAGS;
        for (uint32_t i = 0; i < DATA_BYTES; ++i) {
            s.data[i] = static_cast<uint8_t>(rng());
        }
        for (uint32_t k = 0; k < 8; ++k) {
            const uint32_t passes = static_cast<uint32_t>(1 + rng() % 5);
            std::memcpy(&s.data[COUNTER_AT + 4 * k], &passes, 4);
        }
        // The x87 values: equal and ordered pairs, signed zeros, infinities and a quiet NaN.
        static const double values[] = {0.0, -0.0, 1.0, -1.0, 2.5, 1e300, -1e-300, 1.0 / 0.0, -1.0 / 0.0,
                                        __builtin_nan("")};
        for (uint32_t k = 0; k < 3; ++k) {
            std::memcpy(&s.data[X87_AT + 8 * k], &values[rng() % std::size(values)], 8);
        }
        return s;
    }

    program_state interpreted(uint32_t start, const start_state& s, std::string* error)
    {
        std::memcpy(host(data), s.data.data(), DATA_BYTES);
        cpu_context* c = reference;
        std::memcpy(&c->eax, s.registers, sizeof s.registers);
        cpu_write_u32(cpu, s.registers[4], CODEGEN_STOP_SENTINEL);
        c->eflags = s.flags | 0x202;
        c->flag_df = 0;
        c->eip = start;
        x87_fninit(c);
        uint64_t steps = 0;
        try {
            while (c->eip != CODEGEN_STOP_SENTINEL && steps++ < MAX_STEPS) {
                x86_interpret(c);
            }
        } catch (x86_exception_t* fault) {
            *error = "the interpreter faulted (" + std::to_string(fault->code) + ")";
            // An x87 fault is the context's own record.
            if (fault != x86_context_exception(c)) {
                delete fault;
            }
        }
        if (steps > MAX_STEPS) {
            *error = "the interpreter did not reach the end";
        }
        program_state out{};
        std::memcpy(out.registers, &c->eax, sizeof out.registers);
        out.flags = c->eflags & STATUS_FLAGS;
        std::memcpy(out.data.data(), host(data), DATA_BYTES);
        return out;
    }

    program_state threaded(uint32_t start, const start_state& s, std::string* error)
    {
        std::memcpy(host(data), s.data.data(), DATA_BYTES);
        std::memcpy(&cpu->eax, s.registers, sizeof s.registers);
        cpu->flag_cf = s.flags & CF;
        cpu->flag_pf = s.flags & PF;
        cpu->flag_af = s.flags & AF;
        cpu->flag_zf = s.flags & ZF;
        cpu->flag_sf = s.flags & SF;
        cpu->flag_of = s.flags & OF;
        cpu->flag_df = 0;
        x87_fninit(cpu);
        try {
            call(start);
        } catch (vm_fatal_exception) {
            *error = std::string("threaded code stopped: ") + vm_get_fatal_message();
        }
        program_state out{};
        std::memcpy(out.registers, &cpu->eax, sizeof out.registers);
        out.flags = cpu->eflags & STATUS_FLAGS;
        std::memcpy(out.data.data(), host(data), DATA_BYTES);
        return out;
    }

    // Runs the program of `seed` through the interpreter and as threaded code: translated
    // on demand (twice: while it is being translated and once all of it is), and
    // pre-translated as a module. A description of what differed, or "".
    std::string check(uint64_t seed)
    {
        const random_program program = program_maker(seed).make();
        const start_state s = random_start(seed);
        std::string error;
        const uint32_t start = place(program.bytes);
        const program_state want = interpreted(start, s, &error);
        if (!error.empty()) {
            return "seed " + std::to_string(seed) + ": " + error + "\n" + program.listing;
        }
        module_context* module = code_module(program.bytes);
        const uint32_t module_start = module->image_base;
        if (codegen_predecode_list(context, module, program.starts.data(), program.starts.size()) == nullptr) {
            return "seed " + std::to_string(seed) + ": the module could not be pre-translated";
        }
        const uint32_t defined = STATUS_FLAGS & ~program.undefined_at_end;
        std::string report;
        const struct {
            const char* name;
            uint32_t start;
        } runs[] = {{"on demand, first run", start}, {"on demand, again", start}, {"pre-translated", module_start}};
        for (const auto& run : runs) {
            const program_state got = threaded(run.start, s, &error);
            std::string differences = error;
            error.clear();
            char line[160];
            static const char* const names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
            for (int r = 0; r < 8; ++r) {
                if (got.registers[r] != want.registers[r]) {
                    std::snprintf(line, sizeof line, " %s 0x%08x (interpreter 0x%08x)", names[r], got.registers[r],
                                  want.registers[r]);
                    differences += line;
                }
            }
            if ((got.flags & defined) != (want.flags & defined)) {
                std::snprintf(line, sizeof line, " flags 0x%03x (interpreter 0x%03x, defined 0x%03x)",
                              got.flags & defined, want.flags & defined, defined);
                differences += line;
            }
            for (uint32_t i = 0; i < DATA_BYTES; ++i) {
                if (got.data[i] != want.data[i]) {
                    std::snprintf(line, sizeof line, " [esi+0x%02x] 0x%02x (interpreter 0x%02x)", i, got.data[i],
                                  want.data[i]);
                    differences += line;
                    break;
                }
            }
            if (!differences.empty()) {
                report += std::string("  ") + run.name + ":" + differences + "\n";
            }
        }
        return report.empty() ? "" : "seed " + std::to_string(seed) + ":\n" + report + first_difference(program, s) + program.listing;
    }

    // Where a program's instructions, each run on its own as threaded code (its bytes, then
    // bytes that leave threaded code) from the state the interpreter reached in front of
    // it, first leave another state than the interpreter does; or that none does, when the
    // difference comes from how the instructions run together.
    std::string first_difference(const random_program& program, const start_state& s)
    {
        const uint32_t start = place(program.bytes);
        std::memcpy(host(data), s.data.data(), DATA_BYTES);
        cpu_context* c = reference;
        std::memcpy(&c->eax, s.registers, sizeof s.registers);
        cpu_write_u32(cpu, s.registers[4], CODEGEN_STOP_SENTINEL);
        c->eflags = s.flags | 0x202;
        c->flag_df = 0;
        c->eip = start;
        x87_fninit(c);
        std::vector<uint8_t> memory(DATA_BYTES);
        for (uint64_t steps = 0; c->eip != CODEGEN_STOP_SENTINEL && steps < MAX_STEPS; ++steps) {
            const uint32_t offset = c->eip - start;
            size_t index = 0;
            while (index < program.starts.size() && program.starts[index] != offset) {
                ++index;
            }
            if (index == program.starts.size()) {
                return "  the interpreter left the program's instructions\n";
            }
            const uint32_t end = index + 1 < program.starts.size() ? program.starts[index + 1]
                                                                   : static_cast<uint32_t>(program.bytes.size());
            const uint8_t first_byte = program.bytes[offset];
            const bool branch = first_byte == 0xEB || first_byte == 0xE9 || first_byte == 0xE8 || first_byte == 0xC3 ||
                                (first_byte & 0xF0) == 0x70 || (first_byte & 0xFC) == 0xE0 ||
                                (first_byte == 0x0F && (program.bytes[offset + 1] & 0xF0) == 0x80);
            const cpu_context before = *c;
            std::memcpy(memory.data(), host(data), DATA_BYTES);
            x86_interpret(c);
            if (branch) {
                continue;
            }
            std::vector<uint8_t> alone(program.bytes.begin() + offset, program.bytes.begin() + end);
            const uint32_t at = place(alone);
            std::vector<uint8_t> interpreted_memory(DATA_BYTES);
            std::memcpy(interpreted_memory.data(), host(data), DATA_BYTES);
            std::memcpy(host(data), memory.data(), DATA_BYTES);
            std::memcpy(&cpu->eax, &before.eax, 8 * sizeof(uint32_t));
            cpu->flag_cf = before.eflags & CF;
            cpu->flag_pf = before.eflags & PF;
            cpu->flag_af = before.eflags & AF;
            cpu->flag_zf = before.eflags & ZF;
            cpu->flag_sf = before.eflags & SF;
            cpu->flag_of = before.eflags & OF;
            cpu->flag_df = 0;
            cpu->fpu_top_bits = before.fpu_top_bits;
            std::memcpy(cpu->fpu_regs, before.fpu_regs, sizeof cpu->fpu_regs);
            codegen_run(context, cpu, at, at + static_cast<uint32_t>(alone.size()));
            const bool same_memory = std::memcmp(interpreted_memory.data(), host(data), DATA_BYTES) == 0;
            bool same_x87 = cpu->fpu_top_bits == c->fpu_top_bits;
            for (int k = 0; k < 8; ++k) {
                same_x87 = same_x87 && std::memcmp(&cpu->fpu_regs[k].value, &c->fpu_regs[k].value, 8) == 0;
            }
            std::memcpy(host(data), interpreted_memory.data(), DATA_BYTES);
            if (std::memcmp(&cpu->eax, &c->eax, 8 * sizeof(uint32_t)) != 0 ||
                ((cpu->eflags ^ c->eflags) & STATUS_FLAGS & ~program.undefines[index]) != 0 || !same_memory ||
                !same_x87) {
                char line[200];
                std::snprintf(line, sizeof line,
                              "  on its own, the instruction at %04x leaves flags 0x%03x (interpreter 0x%03x)%s%s, "
                              "eax..edi:\n",
                              offset, cpu->eflags & STATUS_FLAGS, c->eflags & STATUS_FLAGS,
                              same_memory ? "" : ", other memory", same_x87 ? "" : ", another x87 stack");
                std::string text = line;
                for (int r = 0; r < 8; ++r) {
                    std::snprintf(line, sizeof line, "    %08x %08x (from %08x)\n", (&cpu->eax)[r], (&c->eax)[r],
                                  (&before.eax)[r]);
                    text += line;
                }
                return text;
            }
        }
        return "  each instruction on its own leaves what the interpreter leaves\n";
    }

    uint32_t data = 0;
    cpu_context* reference = nullptr;
    uint64_t reference_buffers = 0;
};

uint64_t environment_number(const char* name, uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

// Programs that differed once, by their seeds for the program maker as it stands (a loop's
// jump back to the head of its line wrote the flags that the head read): a change to the
// maker draws other programs from them, so their programs then keep new seeds.
const uint64_t REGRESSION_SEEDS[] = {1001, 9059};

TEST_F(CodegenFlagsRandom, ProgramsThatDifferedOnceAgreeWithTheInterpreter)
{
    for (uint64_t seed : REGRESSION_SEEDS) {
        const std::string report = check(seed);
        EXPECT_TRUE(report.empty()) << report;
    }
}

// Random programs for PONDLE_FLAGS_SECONDS seconds (default 3; tools/flags-diff.sh runs
// longer), from the seed PONDLE_FLAGS_SEED (default: drawn and printed); program i has the
// seed plus i, which a failure names.
TEST_F(CodegenFlagsRandom, RandomProgramsAgreeWithTheInterpreter)
{
    const uint64_t seconds = environment_number("PONDLE_FLAGS_SECONDS", 3);
    const uint64_t first = environment_number("PONDLE_FLAGS_SEED", std::random_device{}() & 0xFFFFFFFFu);
    std::printf("codegen_flags_test: seed %llu, %llu seconds\n", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(seconds));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    uint64_t programs = 0;
    int failures = 0;
    for (uint64_t seed = first; std::chrono::steady_clock::now() < end && failures < 5; ++seed) {
        if (++programs % 256 == 0) {
            ASSERT_NO_FATAL_FAILURE(renew());
        }
        const std::string report = check(seed);
        if (!report.empty()) {
            ++failures;
            ADD_FAILURE() << report;
        }
    }
    std::printf("codegen_flags_test: %llu programs\n", static_cast<unsigned long long>(programs));
}

} // namespace
