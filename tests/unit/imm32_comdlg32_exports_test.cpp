// The export tables of imm32 (22 rows, 10 bound), imagehlp (2 rows, none bound) and comdlg32 (8 rows and the end
// row, 3 bound) read back from their synthesised images: the rows in order, which are bound, the bytes each bound
// thunk pops through the run loop (4 x (arguments + 1)), the fixed answers and log lines of the input-method calls,
// GetFileTitleA's cuts, and an unbound row ending the call with "Failed to call".
#include "export_table_support.h"

#include "dll/comdlg32/comdlg32.h"
#include "dll/dll_module.h"
#include "dll/imm32/imm32.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

// The initialiser runs before main, which is early enough for RUN_ALL_TESTS to find the
// environment; googletest takes ownership of the object and deletes it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

// An expected row. Zero arguments would still mean a bound row, since the table test takes
// everything from 0 upwards as bound.
struct row_entry {
    const char* name;
    int32_t arguments; // -1: no host function
};

// The position counts as well as the name: entry i is compared with row i of the DLL's own table,
// so a new export has to be inserted here at the same place.
const row_entry IMM32_ROWS[] = {
    {"ImmAssociateContext", 2},
    {"ImmDestroyContext", -1},
    {"ImmGetCandidateListA", -1},
    {"ImmGetCompositionFontA", -1},
    {"ImmGetCompositionStringA", 4},
    {"ImmGetCompositionWindow", -1},
    {"ImmGetContext", 1},
    {"ImmGetConversionStatus", -1},
    {"ImmGetDefaultIMEWnd", 1},
    {"ImmGetOpenStatus", 1},
    {"ImmGetProperty", -1},
    {"ImmGetStatusWindowPos", -1},
    {"ImmIsIME", 1},
    {"ImmNotifyIME", -1},
    {"ImmReleaseContext", 2},
    {"ImmSetCandidateWindow", -1},
    {"ImmSetCompositionFontA", 2},
    {"ImmSetCompositionStringA", -1},
    {"ImmSetCompositionWindow", -1},
    {"ImmSetConversionStatus", -1},
    {"ImmSetOpenStatus", 2},
    {"_IMEWndProc", 4},
};

const row_entry IMAGEHLP_ROWS[] = {{"MakeSureDirectoryPathExists", -1}, {"MapFileAndCheckSumA", -1}};

const row_entry COMDLG32_ROWS[] = {
    {"ChooseColorA", -1},
    {"ChooseFontA", -1},
    {"CommDlgExtendedError", -1},
    {"GetFileTitleA", 3},
    {"GetFileTitleW", -1},
    {"GetOpenFileNameA", 1},
    {"GetSaveFileNameA", 1},
    {"PrintDlgA", -1},
};

// What a DLL's table should hold. row_count leaves out the end row, and bound is written out by
// hand rather than derived from rows, so a slip in the argument counts shows up as a disagreement.
struct dll_case {
    int (*register_module)();
    const char16_t* file_name;
    const char* short_name;
    const row_entry* rows;
    size_t row_count;
    size_t bound;
};

// The tests below pick their DLL by index, 0 for imm32 and 2 for comdlg32, so the order here must
// stay.
const dll_case DLLS[] = {
    {ruk::dll::register_imm32_module, u"imm32.dll", "imm32", IMM32_ROWS, std::size(IMM32_ROWS), 10},
    {ruk::dll::register_imagehlp_module, u"imagehlp.dll", "imagehlp", IMAGEHLP_ROWS, std::size(IMAGEHLP_ROWS), 0},
    {ruk::dll::register_comdlg32_module, u"comdlg32.dll", "comdlg32", COMDLG32_ROWS, std::size(COMDLG32_ROWS), 3},
};

class SmallGuiDllExports : public ExportTableFixture {
protected:
    // The image of a DLL; its dependencies are only acknowledged.
    module_context* load(const dll_case& dll)
    {
        // A null descriptor is passed on as a null module, which the calling test catches with its
        // ASSERT before using it.
        const builtin_module_descriptor* descriptor = registered(dll.register_module, dll.file_name);
        if (descriptor == nullptr) {
            return nullptr;
        }
        // The callback stands in for loading a dependency and reports 0 each time, so imm32 can be
        // built although it names user32.dll.
        return build(descriptor, [](module_context*, void*, const char16_t*, uintptr_t) { return 0; });
    }

    // Guest memory of the process holding `bytes`, its guest address.
    uint32_t guest_copy(const void* bytes, size_t size)
    {
        void* block = process_alloc(process, static_cast<uint32_t>(size));
        EXPECT_NE(nullptr, block);
        std::memcpy(block, bytes, size);
        // Guest code takes 32-bit addresses relative to base, so this value, not the host pointer,
        // goes into the argument words. host_text makes the way back.
        return host_to_guest(base, block);
    }
    // The extra byte copies the terminating zero along.
    uint32_t guest_text(const std::string& text) { return guest_copy(text.c_str(), text.size() + 1); }
    const char* host_text(uint32_t address) { return reinterpret_cast<const char*>(guest_to_host(base, address)); }
};

} // namespace

TEST_F(SmallGuiDllExports, TablesHoldTheRowsInOrder)
{
    for (const dll_case& dll : DLLS) {
        SCOPED_TRACE(dll.short_name);
        const builtin_module_descriptor* descriptor = registered(dll.register_module, dll.file_name);
        ASSERT_NE(nullptr, descriptor);
        EXPECT_EQ(std::u16string(dll.file_name), std::u16string(descriptor->name));
        EXPECT_EQ(0u, descriptor->version);
        // The size is in bytes, at 32 a row with the end row included: imm32 gives (22 + 1) x 32 =
        // 736.
        EXPECT_EQ((dll.row_count + 1) * 32, descriptor->table_size);
        size_t bound = 0;
        for (size_t i = 0; i < dll.row_count; ++i) {
            const export_row& row = descriptor->table[i];
            // Stops the test at a missing name, so a table that ends early is not walked past its
            // end row.
            ASSERT_NE(nullptr, row.export_name) << i;
            EXPECT_STREQ(dll.rows[i].name, row.export_name) << i;
            EXPECT_STREQ(dll.short_name, row.dll_name) << i;
            EXPECT_EQ(THUNK_BLOCK_MAGIC, row.kind) << i;
            // Both sides are truth values, so a row that is bound unexpectedly fails just like one
            // that lost its function.
            EXPECT_EQ(dll.rows[i].arguments >= 0, row.function != nullptr) << dll.rows[i].name;
            bound += row.function != nullptr ? 1 : 0;
        }
        EXPECT_EQ(dll.bound, bound);
        // The end row follows the last export directly and is recognised by its null name; it has
        // no function either.
        EXPECT_EQ(nullptr, descriptor->table[dll.row_count].export_name);
        EXPECT_EQ(nullptr, descriptor->table[dll.row_count].function);
    }
    // imm32 loads after user32 and has its own attach routine; the other two need none.
    const builtin_module_descriptor* imm32 = win32_find_builtin(u"imm32.dll");
    ASSERT_NE(nullptr, imm32);
    EXPECT_EQ(ruk::dll::imm32::imm32_module_entry, imm32->entry);
    // Must hold before the list is indexed below.
    ASSERT_NE(nullptr, imm32->dependencies);
    EXPECT_EQ(std::u16string(u"user32.dll"), std::u16string(imm32->dependencies[0]));
    // The dependency list ends with a null pointer, so this also shows that user32.dll is the only
    // entry.
    EXPECT_EQ(nullptr, imm32->dependencies[1]);
    EXPECT_EQ(ruk::dll::module_entry_default, win32_find_builtin(u"comdlg32.dll")->entry);
    // No dependencies means a null list, not a list holding just the terminator.
    EXPECT_EQ(nullptr, win32_find_builtin(u"comdlg32.dll")->dependencies);
    EXPECT_EQ(ruk::dll::module_entry_default, win32_find_builtin(u"imagehlp.dll")->entry);
}

TEST_F(SmallGuiDllExports, ImmCallsPopTheirArgumentsAndGiveFixedAnswers)
{
    module_context* module = load(DLLS[0]);
    ASSERT_NE(nullptr, module) << last_log;
    ruk::dll::gdi32::gdi_logfonta font{};
    // Nine characters and the terminating zero.
    std::memcpy(font.face_name, "MS Gothic", 10);
    const uint32_t lplf = guest_copy(&font, sizeof font);
    // An unterminated face name is cut at its array's end.
    std::memset(font.face_name, 'x', sizeof font.face_name);
    // A second copy, so the block behind lplf keeps "MS Gothic". The expected log line closes its
    // quote right after the x's, so reading on into the bytes behind the array would fail the
    // case.
    const uint32_t full = guest_copy(&font, sizeof font);

    // One guest call: words are the arguments from first to last, and their number also gives the
    // expected stack clean-up. A null log leaves the output unchecked.
    struct call_case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t eax;
        const char* log; // a line the call writes
    };
    // The answers are constants except where an argument decides: ImmSetCompositionFontA gives 0
    // for a null font and 1 otherwise, and _IMEWndProc chooses its message by the third word,
    // naming 0x21 and 0x22 and printing other values such as 0x10 in hex.
    const call_case cases[] = {
        {"ImmAssociateContext", {0x12, 0x34}, 0,
         "_ImmAssociateContext: [STUB] return NULL (hWnd=0x00000012, hIMC=0x00000034\n"},
        {"ImmGetCompositionStringA", {7, 8, 0x1000, 9}, 0,
         "_ImmGetCompositionStringA: [STUB] return 0 (hIMC=0x00000007, dwIndex=8, lpBuf=0x00001000, dwBufLen=9)"},
        {"ImmGetContext", {0x22}, 0, "_ImmGetContext: [STUB] return NULL (hWnd=0x00000022)"},
        {"ImmGetDefaultIMEWnd", {0x22}, 0, "_ImmGetDefaultIMEWnd: [TODO] hWnd=0x00000022"},
        {"ImmGetOpenStatus", {5}, 0, "_ImmGetOpenStatus: [STUB] return FALSE (hIMC=0x00000005)"},
        {"ImmIsIME", {0x04110411}, 1, "_ImmIsIME: [STUB] return TRUE (hKL=0x04110411)"},
        {"ImmReleaseContext", {2, 3}, 1, "_ImmReleaseContext: [STUB] return TRUE (hWnd=0x00000002, hIMC=0x00000003)"},
        {"ImmSetCompositionFontA", {6, lplf}, 1,
         "_ImmSetCompositionFontA: [STUB] return TRUE (hIMC=0x00000006,lplf->lfFaceName=\"MS Gothic\")"},
        {"ImmSetCompositionFontA", {6, full}, 1, "lfFaceName=\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\")"},
        {"ImmSetCompositionFontA", {6, 0}, 0, nullptr},
        {"ImmSetOpenStatus", {1, 0xFFFFFFFF}, 1, "_ImmSetOpenStatus: [STUB] return TRUE (hIMC=0x00000001, fOpen=-1)"},
        {"_IMEWndProc", {2, ruk::win32::WM_IME_CONTROL, 0x21, 0}, 0,
         "__IMEWndProc: [TODO] WM_IME_CONTROL: IMC_CLOSESTATUSWINDOW"},
        {"_IMEWndProc", {2, ruk::win32::WM_IME_CONTROL, 0x22, 0}, 0,
         "__IMEWndProc: [TODO] WM_IME_CONTROL: IMC_OPENSTATUSWINDOW"},
        {"_IMEWndProc", {2, ruk::win32::WM_IME_CONTROL, 0x10, 0}, 0,
         "__IMEWndProc: [TODO] WM_IME_CONTROL: wParam=0x0010"},
    };
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t popped = 0;
        // The call runs inside the capture and hands its byte count out through the reference.
        const std::string log = captured([&] { popped = run(export_address(module, c.name), c.words); });
        // The callee removes its arguments and the return address: ImmGetCompositionStringA with
        // four words pops 4 x 5 = 20 bytes, ImmGetContext with one pops 8.
        EXPECT_EQ(4 * (c.words.size() + 1), popped);
        EXPECT_EQ(c.eax, cpu.eax);
        if (c.log != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        }
    }
}

TEST_F(SmallGuiDllExports, GetFileTitleACutsAfterTheLastBackslash)
{
    module_context* module = load(DLLS[2]);
    ASSERT_NE(nullptr, module) << last_log;
    const uint32_t function = export_address(module, "GetFileTitleA");
    // A call and the state of the buffer after it. The size 0xFFFF is only a marker in this table;
    // the call itself then gets address 0 and size 0.
    struct title_case {
        const char* file;
        uint32_t size;     // buffer bytes; 0xFFFF: a NULL buffer
        int16_t result;
        const char* title; // the buffer afterwards
    };
    // With a buffer the title is cut to size - 1 characters, so size 4 turns "c.txt" into "c.t"
    // and the result is 0. Without one the result is the size needed, terminator included: 5 + 1 =
    // 6 for "c.txt", 10 + 1 = 11 for "readme.txt". A name ending in a backslash has an empty
    // title, and size 0 leaves the buffer as it was.
    const title_case cases[] = {
        {"a\\b\\c.txt", 4, 0, "c.t"},
        {"a\\b\\c.txt", 64, 0, "c.txt"},
        {"readme.txt", 64, 0, "readme.txt"},
        {"readme.txt", 5, 0, "read"},
        {"c:\\games\\", 8, 0, ""},
        {"a\\b\\c.txt", 0xFFFF, 6, nullptr},
        {"readme.txt", 0xFFFF, 11, nullptr},
        {"x\\y", 0, 0, "?"},
    };
    for (const title_case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + std::to_string(c.size));
        const uint32_t file = guest_text(c.file);
        // Filled with '?' so that written and untouched bytes can be told apart. 80 is more than
        // the largest size used, 64, which leaves room for the check behind the buffer's end.
        const uint32_t buffer = c.size == 0xFFFF ? 0 : guest_text(std::string(80, '?'));
        uint32_t popped = 0;
        captured([&] { popped = run(function, {file, buffer, c.size == 0xFFFF ? 0u : c.size}); });
        EXPECT_EQ(16u, popped);
        // The 16-bit result is widened with its sign before the comparison, as eax holds it over
        // all 32 bits.
        EXPECT_EQ(static_cast<uint32_t>(static_cast<int32_t>(c.result)), cpu.eax);
        if (c.title != nullptr) {
            // The length is given explicitly, because in the size 0 case the buffer holds no zero
            // after the first '?'.
            EXPECT_EQ(std::string(c.title), std::string(host_text(buffer), std::strlen(c.title)));
            // The first size bytes are zeroed; nothing after them is touched.
            for (uint32_t i = static_cast<uint32_t>(std::strlen(c.title)); i < c.size; ++i) {
                EXPECT_EQ(0, host_text(buffer)[i]) << i;
            }
            // The first byte past the stated size: index 4 for "c.t", index 0 when the size is 0.
            EXPECT_EQ('?', host_text(buffer)[c.size]);
        }
    }
    // A NULL name is refused.
    captured([&] { run(function, {0, guest_text("????"), 4}); });
    // This is -1 over the full register, unlike the positive size that a missing buffer gives.
    EXPECT_EQ(0xFFFFFFFFu, cpu.eax);
}

TEST_F(SmallGuiDllExports, FileDialogsRefuseANullStructure)
{
    module_context* module = load(DLLS[2]);
    ASSERT_NE(nullptr, module) << last_log;
    for (const char* name : {"GetOpenFileNameA", "GetSaveFileNameA"}) {
        uint32_t popped = 0;
        captured([&] { popped = run(export_address(module, name), {0}); });
        // One argument and the return address, so the stack is cleaned up on the refusal path too.
        EXPECT_EQ(8u, popped) << name;
        EXPECT_EQ(0u, cpu.eax) << name;
    }
}

// Only the first fatal message of a process is kept, so one row stands for all unbound ones.
TEST_F(SmallGuiDllExports, UnboundRowIsAFatalErrorNamingIt)
{
    module_context* module = load(DLLS[0]);
    ASSERT_NE(nullptr, module) << last_log;
    // The row has -1 in IMM32_ROWS, yet its export still resolves to an address: the failure comes
    // when the guest calls it, not when the module is built.
    expect_failed_call(export_address(module, std::string("ImmNotifyIME")), "imm32", "ImmNotifyIME");
}
