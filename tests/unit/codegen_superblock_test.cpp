// The translator's fast paths: straight lines of records run as one copy of their
// routines, JMPs through tables whose entries have records bound to those records, and
// CALL filling the ring of predicted returns. Each case checks that the fast path is taken
// and that the guest still sees exactly what the plain records would do.
#include "codegen_support.h"

#include "vm/codegen/code_watch.h"
#include "vm/codegen/predecode.h"

namespace {

using namespace codegen_test;

class CodegenSuperblock : public CodegenFixture {
protected:
    const void* export_of(const char* name) { return codegen_lookup(context, name); }

    static bool is_copy(const instruction_record* record) { return codegen_copied_from(record->handler) != nullptr; }

    static void put32_at(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

    // `code` placed as a module and pre-translated from the list `starts` (offsets in it):
    // the module's base, 0 when either step failed.
    uint32_t predecoded(const std::vector<uint8_t>& code, const std::vector<uint32_t>& starts)
    {
        module_context* module = code_module(code);
        if (module == nullptr ||
            codegen_predecode_list(context, module, starts.data(), starts.size()) == nullptr) {
            return 0;
        }
        return module->image_base;
    }
};

// What opmill lists in its copy index is where the contract's offsets say: the epilogue
// (the step by one record or a fused pair's two, and the load of the next handler), a
// branch's target load, and the load and store of the x87 stack top. A generator and a
// translator that disagreed on a number would leave the copies running record by record.
TEST_F(CodegenSuperblock, CopyIndexAgreesWithTheContract)
{
    using namespace ruk::opmill;
    std::vector<const copy_entry*> entries;
    for (size_t b = 0; b < context->copy_block_count; ++b) {
        for (uint32_t k = 0; k < context->copy_blocks[b].count; ++k) {
            entries.push_back(copy_block_entries(&context->copy_blocks[b]) + k);
        }
    }
    ASSERT_GT(entries.size(), 10000u);
    const uint8_t epilogue[11] = {0x4D, 0x8D, 0x6D, RECORD_BYTES, 0x4D, 0x8B, 0x4D, RECORD_HANDLER, 0x41, 0xFF, 0xE1};
    const uint8_t pair_epilogue[14] = {0x4D, 0x8D, 0xAD, 2 * RECORD_BYTES, 0, 0, 0, 0x4D, 0x8B, 0x4D, RECORD_HANDLER,
                                       0x41, 0xFF, 0xE1};
    const uint8_t top_load[4] = {0x45, 0x8B, 0x5E, CPU_FPU_TOP};
    const uint8_t top_store[4] = {0x45, 0x89, 0x5E, CPU_FPU_TOP};
    size_t targets = 0;
    size_t loads = 0;
    size_t stores = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const copy_entry& e = *entries[i];
        const uint8_t* routine = copy_routine(&e);
        if ((e.flags & COPY_LEAVES) == 0) {
            bool pair = (e.flags & COPY_PAIR) != 0;
            ASSERT_EQ(std::memcmp(routine + e.length, pair ? pair_epilogue : epilogue,
                                  pair ? sizeof pair_epilogue : sizeof epilogue),
                      0)
                << i;
        }
        if (uint32_t target = e.flags >> COPY_TARGET_SHIFT; target != 0) {
            // {disp32} MOV R13, [R13 + branch_target] (of the record behind, for a pair).
            const uint8_t* load = routine + target - 1;
            uint32_t field = 0;
            std::memcpy(&field, load + 3, 4);
            ASSERT_TRUE(load[0] == 0x4D && load[1] == 0x8B && load[2] == 0xAD) << i;
            ASSERT_TRUE(field == RECORD_BRANCH_TARGET || field == RECORD_BYTES + RECORD_BRANCH_TARGET) << i;
            ++targets;
        }
        if ((e.flags & COPY_LOADS_FPU_TOP) != 0) {
            ASSERT_EQ(std::memcmp(routine + e.fpu_top_load - 1, top_load, sizeof top_load), 0) << i;
            ++loads;
        }
        if (e.fpu_top_store != 0) {
            ASSERT_EQ(std::memcmp(routine + e.fpu_top_store - 1, top_store, sizeof top_store), 0) << i;
            ++stores;
        }
    }
    EXPECT_GT(targets, 0u);
    EXPECT_GT(loads, 0u);
    EXPECT_GT(stores, 0u);
}

// mov eax, 5; add eax, 3; lea ecx, [eax + eax * 2]; xor edx, edx; inc edx; ret
TEST_F(CodegenSuperblock, StraightLineRunsAsOneCopyOfItsRoutines)
{
    uint32_t code = place({0xB8, 5, 0, 0, 0, 0x83, 0xC0, 0x03, 0x8D, 0x0C, 0x40, 0x31, 0xD2, 0x42, 0xC3});
    instruction_record* head = codegen_get_instruction(context, code, nullptr);
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(is_copy(head));
    // The records behind it keep their own handlers for code that enters them directly.
    for (int i = 1; i < 6; ++i) {
        EXPECT_FALSE(is_copy(&head[i])) << i;
    }
    call(code);
    EXPECT_EQ(cpu->eax, 8u);
    EXPECT_EQ(cpu->ecx, 24u);
    EXPECT_EQ(cpu->edx, 1u);
    EXPECT_EQ(cpu->esp, stack_top);
    // Entered in the middle, the records run one by one to the same end.
    cpu->eax = 10;
    call(code + 5);
    EXPECT_EQ(cpu->eax, 13u);
    EXPECT_EQ(cpu->ecx, 39u);
}

// The constants a line puts in place of its routines' reads of their records (immediates,
// displacements): each case runs once as a line and once record by record (entered behind
// the line's head), from the same state, and must leave the same registers, flags (PUSHFD
// into EDX) and memory. ESI points at a block of the stack.
TEST_F(CodegenSuperblock, ConstantsPutInByALineActAsTheRecordsDo)
{
    struct constant_case {
        const char* name;
        std::vector<uint8_t> code;
    };
    const uint32_t data = stack_top - 0x400;
    auto bytes_of = [](uint32_t address) {
        return std::vector<uint8_t>{static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                                    static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)};
    };
    auto at_data = [&](uint32_t offset) { return bytes_of(data + offset); };
    // A page below the memory base: its guest address lies at 0x80000000 or above, which
    // the host reaches as the address taken as a signed value.
    void* below = page::allocate(memory_create_owner(u"below"), 0x1000, nullptr, false, PAGE_PROTECTION_READWRITE);
    ASSERT_NE(below, nullptr);
    ASSERT_LT(static_cast<uint8_t*>(below), base);
    const uint32_t low = host_to_guest(base, below);
    for (uint32_t i = 0; i < 0x1000; ++i) {
        static_cast<uint8_t*>(below)[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    const constant_case cases[] = {
        // mov edi, 0x12345678; mov bx, 0xBEEF; mov ah, 0x9A; mov bl, 0x80; mov cx, 0x8001
        {"moves into 32-, 16- and 8-bit registers",
         {0xBF, 0x78, 0x56, 0x34, 0x12, 0x66, 0xBB, 0xEF, 0xBE, 0xB4, 0x9A, 0xB3, 0x80, 0x66, 0xB9, 0x01, 0x80}},
        // add eax, 0x7F; sub ebx, -2; add ecx, 0x80000001; cmp dl, 0xED; setb dh
        {"arithmetic with sign-extended and full immediates",
         {0x83, 0xC0, 0x7F, 0x83, 0xEB, 0xFE, 0x81, 0xC1, 0x01, 0, 0, 0x80, 0x80, 0xFA, 0xED, 0x0F, 0x92, 0xC6}},
        // stc; adc eax, 5; sbb ebx, 0x100; sbb bh, 0x7F
        {"carry in", {0xF9, 0x83, 0xD0, 0x05, 0x81, 0xDB, 0x00, 0x01, 0, 0, 0x80, 0xDF, 0x7F}},
        // test ah, 0x81; setne cl; or di, 0x8001; test eax, 0x00FF0000; and bh, 0xF0; xor ch, 0x55
        {"tests and logic on high and 16-bit registers",
         {0xF6, 0xC4, 0x81, 0x0F, 0x95, 0xC1, 0x66, 0x81, 0xCF, 0x01, 0x80, 0xA9, 0, 0, 0xFF, 0, 0x80, 0xE7, 0xF0,
          0x80, 0xF5, 0x55}},
        // shl edi, 3; ror ah, 5; sar bx, 2; rcl ecx, 7
        {"shift and rotate counts", {0xC1, 0xE7, 0x03, 0xC0, 0xCC, 0x05, 0x66, 0xC1, 0xFB, 0x02, 0xC1, 0xD1, 0x07}},
        // mov dword [esi+8], 0xCAFEBABE; mov word [esi+2], 0x1234; add byte [esi+8], 0x42;
        // cmp dword [esi+8], -1; seta cl; sub dword [esi+0x100], 0x10000; mov edi, [esi+8];
        // movzx ebp, word [esi+2]; movsx eax, byte [esi+9]
        {"memory with displacement and immediate",
         {0xC7, 0x46, 0x08, 0xBE, 0xBA, 0xFE, 0xCA, 0x66, 0xC7, 0x46, 0x02, 0x34, 0x12, 0x80, 0x46, 0x08, 0x42,
          0x83, 0x7E, 0x08, 0xFF, 0x0F, 0x97, 0xC1, 0x81, 0xAE, 0x00, 0x01, 0, 0, 0, 0, 1, 0, 0x8B, 0x7E, 0x08,
          0x0F, 0xB7, 0x6E, 0x02, 0x0F, 0xBE, 0x46, 0x09}},
        // imul eax, ecx, 1000; lea edi, [esi + ebx*4 + 0x40]; cmp ebx, 0x55667788; sete dl
        {"three operands, addresses and compares",
         {0x69, 0xC1, 0xE8, 0x03, 0, 0, 0x8D, 0x7C, 0x9E, 0x40, 0x81, 0xFB, 0x88, 0x77, 0x66, 0x55, 0x0F, 0x94, 0xC2}},
        // imul edi, ecx, 0x7FFFFFFF; seto bl; imul bp, di, -3; setc bh; imul eax, [esi+8], 100000;
        // seto cl; imul edi, [esi+0x10], -7; setc ch; cmp ebx, ecx (the products' CF and OF
        // kept, the rest defined again)
        {"three-operand products of registers and memory",
         {0x69, 0xF9, 0xFF, 0xFF, 0xFF, 0x7F, 0x0F, 0x90, 0xC3, 0x66, 0x6B, 0xEF, 0xFD, 0x0F, 0x92, 0xC7, 0x69, 0x46,
          0x08, 0xA0, 0x86, 0x01, 0x00, 0x0F, 0x90, 0xC1, 0x6B, 0x7E, 0x10, 0xF9, 0x0F, 0x92, 0xC5, 0x39, 0xCB}},
        // mov ebp, esi; mov dword [ebp+0x10], 7; xor ebx, ebx; mov bl, 3;
        // add dword [esi+ebx*4+0x20], 0x100; mov eax, [ebx*4+data+0x20]; mov ecx, [data+0x30];
        // mov [data+0x40], ecx; movzx edi, byte [ebp+ebx+1]
        {"addresses from a base, a scaled index or a displacement alone",
         join({{0x89, 0xF5, 0xC7, 0x45, 0x10, 0x07, 0, 0, 0, 0x31, 0xDB, 0xB3, 0x03, 0x81, 0x44, 0x9E, 0x20, 0x00,
                0x01, 0, 0, 0x8B, 0x04, 0x9D},
               at_data(0x20),
               {0x8B, 0x0D},
               at_data(0x30),
               {0x89, 0x0D},
               at_data(0x40),
               {0x0F, 0xB6, 0x7C, 0x1D, 0x01}})},
        // mov ebx, esi; add ebx, 0x40; mov eax, [ebx - 0x10]; mov [ebx - 0x18], ecx; add edx, [ebx - 4];
        // sub [ebx - 0x1C], edi; push ecx; push edx; mov edi, [esp + 4]; pushad; mov ebp, [esp + 0x1C];
        // popad; pop ecx; pop ebx; push ebp; mov ebp, esp; push 7; mov eax, [ebp - 4]; leave
        {"negative displacements and the stack",
         {0x89, 0xF3, 0x83, 0xC3, 0x40, 0x8B, 0x43, 0xF0, 0x89, 0x4B, 0xE8, 0x03, 0x53, 0xFC, 0x29, 0x7B, 0xE4, 0x51,
          0x52, 0x8B, 0x7C, 0x24, 0x04, 0x60, 0x8B, 0x6C, 0x24, 0x1C, 0x61, 0x59, 0x5B, 0x55, 0x89, 0xE5, 0x6A, 0x07,
          0x8B, 0x45, 0xFC, 0xC9}},
        // mov dword [esp - 8], 0x5A5A1234; lea edx, [esp - 0x20]; mov [esp - 4], edx; mov esp, [esp - 4];
        // mov eax, [esp + 0x18]; mov ecx, [esp + 0x1C]; lea esp, [esp + 0x20]; mov [esp - 0x10], eax;
        // mov ebx, [esp - 0x10]: operands on the stack back to back, one of them writing ESP
        {"operands on the stack back to back",
         {0xC7, 0x44, 0x24, 0xF8, 0x34, 0x12, 0x5A, 0x5A, 0x8D, 0x54, 0x24, 0xE0, 0x89, 0x54, 0x24, 0xFC, 0x8B, 0x64,
          0x24, 0xFC, 0x8B, 0x44, 0x24, 0x18, 0x8B, 0x4C, 0x24, 0x1C, 0x8D, 0x64, 0x24, 0x20, 0x89, 0x44, 0x24, 0xF0,
          0x8B, 0x5C, 0x24, 0xF0}},
        // mov ebx, low + 0x40; mov [ebx - 8], ecx; mov eax, [ebx - 8]; add eax, [ebx + 4];
        // mov edx, [low + 0x10]; mov [low + 0x14], edi; movzx edi, byte [ebx - 0x3F]; mov ebp, [ebx + 0x20]
        {"operands at 0x80000000 and above",
         join({{0xBB}, bytes_of(low + 0x40), {0x89, 0x4B, 0xF8, 0x8B, 0x43, 0xF8, 0x03, 0x43, 0x04, 0x8B, 0x15},
               bytes_of(low + 0x10), {0x89, 0x3D}, bytes_of(low + 0x14), {0x0F, 0xB6, 0x7B, 0xC1, 0x8B, 0x6B, 0x20}})},
    };
    struct state {
        uint32_t registers[8];
        uint8_t memory[0x120];
    };
    for (const constant_case& c : cases) {
        // A NOP heads the line; behind it the records run one by one.
        std::vector<uint8_t> code = {0x90};
        code.insert(code.end(), c.code.begin(), c.code.end());
        code.insert(code.end(), {0x9C, 0x5A, 0xC3}); // pushfd; pop edx; ret
        uint32_t at = place(code);
        instruction_record* head = codegen_get_instruction(context, at, nullptr);
        ASSERT_NE(head, nullptr) << c.name;
        EXPECT_TRUE(is_copy(head)) << c.name;
        auto run = [&](uint32_t entry) {
            auto* memory = static_cast<uint8_t*>(host(data));
            for (uint32_t i = 0; i < sizeof(state::memory); ++i) {
                memory[i] = static_cast<uint8_t>(i * 37 + 11);
            }
            cpu->eax = 0x11223344;
            cpu->ecx = 0x99AABBCC;
            cpu->edx = 0x0F1E2D3C;
            cpu->ebx = 0x55667788;
            cpu->ebp = 0x13579BDF;
            cpu->esi = data;
            cpu->edi = 0x0F0F0F0F;
            cpu->eflags = 0x202;
            call(entry);
            state s{};
            const uint32_t registers[8] = {cpu->eax, cpu->ecx, cpu->edx, cpu->ebx, cpu->esp, cpu->ebp, cpu->esi, cpu->edi};
            std::memcpy(s.registers, registers, sizeof registers);
            std::memcpy(s.memory, memory, sizeof s.memory);
            return s;
        };
        const state line = run(at);
        const state records = run(at + 1);
        for (int r = 0; r < 8; ++r) {
            EXPECT_EQ(line.registers[r], records.registers[r]) << c.name << ": register " << r;
        }
        EXPECT_EQ(std::memcmp(line.memory, records.memory, sizeof line.memory), 0) << c.name;
    }
}

// A straight run of a pre-translated module longer than one line is copied whole: the
// record where a line stops for its length heads the next line, so no record of the run
// runs far behind a line's head on its own.
//   300 x (add eax, 1); ret
TEST_F(CodegenSuperblock, LongStraightRunIsCopiedLineAfterLine)
{
    std::vector<uint8_t> code;
    std::vector<uint32_t> starts;
    constexpr int RUN = 300;
    constexpr int LINE_ROUTINES = 128; // the most routines one line holds
    for (int i = 0; i < RUN; ++i) {
        starts.push_back(static_cast<uint32_t>(code.size()));
        code.insert(code.end(), {0x83, 0xC0, 0x01});
    }
    starts.push_back(static_cast<uint32_t>(code.size()));
    code.push_back(0xC3);
    const uint32_t at = predecoded(code, starts);
    ASSERT_NE(at, 0u);
    int last_head = -1;
    int heads = 0;
    for (int i = 0; i < RUN; ++i) {
        instruction_record* record = codegen_find_instruction(context, at + 3 * i);
        ASSERT_NE(record, nullptr) << i;
        if (is_copy(record)) {
            last_head = i;
            ++heads;
        }
        ASSERT_GE(last_head, 0);
        EXPECT_LE(i - last_head, LINE_ROUTINES) << i;
    }
    EXPECT_GE(heads, RUN / LINE_ROUTINES);
    cpu->eax = 7;
    call(at);
    EXPECT_EQ(cpu->eax, 7u + RUN);
    EXPECT_EQ(cpu->esp, stack_top);
}

// Where a long run has many line starts (here the targets of JZs to the next
// instruction), a line cut short by its length ends at the last line it ran on into: the
// records behind the cuts start no lines of their own, so the run has about as many lines
// as starts, not a chain of lines behind every start.
//   300 x (add eax, 1; every eighth followed by jz $+2); ret
TEST_F(CodegenSuperblock, LinesCutShortInARunOfManyStartsEndAtTheNextLine)
{
    std::vector<uint8_t> code;
    std::vector<uint32_t> starts;
    constexpr int RUN = 300;
    int jumps = 0;
    for (int i = 0; i < RUN; ++i) {
        starts.push_back(static_cast<uint32_t>(code.size()));
        code.insert(code.end(), {0x83, 0xC0, 0x01});
        if (i % 8 == 7) {
            starts.push_back(static_cast<uint32_t>(code.size()));
            code.insert(code.end(), {0x74, 0x00});
            ++jumps;
        }
    }
    starts.push_back(static_cast<uint32_t>(code.size()));
    code.push_back(0xC3);
    const uint32_t at = predecoded(code, starts);
    ASSERT_NE(at, 0u);
    int heads = 0;
    for (uint32_t start : starts) {
        instruction_record* record = codegen_find_instruction(context, at + start);
        ASSERT_NE(record, nullptr) << start;
        heads += is_copy(record) ? 1 : 0;
    }
    // The first record, each JZ (behind the ADD that a pair with it leaves) and the record
    // behind it start lines.
    EXPECT_GE(heads, 2 * jumps);
    EXPECT_LE(heads, 2 * jumps + 4);
    cpu->eax = 7;
    call(at);
    EXPECT_EQ(cpu->eax, 7u + RUN);
    EXPECT_EQ(cpu->esp, stack_top);
}

// A loop whose head lies inside a line gets a copy of its own, and a routine that cannot
// be copied (CPUID calls back into the host) ends a line, with a new one behind it.
//   xor eax, eax; mov ecx, 100; L: add eax, ecx; dec ecx; jnz L; mov esi, eax; push eax;
//   xor eax, eax; cpuid; pop eax; add eax, 1; add eax, 2; ret
TEST_F(CodegenSuperblock, LinesStartAtLoopHeadsAndBehindWhatCannotBeCopied)
{
    uint32_t code = place({0x31, 0xC0, 0xB9, 100, 0, 0, 0, 0x01, 0xC8, 0x49, 0x75, 0xFB, 0x89, 0xC6, 0x50, 0x31, 0xC0,
                           0x0F, 0xA2, 0x58, 0x83, 0xC0, 0x01, 0x83, 0xC0, 0x02, 0xC3});
    instruction_record* head = codegen_get_instruction(context, code, nullptr);
    ASSERT_NE(head, nullptr);
    instruction_record* loop = codegen_find_instruction(context, code + 7);
    instruction_record* cpuid = codegen_find_instruction(context, code + 17);
    instruction_record* after = codegen_find_instruction(context, code + 19);
    ASSERT_NE(loop, nullptr);
    ASSERT_NE(cpuid, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(is_copy(head));
    EXPECT_TRUE(is_copy(loop));
    EXPECT_EQ(cpuid->handler, export_of("x86inst_cpuid"));
    EXPECT_TRUE(is_copy(after));
    call(code);
    EXPECT_EQ(cpu->esi, 5050u);
    EXPECT_EQ(cpu->eax, 5053u);
    EXPECT_EQ(cpu->esp, stack_top);
}

// A pop's reload of the copy of ST(2) stays where FCOMI reads that copy before the push
// behind it writes it.  fld qword [A]; fld qword [B]; fld1; fldpi; fstp st0; fcomi st0, st2;
// sbb eax, eax; fld1; fstp st0 (four times); ret
TEST_F(CodegenSuperblock, FcomiBetweenAPopAndAPushComparesWithStTwo)
{
    const double values[2] = {2.75, -1.5e3};
    uint32_t data = place(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(values),
                                               reinterpret_cast<const uint8_t*>(values) + sizeof values));
    std::vector<uint8_t> code = {0xDD, 0x05};
    put32(code, data);
    code.insert(code.end(), {0xDD, 0x05});
    put32(code, data + 8);
    code.insert(code.end(), {0xD9, 0xE8, 0xD9, 0xEB, 0xDD, 0xD8, 0xDB, 0xF2, 0x19, 0xC0, 0xD9, 0xE8, 0xDD, 0xD8, 0xDD,
                             0xD8, 0xDD, 0xD8, 0xDD, 0xD8, 0xC3});
    uint32_t start = place(code);
    instruction_record* head = codegen_get_instruction(context, start, nullptr);
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(is_copy(head));
    // ST(0) = 1 against ST(2) = 2.75: below, so CF is set and SBB gives -1.
    cpu->set_fpu_top(0);
    cpu->eax = 5;
    call(start);
    EXPECT_EQ(cpu->eax, 0xFFFFFFFFu);
    EXPECT_EQ(cpu->fpu_top(), 0u);
}

// A write to the bytes of any instruction of a line retires the line's first record, and
// the next run takes the new bytes.  mov eax, 1; add eax, 2; add eax, 3; ret
TEST_F(CodegenSuperblock, WriteToALaterInstructionRetiresTheLine)
{
    uint32_t code = place({0xB8, 1, 0, 0, 0, 0x83, 0xC0, 0x02, 0x83, 0xC0, 0x03, 0xC3});
    instruction_record* head = codegen_get_instruction(context, code, nullptr);
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(is_copy(head));
    call(code);
    EXPECT_EQ(cpu->eax, 6u);
    static_cast<uint8_t*>(host(code + 10))[0] = 0x30; // add eax, 0x30
    code_watch_retire_range(context, code + 10, 1);
    EXPECT_TRUE(code_watch_is_retired(head));
    call(code);
    EXPECT_EQ(cpu->eax, 0x33u);
}

// A line goes on through a conditional jump that is not taken (taken, it leaves through a
// stub) and through a JMP to its target, whose bytes it then watches too.
//   mov eax, 1; cmp ecx, 0; jne T; add eax, 2; jmp J; T: add eax, 0x10; ret; J: add eax, 4; ret
TEST_F(CodegenSuperblock, LineGoesOnThroughUntakenBranchesAndJmpTargets)
{
    uint32_t code = place({0xB8, 1, 0, 0, 0, 0x83, 0xF9, 0x00, 0x75, 0x05, 0x83, 0xC0, 0x02, 0xEB, 0x04, 0x83, 0xC0,
                           0x10, 0xC3, 0x83, 0xC0, 0x04, 0xC3});
    instruction_record* head = codegen_get_instruction(context, code, nullptr);
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(is_copy(head));
    for (uint32_t ecx : {0u, 1u, 0u}) {
        cpu->ecx = ecx;
        call(code);
        EXPECT_EQ(cpu->eax, ecx == 0 ? 7u : 0x11u) << ecx;
        EXPECT_EQ(cpu->esp, stack_top);
    }
    static_cast<uint8_t*>(host(code + 21))[0] = 0x08; // J: add eax, 8
    code_watch_retire_range(context, code + 21, 1);
    EXPECT_TRUE(code_watch_is_retired(head));
    cpu->ecx = 0;
    call(code);
    EXPECT_EQ(cpu->eax, 11u);
}

// A line that runs on into another line copies that line's first routine again: here a
// JMP, with a register move (which needs no current record) behind its target.
//   mov eax, 1; cmp ecx, 0; je J; add eax, 0x10; nop; nop; J: jmp T; int3; T: mov edx, eax; ret
TEST_F(CodegenSuperblock, LineRunsOnIntoALineThatStartsWithAJmp)
{
    uint32_t code = place({0xB8, 1, 0, 0, 0, 0x83, 0xF9, 0x00, 0x74, 0x05, 0x83, 0xC0, 0x10, 0x90, 0x90, 0xEB, 0x01,
                           0xCC, 0x89, 0xC2, 0xC3});
    instruction_record* head = codegen_get_instruction(context, code, nullptr);
    instruction_record* jump = codegen_find_instruction(context, code + 15);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(jump, nullptr);
    ASSERT_TRUE(is_copy(head));
    ASSERT_TRUE(is_copy(jump));
    EXPECT_EQ(bound_handler(jump), export_of("x86inst_jmp_i32"));
    for (uint32_t ecx : {0u, 1u}) {
        cpu->ecx = ecx;
        cpu->edx = 0;
        call(code);
        EXPECT_EQ(cpu->eax, ecx == 0 ? 1u : 0x11u) << ecx;
        EXPECT_EQ(cpu->edx, cpu->eax) << ecx;
        EXPECT_EQ(cpu->esp, stack_top);
    }
}

// A long chain of JMPs in a pre-translated module, each only a step in the line: the line
// ends where its list of records is full and goes on at the next record's handler.
//   mov eax, 1; 300 x (jmp $ + 2); inc eax; ret
TEST_F(CodegenSuperblock, LongChainOfJmpsEndsTheLineWhereItsListIsFull)
{
    std::vector<uint8_t> code = {0xB8, 1, 0, 0, 0};
    std::vector<uint32_t> starts = {0};
    for (int i = 0; i < 300; ++i) {
        starts.push_back(static_cast<uint32_t>(code.size()));
        code.insert(code.end(), {0xEB, 0x00});
    }
    starts.push_back(static_cast<uint32_t>(code.size()));
    starts.push_back(static_cast<uint32_t>(code.size()) + 1);
    code.insert(code.end(), {0x40, 0xC3});
    const uint32_t at = predecoded(code, starts);
    ASSERT_NE(at, 0u);
    instruction_record* head = codegen_find_instruction(context, at);
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(is_copy(head));
    call(at);
    EXPECT_EQ(cpu->eax, 2u);
    EXPECT_EQ(cpu->esp, stack_top);
}

// A straight run of a hundred instructions in a pre-translated module runs as one line,
// not as a line and the rest record by record: the copy its head is bound to runs the
// last of them too.  100 x (add eax, 1); ret
TEST_F(CodegenSuperblock, AHundredInstructionsRunAsOneLine)
{
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < 100; ++i) {
        starts.push_back(3 * i);
        bytes.insert(bytes.end(), {0x83, 0xC0, 0x01});
    }
    starts.push_back(300);
    bytes.push_back(0xC3);
    const uint32_t code = predecoded(bytes, starts);
    ASSERT_NE(code, 0u);
    instruction_record* head = codegen_find_instruction(context, code);
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(is_copy(head));
    const instruction_record* last = codegen_find_instruction(context, code + 3 * 99);
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(is_copy(last));
    bool runs_last = false;
    const auto copy = reinterpret_cast<uintptr_t>(head->handler);
    for (uintptr_t at = copy; at < copy + 0x4000 && !runs_last; ++at) {
        runs_last = codegen_copy_record(at) == last;
    }
    EXPECT_TRUE(runs_last);
    cpu->eax = 0;
    call(code);
    EXPECT_EQ(cpu->eax, 100u);
    EXPECT_EQ(cpu->esp, stack_top);
}

// JMP [eax * 4 + table] over a table whose first three entries have records: bound to
// those records, it takes them directly; an index out of the bound range and an entry the
// guest rewrote go through the lookup and land where guest memory says.
TEST_F(CodegenSuperblock, JumpTableWithRecordsIsBoundAndStillFollowsGuestMemory)
{
    // Four targets "mov edx, k; ret" (6 bytes each), the jump, then the table.
    std::vector<uint8_t> code;
    for (uint8_t k = 0; k < 4; ++k) {
        code.insert(code.end(), {0xBA, k, 0, 0, 0, 0xC3});
    }
    const uint32_t jump_offset = static_cast<uint32_t>(code.size());
    code.insert(code.end(), {0xFF, 0x24, 0x85, 0, 0, 0, 0, 0x90});
    const uint32_t table_offset = static_cast<uint32_t>(code.size());
    code.resize(code.size() + 16, 0);
    uint32_t at = place(code);
    auto* bytes = static_cast<uint8_t*>(host(at));
    put32_at(bytes + jump_offset + 3, at + table_offset);
    for (uint32_t k = 0; k < 4; ++k) {
        put32_at(bytes + table_offset + 4 * k, at + 6 * k);
    }
    for (uint32_t k = 0; k < 3; ++k) {
        ASSERT_NE(codegen_get_instruction(context, at + 6 * k, nullptr), nullptr);
    }
    instruction_record* jump = codegen_get_instruction(context, at + jump_offset, nullptr);
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(bound_handler(jump), export_of("x86inst_jmp_table_eax"));
    EXPECT_EQ(jump->immediate, 64u - 2); // 4 slots: the 3 entries bound and entry 0 again
    for (uint32_t k = 0; k < 4; ++k) {
        cpu->eax = k;
        cpu->edx = 99;
        call(at + jump_offset);
        EXPECT_EQ(cpu->edx, k) << "index " << k;
        EXPECT_EQ(cpu->esp, stack_top);
    }
    put32_at(bytes + table_offset + 4, at + 18); // entry 1 now leads to "mov edx, 3"
    cpu->eax = 1;
    call(at + jump_offset);
    EXPECT_EQ(cpu->edx, 3u);
}

// A table of addresses read into a register and jumped through (as compilers dispatch a
// switch) leads into the middle of a run: each entry starts a line of its own, whether its
// run was built before the table's load or after it.
//   mov eax, [eax * 4 + table]; jmp eax; E0: mov edx, 10; E1: add edx, 2; E2: add edx, 3; ret
TEST_F(CodegenSuperblock, EntriesOfATableLoadedForAJumpStartLines)
{
    for (bool targets_first : {false, true}) {
        std::vector<uint8_t> code = {0x8B, 0x04, 0x85, 0, 0, 0, 0, 0xFF, 0xE0};
        const uint32_t entries[3] = {9, 14, 17};
        code.insert(code.end(), {0xBA, 10, 0, 0, 0, 0x83, 0xC2, 0x02, 0x83, 0xC2, 0x03, 0xC3});
        const uint32_t table_offset = static_cast<uint32_t>(code.size());
        code.resize(code.size() + 12, 0);
        uint32_t at = place(code);
        auto* bytes = static_cast<uint8_t*>(host(at));
        put32_at(bytes + 3, at + table_offset);
        for (uint32_t k = 0; k < 3; ++k) {
            put32_at(bytes + table_offset + 4 * k, at + entries[k]);
        }
        if (targets_first) {
            ASSERT_NE(codegen_get_instruction(context, at + entries[0], nullptr), nullptr);
        }
        ASSERT_NE(codegen_get_instruction(context, at, nullptr), nullptr);
        ASSERT_NE(codegen_get_instruction(context, at + entries[0], nullptr), nullptr);
        for (uint32_t k = 0; k < 3; ++k) {
            instruction_record* entry = codegen_find_instruction(context, at + entries[k]);
            ASSERT_NE(entry, nullptr);
            EXPECT_TRUE(is_copy(entry)) << "entry " << k << (targets_first ? ", its run built first" : "");
        }
        const uint32_t expected[3] = {15, 105, 103};
        for (uint32_t k = 0; k < 3; ++k) {
            cpu->eax = k;
            cpu->edx = 100;
            call(at);
            EXPECT_EQ(cpu->edx, expected[k]) << "index " << k;
            EXPECT_EQ(cpu->esp, stack_top);
        }
    }
}

// CALL notes its return address and the record behind it in the ring; each RET takes an
// entry off (the last one returns to the host).  call L; ret; L: ret
TEST_F(CodegenSuperblock, CallFillsTheRingOfPredictedReturnsAndRetTakesEntriesOff)
{
    uint32_t code = place({0xE8, 1, 0, 0, 0, 0xC3, 0xC3});
    cpu->return_top = 0x40;
    call(code);
    EXPECT_EQ(cpu->esp, stack_top);
    EXPECT_EQ(cpu->return_top, 0x30);
    const auto& entry = cpu->predicted_returns[0x50 / 16];
    EXPECT_EQ(entry.inverted_address, ~uint64_t{code + 5});
    EXPECT_EQ(entry.record, codegen_find_instruction(context, code) + 1);
    EXPECT_EQ(static_cast<const instruction_record*>(entry.record)->eip, code + 5);
}

} // namespace
