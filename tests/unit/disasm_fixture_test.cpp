// Data and code that compilers of other tool chains place in the code section, written
// by the fixture generator and run through the whole of code discovery: exception-handler
// markers in front of handler code, Delphi and Pascal string constants.
#include "disasm_fixture.h"

using namespace disasm_test;
using namespace disasm_fixture;

namespace {

// A log line expected (or not) for a label: prefix, the label's offset, suffix.
struct expected_line {
    const char* prefix;
    const char* label;
    const char* suffix;
};

struct pattern_case {
    const char* name;
    std::vector<chunk> chunks;
    std::vector<expected_line> present;
    std::vector<const char*> absent;  // texts that must not be logged
    std::vector<const char*> reached; // labels that must be listed
};

// A handler only the marker leads to: PUSH EBP; MOV EBP, ESP; MOV EAX, [EBP + 8]; POP EBP; RET.
chunk handler(const char* label)
{
    return code(label, {op({0x55}), op({0x8B, 0xEC}), op({0x8B, 0x45, 0x08}), op({0x5D}), op({0xC3})});
}

const chunk ENTRY = code("entry", {op({0x31, 0xC0}), op({0xC3})}, 16);

std::vector<pattern_case> cases()
{
    std::vector<pattern_case> all;
    for (const char* text : {"VC10XC00", "VC20XC00", "**BCCxh1"}) {
        all.push_back({text, {ENTRY, marker(text, 16), handler("handler")},
                       {{"found SEH handler @ ", "handler", ""}}, {}, {"handler"}});
    }
    // One character off: no marker, and its bytes end as data all the same.
    all.push_back({"not a marker", {ENTRY, marker("VC30XC00", 16)}, {},
                   {"found SEH handler"}, {}});
    all.push_back({"Delphi string",
                   {ENTRY, delphi_string("text", "abc"), unchecked(data("", {0x07, 0x07})), handler("next")},
                   {{"found Delphi string @ ", "text", ": \"abc\""}}, {"found Pascal string"}, {}});
    all.push_back({"Pascal string",
                   {ENTRY, pascal_string("text", "ABC"), unchecked(data("", {0x07, 0x07, 0x07, 0x07})),
                    handler("next")},
                   {{"found Pascal string @ ", "text", ": \"ABC\""}}, {"found Delphi string"}, {}});
    // A length byte of 2 or less starts no Pascal string.
    all.push_back({"too short for a Pascal string",
                   {ENTRY, unchecked(pascal_string("text", "AB")), unchecked(data("", {0x07, 0x07, 0x07, 0x07}))},
                   {}, {"found Pascal string"}, {}});
    // A Delphi string must end in a 0 byte.
    {
        chunk broken = delphi_string("text", "abcd");
        broken.bytes.back() = 'e';
        all.push_back({"Delphi string without its 0 byte", {ENTRY, unchecked(broken), unchecked(data("", {0x07}))}, {},
                       {"found Delphi string"}, {}});
    }
    return all;
}

uint32_t u32_of(const fixture& f, uint32_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, f.image.data() + offset, 4);
    return value;
}

} // namespace

TEST(DisasmFixture, CompilerPatternsInCode)
{
    for (const pattern_case& c : cases()) {
        SCOPED_TRACE(c.name);
        const fixture f = make_fixture(c.chunks, "entry", 0x100, 0x07);
        const outcome found = discover(f);
        for (const expected_line& line : c.present) {
            EXPECT_TRUE(found.logged(line.prefix + hex8(f.at(line.label)) + line.suffix)) << found.log;
        }
        for (const char* text : c.absent) {
            EXPECT_FALSE(found.logged(text)) << text;
        }
        for (const char* label : c.reached) {
            EXPECT_TRUE(found.listed(f.at(label))) << label;
        }
        EXPECT_EQ(std::vector<uint32_t>{}, data_taken_for_code(f, found));
        EXPECT_EQ(std::vector<uint32_t>{}, false_starts(f, found));
        EXPECT_EQ(std::vector<uint32_t>{}, missed_starts(f, found));
        EXPECT_FALSE(found.logged("BUG !!!"));
        EXPECT_FALSE(found.logged("error @"));
    }
}

TEST(DisasmFixture, GeneratorLaysOutChunks)
{
    // The generator itself: labels, references, alignment and the code / data sets.
    const fixture f = make_fixture({code("entry", {rel8({0xEB}, "target"), abs32({0xB8}, "table")}, 16),
                                    words("table", {"target", 7u}), filler({0x90, 0x90}),
                                    code("target", {op({0xC3})}, 16), pascal_string("text", "xyz", 1)},
                                   "entry", 0x100);
    EXPECT_EQ(0x1000u, f.at("entry"));
    EXPECT_EQ(0x1008u, f.at("table"));
    EXPECT_EQ(0x1020u, f.at("target"));
    EXPECT_EQ(0x1021u, f.at("text"));
    EXPECT_EQ(0x1000u, u32_of(f, NT + 0x28));
    EXPECT_EQ(0x1Eu, f.image[0x1001]);                    // JMP SHORT +0x1E lands on `target`
    EXPECT_EQ(IMAGE_BASE + 0x1008u, u32_of(f, 0x1003));   // MOV EAX, table
    EXPECT_EQ(IMAGE_BASE + 0x1020u, u32_of(f, 0x1008));
    EXPECT_EQ(7u, u32_of(f, 0x100C));
    EXPECT_EQ((std::set<uint32_t>{0x1000, 0x1002, 0x1020}), f.starts);
    std::set<uint32_t> data;
    for (uint32_t i = 0x1008; i < 0x1010; ++i) {
        data.insert(i);
    }
    for (uint32_t i = 0x1021; i < 0x1025; ++i) {
        data.insert(i);
    }
    EXPECT_EQ(data, f.data); // filler and alignment are neither code nor data
    EXPECT_EQ(3u, f.image[0x1021]);
}

TEST(DisasmFixture, PathsIntoUndecodableBytes)
{
    // Code reached from the entry point whose fall-through or branch leads into bytes that
    // do not decode (FF FF is no instruction): a call that never returns followed by data,
    // as compilers place behind ExitProcess, and a branch into such bytes. The decode pass
    // linked the instructions to those bytes before rejecting them; following the path
    // and the later passes that settle the bytes as data must find no inconsistency.
    const std::vector<uint8_t> undecodable = {0xFF, 0xFF, 0xFF, 0xFF};
    struct link_case {
        const char* name;
        std::vector<chunk> chunks;
    };
    const std::vector<link_case> cases = {
        {"call that does not return",
         {code("entry", {op({0x6A, 0x08}), abs32({0xFF, 0x15}, "import")}), data("bad", undecodable),
          code("after", {op({0xB8, 0x01, 0x00, 0x00, 0x00}), op({0xC3})}), words("import", {0u})}},
        {"branch into data",
         {code("entry", {op({0x85, 0xC0}), rel8({0x74}, "bad"), op({0xC3})}), data("bad", undecodable),
          code("after", {op({0xB8, 0x01, 0x00, 0x00, 0x00}), op({0xC3})})}},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixture f = make_fixture(c.chunks, "entry", 0x100, 0xCC);
        for (bool reachable_only : {false, true}) {
            const outcome found = discover(f, reachable_only);
            EXPECT_FALSE(found.logged("BUG !!!")) << found.log;
            EXPECT_FALSE(found.logged("error @")) << found.log;
            EXPECT_TRUE(found.listed(f.at("entry")));
            EXPECT_EQ(std::vector<uint32_t>{}, data_taken_for_code(f, found));
            EXPECT_EQ(std::vector<uint32_t>{}, false_starts(f, found));
        }
        // The whole discovery lists every instruction, the ones behind the data too.
        EXPECT_EQ(std::vector<uint32_t>{}, missed_starts(f, discover(f)));
    }
}
