// Every generated form against the host processor (the same instruction run natively by a
// reference stub) or, where x86-64 cannot run the 32-bit instruction natively (stack
// operations, address loads), against a model; and every table variant against its
// generic handler with the matching address routine.
#include <gtest/gtest.h>

#include "opmill_forms.h"

namespace opmill_test {
namespace {

// Runs one prepared case through opmill and through the oracle; reports a difference.
::testing::AssertionResult same_result(const form_row& f, const prepared& p, int reference)
{
    const undefined_part undefined = undefined_in_case(f, p);
    memory_windows before = windows_for(f, p);
    guest_state got = run_one(p.handler, p.state, p.imm, p.disp, p.routine, p.fs);
    memory_windows got_memory = before.capture();
    before.restore();
    guest_state want = expected_result(f, p, reference);
    memory_windows want_memory = before.capture();
    before.restore();
    undefined.clear(got);
    undefined.clear(want);
    undefined.clear(got_memory);
    undefined.clear(want_memory);
    if (got == want && got_memory == want_memory)
        return ::testing::AssertionSuccess();
    char where[128];
    std::snprintf(where, sizeof where, " imm=%08x disp=%08x fs=%08x ea=%08x", p.imm, p.disp, p.fs, p.ea);
    return ::testing::AssertionFailure() << "x86inst_" << f.name << where << "\n  in:   " << describe(p.state)
                                         << "\n  got:  " << describe(got) << "\n  want: " << describe(want)
                                         << (got_memory == want_memory ? "" : "\n  memory differs");
}

class OpmillFamily : public ::testing::TestWithParam<const char*> {};

// Branch tables need a record table and the 80-bit x87 forms a host routine: their variants
// are checked where those are set up.
bool skip_table_test(const form_row& f)
{
    return f.model == MODEL_BRANCH || std::string(f.name).find("m80") != std::string::npos;
}

// Random register, flag, XMM and memory states; every memory form on every address path.
TEST_P(OpmillFamily, MatchesHostProcessor)
{
    std::mt19937 rng(12345);
    int checked = 0;
    std::vector<std::string> unchecked;
    for (const form_row& f : all_forms()) {
        if (std::string(f.family) != GetParam() || f.model == MODEL_HOST_CALL || f.model == MODEL_BRANCH ||
            f.model == MODEL_STRING || f.model == MODEL_LEAVE || f.model == MODEL_X87)
            continue;
        const int checked_before = checked;
        const void* generic = symbol(std::string("x86inst_") + f.name);
        ASSERT_NE(generic, nullptr);
        const int runs = f.memory ? 36 : f.imm_bits && f.references ? 2 * f.references : 12;
        for (int i = 0; i < runs; ++i) {
            const path_kind path = static_cast<path_kind>(i % (f.tables ? 6 : 4));
            prepared p;
            int attempts = 0;
            do {
                p = prepare(f, generic, static_cast<int>(rng() % 297), path, rng);
                windows_for(f, p).randomise(rng);
            } while (!make_division_safe(f, p, rng) && ++attempts < 50);
            if (attempts == 50)
                break; // a division by its own dividend's high half
            int reference = f.first_reference;
            if (f.imm_bits && f.model == MODEL_NATIVE) {
                reference += i % f.references;
                p.imm = reference_immediate(i % f.references);
            }
            ASSERT_TRUE(same_result(f, p, reference)) << " path " << path;
            ++checked;
        }
        if (checked == checked_before)
            unchecked.push_back(f.name);
    }
    EXPECT_TRUE(checked > 0 || GetParam() == std::string("branch") || std::string(GetParam()).rfind("x87", 0) == 0)
        << GetParam();
    // Only a division by its own dividend's high half cannot run without a divide error
    // (the worked cases cover one that can).
    for (const auto& name : unchecked)
        EXPECT_TRUE(name == "div_ah" || name == "idiv_ah" || name == "div_dx" || name == "idiv_dx" || name == "div_edx" ||
                    name == "idiv_edx")
            << name;
}

INSTANTIATE_TEST_SUITE_P(Opmill, OpmillFamily,
                         ::testing::Values("frame", "mov", "sse_move", "extend", "xchg", "stack", "cmov", "add", "sub",
                                           "adc", "sbb", "and", "or", "xor", "cmp", "test", "inc", "dec", "neg", "not",
                                           "xadd", "cmpxchg", "rol", "ror", "rcl", "flags", "mul", "imul",
                                           "div", "idiv", "rcr", "shl", "shr", "sar", "shld", "shrd", "setcc",
                                           "bt", "bts", "btr", "btc", "bsf", "bsr", "tzcnt", "sse", "branch",
                                           "x87_stack", "x87_arith", "x87_compare"));

// Each of the 297 x 2 variants of every table gives what the generic handler with the
// matching address routine gives, on the same record and state.
TEST_P(OpmillFamily, TableVariantsMatchGenericHandler)
{
    std::mt19937 rng(777);
    int checked = 0;
    for (const form_row& f : all_forms()) {
        if (std::string(f.family) != GetParam() || !f.tables || skip_table_test(f))
            continue;
        const void* generic = symbol(std::string("x86inst_") + f.name);
        ASSERT_NE(generic, nullptr);
        for (bool disp : {false, true}) {
            const void* table = form_table(f, disp);
            ASSERT_NE(table, nullptr);
            for (int mode = 0; mode < 297; ++mode) {
                prepared variant;
                int attempts = 0;
                do {
                    variant = prepare(f, generic, mode, disp ? PATH_TABLE_DISP : PATH_TABLE_0, rng);
                    windows_for(f, variant).randomise(rng);
                } while (!make_division_safe(f, variant, rng) && ++attempts < 50);
                ASSERT_LT(attempts, 50);
                ASSERT_NE(variant.handler, generic);
                memory_windows before = windows_for(f, variant);
                guest_state by_variant = run_one(variant.handler, variant.state, variant.imm, variant.disp, variant.routine);
                memory_windows variant_memory = before.capture();
                before.restore();
                guest_state by_generic = run_one(generic, variant.state, variant.imm, variant.disp, variant.routine);
                memory_windows generic_memory = before.capture();
                before.restore();
                ASSERT_TRUE(by_variant == by_generic && variant_memory == generic_memory)
                    << "x86inst_table_" << f.name << (disp ? "_disp" : "_0") << "[" << mode << "]\n  variant: "
                    << describe(by_variant) << "\n  generic: " << describe(by_generic);
                ++checked;
            }
        }
    }
    int table_forms = 0;
    for (const form_row& f : all_forms())
        table_forms += std::string(f.family) == GetParam() && f.tables && !skip_table_test(f);
    EXPECT_EQ(checked, table_forms * 2 * 297);
}

} // namespace
} // namespace opmill_test
