// Static code discovery as a whole: the driver on small hand-made images, on MinGW-built
// guest programs checked against objdump, and its cost on a large code section.
#include "disasm_test_support.h"

#include "platform/libc.h"
#include "vm/codegen/disasm/disasm.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

using namespace ruk::vm;
using namespace disasm_test;

namespace {

std::vector<uint32_t> discover(const std::vector<uint8_t>& image, bool reachable_only, int32_t* count_out = nullptr)
{
    uint32_t* list = nullptr;
    const int32_t count =
        disasm_image(image.data(), static_cast<uint32_t>(image.size()), u"test.dll", &list, reachable_only);
    if (count_out != nullptr) {
        *count_out = count;
    }
    std::vector<uint32_t> result;
    if (count > 0) {
        EXPECT_NE(nullptr, list);
        result.assign(list, list + count);
        ruk::libc::free(list);
    } else {
        EXPECT_EQ(nullptr, list);
    }
    return result;
}

bool strictly_ascending(const std::vector<uint32_t>& list)
{
    return std::adjacent_find(list.begin(), list.end(), [](uint32_t a, uint32_t b) { return a >= b; }) == list.end();
}

bool contains(const std::vector<uint32_t>& list, uint32_t value)
{
    return std::binary_search(list.begin(), list.end(), value);
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

uint32_t get_u32(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Places a PE file as the loader does: headers at 0, each section at its VirtualAddress.
std::vector<uint8_t> map_pe(const std::vector<uint8_t>& file)
{
    const uint32_t nt = get_u32(file, 0x3C);
    const uint32_t size = get_u32(file, nt + 0x50);
    const uint32_t headers = get_u32(file, nt + 0x54);
    const uint16_t sections = static_cast<uint16_t>(get_u32(file, nt + 6));
    std::vector<uint8_t> image(size, 0);
    std::memcpy(image.data(), file.data(), std::min<size_t>(headers, file.size()));
    for (uint32_t i = 0; i < sections; ++i) {
        const size_t header = nt + 248 + 40 * i;
        const uint32_t rva = get_u32(file, header + 0xC);
        const uint32_t raw_size = get_u32(file, header + 0x10);
        const uint32_t raw = get_u32(file, header + 0x14);
        const uint32_t virtual_size = get_u32(file, header + 8);
        const size_t count = std::min<size_t>({raw_size, virtual_size != 0 ? virtual_size : raw_size, size - rva});
        if (raw != 0 && raw + count <= file.size()) {
            std::memcpy(image.data() + rva, file.data() + raw, count);
        }
    }
    return image;
}

// Whether the log has a line of `level` that ends in `message`.
bool logged_at(const std::string& log, char level, const std::string& message)
{
    const size_t at = log.find("] " + message + "\n");
    if (at == std::string::npos) {
        return false;
    }
    const size_t line = log.rfind('\n', at);
    return log.find(std::string("> ") + level + "/", line == std::string::npos ? 0 : line) < at;
}

// `placed` bytes of an image that end where an inaccessible page begins, as the loader's
// image may end at the end of committed memory: a read past them faults.
class guarded_image {
public:
    guarded_image(const std::vector<uint8_t>& bytes, uint32_t placed)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t room = (placed + page - 1) / page * page;
        size_ = room + page;
        void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            return;
        }
        base_ = static_cast<uint8_t*>(memory);
        mprotect(base_ + room, page, PROT_NONE);
        data_ = base_ + room - placed;
        std::memcpy(data_, bytes.data(), std::min<size_t>(placed, bytes.size()));
    }
    ~guarded_image()
    {
        if (base_ != nullptr) {
            munmap(base_, size_);
        }
    }
    guarded_image(const guarded_image&) = delete;
    guarded_image& operator=(const guarded_image&) = delete;

    const uint8_t* data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

std::string guest_program(const char* name)
{
    return std::string(PONDLE_BINARY_DIR) + "/tests/guest/" + name;
}

} // namespace

TEST(DisasmImage, NoExecutableSectionYieldsNoList)
{
    std::vector<uint8_t> image = make_image({{0x1000, 0x100, SCN_DATA}}, 0x1000);
    std::memset(image.data() + 0x1000, 0x90, 0x100);
    image[0x10FF] = 0xC3;
    int32_t count = -1;
    EXPECT_TRUE(discover(image, false, &count).empty());
    EXPECT_EQ(0, count);
}

TEST(DisasmImage, BrokenGeometryYieldsNoList)
{
    std::vector<uint8_t> good = code_image({0xC3});
    std::vector<uint8_t> bad_offset = good;
    put_u32(bad_offset, 0x3C, 0x7FFFFFF0);
    std::vector<uint8_t> bad_signature = good;
    bad_signature[NT] = 'X';
    std::vector<uint8_t> small_image = good;
    put_u16(small_image, NT + 6, 1000); // a section table far past SizeOfImage
    std::vector<uint8_t> odd_optional = good;
    put_u16(odd_optional, NT + 0x14, 0xD0); // shorter than the fields read
    for (const auto* image : {&bad_offset, &bad_signature, &small_image, &odd_optional}) {
        testing::internal::CaptureStderr();
        int32_t count = -1;
        EXPECT_TRUE(discover(*image, false, &count).empty());
        EXPECT_EQ(0, count);
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("failed to set up code discovery"));
    }
    // A section larger than the image is cut at its end.
    std::vector<uint8_t> huge_section = good;
    put_u32(huge_section, NT + 248 + 8, 0x7FFFFFFF);
    put_u32(huge_section, NT + 248 + 0x10, 0x7FFFFFFF);
    const std::vector<uint32_t> list = discover(huge_section, false);
    EXPECT_TRUE(contains(list, CODE_RVA));
    EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](uint32_t o) { return o < 0x4000; }));
}

TEST(DisasmImage, HeadersAreReadOnlyInsideThePlacedBytes)
{
    // Headers that lie, or lie partly, past the bytes the loader placed are refused
    // before they are read; a SizeOfImage larger than those bytes is cut to them.
    std::vector<uint8_t> good = code_image({0x31, 0xC0, 0xC3});
    std::vector<uint8_t> near_end = good;
    put_u32(near_end, 0x3C, 0x1F0); // the NT headers would start 16 bytes before the end
    const struct {
        const char* label;
        const std::vector<uint8_t>* image;
        uint32_t placed;
        const char* refusal; // nullptr: usable
    } cases[] = {
        {"e_lfanew near the end", &near_end, 0x200, "invalid NT header offset 0x000001f0"},
        {"headers cut short", &good, 0x100, "invalid NT header offset 0x00000040"},
        {"less than a DOS header", &good, 0x20, "image of 0x00000020 bytes is too small for its headers"},
        {"SizeOfImage past the placed bytes", &good, 0x1080, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        guarded_image image(*c.image, c.placed);
        ASSERT_NE(nullptr, image.data());
        uint32_t* list = nullptr;
        testing::internal::CaptureStderr();
        const int32_t count = disasm_image(image.data(), c.placed, u"guarded.dll", &list, false);
        uint64_t sum = 0;
        const bool summed = disasm_code_checksum(image.data(), c.placed, &sum);
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.refusal != nullptr) {
            EXPECT_EQ(0, count);
            EXPECT_EQ(nullptr, list);
            EXPECT_FALSE(summed);
            EXPECT_TRUE(logged_at(log, 'E', c.refusal)) << log;
            EXPECT_TRUE(logged_at(log, 'E', "failed to set up code discovery of \"guarded.dll\"")) << log;
            continue;
        }
        ASSERT_GT(count, 0) << log;
        EXPECT_TRUE(summed);
        EXPECT_EQ(CODE_RVA, list[0]);
        EXPECT_LT(list[count - 1], c.placed);
        ruk::libc::free(list);
    }
}

TEST(DisasmImage, BytesWithoutRawDataAreNotCode)
{
    // A packer's layout: an executable section the file gives no bytes (zero-filled at
    // load, written at run time) and a section whose raw data ends before its VirtualSize.
    // Their zeros would decode as ADD [EAX], AL; none of them is listed, not even from an
    // entry point that lies there, and nothing is reported.
    constexpr uint32_t EMPTY = 0x1000, CODE = 0x2000;
    const std::vector<uint8_t> code = {0x31, 0xC0, 0x40, 0xC3}; // XOR EAX, EAX; INC EAX; RET
    struct raw_case {
        const char* name;
        std::vector<section_layout> sections;
        uint32_t entry;
        bool no_file_offset; // the first section's PointerToRawData is 0
        uint32_t code_end;   // nothing listed from here up to the second section
    };
    const std::vector<raw_case> cases = {
        {"zero-filled section", {{EMPTY, 0x1000, SCN_CODE, 0}, {CODE, 0x100, SCN_CODE}}, CODE, false, EMPTY},
        {"entry point in a zero-filled section", {{EMPTY, 0x1000, SCN_CODE, 0}, {CODE, 0x100, SCN_CODE}}, EMPTY,
         false, EMPTY},
        {"raw size without a file offset", {{EMPTY, 0x1000, SCN_CODE, 0x200}, {CODE, 0x100, SCN_CODE}}, CODE, true,
         EMPTY},
        {"uninitialised tail", {{EMPTY, 0x1000, SCN_CODE, 0x10}, {CODE, 0x100, SCN_CODE}}, EMPTY, false,
         EMPTY + 0x10},
    };
    for (const raw_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = make_image(c.sections, c.entry);
        put_bytes(image, EMPTY, code);
        std::memset(image.data() + EMPTY + code.size(), 0x90, 0x10 - code.size());
        put_bytes(image, CODE, code);
        std::memset(image.data() + CODE + code.size(), 0x90, 0x100 - code.size());
        if (c.no_file_offset) {
            put_u32(image, NT + 248 + 0x14, 0);
        }
        if (c.code_end == EMPTY) {
            std::memset(image.data() + EMPTY, 0, 0x1000); // as the loader leaves it
        }
        for (bool reachable_only : {false, true}) {
            testing::internal::CaptureStderr();
            const std::vector<uint32_t> list = discover(image, reachable_only);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(std::string::npos, log.find("BUG !!!")) << log;
            EXPECT_EQ(list.end(), std::find_if(list.begin(), list.end(),
                                               [&](uint32_t o) { return o >= c.code_end && o < CODE; }))
                << reachable_only;
            if (c.entry == EMPTY && c.code_end != EMPTY) {
                EXPECT_EQ((std::vector<uint32_t>{EMPTY, EMPTY + 2, EMPTY + 3}),
                          std::vector<uint32_t>(list.begin(), list.begin() + std::min<size_t>(3, list.size())));
            }
        }
        // The section with raw data is searched as before.
        EXPECT_TRUE(contains(discover(image, false), CODE + 3));
    }
    // The packer's last jump, into the section it has filled by then: the jump is code
    // (even as the last bytes the file gives its section), its target is not yet.
    for (const section_layout& stub : {section_layout{CODE, 0x100, SCN_CODE}, section_layout{CODE, 0x100, SCN_CODE, 5}}) {
        std::vector<uint8_t> image = make_image({{EMPTY, 0x1000, SCN_CODE, 0}, stub}, CODE);
        put_bytes(image, CODE, {0xE9});
        put_u32(image, CODE + 1, EMPTY - (CODE + 5));
        for (bool reachable_only : {false, true}) {
            testing::internal::CaptureStderr();
            const std::vector<uint32_t> list = discover(image, reachable_only);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(std::string::npos, log.find("BUG !!!")) << log;
            EXPECT_TRUE(contains(list, CODE)) << stub.raw_size;
            EXPECT_TRUE(list.empty() || list.front() >= CODE) << stub.raw_size;
        }
    }
}

TEST(DisasmImage, RawDataAtAnUnalignedPointerIsSearchedToItsLastByte)
{
    // PointerToRawData lies 0x10 past a multiple of 0x200: the loader maps SizeOfRawData
    // + 0x10 bytes from the rounded offset, here 0x90, and discovery searches and sums
    // the same bytes. The JMP at the entry point leads to a RET in the last 0x10 of them.
    std::vector<uint8_t> image = make_image({{CODE_RVA, 0x100, SCN_CODE, 0x80}, {0x2000, 0x100, SCN_DATA}}, CODE_RVA);
    put_u32(image, NT + 248 + 0x14, 0x1010);
    put_bytes(image, CODE_RVA, {0xE9, 0x83, 0x00, 0x00, 0x00}); // JMP 0x1088
    image[0x1088] = 0xC3;
    const std::vector<uint32_t> list = discover(image, false);
    EXPECT_TRUE(contains(list, 0x1088));
    EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](uint32_t o) { return o < 0x1090; }));
    uint64_t sum = 0;
    ASSERT_TRUE(disasm_code_checksum(image.data(), static_cast<uint32_t>(image.size()), &sum));
    for (const uint32_t offset : {0x108Fu, 0x1090u}) {
        std::vector<uint8_t> changed = image;
        changed[offset] ^= 0x01;
        uint64_t other = sum;
        ASSERT_TRUE(disasm_code_checksum(changed.data(), static_cast<uint32_t>(changed.size()), &other));
        EXPECT_EQ(offset < 0x1090, other != sum) << std::hex << offset;
    }
}

TEST(DisasmImage, CodeChecksumCoversTheCodeBytesOnly)
{
    // The code section's raw data ends at 0x1080; the data section and the uninitialised
    // tail do not count.
    std::vector<uint8_t> image = make_image({{CODE_RVA, 0x100, SCN_CODE, 0x80}, {0x2000, 0x100, SCN_DATA}}, CODE_RVA);
    put_bytes(image, CODE_RVA, {0x31, 0xC0, 0xC3});
    uint64_t sum = 0;
    ASSERT_TRUE(disasm_code_checksum(image.data(), static_cast<uint32_t>(image.size()), &sum));
    struct change {
        uint32_t offset;
        bool counts;
    };
    for (const change c : {change{CODE_RVA, true}, change{CODE_RVA + 0x7F, true}, change{CODE_RVA + 0x80, false},
                           change{0x2000, false}}) {
        std::vector<uint8_t> changed = image;
        changed[c.offset] ^= 0x01;
        uint64_t other = sum;
        ASSERT_TRUE(disasm_code_checksum(changed.data(), static_cast<uint32_t>(changed.size()), &other));
        EXPECT_EQ(c.counts, other != sum) << std::hex << c.offset;
    }
    // The same bytes in a section that moved give another sum.
    std::vector<uint8_t> moved = make_image({{CODE_RVA, 0x100, SCN_CODE, 0x40}, {0x2000, 0x100, SCN_DATA}}, CODE_RVA);
    put_bytes(moved, CODE_RVA, {0x31, 0xC0, 0xC3});
    uint64_t shorter = sum;
    ASSERT_TRUE(disasm_code_checksum(moved.data(), static_cast<uint32_t>(moved.size()), &shorter));
    EXPECT_NE(sum, shorter);
    std::vector<uint8_t> broken = image;
    broken[NT] = 'X';
    uint64_t untouched = 7;
    EXPECT_FALSE(disasm_code_checksum(broken.data(), static_cast<uint32_t>(broken.size()), &untouched));
    EXPECT_EQ(7u, untouched);
}

TEST(DisasmImage, TheSectionTableIsWhereTheDeclaredOptionalHeaderEnds)
{
    // A packer's 328-byte optional header: the table moves behind it, and junk lies where a
    // 224-byte header would have put it.
    std::vector<uint8_t> image = code_image({0xC3});
    const uint32_t table = NT + 248;
    const uint32_t moved = NT + 24 + 328;
    std::memmove(image.data() + moved, image.data() + table, 2 * 40);
    std::memset(image.data() + table, 0xEE, moved - table);
    put_u16(image, NT + 0x14, 328);
    const std::vector<uint32_t> list = discover(image, false);
    EXPECT_TRUE(contains(list, CODE_RVA));
}

TEST(DisasmImage, ReachableOnlyReturnsTheCodeFromEntryAndExports)
{
    // 0x1000: CALL 0x1010; RET. 0x1010: MOV EAX, 1; RET. 0x1040 (exported): XOR EAX, EAX; RET.
    // 0x1080: an unreached function.
    std::vector<uint8_t> image = code_image({0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3});
    put_bytes(image, 0x1010, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});
    put_bytes(image, 0x1040, {0x31, 0xC0, 0xC3});
    put_bytes(image, 0x1080, {0x55, 0x8B, 0xEC, 0x5D, 0xC3});
    // Export directory at 0x2000 with two functions: 0x1040 and 0 (an empty slot).
    put_u32(image, NT + 0x78, 0x2000);
    put_u32(image, NT + 0x7C, 0x40);
    put_u32(image, 0x2000 + 0x14, 2);
    put_u32(image, 0x2000 + 0x1C, 0x2040);
    put_u32(image, 0x2040, 0x1040);
    put_u32(image, 0x2044, 0);

    const std::vector<uint32_t> reachable = discover(image, true);
    EXPECT_EQ((std::vector<uint32_t>{0x1000, 0x1005, 0x1010, 0x1015, 0x1040, 0x1042}), reachable);

    // The full mode settles the rest too: the unreached function is code, the NOP run
    // behind the returns is not counted as separate unreached starts inside instructions.
    const std::vector<uint32_t> full = discover(image, false);
    EXPECT_TRUE(strictly_ascending(full));
    for (uint32_t offset : reachable) {
        EXPECT_TRUE(contains(full, offset)) << std::hex << offset;
    }
    for (uint32_t offset : {0x1080u, 0x1081u, 0x1083u, 0x1084u}) {
        EXPECT_TRUE(contains(full, offset)) << std::hex << offset;
    }
    EXPECT_FALSE(contains(full, 0x1001));
    EXPECT_FALSE(contains(full, 0x1082));
}

TEST(DisasmImage, WithoutExportDirectoryAnExportIsNotFollowed)
{
    std::vector<uint8_t> image = code_image({0xC3});
    put_bytes(image, 0x1040, {0x31, 0xC0, 0xC3});
    put_u32(image, 0x2000 + 0x14, 1);
    put_u32(image, 0x2000 + 0x1C, 0x2040);
    put_u32(image, 0x2040, 0x1040);
    EXPECT_EQ((std::vector<uint32_t>{0x1000}), discover(image, true));
}

TEST(DisasmImage, UndecodableEntryPointIsReported)
{
    // The entry point holds HLT: a warning that names the image, no inconsistency of
    // discovery's own; a function behind it is still found by the later passes.
    std::vector<uint8_t> image = code_image({0xF4});
    put_bytes(image, 0x1010, {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0, 0x8B, 0xE5, 0x5D, 0xC3});
    testing::internal::CaptureStderr();
    const std::vector<uint32_t> full = discover(image, false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("Fixing codes from the entry point (0x00001000) ..."));
    EXPECT_TRUE(logged_at(log, 'W', "entry point 0x00001000 of \"test.dll\" is no instruction")) << log;
    EXPECT_EQ(std::string::npos, log.find("BUG")) << log;
    EXPECT_FALSE(contains(full, 0x1000));
    EXPECT_TRUE(contains(full, 0x1010));
    EXPECT_TRUE(contains(full, 0x1013));
}

TEST(DisasmImage, CodeThatConflictsWithItselfStaysConsistent)
{
    // Malformed code where a pass meets decided instructions: a branch whose fall-through
    // jumps into the body of the code at its target, a marker text whose bytes are decided
    // code, an x87 operand that names the instruction itself. Decided code keeps its bytes
    // and only its link into what stops being code is cut: a warning that names the image
    // and the first such byte, no inconsistency report ("BUG", "error @"), and the code
    // found is listed.
    const struct {
        const char* label;
        std::vector<uint8_t> code;
        std::vector<uint32_t> starts;
        const char* warning;
    } cases[] = {
        // JZ 0x1005; JZ 0x1006; NOP; MOV EAX, 1; RET
        {"fall-through into a body", {0x74, 0x03, 0x74, 0x02, 0x90, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3},
         {0x1000, 0x1005, 0x100A}, "code of \"test.dll\" overlaps itself at 0x00001002"},
        {"marker in decided code", {0xB8, 'V', 'C', '2', '0', 'X', 'C', '0', '0', 0xC3},
         {0x1000, 0x1005, 0x1006, 0x1007, 0x1009}, "code of \"test.dll\" overlaps itself at 0x00001001"},
        {"x87 operand on itself", {0xD9, 0x05, 0x00, 0x10, 0x40, 0x00, 0xC3}, {0x1000, 0x1006},
         "code of \"test.dll\" overlaps itself at 0x00001000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> image = code_image(c.code);
        std::memset(image.data() + CODE_RVA + c.code.size(), 0xCC, 0x100 - c.code.size());
        testing::internal::CaptureStderr();
        const std::vector<uint32_t> list = discover(image, false);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string::npos, log.find("BUG")) << log;
        EXPECT_EQ(std::string::npos, log.find("error @")) << log;
        EXPECT_TRUE(logged_at(log, 'W', c.warning)) << log;
        for (uint32_t start : c.starts) {
            EXPECT_TRUE(contains(list, start)) << std::hex << start;
        }
    }
}

TEST(DisasmImage, LogsEveryPassInOrder)
{
    std::vector<uint8_t> image = code_image({0x31, 0xC0, 0xC3});
    testing::internal::CaptureStderr();
    discover(image, false);
    const std::string log = testing::internal::GetCapturedStderr();
    const char* const order[] = {
        "Marking executable sections ...",       "Decoding from code base address (0x00001000) ...",
        "Fixing codes from the entry point",     "Searching SEH handlers ...",
        "Estimating indirect branches ...",
        "Searching specific patterns ...",       "Estimating padding bytes ...",
        "Fixing leading / trailing bytes ...",   "Searching strings ...",
        "Fixing unknown bytes as data ...",      "Fixing unknown bytes as code ...",
        "Verifying results ...",                 "remaining:",
    };
    size_t at = 0;
    for (const char* text : order) {
        const size_t found = log.find(text, at);
        ASSERT_NE(std::string::npos, found) << text;
        at = found;
    }
    EXPECT_EQ(std::string::npos, log.find("Fixing export functions")); // no export directory
    EXPECT_NE(std::string::npos, log.find("fixed/total: 0x00000100/0x00000100 (100 %)"));
    EXPECT_NE(std::string::npos, log.find("  (none)"));
    EXPECT_EQ(std::string::npos, log.find("error @"));
}

namespace {

struct guest_case {
    const char* file;
    double coverage; // share of objdump's instruction starts that discovery must find
};

void check_against_objdump(const guest_case& guest)
{
    const std::string path = guest_program(guest.file);
    const std::vector<uint8_t> file = read_file(path);
    ASSERT_FALSE(file.empty()) << path;
    const std::vector<uint8_t> image = map_pe(file);
    const uint32_t nt = get_u32(image, 0x3C);
    const uint32_t image_base = get_u32(image, nt + 0x34);
    const uint32_t entry = get_u32(image, nt + 0x28);

    // The data block framed by markers, and the filler behind it, where objdump may still
    // be out of step.
    uint32_t data_begin = 0, data_end = 0, filler_end = 0;
    const uint8_t begin_marker[] = {0x07, 0x17, 0x1F, 0x07, 0x07, 0x1F, 0x17, 0x07};
    const uint8_t end_marker[] = {0x1F, 0x17, 0x07, 0x1F, 0x1F, 0x07, 0x17, 0x1F};
    auto found_begin = std::search(image.begin(), image.end(), begin_marker, begin_marker + 8);
    auto found_end = std::search(image.begin(), image.end(), end_marker, end_marker + 8);
    if (found_begin != image.end() && found_end != image.end()) {
        data_begin = static_cast<uint32_t>(found_begin - image.begin());
        data_end = static_cast<uint32_t>(found_end - image.begin()) + 8;
        filler_end = data_end + 16;
    }

    const auto started = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    const std::vector<uint32_t> list = discover(image, false);
    const std::string log = testing::internal::GetCapturedStderr();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(list.empty());
    // Compiled code holds no inconsistency, and every byte is settled.
    EXPECT_EQ(std::string::npos, log.find("BUG !!!"));
    EXPECT_EQ(std::string::npos, log.find("error @"));
    EXPECT_NE(std::string::npos, log.find("  (none)"));
    EXPECT_TRUE(strictly_ascending(list));
    EXPECT_TRUE(contains(list, entry));

    std::set<uint64_t> reference;
    for (uint64_t address : objdump_starts("-d " + path)) {
        const uint64_t offset = address - image_base;
        if (offset < data_begin || offset >= filler_end) {
            reference.insert(offset);
        }
    }
    ASSERT_FALSE(reference.empty());
    size_t wrong = 0, in_data = 0;
    for (uint32_t offset : list) {
        if (offset >= data_begin && offset < data_end) {
            ++in_data;
            ADD_FAILURE() << "data byte taken for code @ 0x" << std::hex << offset;
        } else if (offset >= data_end && offset < filler_end) {
            continue;
        } else if (reference.count(offset) == 0) {
            ++wrong;
            ADD_FAILURE() << "not an instruction start @ 0x" << std::hex << offset;
        }
        if (wrong + in_data > 20) {
            break;
        }
    }
    // The reachable part is a subset of the full result.
    const std::vector<uint32_t> reachable = discover(image, true);
    EXPECT_FALSE(reachable.empty());
    EXPECT_TRUE(strictly_ascending(reachable));
    EXPECT_TRUE(std::includes(list.begin(), list.end(), reachable.begin(), reachable.end()));

    size_t covered = 0;
    for (uint64_t offset : reference) {
        covered += contains(list, static_cast<uint32_t>(offset)) ? 1 : 0;
    }
    const double share = static_cast<double>(covered) / static_cast<double>(reference.size());
    std::printf("%s: %zu starts found, %zu of %zu objdump starts (%.1f %%), %.3f s\n", guest.file, list.size(),
                covered, reference.size(), share * 100, seconds);
    EXPECT_GE(share, guest.coverage);
}

} // namespace

TEST(DisasmGuest, StartsAreObjdumpStarts)
{
    if (objdump_path() == nullptr) {
        GTEST_SKIP() << "i686-w64-mingw32-objdump not installed";
    }
    // objdump also lists the filler between functions and the constructor lists at the end
    // of the code section, which discovery leaves as filler and data; they weigh most in
    // the small DLL.
    for (const guest_case& guest : {guest_case{"disasm_mixed.exe", 0.9}, guest_case{"codegen_e2e.exe", 0.95},
                                    guest_case{"sample.dll", 0.6}}) {
        SCOPED_TRACE(guest.file);
        check_against_objdump(guest);
    }
}

namespace {

// Peak resident memory of this process in KiB, after resetting the mark when `reset`.
long peak_kib(bool reset)
{
    if (reset) {
        if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
    }
    long value = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "VmHWM:", 6) == 0) {
                value = std::strtol(line + 6, nullptr, 10);
            }
        }
        std::fclose(status);
    }
    return value;
}

} // namespace

namespace {

void one_mebibyte_of(const char* name)
{
    const std::vector<uint8_t> program = map_pe(read_file(guest_program(name)));
    ASSERT_FALSE(program.empty());
    const uint32_t nt = get_u32(program, 0x3C);
    const uint32_t text = get_u32(program, nt + 248 + 0xC);
    const uint32_t text_size = get_u32(program, nt + 248 + 8);
    constexpr uint32_t CODE_SIZE = 1u << 20;
    std::vector<uint8_t> image =
        make_image({{CODE_RVA, CODE_SIZE, SCN_CODE}, {CODE_RVA + CODE_SIZE, 0x10000, SCN_DATA}}, CODE_RVA,
                   CODE_RVA + CODE_SIZE + 0x10000);
    for (uint32_t at = 0; at < CODE_SIZE; at += text_size) {
        std::memcpy(image.data() + CODE_RVA + at, program.data() + text,
                    std::min(text_size, CODE_SIZE - at));
    }

    const long before = peak_kib(true);
    const auto started = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr(); // the log of a large image is long
    const std::vector<uint32_t> list = discover(image, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long peak = peak_kib(false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string::npos, log.find("BUG !!!"));
    EXPECT_EQ(std::string::npos, log.find("error @"));
    std::printf("1 MiB code section of %s: %zu starts, %.3f s, peak memory %ld KiB (%ld KiB above the start)\n",
                name, list.size(), seconds, peak, peak - before);
    EXPECT_GT(list.size(), CODE_SIZE / 8);
    EXPECT_TRUE(strictly_ascending(list));
    EXPECT_LT(seconds, 5.0);
}

} // namespace

TEST(DisasmCost, OneMebibyteCodeSection)
{
    // 1 MiB of real compiled code: the code section of a guest program repeated; the
    // second program holds switch tables in its code.
    for (const char* name : {"codegen_e2e.exe", "disasm_switch.exe"}) {
        SCOPED_TRACE(name);
        one_mebibyte_of(name);
    }
}

TEST(DisasmCost, OneMebibyteOfRandomBytes)
{
    // Data that decodes as anything: the passes must stay close to linear.
    constexpr uint32_t CODE_SIZE = 1u << 20;
    std::vector<uint8_t> image = make_image({{CODE_RVA, CODE_SIZE, SCN_CODE}}, CODE_RVA, CODE_RVA + CODE_SIZE + 0x1000);
    uint32_t state = 12345;
    for (uint32_t i = 0; i < CODE_SIZE; ++i) {
        state = state * 1103515245u + 12345u;
        image[CODE_RVA + i] = static_cast<uint8_t>(state >> 16);
    }
    const auto started = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    const std::vector<uint32_t> list = discover(image, false);
    testing::internal::GetCapturedStderr();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("1 MiB of random bytes: %zu starts, %.3f s\n", list.size(), seconds);
    EXPECT_TRUE(strictly_ascending(list));
    EXPECT_LT(seconds, 5.0);
}
