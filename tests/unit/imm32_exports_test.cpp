// The export table of imm32 (22 rows, 10 bound) read back from its synthesised image: the rows in order, which are
// bound, the bytes each bound thunk pops through the run loop (4 x (arguments + 1)), the fixed answers and log lines
// of the input-method calls, and an unbound row ending the call with "Failed to call".
#include "export_table_support.h"

#include "dll/dll_module.h"
#include "dll/imm32/imm32.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

const expected_row IMM32_ROWS[] = {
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

// imm32's image; the load of user32 only acknowledged.
class Imm32Exports : public ModuleExportFixture {
protected:
    void SetUp() override
    {
        ModuleExportFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(load(ruk::dll::register_imm32_module, u"imm32.dll"));
    }
};

} // namespace

TEST_F(Imm32Exports, TableHoldsTheRowsInOrder)
{
    EXPECT_EQ(std::u16string(u"imm32.dll"), std::u16string(descriptor->name));
    EXPECT_EQ(0u, descriptor->version);
    expect_rows_in_order(IMM32_ROWS, std::size(IMM32_ROWS), "imm32", 10);
    // imm32 loads after user32 and has its own attach routine.
    EXPECT_EQ(ruk::dll::imm32::imm32_module_entry, descriptor->entry);
    ASSERT_NE(nullptr, descriptor->dependencies);
    EXPECT_EQ(std::u16string(u"user32.dll"), std::u16string(descriptor->dependencies[0]));
    EXPECT_EQ(nullptr, descriptor->dependencies[1]);
}

TEST_F(Imm32Exports, ImmCallsPopTheirArgumentsAndGiveFixedAnswers)
{
    ASSERT_NE(nullptr, module) << last_log;
    ruk::dll::gdi32::gdi_logfonta font{};
    std::memcpy(font.face_name, "MS Gothic", 10);
    const uint32_t lplf = guest_copy(&font, sizeof font);
    // An unterminated face name is cut at its array's end.
    std::memset(font.face_name, 'x', sizeof font.face_name);
    const uint32_t full = guest_copy(&font, sizeof font);

    struct call_case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t eax;
        const char* log; // a line the call writes
    };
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
        const std::string log = captured([&] { popped = run(export_address(module, c.name), c.words); });
        EXPECT_EQ(4 * (c.words.size() + 1), popped);
        EXPECT_EQ(c.eax, cpu.eax);
        if (c.log != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        }
    }
}

// Only the first fatal message of a process is kept, so one row stands for all unbound ones.
TEST_F(Imm32Exports, UnboundRowIsAFatalErrorNamingIt)
{
    ASSERT_NE(nullptr, module) << last_log;
    expect_failed_call(export_address(module, std::string("ImmNotifyIME")), "imm32", "ImmNotifyIME");
}
