// The export tables of the small system DLLs (shell32, shlwapi, version, lz32, mpr, msdmo,
// msimg32) and of the export-only DLLs (oledlg, olepro32, url, wininet, winspool.drv, ws2_32,
// wsock32, imagehlp): each descriptor's rows, in order, with their ordinals and host functions, read
// back from the image the loader synthesises (explicit ordinals land at their place, the other
// rows take the free ordinals in row order), the bytes the bound thunks pop, and an unbound
// row ending the call with "Failed to call".
#include "export_table_support.h"

#include "dll/dll_module.h"
#include "vm/module.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

// Runs before main, and googletest deletes the object. The fixtures below rely on the guest set up
// by this environment.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

// A short name keeps the tables below readable. It is the loader's own marker, so it can be
// compared directly with the ordinal field of a real row.
constexpr uint16_t none = THUNK_NO_ORDINAL;

// What one export row must hold. bound only says whether the row carries a host function, not
// which one; an unbound row still gets an address in the image, and calling it is fatal.
struct row_expectation {
    const char* name;
    uint16_t ordinal; // `none`: numbered by the loader
    bool bound;
};

// table_bytes is written out by hand and checked separately from the number of rows. It includes
// the closing empty row: shell32 has 23 rows, so (23 + 1) * 32 = 768.
struct dll_expectation {
    int (*register_module)();
    const char16_t* file_name;
    const char* short_name;
    uint64_t table_bytes;
    std::vector<row_expectation> rows;
};

// Shorthand for a DLL whose rows all leave their number to the loader and have no host function.
// Row order is kept, since it decides the ordinals.
std::vector<row_expectation> unbound(std::initializer_list<const char*> names)
{
    std::vector<row_expectation> rows;
    for (const char* name : names) {
        rows.push_back({name, none, false});
    }
    return rows;
}

// All 47 rows carry fixed ordinals with gaps between 24 and 51 and between 57 and 101. The address
// table therefore needs 116 entries for only 47 names.
std::vector<row_expectation> wsock32_rows()
{
    const std::pair<const char*, uint16_t> named[] = {
        {"accept", 1},
        {"bind", 2},
        {"closesocket", 3},
        {"connect", 4},
        {"getpeername", 5},
        {"getsockname", 6},
        {"getsockopt", 7},
        {"htonl", 8},
        {"htons", 9},
        {"inet_addr", 10},
        {"inet_ntoa", 11},
        {"ioctlsocket", 12},
        {"listen", 13},
        {"ntohl", 14},
        {"ntohs", 15},
        {"recv", 16},
        {"recvfrom", 17},
        {"select", 18},
        {"send", 19},
        {"sendto", 20},
        {"setsockopt", 21},
        {"shutdown", 22},
        {"socket", 23},
        {"MigrateWinsockConfiguration", 24},
        {"gethostbyaddr", 51},
        {"gethostbyname", 52},
        {"getprotobyname", 53},
        {"getprotobynumber", 54},
        {"getservbyname", 55},
        {"getservbyport", 56},
        {"gethostname", 57},
        {"WSAAsyncSelect", 101},
        {"WSAAsyncGetHostByAddr", 102},
        {"WSAAsyncGetHostByName", 103},
        {"WSAAsyncGetProtoByNumber", 104},
        {"WSAAsyncGetProtoByName", 105},
        {"WSAAsyncGetServByPort", 106},
        {"WSAAsyncGetServByName", 107},
        {"WSACancelAsyncRequest", 108},
        {"WSASetBlockingHook", 109},
        {"WSAUnhookBlockingHook", 110},
        {"WSAGetLastError", 111},
        {"WSASetLastError", 112},
        {"WSACancelBlockingCall", 113},
        {"WSAIsBlocking", 114},
        {"WSAStartup", 115},
        {"WSACleanup", 116},
    };
    std::vector<row_expectation> rows;
    for (const auto& [name, ordinal] : named) {
        rows.push_back({name, ordinal, false});
    }
    return rows;
}

const std::vector<dll_expectation>& expected_dlls()
{
    using namespace ruk::dll;
    // The position in this list matters: later tests pick a DLL by index, such as 0 for shell32, 6
    // for msimg32 and 13 for wsock32. New entries belong at the end, or those indexes must change
    // too. Being static, the list is built once and references into it stay valid.
    static const std::vector<dll_expectation> dlls = {
        {register_shell32_module,
         u"shell32.dll",
         "shell32",
         768,
         {{"DragAcceptFiles", none, true},
          {"DragFinish", none, false},
          {"DragQueryFileA", none, false},
          {"ExtractIconA", none, true},
          {"ExtractIconExA", none, true},
          {"SHAppBarMessage", none, false},
          {"SHBrowseForFolderA", none, false},
          {"ShellAboutA", none, false},
          {"ShellExecuteA", none, false},
          {"ShellExecuteExA", none, false},
          {"ShellExecuteW", none, false},
          {"Shell_NotifyIconA", none, true},
          {"SHFileOperationA", none, false},
          {"SHGetDesktopFolder", none, false},
          {"SHGetFileInfoA", none, false},
          {"SHGetMalloc", none, false},
          {"SHGetPathFromIDListA", none, false},
          {"SHGetPathFromIDListW", none, false},
          {"SHGetSpecialFolderLocation", none, false},
          {"SHGetSpecialFolderPathA", none, true},
          {"SHGetSpecialFolderPathW", none, false},
          {"SHGetSpecialFolderPathW", none, false},
          {"IsUserAnAdmin", 680, false}}},
        {register_shlwapi_module,
         u"shlwapi.dll",
         "shlwapi",
         256,
         {{"PathFileExistsA", none, false},
          {"PathFindExtensionW", none, true},
          {"PathFindFileNameW", none, true},
          {"PathIsDirectoryA", none, false},
          {"PathIsUNCW", none, false},
          {"PathRemoveFileSpecW", none, true},
          {"PathStripToRootW", none, false}}},
        {register_version_module,
         u"version.dll",
         "version",
         224,
         {{"GetFileVersionInfoA", none, true},
          {"GetFileVersionInfoW", none, true},
          {"GetFileVersionInfoSizeA", none, true},
          {"GetFileVersionInfoSizeW", none, true},
          {"VerQueryValueA", none, true},
          {"VerQueryValueW", none, true}}},
        {register_lz32_module,
         u"lz32.dll",
         "lz32",
         160,
         {{"LZClose", none, false}, {"LZOpenFileA", none, true}, {"LZRead", none, false}, {"LZSeek", none, false}}},
        {register_mpr_module, u"mpr.dll", "mpr", 64, unbound({"WNetGetConnectionA"})},
        {register_msdmo_module, u"msdmo.dll", "msdmo", 64, {{"DMOEnum", none, true}}},
        {register_msimg32_module, u"msimg32.dll", "msimg32", 64, {{"AlphaBlend", none, true}}},
        {register_oledlg_module, u"oledlg.dll", "oledlg", 96, {{"OleUIBusyA", 8, false}, {"OleUIBusyW", 14, false}}},
        {register_olepro32_module,
         u"olepro32.dll",
         "olepro32",
         160,
         {{"OleCreatePropertyFrame", 250, false},
          {"OleLoadPicture", 251, false},
          {"OleCreatePictureIndirect", 252, false},
          {"OleCreateFontIndirect", 253, false}}},
        {register_url_module, u"url.dll", "url", 64, unbound({"InetIsOffline"})},
        {register_wininet_module,
         u"wininet.dll",
         "wininet",
         672,
         unbound({"FtpGetFileA",
                  "HttpAddRequestHeadersA",
                  "HttpEndRequestW",
                  "HttpOpenRequestA",
                  "HttpQueryInfoA",
                  "HttpSendRequestA",
                  "HttpSendRequestExW",
                  "InternetAttemptConnect",
                  "InternetCanonicalizeUrlA",
                  "InternetCloseHandle",
                  "InternetConnectA",
                  "InternetCrackUrlA",
                  "InternetGetLastResponseInfoA",
                  "InternetOpenA",
                  "InternetOpenUrlA",
                  "InternetQueryDataAvailable",
                  "InternetReadFile",
                  "InternetSetFilePointer",
                  "InternetSetStatusCallback",
                  "InternetWriteFile"})},
        {register_winspool_module,
         u"winspool.drv",
         "winspool",
         224,
         unbound({"ClosePrinter", "DocumentPropertiesA", "DocumentPropertiesW", "EnumPrintersA", "OpenPrinterA",
                  "OpenPrinterW"})},
        {register_ws2_32_module, u"ws2_32.dll", "ws2_32", 96, {{"WSAStartup", 115, false}, {"WSACleanup", 116, false}}},
        {register_wsock32_module, u"wsock32.dll", "wsock32", 1536, wsock32_rows()},
        {register_imagehlp_module,
         u"imagehlp.dll",
         "imagehlp",
         96,
         unbound({"MakeSureDirectoryPathExists", "MapFileAndCheckSumA"})},
    };
    return dlls;
}

class SmallDllExports : public ExportTableFixture {
protected:
    // Hides the base overload of the same name and feeds it the two fields it needs from an
    // expectation.
    const builtin_module_descriptor* registered(const dll_expectation& dll)
    {
        return ExportTableFixture::registered(dll.register_module, dll.file_name);
    }

    // Every exported name with the ordinal it got (a name in two rows, twice).
    static std::multimap<std::string, uint32_t> exported_ordinals(const module_context* module)
    {
        // A multimap, because shell32 exports SHGetSpecialFolderPathW from two rows and a plain
        // map would drop one of them. The index that comes with each name counts from 0 and
        // ordinals count from 1, hence the + 1.
        std::multimap<std::string, uint32_t> result;
        for (const auto& [name, index] : names(module)) {
            result.emplace(name, index + 1u);
        }
        return result;
    }

    // The guest address of an export by name (the first row of that name).
    static uint32_t address_of(const module_context* module, const char* name)
    {
        auto ordinals = exported_ordinals(module);
        auto found = ordinals.find(name);
        if (found == ordinals.end()) {
            // 0 stands for a name that is not exported; callers assert on it before they run the
            // address.
            return 0;
        }
        // Goes back from the ordinal to the zero-based index that export_address takes.
        return export_address(module, static_cast<uint16_t>(found->second - 1));
    }
};

} // namespace

TEST_F(SmallDllExports, DescriptorsHoldTheRowsInOrder)
{
    for (const dll_expectation& dll : expected_dlls()) {
        SCOPED_TRACE(dll.short_name);
        const builtin_module_descriptor* descriptor = registered(dll);
        ASSERT_NE(nullptr, descriptor);
        expect_descriptor(descriptor, dll.file_name, dll.table_bytes);
        EXPECT_EQ(ruk::dll::module_entry_default, descriptor->entry);
        // The closing row is part of the size. This must be a fatal check, because the loop below
        // and the look at the closing row index the table by the expected count.
        ASSERT_EQ((dll.rows.size() + 1) * sizeof(export_row), descriptor->table_size);
        for (size_t i = 0; i < dll.rows.size(); ++i) {
            const export_row& row = descriptor->table[i];
            const row_expectation& want = dll.rows[i];
            EXPECT_EQ(THUNK_BLOCK_MAGIC, row.kind) << i;
            ASSERT_NE(nullptr, row.export_name) << i;
            EXPECT_STREQ(want.name, row.export_name) << i;
            EXPECT_STREQ(dll.short_name, row.dll_name) << i;
            EXPECT_EQ(want.ordinal, row.ordinal) << want.name;
            // Compares whether there is a host function at all, so a row that gains or loses its
            // binding fails here by name.
            EXPECT_EQ(want.bound, row.function != nullptr) << want.name;
        }
        // The row after the last one has neither name nor function, and the size check above has
        // already counted it.
        const export_row& end = descriptor->table[dll.rows.size()];
        EXPECT_EQ(nullptr, end.export_name);
        EXPECT_EQ(nullptr, end.function);
    }
}

TEST_F(SmallDllExports, ImagesExportEveryRowUnderItsOrdinal)
{
    for (const dll_expectation& dll : expected_dlls()) {
        SCOPED_TRACE(dll.short_name);
        module_context* module = build(registered(dll));
        ASSERT_NE(nullptr, module);

        // The ordinal each row must get: its own, else the next free one in row order.
        std::vector<uint32_t> want(dll.rows.size());
        // One flag for every value a 16-bit ordinal can take, so any ordinal from the tables can
        // index it.
        std::vector<bool> taken(0x10000, false);
        // Starts at the row count, which is the answer when no row has an ordinal of its own. A
        // fixed ordinal can only raise it: oledlg has 2 rows, but ordinals 8 and 14 make it 14.
        uint32_t highest = static_cast<uint32_t>(dll.rows.size());
        // Fixed ordinals are claimed in a pass of their own. If both kinds were handled together,
        // an unnumbered row could take a number that a later row owns.
        for (size_t i = 0; i < dll.rows.size(); ++i) {
            if (dll.rows[i].ordinal != none) {
                want[i] = dll.rows[i].ordinal;
                taken[want[i]] = true;
                highest = std::max(highest, want[i]);
            }
        }
        uint32_t next = 1;
        for (size_t i = 0; i < dll.rows.size(); ++i) {
            if (dll.rows[i].ordinal == none) {
                // Skips claimed numbers and never goes back, so unnumbered rows rise in row order.
                // In shell32 nothing below 680 is claimed and the 22 unnumbered rows get 1 to 22.
                while (taken[next]) {
                    ++next;
                }
                want[i] = next;
                taken[next] = true;
            }
        }
        // The two counts differ as soon as there are gaps: shell32 needs 680 address entries for
        // 23 names.
        EXPECT_EQ(highest, u32(module, 0x1014));                 // address-table entries
        EXPECT_EQ(dll.rows.size(), u32(module, 0x1018));         // names
        auto got = exported_ordinals(module);
        for (size_t i = 0; i < dll.rows.size(); ++i) {
            // A name may stand at more than one ordinal, so it is enough that one of its entries
            // has the number this row must get.
            auto [first, last] = got.equal_range(dll.rows[i].name);
            bool found = false;
            for (auto it = first; it != last; ++it) {
                found = found || it->second == want[i];
            }
            EXPECT_TRUE(found) << dll.rows[i].name << " not at ordinal " << want[i];
            // The ordinal's slot holds the row's own thunk block.
            EXPECT_EQ(module->entry_point + 32 + 32 * static_cast<uint32_t>(i),
                      u32(module, u32(module, 0x101C) + 4 * (want[i] - 1)))
                << dll.rows[i].name;
            // The lookup by ordinal must lead to the same block, this time as a full guest address
            // with the image base added.
            EXPECT_EQ(module->image_base + module->entry_point + 32 + 32 * i,
                      module_get_proc_by_ordinal(module, want[i]))
                << dll.rows[i].name;
        }
    }
}

TEST_F(SmallDllExports, Shell32KeepsIsUserAnAdminAt680AndNumbersTheRestInRowOrder)
{
    // Index 0 is shell32 in the expected list.
    module_context* module = build(registered(expected_dlls()[0]));
    ASSERT_NE(nullptr, module);
    auto got = exported_ordinals(module);
    EXPECT_EQ(680u, got.find("IsUserAnAdmin")->second);
    EXPECT_EQ(1u, got.find("DragAcceptFiles")->second);
    EXPECT_EQ(20u, got.find("SHGetSpecialFolderPathA")->second);
    // The name of two rows is exported twice, under 21 and 22.
    auto [first, last] = got.equal_range("SHGetSpecialFolderPathW");
    std::vector<uint32_t> twice;
    for (auto it = first; it != last; ++it) {
        twice.push_back(it->second);
    }
    // The order in which the two equal names were inserted is not part of the rule, so the
    // ordinals are sorted before comparing.
    std::sort(twice.begin(), twice.end());
    EXPECT_EQ((std::vector<uint32_t>{21, 22}), twice);
    // Ordinals between the rows and 680 lead nowhere.
    EXPECT_EQ(0u, u32(module, u32(module, 0x101C) + 4 * 22));
    EXPECT_EQ(0u, u32(module, u32(module, 0x101C) + 4 * 678));
}

TEST_F(SmallDllExports, BoundThunksPopTheirArguments)
{
    // dll is an index into the expected list, words the number of 32-bit arguments, and eax the
    // value the function must return when all of them are zero.
    struct call_case {
        size_t dll;
        const char* name;
        uint32_t words;
        uint32_t eax;
    };
    // These functions cope with arguments that are all zero, so one loop can call them and look
    // only at the stack and the result.
    const call_case cases[] = {
        {6, "AlphaBlend", 11, 0},         // FALSE
        {5, "DMOEnum", 7, 0x80004005u},   // E_FAIL
        {0, "DragAcceptFiles", 2, 0},     // nothing
        {0, "Shell_NotifyIconA", 2, 1},   // TRUE
        {0, "ExtractIconExA", 5, 0},      // no icons
        {1, "PathFindExtensionW", 1, 0},  // NULL for a NULL path
    };
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.name);
        module_context* module = build(registered(expected_dlls()[c.dll]));
        ASSERT_NE(nullptr, module);
        uint32_t address = address_of(module, c.name);
        ASSERT_NE(0u, address);
        uint32_t popped = 0;
        captured([&] { popped = run(address, std::vector<uint32_t>(c.words, 0)); });
        // The callee removes its own arguments, and the return address goes with them: AlphaBlend
        // with 11 words must pop 4 * 12 = 48 bytes. A wrong count would leave the guest's stack
        // shifted after each call.
        EXPECT_EQ(4 * (c.words + 1), popped);
        EXPECT_EQ(c.eax, cpu.eax);
    }
}

TEST_F(SmallDllExports, CallingAnUnboundRowIsAFatalErrorNamingIt)
{
    // One row with a fixed ordinal from wsock32 and from shell32, and one numbered by the loader
    // from mpr and from winspool. The first value is the index into the expected list.
    const std::pair<size_t, const char*> cases[] = {
        {13, "WSAStartup"}, {4, "WNetGetConnectionA"}, {0, "IsUserAnAdmin"}, {11, "OpenPrinterA"}};
    for (const auto& [dll, name] : cases) {
        SCOPED_TRACE(name);
        const dll_expectation& expected = expected_dlls()[dll];
        module_context* module = build(registered(expected));
        ASSERT_NE(nullptr, module);
        // Importing it is fine (the block exists, GetProcAddress finds it); only the call stops.
        uint32_t address = module_get_proc_address(module, name);
        ASSERT_NE(0u, address);
        ASSERT_NE(0xFFFFFFFFu, address);
        // Only the first fatal message of a run is kept: each case starts afresh.
        vm_state_reset();
        // No arguments are pushed, since the call is expected to end in the exception before it
        // could use them.
        captured([&] { EXPECT_THROW(run(address, {}), vm_fatal_exception); });
        // The DLL's name is part of the message, and it matters: ws2_32 exports a WSAStartup as
        // well, so the function name alone would not tell which import was hit.
        std::string want = std::string("Failed to call ") + expected.short_name + "." + name;
        EXPECT_NE(std::string::npos, std::string(vm_get_fatal_message()).find(want)) << vm_get_fatal_message();
    }
}
