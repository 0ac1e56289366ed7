// Module pre-translation and the ".ipl" cache: the cache file's name, reading and
// writing (the header that names the module's build), the checks a list must pass before
// it is used, the block built from a list
// (placeholders at gaps, so that fall-through and CALL return addresses stay right), and
// MinGW-built guest programs (-O0 and -O2) loaded twice: the first load discovers the
// code and writes the list, the second reads it; a damaged or stale list is rebuilt; the program
// runs correctly through the block. The instruction starts that discovery finds are also
// compared with i686-w64-mingw32-objdump where it is installed.
#include "guest_program_support.h"

#include "disasm_test_support.h"

#include "platform/libc.h"
#include "vm/codegen/disasm/disasm.h"
#include "vm/codegen/ir/ir.h"
#include "vm/codegen/predecode.h"
#include "vm/module.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

namespace native {
#include "../guest/predecode_checks.c"
}

using namespace codegen_test;
using namespace guest_program;

namespace {

// The line that discovery logs when it begins its work.
const char* const DISCOVERY_LINE = "Marking executable sections ...";

constexpr size_t IPL_HEADER = 28;

// The entries of an ".ipl" file (behind its header).
std::vector<uint32_t> file_list(const std::string& path)
{
    std::vector<uint8_t> bytes = file_bytes(path);
    std::vector<uint32_t> list(bytes.size() > IPL_HEADER ? (bytes.size() - IPL_HEADER) / 4 : 0);
    std::memcpy(list.data(), bytes.data() + IPL_HEADER, list.size() * 4);
    return list;
}

std::vector<uint8_t> words_bytes(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// An ".ipl" file's bytes: magic, version, identity, count and entries.
std::vector<uint8_t> ipl_bytes(const ipl_identity& id, const std::vector<uint32_t>& entries, uint32_t version = 1,
                               uint32_t count = ~0u)
{
    std::vector<uint8_t> bytes = {'I', 'P', 'L', 0x1A};
    const uint32_t counted = count != ~0u ? count : static_cast<uint32_t>(entries.size());
    for (uint32_t word : {version, id.image_size, id.time_stamp, static_cast<uint32_t>(id.code_checksum),
                          static_cast<uint32_t>(id.code_checksum >> 32), counted}) {
        const std::vector<uint8_t> more = words_bytes({word});
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    const std::vector<uint8_t> list = words_bytes(entries);
    bytes.insert(bytes.end(), list.begin(), list.end());
    return bytes;
}

void write_bytes(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void native_emit(const char* text, int length)
{
    g_stdout.append(text, static_cast<size_t>(length));
}

// objdump's linear disassembly of a program's .text: every instruction start (offset from
// the image base), and those of filler (nop forms, int3) between functions and of data. False when
// objdump is not installed.
bool objdump_starts(const std::string& program, uint32_t image_base, std::set<uint32_t>* starts,
                    std::set<uint32_t>* filler)
{
    if (std::system("i686-w64-mingw32-objdump --version > /dev/null 2>&1") != 0) {
        return false;
    }
    std::string command = "i686-w64-mingw32-objdump -d -j .text " + program;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char line[512];
    // MinGW ends .text with its constructor and destructor lists (words of -1 and 0),
    // which the linear sweep shows as instructions after the first "(bad)".
    bool data_tail = false;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        unsigned address = 0;
        int used = 0;
        if (std::sscanf(line, " %x:%n", &address, &used) != 1 || line[used] != '\t') {
            continue;
        }
        // A long instruction's bytes go on over lines of their own, without a mnemonic.
        std::string text = line;
        if (text.find('\t', static_cast<size_t>(used) + 1) == std::string::npos) {
            continue;
        }
        starts->insert(address - image_base);
        if (text.find("\tnop") != std::string::npos || text.find("\tint3") != std::string::npos ||
            text.find("xchg   %ax,%ax") != std::string::npos || text.find("lea    0x0(%esi") != std::string::npos ||
            text.find("lea    0x0(%edi") != std::string::npos || text.find("\t(bad)") != std::string::npos ||
            data_tail) {
            data_tail = data_tail || text.find("\t(bad)") != std::string::npos;
            filler->insert(address - image_base);
        }
    }
    pclose(pipe);
    return !starts->empty();
}

class PredecodeTest : public ModuleCacheFixture {
protected:
    // Places hand-made code as a module of its own; the module.
    module_context* code_module(const std::vector<uint8_t>& code, uint32_t entry_rva = 0)
    {
        uint32_t address = place(code, 0);
        return make_module(address, static_cast<uint32_t>(code.size()), entry_rva, u"HAND.DLL");
    }

    // Hand-made code as the code section (at 0x1000) of a PE image of its own, entry point
    // at its start; the module.
    module_context* pe_module(const std::vector<uint8_t>& code)
    {
        std::vector<uint8_t> image =
            disasm_test::make_image({{0x1000, 0x100, disasm_test::SCN_CODE}}, 0x1000, 0x2000);
        std::memcpy(image.data() + 0x1000, code.data(), code.size());
        uint32_t address = place(image, 0);
        return make_module(address, static_cast<uint32_t>(image.size()), 0x1000, u"HAND.DLL");
    }

    std::string path_of(const char16_t* name)
    {
        char path[4096];
        EXPECT_EQ(codegen_ipl_path(cache.c_str(), name, path, sizeof path), 0);
        return path;
    }

    // Runs from `start` with a fresh stack until the RET to the stop address.
    uint32_t run_eax(uint32_t start)
    {
        cpu->eax = 0;
        call(start);
        return cpu->eax;
    }
};

// ---------------------------------------------------------------------------------------
// The cache file's name.

TEST_F(PredecodeTest, CacheFileIsTheLowerCasedBaseNameInTheCacheFolder)
{
    struct {
        const char16_t* name;
        const char* expected; // NULL: refused
    } cases[] = {
        {u"GAME.EXE", "/c/game.exe.ipl"},
        {u"MOVIE.DLL", "/c/movie.dll.ipl"},
        {u"C:\\APPS\\Sub\\MOVIE.DLL", "/c/movie.dll.ipl"},
        {u"..\\..\\..\\ETC\\X.DLL", "/c/x.dll.ipl"},
        {u"a/../../b.dll", "/c/b.dll.ipl"},
        {u"D:EVIL.DLL", "/c/evil.dll.ipl"},
        {u"\x30B2\x30FC\x30E0.EXE", "/c/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.exe.ipl"},
        {u"..", nullptr},
        {u"C:\\GAME\\.", nullptr},
        {u"", nullptr},
        {u"C:\\GAME\\", nullptr},
        {u"BAD\x0001.DLL", nullptr},
        {u"BAD\xD800.DLL", nullptr},
    };
    for (const auto& c : cases) {
        char path[256] = "unchanged";
        int result = codegen_ipl_path("/c", c.name, path, sizeof path);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, -1) << path;
        } else {
            EXPECT_EQ(result, 0) << c.expected;
            EXPECT_STREQ(path, c.expected);
        }
    }
    // Only the name is lower-cased: the folder is the host's, whose names keep their case.
    char path[64];
    ASSERT_EQ(codegen_ipl_path("/Apps/Game/.cache", u"GAME.EXE", path, sizeof path), 0);
    EXPECT_STREQ(path, "/Apps/Game/.cache/game.exe.ipl");
    // A path that does not fit is refused, not cut.
    char small[16];
    EXPECT_EQ(codegen_ipl_path("/c", u"LONGNAME.EXE", small, sizeof small), -1);
}

// ---------------------------------------------------------------------------------------
// Reading and writing the list.

TEST_F(PredecodeTest, ListIsWrittenWithAHeaderThatNamesTheBuild)
{
    std::string path = cache + "/game.exe.ipl";
    const ipl_identity id{0x23000, 0x5F5E0FF1, 0x0123456789ABCDEFull};
    std::vector<uint32_t> written = {0x1000, 0x1005, 0x10A0, 0x123456};
    ASSERT_EQ(codegen_write_ipl(path.c_str(), id, written.data(), written.size()), 0);
    EXPECT_EQ(file_bytes(path), ipl_bytes(id, written));
    EXPECT_EQ(file_bytes(path).size(), IPL_HEADER + 16);
    std::vector<uint32_t> read;
    bool present = false;
    EXPECT_EQ(codegen_read_ipl(path.c_str(), id, 100, &read, &present), 4u);
    EXPECT_TRUE(present);
    EXPECT_EQ(read, written);
    // The temporary file is gone: the folder holds the list alone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache), std::filesystem::directory_iterator{}), 1);
    // An empty list is not written.
    EXPECT_EQ(codegen_write_ipl(path.c_str(), id, written.data(), 0), -1);
    EXPECT_EQ(file_list(path), written);
}

TEST_F(PredecodeTest, OnlyAWholeListForTheSameBuildIsRead)
{
    std::string path = cache + "/x.ipl";
    const ipl_identity id{0x23000, 0x5F5E0FF1, 0x0123456789ABCDEFull};
    const std::vector<uint32_t> entries = {0x1000, 0x2010};
    std::vector<uint8_t> good = ipl_bytes(id, entries);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[3] = 0;
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t max_entries;
        size_t expected;
    } cases[] = {
        {"valid", good, 10, 2},
        {"as many entries as allowed", good, 2, 2},
        {"more entries than allowed", good, 1, 0},
        {"empty", {}, 10, 0},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 27), 10, 0},
        {"entries cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), 10, 0},
        {"bytes behind the entries", longer, 10, 0},
        {"headerless list of an older build", words_bytes(entries), 10, 0},
        {"another magic", bad_magic, 10, 0},
        {"another version", ipl_bytes(id, entries, 2), 10, 0},
        {"count of 0", ipl_bytes(id, {}), 10, 0},
        {"count beyond the file", ipl_bytes(id, entries, 1, 0x40000000), ~size_t{0}, 0},
        {"another image size", ipl_bytes({0x24000, id.time_stamp, id.code_checksum}, entries), 10, 0},
        {"another time stamp", ipl_bytes({id.image_size, id.time_stamp + 1, id.code_checksum}, entries), 10, 0},
        {"other code bytes", ipl_bytes({id.image_size, id.time_stamp, id.code_checksum ^ (1ull << 63)}, entries), 10,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, c.bytes.data(), c.bytes.size());
        std::vector<uint32_t> read = {7};
        bool present = false;
        EXPECT_EQ(codegen_read_ipl(path.c_str(), id, c.max_entries, &read, &present), c.expected);
        EXPECT_TRUE(present);
        EXPECT_EQ(read.size(), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(read, entries);
        }
    }
    std::vector<uint32_t> read;
    bool present = true;
    EXPECT_EQ(codegen_read_ipl((cache + "/missing.ipl").c_str(), id, 10, &read, &present), 0u);
    EXPECT_FALSE(present);
}

TEST_F(PredecodeTest, UnwritableListLeavesNothingBehind)
{
    const ipl_identity id{0x2000, 1, 2};
    uint32_t list[] = {1, 2};
    std::string path = cache + "/no/such/folder/game.exe.ipl";
    EXPECT_EQ(codegen_write_ipl(path.c_str(), id, list, 2), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
    // A list replaces the old file as a whole.
    std::string existing = cache + "/game.exe.ipl";
    write_bytes(existing, "12345678", 8);
    ASSERT_EQ(codegen_write_ipl(existing.c_str(), id, list, 1), 0);
    EXPECT_EQ(file_list(existing), std::vector<uint32_t>{1});
}

TEST_F(PredecodeTest, CacheFolderOrListThatIsALinkIsNeitherReadNorWritten)
{
    // The cache folder itself is a link to another folder holding a valid list, and a
    // list in a real cache folder is a link to that list.
    const ipl_identity id{0x2000, 1, 2};
    const std::vector<uint32_t> entries = {0x1000, 0x1004};
    const std::string target = cache + "/elsewhere";
    std::filesystem::create_directory(target);
    const std::vector<uint8_t> good = ipl_bytes(id, entries);
    write_bytes(target + "/game.exe.ipl", good.data(), good.size());
    const std::string linked_cache = cache + "/linked_cache";
    std::filesystem::create_directory_symlink(target, linked_cache);
    std::filesystem::create_symlink(target + "/game.exe.ipl", cache + "/linked.ipl");
    for (const std::string& path : {linked_cache + "/game.exe.ipl", cache + "/linked.ipl"}) {
        std::vector<uint32_t> read;
        bool present = true;
        EXPECT_EQ(codegen_read_ipl(path.c_str(), id, 10, &read, &present), 0u) << path;
        EXPECT_FALSE(present) << path;
    }
    uint32_t list[] = {1, 2};
    EXPECT_EQ(codegen_write_ipl((linked_cache + "/game.exe.ipl").c_str(), id, list, 2), -1);
    EXPECT_EQ(codegen_write_ipl((linked_cache + "/new.ipl").c_str(), id, list, 2), -1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target), std::filesystem::directory_iterator{}), 1);
    EXPECT_EQ(file_bytes(target + "/game.exe.ipl"), good);
}

TEST_F(PredecodeTest, IdentityIsTheSizeTimeStampAndCodeChecksumAsLoaded)
{
    module_context* module = pe_module({0x31, 0xC0, 0xC3});
    ipl_identity id{};
    ASSERT_TRUE(codegen_ipl_identity(module, &id));
    EXPECT_EQ(id.image_size, 0x2000u);
    uint64_t checksum = 0;
    ASSERT_TRUE(disasm_code_checksum(module_get_image(module), module_get_image_size(module), &checksum));
    EXPECT_EQ(id.code_checksum, checksum);
    uint8_t* image = const_cast<uint8_t*>(module_get_image(module));
    std::memcpy(image + disasm_test::NT + 8, "\x44\x33\x22\x11", 4);
    ASSERT_TRUE(codegen_ipl_identity(module, &id));
    EXPECT_EQ(id.time_stamp, 0x11223344u);
    // Code without the headers of an image has no identity.
    EXPECT_FALSE(codegen_ipl_identity(code_module({0x31, 0xC0, 0xC3}), &id));
}

// ---------------------------------------------------------------------------------------
// The checks of a list against the loaded image.

TEST_F(PredecodeTest, ListMustBeAscendingInsideTheImageAndDecodable)
{
    // 0: mov eax, 1   5: add eax, 2   10: nop   11: 66 88 C0 (refused)   14: mov eax, imm32
    // whose immediate runs past the end of the image.
    std::vector<uint8_t> code = {0xB8, 1, 0, 0, 0, 0x05, 2, 0, 0, 0, 0x90, 0x66, 0x88, 0xC0, 0xB8, 1, 2};
    module_context* module = code_module(code);
    struct {
        std::vector<uint32_t> list;
        bool fits;
    } cases[] = {
        {{0, 5, 10}, true},
        {{0, 10}, true},          // gaps are allowed
        {{5, 0, 10}, false},      // not ascending
        {{0, 5, 5, 10}, false},   // an entry twice
        {{0, 3, 10}, false},      // an entry inside the previous instruction
        {{0, 5, 10, 17}, false},  // behind the image
        {{0, 5, 0x80000000u}, false},
        {{0, 11}, false},         // bytes the decoder refuses
        {{0, 14}, false},         // an instruction that runs out of the image
        {{}, false},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(codegen_ipl_fits(context, module, c.list.data(), c.list.size()), c.fits)
            << testing::PrintToString(c.list);
        testing::internal::GetCapturedStderr();
    }
}

// ---------------------------------------------------------------------------------------
// The block.

TEST_F(PredecodeTest, GapInTheListGetsAPlaceholderSoFallThroughRunsTheRightInstruction)
{
    // mov eax,1 / add eax,2 / add eax,4 / ret, with the second instruction not listed: the
    // record behind the first must stand for the second, not for the third.
    std::vector<uint8_t> code = {0xB8, 1, 0, 0, 0, 0x05, 2, 0, 0, 0, 0x05, 4, 0, 0, 0, 0xC3};
    module_context* module = code_module(code);
    uint32_t a = module->image_base;
    std::vector<uint32_t> list = {0, 10, 15};
    instruction_record* entry = codegen_predecode_list(context, module, list.data(), list.size());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry, codegen_find_instruction(context, a));
    // Layout: record(0), placeholder(5), record(10), record(15), end record(16).
    EXPECT_EQ(entry->next, entry + 1);
    EXPECT_EQ(entry[1].eip, a + 5);
    EXPECT_EQ(entry[1].operation, 0);
    EXPECT_EQ(codegen_find_instruction(context, a + 5), nullptr);
    EXPECT_EQ(entry + 2, codegen_find_instruction(context, a + 10));
    EXPECT_EQ(entry + 3, codegen_find_instruction(context, a + 15));
    EXPECT_EQ(entry[4].eip, a + 16);
    EXPECT_EQ(entry[4].next, &context->sentinel);
    EXPECT_EQ(codegen_find_instruction(context, a + 16), nullptr);
    EXPECT_EQ(run_eax(a), 7u);
    // Once the gap's instruction has its own record, the placeholder jumps there.
    ASSERT_NE(codegen_find_instruction(context, a + 5), nullptr);
    EXPECT_EQ(run_eax(a), 7u);
}

TEST_F(PredecodeTest, CallReturnsBehindItselfEvenWhereTheListHasAGap)
{
    // 0: call 0x10   5: inc eax (not listed)   6: ret   ...   0x10: mov eax, 10 / ret
    std::vector<uint8_t> code(0x16, 0xCC);
    code[0] = 0xE8;
    uint32_t rel = 0x10 - 5;
    std::memcpy(&code[1], &rel, 4);
    code[5] = 0x40;
    code[6] = 0xC3;
    const uint8_t callee[] = {0xB8, 10, 0, 0, 0, 0xC3};
    std::memcpy(&code[0x10], callee, sizeof callee);
    module_context* module = code_module(code);
    uint32_t a = module->image_base;
    std::vector<uint32_t> list = {0, 6, 0x10, 0x15};
    instruction_record* entry = codegen_predecode_list(context, module, list.data(), list.size());
    ASSERT_NE(entry, nullptr);
    // The call's direct target is the block record of the callee.
    EXPECT_EQ(entry->branch_target, codegen_find_instruction(context, a + 0x10));
    EXPECT_EQ(entry->next->eip, a + 5);
    EXPECT_EQ(run_eax(a), 11u);
}

TEST_F(PredecodeTest, BranchesInsideTheModuleLinkToTheBlockAndReplaceOlderRecords)
{
    // 0: mov ecx, 3   5: xor eax, eax   7: add eax, ecx   9: dec ecx   10: jnz 7   12: ret
    std::vector<uint8_t> code = {0xB9, 3, 0, 0, 0, 0x31, 0xC0, 0x01, 0xC8, 0x49, 0x75, 0xFB, 0xC3};
    module_context* module = code_module(code, 5);
    uint32_t a = module->image_base;
    // A record built on demand before the module is pre-translated is replaced.
    instruction_record* older = codegen_get_instruction(context, a + 7, nullptr);
    ASSERT_NE(older, nullptr);
    std::vector<uint32_t> list = {0, 5, 7, 9, 10, 12};
    instruction_record* entry = codegen_predecode_list(context, module, list.data(), list.size());
    // The result is the entry point's record (offset 5).
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->eip, a + 5);
    instruction_record* first = codegen_find_instruction(context, a);
    ASSERT_NE(first, nullptr);
    for (size_t i = 0; i < list.size(); ++i) {
        instruction_record* record = codegen_find_instruction(context, a + list[i]);
        EXPECT_EQ(record, first + i) << i;
        EXPECT_NE(record->handler, codegen_undefined_handler(context)) << i;
    }
    EXPECT_NE(codegen_find_instruction(context, a + 7), older);
    EXPECT_EQ(first[4].branch_target, first + 2);
    // Straight-line code: no placeholder in between, the end record last.
    EXPECT_EQ(first[5].next, first + 6);
    EXPECT_EQ(first[6].eip, a + 13);
    EXPECT_EQ(first[6].next, &context->sentinel);
    EXPECT_EQ(run_eax(a), 6u);
}

TEST_F(PredecodeTest, CachedListIsUsedWithoutDiscovery)
{
    std::vector<uint8_t> code = {0xB8, 1, 0, 0, 0, 0x05, 2, 0, 0, 0, 0x05, 4, 0, 0, 0, 0xC3};
    module_context* module = pe_module(code);
    uint32_t list[] = {0x1000, 0x100A, 0x100F};
    std::string path = path_of(u"HAND.DLL");
    ipl_identity id{};
    ASSERT_TRUE(codegen_ipl_identity(module, &id));
    ASSERT_EQ(codegen_write_ipl(path.c_str(), id, list, 3), 0);
    testing::internal::CaptureStderr();
    instruction_record* entry = codegen_predecode_module_in(context, module, cache.c_str());
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(entry, nullptr);
    const uint32_t start = module->image_base + 0x1000;
    EXPECT_EQ(log.find(DISCOVERY_LINE), std::string::npos) << log;
    EXPECT_EQ(entry[1].eip, start + 5); // the placeholder of the file's gap
    EXPECT_EQ(entry + 2, codegen_find_instruction(context, start + 10));
    EXPECT_EQ(run_eax(start), 7u);
}

// A deferred pre-translation (the loader's) builds only the entry point's unit at load;
// a function 6 KiB further on is built when the call first reaches it, and the code runs
// as with the whole block built.
TEST_F(PredecodeTest, DeferredUnitsAreBuiltWhenReached)
{
    std::vector<uint8_t> image = disasm_test::make_image({{0x1000, 0x2000, disasm_test::SCN_CODE}}, 0x1000, 0x3000);
    // mov eax, 1; call F; add eax, 4; ret ... F (at +0x1800): add eax, 2; ret
    const std::vector<uint8_t> main = {0xB8, 1, 0, 0, 0, 0xE8, 0xF6, 0x17, 0, 0, 0x83, 0xC0, 0x04, 0xC3};
    const std::vector<uint8_t> function = {0x83, 0xC0, 0x02, 0xC3};
    std::memcpy(image.data() + 0x1000, main.data(), main.size());
    std::memcpy(image.data() + 0x2800, function.data(), function.size());
    uint32_t address = place(image, 0);
    module_context* module = make_module(address, static_cast<uint32_t>(image.size()), 0x1000, u"FAR.DLL");
    const uint32_t start = module->image_base + 0x1000;
    const uint32_t far = module->image_base + 0x2800;
    ASSERT_NE(start >> CODEGEN_DEFERRED_UNIT_SHIFT, far >> CODEGEN_DEFERRED_UNIT_SHIFT);

    instruction_record* entry = codegen_predecode_module_in(context, module, nullptr, true);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry, codegen_find_instruction(context, start));
    EXPECT_EQ(codegen_find_instruction(context, far), nullptr);
    EXPECT_EQ(run_eax(start), 7u);
    instruction_record* reached = codegen_find_instruction(context, far);
    ASSERT_NE(reached, nullptr);
    EXPECT_NE(reached->operation, 0);
    EXPECT_EQ(run_eax(start), 7u);
}

// A call into a unit built later goes through an exit record until that unit is built;
// from then on it leads to the callee's record itself, and the callee, though its unit's
// code reaches it by falling through, starts a line of its own.
TEST_F(PredecodeTest, BranchIntoALaterUnitLeadsStraightToALineThere)
{
    std::vector<uint8_t> image = disasm_test::make_image({{0x1000, 0x2000, disasm_test::SCN_CODE}}, 0x1000, 0x3000);
    // mov eax, 1; call G; call F; add eax, 4; ret ... G (at +0x17F0): add eax, 8; F: add eax, 2; add eax, 16; ret
    const std::vector<uint8_t> main = {0xB8, 1, 0, 0, 0, 0xE8, 0xE6, 0x17, 0, 0, 0xE8, 0xE4, 0x17, 0, 0, 0x83, 0xC0, 0x04, 0xC3};
    const std::vector<uint8_t> function = {0x83, 0xC0, 0x08, 0x83, 0xC0, 0x02, 0x83, 0xC0, 0x10, 0xC3};
    std::memcpy(image.data() + 0x1000, main.data(), main.size());
    std::memcpy(image.data() + 0x27F0, function.data(), function.size());
    uint32_t address = place(image, 0);
    module_context* module = make_module(address, static_cast<uint32_t>(image.size()), 0x1000, u"FAR.DLL");
    const uint32_t start = module->image_base + 0x1000;
    const uint32_t far = module->image_base + 0x27F3;

    instruction_record* entry = codegen_predecode_module_in(context, module, nullptr, true);
    ASSERT_NE(entry, nullptr);
    instruction_record* call_f = codegen_find_instruction(context, start + 10);
    ASSERT_NE(call_f, nullptr);
    EXPECT_EQ(run_eax(start), 1u + 8 + 2 + 16 + 2 + 16 + 4);
    instruction_record* callee = codegen_find_instruction(context, far);
    ASSERT_NE(callee, nullptr);
    EXPECT_EQ(call_f->branch_target, callee);
    EXPECT_NE(codegen_copied_from(callee->handler), nullptr);
    EXPECT_EQ(run_eax(start), 1u + 8 + 2 + 16 + 2 + 16 + 4);
}

// The loader's pre-translation of a module without a list: the entry point is translated
// at once and discovery runs beside the program, over the image as loaded. Its list goes
// to the cache file and becomes deferred units at the next translation; a unit is built
// from the bytes as they are when it is reached (here F, changed after the load, which
// also retires F's translation made on demand).
TEST_F(PredecodeTest, DiscoveryBesideTheProgramDoesNotHoldUpTheEntryPoint)
{
    std::vector<uint8_t> image = disasm_test::make_image({{0x1000, 0x2000, disasm_test::SCN_CODE}}, 0x1000, 0x3000);
    // mov eax, 1; call F; add eax, 4; ret ... F (at +0x2800): add eax, 2; ret
    const std::vector<uint8_t> main = {0xB8, 1, 0, 0, 0, 0xE8, 0xF6, 0x17, 0, 0, 0x83, 0xC0, 0x04, 0xC3};
    const std::vector<uint8_t> function = {0x83, 0xC0, 0x02, 0xC3};
    std::memcpy(image.data() + 0x1000, main.data(), main.size());
    std::memcpy(image.data() + 0x2800, function.data(), function.size());
    uint32_t address = place(image, 0);
    module_context* module = make_module(address, static_cast<uint32_t>(image.size()), 0x1000, u"BESIDE.DLL");
    const uint32_t start = module->image_base + 0x1000;
    const uint32_t far = module->image_base + 0x2800;
    std::vector<uint32_t> found;
    {
        uint32_t* list = nullptr;
        const int32_t count =
            disasm_image(module_get_image(module), module_get_image_size(module), nullptr, &list, false);
        ASSERT_GT(count, 0);
        found.assign(list, list + count);
        ruk::libc::free(list);
    }

    instruction_record* entry = codegen_predecode_module_in(context, module, cache.c_str(), true, true);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry, codegen_find_instruction(context, start));
    // On a loaded machine discovery of this small image may end before the entry point's
    // translation does, which then takes its list at once.
    const bool taken_at_entry = !context->deferred_units.empty();
    // F becomes add eax, 3 after the load.
    base[far + 2] = 3;
    codegen_wait_discovery(context);
    EXPECT_EQ(file_list(path_of(u"BESIDE.DLL")), found);
    if (!taken_at_entry) {
        EXPECT_TRUE(context->discovery_ready.load());
        EXPECT_TRUE(context->deferred_units.empty());
    }
    EXPECT_EQ(run_eax(start), 8u);
    // The list was taken at the first translation after it was done, and F's unit built
    // from it when the call reached F again.
    EXPECT_FALSE(context->discovery_ready.load());
    EXPECT_EQ(context->deferred_units.count(far >> CODEGEN_DEFERRED_UNIT_SHIFT), 0u);
    EXPECT_EQ(run_eax(start), 8u);
}

// The loader's pre-translation of a module with a cached list of its build: the list's
// units are deferred at once and the whole list is checked beside the program. A list
// that does not fit (each entry moved into an instruction) is discovered again there and
// rewritten, and the new list's units replace the deferred ones.
TEST_F(PredecodeTest, CachedListIsDeferredAtOnceAndCheckedBeside)
{
    std::vector<uint8_t> image = disasm_test::make_image({{0x1000, 0x2000, disasm_test::SCN_CODE}}, 0x1000, 0x3000);
    // mov eax, 1; call F; add eax, 4; ret ... F (at +0x2800): add eax, 2; ret
    const std::vector<uint8_t> main = {0xB8, 1, 0, 0, 0, 0xE8, 0xF6, 0x17, 0, 0, 0x83, 0xC0, 0x04, 0xC3};
    const std::vector<uint8_t> function = {0x83, 0xC0, 0x02, 0xC3};
    std::memcpy(image.data() + 0x1000, main.data(), main.size());
    std::memcpy(image.data() + 0x2800, function.data(), function.size());
    const std::vector<uint32_t> good = {0x1000, 0x1005, 0x100A, 0x100D, 0x2800, 0x2803};
    std::vector<uint32_t> shifted;
    for (uint32_t offset : good) {
        shifted.push_back(offset + 1);
    }
    const std::vector<uint32_t>* lists[] = {&good, &shifted};
    for (const std::vector<uint32_t>* cached : lists) {
        SCOPED_TRACE(cached == &good ? "good" : "shifted");
        uint32_t address = place(image, 0);
        module_context* module = make_module(address, static_cast<uint32_t>(image.size()), 0x1000, u"CHECKED.DLL");
        const uint32_t far = module->image_base + 0x2800;
        const std::string path = path_of(u"CHECKED.DLL");
        ipl_identity id{};
        ASSERT_TRUE(codegen_ipl_identity(module, &id));
        ASSERT_EQ(codegen_write_ipl(path.c_str(), id, cached->data(), cached->size()), 0);
        testing::internal::CaptureStderr();
        instruction_record* entry = codegen_predecode_module_in(context, module, cache.c_str(), true, true);
        ASSERT_NE(entry, nullptr);
        const auto deferred = context->deferred_units.find(far >> CODEGEN_DEFERRED_UNIT_SHIFT);
        ASSERT_NE(deferred, context->deferred_units.end());
        EXPECT_EQ(deferred->second.addresses.front(), module->image_base + (*cached)[4]);
        codegen_wait_discovery(context);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(file_list(path), good);
        EXPECT_EQ(log.find("does not fit") != std::string::npos, cached == &shifted) << log;
        EXPECT_EQ(run_eax(module->image_base + 0x1000), 7u);
    }
}

TEST_F(PredecodeTest, UndecodableListedEntryIsNoError)
{
    // Discovery may list bytes that the translator's decoder refuses (here 0F AE C0 behind
    // a RET, never reached): that is logged at debug level only.
    module_context* module = pe_module({0xB8, 1, 0, 0, 0, 0xC3, 0x0F, 0xAE, 0xC0, 0xC3});
    std::vector<uint32_t> found;
    {
        uint32_t* list = nullptr;
        const int32_t count =
            disasm_image(module_get_image(module), module_get_image_size(module), nullptr, &list, false);
        ASSERT_GT(count, 0);
        found.assign(list, list + count);
        ruk::libc::free(list);
    }
    ASSERT_TRUE(std::binary_search(found.begin(), found.end(), 0x1006u));
    testing::internal::CaptureStderr();
    instruction_record* entry = codegen_predecode_module_in(context, module, nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(log.find("D/vm"), std::string::npos);
    EXPECT_NE(log.find("failed to build an IR @ "), std::string::npos);
    EXPECT_EQ(log.find("E/vm"), std::string::npos) << log;
    EXPECT_EQ(run_eax(module->image_base + 0x1000), 1u);
}

// ---------------------------------------------------------------------------------------
// Guest programs built by MinGW.

struct loaded_program {
    uint32_t image_base = 0;
    uint32_t image_size = 0;
    uint32_t entry = 0;
};

class PredecodeProgramTest : public PredecodeTest, public testing::WithParamInterface<const char*> {
protected:
    std::string program() const
    {
        return PONDLE_BINARY_DIR "/tests/guest/predecode_" + std::string(GetParam()) + ".exe";
    }
    std::u16string module_name() const
    {
        std::u16string name = u"PREDECODE_";
        for (const char* c = GetParam(); *c != 0; ++c) {
            name += static_cast<char16_t>(*c);
        }
        return name + u".EXE";
    }
    std::string ipl() { return path_of(module_name().c_str()); }

    // A fresh process with the program mapped, as a module of its own.
    module_context* load_program(loaded_program* info)
    {
        module_context* module = load_module(program(), u"predecode", "predecode.exe", module_name().c_str());
        if (module == nullptr) {
            return nullptr;
        }
        info->image_base = module->image_base;
        info->image_size = module->image_size;
        info->entry = module->image_base + module->entry_point;
        return module;
    }

    // Pre-translates the module (the log lines collected) and runs the program; its output.
    std::string predecode_and_run(module_context* module, std::string* log, instruction_record** entry_record)
    {
        testing::internal::CaptureStderr();
        instruction_record* entry = codegen_predecode_module_in(context, module, cache.c_str());
        *log = testing::internal::GetCapturedStderr();
        if (entry_record != nullptr) {
            *entry_record = entry;
        }
        g_stdout.clear();
        g_exited = false;
        g_exit_code = 99;
        call(module_get_entry_point(module));
        EXPECT_TRUE(g_exited);
        EXPECT_EQ(g_exit_code, 0u);
        return g_stdout;
    }

    static std::string expected_output()
    {
        g_stdout.clear();
        native::predecode_checks(native_emit);
        return g_stdout;
    }
};

TEST_P(PredecodeProgramTest, FirstLoadDiscoversAndWritesTheListTheSecondReadsIt)
{
    std::string expected = expected_output();
    ASSERT_NE(expected.find("collatz=441"), std::string::npos);
    loaded_program info;
    module_context* module = load_program(&info);
    ASSERT_NE(module, nullptr);
    std::string log;
    instruction_record* entry = nullptr;
    EXPECT_EQ(predecode_and_run(module, &log, &entry), expected);
    EXPECT_NE(log.find(DISCOVERY_LINE), std::string::npos);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry, codegen_find_instruction(context, info.entry));
    EXPECT_EQ(entry->next->eip, info.entry + entry->length);

    std::vector<uint32_t> list = file_list(ipl());
    ASSERT_GT(list.size(), 100u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_TRUE(std::binary_search(list.begin(), list.end(), info.entry - info.image_base));
    EXPECT_LT(list.back(), info.image_size);
    auto written = std::filesystem::last_write_time(ipl());

    // A later run of the app: a fresh process reads the list and runs no discovery.
    module = load_program(&info);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(predecode_and_run(module, &log, &entry), expected);
    EXPECT_EQ(log.find(DISCOVERY_LINE), std::string::npos) << log.substr(0, 2000);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(file_list(ipl()), list);
    EXPECT_EQ(std::filesystem::last_write_time(ipl()), written);
    // Every listed instruction still has its block record after the run.
    instruction_record* first = codegen_find_instruction(context, info.image_base + list[0]);
    instruction_record* last = codegen_find_instruction(context, info.image_base + list.back());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    for (uint32_t offset : list) {
        instruction_record* record = codegen_find_instruction(context, info.image_base + offset);
        ASSERT_TRUE(record >= first && record <= last) << std::hex << offset;
        EXPECT_EQ(record->next->eip, record->eip + record->length) << std::hex << offset;
    }
}

// The list in the cache is taken as it is (made here from objdump's disassembly, so this
// needs no discovery): with every third instruction left out, the block gets a
// placeholder at each gap and the program still runs right.
TEST_P(PredecodeProgramTest, ListInTheCacheIsTakenAsItIsEvenWithGaps)
{
    std::string expected = expected_output();
    loaded_program info;
    module_context* module = load_program(&info);
    ASSERT_NE(module, nullptr);
    std::set<uint32_t> starts;
    std::set<uint32_t> filler;
    if (!objdump_starts(program(), info.image_base, &starts, &filler)) {
        GTEST_SKIP() << "i686-w64-mingw32-objdump is not installed";
    }
    std::vector<uint32_t> thinned;
    size_t i = 0;
    for (uint32_t start : starts) {
        if (filler.count(start) == 0 && (i++ % 3 != 1 || start + info.image_base == info.entry)) {
            thinned.push_back(start);
        }
    }
    ASSERT_GT(thinned.size(), 100u);
    ipl_identity id{};
    ASSERT_TRUE(codegen_ipl_identity(module, &id));
    ASSERT_EQ(codegen_write_ipl(ipl().c_str(), id, thinned.data(), thinned.size()), 0);
    std::string log;
    instruction_record* entry = nullptr;
    EXPECT_EQ(predecode_and_run(module, &log, &entry), expected);
    EXPECT_EQ(log.find(DISCOVERY_LINE), std::string::npos);
    EXPECT_EQ(file_list(ipl()), thinned);
    ASSERT_NE(entry, nullptr) << log.substr(0, 3000);
    EXPECT_EQ(entry, codegen_find_instruction(context, info.entry));
    size_t placeholders = 0;
    for (size_t k = 0; k < thinned.size(); ++k) {
        instruction_record* record = codegen_find_instruction(context, info.image_base + thinned[k]);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->next->eip, record->eip + record->length);
        placeholders += k + 1 < thinned.size() && record->next->eip != info.image_base + thinned[k + 1] ? 1 : 0;
    }
    EXPECT_GT(placeholders, thinned.size() / 4);
}

TEST_P(PredecodeProgramTest, DamagedOrStaleListIsRebuilt)
{
    std::string expected = expected_output();
    loaded_program info;
    module_context* module = load_program(&info);
    ASSERT_NE(module, nullptr);
    std::string log;
    predecode_and_run(module, &log, nullptr);
    std::vector<uint32_t> good = file_list(ipl());
    ASSERT_GT(good.size(), 100u);

    ipl_identity id{};
    ASSERT_TRUE(codegen_ipl_identity(module, &id));
    ASSERT_EQ(file_bytes(ipl()), ipl_bytes(id, good));

    std::vector<uint32_t> descending(good.rbegin(), good.rend());
    std::vector<uint32_t> outside = good;
    outside.push_back(info.image_size + 0x100);
    // Another module's list: instruction starts moved into the middle of instructions.
    std::vector<uint32_t> shifted;
    for (uint32_t offset : good) {
        shifted.push_back(offset + 1);
    }
    // A list of another build whose entries still decode here: only the header tells.
    std::vector<uint32_t> thinned;
    for (size_t i = 0; i < good.size(); i += 2) {
        thinned.push_back(good[i]);
    }
    ipl_identity other_time = id;
    other_time.time_stamp ^= 1;
    ipl_identity other_code = id;
    other_code.code_checksum ^= 1;
    ipl_identity other_size = id;
    other_size.image_size += 0x1000;
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"three bytes", {0x10, 0x20, 0x30}},
        {"empty", {}},
        {"headerless list of an older build", words_bytes(good)},
        {"descending", ipl_bytes(id, descending)},
        {"outside the image", ipl_bytes(id, outside)},
        {"shifted", ipl_bytes(id, shifted)},
        {"another time stamp", ipl_bytes(other_time, thinned)},
        {"other code bytes", ipl_bytes(other_code, thinned)},
        {"another image size", ipl_bytes(other_size, thinned)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(ipl(), c.bytes.data(), c.bytes.size());
        module = load_program(&info);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(predecode_and_run(module, &log, nullptr), expected);
        EXPECT_NE(log.find(DISCOVERY_LINE), std::string::npos);
        EXPECT_NE(log.find("does not fit"), std::string::npos);
        EXPECT_EQ(file_bytes(ipl()), ipl_bytes(id, good));
    }
    // The same list with the header of this build is used as it is.
    write_bytes(ipl(), ipl_bytes(id, thinned).data(), ipl_bytes(id, thinned).size());
    module = load_program(&info);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(predecode_and_run(module, &log, nullptr), expected);
    EXPECT_EQ(log.find(DISCOVERY_LINE), std::string::npos);
    EXPECT_EQ(file_list(ipl()), thinned);
}

// The instruction starts that discovery lists inside .text, against objdump's linear
// disassembly of the same file (MinGW puts jump tables in .rdata, so the linear sweep is
// right for these programs).
TEST_P(PredecodeProgramTest, DiscoveredStartsAgreeWithObjdump)
{
    loaded_program info;
    module_context* module = load_program(&info);
    ASSERT_NE(module, nullptr);
    std::set<uint32_t> starts;
    std::set<uint32_t> filler;
    if (!objdump_starts(program(), info.image_base, &starts, &filler)) {
        GTEST_SKIP() << "i686-w64-mingw32-objdump is not installed";
    }
    std::string log;
    predecode_and_run(module, &log, nullptr);
    std::vector<uint32_t> list = file_list(ipl());
    uint32_t text_begin = *starts.begin();
    uint32_t text_end = *starts.rbegin();
    size_t code_starts = 0;
    size_t found = 0;
    std::string missing;
    for (uint32_t start : starts) {
        if (filler.count(start) == 0) {
            ++code_starts;
            if (std::binary_search(list.begin(), list.end(), start)) {
                ++found;
            } else {
                char text[16];
                std::snprintf(text, sizeof text, " 0x%x", start + info.image_base);
                missing += text;
            }
        }
    }
    size_t listed = 0;
    size_t misplaced = 0;
    for (uint32_t offset : list) {
        if (offset >= text_begin && offset <= text_end) {
            ++listed;
            misplaced += starts.count(offset) == 0 ? 1 : 0;
        }
    }
    // Every instruction of real code is found, and nothing is listed inside an instruction.
    EXPECT_EQ(found, code_starts) << "of " << starts.size() << " objdump starts; missing:" << missing;
    EXPECT_EQ(misplaced, 0u) << "of " << listed << " listed in .text";
}

INSTANTIATE_TEST_SUITE_P(Levels, PredecodeProgramTest, testing::Values("O0", "O2"));

} // namespace
