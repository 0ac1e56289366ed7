// The PE loader: header checks, placing, section loading, relocation, import binding and
// TLS template copies, over hand-made PE files (well-formed and malformed) and the
// MinGW-built guest DLLs, all read through the file layer from an app folder.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/process_lifecycle.h"
#include "vm/vm.h"

using namespace ruk::vm;
namespace libc = ruk::libc;

namespace {

// Host folders of the run: g_root is the temporary directory, g_base the app folder inside it.
// Both are filled in by LoaderEnvironment::SetUp and empty until then, so put() works only once
// the environment is up.
std::string g_root;
std::string g_base;
// Result of fs_init, kept for the fixture: it starts at -1, so each ModuleLoaderTest stops in its
// own SetUp if the environment never got that far.
int g_init_result = -1;
// One process shared by the whole run. The tests do not unload what they load into its heap, so
// the address of a placed image depends on what ran before; tests compare with
// module_get_image_base() instead of a fixed address.
process_context* g_process = nullptr;

// Writes a file into the folder that the guest sees as drive C:. An existing file of that name is
// replaced, which lets tests reuse one name for many cases. The name may hold a subfolder with a
// forward slash ("dir/plain.dll"), but the folder must exist.
void put(const std::string& guest_name, const std::vector<uint8_t>& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement; the
    // loader can open the file as soon as put() returns.
    std::ofstream(g_base + "/c/" + guest_name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Widens byte by byte, which is right for ASCII names only. Subfolders are given with a backslash
// here, unlike in put().
std::u16string guest_path(const std::string& name)
{
    std::u16string path = u"c:\\";
    for (char c : name) {
        path.push_back(static_cast<char16_t>(c));
    }
    return path;
}

// The reverse of the widening above: each UTF-16 unit is cut to its low byte, enough for the ASCII
// names and paths compared here. The text must end in a NUL unit.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; *text != 0; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

// Runs once around all tests. The order of SetUp matters: the folder tree and the guest files must
// exist before the paths are set and fs_init reads them, and the memory and file layers must be up
// before the shared process is made.
class LoaderEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
        config_reset();
        ASSERT_EQ(memory_init(), 0);
        ASSERT_EQ(i18n_init(), 0);
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/module_loader_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_root = pattern;
        g_base = g_root + "/app";
        std::filesystem::create_directories(g_base + "/.userdata");
        // "c" is the guest's drive C:, and "dir" is there for the test that loads through a
        // subfolder. create_directories makes the missing parents as well.
        std::filesystem::create_directories(g_base + "/c/dir");
        const std::string guest = std::string(PONDLE_BINARY_DIR) + "/tests/guest/";
        for (const char* name : {"sample.dll", "resource.dll", "hello_kernel32.exe"}) {
            // Throws if the guest program was not built, so a missing build product shows up here
            // and not as a puzzling load error in some test.
            std::filesystem::copy_file(guest + name, g_base + "/c/" + name);
        }
        ruk::platform::platform_set_paths_for_test(g_root.c_str(), g_base.c_str(), false, "");
        // Messages of the file layer's start are swallowed to keep the test output readable; its
        // result is judged in the fixture's SetUp.
        testing::internal::CaptureStderr();
        g_init_result = fs_init(g_base.c_str());
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(process_manager_init(), 0);
        // This process gets id 1. A later test reads the id back to prove that a refused load did
        // not write over the process record.
        g_process = process_create(0, u"loader", nullptr, nullptr, nullptr);
        ASSERT_NE(g_process, nullptr);
    }

    void TearDown() override
    {
        // With an error code passed in, a failed removal is ignored instead of throwing out of the
        // tear-down.
        std::error_code ignored;
        std::filesystem::remove_all(g_root, ignored);
    }
};

// Registering from a static initialiser gets the environment in place before the tests start. The
// framework owns and deletes the object; the variable only gives the call somewhere to stand.
const auto* const g_environment = testing::AddGlobalTestEnvironment(new LoaderEnvironment);

// ---------------------------------------------------------------------------------------
// A small PE32 writer. The test fills `image` (the intended memory image, indexed by RVA);
// build() lays the sections' raw data out in the file from it.

struct SectionSpec {
    // build() copies at most 8 bytes of it into the header. A shorter name is padded with zeros, a
    // name of exactly 8 has no terminator, as the format allows.
    std::string name;
    uint32_t virtual_address;
    uint32_t virtual_size;
    // Also written to the header as SizeOfRawData, even when raw_override supplies the bytes. The
    // two are not compared, so a test that sets an override must set this to match.
    uint32_t raw_size;       // bytes taken from image at virtual_address
    uint32_t characteristics;
    // A value of 0 or more goes into the header as it is and no raw data is written for the
    // section, so it can point past the end of the file. The type is 64 bits wide to keep -1 apart
    // from every 32-bit offset.
    int64_t raw_pointer = -1; // -1: next file-aligned offset
    std::vector<uint8_t> raw_override; // file bytes to use instead of image bytes
};

// A test changes the public fields and then calls build(), which checks nothing, so contradictory
// headers come out as asked. The defaults describe a DLL without relocations. build() is const:
// one builder can be changed a little and built again.
struct PeBuilder {
    uint32_t image_base = 0x10000000;
    uint32_t size_of_image = 0x4000;
    uint32_t entry_point = 0x1000;
    uint16_t optional_size = 224; // the section table follows at 0x40 + 24 + this
    uint16_t optional_magic = 0x10B;
    uint32_t signature = 0x4550;
    uint16_t dos_magic = 0x5A4D;
    uint32_t size_of_headers = 0x400;
    uint32_t section_alignment = 0x1000;
    // Goes into the header only. build() starts the raw data at size_of_headers and rounds later
    // offsets to 0x200 whatever stands here.
    uint32_t file_alignment = 0x200;
    std::vector<SectionSpec> sections;
    pe_data_directory directories[16] = {};
    // Writes past its end throw from at(). Its size does not follow size_of_image: a test that
    // needs another image size and content changes both.
    std::vector<uint8_t> image = std::vector<uint8_t>(0x4000);

    // Tests reach these sections by index: 0 is .text, 1 .data, 2 .bss, ending together at 0x4000,
    // the default SizeOfImage. Only bytes covered by raw_size reach the file: what a test writes
    // at 0x2200-0x2FFF or from 0x3000 on is lost unless it also changes the section.
    PeBuilder()
    {
        sections.push_back({".text", 0x1000, 0x1000, 0x1000, 0x60000020, -1, {}});
        sections.push_back({".data", 0x2000, 0x1000, 0x200, 0xC0000040, -1, {}});
        sections.push_back({".bss", 0x3000, 0x1000, 0, 0xC0000080, -1, {}});
    }

    // at() is asked for the last byte of the value, not the first, so a value that would straddle
    // the end throws instead of being half written. memcpy allows any alignment, and the bytes
    // come out in the host's order, which must be little-endian as in the PE format.
    void u32(uint32_t rva, uint32_t value) { std::memcpy(&image.at(rva + 3) - 3, &value, 4); }
    void u16(uint32_t rva, uint16_t value) { std::memcpy(&image.at(rva + 1) - 1, &value, 2); }
    // The terminating NUL is written too; at() checks its place, which is the last byte touched.
    void text(uint32_t rva, const std::string& s) { std::memcpy(&image.at(rva + s.size()) - s.size(), s.c_str(), s.size() + 1); }

    // Lays the file out in one pass: the headers in a zeroed area of size_of_headers bytes, then
    // for each section its table entry and, at the running offset, its raw data.
    std::vector<uint8_t> build() const
    {
        // The area must hold at least 0x138 bytes (0x40 for the DOS header and 248 for the NT
        // headers), since both are copied in without a check.
        std::vector<uint8_t> file(size_of_headers);
        pe_dos_header dos{};
        dos.e_magic = dos_magic;
        dos.e_lfanew = 0x40;
        std::memcpy(file.data(), &dos, sizeof dos);
        pe_nt_headers32 nt{};
        nt.signature = signature;
        nt.file_header.machine = 0x14C;
        nt.file_header.number_of_sections = static_cast<uint16_t>(sections.size());
        nt.file_header.size_of_optional_header = optional_size;
        // DLL, 32-bit machine and executable image.
        nt.file_header.characteristics = 0x2102;
        auto& o = nt.optional_header;
        o.magic = optional_magic;
        o.address_of_entry_point = entry_point;
        o.image_base = image_base;
        o.section_alignment = section_alignment;
        o.file_alignment = file_alignment;
        // Version 4.10. The loader is expected to report it packed as 0x4000A, with the major
        // number in the high 16 bits.
        o.major_operating_system_version = 4;
        o.minor_operating_system_version = 10;
        o.size_of_image = size_of_image;
        o.size_of_headers = size_of_headers;
        o.size_of_stack_reserve = 0x200000;
        o.number_of_rva_and_sizes = 16;
        std::memcpy(o.data_directory, directories, sizeof directories);
        std::memcpy(file.data() + 0x40, &nt, sizeof nt);
        // Bytes between the structure and a longer declared size must not be taken for
        // section headers.
        const size_t table = 0x40 + offsetof(pe_nt_headers32, optional_header) + optional_size;
        // With a declared size of 328 the table starts at 0x40 + 24 + 328 = 0x1A0 and the filler
        // covers 0x138-0x19F. With 224 there is no gap and the loop does nothing.
        for (size_t at = 0x40 + sizeof nt; at < table && at < file.size(); ++at) {
            file[at] = 0xCD;
        }
        uint32_t next = size_of_headers;
        for (size_t i = 0; i < sections.size(); ++i) {
            const SectionSpec& s = sections[i];
            pe_section_header h{};
            std::memcpy(h.name, s.name.c_str(), std::min<size_t>(8, s.name.size()));
            h.virtual_size = s.virtual_size;
            h.virtual_address = s.virtual_address;
            h.size_of_raw_data = s.raw_size;
            h.characteristics = s.characteristics;
            // An override counts as raw data even if raw_size is 0. With neither, as for .bss, the
            // pointer in the header is 0 and the running offset stays where it is.
            const bool has_raw = s.raw_size != 0 || !s.raw_override.empty();
            h.pointer_to_raw_data = s.raw_pointer >= 0 ? static_cast<uint32_t>(s.raw_pointer) : (has_raw ? next : 0);
            const size_t at = table + i * sizeof h;
            // A table entry that would run past the bytes laid down so far is left out, though the
            // header still counts it. In the defaults the three entries end at 0x138 + 120 =
            // 0x1B0, well inside the 0x400 header bytes.
            if (at + sizeof h <= file.size()) {
                std::memcpy(file.data() + at, &h, sizeof h);
            }
            if (s.raw_pointer < 0 && has_raw) {
                std::vector<uint8_t> raw = s.raw_override;
                if (raw.empty()) {
                    for (uint32_t k = 0; k < s.raw_size; ++k) {
                        // The sum is made in 64 bits so that an address near 4 GiB cannot wrap
                        // around and pick up bytes from the start of the image. Bytes beyond the
                        // image are written as zeros, which lets a section lie outside it on
                        // purpose.
                        const uint64_t rva = uint64_t{s.virtual_address} + k;
                        raw.push_back(rva < image.size() ? image[rva] : 0);
                    }
                }
                // Pads the file up to the aligned offset already stored in this section's header;
                // the append that follows must land exactly there.
                file.resize(next);
                file.insert(file.end(), raw.begin(), raw.end());
                // Rounds up to the next multiple of 0x200. In the default layout .text fills
                // 0x400-0x13FF, .data 0x1400-0x15FF, and the offset ends at 0x1600.
                next = static_cast<uint32_t>((file.size() + 0x1FF) & ~size_t{0x1FF});
            }
        }
        // Pads the last section to its 0x200 step, and gives a file without raw data its full
        // header area.
        file.resize(std::max<size_t>(file.size(), next));
        return file;
    }
};

// A relocation directory at `rva` with one block for page `page` and the given entries.
void add_relocations(PeBuilder& pe, uint32_t rva, uint32_t page, const std::vector<uint16_t>& entries)
{
    // Writes one block: the page, the block's size with its 8-byte header, then 16-bit entries
    // with the type in the top 4 bits and the offset in the low 12. So 0x3100 on page 0x1000 is
    // type 3 for the value at 0x1100. The RVA must lie in raw data, or the block does not reach
    // the file.
    pe.u32(rva, page);
    pe.u32(rva + 4, 8 + 2 * static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        pe.u16(rva + 8 + 2 * static_cast<uint32_t>(i), entries[i]);
    }
    // The directory is exactly as long as the block, 10 bytes for one entry, so the walk ends
    // after it. A second call replaces the directory, and at the same RVA the earlier block too;
    // with_tls() relies on that.
    pe.directories[PE_DIRECTORY_BASERELOC] = {rva, 8 + 2 * static_cast<uint32_t>(entries.size())};
}

// The smallest relocatable DLL: one HIGHLOW relocation of the value at 0x1000.
PeBuilder relocatable()
{
    PeBuilder pe;
    // The default image base plus 0x1234, so after a load at another base the value must read base
    // + 0x1234. Most tests start from this image because a DLL without relocations cannot be
    // placed in the heap.
    pe.u32(0x1000, 0x10001234);
    add_relocations(pe, 0x2000, 0x1000, {0x3000});
    return pe;
}

// What the fake import resolver was asked, in order, and how it answers. By default every request
// succeeds with 0x7000, including the request to load a DLL; a test replaces `answer` to give
// addresses of its own or to fail with -1.
struct ResolverLog {
    std::vector<std::string> calls;
    std::function<int(const std::string& dll, uintptr_t symbol)> answer = [](const std::string&, uintptr_t) {
        return 0x7000;
    };
};

// The `symbol` argument carries three things: 0 asks for the DLL itself, 1 to 0xFFFF is an
// ordinal, and anything larger is a pointer to the symbol's name. They are logged as "A.dll:load",
// "A.dll:#12" and "A.dll:FuncA".
int recording_resolver(module_context*, void* context, const char16_t* dll, uintptr_t symbol)
{
    auto* log = static_cast<ResolverLog*>(context);
    std::string entry = narrow(dll) + ":";
    if (symbol == 0) {
        entry += "load";
    } else if (symbol <= 0xFFFF) {
        entry += "#" + std::to_string(symbol);
    } else {
        entry += reinterpret_cast<const char*>(symbol);
    }
    // Logged before the answer is asked for, so a request that is then turned down still appears.
    log->calls.push_back(entry);
    return log->answer(narrow(dll), symbol);
}

// A named change to a built image and the line its load (or a later step) must log.
struct PeChange {
    // Shown by SCOPED_TRACE, so a failure inside the shared loop tells which case it belongs to.
    const char* label;
    std::function<void(PeBuilder&)> change;
    const char* message;
};

// The framework makes a new fixture for each test, so the resolver's log and answers start fresh,
// while g_process and the files on drive C: carry over.
class ModuleLoaderTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(g_init_result, 0); }

    // Each case's change to relocatable() must make the load fail with its message.
    void expect_refused(std::span<const PeChange> cases)
    {
        for (const PeChange& c : cases) {
            SCOPED_TRACE(c.label);
            // A new image for each case, so changes do not add up from one case to the next.
            PeBuilder pe = relocatable();
            c.change(pe);
            EXPECT_EQ(load_bytes(pe.build()), nullptr);
            EXPECT_TRUE(logged(c.message)) << log;
        }
    }

    // Loads through the recording resolver and leaves what was written to stderr in `log`,
    // replacing the text of the load before. Without image_memory the loader finds a place in the
    // heap itself. Loads expected to throw call module_load directly, because an exception here
    // would skip the end of the capture.
    module_context* load(const std::string& name, void* image_memory = nullptr)
    {
        const std::u16string path = guest_path(name);
        testing::internal::CaptureStderr();
        module_context* module = module_load(process_get_heap(g_process), path.c_str(), process_get_base(g_process),
                                             &loader_argument, recording_resolver, &resolver, image_memory);
        log = testing::internal::GetCapturedStderr();
        return module;
    }

    // Names the file after the running test, so tests do not share files; within one test each
    // call overwrites the last file.
    module_context* load_bytes(const std::vector<uint8_t>& bytes, void* image_memory = nullptr)
    {
        std::string name = std::string("gen_") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".dll";
        // The guest path is turned to lower case before the file is looked up, and the host's file
        // names may be case-sensitive, so the file must be written in lower case.
        for (char& c : name) {
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        put(name, bytes);
        return load(name, image_memory);
    }

    // A plain search in the latest capture. Messages that end in a newline also pin the end of the
    // log line.
    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }

    ResolverLog resolver;
    int loader_argument = 0;
    std::string log;
};

// Reads by memcpy, so the RVA needs no alignment. It is not checked against the image size;
// callers stay below SizeOfImage.
uint32_t image_u32(module_context* module, uint32_t rva)
{
    uint32_t value;
    std::memcpy(&value, module_get_image(module) + rva, 4);
    return value;
}

// ---------------------------------------------------------------------------------------

struct HeaderCase {
    // Unlike PeChange this yields the finished bytes, so a case can also cut the file short or
    // patch it after it is built.
    const char* label;
    std::function<std::vector<uint8_t>()> make;
    const char* message;
};

// Goes through the checks in the order the loader meets them: DOS header, its magic, NT headers,
// signature, optional header magic and size. Each case must be refused both by a full load and by
// reading the image info, with the same message.
TEST_F(ModuleLoaderTest, MalformedHeadersAreRefusedWithTheirMessage)
{
    const HeaderCase cases[] = {
        {"empty", [] { return std::vector<uint8_t>(); }, "failed to get DOS header\n"},
        {"short dos", [] { auto f = relocatable().build(); f.resize(40); return f; }, "failed to get DOS header\n"},
        {"bad magic", [] { auto pe = relocatable(); pe.dos_magic = 0x4D5A; return pe.build(); },
         "invalid DOS header magic 0x4d5a\n"},
        {"truncated nt", [] { auto f = relocatable().build(); f.resize(0x40 + 100); return f; },
         "failed to get NT headers\n"},
        {"lfanew near the end",
         [] {
             auto f = relocatable().build();
             f.resize(0x200);
             // In a file of 0x200 bytes the NT headers at 0x1FC have room for the 4-byte signature
             // only. The signature is a valid one, so the refusal must come from the short read
             // and not from the signature check.
             const uint32_t near = 0x1FC;
             std::memcpy(&f[0x3C], &near, 4);
             std::memcpy(&f[near], "PE\0\0", 4);
             return f;
         },
         "failed to get NT headers\n"},
        {"lfanew past end",
         [] { auto f = relocatable().build(); f.resize(0x100); uint32_t far = 0x100000; std::memcpy(&f[0x3C], &far, 4); return f; },
         "failed to get NT headers\n"},
        {"bad signature", [] { auto pe = relocatable(); pe.signature = 0x454E; return pe.build(); },
         "invalid PE header magic 0x0000454e\n"},
        {"pe32+",
         [] { auto pe = relocatable(); pe.optional_size = 240; pe.optional_magic = 0x20B; return pe.build(); },
         "invalid optional header magic 0x020b\n"},
        {"optional header too small for its fields",
         [] { auto pe = relocatable(); pe.optional_size = 216; return pe.build(); },
         "invalid optional header size 216\n"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.label);
        put("bad_header.dll", c.make());
        EXPECT_EQ(load("bad_header.dll"), nullptr);
        EXPECT_TRUE(logged(c.message)) << log;
        EXPECT_TRUE(logged("failed to check module headers\n")) << log;

        module_image_info info{};
        testing::internal::CaptureStderr();
        // The info reader must turn down the same file for the same reason, though it does not
        // load anything.
        EXPECT_EQ(module_read_image_info(u"c:\\bad_header.dll", &info), -1);
        const std::string info_log = testing::internal::GetCapturedStderr();
        EXPECT_NE(info_log.find(c.message), std::string::npos) << info_log;
    }
}

// Checks the contract for callers of module_check_headers: it hands back a copy of the headers and
// the offset where the section table begins, and leaves the file at position 0 so it can be read
// again from the start.
TEST_F(ModuleLoaderTest, CheckHeadersReportsTheSectionTableAndRewinds)
{
    put("check.dll", relocatable().build());
    fs_file* file = fs_open(nullptr, u"c:\\check.dll", FS_O_RDONLY | FS_O_BINARY);
    ASSERT_NE(file, nullptr);
    pe_nt_headers32 headers{};
    uint32_t header_end = 0;
    ASSERT_EQ(module_check_headers(file, &headers, &header_end), 0);
    // The 248 bytes are the 4-byte signature, the 20-byte file header and the 224-byte optional
    // header.
    EXPECT_EQ(header_end, 0x40u + 248u);
    EXPECT_EQ(fs_tell(file), 0);
    EXPECT_EQ(headers.optional_header.image_base, 0x10000000u);
    fs_close(file);
}

TEST_F(ModuleLoaderTest, ALongerOptionalHeaderPutsTheSectionTableAtItsDeclaredSize)
{
    // Packers declare more room than the structure needs (328 bytes in one of them); the
    // section table is where the declared size puts it.
    for (uint16_t optional_size : {uint16_t{228}, uint16_t{328}}) {
        SCOPED_TRACE(optional_size);
        PeBuilder pe = relocatable();
        pe.optional_size = optional_size;
        put("long_optional.dll", pe.build());
        fs_file* file = fs_open(nullptr, u"c:\\long_optional.dll", FS_O_RDONLY | FS_O_BINARY);
        ASSERT_NE(file, nullptr);
        pe_nt_headers32 headers{};
        uint32_t header_end = 0;
        EXPECT_EQ(module_check_headers(file, &headers, &header_end), 0);
        // 0x13C for a size of 228 and 0x1A0 for 328. build() fills the gap before the table with
        // 0xCD, so a table read from the usual 0x138 would give nonsense sections.
        EXPECT_EQ(header_end, 0x40u + 24u + optional_size);
        EXPECT_EQ(fs_tell(file), 0);
        fs_close(file);

        module_context* module = load_bytes(pe.build());
        ASSERT_NE(module, nullptr) << log;
        const uint32_t base = module_get_image_base(module);
        // .text and the relocations in .data came from the sections the table names.
        EXPECT_EQ(image_u32(module, 0x1000), base + 0x1234);
        // The optional header starts 0x18 bytes into the NT headers, behind signature and file
        // header, whatever size it declares; only the section table moves.
        EXPECT_EQ(image_u32(module, 0x40 + 0x18 + offsetof(pe_optional_header32, image_base)), base);
        EXPECT_TRUE(logged(".data    0xc0000040 0x00002000 0x00001000")) << log;
        EXPECT_EQ(module_get_entry_point(module), base + 0x1000);
    }
}

// Reads the headers of a real linker's output instead of PeBuilder's, so the two ideas of the
// format check each other.
TEST_F(ModuleLoaderTest, ImageInfoOfAMinGWExecutable)
{
    module_image_info info{};
    ASSERT_EQ(module_read_image_info(u"c:\\hello_kernel32.exe", &info), 0);
    EXPECT_EQ(info.image_base, 0x400000u);
    EXPECT_NE(info.size_of_code, 0u);
    EXPECT_EQ(info.base_of_code, 0x1000u);
    EXPECT_EQ(info.relocation_size, 0u); // executables come without relocations

    testing::internal::CaptureStderr();
    EXPECT_EQ(module_read_image_info(u"c:\\missing.exe", &info), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to open file \"c:\\missing.exe\"\n"),
              std::string::npos);
}

TEST_F(ModuleLoaderTest, ADllIsPlacedInTheHeapAndRelocated)
{
    PeBuilder pe = relocatable();
    // Looks like an address inside the image, but the relocation entry that names it (0x0004) has
    // type 0 and offset 4, which is mere padding. If the loader added the base difference anyway,
    // the check of 0x1004 below would fail.
    pe.u32(0x1004, 0x10005678); // type 0 entry below: left alone
    pe.u32(0x2000, 0x1000);
    // 8 bytes of block header and two 2-byte entries. This replaces the one-entry block that
    // relocatable() put there.
    pe.u32(0x2004, 12);
    pe.u16(0x2008, 0x3000);
    pe.u16(0x200A, 0x0004);
    pe.directories[PE_DIRECTORY_BASERELOC] = {0x2000, 12};
    module_context* module = load_bytes(pe.build());
    ASSERT_NE(module, nullptr) << log;
    const uint32_t base = module_get_image_base(module);
    EXPECT_NE(base, 0x10000000u);
    EXPECT_EQ(base & 0xFFF, 0u);
    // Guest addresses are offsets from the process base, so the host pointer to the image is that
    // base plus the guest image base.
    EXPECT_EQ(module_get_image(module), process_get_base(g_process) + base);
    EXPECT_EQ(image_u32(module, 0x1000), base + 0x1234);
    EXPECT_EQ(image_u32(module, 0x1004), 0x10005678u);
    // The header copy carries the new base.
    EXPECT_EQ(image_u32(module, 0x40 + 0x18 + offsetof(pe_optional_header32, image_base)), base);
    char expected[96];
    std::snprintf(expected, sizeof expected, "relocate image base from 0x10000000 to 0x%08x\n", base);
    EXPECT_TRUE(logged(expected)) << log;

    EXPECT_EQ(module->magic, MODULE_MAGIC);
    EXPECT_EQ(module->loader_argument, &loader_argument);
    EXPECT_EQ(module_get_image_size(module), 0x4000u);
    EXPECT_EQ(module_get_entry_point(module), base + 0x1000);
    EXPECT_EQ(module_get_os_version(module), 0x4000Au);
    EXPECT_EQ(module_get_stack_reserve(module), 0x200000u);
    // Starts at a value the call must overwrite: an image without a version resource succeeds with
    // version 0, it does not fail or leave the variable alone.
    uint64_t version = 99;
    EXPECT_EQ(module_get_version(module, &version), 0);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(module_get_tls_link(module), nullptr);
    // The module's name is in upper case and its path in lower case, whatever the case of the
    // file's name.
    EXPECT_EQ(narrow(module_get_name(module)), "GEN_ADLLISPLACEDINTHEHEAPANDRELOCATED.DLL");
    EXPECT_EQ(narrow(module_get_path(module)), "c:\\gen_adllisplacedintheheapandrelocated.dll");
    std::snprintf(expected, sizeof expected, "\"GEN_ADLLISPLACEDINTHEHEAPANDRELOCATED.DLL\" is loaded to 0x%08x-0x%08x\n",
                  base, base + 0x3FFF);
    EXPECT_TRUE(logged(expected)) << log;
}

// A caller that hands in memory must hand in the place the file's own ImageBase names. The loader
// then takes the addresses in the file as they stand and ignores the relocations.
TEST_F(ModuleLoaderTest, ImageMemoryKeepsTheFilesBaseWithoutRelocating)
{
    uint8_t* memory_base = process_get_base(g_process);
    // One page more than the 0x4000 bytes of the image, so the shifted attempt at the end of the
    // test also lies in allocated memory and can only be refused for its address.
    auto* block = static_cast<uint8_t*>(process_alloc(g_process, 0x5000));
    ASSERT_NE(block, nullptr);
    const uint32_t address = static_cast<uint32_t>(block - memory_base);
    ASSERT_EQ(address & 0xFFF, 0u);
    PeBuilder pe = relocatable();
    // The allocator chooses the address, so the file is made to fit the memory, not the other way
    // round.
    pe.image_base = address;
    pe.u32(0x1000, 0x10001234);
    module_context* module = load_bytes(pe.build(), block);
    ASSERT_NE(module, nullptr) << log;
    EXPECT_EQ(module_get_image_base(module), address);
    EXPECT_EQ(module_get_image(module), block);
    EXPECT_EQ(image_u32(module, 0x1000), 0x10001234u); // relocations ignored
    EXPECT_FALSE(logged("relocate image base"));

    // Image memory elsewhere than the image base would give wrong guest addresses.
    EXPECT_EQ(load_bytes(pe.build(), block + 0x1000), nullptr);
}

TEST_F(ModuleLoaderTest, AnImageAtItsOwnBaseKeepsOutOfTheLowPagesAndInsideGuestSpace)
{
    // The image memory handed in is where the base puts it; before the base was checked
    // the loader cleared the decommitted first page (a host fault), the process record, or
    // memory past the guest space.
    const struct {
        // All four low or unaligned bases fail on the address alone. The last case starts at a
        // fine address but ends at 0x7FFFE000 + 0x4000 = 0x80002000, above the 2 GiB line.
        const char* label;
        uint32_t image_base;
        uint32_t size_of_image;
    } cases[] = {
        {"first page", 0x0, 0x4000},
        {"process record", 0x1000, 0x4000},
        {"below 64 KiB", 0x8000, 0x4000},
        {"not a page", 0x10800, 0x4000},
        {"ends past 2 GiB", 0x7FFFE000, 0x4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PeBuilder pe = relocatable();
        pe.image_base = c.image_base;
        pe.size_of_image = c.size_of_image;
        // The memory passed in agrees with the base in the file, so the refusal is for the base
        // itself and not for a mismatch between the two.
        EXPECT_EQ(load_bytes(pe.build(), process_get_base(g_process) + c.image_base), nullptr);
        char expected[64];
        std::snprintf(expected, sizeof expected, "invalid image base 0x%08x\n", c.image_base);
        EXPECT_TRUE(logged(expected)) << log;
    }
    EXPECT_EQ(process_get_id(g_process), 1u); // the record is untouched

    // Image memory reserved but never committed (a file that grew between the caller's
    // reading of its headers and the load): refused before the first write.
    page_owner* owner = memory_create_owner(u"loader reserve");
    ASSERT_NE(owner, nullptr);
    auto* reserved = static_cast<uint8_t*>(page::reserve(owner, 0x10000, nullptr, false));
    ASSERT_NE(reserved, nullptr);
    // Only the first two of the four pages the image needs are committed, so a check of the first
    // page alone would let it through.
    ASSERT_EQ(page::commit(owner, reserved, 0x2000, PAGE_PROTECTION_READWRITE), 0);
    PeBuilder pe = relocatable();
    pe.image_base = static_cast<uint32_t>(reserved - memory_get_base());
    // The reserved range must be above 64 KiB, or the base check would refuse the image first and
    // the commit check would not be reached.
    ASSERT_GE(pe.image_base, 0x10000u);
    put("reserved.dll", pe.build());
    testing::internal::CaptureStderr();
    EXPECT_EQ(module_load(process_get_heap(g_process), u"c:\\reserved.dll", memory_get_base(), nullptr,
                          recording_resolver, &resolver, reserved),
              nullptr);
    log = testing::internal::GetCapturedStderr();
    char expected[80];
    std::snprintf(expected, sizeof expected, "image memory 0x%08x+0x00004000 is not committed\n", pe.image_base);
    EXPECT_TRUE(logged(expected)) << log;
    page::free(owner, reserved);
}

TEST_F(ModuleLoaderTest, AnExecutableWithALowImageBaseGivesALoadErrorNotAProcess)
{
    // The start-up path: hello_kernel32.exe with its ImageBase patched.
    std::ifstream in(g_base + "/c/hello_kernel32.exe", std::ios::binary);
    // The extra parentheses round the first iterator keep this from being read as a function
    // declaration.
    std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(program.size(), 0x40u + 0x18 + 0x20);
    uint32_t nt = 0;
    std::memcpy(&nt, &program[0x3C], 4);
    // The offset of the NT headers is read from the file's own field at 0x3C, since a linked
    // program may put them elsewhere than PeBuilder does.
    const size_t image_base_at = nt + 0x18 + offsetof(pe_optional_header32, image_base);
    for (uint32_t base : {0x0u, 0x1000u, 0x2000u, 0xF000u}) {
        SCOPED_TRACE(base);
        std::memcpy(&program[image_base_at], &base, 4);
        put("low_base.exe", program);
        testing::internal::CaptureStderr();
        // Creation must come back with a null process and both log lines: the loader's reason and
        // the file that could not be loaded.
        process_context* process = process_create_from_image(u"c:\\low_base.exe", nullptr, nullptr, u"c:\\", nullptr);
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(process, nullptr);
        char expected[64];
        std::snprintf(expected, sizeof expected, "invalid image base 0x%08x\n", base);
        EXPECT_TRUE(logged(expected)) << log;
        EXPECT_TRUE(logged("failed to load \"c:\\low_base.exe\"\n")) << log;
    }
}

// A relocatable DLL that imports ordinal 12 of `dll`.
PeBuilder importing(const std::string& dll)
{
    // One descriptor at 0x1100: the lookup table's RVA at its start, the name at +0x0C, the
    // address table at +0x10. The zeros that follow in the image end the descriptor list and both
    // tables.
    PeBuilder pe = relocatable();
    pe.u32(0x1100, 0x1200);
    pe.u32(0x110C, 0x1300);
    pe.u32(0x1110, 0x1400);
    pe.text(0x1300, dll);
    // The top bit marks an import by ordinal and the low 16 bits hold the number, here 12, which
    // messages show as "#12".
    pe.u32(0x1200, 0x8000000C);
    pe.u32(0x1400, 0x8000000C);
    // Room for two descriptors of 20 bytes, the one above and the all-zero one that ends the list.
    pe.directories[PE_DIRECTORY_IMPORT] = {0x1100, 40};
    return pe;
}

// Covers a DLL that imports itself and two that import each other. The imports spell the names in
// another case than the files do, so the circle has to be recognised regardless of case.
TEST_F(ModuleLoaderTest, DllsThatImportEachOtherInACircleAreAFatalErrorNotAnEndlessLoad)
{
    // Loaded through the process's own resolver, which loads DLL files from drive C:. Before
    // the chain was checked each DLL loaded the other (or itself) again until the host
    // stack overflowed.
    const struct {
        const char* first;
        const char* imports;
        const char* second;
        const char* second_imports;
    } cases[] = {
        {"self.dll", "SELF.DLL", nullptr, nullptr},
        {"ring_a.dll", "ring_b.dll", "ring_b.dll", "Ring_A.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        put(c.first, importing(c.imports).build());
        if (c.second != nullptr) {
            put(c.second, importing(c.second_imports).build());
        }
        const std::u16string path = guest_path(c.first);
        // Done before each load that should end fatally, so that the fatal message read afterwards
        // belongs to that load.
        vm_state_reset();
        testing::internal::CaptureStderr();
        EXPECT_THROW(module_load(process_get_heap(g_process), path.c_str(), process_get_base(g_process), nullptr,
                                 process_resolve_import, g_process, nullptr),
                     vm_fatal_exception);
        log = testing::internal::GetCapturedStderr();
        process_unlock(g_process, 1);
        EXPECT_TRUE(logged("circular or too deep imports at \"c:\\")) << log;
        // The circle is logged where it is found, but the error that stops the VM is the import
        // that could not be resolved because of it.
        EXPECT_NE(std::string(vm_get_fatal_message()).find("Failed to resolve \"#12\""), std::string::npos)
            << vm_get_fatal_message();
    }
    // Keeps the expected fatal error from carrying over into later tests.
    vm_state_reset();
}

// The texts of the E lines in a captured log, in order.
std::vector<std::string> error_lines(const std::string& log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the text.
        if (end == std::string::npos) {
            end = log.size();
        }
        const std::string line = log.substr(start, end - start);
        // An error line has "> E/" in its prefix, and the text follows the first "] " after that.
        // If the mark is absent the inner search gives npos, the outer one then finds nothing, and
        // the test below skips the line.
        const size_t text = line.find("] ", line.find("> E/"));
        if (line.find("> E/") != std::string::npos && text != std::string::npos) {
            lines.push_back(line.substr(text + 2));
        }
        start = end + 1;
    }
    return lines;
}

// Every load is one long operation for the hook: begun before, ended after, whether the
// image loads, is refused or ends in a fatal error.
int g_loads_begun = 0;
// The counters are globals because the hook's functions capture nothing and so cannot reach
// members of the fixture.
int g_loads_ended = 0;

TEST_F(ModuleLoaderTest, ALoadReportsItselfToTheHookWhicheverWayItEnds)
{
    module_set_load_hook(module_load_hook{[] { ++g_loads_begun; }, [] { ++g_loads_ended; }});
    EXPECT_NE(load_bytes(relocatable().build()), nullptr) << log;
    EXPECT_EQ(g_loads_begun, 1);
    EXPECT_EQ(g_loads_ended, 1);
    // A file that does not exist still counts as a load that began and ended.
    EXPECT_EQ(load("missing.dll"), nullptr);
    EXPECT_EQ(g_loads_ended, 2);
    put("wants_nothing.dll", importing("NoSuchDl.dll").build());
    vm_state_reset();
    testing::internal::CaptureStderr();
    // The third load leaves by an exception, and its end must be reported all the same. The totals
    // of 3 also show that the failed search for NoSuchDl.dll does not count as a load of its own.
    EXPECT_THROW(module_load(process_get_heap(g_process), u"c:\\wants_nothing.dll", process_get_base(g_process),
                             nullptr, process_resolve_import, g_process, nullptr),
                 vm_fatal_exception);
    testing::internal::GetCapturedStderr();
    // The hook is global, so it is taken out again before the final checks; otherwise loads in
    // later tests would go on counting.
    module_set_load_hook(module_load_hook{});
    EXPECT_EQ(g_loads_begun, 3);
    EXPECT_EQ(g_loads_ended, 3);
}

TEST_F(ModuleLoaderTest, ADllThatIsNowhereIsNamedOnceBeforeTheFatalError)
{
    // Through the process's own resolver: no file at the drive's root (looking for one is
    // no error) and no built-in module of that name.
    put("wants_missing.dll", importing("NoSuchDl.dll").build());
    vm_state_reset();
    testing::internal::CaptureStderr();
    EXPECT_THROW(module_load(process_get_heap(g_process), u"c:\\wants_missing.dll", process_get_base(g_process),
                             nullptr, process_resolve_import, g_process, nullptr),
                 vm_fatal_exception);
    log = testing::internal::GetCapturedStderr();
    // Compares the whole list, so a second mention of the missing DLL or any further error line
    // fails the test, not only a missing one.
    EXPECT_EQ(error_lines(log), (std::vector<std::string>{
                                    "cannot find NoSuchDl.dll",
                                    "Win32 API Emulation Error: Failed to resolve \"#12\" (@ NoSuchDl.dll)",
                                }))
        << log;
    // The look for a file at the drive's root is logged at D.
    const size_t probe = log.find("no file \"c:\\nosuchdl.dll\"\n");
    ASSERT_NE(probe, std::string::npos) << log;
    // Steps back to the start of the line that holds the message, because the log level stands in
    // the prefix before the text.
    const size_t line_start = log.rfind('\n', probe);
    EXPECT_NE(log.substr(line_start == std::string::npos ? 0 : line_start, probe - line_start).find("> D/"),
              std::string::npos)
        << log;

    // A file of that name that cannot be loaded says why itself; it is not "cannot find".
    put("broken.dll", std::vector<uint8_t>(16, 0x4D));
    put("wants_broken.dll", importing("broken.dll").build());
    vm_state_reset();
    testing::internal::CaptureStderr();
    EXPECT_THROW(module_load(process_get_heap(g_process), u"c:\\wants_broken.dll", process_get_base(g_process),
                             nullptr, process_resolve_import, g_process, nullptr),
                 vm_fatal_exception);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged("failed to get DOS header\n")) << log;
    EXPECT_FALSE(logged("cannot find")) << log;
    EXPECT_NE(std::string(vm_get_fatal_message()).find("Failed to resolve \"#12\" (@ broken.dll)"), std::string::npos)
        << vm_get_fatal_message();
    vm_state_reset();
}

// Without a relocation directory the addresses in the file hold only at 0x10000000. No image
// memory is handed in, so the loader would have to move the DLL, and it gives up instead.
TEST_F(ModuleLoaderTest, ADllWithoutRelocationsCannotBePlaced)
{
    PeBuilder pe;
    EXPECT_EQ(load_bytes(pe.build()), nullptr);
    EXPECT_TRUE(logged("failed to allocate memory @ 0x10000000\n")) << log;
}

TEST_F(ModuleLoaderTest, BadRelocationsAreRefused)
{
    // Targets are checked with their full 4 bytes: 0x3000 + 0xFFE = 0x3FFE starts inside the image
    // but would end at 0x4002. A block may be neither shorter than its own 8-byte header nor
    // longer than the directory, which is 10 bytes here. The last directory would end at 0x40F0,
    // past 0x4000.
    const PeChange cases[] = {
        {"type 10", [](PeBuilder& pe) { add_relocations(pe, 0x2000, 0x1000, {0xA000}); }, "unknown relocation type 10\n"},
        {"target past the image", [](PeBuilder& pe) { add_relocations(pe, 0x2000, 0x3000, {0x3FFE}); },
         "relocation target 0x00003ffe outside the image\n"},
        {"page far outside", [](PeBuilder& pe) { add_relocations(pe, 0x2000, 0x7FFFF000, {0x3000}); },
         "relocation target 0x7ffff000 outside the image\n"},
        {"block below 8",
         [](PeBuilder& pe) { add_relocations(pe, 0x2000, 0x1000, {0x3000}); pe.u32(0x2004, 4); },
         "invalid relocation block size 0x00000004"},
        {"block longer than the directory",
         [](PeBuilder& pe) { add_relocations(pe, 0x2000, 0x1000, {0x3000}); pe.u32(0x2004, 0x100); },
         "invalid relocation block size 0x00000100"},
        {"directory outside the image",
         [](PeBuilder& pe) { pe.directories[PE_DIRECTORY_BASERELOC] = {0x3FF0, 0x100}; },
         "relocation directory 0x00003ff0+0x00000100 outside the image\n"},
    };
    expect_refused(cases);
}

TEST_F(ModuleLoaderTest, SectionsMustFitTheImage)
{
    // Ends exactly at SizeOfImage: loads.
    PeBuilder fits = relocatable();
    // 0x3000 + 0x1000 is exactly the 0x4000 of SizeOfImage, so the end of the image is an allowed
    // end for a section.
    fits.sections[2].virtual_size = 0x1000;
    ASSERT_NE(load_bytes(fits.build()), nullptr) << log;

    // One byte beyond it: fails, naming the section.
    PeBuilder over = relocatable();
    over.sections[2].virtual_size = 0x1001;
    EXPECT_EQ(load_bytes(over.build()), nullptr);
    EXPECT_TRUE(logged("invalid virtual address(0x00003000) or size(0x00001001)\n")) << log;
    EXPECT_TRUE(logged("failed to load section 2\n")) << log;

    PeBuilder address = relocatable();
    // An empty section at the very end of the image is refused too: the start itself must lie
    // inside, even when the size is 0.
    address.sections[1].virtual_address = 0x4000;
    address.sections[1].virtual_size = 0;
    EXPECT_EQ(load_bytes(address.build()), nullptr);
    EXPECT_TRUE(logged("invalid virtual address(0x00004000) or size(0x00000000)\n")) << log;
    EXPECT_TRUE(logged("failed to load section 1\n")) << log;
}

TEST_F(ModuleLoaderTest, ASectionOverTheHeadersIsRefused)
{
    // Raw data copied over the headers would replace the NT headers and the section table
    // that the loader and code discovery read. As Windows does, a section must start at
    // or behind SizeOfHeaders rounded up to the section alignment.
    const struct {
        // With SizeOfHeaders 0x400 and section alignment 0x1000 the headers own the first 0x1000
        // bytes. The last case lies behind the header bytes of the file but still inside that
        // rounded area.
        const char* label;
        uint32_t virtual_address;
        const char* message;
    } cases[] = {
        {"at 2", 0x2, "section \".text\" at 0x00000002 overlaps the headers (0x00001000 bytes)\n"},
        {"at 0xA", 0xA, "section \".text\" at 0x0000000a overlaps the headers (0x00001000 bytes)\n"},
        {"behind SizeOfHeaders, inside its page", 0x400,
         "section \".text\" at 0x00000400 overlaps the headers (0x00001000 bytes)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PeBuilder pe = relocatable();
        pe.sections[0].virtual_address = c.virtual_address;
        EXPECT_EQ(load_bytes(pe.build()), nullptr);
        EXPECT_TRUE(logged(c.message)) << log;
        EXPECT_TRUE(logged("failed to load section 0\n")) << log;
    }
}

TEST_F(ModuleLoaderTest, AnImageAlignedBelowAPageKeepsItsHeadersFree)
{
    // File and section alignment equal and below a page: Windows maps such an image as the
    // file lies, its sections directly behind the section table (here at 0x188). A section
    // behind the table loads; one over it is refused.
    auto small = [](uint32_t text_address) {
        PeBuilder pe;
        // With both alignments at 0x200 the bound is the end of the section table, 0x40 + 248 + 2
        // * 40 = 0x188, and no longer a rounded SizeOfHeaders.
        pe.section_alignment = pe.file_alignment = 0x200;
        pe.size_of_headers = 0x200;
        pe.size_of_image = 0x600;
        // Shrinks the image to three steps of 0x200: headers, .text and .reloc. The helpers then
        // throw for writes past 0x600.
        pe.image.assign(0x600, 0);
        pe.sections = {{".text", text_address, 0x200, 0x200, 0x60000020, -1, {}},
                       {".reloc", 0x400, 0x200, 0x200, 0x42000040, -1, {}}};
        pe.u32(0x200, 0x10000200);
        // The block's page is 0x200, which is not a multiple of 0x1000; page plus offset gives the
        // target 0x200 all the same.
        add_relocations(pe, 0x400, 0x200, {0x3000});
        return pe;
    };
    module_context* module = load_bytes(small(0x200).build());
    ASSERT_NE(module, nullptr) << log;
    EXPECT_EQ(image_u32(module, 0x200), module_get_image_base(module) + 0x200);

    // 0x100 lies below the table's end at 0x188, so the raw data would fall on the headers.
    EXPECT_EQ(load_bytes(small(0x100).build()), nullptr);
    EXPECT_TRUE(logged("section \".text\" at 0x00000100 overlaps the headers (0x00000188 bytes)\n")) << log;
}

TEST_F(ModuleLoaderTest, RawDataPastTheFileIsRefused)
{
    PeBuilder past_file = relocatable();
    // The explicit pointer also means that no raw data is written for .data, and the file ends
    // long before 0x100000.
    past_file.sections[1].raw_pointer = 0x100000;
    EXPECT_EQ(load_bytes(past_file.build()), nullptr);
    EXPECT_TRUE(logged("failed to read \".data\" section data\n")) << log;
    EXPECT_TRUE(logged("failed to load section 1\n")) << log;

    PeBuilder truncated = relocatable();
    std::vector<uint8_t> file = truncated.build();
    // .bss has no raw data, so the file ends with .data at 0x1400-0x15FF, and half of that is cut
    // off.
    file.resize(file.size() - 0x100); // the last section's raw data is cut short
    EXPECT_EQ(load_bytes(file), nullptr);
    EXPECT_TRUE(logged("section data\n")) << log;
}

TEST_F(ModuleLoaderTest, RawDataLongerThanTheSectionIsCutToItsPagesAndTheImage)
{
    // Raw data that runs past the section's last page, or past a SizeOfImage that is not
    // section-aligned (one packer leaves the last section so), is mapped as far as it
    // fits, and nothing is written behind the image. The image goes into memory that is
    // filled with a marker first.
    const struct {
        const char* label;
        uint32_t size_of_image;
        int section;
        SectionSpec spec;
        uint32_t mapped_end; // the section's bytes are 0xEE up to here
        uint32_t next;       // the first byte after them: 0 inside the image
    } cases[] = {
        {"past the section's pages", 0x4000, 1, {".data", 0x2000, 0x100, 0x1200, 0xC0000040, -1, std::vector<uint8_t>(0x1200, 0xEE)},
         0x3000, 0x3000},
        {"past a SizeOfImage that is not aligned", 0x3800, 2,
         {".tail", 0x3000, 0x800, 0x1000, 0xC0000040, -1, std::vector<uint8_t>(0x1000, 0xEE)}, 0x3800, 0x3800},
        {"no VirtualSize, past the image", 0x3A00, 2,
         {".tail", 0x3000, 0, 0x1000, 0xC0000040, -1, std::vector<uint8_t>(0x1000, 0xEE)}, 0x3A00, 0x3A00},
    };
    uint8_t* memory_base = process_get_base(g_process);
    // Where the cut falls: a VirtualSize of 0x100 owns one page, so 0x1200 raw bytes at 0x2000
    // stop at 0x3000. At 0x3000 another 0x1000 bytes would reach 0x4000 but stop at SizeOfImage,
    // 0x3800. A VirtualSize of 0 makes the raw size count instead, and it stops at 0x3A00.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto* block = static_cast<uint8_t*>(process_alloc(g_process, 0x5000));
        ASSERT_NE(block, nullptr);
        ASSERT_EQ((block - memory_base) & 0xFFF, 0);
        // The block is 0x5000 bytes and the images are at most 0x4000, so at least a page of
        // marker bytes remains behind each image to show a stray write.
        std::memset(block, 0x11, 0x5000);
        PeBuilder pe = relocatable();
        pe.image_base = static_cast<uint32_t>(block - memory_base);
        pe.size_of_image = c.size_of_image;
        // In the first case this replaces the section with the relocation block by 0xEE bytes.
        // That does no harm, because an image loaded at its own base is not relocated.
        pe.sections[c.section] = c.spec;
        module_context* module = load_bytes(pe.build(), block);
        ASSERT_NE(module, nullptr) << log;
        // Cutting the raw data is normal handling and must not log an error.
        EXPECT_FALSE(logged("> E/")) << log;
        for (uint32_t rva = c.spec.virtual_address; rva < c.mapped_end; ++rva) {
            ASSERT_EQ(block[rva], 0xEE) << rva;
        }
        // Only the first case has image bytes behind the cut. They belong to .bss, which must be
        // zero and not hold the raw data's tail.
        if (c.next < c.size_of_image) {
            EXPECT_EQ(block[c.next], 0) << "the next section was overwritten";
        }
        for (uint32_t at = c.size_of_image; at < 0x5000; ++at) {
            ASSERT_EQ(block[at], 0x11) << "written behind the image at " << at;
        }
    }
}

TEST_F(ModuleLoaderTest, RawDataMayPadTheSectionsLastPage)
{
    // MinGW rounds raw data up to the file alignment beyond VirtualSize.
    PeBuilder pe = relocatable();
    // 0x200 raw bytes against a VirtualSize of 0x10: all are mapped, since they stay within the
    // section's page. The last lands at 0x31FF and the rest of the page is zero.
    pe.sections[2] = {".pad", 0x3000, 0x10, 0x200, 0xC0000040, -1, std::vector<uint8_t>(0x200, 0xAB)};
    module_context* module = load_bytes(pe.build());
    ASSERT_NE(module, nullptr) << log;
    EXPECT_EQ(module_get_image(module)[0x31FF], 0xAB);
    EXPECT_EQ(module_get_image(module)[0x3200], 0);
}

TEST_F(ModuleLoaderTest, UninitialisedSectionsAreZeroBeyondTheirRawBytes)
{
    PeBuilder pe = relocatable();
    // The section keeps the characteristics of .bss, marked as uninitialised data, yet its raw
    // bytes must be mapped. The override and raw_size are set together because the header takes
    // its size from raw_size alone.
    pe.sections[2].raw_override = std::vector<uint8_t>(0x200, 0x5A);
    pe.sections[2].raw_size = 0x200;
    module_context* module = load_bytes(pe.build());
    ASSERT_NE(module, nullptr) << log;
    const uint8_t* image = module_get_image(module);
    EXPECT_EQ(image[0x3000], 0x5A);
    EXPECT_EQ(image[0x31FF], 0x5A);
    for (uint32_t rva = 0x3200; rva < 0x4000; ++rva) {
        ASSERT_EQ(image[rva], 0) << rva;
    }

    // The usual .bss without raw data is all zeros.
    module = load_bytes(relocatable().build());
    ASSERT_NE(module, nullptr) << log;
    for (uint32_t rva = 0x3000; rva < 0x4000; ++rva) {
        ASSERT_EQ(module_get_image(module)[rva], 0) << rva;
    }
}

TEST_F(ModuleLoaderTest, RawDataIsReadFromTheRoundedDownOffsetAndTheHeaderAreaIsMapped)
{
    PeBuilder pe = relocatable();
    // Makes room for a marker at 0x500, which is behind the table's end at 0x1B0 and before the
    // first raw data at 0x600.
    pe.size_of_headers = 0x600;
    std::vector<uint8_t> file = pe.build();
    // Put a marker into the header area behind the section table, and point .data
    // at an offset 0x10 past its real start: Windows reads from the rounded-down offset.
    file[0x500] = 0x77;
    pe_section_header data;
    // The second table entry, .data.
    const size_t at = 0x40 + 248 + sizeof data;
    std::memcpy(&data, &file[at], sizeof data);
    const uint32_t real = data.pointer_to_raw_data;
    // This is also the low byte of the page in the relocation block, which turns 0x1000 into
    // 0x1042. The relocation then falls on 0x1042, still inside the image, so the load goes on.
    file[real] = 0x42;
    data.pointer_to_raw_data = real + 0x10;
    std::memcpy(&file[at], &data, sizeof data);
    module_context* module = load_bytes(file);
    ASSERT_NE(module, nullptr) << log;
    EXPECT_EQ(module_get_image(module)[0x500], 0x77);
    EXPECT_EQ(module_get_image(module)[0x2000], 0x42);
}

TEST_F(ModuleLoaderTest, RawDataAtAnUnalignedPointerIsMappedToItsLastByte)
{
    // Windows reads from PointerToRawData rounded down to 0x200 and grows the size by what
    // the rounding added, so the section's last bytes reach the image too; the growth
    // stops at the section's pages, at SizeOfImage and at the end of the file. The file's
    // bytes from the rounded offset are numbered, the image goes into memory filled with
    // a marker first, and the bytes behind the mapped ones must stay as they were.
    const struct {
        const char* label;
        int section;
        SectionSpec spec;
        uint32_t size_of_image;
        uint32_t shift;         // PointerToRawData lies this far past its rounded offset
        int64_t file_cut;       // bytes the file keeps behind the rounded offset (-1: all)
        uint32_t mapped_end;    // the section's bytes come from the file up to here
    } cases[] = {
        {"inside the section's pages", 1, {".data", 0x2000, 0x1000, 0x200, 0xC0000040, -1, {}}, 0x4000, 0x10, -1,
         0x2210},
        {"cut at the section's pages", 1, {".data", 0x2000, 0x1000, 0x1000, 0xC0000040, -1, {}}, 0x4000, 0x10, -1,
         0x3000},
        {"cut at SizeOfImage", 2, {".tail", 0x3000, 0x800, 0x800, 0xC0000040, -1, {}}, 0x3808, 0x10, -1, 0x3808},
        {"cut at the end of the file", 2, {".tail", 0x3000, 0x200, 0x200, 0xC0000040, -1, {}}, 0x4000, 0x1F0, 0x200,
         0x3200},
    };
    uint8_t* memory_base = process_get_base(g_process);
    // How far each case reads, counted from the rounded offset: 0x200 + 0x10 bytes end at 0x2210;
    // 0x1000 + 0x10 stop at the section's page end; 0x800 + 0x10 would end at 0x3810 but stop at
    // 0x3808; 0x200 + 0x1F0 find only 0x200 bytes in the file and end at 0x3200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto* block = static_cast<uint8_t*>(process_alloc(g_process, 0x5000));
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x11, 0x5000);
        PeBuilder pe = relocatable();
        pe.image_base = static_cast<uint32_t>(block - memory_base);
        pe.size_of_image = c.size_of_image;
        pe.sections[c.section] = c.spec;
        std::vector<uint8_t> file = pe.build();
        pe_section_header header;
        const size_t at = 0x40 + 248 + c.section * sizeof header;
        std::memcpy(&header, &file[at], sizeof header);
        // build() stores offsets in steps of 0x200, so the pointer is already the rounded one
        // before the shift is added.
        const uint32_t rounded = header.pointer_to_raw_data;
        ASSERT_EQ(rounded % 0x200, 0u);
        header.pointer_to_raw_data = rounded + c.shift;
        std::memcpy(&file[at], &header, sizeof header);
        const size_t kept = c.file_cut >= 0 ? static_cast<size_t>(c.file_cut) : header.size_of_raw_data + c.shift;
        // Ends the file right behind the section's bytes. In the last case the declared 0x200
        // bytes are there counted from the rounded offset, and only the growth is missing, which
        // is why this loads while a really truncated section does not.
        file.resize(rounded + kept);
        for (size_t k = 0; k < kept; ++k) {
            // Multiplying by 7 gives 256 different values before the pattern repeats, so data read
            // from a wrong offset, even one byte off, does not match. It also overwrites the
            // relocation block in .data, which an image at its own base does not use.
            file[rounded + k] = static_cast<uint8_t>(k * 7 + 3);
        }
        module_context* module = load_bytes(file, block);
        ASSERT_NE(module, nullptr) << log;
        for (uint32_t rva = c.spec.virtual_address; rva < c.mapped_end; ++rva) {
            ASSERT_EQ(block[rva], static_cast<uint8_t>((rva - c.spec.virtual_address) * 7 + 3)) << std::hex << rva;
        }
        // Where the data reaches SizeOfImage there is no image byte behind it to look at; the
        // marker loop covers that side.
        if (c.mapped_end < c.size_of_image) {
            EXPECT_EQ(block[c.mapped_end], 0) << "a byte behind the raw data is not zero";
        }
        for (uint32_t at_end = c.size_of_image; at_end < 0x5000; ++at_end) {
            ASSERT_EQ(block[at_end], 0x11) << "written behind the image at " << at_end;
        }
    }
}

TEST_F(ModuleLoaderTest, SectionTableOutsideTheImageIsRefused)
{
    PeBuilder pe = relocatable();
    // The section table ends at 0x40 + 248 + 3 * 40 = 0x1B0, so an image of 0x180 bytes could not
    // hold its own headers.
    pe.size_of_image = 0x180; // smaller than the header area with its section table
    EXPECT_EQ(load_bytes(pe.build()), nullptr);
    EXPECT_TRUE(logged("invalid image size 0x00000180\n")) << log;

    PeBuilder many = relocatable();
    std::vector<uint8_t> file = many.build();
    const uint16_t count = 0x400; // 40 KiB of section headers, past the file's end
    // The section count lies 6 bytes into the NT headers, behind the 4-byte signature and the
    // 2-byte machine. It is patched in the file so that no such sections have to be built.
    std::memcpy(&file[0x40 + 6], &count, 2);
    EXPECT_EQ(load_bytes(file), nullptr);
    EXPECT_TRUE(logged("invalid image size")) << log;

    PeBuilder short_table = relocatable();
    short_table.size_of_headers = 0x40 + 248 + 40; // the table ends the file early
    short_table.sections.resize(1);
    std::vector<uint8_t> cut = short_table.build();
    // The image is large enough for the table this time, but the file ends after 20 of the 40
    // bytes of its only entry, so the read itself must fail.
    cut.resize(0x40 + 248 + 20);
    EXPECT_EQ(load_bytes(cut), nullptr);
    EXPECT_TRUE(logged("failed to get section headers\n")) << log;
}

TEST_F(ModuleLoaderTest, ImportsAreBoundDllsFirstThenSymbolsInOrder)
{
    // Each DLL is requested as a whole before the first symbol of any is looked up. The answers
    // tell the paths apart: ordinals give 0x5000 plus the number, names 0x6000 for A.dll and
    // 0x6100 for B.dll.
    PeBuilder pe = relocatable();
    // Descriptors at 0x1100: A with a lookup table, B without (binds from its IAT).
    pe.u32(0x1100, 0x1200);   // A OriginalFirstThunk
    pe.u32(0x110C, 0x1300);   // A Name
    pe.u32(0x1110, 0x1400);   // A FirstThunk
    pe.u32(0x1114, 0);        // B OriginalFirstThunk
    pe.u32(0x1120, 0x1310);   // B Name
    pe.u32(0x1124, 0x1500);   // B FirstThunk
    pe.text(0x1300, "A.dll");
    pe.text(0x1310, "B.dll");
    pe.u32(0x1200, 0x1600);   // A: by name
    pe.u32(0x1204, 0x8000000C); // A: ordinal 12
    pe.u32(0x1400, 0x1600);
    pe.u32(0x1404, 0x8000000C);
    // A name entry starts with a 2-byte hint, so the text stands at 0x1602 while the tables point
    // to 0x1600.
    pe.u16(0x1600, 0);
    pe.text(0x1602, "FuncA");
    // This slot is both the request and the place for the result: the loader must read the name's
    // RVA before it writes the address over it.
    pe.u32(0x1500, 0x1610);   // B: by name through the IAT itself
    pe.text(0x1612, "FuncB");
    // Three descriptors of 20 bytes: A, B and the zero one that ends the list.
    pe.directories[PE_DIRECTORY_IMPORT] = {0x1100, 60};
    resolver.answer = [](const std::string& dll, uintptr_t symbol) -> int {
        if (symbol == 0) {
            return 0;
        }
        return symbol <= 0xFFFF ? 0x5000 + static_cast<int>(symbol) : (dll == "A.dll" ? 0x6000 : 0x6100);
    };
    module_context* module = load_bytes(pe.build());
    ASSERT_NE(module, nullptr) << log;
    EXPECT_EQ(resolver.calls, (std::vector<std::string>{"A.dll:load", "B.dll:load", "A.dll:FuncA", "A.dll:#12",
                                                        "B.dll:FuncB"}));
    EXPECT_EQ(image_u32(module, 0x1400), 0x6000u);
    EXPECT_EQ(image_u32(module, 0x1404), 0x500Cu);
    // The zero that ends A's table is not a slot to bind and must stay zero.
    EXPECT_EQ(image_u32(module, 0x1408), 0u);
    EXPECT_EQ(image_u32(module, 0x1500), 0x6100u);
}

TEST_F(ModuleLoaderTest, AnUnresolvedImportIsAFatalError)
{
    PeBuilder pe = relocatable();
    pe.u32(0x1100, 0x1200);
    pe.u32(0x110C, 0x1300);
    pe.u32(0x1110, 0x1400);
    pe.text(0x1300, "A.dll");
    pe.u32(0x1200, 0x8000000C);
    pe.u32(0x1400, 0x8000000C);
    pe.directories[PE_DIRECTORY_IMPORT] = {0x1100, 40};
    // The DLL itself is found and only the symbol fails, so the fatal error comes from the symbol
    // step.
    resolver.answer = [](const std::string&, uintptr_t symbol) { return symbol == 0 ? 0 : -1; };
    // The load of the image as it stands must stop the VM with `message`.
    auto expect_fatal = [&](const char* message) {
        put("unresolved.dll", pe.build());
        vm_state_reset();
        testing::internal::CaptureStderr();
        EXPECT_THROW(module_load(process_get_heap(g_process), u"c:\\unresolved.dll", process_get_base(g_process),
                                 nullptr, recording_resolver, &resolver, nullptr),
                     vm_fatal_exception);
        testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string(vm_get_fatal_message()).find(message), std::string::npos) << vm_get_fatal_message();
    };
    expect_fatal("Failed to resolve \"#12\" (@ A.dll)");

    // Turns the ordinal import into one by name in both tables; the message must then show the
    // name instead of "#12".
    pe.u32(0x1200, 0x1600);
    pe.u32(0x1400, 0x1600);
    pe.text(0x1602, "Missing");
    expect_fatal("Failed to resolve \"Missing\" (@ A.dll)");
    vm_state_reset();
}

TEST_F(ModuleLoaderTest, DirectoryRvasOutsideTheImageAreLoadErrors)
{
    // Each case leads one RVA out of the 0x4000-byte image and expects an ordinary load failure,
    // not a fatal error or a wild read. The structures are also checked for their full length: a
    // 20-byte descriptor at 0x3FF8 starts inside the image but does not end there.
    const PeChange cases[] = {
        {"import directory", [](PeBuilder& pe) { pe.directories[PE_DIRECTORY_IMPORT] = {0x3FF8, 20}; },
         "import descriptor at 0x00003ff8 outside the image\n"},
        {"import name",
         [](PeBuilder& pe) {
             pe.u32(0x110C, 0x90000000);
             pe.directories[PE_DIRECTORY_IMPORT] = {0x1100, 40};
         },
         "import name at 0x90000000 outside the image\n"},
        {"import address table",
         [](PeBuilder& pe) {
             pe.u32(0x110C, 0x1300);
             // The table has no lookup table beside it, so it is read from its address table,
             // whose only slot inside the image is the last 4 bytes. With that slot in use, the
             // search for the ending zero would leave the image.
             pe.u32(0x1110, 0x3FFC);
             pe.text(0x1300, "A.dll");
             pe.directories[PE_DIRECTORY_IMPORT] = {0x1100, 40};
             // .bss has no raw data, so the value written at 0x3FFC would not reach the file; a
             // section with a full page of raw data takes its place.
             pe.sections[2] = {".idat", 0x3000, 0x1000, 0x1000, 0xC0000040, -1, {}};
             pe.u32(0x3FFC, 0x1600); // non-zero last slot, next slot beyond the image
         },
         "import table of \"A.dll\" outside the image\n"},
        {"hint/name entry",
         [](PeBuilder& pe) {
             pe.u32(0x110C, 0x1300);
             pe.u32(0x1110, 0x1400);
             pe.text(0x1300, "A.dll");
             // The top bit is clear, so this is the RVA of a name entry and not an ordinal.
             pe.u32(0x1400, 0x7FFF0000);
             pe.directories[PE_DIRECTORY_IMPORT] = {0x1100, 40};
         },
         "import name entry 0x7fff0000 of \"A.dll\" outside the image\n"},
        {"export directory", [](PeBuilder& pe) { pe.directories[PE_DIRECTORY_EXPORT] = {0x5000, 40}; },
         "export directory 0x00005000 outside the image\n"},
        {"export tables",
         [](PeBuilder& pe) {
             pe.u32(0x1100 + 0x14, 1);          // NumberOfFunctions
             pe.u32(0x1100 + 0x1C, 0x80000000); // AddressOfFunctions
             pe.directories[PE_DIRECTORY_EXPORT] = {0x1100, 40};
         },
         "export tables outside the image\n"},
        {"export address",
         [](PeBuilder& pe) {
             pe.u32(0x1100 + 0x14, 1);
             pe.u32(0x1100 + 0x1C, 0x1200);
             pe.u32(0x1200, 0x123456);
             pe.directories[PE_DIRECTORY_EXPORT] = {0x1100, 40};
         },
         "outside the image\n"},
        {"TLS directory", [](PeBuilder& pe) { pe.directories[PE_DIRECTORY_TLS] = {0x3FF0, 24}; },
         "TLS directory 0x00003ff0 outside the image\n"},
        {"TLS template",
         [](PeBuilder& pe) {
             pe.u32(0x1100, 0x10001000);
             // RVA 0x100000, far behind the image's end at 0x4000, while the start address is a
             // good one.
             pe.u32(0x1104, 0x10100000);
             pe.directories[PE_DIRECTORY_TLS] = {0x1100, 24};
             // The TLS directory holds full addresses, so both need a relocation; without one they
             // would not move with the image, and the case would not test the template's end on
             // its own.
             add_relocations(pe, 0x2000, 0x1000, {0x3100, 0x3104});
         },
         "TLS directory points outside the image\n"},
    };
    expect_refused(cases);
}

TEST_F(ModuleLoaderTest, PathIsNormalisedAndNamedAfterTheFile)
{
    put("dir/plain.dll", relocatable().build());
    // Upper case, a step back through "..", and a dot and space at the end: all have to be gone
    // from the stored path, and the file is found under its plain lower-case name.
    const std::u16string path = u"C:\\DIR\\..\\dir\\Plain.DLL. ";
    testing::internal::CaptureStderr();
    module_context* module = module_load(process_get_heap(g_process), path.c_str(), process_get_base(g_process),
                                         nullptr, recording_resolver, &resolver, nullptr);
    log = testing::internal::GetCapturedStderr();
    ASSERT_NE(module, nullptr) << log;
    EXPECT_EQ(narrow(module_get_path(module)), "c:\\dir\\plain.dll");
    EXPECT_EQ(narrow(module_get_name(module)), "PLAIN.DLL");

    EXPECT_EQ(load("dir\\nothing.dll"), nullptr);
    EXPECT_TRUE(logged("failed to open file \"c:\\dir\\nothing.dll\"\n")) << log;
}

// The name is what follows the last backslash, in upper case, or the whole text if there is none.
// A path that ends in a backslash gives an empty name and still succeeds.
TEST_F(ModuleLoaderTest, NameFromPath)
{
    char16_t name[16];
    ASSERT_EQ(module_name_from_path(u"c:\\a\\b\\kernel32.dll", name, 16), 0);
    EXPECT_EQ(narrow(name), "KERNEL32.DLL");
    ASSERT_EQ(module_name_from_path(u"game.exe", name, 16), 0);
    EXPECT_EQ(narrow(name), "GAME.EXE");
    ASSERT_EQ(module_name_from_path(u"c:\\x\\", name, 16), 0);
    EXPECT_EQ(narrow(name), "");
    ASSERT_EQ(module_name_from_path(u"c:\\123456789012345", name, 16), 0); // 15 units + NUL fit
    testing::internal::CaptureStderr();
    // 16 units and the NUL need 17 places, so the call fails instead of cutting the name.
    EXPECT_EQ(module_name_from_path(u"c:\\1234567890123456", name, 16), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Too small buffer size\n"), std::string::npos);
}

// A relocatable image with a TLS directory at 0x1100: template at 0x1200-0x1210,
// index at 0x1300, callback list at 0x1400.
PeBuilder with_tls(uint32_t first_callback, uint32_t zero_fill)
{
    PeBuilder pe = relocatable();
    // The four pointers of a TLS directory are full addresses based on ImageBase, not RVAs as
    // elsewhere in the file, so each gets a relocation entry below.
    pe.u32(0x1100, 0x10001200);
    pe.u32(0x1104, 0x10001210);
    pe.u32(0x1108, 0x10001300);
    pe.u32(0x110C, 0x10001400);
    pe.u32(0x1110, zero_fill);
    // The list of callbacks ends with a zero, so passing 0 here makes it empty, the only form
    // load_tls_section accepts.
    pe.u32(0x1400, first_callback);
    for (uint32_t i = 0; i < 16; ++i) {
        pe.image[0x1200 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    pe.directories[PE_DIRECTORY_TLS] = {0x1100, 24};
    // Replaces the block from relocatable(). The entries lie at 0x2008 for the value at 0x1000,
    // then 0x200A start, 0x200C end, 0x200E index and 0x2010 callbacks; the refusal test switches
    // single entries off by these addresses.
    add_relocations(pe, 0x2000, 0x1000, {0x3000, 0x3100, 0x3104, 0x3108, 0x310C});
    return pe;
}

TEST_F(ModuleLoaderTest, TlsTemplateIsCopiedBehindItsDirectory)
{
    module_context* module = load_bytes(with_tls(0, 0).build());
    ASSERT_NE(module, nullptr) << log;
    void* raw = nullptr;
    ASSERT_EQ(load_tls_section(module, g_process, &raw), 0);
    auto* block = static_cast<uint8_t*>(raw);
    pe_tls_directory32 tls;
    std::memcpy(&tls, block, sizeof tls);
    const uint32_t guest = static_cast<uint32_t>(block - process_get_base(g_process));
    // The block holds the 24-byte directory followed by the 16 template bytes, and the copy's
    // start and end are rewritten to point at the copied bytes, at +24 and +40. The index address
    // still points into the image.
    EXPECT_EQ(tls.start_address_of_raw_data, guest + 24);
    EXPECT_EQ(tls.end_address_of_raw_data, guest + 40);
    EXPECT_EQ(tls.address_of_index, module_get_image_base(module) + 0x1300);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(block[24 + i], 0xA0 + i);
    }
}

TEST_F(ModuleLoaderTest, WithoutTlsTheBlockIs24ZeroBytes)
{
    module_context* module = load_bytes(relocatable().build());
    ASSERT_NE(module, nullptr) << log;
    void* raw = nullptr;
    ASSERT_EQ(load_tls_section(module, g_process, &raw), 0);
    // The block may be larger than asked for, so only a minimum is required.
    EXPECT_EQ(process_block_size(g_process, raw) >= 24, true);
    const std::vector<uint8_t> zeros(24);
    EXPECT_EQ(std::memcmp(raw, zeros.data(), 24), 0);
}

TEST_F(ModuleLoaderTest, TlsChecksRefuseCallbacksAndOddDirectories)
{
    // These images load; the refusal comes from load_tls_section. To bring a zero field through
    // the load, its relocation entry is also set to 0, which makes it type 0: otherwise the loader
    // would add the base difference and the field would no longer be zero.
    const PeChange cases[] = {
        {"callback", [](PeBuilder& pe) { pe.u32(0x1400, 0x10001000); },
         "load_tls_section: TLS Callbacks are not supported\n"},
        {"zero fill", [](PeBuilder& pe) { pe.u32(0x1110, 16); }, "load_tls_section: SizeOfZeroFill=16\n"},
        {"start", [](PeBuilder& pe) { pe.u32(0x1100, 0); pe.u16(0x200A, 0); }, "load_tls_section: StartAddressOfRawData=0\n"},
        {"end", [](PeBuilder& pe) { pe.u32(0x1104, 0); pe.u16(0x200C, 0); }, "load_tls_section: EndAddressOfRawData=0\n"},
        {"index", [](PeBuilder& pe) { pe.u32(0x1108, 0); pe.u16(0x200E, 0); }, "load_tls_section: AddressOfIndex=0\n"},
        {"callbacks", [](PeBuilder& pe) { pe.u32(0x110C, 0); pe.u16(0x2010, 0); }, "load_tls_section: AddressOfCallBacks=0\n"},
    };
    for (const PeChange& c : cases) {
        SCOPED_TRACE(c.label);
        PeBuilder pe = with_tls(0, 0);
        c.change(pe);
        module_context* module = load_bytes(pe.build());
        ASSERT_NE(module, nullptr) << log;
        void* raw = nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_tls_section(module, g_process, &raw), -1);
        const std::string tls_log = testing::internal::GetCapturedStderr();
        EXPECT_NE(tls_log.find(c.message), std::string::npos) << tls_log;
    }
}

TEST_F(ModuleLoaderTest, TlsTemplateMovedOutsideTheImageAfterLoadIsRefused)
{
    module_context* module = load_bytes(with_tls(0, 0).build());
    ASSERT_NE(module, nullptr) << log;
    // Guest code may write its image: the copy checks again.
    const uint32_t end = module_get_image_base(module) + 0x100000;
    // Changes the loaded directory's end field in place. The same value in the file would have
    // been refused at load time, so this reaches the second check only.
    std::memcpy(module_get_image(module) + 0x1104, &end, 4);
    void* raw = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_tls_section(module, g_process, &raw), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("load_tls_section: template outside the image\n"),
              std::string::npos);
}

// Loads a real linker's DLL, with imports and relocations laid out as the toolchain does it, and
// finds an export in it.
TEST_F(ModuleLoaderTest, TheMinGWSampleDllLoadsRelocatedWithItsImports)
{
    module_context* module = load("sample.dll");
    ASSERT_NE(module, nullptr) << log;
    EXPECT_NE(module_get_image_base(module), 0x10000000u);
    EXPECT_EQ(narrow(module_get_name(module)), "SAMPLE.DLL");
    ASSERT_FALSE(resolver.calls.empty());
    EXPECT_EQ(resolver.calls.front(), "KERNEL32.dll:load");
    // The place of this symbol among the imports is up to the linker, so it is searched for
    // instead of compared at an index.
    EXPECT_NE(std::find(resolver.calls.begin(), resolver.calls.end(), "KERNEL32.dll:DisableThreadLibraryCalls"),
              resolver.calls.end());
    const uint32_t add = module_get_proc_address(module, "add_numbers");
    // The result is a guest address, already based on the placed image, so it must lie between the
    // image's base and its end.
    EXPECT_GT(add, module_get_image_base(module));
    EXPECT_LT(add, module_get_image_base(module) + module_get_image_size(module));
}

} // namespace
