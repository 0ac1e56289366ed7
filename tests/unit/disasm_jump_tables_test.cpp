// Switch jump tables and Borland type descriptors in code discovery: hand-made images
// for each table shape, the backward matchers on single instructions, and a MinGW-built
// program whose switch tables the build placed in the code section.
#include "disasm_fixture.h"

#include <fstream>
#include <iterator>
#include <array>
#include <regex>
#include <sstream>

using namespace ruk::vm;
using namespace disasm_test;
using namespace disasm_fixture;

namespace {

// Builds the log text a test searches for, so wording, spacing and the eight-digit form must agree
// with the pass's output to the letter. Both addresses are image offsets as fixture::at() gives
// them, without the image base.
std::string table_line(uint32_t table, uint32_t jump, int entries)
{
    return "found address table @ " + hex8(table) + " (for " + hex8(jump) + ", " + std::to_string(entries) +
           " entries)";
}

// Same contract as table_line(): `jump` is the dispatching JMP, not the instruction that loads the
// index byte, so both lines of one switch name the same address.
std::string index_line(uint32_t array, uint32_t jump, int entries)
{
    return "found index array @ " + hex8(array) + " (for " + hex8(jump) + ", " + std::to_string(entries) +
           " entries)";
}

// A case body: MOV EAX, value; RET.
chunk case_body(const std::string& label, uint8_t value)
{
    // Six bytes; `value` makes the bodies differ, so c0 to c3 are not identical code at different
    // places.
    return code(label, {op({0xB8, value, 0, 0, 0}), op({0xC3})}, 4);
}

// Keeps the order of the parts. The rows rely on that, for example to put an excess entry straight
// behind a table.
std::vector<chunk> join(std::vector<std::vector<chunk>> parts)
{
    std::vector<chunk> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const insn LOAD_ECX = op({0x8B, 0x4C, 0x24, 0x04}); // MOV ECX, [ESP + 4]
const insn LOAD_EAX = op({0x8B, 0x44, 0x24, 0x04}); // MOV EAX, [ESP + 4]
// In the SIB byte 0x8D the scale is 4, the index is ECX and there is no base register; 0x85 is the
// same with EAX. The table address follows at byte 3, which makes the instruction seven bytes
// long.
insn jump_ecx(const char* table) { return abs32({0xFF, 0x24, 0x8D}, table); } // JMP [ECX * 4 + table]
insn jump_eax(const char* table) { return abs32({0xFF, 0x24, 0x85}, table); } // JMP [EAX * 4 + table]
const chunk DEFAULT_CASE = code("default", {op({0x31, 0xC0}), op({0xC3})});

// Repeats the whole list in sequence and not label by label: {"c0", "c1"} with repeat 2 gives c0,
// c1, c0, c1.
std::vector<word> entries(std::initializer_list<const char*> labels, size_t repeat = 1)
{
    std::vector<word> result;
    for (size_t r = 0; r < repeat; ++r) {
        for (const char* label : labels) {
            result.emplace_back(label);
        }
    }
    return result;
}

// The jump targets shared by the rows. TableShapes looks for all four labels in each row that
// expects a table, so a row has to include them.
std::vector<chunk> four_cases()
{
    return {case_body("c0", 0), case_body("c1", 1), case_body("c2", 2), case_body("c3", 3)};
}

// One hand-made image and the log lines it must produce. A null `array` is an expectation too: the
// log must then not mention an index array.
struct table_case {
    const char* name;
    std::vector<chunk> chunks;
    const char* table; // label of the lowest entry
    int entries;       // 0: no table may be found
    const char* array = nullptr;
    int array_entries = 0;
    // Handed to make_fixture() together with `code_size`. The downward row sets it to 0xC3, so
    // that a stray address into the unused part of the section meets a RET.
    uint8_t fill = 0xCC;
    uint32_t code_size = 0x1000;
};

// The expected counts follow from the bytes. A bound of 9 admits the indexes 0 to 9, and the first
// table has 2 * 4 + 2 = 10 words before the two at `beyond`. The bytes 2C 01 00 00 are 300, which
// admits 301 indexes, and the second table has 2 * 150 + 1 words before its excess one. A pass
// that ignored the compare would count too many in both rows.
std::vector<table_case> table_cases()
{
    std::vector<table_case> cases;
    // CMP ECX, 9; JA: ten entries, although the table goes on with code addresses.
    cases.push_back({"compare bounds the table",
                     join({{code("entry", {LOAD_ECX, op({0x83, 0xF9, 0x09}), rel8({0x77}, "default"),
                                           jump_ecx("table")},
                                 16),
                            DEFAULT_CASE, words("table", entries({"c0", "c1", "c2", "c3"}, 2)),
                            words("", entries({"c0", "c1"}), 1),
                            unchecked(words("beyond", entries({"c2", "c3"}), 1))},
                           four_cases()}),
                     "table", 10});
    // CMP EAX, 300 in its short-accumulator form.
    cases.push_back({"accumulator compare",
                     join({{code("entry", {LOAD_EAX, op({0x3D, 0x2C, 0x01, 0x00, 0x00}), rel8({0x77}, "default"),
                                           jump_eax("table")},
                                 16),
                            DEFAULT_CASE, words("table", entries({"c0", "c1"}, 150)), words("", {"c0"}, 1),
                            unchecked(words("beyond", {"c1"}, 1))},
                           four_cases()}),
                     "table", 301, nullptr, 0, 0xCC, 0x2000});
    // A compare that the JA does not directly follow guards nothing: the walk ends at the
    // first entry that is no code address.
    {
        // Twelve entries, more than the ten that CMP ECX, 9 would allow, so the count shows
        // whether the compare was used. The instruction put between CMP and JA is MOV EAX, ECX,
        // which changes no flags; being adjacent is what counts here.
        std::vector<word> values = entries({"c0", "c1", "c2", "c3"}, 3);
        values.emplace_back(0xFFFFFFFFu); // never an instruction
        cases.push_back({"compare not next to the JA",
                         join({{code("entry", {LOAD_ECX, op({0x83, 0xF9, 0x09}), op({0x8B, 0xC1}),
                                               rel8({0x77}, "default"), jump_ecx("table")},
                                     16),
                                DEFAULT_CASE, words("table", values)},
                               four_cases()}),
                         "table", 12});
    }
    // No compare, and a table whose first word is no code address: it starts one later.
    cases.push_back({"table starts at its second word",
                     join({{code("entry", {LOAD_ECX, jump_ecx("junk")}, 16), words("junk", {0xFFFFFFFFu}),
                            words("table", {"c2", "c0", "c3", 0xFFFFFFFFu}, 1)},
                           four_cases()}),
                     "table", 3});
    // MOVZX EAX, byte [EAX + array] guarded by CMP EAX, 40: 41 index bytes, and entries
    // up to the largest index, although the table holds more code addresses.
    {
        // CMP EAX, 0x28 lets the indexes 0 to 40 through, hence 41 bytes.
        std::vector<uint8_t> index(41);
        for (size_t i = 0; i < index.size(); ++i) {
            // Yields 0, 1, 2, 0, 0, 1, 0, 3 and so on: the largest value is 3 and first shows up
            // at position 7. The table therefore has 3 + 1 = 4 entries although six valid words
            // stand there, and a scan that stopped early in the array would come out too low.
            index[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i % 4);
        }
        cases.push_back({"byte index array",
                         join({{code("entry", {LOAD_EAX, op({0x83, 0xF8, 0x28}), rel8({0x77}, "default"),
                                               abs32({0x0F, 0xB6, 0x80}, "array"), jump_eax("table")},
                                     16),
                                DEFAULT_CASE, words("table", entries({"c0", "c1", "c2", "c3", "c0", "c1"})),
                                data("array", index)},
                               four_cases()}),
                         "table", 4, "array", 41});
    }
    // The same without a compare: the table ends at its first word that is no code
    // address, the array at its first byte that is no entry number.
    cases.push_back({"index array without compare",
                     join({{code("entry", {LOAD_EAX, abs32({0x8A, 0x80}, "array"), jump_eax("table")}, 16),
                            DEFAULT_CASE, words("table", entries({"c0", "c1", "c2", "c3"})),
                            data("array", {0, 1, 2, 3, 3, 2, 1, 0, 1, 2}), data("", {0x07})},
                           four_cases()}),
                     "table", 4, "array", 10});
    // NEG ECX; JMP [ECX * 4 + top]: the table runs downwards from `top` and ends at the
    // filler LEA ECX, [ECX + 0] in front of it. The filler word, as an address, points
    // at a RET in this large code section, so only the filler check ends the table there.
    {
        // INT3 followed by the three-byte LEA. Read as a little-endian word the four bytes are
        // 0x00498DCC, which is why this row asks for a code section of 0xA0000 bytes.
        chunk lea_filler = filler({0xCC, 0x8D, 0x49, 0x00});
        // Keeps the filler a whole word directly below the table. Walking down from `top`, the
        // pass meets c0, c1, c2, c3 and then this word; `table` labels the lowest entry, the one
        // for ECX = 3.
        lea_filler.align = 4;
        cases.push_back({"downward table",
                         join({{code("entry", {LOAD_ECX, op({0xF7, 0xD9}), abs32({0xFF, 0x24, 0x8D}, "top")}, 16),
                                lea_filler, words("table", {"c3", "c2", "c1"}), words("top", {"c0"}, 1)},
                               four_cases()}),
                         "table", 4, nullptr, 0, 0xC3, 0xA0000});
    }
    // A table whose second word is decided code (the operand of a PUSH that the entry
    // point reaches) is left alone.
    cases.push_back({"entry on decided code",
                     join({{code("entry", {rel32({0xE8}, "pusher"), LOAD_ECX, jump_ecx("table")}, 16),
                            data("table", {0x07, 0x07, 0x07}),
                            code("pusher", {abs32({0x68}, "c1"), op({0x58}), op({0xC3})}, 1)},
                           four_cases()}),
                     "table", 0});
    // In the last row the three 0x07 bytes and the PUSH opcode 0x68 fill the first word, so the
    // second word is the operand, the address of c1. It looks like a good entry, and what rules it
    // out is that those bytes are already decided as code.
    return cases;
}

} // namespace

// Runs the complete discovery on each row. The checks for internal errors, data listed as code and
// false instruction starts come first because they also hold for the row without a table.
TEST(DisasmJumpTables, TableShapes)
{
    for (const table_case& c : table_cases()) {
        SCOPED_TRACE(c.name);
        const fixture f = make_fixture(c.chunks, "entry", c.code_size, c.fill);
        const outcome found = discover(f);
        EXPECT_FALSE(found.logged("BUG !!!"));
        EXPECT_FALSE(found.logged("error @"));
        EXPECT_EQ(std::vector<uint32_t>{}, data_taken_for_code(f, found));
        EXPECT_EQ(std::vector<uint32_t>{}, false_starts(f, found));
        // Without a table there is no log line to compare, and the case bodies need not be found,
        // so the remaining checks are skipped.
        if (c.entries == 0) {
            EXPECT_FALSE(found.logged("found address table")) << found.log;
            continue;
        }
        // Looked up instead of hard-coded because its distance from `entry` varies: 4 bytes with
        // just the load in front, 16 in the row with CMP, JA and MOVZX. Going through the known
        // starts avoids a match on FF 24 inside an operand. If nothing matches, 0 remains and the
        // log comparison fails.
        uint32_t dispatch = 0; // the JMP [reg * 4 + table] of the entry chunk
        for (uint32_t start : f.starts) {
            if (start >= f.at("entry") && start < f.at("entry") + 0x20 && f.image[start] == 0xFF &&
                f.image[start + 1] == 0x24) {
                dispatch = start;
            }
        }
        EXPECT_TRUE(found.logged(table_line(f.at(c.table), dispatch, c.entries))) << found.log;
        if (c.array != nullptr) {
            EXPECT_TRUE(found.logged(index_line(f.at(c.array), dispatch, c.array_entries))) << found.log;
        } else {
            EXPECT_FALSE(found.logged("found index array"));
        }
        // In the row whose table starts at its second word, c1 is not among the entries and still
        // has to be listed.
        for (const char* target : {"c0", "c1", "c2", "c3"}) {
            EXPECT_TRUE(found.listed(f.at(target))) << target;
        }
    }
}

// Calls the matchers directly on two-instruction images, without the walk that normally leads to
// them. Near misses sit beside the matches, so loosening an opcode or ModRM test turns a row red.
TEST(DisasmJumpTables, BackwardMatchers)
{
    // Each row: the examined predecessor, the instruction after it, the matcher and its
    // argument, and the verdict.
    struct row {
        const char* name;
        std::vector<uint8_t> predecessor;
        std::vector<uint8_t> record;
        disasm_matcher matcher;
        // The register to match. The index-load rows pass it in place in ModRM bits 3 to 5, so 8
        // means register 1 (ECX or CL); the guard and neg rows pass the plain number.
        uint32_t argument;
        // 1 is a match and 0 is none. The neg rows also use -1, for an instruction that ends the
        // backward search, whereas 0 lets it go on past a neutral one such as MOV.
        int expected;
    };
    // Its index register is EAX, yet the NEG ECX row expects a match: the register comes from the
    // argument and not from this record.
    const std::vector<uint8_t> jmp_eax = {0xFF, 0x24, 0x85, 0x00, 0x11, 0x40, 0x00};
    // For the guard matcher the record matters. The same CMP ECX, 9 is a guard in front of JA, in
    // its short or long form, and none in front of JB.
    const std::vector<uint8_t> ja = {0x77, 0x10};
    const std::vector<uint8_t> movzx = {0x0F, 0xB6, 0x80, 0x00, 0x12, 0x40, 0x00}; // MOVZX EAX, byte [EAX + X]
    const row rows[] = {
        {"movzx eax, byte [eax + disp32]", movzx, jmp_eax, disasm_match_index_load, 0, 1},
        {"movzx into another register", movzx, jmp_eax, disasm_match_index_load, 8, 0},
        {"mov cl, [eax + disp32]", {0x8A, 0x88, 0x00, 0x12, 0x40, 0x00}, jmp_eax, disasm_match_index_load, 8, 1},
        {"movzx with a SIB byte", {0x0F, 0xB6, 0x84, 0x08, 0x00, 0x12, 0x40, 0x00}, jmp_eax, disasm_match_index_load,
         0, 0},
        {"movzx with an 8-bit displacement", {0x0F, 0xB6, 0x40, 0x10}, jmp_eax, disasm_match_index_load, 0, 0},
        {"cmp ecx, imm8 before ja", {0x83, 0xF9, 0x09}, ja, disasm_match_guard, 1, 1},
        {"cmp ecx against another register", {0x83, 0xF9, 0x09}, ja, disasm_match_guard, 0, 0},
        {"cmp eax, imm32 before ja rel32", {0x3D, 0x2C, 0x01, 0x00, 0x00}, {0x0F, 0x87, 0x10, 0, 0, 0},
         disasm_match_guard, 0, 1},
        {"cmp edx, imm32", {0x81, 0xFA, 0x00, 0x01, 0x00, 0x00}, ja, disasm_match_guard, 2, 1},
        {"accumulator form for another register", {0x3D, 0x2C, 0x01, 0x00, 0x00}, ja, disasm_match_guard, 1, 0},
        {"cmp before jb", {0x83, 0xF9, 0x09}, {0x72, 0x10}, disasm_match_guard, 1, 0},
        {"cmp with memory", {0x83, 0x39, 0x09}, ja, disasm_match_guard, 1, 0},
        {"neg ecx", {0xF7, 0xD9}, jmp_eax, disasm_match_neg, 1, 1},
        {"neg of another register, which is no neutral instruction", {0xF7, 0xD8}, jmp_eax, disasm_match_neg, 1, -1},
        {"mov is passed over", {0x8B, 0xC3}, jmp_eax, disasm_match_neg, 1, 0},
        {"a conditional jump stops", ja, jmp_eax, disasm_match_neg, 1, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> bytes = r.predecessor;
        bytes.insert(bytes.end(), r.record.begin(), r.record.end());
        prepared p(code_image(bytes));
        ASSERT_TRUE(p.ready);
        // The predecessor sits at CODE_RVA, so its length gives the offset of the record. The
        // matcher receives both offsets, the later instruction first.
        const uint32_t record = CODE_RVA + static_cast<uint32_t>(r.predecessor.size());
        EXPECT_EQ(r.expected, r.matcher(&p.context, record, CODE_RVA, r.argument));
    }
}

// The entry point is `other`, which does not lead to the dispatch, so the switch is still
// undecided when the pass runs. Using the pass alone leaves its records open to inspection.
TEST(DisasmJumpTables, CallInFrontOfTableKeepsItsTarget)
{
    // An open dispatch whose default case calls a function that does not return, right in
    // front of the table: the call loses its fall-through into the table, but stays linked
    // to its target, and the path to it stays intact.
    const fixture f = make_fixture(
        join({{code("other", {op({0xC3})}, 16),
               code("entry", {LOAD_ECX, op({0x83, 0xF9, 0x03}), rel8({0x77}, "default"), jump_ecx("table")}, 16),
               code("default", {rel32({0xE8}, "abort")}), words("table", entries({"c0", "c1", "c2", "c3"}), 1),
               code("abort", {op({0xF4})}, 4)},
              four_cases()}),
        "other");
    prepared p(f.image);
    ASSERT_TRUE(p.ready);
    testing::internal::CaptureStderr();
    disasm_estimate_jump_tables(&p.context);
    const std::string log = testing::internal::GetCapturedStderr();
    // The JMP is at entry + 9, after a load of 4 bytes, a compare of 3 and a JA of 2. CMP ECX, 3
    // gives the four entries.
    EXPECT_NE(std::string::npos, log.find(table_line(f.at("table"), f.at("entry") + 9, 4))) << log;
    EXPECT_EQ(std::string::npos, log.find("BUG !!!"));
    // The links hold an offset plus one, which leaves 0 free for "no link". That is why the
    // targets below are compared with + 1 and the lost fall-through with 0.
    EXPECT_EQ(0u, p.record(f.at("default"))->next);
    EXPECT_EQ(f.at("abort") + 1, p.record(f.at("default"))->target);
    EXPECT_EQ(f.at("default") + 1, p.record(f.at("entry") + 7)->target); // the JA
    // Four entries of four bytes: each byte of the table is marked as address data, not just the
    // first of a word.
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(DISASM_ADDRESS, p.flags(f.at("table") + i));
    }
}

namespace {

// A class descriptor with both lists and three code addresses.
descriptor class_type()
{
    descriptor type;
    type.size = 0x20;
    type.mask = 0x0003;
    // With 2 the descriptor has a second list and a third code address to check; the row with one
    // list sets this to 0 and gives two addresses.
    type.class_flags = 2;
    type.name = "TWidget";
    // Labels of code chunks that the test places next to the descriptor. An image built from this
    // descriptor must define them.
    type.code = {"m1", "m2", "m3"};
    type.list1 = {0x11, 0x22};
    type.list2 = {0x33};
    type.vtbl = 0x00401234;
    return type;
}

} // namespace

// Calls the matcher on one descriptor per image. It returns the length including padding, or -1,
// and the flags are checked in both outcomes: a match marks exactly that length, a rejection marks
// nothing.
TEST(DisasmJumpTables, TypeDescriptors)
{
    struct row {
        const char* name;
        descriptor type;
        int32_t expected; // -1: rejected
    };
    std::vector<row> rows;
    {
        descriptor plain;
        plain.size = 8;
        plain.mask = 0x0001;
        plain.name = "int";
        // The name begins at 12 and "int" takes 4 bytes with its terminator, which gives 16.
        rows.push_back({"plain form, name at 12", plain, 16});
        plain.plain_name_offset = 16;
        plain.name = "unsigned long";
        // 16 + 13 characters + terminator = 30, rounded up to a multiple of four: 32.
        rows.push_back({"plain form, name at 16, padded", plain, 32});
        plain.plain_name_offset = 20;
        rows.push_back({"plain form, name at 20", plain, -1});
        // Back to an offset that was accepted above, so the empty name is the sole reason for the
        // rejection.
        plain.plain_name_offset = 12;
        plain.name = "";
        rows.push_back({"empty name", plain, -1});
    }
    // A header of 0x30 bytes, 8 for "TWidget" and its terminator, then the lists, each one word
    // longer than its entries: 12 bytes for two and 8 for one. With one list the header shrinks to
    // 0x20 and the last 8 bytes go away.
    rows.push_back({"class form with two lists", class_type(), 0x30 + 8 + 12 + 8});
    {
        descriptor one_list = class_type();
        one_list.class_flags = 0;
        // An empty first label must not prevent the match; the loop over the code addresses at the
        // end of the test skips it.
        one_list.code = {"", "m2"};
        rows.push_back({"class form with one list", one_list, 0x20 + 8 + 12});
    }
    // Starts from a fresh valid descriptor and changes one field, so a rejection can be traced to
    // that field.
    auto mutated = [&](const char* name, auto change) {
        descriptor type = class_type();
        change(type);
        rows.push_back({name, type, -1});
    };
    mutated("size 0", [](descriptor& t) { t.size = 0; });
    mutated("size above 2^31 - 1", [](descriptor& t) { t.size = 0x80000000u; });
    // 0x0803 is the accepted mask 0x0003 plus the bit 0x0800.
    mutated("mask with a reserved bit", [](descriptor& t) { t.mask = 0x0803; });
    mutated("code address that starts no instruction", [](descriptor& t) { t.code = {"m1", "bad", "m3"}; });
    mutated("third code address checked with the second list", [](descriptor& t) { t.code = {"m1", "m2", "bad"}; });

    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fixture f = make_fixture({code("entry", {op({0xC3})}, 16), type_descriptor("type", r.type),
                                        code("m1", {op({0x31, 0xC0}), op({0xC3})}, 16),
                                        code("m2", {op({0x40}), op({0xC3})}, 16),
                                        code("m3", {op({0x48}), op({0xC3})}, 16), data("bad", {0x07, 0x07}, 16)},
                                       "entry");
        prepared p(f.image);
        ASSERT_TRUE(p.ready);
        const uint32_t t = f.at("type");
        // Snapshot taken before the call. 0x60 bytes cover the longest descriptor here, which is
        // 0x30 + 28 = 0x4C bytes.
        std::vector<uint32_t> before;
        for (uint32_t i = 0; i < 0x60; ++i) {
            before.push_back(p.flags(t + i));
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.expected, disasm_match_typeid(&p.context, t));
        const std::string log = testing::internal::GetCapturedStderr();
        if (r.expected < 0) {
            EXPECT_EQ(std::string::npos, log.find("found typeID"));
            // A rejected candidate must leave no partial marks, even when the matcher notices the
            // mistake late, as with the third code address.
            for (uint32_t i = 0; i < before.size(); ++i) {
                EXPECT_EQ(before[i], p.flags(t + i)) << i;
            }
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line, "found typeID @ 0x%08x (len=0x%04x, mask=0x%04x, vtbl=0x%08x): \"%s\"", t,
                      static_cast<uint32_t>(r.expected), r.type.mask, r.type.vtbl, r.type.name.c_str());
        EXPECT_NE(std::string::npos, log.find(line)) << log;
        EXPECT_EQ(DISASM_DATA | DISASM_KIND_TYPEID << DISASM_KIND_SHIFT, p.flags(t));
        std::vector<std::pair<uint32_t, std::string>> refs;
        // Where the fixture's own bytes end. From there to the returned length the matcher must
        // have marked padding, before that continuation bytes.
        const uint32_t written = static_cast<uint32_t>(detail::descriptor_bytes(r.type, &refs).size());
        for (uint32_t i = 1; i < static_cast<uint32_t>(r.expected); ++i) {
            EXPECT_EQ(i < written ? DISASM_DECIDED_CONTINUATION : DISASM_PADDING, p.flags(t + i)) << i;
        }
        // The byte after the descriptor carries neither mark, so the matcher did not run over its
        // end.
        EXPECT_NE(DISASM_DECIDED_CONTINUATION, p.flags(t + r.expected));
        EXPECT_NE(DISASM_PADDING, p.flags(t + r.expected));
        // A match also settles the code it refers to: the method addresses become instruction
        // starts although nothing in the image calls them.
        for (const std::string& method : r.type.code) {
            if (!method.empty()) {
                EXPECT_EQ(DISASM_START, disasm_roles(p.flags(f.at(method)))) << method;
            }
        }
    }
}

TEST(DisasmJumpTables, BorlandStubAndTypeDescriptors)
{
    descriptor plain;
    plain.size = 4;
    plain.mask = 0x0001;
    plain.name = "long";
    plain.plain_name_offset = 16;
    // Strings and descriptors stand side by side between code chunks, so the pass has to tell the
    // kinds apart and find where each one ends.
    const std::vector<chunk> chunks =
        join({borland_stub("far"),
              {code("landing", {op({0x31, 0xC0}), op({0xC3})}), code("far", {op({0x40}), op({0xC3})}, 4),
               type_descriptor("class", class_type()), type_descriptor("plain", plain),
               delphi_string("delphi", "Delphi text"), pascal_string("pascal", "Pascal text"),
               code("m1", {op({0x55}), op({0x8B, 0xEC}), op({0x5D}), op({0xC3})}, 16),
               code("m2", {op({0x31, 0xC0}), op({0xC3})}, 16), code("m3", {op({0x40}), op({0xC3})}, 16)}});
    const fixture f = make_fixture(chunks, "borland_stub");
    const outcome found = discover(f);
    EXPECT_TRUE(found.logged("Searching Borland C++ IDs ...")) << found.log;
    for (const char* label : {"class", "plain"}) {
        // Compares the line up to the address; lengths and masks are the subject of the
        // TypeDescriptors test.
        EXPECT_TRUE(found.logged("found typeID @ " + hex8(f.at(label)))) << label;
    }
    EXPECT_FALSE(found.logged("BUG !!!"));
    EXPECT_EQ(std::vector<uint32_t>{}, data_taken_for_code(f, found));
    EXPECT_EQ(std::vector<uint32_t>{}, false_starts(f, found));
    for (const char* label : {"borland_stub", "landing", "m1", "m2", "m3"}) {
        EXPECT_TRUE(found.listed(f.at(label))) << label;
    }

    // One byte off the stub: no Borland pass.
    fixture other = f;
    // Changes a byte within the marker that follows the stub's jump. This is a copy; `f` stays
    // intact for the run of the single pass below.
    other.image[f.at("borland_stub") + 5] = 'c';
    EXPECT_FALSE(discover(other).logged("Searching Borland C++ IDs"));

    // The pass alone: the stub's records, the strings and the descriptors.
    prepared p(f.image);
    ASSERT_TRUE(p.ready);
    testing::internal::CaptureStderr();
    disasm_search_borland_ids(&p.context);
    testing::internal::GetCapturedStderr();
    const uint32_t e = f.at("borland_stub");
    // The shift binds tighter than the OR: the kind is moved into its field first and then joined
    // with the data flag.
    const uint32_t byte_data = DISASM_DATA | DISASM_KIND_BYTE << DISASM_KIND_SHIFT;
    // The stub by offset: 0 and 1 are the jump, 2 to 11 the marker, decided as one item, and 13 to
    // 17 get a data kind of plain bytes.
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(e)));
    EXPECT_EQ(DISASM_BODY, p.flags(e + 1));
    EXPECT_EQ(DISASM_DECIDED_MARKER, p.flags(e + 2));
    for (uint32_t i = 3; i <= 11; ++i) {
        EXPECT_EQ(DISASM_DECIDED_CONTINUATION, p.flags(e + i)) << i;
    }
    EXPECT_FALSE(disasm_is_decided(p.flags(e + 12))); // the NOP is left alone
    for (uint32_t i = 13; i <= 17; ++i) {
        EXPECT_EQ(byte_data, p.flags(e + i)) << i;
    }
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(f.at("landing"))));
    EXPECT_EQ(DISASM_DATA | DISASM_KIND_TYPEID << DISASM_KIND_SHIFT, p.flags(f.at("class")));
    EXPECT_EQ(DISASM_DATA | DISASM_KIND_TYPEID << DISASM_KIND_SHIFT, p.flags(f.at("plain")));
    const uint32_t delphi = f.at("delphi");
    EXPECT_EQ(DISASM_DECIDED_DELPHI, p.flags(delphi));
    // Eight header bytes in front of the 11 characters of "Delphi text", so the last character is
    // at offset 19.
    for (uint32_t i = 1; i <= 8 + 11; ++i) {
        EXPECT_EQ(DISASM_DECIDED_CONTINUATION, p.flags(delphi + i)) << i;
    }
    // A Pascal string is only typed here; the string pass decides it later.
    const uint32_t pascal = f.at("pascal");
    EXPECT_FALSE(disasm_is_decided(p.flags(pascal)));
    EXPECT_EQ(DISASM_KIND_PASCAL, disasm_data_kind(p.flags(pascal)));
    // One length byte and then 11 characters, hence offsets 1 to 11. The continuation is recorded
    // in the kind field, not as a decided flag.
    for (uint32_t i = 1; i <= 11; ++i) {
        EXPECT_EQ(DISASM_KIND_CONTINUATION, disasm_data_kind(p.flags(pascal + i))) << i;
    }
    EXPECT_EQ(DISASM_START, disasm_roles(p.flags(f.at("m1"))));
}

namespace {

// A file that cannot be opened reads as empty. The compiled-program test notices that through its
// minimum number of tables.
std::string read_text(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Also empty on failure, which the caller asserts against before it parses any header.
std::vector<uint8_t> read_binary(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// memcpy because the offsets need not be aligned. Past the end the result is 0 instead of a read
// out of bounds. The value is taken in host byte order, which fits the PE fields on a
// little-endian host.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value = 0;
    if (offset + 4 <= bytes.size()) {
        std::memcpy(&value, bytes.data() + offset, 4);
    }
    return value;
}

// The entry counts of the jump tables in the compiler's listing, in the order they are
// emitted (which is their order in the code section).
std::vector<int> listing_table_sizes(const std::string& listing)
{
    // Each switch to .rdata opens a new count, .long lines raise it, and .text or another section
    // closes it. A .rdata section followed by four .long lines and .text adds a 4. An .rdata
    // section without .long lines would add a 0, so the listing must keep nothing but jump tables
    // there, or the counts no longer pair up with the tables found.
    std::vector<int> sizes;
    bool in_table = false;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(".section") != std::string::npos && line.find(".rdata") != std::string::npos) {
            in_table = true;
            sizes.push_back(0);
        } else if (in_table && line.find(".long") != std::string::npos) {
            ++sizes.back();
        } else if (in_table &&
                   (line.find(".text") != std::string::npos || line.find(".section") != std::string::npos)) {
            in_table = false;
        }
    }
    return sizes;
}

} // namespace

// Checks discovery against two independent sources: the compiler's listing for the number and
// sizes of the tables, and objdump for the instruction starts around them.
TEST(DisasmJumpTables, CompiledSwitchTablesInCode)
{
    if (objdump_path() == nullptr) {
        GTEST_SKIP() << "i686-w64-mingw32-objdump not installed";
    }
    const std::string dir = std::string(PONDLE_BINARY_DIR) + "/tests/guest/";
    const std::vector<int> sizes = listing_table_sizes(read_text(dir + "disasm_switch.s"));
    ASSERT_GE(sizes.size(), 3u);
    const std::vector<uint8_t> file = read_binary(dir + "disasm_switch.exe");
    ASSERT_FALSE(file.empty());

    // Place the file as the loader does.
    const uint32_t nt = u32_at(file, 0x3C);
    const uint32_t image_base = u32_at(file, nt + 0x34);
    // Sized by the image size in the header and zeroed, so parts of a section that the file does
    // not store read as 0, as they do after loading.
    std::vector<uint8_t> image(u32_at(file, nt + 0x50), 0);
    std::memcpy(image.data(), file.data(), std::min<size_t>(u32_at(file, nt + 0x54), file.size()));
    // The section count is a 16-bit field, so the upper half of the word is cut off.
    const uint32_t sections = u32_at(file, nt + 6) & 0xFFFF;
    uint32_t text_start = 0, text_end = 0;
    for (uint32_t i = 0; i < sections; ++i) {
        // The section headers begin behind the signature (4), the file header (20) and the PE32
        // optional header (224), together 248 bytes, and take 40 bytes each.
        const size_t header = nt + 248 + 40 * i;
        const uint32_t rva = u32_at(file, header + 0xC);
        // The raw size is rounded up to the file alignment and can exceed the virtual size, while
        // uninitialized data makes the virtual size the larger one. The smaller of the two is what
        // can be copied.
        const uint32_t size = std::min(u32_at(file, header + 8), u32_at(file, header + 0x10));
        std::memcpy(image.data() + rva, file.data() + u32_at(file, header + 0x14), size);
        // Six bytes include the terminator, so a longer name that merely begins with .text does
        // not match.
        if (std::memcmp(file.data() + header, ".text", 6) == 0) {
            text_start = rva;
            text_end = rva + u32_at(file, header + 8);
        }
    }
    ASSERT_LT(text_start, text_end);
    // Just the image is filled in. Labels and known starts are absent, so the fixture's own checks
    // cannot be used here and objdump takes their place.
    fixture f;
    f.image = image;
    const outcome found = discover(f);
    EXPECT_FALSE(found.logged("BUG !!!"));
    EXPECT_FALSE(found.logged("error @"));

    // Every table the compiler emitted is found with its exact size, for a jump that reads it.
    const std::regex line_pattern("found address table @ 0x([0-9a-f]{8}) \\(for 0x([0-9a-f]{8}), ([0-9]+) entries\\)");
    std::vector<std::array<uint32_t, 3>> tables;
    for (std::sregex_iterator it(found.log.begin(), found.log.end(), line_pattern), end; it != end; ++it) {
        // The table address comes first so that sorting orders by it, which is the order of the
        // listing; index i then means the same table in both.
        tables.push_back({static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16)),
                          static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16)),
                          static_cast<uint32_t>(std::stoul((*it)[3]))});
    }
    std::sort(tables.begin(), tables.end());
    ASSERT_EQ(sizes.size(), tables.size()) << found.log;
    std::set<uint32_t> table_bytes;
    for (size_t i = 0; i < tables.size(); ++i) {
        const auto [table, jump, count] = tables[i];
        EXPECT_EQ(static_cast<uint32_t>(sizes[i]), count) << "table " << i;
        EXPECT_EQ(0xFFu, image[jump]);
        EXPECT_EQ(0x24u, image[jump + 1]);
        // The address follows FF 24 and the SIB byte. It is an absolute address, while the log
        // gives image offsets, hence the image base.
        EXPECT_EQ(table + image_base, u32_at(image, jump + 3));
        for (uint32_t j = 0; j < count; ++j) {
            EXPECT_TRUE(found.listed(u32_at(image, table + 4 * j) - image_base)) << "entry " << j << " of table " << i;
        }
        // The bytes a table covers; none of them may show up in the list of instruction starts.
        for (uint32_t b = 0; b < 4 * count; ++b) {
            table_bytes.insert(table + b);
        }
    }

    // Between the tables, the starts are objdump's.
    std::set<uint64_t> reference;
    const std::string path = dir + "disasm_switch.exe";
    uint32_t from = text_start;
    // objdump decodes straight ahead and would take table bytes for instructions, possibly losing
    // step with the code behind them. It is therefore run on one gap at a time, starting afresh
    // after each table. It works with absolute addresses; the set keeps image offsets.
    auto add_segment = [&](uint32_t begin, uint32_t end) {
        char range[96];
        std::snprintf(range, sizeof range, " --start-address=0x%x --stop-address=0x%x ", begin + image_base,
                      end + image_base);
        for (uint64_t address : objdump_starts(std::string("-d") + range + path)) {
            reference.insert(address - image_base);
        }
    };
    for (const auto& table : tables) {
        add_segment(from, table[0]);
        // `tables` has to be sorted for this: the next gap begins where the current table ends,
        // four bytes per entry.
        from = table[0] + 4 * table[2];
    }
    add_segment(from, text_end);
    size_t covered = 0;
    for (uint64_t offset : reference) {
        covered += found.listed(static_cast<uint32_t>(offset)) ? 1 : 0;
    }
    // Strict in this direction: a listed offset inside .text must be a start that objdump reports
    // too. Offsets in other sections are not judged.
    for (uint32_t offset : found.list) {
        if (offset >= text_start && offset < text_end) {
            EXPECT_EQ(0u, table_bytes.count(offset)) << "table byte taken for code @ 0x" << std::hex << offset;
            EXPECT_EQ(1u, reference.count(offset)) << "not an instruction start @ 0x" << std::hex << offset;
        }
    }
    // The other direction has some room: of 1000 reference starts, 900 must be listed.
    EXPECT_GE(static_cast<double>(covered), 0.9 * static_cast<double>(reference.size()));
}
