// Host-side checks of the cross-compiled guest test programs: each one must be the
// kind of 32-bit PE file the loader accepts (no TLS directory, only the intended DLLs
// imported), and the sample DLL must be relocatable with the expected exports. Also
// checks the command-line splitting that the guest start routines share with this test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../guest/start/cmdline.h"

namespace {

// Reads the cross-compiled guest programs as raw PE files on the host and checks their headers,
// imports, exports and relocations. PeFile loads the bytes and parses the headers in its
// constructor; imports(), exports() and count_highlow_relocations() then walk their tables on
// demand, turning RVAs into file offsets through the section list. Failures are not thrown but
// collected in the shared `error` string, so a result counts only while that string is empty, and
// the tests look at it after each walk. The last tests run the command-line functions from
// cmdline.h directly on the host.
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kOptionalMagicPe32 = 0x10B;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutable = 0x0002;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint16_t kSubsystemGui = 2;
constexpr uint16_t kSubsystemConsole = 3;
// Section flags are single bits tested with &, since a section normally carries several of them at
// once.
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionWrite = 0x80000000;
// The kDir values index PeFile::directories, which keeps the order of the optional header. Entry n
// lies 96 + 8 * n bytes into that header, so the TLS entry (9) is at 168.
constexpr int kDirExport = 0;
constexpr int kDirImport = 1;
constexpr int kDirReloc = 5;
constexpr int kDirTls = 9;

// Virtual fields describe the section in memory as RVAs, raw fields describe it in the file. The
// two sizes are independent: uninitialised data has a virtual size but may have no raw bytes.
struct Section {
    std::string name;
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_offset;
    uint32_t raw_size;
    uint32_t characteristics;
};

struct DataDirectory {
    uint32_t rva;
    uint32_t size;
};

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F could become.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A PE file read whole into memory; every read is bounds-checked and a malformed file
// leaves `error` set instead of reading past the end.
class PeFile {
public:
    // Never throws for a bad file by itself: a failed open or parse only sets `error`, and the
    // remaining fields keep their defaults or whatever was read up to that point.
    explicit PeFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = "cannot open " + path;
            return;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        parse_headers();
    }

    // Little-endian read; the bytes 4C 01 give 0x014C. Out of bounds it records the error and
    // returns 0, so loops over file data must test `error` as well as the value. The 64-bit offset
    // keeps sums of 32-bit file fields from wrapping.
    uint16_t u16(uint64_t offset)
    {
        if (offset + 2 > bytes.size())
            return fail(offset), 0;
        return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    }

    uint32_t u32(uint64_t offset) { return u16(offset) | static_cast<uint32_t>(u16(offset + 2)) << 16; }

    // File offset of an RVA that lies in a section's raw data.
    std::optional<uint64_t> offset_of(uint32_t rva)
    {
        // With a section at RVA 0x1000 and raw offset 0x400, RVA 0x1010 maps to file offset 0x410.
        // The limit is raw_size, because memory beyond it has no bytes in the file; such an RVA
        // gives nullopt, and the caller decides whether that is an error.
        for (const Section &s : sections)
            if (rva >= s.virtual_address && rva < s.virtual_address + s.raw_size)
                return uint64_t{s.raw_offset} + (rva - s.virtual_address);
        return std::nullopt;
    }

    std::string string_at_rva(uint32_t rva)
    {
        std::optional<uint64_t> offset = offset_of(rva);
        if (!offset)
            return fail(rva), std::string();
        std::string text;
        // Stops at the terminating zero or at the end of the file, whichever comes first; running
        // into the end is not reported as an error.
        for (uint64_t i = *offset; i < bytes.size() && bytes[i] != 0; ++i)
            text += static_cast<char>(bytes[i]);
        return text;
    }

    // Unlike offset_of, this accepts addresses without file bytes, such as zero-filled data, by
    // using the larger of the two sizes. The pointer refers into `sections` and lives only as long
    // as this object; an address in no section gives nullptr.
    const Section *section_of(uint32_t rva) const
    {
        for (const Section &s : sections)
            if (rva >= s.virtual_address && rva < s.virtual_address + std::max(s.virtual_size, s.raw_size))
                return &s;
        return nullptr;
    }

    // DLL name (lower case) -> imported function names.
    std::map<std::string, std::set<std::string>> imports()
    {
        std::map<std::string, std::set<std::string>> result;
        DataDirectory dir = directories[kDirImport];
        std::optional<uint64_t> desc = offset_of(dir.rva);
        if (!desc) {
            error = "import directory outside the sections";
            return result;
        }
        // Import descriptors are 20 bytes each and have no count; one with zero fields ends the
        // list.
        for (;; *desc += 20) {
            uint32_t lookup = u32(*desc);
            uint32_t name = u32(*desc + 12);
            uint32_t iat = u32(*desc + 16);
            // A failed read also yields zeros, so `error` is tested too, which leaves the loop
            // before a bad descriptor is used.
            if (!error.empty() || (lookup == 0 && name == 0 && iat == 0))
                break;
            // Using the lower-case name as key merges two descriptors for the same DLL into one
            // set.
            std::set<std::string> &functions = result[lower(string_at_rva(name))];
            // The lookup table may be absent (0); the address table then holds the same entries in
            // the file, since it is overwritten with real addresses only at load time.
            std::optional<uint64_t> thunk = offset_of(lookup ? lookup : iat);
            if (!thunk) {
                error = "import lookup table outside the sections";
                break;
            }
            for (;; *thunk += 4) {
                uint32_t entry = u32(*thunk);
                if (entry == 0 || !error.empty())
                    break;
                // A set top bit means import by ordinal: 0x8000000C is stored as "#12". Otherwise
                // the entry is the RVA of a 2-byte hint followed by the name, hence the + 2.
                functions.insert(entry & 0x80000000u ? "#" + std::to_string(entry & 0xFFFF)
                                                     : string_at_rva(entry + 2));
            }
        }
        return result;
    }

    // Export name -> RVA.
    std::map<std::string, uint32_t> exports(std::string *dll_name)
    {
        // Only named exports are returned; a function exported by ordinal alone does not appear.
        // `dll_name` must not be null, and is left untouched when the directory cannot be located.
        std::map<std::string, uint32_t> result;
        std::optional<uint64_t> dir = offset_of(directories[kDirExport].rva);
        if (!dir) {
            error = "export directory outside the sections";
            return result;
        }
        *dll_name = string_at_rva(u32(*dir + 12));
        uint32_t function_count = u32(*dir + 20);
        uint32_t name_count = u32(*dir + 24);
        std::optional<uint64_t> functions = offset_of(u32(*dir + 28));
        std::optional<uint64_t> names = offset_of(u32(*dir + 32));
        std::optional<uint64_t> ordinals = offset_of(u32(*dir + 36));
        if (!functions || !names || !ordinals) {
            error = "export tables outside the sections";
            return result;
        }
        for (uint32_t i = 0; i < name_count && error.empty(); ++i) {
            // Names and ordinals are parallel arrays, but the function table is indexed by the
            // ordinal entry, not by the name's position. If name 1 has ordinal entry 2, its RVA is
            // read at functions + 8.
            uint16_t index = u16(*ordinals + 2 * i);
            if (index >= function_count) {
                error = "export ordinal out of range";
                break;
            }
            result[string_at_rva(u32(*names + 4 * i))] = u32(*functions + 4 * index);
        }
        return result;
    }

    // Number of 32-bit absolute (HIGHLOW) fix-ups in the relocation directory.
    int count_highlow_relocations()
    {
        DataDirectory dir = directories[kDirReloc];
        std::optional<uint64_t> block = offset_of(dir.rva);
        if (!block) {
            error = "relocation directory outside the sections";
            return 0;
        }
        // The directory is a run of blocks, each with an 8-byte header (page RVA, block size) and
        // then 2-byte entries. A block of size 12 therefore holds two entries. After an error the
        // count covers only what was seen so far.
        int count = 0;
        uint64_t end = *block + dir.size;
        while (*block + 8 <= end && error.empty()) {
            uint32_t block_size = u32(*block + 4);
            // A size below 8 could not even cover the header, and a size of 0 would keep the loop
            // on the same block forever.
            if (block_size < 8 || *block + block_size > end) {
                error = "malformed relocation block";
                break;
            }
            for (uint64_t entry = *block + 8; entry < *block + block_size; entry += 2) {
                // The top four bits are the type and the rest is the offset in the page: 0x3010 is
                // type 3 at offset 0x010. Type 0 is padding that aligns a block, so it is skipped
                // without an error.
                unsigned type = u16(entry) >> 12;
                if (type == 3)
                    ++count;
                else if (type != 0)
                    error = "unexpected relocation type " + std::to_string(type);
            }
            *block += block_size;
        }
        return count;
    }

    std::vector<uint8_t> bytes;
    // Empty means that no problem has been found. fail() keeps an earlier message, while the
    // direct assignments replace it with a more specific one.
    std::string error;
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t optional_magic = 0;
    uint32_t entry_point = 0;
    uint32_t image_base = 0;
    uint16_t subsystem = 0;
    // Holds 16 entries once parse_headers has passed its size check and none before that, so
    // indexing it requires a successful parse.
    std::vector<DataDirectory> directories;
    std::vector<Section> sections;

private:
    void fail(uint64_t where)
    {
        if (error.empty())
            error = "read out of bounds at " + std::to_string(where);
    }

    void parse_headers()
    {
        // 64 bytes is the DOS header, whose last field, at 0x3C, gives the offset of the PE
        // signature.
        if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') {
            error = "no MZ header";
            return;
        }
        uint32_t pe = u32(0x3C);
        if (u32(pe) != 0x00004550) {
            error = "no PE signature";
            return;
        }
        uint64_t file_header = pe + 4;
        machine = u16(file_header);
        uint16_t section_count = u16(file_header + 2);
        uint16_t optional_size = u16(file_header + 16);
        characteristics = u16(file_header + 18);
        uint64_t optional = file_header + 20;
        optional_magic = u16(optional);
        entry_point = u32(optional + 16);
        image_base = u32(optional + 28);
        subsystem = u16(optional + 68);
        uint32_t directory_count = u32(optional + 92);
        // 96 fixed bytes plus 16 directories of 8 bytes make 224. Requiring them all lets the
        // tests index up to kDirTls without a check of their own.
        if (directory_count < 16 || optional_size < 96 + 8 * 16) {
            error = "short optional header";
            return;
        }
        for (uint32_t i = 0; i < 16; ++i)
            directories.push_back({u32(optional + 96 + 8 * i), u32(optional + 100 + 8 * i)});
        // The section table follows the optional header at its declared size, which may be larger
        // than the 224 bytes read here.
        uint64_t table = optional + optional_size;
        for (uint16_t i = 0; i < section_count; ++i) {
            uint64_t at = table + 40 * i;
            if (at + 40 > bytes.size()) {
                fail(at);
                return;
            }
            Section s;
            // A section name of exactly 8 characters has no terminating zero, so the length is
            // capped at 8.
            s.name.assign(reinterpret_cast<const char *>(&bytes[at]), strnlen(reinterpret_cast<const char *>(&bytes[at]), 8));
            s.virtual_size = u32(at + 8);
            s.virtual_address = u32(at + 12);
            s.raw_size = u32(at + 16);
            s.raw_offset = u32(at + 20);
            s.characteristics = u32(at + 36);
            // Adding in 64 bits keeps a huge offset and size from wrapping round to a small sum
            // that would pass.
            if (uint64_t{s.raw_offset} + s.raw_size > bytes.size())
                error = "section " + s.name + " runs past the end of the file";
            sections.push_back(s);
        }
    }
};

std::string guest_path(const std::string &file)
{
    return std::string(PONDLE_BINARY_DIR) + "/tests/guest/" + file;
}

// The DLL names must be lower case, because they are compared with the keys made by
// PeFile::imports().
struct ProgramCase {
    const char *file;
    uint16_t subsystem;
    // Every imported DLL, each with functions that must be among its imports.
    std::map<std::string, std::set<std::string>> imports;
};

const ProgramCase kPrograms[] = {
    {"hello_kernel32.exe", kSubsystemConsole,
     {{"kernel32.dll", {"GetCommandLineA", "HeapAlloc", "ExitProcess", "CreateFileA", "WriteFile", "CloseHandle"}}}},
    {"hello_msvcrt.exe", kSubsystemConsole,
     {{"kernel32.dll", {"GetCommandLineA", "GetStartupInfoA", "GetModuleHandleA"}},
      {"msvcrt.dll", {"__set_app_type", "__getmainargs", "_initterm", "exit", "fopen", "fprintf", "fclose"}}}},
    {"winmain_kernel32.exe", kSubsystemGui,
     {{"kernel32.dll", {"GetCommandLineA", "GetStartupInfoA", "GetModuleHandleA", "ExitProcess", "CreateFileA"}}}},
    {"winmain_msvcrt.exe", kSubsystemGui,
     {{"kernel32.dll", {"GetCommandLineA", "GetStartupInfoA", "GetModuleHandleA", "CreateFileA"}},
      {"msvcrt.dll", {"__set_app_type", "__getmainargs", "_initterm", "exit"}}}},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ProgramCase &c, std::ostream *os)
{
    *os << c.file;
}

void expect_loadable_image(PeFile &pe, uint16_t subsystem)
{
    // Checked first because after a failed parse the other fields may still be zero, and comparing
    // them would only hide the real cause.
    ASSERT_EQ(pe.error, "");
    EXPECT_EQ(pe.machine, kMachineI386);
    EXPECT_EQ(pe.optional_magic, kOptionalMagicPe32);
    EXPECT_TRUE(pe.characteristics & kFileExecutable);
    EXPECT_EQ(pe.subsystem, subsystem);

    const Section *entry_section = pe.section_of(pe.entry_point);
    ASSERT_NE(entry_section, nullptr) << "entry point 0x" << std::hex << pe.entry_point << " in no section";
    EXPECT_EQ(entry_section->name, ".text");
    EXPECT_TRUE(entry_section->characteristics & kSectionExecute);

    // The loader refuses TLS callbacks, and these images must not even carry a directory.
    EXPECT_EQ(pe.directories[kDirTls].rva, 0u);
    EXPECT_EQ(pe.directories[kDirTls].size, 0u);
    // A section name is independent of the directory entry, so a leftover .tls section is looked
    // for separately.
    for (const Section &s : pe.sections)
        EXPECT_NE(s.name, ".tls");
}

class GuestProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(GuestProgram, IsPe32WithOnlyTheIntendedImports)
{
    const ProgramCase &expected = GetParam();
    PeFile pe(guest_path(expected.file));
    expect_loadable_image(pe, expected.subsystem);
    EXPECT_FALSE(pe.characteristics & kFileDll);

    // Executables load at their preferred base and carry no relocations.
    EXPECT_EQ(pe.image_base, 0x400000u);
    EXPECT_TRUE(pe.characteristics & kFileRelocsStripped);
    EXPECT_EQ(pe.directories[kDirReloc].size, 0u);

    std::map<std::string, std::set<std::string>> imports = pe.imports();
    ASSERT_EQ(pe.error, "");
    std::set<std::string> dlls, expected_dlls;
    for (const auto &[dll, functions] : imports)
        dlls.insert(dll);
    for (const auto &[dll, functions] : expected.imports)
        expected_dlls.insert(dll);
    // The DLL sets must match exactly, so an additional DLL fails the test. The functions below
    // are only a required subset; further imports from the same DLL are allowed.
    EXPECT_EQ(dlls, expected_dlls);
    for (const auto &[dll, functions] : expected.imports)
        for (const std::string &function : functions)
            EXPECT_TRUE(imports[dll].count(function)) << dll << " lacks " << function;
}

INSTANTIATE_TEST_SUITE_P(Built, GuestProgram, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<ProgramCase> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut off: "hello_msvcrt.exe" becomes "hello_msvcrt".
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

TEST(GuestDll, SampleIsRelocatableWithItsExports)
{
    PeFile pe(guest_path("sample.dll"));
    expect_loadable_image(pe, kSubsystemGui);
    EXPECT_TRUE(pe.characteristics & kFileDll);
    EXPECT_FALSE(pe.characteristics & kFileRelocsStripped);

    // DllMain's write to its counter is an absolute address: the loader must find it.
    EXPECT_GT(pe.directories[kDirReloc].size, 0u);
    EXPECT_GE(pe.count_highlow_relocations(), 1);
    EXPECT_EQ(pe.error, "");

    std::map<std::string, std::set<std::string>> imports = pe.imports();
    ASSERT_EQ(pe.error, "");
    // Must come before the lookup below, because operator[] would add an empty kernel32.dll entry
    // and change the size.
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_TRUE(imports["kernel32.dll"].count("DisableThreadLibraryCalls"));

    std::string dll_name;
    std::map<std::string, uint32_t> exports = pe.exports(&dll_name);
    ASSERT_EQ(pe.error, "");
    EXPECT_EQ(lower(dll_name), "sample.dll");
    std::set<std::string> names;
    for (const auto &[name, rva] : exports)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"add_numbers", "add_numbers_stdcall", "sample_attach_count"}));

    // Code and data exports are told apart by their section: functions must lie in an executable
    // one, the counter in one that is writable and not executable.
    for (const char *function : {"add_numbers", "add_numbers_stdcall"}) {
        const Section *s = pe.section_of(exports[function]);
        ASSERT_NE(s, nullptr) << function;
        EXPECT_TRUE(s->characteristics & kSectionExecute) << function << " in " << s->name;
    }
    const Section *data = pe.section_of(exports["sample_attach_count"]);
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->characteristics & kSectionExecute) << "data export in " << data->name;
    EXPECT_TRUE(data->characteristics & kSectionWrite) << "data export in " << data->name;
}

// The command-line splitting of the kernel32 start routine, run on the host.
std::vector<std::string> split(const char *cmdline)
{
    // Two passes, as a start routine would make them: the first, with null buffers, only counts,
    // and the second fills buffers of exactly that size. For "prog a b", numargs is 4 (three
    // arguments and the closing NULL) and numchars is 9 (5 + 2 + 2, zeros included).
    int numargs = -1, numchars = -1;
    pondle_parse_cmdline(cmdline, nullptr, nullptr, &numargs, &numchars);
    // Filled with a non-null value so that the closing NULL is seen only if the parser really
    // writes it. Likewise the character buffer has one extra '#' that must survive.
    std::vector<char *> argv(numargs, reinterpret_cast<char *>(1));
    std::vector<char> args(numchars + 1, '#');
    int numargs2 = -1, numchars2 = -1;
    pondle_parse_cmdline(cmdline, argv.data(), args.data(), &numargs2, &numchars2);
    EXPECT_EQ(numargs2, numargs);
    EXPECT_EQ(numchars2, numchars);
    EXPECT_EQ(argv.back(), nullptr) << "argv not closed by NULL";
    EXPECT_EQ(args[numchars], '#') << "wrote past the counted size";

    std::vector<std::string> result;
    size_t used = 0;
    // Leaves out the closing NULL slot. The summed lengths must equal numchars, which catches a
    // count that is too large as well as one that is too small.
    for (int i = 0; i + 1 < numargs; ++i) {
        result.emplace_back(argv[i]);
        used += result.back().size() + 1;
    }
    EXPECT_EQ(used, static_cast<size_t>(numchars)) << "sizes not exact";
    return result;
}

struct SplitCase {
    const char *cmdline;
    std::vector<std::string> argv;
};

TEST(GuestStartCmdline, SplitsLikeTheRuntimeOfThatEra)
{
    // Before a quote, backslashes are halved: an even count leaves the quote as a delimiter, an
    // odd count makes it literal. The program name follows simpler rules: a leading quote runs to
    // the next quote whatever precedes it, and without one the name ends at a blank and keeps
    // inner quotes.
    const SplitCase cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"prog \t a\t\tb  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\app.exe\" -x", {"C:\\Program Files\\app.exe", "-x"}},
        {"\"C:\\dir\\\"x y", {"C:\\dir\\", "x", "y"}},  // no escapes in the program name
        {"C:\\a\"b c", {"C:\\a\"b", "c"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"prog a\\\\b", {"prog", "a\\\\b"}},         // backslashes before no quote stay
        {"prog a\\\"b", {"prog", "a\"b"}},           // odd count: literal quote
        {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},     // 3 + quote: one backslash and a quote
        {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},   // 2 + quote: one backslash, quoting on
        {"prog \"a\"\"b c\"", {"prog", "a\"b", "c"}},  // "" inside quotes ends the quoted part
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
        {"prog x\\", {"prog", "x\\"}},
        {"", {""}},
    };
    for (const SplitCase &c : cases)
        EXPECT_EQ(split(c.cmdline), c.argv) << "command line: " << c.cmdline;
    // A null command line acts like an empty one: argv still has one entry, an empty program name.
    EXPECT_EQ(split(nullptr), std::vector<std::string>{""});
}

TEST(GuestStartCmdline, WinMainCommandLineSkipsTheProgramName)
{
    // Only the blanks between the program name and the first argument are dropped; the rest is
    // returned unparsed, with its quotes. A name with nothing after it, or with an unclosed quote,
    // leaves an empty string.
    const std::pair<const char *, const char *> cases[] = {
        {"prog a b", "a b"},
        {"\"C:\\Program Files\\app.exe\"  -x \"y\"", "-x \"y\""},
        {"prog\t \t x", "x"},
        {"prog", ""},
        {"\"unterminated", ""},
        {"", ""},
    };
    for (const auto &[cmdline, rest] : cases)
        EXPECT_STREQ(pondle_skip_program_name(cmdline), rest) << "command line: " << cmdline;
    // EXPECT_STREQ tells a null pointer from "", so this requires a real empty string for null
    // input.
    EXPECT_STREQ(pondle_skip_program_name(nullptr), "");
}

}  // namespace
