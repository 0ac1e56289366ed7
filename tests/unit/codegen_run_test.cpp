// Records, binding by export name and the run loop, over hand-assembled guest code run
// through opmill: straight code, loops, thunk calls (direct and through an import slot),
// CLI/STI by OS personality, and the fatal errors.
#include "codegen_support.h"

#include "vm/codegen/ir/ir.h"
#include "vm/codegen/record_table.h"
#include "vm/fault.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

using namespace codegen_test;

namespace {

uint32_t g_seen_ebp;
uint32_t g_seen_esp;
uint32_t g_calls;

// stdcall with two arguments: returns their difference.
uint32_t difference(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    g_seen_ebp = cpu->ebp;
    g_seen_esp = esp;
    ++g_calls;
    cpu->eax = cpu_read_u32(cpu, esp + 4) - cpu_read_u32(cpu, esp + 8);
    cpu->ebp = 0xDEAD; // lost: the loop restores the caller's EBP
    return 12;
}

uint32_t count_call(cpu_context* cpu, uint8_t*, uint32_t)
{
    ++g_calls;
    cpu->eax = 42;
    return 4;
}

class CodegenRun : public CodegenFixture {
protected:
    void SetUp() override
    {
        CodegenFixture::SetUp();
        g_calls = 0;
    }

    const void* export_of(const char* name) { return codegen_lookup(context, name); }

    instruction_record* record_of(const std::vector<uint8_t>& code)
    {
        return codegen_get_instruction(context, place(code), nullptr);
    }
};

} // namespace

TEST_F(CodegenRun, StraightCodeRunsToTheStopAddress)
{
    // mov eax, 5; add eax, 3; mov ecx, eax; ret
    uint32_t code = place({0xB8, 5, 0, 0, 0, 0x83, 0xC0, 0x03, 0x89, 0xC1, 0xC3});
    call(code);
    EXPECT_EQ(cpu->eax, 8u);
    EXPECT_EQ(cpu->ecx, 8u);
    EXPECT_EQ(cpu->eip, CODEGEN_STOP_SENTINEL);
    EXPECT_EQ(cpu->esp, stack_top);
}

TEST_F(CodegenRun, LoopsAndCallsRun)
{
    // xor eax, eax; mov ecx, 100; L: add eax, ecx; loop L; call F; ret;  F: shl eax, 1; ret
    std::vector<uint8_t> bytes = {0x31, 0xC0, 0xB9, 100, 0, 0, 0, 0x01, 0xC8, 0xE2, 0xFC,
                                  0xE8, 1, 0, 0, 0, 0xC3, 0xD1, 0xE0, 0xC3};
    uint32_t code = place(bytes);
    call(code);
    EXPECT_EQ(cpu->eax, 10100u);
    EXPECT_EQ(cpu->ecx, 0u);
    EXPECT_EQ(cpu->esp, stack_top);
}

TEST_F(CodegenRun, ThunkCallsSeeTheirFrameAndPopTheirArguments)
{
    uint32_t function = block(difference, "difference");
    // mov ebp, 0x1234; push 2; push 9; call function; ret
    std::vector<uint8_t> bytes = {0xBD, 0x34, 0x12, 0, 0, 0x6A, 2, 0x6A, 9, 0xE8};
    uint32_t code = place(bytes);
    put32(bytes, rel32(code + 14, function));
    bytes.push_back(0xC3);
    std::memcpy(host(code), bytes.data(), bytes.size());
    call(code);
    EXPECT_EQ(g_calls, 1u);
    EXPECT_EQ(cpu->eax, 7u);
    EXPECT_EQ(g_seen_ebp, g_seen_esp); // EBP = ESP during the call
    EXPECT_EQ(cpu->ebp, 0x1234u);
    EXPECT_EQ(cpu->esp, stack_top);
}

TEST_F(CodegenRun, ImportSlotCallsReachTheBlockEveryTime)
{
    uint32_t function = block(count_call, "count");
    uint32_t slot = place({0, 0, 0, 0});
    cpu_write_u32(cpu, slot, function);
    // call [slot]; mov ebx, eax; call [slot]; add eax, ebx; ret
    std::vector<uint8_t> bytes = {0xFF, 0x15};
    put32(bytes, slot);
    bytes.insert(bytes.end(), {0x89, 0xC3, 0xFF, 0x15});
    put32(bytes, slot);
    bytes.insert(bytes.end(), {0x01, 0xD8, 0xC3});
    call(place(bytes));
    EXPECT_EQ(g_calls, 2u);
    EXPECT_EQ(cpu->eax, 84u);
}

TEST_F(CodegenRun, ARunThatBeginsAtABlockCallsItOnce)
{
    uint32_t function = block(count_call, "count");
    cpu->esp = stack_top - 4;
    cpu_write_u32(cpu, cpu->esp, 0x00401000); // never reached
    instruction_record* last = codegen_run(context, cpu, function, CODEGEN_STOP_SENTINEL);
    EXPECT_EQ(g_calls, 1u);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->eip, function);
    EXPECT_EQ(cpu->eip, 0x00401000u);
    EXPECT_EQ(cpu->esp, stack_top);
}

TEST_F(CodegenRun, CpuidRunsThroughItsHostRoutine)
{
    // xor eax, eax; cpuid; ret
    call(place({0x31, 0xC0, 0x0F, 0xA2, 0xC3}));
    EXPECT_EQ(cpu->eax, 1u);
    EXPECT_EQ(cpu->ebx, 0x756E6547u);
    EXPECT_EQ(cpu->edx, 0x49656E69u);
    EXPECT_EQ(cpu->ecx, 0x6C65746Eu);
}

TEST_F(CodegenRun, CliAndStiAreSkippedOnWindows9xOnly)
{
    std::string win98 = "os=win98";
    ASSERT_EQ(config_apply_line(win98.data()), 0);
    // cli; mov eax, 1; sti; ret
    uint32_t code = place({0xFA, 0xB8, 1, 0, 0, 0, 0xFB, 0xC3});
    call(code);
    EXPECT_EQ(cpu->eax, 1u);
    config_reset();
    std::string winxp = "os=winxp";
    ASSERT_EQ(config_apply_line(winxp.data()), 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Undefined instruction @ 0x%08x (cli)", code);
    expect_fatal(code, expected);
}

uint32_t returns_one(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = 1;
    return 4;
}

uint32_t returns_two(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = 2;
    return 4;
}

// A block's function is remembered between calls, but a block registered anew (as a
// thread's start block is) calls its new function.
TEST_F(CodegenRun, ThunkBlockFollowsTheRegistry)
{
    uint32_t thunk = block(returns_one);
    // call thunk; ret
    std::vector<uint8_t> bytes = {0xE8};
    uint32_t code = place({0xE8, 0, 0, 0, 0, 0xC3});
    put32(bytes, rel32(code + 5, thunk));
    std::memcpy(host(code), bytes.data(), bytes.size());
    call(code);
    EXPECT_EQ(cpu->eax, 1u);
    call(code);
    EXPECT_EQ(cpu->eax, 1u);
    thunk_registry_add(base, thunk, thunk_entry{returns_two, "test", "again"});
    call(code);
    EXPECT_EQ(cpu->eax, 2u);
    thunk_registry_add(base, thunk, thunk_entry{nullptr, "test", "gone"});
    expect_fatal(code, "Failed to call test.gone");
}

// What a thunk's function sees and leaves, call after call: the first call is the run
// loop's, the later ones are made from threaded code (the block's record is bound to
// x86inst_thunk_call); each must see the same frame and flags and leave its registers,
// flags and stack as the run loop would. On the call it is told to, the function asks the
// CPU to stop or raises a fatal error: the run ends before the code behind the call runs.
uint32_t g_stop_at;
uint32_t g_raise_at;
uint32_t g_frames_right;
uint32_t g_carries_seen;

// stdcall with one argument: returns it plus one, puts the call's number in ESI, turns the
// carry over and scribbles on EBP (which the caller gets back).
uint32_t observe(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    ++g_calls;
    g_frames_right += cpu->ebp == esp && cpu->esp == esp;
    g_carries_seen += cpu->flag_cf & 1;
    cpu->eax = cpu_read_u32(cpu, esp + 4) + 1;
    cpu->esi = g_calls;
    cpu->flag_cf ^= 1;
    cpu->ebp = 0xDEAD;
    if (g_calls == g_stop_at) {
        cpu_request_stop(cpu);
    }
    if (g_calls == g_raise_at) {
        codegen_raise_error("Raised in call %u", g_calls);
    }
    return 8;
}

TEST_F(CodegenRun, ThunkCallsFromThreadedCodeKeepTheRunLoopsContract)
{
    uint32_t function = block(observe, "observe");
    // mov ecx, 10; xor ebx, ebx; xor edi, edi; mov ebp, 0x1234
    // L: push ecx; push ecx; stc; call observe; adc ebx, 0; add edi, esi; add edi, eax;
    //    pop ecx; cmp ebp, 0x1234; jne out; loop L; out: ret
    std::vector<uint8_t> bytes = {0xB9, 10, 0, 0, 0, 0x31, 0xDB, 0x31, 0xFF, 0xBD, 0x34, 0x12, 0, 0,
                                  0x51, 0x51, 0xF9, 0xE8, 0, 0, 0, 0, 0x83, 0xD3, 0x00, 0x01, 0xF7, 0x01, 0xC7,
                                  0x59, 0x81, 0xFD, 0x34, 0x12, 0, 0, 0x75, 0x02, 0xE2, 0xE6, 0xC3};
    uint32_t code = place(bytes);
    bytes.resize(18);
    put32(bytes, rel32(code + 22, function));
    std::memcpy(host(code), bytes.data(), bytes.size());
    const auto run = [&](uint32_t stop_at, uint32_t raise_at) {
        g_calls = g_frames_right = g_carries_seen = 0;
        g_stop_at = stop_at;
        g_raise_at = raise_at;
        cpu->ebx = cpu->edi = 0;
        call(code);
    };

    run(0, 0);
    EXPECT_EQ(g_calls, 10u);
    EXPECT_EQ(g_frames_right, 10u);
    EXPECT_EQ(g_carries_seen, 10u); // STC right before each call
    EXPECT_EQ(cpu->ebx, 0u);        // ADC after each call sees the carry turned over
    EXPECT_EQ(cpu->edi, 55u + (11 + 10 + 9 + 8 + 7 + 6 + 5 + 4 + 3 + 2));
    EXPECT_EQ(cpu->ebp, 0x1234u);
    EXPECT_EQ(cpu->esp, stack_top);
    EXPECT_EQ(cpu->eip, CODEGEN_STOP_SENTINEL);
    instruction_record* record = codegen_find_instruction(context, function);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->handler, export_of("x86inst_thunk_call"));

    // A fatal error raised by the function ends the run at once.
    g_calls = 0;
    g_stop_at = 0;
    g_raise_at = 3;
    expect_fatal(code, "Raised in call 3");
    EXPECT_EQ(g_calls, 3u);
    vm_state_reset();

    // Asked to stop inside its fourth call: nothing behind that call runs.
    run(4, 0);
    EXPECT_EQ(g_calls, 4u);
    EXPECT_EQ(cpu->edi, 1u + 2 + 3 + 11 + 10 + 9);
    EXPECT_EQ(cpu->eip, code + 22);
}

// The flags a host function leaves in the flag words are the guest's behind a call made
// from threaded code: each arithmetic flag, DF and ID, whatever the flags were before it
// (the guest sets the other value of each, of ID only where the row says so).
uint32_t g_flags_to_leave;

uint32_t leave_flags(cpu_context* cpu, uint8_t*, uint32_t)
{
    const uint32_t f = g_flags_to_leave;
    cpu->flag_cf = f & CPU_FLAG_CF;
    cpu->flag_pf = f & CPU_FLAG_PF;
    cpu->flag_af = f & CPU_FLAG_AF;
    cpu->flag_zf = f & CPU_FLAG_ZF;
    cpu->flag_sf = f & CPU_FLAG_SF;
    cpu->flag_df = f & CPU_FLAG_DF;
    cpu->flag_of = f & CPU_FLAG_OF;
    cpu->flag_id = f & CPU_FLAG_ID;
    return 4;
}

TEST_F(CodegenRun, ThunkCallsFromThreadedCodeLeaveTheFlagsTheHostFunctionSet)
{
    uint32_t function = block(leave_flags, "leave_flags");
    constexpr uint32_t others = CPU_FLAG_CF | CPU_FLAG_PF | CPU_FLAG_AF | CPU_FLAG_ZF | CPU_FLAG_SF | CPU_FLAG_DF |
                                CPU_FLAG_OF;
    constexpr uint32_t all = others | CPU_FLAG_ID;
    const struct {
        uint32_t flags;
        bool id_changes;
    } cases[] = {
        {0, false},           {others, false},      {CPU_FLAG_OF, false}, {CPU_FLAG_DF | CPU_FLAG_ZF, false},
        {CPU_FLAG_SF | CPU_FLAG_CF, false}, {CPU_FLAG_PF | CPU_FLAG_AF, false}, {others & ~CPU_FLAG_OF, false},
        {others & ~CPU_FLAG_DF, false}, {all, false}, {CPU_FLAG_ID, true}, {others, true},
    };
    for (const auto& c : cases) {
        // call function (the first is the run loop's: later ones are made from threaded code);
        // push the other flags; popfd; call function; pushfd; pop edx; cld; ret
        std::vector<uint8_t> bytes = {0xE8, 0, 0, 0, 0, 0x68};
        put32(bytes, (~c.flags & others) | ((c.id_changes ? ~c.flags : c.flags) & CPU_FLAG_ID) | 0x2);
        bytes.insert(bytes.end(), {0x9D, 0xE8, 0, 0, 0, 0, 0x9C, 0x5A, 0xFC, 0xC3});
        uint32_t code = place(bytes);
        uint32_t first = rel32(code + 5, function);
        uint32_t second = rel32(code + 16, function);
        std::memcpy(static_cast<uint8_t*>(host(code)) + 1, &first, 4);
        std::memcpy(static_cast<uint8_t*>(host(code)) + 12, &second, 4);
        g_flags_to_leave = c.flags;
        call(code);
        EXPECT_EQ(cpu->edx & all, c.flags) << std::hex << c.flags;
    }
    EXPECT_EQ(codegen_find_instruction(context, function)->handler, export_of("x86inst_thunk_call"));
}

// A host function returns as the callee's RET would: it takes the newest entry off the
// ring of predicted returns, so that each RET behind a CALL of it finds its own entry, and
// goes on at its return address through that entry or, when the entry is another's (the
// function was reached by a JMP), through the lookup. Each row's code runs three times (the
// first call is the run loop's, the later ones are made from threaded code); every run
// leaves the ring as many entries lower as the row says.
TEST_F(CodegenRun, ThunkCallsTakeTheNewestPredictedReturnOffTheRing)
{
    uint32_t function = block(returns_one, "returns_one");
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::pair<uint32_t, uint32_t>> branches; // (end of the rel32, target; ~0u: the function)
        std::vector<std::pair<uint32_t, uint32_t>> pushes;   // (offset of the imm32, code offset pushed)
        uint32_t eax;
        uint8_t dropped; // entries: one for each RET the run did not CALL for
    } rows[] = {
        // outer: call inner; ret   inner: call function; call function; ret
        {"called", {0xE8, 0, 0, 0, 0, 0xC3, 0xE8, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xC3},
         {{5, 6}, {11, ~0u}, {16, ~0u}}, {}, 1, 1},
        // outer: call inner; ret   inner: push after; jmp function; after: add eax, 1; ret
        {"jumped to", {0xE8, 0, 0, 0, 0, 0xC3, 0x68, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0, 0x83, 0xC0, 0x01, 0xC3},
         {{5, 6}, {16, ~0u}}, {{7, 16}}, 2, 2},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> bytes = row.bytes;
        uint32_t code = place(bytes);
        for (auto [end, target] : row.branches) {
            const uint32_t to = rel32(code + end, target == ~0u ? function : code + target);
            std::memcpy(&bytes[end - 4], &to, 4);
        }
        for (auto [at, offset] : row.pushes) {
            const uint32_t value = code + offset;
            std::memcpy(&bytes[at], &value, 4);
        }
        std::memcpy(host(code), bytes.data(), bytes.size());
        for (int run = 0; run < 3; ++run) {
            const uint8_t top = cpu->return_top;
            cpu->eax = 0;
            call(code);
            EXPECT_EQ(cpu->eax, row.eax) << row.name << ", run " << run;
            EXPECT_EQ(cpu->eip, CODEGEN_STOP_SENTINEL) << row.name << ", run " << run;
            EXPECT_EQ(cpu->esp, stack_top) << row.name << ", run " << run;
            EXPECT_EQ(cpu->return_top, static_cast<uint8_t>(top - 16 * row.dropped)) << row.name << ", run " << run;
        }
    }
    EXPECT_EQ(codegen_find_instruction(context, function)->handler, export_of("x86inst_thunk_call"));
}

TEST_F(CodegenRun, ABlockWithoutFunctionNamesItsExport)
{
    auto* raw = static_cast<uint8_t*>(process_alloc(process, 64));
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t{31});
    thunk_block data{THUNK_BLOCK_MAGIC, 0xFFFF, 0, 0, 0, 0};
    std::memcpy(aligned, &data, sizeof data);
    uint32_t address = host_to_guest(base, aligned);
    thunk_registry_add(base, address, thunk_entry{nullptr, "KERNEL32.DLL", "Missing"});
    std::vector<uint8_t> bytes = {0xE8};
    uint32_t code = place({0xE8, 0, 0, 0, 0, 0xC3});
    put32(bytes, rel32(code + 5, address));
    std::memcpy(host(code), bytes.data(), bytes.size());
    expect_fatal(code, "Failed to call KERNEL32.DLL.Missing");
}

TEST_F(CodegenRun, AnUnregisteredBlockIsNeverCalled)
{
    // The bytes of a block, but nothing registered for them: not a thunk call.
    auto* raw = static_cast<uint8_t*>(process_alloc(process, 64));
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t{31});
    std::memset(aligned, 0xF1, 32);
    uint32_t address = host_to_guest(base, aligned);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Undefined instruction @ 0x%08x", address);
    expect_fatal(address, expected);
}

TEST_F(CodegenRun, AJumpToNullIsTheGuestsFault)
{
    // xor eax, eax; jmp eax
    expect_fatal(place({0x31, 0xC0, 0xFF, 0xE0}), "Access violation @ 0x00000000");
}

TEST_F(CodegenRun, BadBranchTargetsFailOnlyWhenTaken)
{
    // xor eax, eax (ZF = 1); jcc target; mov eax, 3; ret
    auto make = [&](uint8_t condition, uint32_t target) {
        uint32_t code = place({0x31, 0xC0, 0x0F, condition, 0, 0, 0, 0, 0xB8, 3, 0, 0, 0, 0xC3});
        uint32_t displacement = rel32(code + 8, target);
        std::memcpy(static_cast<uint8_t*>(host(code)) + 4, &displacement, 4);
        return code;
    };
    // An undecodable target (0F 38 FF: no three-byte tables) and one below 4,096.
    uint32_t bad = place({0x0F, 0x38, 0xFF, 0xFF});
    for (uint32_t target : {bad, 0x20u}) {
        vm_state_reset();
        testing::internal::CaptureStderr();
        call(make(0x85, target)); // jne: not taken
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(cpu->eax, 3u);
        char expected[80];
        if (target == bad) {
            std::snprintf(expected, sizeof expected, "Failed to decode instruction @ 0x%08x", bad);
        } else {
            std::snprintf(expected, sizeof expected, "Access violation @ 0x%08x", target);
        }
        expect_fatal(make(0x84, target), expected); // je: taken
    }
}

TEST_F(CodegenRun, RecordsBindByExportName)
{
    const struct {
        std::vector<uint8_t> code;
        const char* handler;
    } cases[] = {
        {{0x83, 0xC4, 0x08}, "x86inst_add_esp_8"},
        {{0x83, 0xC4, 0x24}, "x86inst_add_esp_i8"},
        {{0x83, 0xF8, 0xFF}, "x86inst_cmp_eax_4294967295"},
        {{0xD1, 0xE1}, "x86inst_shl_ecx_1"},
        {{0x6A, 0xFF}, "x86inst_push_4294967295"},
        {{0xB8, 0, 0, 0, 0}, "x86inst_mov_eax_0"},
        {{0x66, 0xB8, 0x34, 0x12}, "x86inst_mov_ax_i16"},
        {{0xD9, 0xFE}, "x86inst_fsin"},
        {{0x64, 0xA1, 0x18, 0, 0, 0}, "x86inst_mov_eax_m32"},
        {{0x64, 0x8D, 0x03}, "x86inst_lea_eax_m"},
    };
    for (const auto& c : cases) {
        instruction_record* record = record_of(c.code);
        ASSERT_NE(record, nullptr) << c.handler;
        EXPECT_EQ(record->handler, export_of(c.handler)) << c.handler;
        EXPECT_NE(record->handler, nullptr) << c.handler;
    }
    // MOV EAX, [EBX+ESI*4+8]: the address routine and entry 4 x 33 + 23 of the table.
    instruction_record* record = record_of({0x8B, 0x44, 0xB3, 0x08});
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->ea_routine, export_of("x86_lea_ebx_esi_x4_disp"));
    const void* table = export_of("x86inst_table_mov_eax_m32_disp");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(record->handler, ruk::opmill::mode_routine(table, 155));
    EXPECT_EQ(codegen_mode_index(IR_KIND_EBX, IR_KIND_EAX_X4 + 6), 155);
    EXPECT_EQ(codegen_mode_index(IR_KIND_EDI, IR_KIND_EAX_X8 + 7), 296);
    EXPECT_EQ(codegen_mode_index(IR_KIND_BX, IR_KIND_SI), -1);
    // IMUL EDX, [EBP+0x1C], 0x4C7: three operands take their table too.
    record = record_of({0x69, 0x55, 0x1C, 0xC7, 0x04, 0, 0});
    ASSERT_NE(record, nullptr);
    const void* product = export_of("x86inst_table_imul_edx_m32_i32_disp");
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(record->handler, ruk::opmill::mode_routine(product, codegen_mode_index(IR_KIND_EBP, 0)));
    // FS forms: the FS address routine, except for LEA.
    record = record_of({0x64, 0xA1, 0x18, 0, 0, 0});
    EXPECT_EQ(record->ea_routine, export_of("x86_lea_fs_none_none_disp"));
    record = record_of({0x64, 0x8D, 0x03});
    EXPECT_EQ(record->ea_routine, export_of("x86_lea_ebx_none_0"));
    // Host routines.
    record = record_of({0xD9, 0xFE});
    EXPECT_EQ(record->host_helper, reinterpret_cast<const void*>(&x87_fsin));
    record = record_of({0x0F, 0xA2});
    EXPECT_EQ(record->host_helper, reinterpret_cast<const void*>(&x86_cpuid));
    record = record_of({0xDB, 0x28}); // fld tbyte [eax]
    EXPECT_EQ(record->host_helper, reinterpret_cast<const void*>(&x87_load_m80fp));
}

TEST_F(CodegenRun, UnrunnableFormsBindToUndefinedWithoutFailing)
{
    const void* undefined = codegen_undefined_handler(context);
    ASSERT_NE(undefined, nullptr);
    testing::internal::CaptureStderr();
    // MOV AX, [BX+SI] (16-bit addressing has no address routine); ADD [EAX], 1 with FS.
    instruction_record* record = record_of({0x66, 0x67, 0x8B, 0x00});
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->handler, undefined);
    record = record_of({0x64, 0x83, 0x00, 0x01});
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->handler, undefined);
    EXPECT_NE(log.find("IR opcode 31 -> undefined"), std::string::npos) << log;
    // FPTAN has a host routine but no handler.
    record = record_of({0xD9, 0xF2});
    EXPECT_EQ(record->handler, undefined);
    EXPECT_EQ(record->host_helper, reinterpret_cast<const void*>(&x87_fptan));
}

TEST_F(CodegenRun, LookupBuildsPairsAndLinksBranches)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(codegen_get_instruction(context, 0xFFF, nullptr), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed to get instruction @ 0x00000fff"), std::string::npos) << log;

    uint32_t spin = place({0xEB, 0xFE});
    instruction_record* record = codegen_get_instruction(context, spin, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->branch_target, record);
    EXPECT_EQ(record->next, record + 1);
    EXPECT_EQ(record[1].eip, spin + 2);
    EXPECT_EQ(record[1].handler, codegen_undefined_handler(context));
    EXPECT_EQ(record->page_directory, context->pages);
    EXPECT_EQ(codegen_get_instruction(context, spin, nullptr), record);
    EXPECT_EQ(codegen_find_instruction(context, spin), record);

    // A jump and its target that jumps back: the cycle links both ways.
    uint32_t a = place({0xE9, 0, 0, 0, 0});
    uint32_t b = place({0xE9, 0, 0, 0, 0});
    uint32_t to_b = rel32(a + 5, b);
    uint32_t to_a = rel32(b + 5, a);
    std::memcpy(static_cast<uint8_t*>(host(a)) + 1, &to_b, 4);
    std::memcpy(static_cast<uint8_t*>(host(b)) + 1, &to_a, 4);
    instruction_record* ra = codegen_get_instruction(context, a, nullptr);
    ASSERT_NE(ra, nullptr);
    instruction_record* rb = codegen_find_instruction(context, b);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(ra->branch_target, rb);
    EXPECT_EQ(rb->branch_target, ra);

    // A thunk block is recognised without decoding.
    uint32_t thunk = block(count_call);
    record = codegen_get_instruction(context, thunk, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->operation, IR_OP_UNDEFINED);
    EXPECT_EQ(record->length, 32);
    EXPECT_EQ(record->handler, codegen_undefined_handler(context));
}

TEST_F(CodegenRun, EmptySlotsNameTheMissRecordAndStayUntouched)
{
    // opmill's indirect-branch lookup reads one slot of the flat table without a test: a
    // slot without a record is zero and names the table's miss record, whose handler
    // leaves threaded code. Only the host pages of slots that were written are resident.
    const void* miss = export_of("x86_dispatch_miss");
    ASSERT_NE(miss, nullptr);
    uint32_t spin = place({0xEB, 0xFE});
    instruction_record* record = codegen_get_instruction(context, spin, nullptr);
    ASSERT_NE(record, nullptr);
    uintptr_t* table = context->pages[0]->slots;
    auto resident = [](const uintptr_t* slot) {
        unsigned char in = 0;
        auto page = reinterpret_cast<uintptr_t>(slot) & ~uintptr_t{4095};
        EXPECT_EQ(mincore(reinterpret_cast<void*>(page), 4096, &in), 0);
        return (in & 1) != 0;
    };
    const uint32_t far_in_part = (spin & 0xFFFF0000u) | ((spin + 0x8000u) & 0xFFFFu);
    EXPECT_FALSE(resident(&table[far_in_part]));
    EXPECT_FALSE(resident(&table[0xFFFF0010u]));
    EXPECT_TRUE(resident(&table[spin]));
    EXPECT_EQ(record_table_miss(table)->handler, miss);
    EXPECT_EQ(record_table_record(table, table[spin]), record);
    for (uint32_t address : {0xFFFF0010u, spin + 1, far_in_part}) {
        EXPECT_EQ(table[address], 0u) << std::hex << address;
        EXPECT_EQ(codegen_find_instruction(context, address), nullptr);
    }
    EXPECT_EQ(context->pages[spin >> 16]->slots, table + (spin & 0xFFFF0000u));
    // Only the part of the table that holds the published slots is writable (committed).
    const auto first = reinterpret_cast<uintptr_t>(table), end = first + RECORD_TABLE_BYTES;
    const auto part = reinterpret_cast<uintptr_t>(table + (spin & 0xFFFF0000u));
    size_t writable = 0;
    bool part_writable = false;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        uintptr_t low = 0, high = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, perms) == 3 && perms[1] == 'w' && high > first &&
            low < end) {
            writable += std::min(high, end) - std::max(low, first);
            part_writable = part_writable || (low <= part && part < high);
        }
    }
    EXPECT_TRUE(part_writable);
    EXPECT_LE(writable, 2 * RECORD_TABLE_PART_BYTES);
}

// Indirect jumps and calls from threaded code to targets the table has no record for yet
// (then has), on both sides of a 64 KiB boundary of the table, and to a target rewritten
// after it ran.
TEST_F(CodegenRun, IndirectBranchesReachEveryKindOfTarget)
{
    // 128 KiB with a 64 KiB boundary inside: inc eax at boundary - 1, ret at the boundary.
    auto* raw = static_cast<uint8_t*>(process_alloc(process, 0x20000));
    ASSERT_NE(raw, nullptr);
    const uint32_t boundary = (host_to_guest(base, raw) + 0x10000) & 0xFFFF0000u;
    static_cast<uint8_t*>(host(boundary))[-1] = 0x40;
    static_cast<uint8_t*>(host(boundary))[0] = 0xC3;
    const uint32_t fresh = place({0x83, 0xC0, 0x05, 0xC3}); // add eax, 5; ret
    struct row {
        uint32_t target;
        uint32_t added; // per call
    };
    for (row r : {row{fresh, 5}, row{boundary - 1, 1}, row{boundary, 0}}) {
        for (bool through_jump : {false, true}) {
            // mov esi, 3; xor eax, eax; L: mov edx, target; then call edx, or call T with
            // T: jmp edx (the target returns to the call); dec esi; jnz L; ret
            std::vector<uint8_t> code = {0xBE, 3, 0, 0, 0, 0x31, 0xC0, 0xBA};
            put32(code, r.target);
            if (!through_jump) {
                code.insert(code.end(), {0xFF, 0xD2, 0x4E, 0x75, 0xF6, 0xC3});
            } else {
                code.insert(code.end(), {0xE8, 4, 0, 0, 0, 0x4E, 0x75, 0xF3, 0xC3, 0xFF, 0xE2});
            }
            call(place(code));
            EXPECT_EQ(cpu->eax, 3 * r.added) << std::hex << r.target << " " << through_jump;
            EXPECT_EQ(cpu->esp, stack_top);
            EXPECT_NE(codegen_find_instruction(context, r.target), nullptr);
        }
    }
    // The rewritten target: its old record is retired, and the jump runs the new bytes.
    static_cast<uint8_t*>(host(fresh))[2] = 0x07; // add eax, 7
    std::vector<uint8_t> once = {0x31, 0xC0, 0xBA};
    put32(once, fresh);
    once.insert(once.end(), {0xFF, 0xD2, 0xC3});
    call(place(once));
    EXPECT_EQ(cpu->eax, 7u);
}

// A fresh address is translated with the straight-line code behind it: each instruction
// in the record directly behind the one before (handlers fall through to it), then a
// placeholder for the address after the run.
TEST_F(CodegenRun, StraightLineCodeIsTranslatedAsOneRun)
{
    const void* undefined = codegen_undefined_handler(context);
    const void* jump = export_of("x86inst_jmp_i32");
    ASSERT_NE(jump, nullptr);
    // mov eax, 5; add eax, 3; mov ecx, eax; ret
    uint32_t code = place({0xB8, 5, 0, 0, 0, 0x83, 0xC0, 0x03, 0x89, 0xC1, 0xC3});
    instruction_record* first = codegen_get_instruction(context, code, nullptr);
    ASSERT_NE(first, nullptr);
    const uint32_t starts[] = {code, code + 5, code + 8, code + 10};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(first[i].eip, starts[i]);
        EXPECT_EQ(codegen_find_instruction(context, starts[i]), &first[i]);
        EXPECT_NE(first[i].handler, undefined);
    }
    // The ret ends the run; nothing is built behind it.
    EXPECT_EQ(first[4].eip, code + 11);
    EXPECT_EQ(first[4].handler, undefined);
    EXPECT_EQ(codegen_find_instruction(context, code + 11), nullptr);
    call(code);
    EXPECT_EQ(cpu->eax, 8u);
    EXPECT_EQ(cpu->ecx, 8u);
    EXPECT_EQ(cpu->esp, stack_top);

    // A run goes on through code that has records already, translating it once more,
    // while the address keeps the record it was published with.
    uint32_t other = place({0x90, 0x90, 0xC3});
    instruction_record* second = codegen_get_instruction(context, other + 1, nullptr);
    ASSERT_NE(second, nullptr);
    instruction_record* before = codegen_get_instruction(context, other, nullptr);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before[1].eip, other + 1);
    EXPECT_NE(&before[1], second);
    EXPECT_EQ(bound_handler(&before[1]), bound_handler(second));
    EXPECT_EQ(before[2].eip, other + 2);
    EXPECT_EQ(bound_handler(&before[2]), bound_handler(&second[1]));
    EXPECT_EQ(codegen_find_instruction(context, other + 1), second);
    call(other);
    EXPECT_EQ(cpu->esp, stack_top);

    // A jump ends a run; the placeholder behind it is linked once its address is built
    // (here by the jump to it).  nop; jmp +0; nop; ret
    uint32_t jumps = place({0x90, 0xEB, 0x00, 0x90, 0xC3});
    instruction_record* head = codegen_get_instruction(context, jumps, nullptr);
    ASSERT_NE(head, nullptr);
    instruction_record* target = codegen_find_instruction(context, jumps + 3);
    ASSERT_NE(target, nullptr);
    EXPECT_NE(target, &head[2]);
    EXPECT_EQ(head[2].eip, jumps + 3);
    EXPECT_EQ(head[2].handler, jump);
    EXPECT_EQ(head[2].branch_target, target);
    call(jumps);
    EXPECT_EQ(cpu->esp, stack_top);
}

// Bytes behind an instruction that do not decode are left alone, without a log line,
// until execution reaches them.
TEST_F(CodegenRun, RunStopsQuietlyBeforeBytesThatDoNotDecode)
{
    const void* undefined = codegen_undefined_handler(context);
    uint32_t code = place({0x90, 0xFF, 0xFF});
    testing::internal::CaptureStderr();
    instruction_record* first = codegen_get_instruction(context, code, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[1].eip, code + 1);
    EXPECT_EQ(first[1].handler, undefined);
    EXPECT_EQ(codegen_find_instruction(context, code + 1), nullptr);
}

TEST_F(CodegenRun, AGuestFaultReportsTheFaultingInstruction)
{
    ASSERT_EQ(fault_init(), 0);
    // mov ecx, 0x55; mov eax, [0x10] (guest page 0 is never accessible); ret
    uint32_t code = place({0xB9, 0x55, 0, 0, 0, 0xA1, 0x10, 0, 0, 0, 0xC3});
    const std::string message = guest_fault_message(code);
    char expected[80];
    std::snprintf(expected, sizeof expected, "Access violation @ 0x%08x", code + 5);
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    EXPECT_EQ(cpu->ecx, 0x55u); // the registers of the faulting instruction
}

// A host function that runs guest code of its own (a callback) from a call made in threaded
// code: a fault in the caller's code after it still reports its instruction.
codegen_context* g_callback_context;
uint32_t g_callback;

uint32_t run_callback(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    cpu->esp = esp - 4;
    cpu_write_u32(cpu, cpu->esp, CODEGEN_STOP_SENTINEL);
    codegen_run(g_callback_context, cpu, g_callback, CODEGEN_STOP_SENTINEL);
    cpu->esp = esp;
    return 4;
}

TEST_F(CodegenRun, AGuestFaultBehindACallbackFromAThunkCallReportsTheFaultingInstruction)
{
    ASSERT_EQ(fault_init(), 0);
    g_callback_context = context;
    g_callback = place({0xBA, 1, 0, 0, 0, 0xC3}); // mov edx, 1; ret
    uint32_t function = block(run_callback, "run_callback");
    // Three rounds, the load of the last from guest page 0 (never accessible), so that it
    // faults in code already translated, right behind a call made from threaded code:
    // mov ebx, 3; L: call function; mov esi, [table + ebx*4]; mov eax, [esi]; dec ebx; jnz L; ret
    uint32_t table = place(std::vector<uint8_t>(16, 0));
    const uint32_t addresses[4] = {0, 0x10, table, table};
    std::memcpy(host(table), addresses, sizeof addresses);
    std::vector<uint8_t> bytes = {0xBB, 3, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0x8B, 0x34, 0x9D};
    put32(bytes, table);
    bytes.insert(bytes.end(), {0x8B, 0x06, 0x4B, 0x75, 0xEF, 0xC3});
    uint32_t code = place(bytes);
    uint32_t call_displacement = rel32(code + 10, function);
    std::memcpy(static_cast<uint8_t*>(host(code)) + 6, &call_displacement, 4);
    const std::string message = guest_fault_message(code);
    char expected[80];
    std::snprintf(expected, sizeof expected, "Access violation @ 0x%08x", code + 17);
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    EXPECT_EQ(cpu->edx, 1u);
    EXPECT_EQ(cpu->ebx, 1u);
    EXPECT_EQ(codegen_find_instruction(context, function)->handler, export_of("x86inst_thunk_call"));
}

namespace {

uint32_t busy_millisecond(cpu_context*, uint8_t*, uint32_t)
{
    uint64_t end = SDL_GetTicks64() + 1;
    while (SDL_GetTicks64() <= end) {
    }
    return 4;
}

} // namespace

TEST_F(CodegenRun, TheThrottleSleepsOncePerInterval)
{
    uint32_t function = block(busy_millisecond, "busy");
    uint32_t slot = place({0, 0, 0, 0});
    cpu_write_u32(cpu, slot, function);
    // mov ecx, 100; L: push ecx; call [slot]; pop ecx; loop L; ret
    std::vector<uint8_t> bytes = {0xB9, 100, 0, 0, 0, 0x51, 0xFF, 0x15};
    put32(bytes, slot);
    bytes.insert(bytes.end(), {0x59, 0xE2, 0xF6, 0xC3});
    uint32_t code = place(bytes);
    auto timed = [&](int level) {
        codegen_set_cpu_usage(level);
        uint64_t start = SDL_GetTicks64();
        call(code);
        return SDL_GetTicks64() - start;
    };
    // A loaded machine can slow one free run by more than the throttle's sleeps, so the pair
    // is measured up to three times: a throttle that does not sleep never shows the gap.
    uint64_t free_run = 0;
    uint64_t throttled = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        free_run = timed(0);
        throttled = timed(5); // 10 ms of sleep after every 10 ms of running
        if (throttled >= free_run + 40) {
            break;
        }
    }
    codegen_set_cpu_usage(3);
    EXPECT_GE(free_run, 100u);
    EXPECT_GE(throttled, free_run + 40) << free_run;
}
