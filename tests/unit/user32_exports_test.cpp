// user32's export list read back from the synthesised export table: 387 rows in the table's order (ordinal =
// position + 1, so ordinal 5 is AdjustWindowRect), which rows are bound, the bytes each bound thunk pops through the
// run loop (4 x (arguments + 1); 4 for the cdecl wsprintfA and wsprintfW), and an imported unbound row (MessageBeep)
// ending the call with "Failed to call".
#include "export_table_support.h"

#include "dll/user32/user32.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

// Registration happens in the initialiser of a namespace-scope variable, so googletest knows the
// environment before main starts the tests. Googletest takes ownership of the object and deletes
// it itself, so nothing here may delete it through this pointer.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

// The rows in table order: "Name n" with the count of 32-bit arguments its thunk reads, "Name*" for a row that has
// no host function once every user32 area is bound.
const char* const ROWS[] = {
    "_DesktopWindowThreadProc 1", "_MenuWndProcA 4", "_MenuWndProcW 4", "ActivateKeyboardLayout*",
    "AdjustWindowRect 3", "AdjustWindowRectEx 4", "AnimateWindow*", "AppendMenuA 4", "AppendMenuW 4",
    "AttachThreadInput 3", "BeginDeferWindowPos 1", "BeginPaint 2", "BringWindowToTop 1", "CallNextHookEx 4",
    "CallWindowProcA 5", "CallWindowProcW 5", "ChangeClipboardChain*", "ChangeDisplaySettingsA 2",
    "ChangeDisplaySettingsExA*", "CharLowerA 1", "CharLowerBuffA 2", "CharLowerW*", "CharNextA 1", "CharPrevA 2",
    "CharPrevExA*", "CharToOemA*", "CharUpperA 1", "CharUpperW 1", "CharUpperBuffA 2", "CheckDlgButton 3",
    "CheckMenuItem 3", "CheckMenuRadioItem 5", "CheckRadioButton*", "ChildWindowFromPoint*", "ClientToScreen 2",
    "ClipCursor 1", "CloseClipboard*", "CloseWindow*", "CopyAcceleratorTableA*", "CopyIcon*", "CopyRect 2",
    "CountClipboardFormats*", "CreateAcceleratorTableA 2", "CreateCaret 4", "CreateCursor 7",
    "CreateDialogIndirectParamA 5", "CreateDialogIndirectParamW 5", "CreateDialogParamA 5", "CreateDialogParamW 5",
    "CreateIcon 7", "CreateIconFromResource*", "CreateIconIndirect 1", "CreateMenu 0", "CreatePopupMenu 0",
    "CreateWindowExA 12", "CreateWindowExW 12", "DdeClientTransaction*", "DdeConnect*", "DdeCreateStringHandleA*",
    "DdeDisconnect*", "DdeFreeStringHandle*", "DdeInitializeA*", "DdeUninitialize*", "DefFrameProcA*",
    "DefMDIChildProcA*", "DefDlgProcA 4", "DefDlgProcW 4", "DeferWindowPos 8", "DefWindowProcA 4", "DefWindowProcW 4",
    "DeleteMenu 3", "DestroyAcceleratorTable*", "DestroyCaret*", "DestroyCursor 1", "DestroyIcon 1", "DestroyMenu 1",
    "DestroyWindow 1", "DialogBoxIndirectParamA 5", "DialogBoxIndirectParamW 5", "DialogBoxParamA 5",
    "DialogBoxParamW 5", "DispatchMessageA 1", "DispatchMessageW 1", "DlgDirSelectExA*", "DrawEdge*",
    "DrawFocusRect*", "DrawFrameControl*", "DrawIcon 4", "DrawIconEx 9", "DrawMenuBar 1", "DrawTextA 5",
    "DrawTextExA 6", "DrawTextExW 6", "DrawTextW 5", "EmptyClipboard*", "EnableMenuItem 3", "EnableScrollBar*",
    "EnableWindow 2", "EndDeferWindowPos 1", "EndDialog 2", "EndPaint 2", "EnumChildWindows 3",
    "EnumClipboardFormats*", "EnumDisplayDevicesA 4", "EnumDisplayMonitors 4", "EnumDisplaySettingsA 3",
    "EnumThreadWindows 3", "EnumWindows 2", "EqualRect 2", "ExcludeUpdateRgn*", "ExitWindowsEx*", "FillRect 3",
    "FindWindowA 2", "FindWindowW 2", "FindWindowExA 4", "FindWindowExW 4", "FlashWindow*", "FrameRect 3",
    "GetActiveWindow 0", "GetAsyncKeyState 1", "GetCapture 0", "GetCaretPos*", "GetClassInfoA 3", "GetClassInfoW*",
    "GetClassInfoExA 3", "GetClassInfoExW*", "GetClassLongA 2", "GetClassLongW 2", "GetClassNameA 3",
    "GetClassNameW*", "GetClientRect 2", "GetClipboardData*", "GetClipCursor 1", "GetComboBoxInfo*", "GetCursor 0",
    "GetCursorPos 1", "GetDC 1", "GetDCEx*", "GetDesktopWindow 0", "GetDialogBaseUnits*", "GetDlgCtrlID 1",
    "GetDlgItem 2", "GetDlgItemInt*", "GetDlgItemTextA 4", "GetDoubleClickTime*", "GetFocus 0",
    "GetForegroundWindow 0", "GetIconInfo*", "GetKeyboardLayout 1", "GetKeyboardLayoutList 2", "GetKeyboardState 1",
    "GetKeyboardType 1", "GetKeyNameTextA*", "GetKeyState 1", "GetLastActivePopup 1", "GetMenu 1", "GetMenuBarInfo*",
    "GetMenuCheckMarkDimensions*", "GetMenuItemCount 1", "GetMenuItemID 2", "GetMenuItemInfoA 4", "GetMenuItemInfoW*",
    "GetMenuItemRect*", "GetMenuState 3", "GetMenuStringA 5", "GetMessageA 4", "GetMessageW 4", "GetMessagePos 0",
    "GetMessageTime 0", "GetMonitorInfoA 2", "GetMonitorInfoW*", "GetNextDlgGroupItem*", "GetNextDlgTabItem*",
    "GetParent 1", "GetProcessWindowStation 0", "GetPropA 2", "GetPropW*", "GetQueueStatus*", "GetScrollInfo*",
    "GetScrollPos 2", "GetScrollRange*", "GetSubMenu 2", "GetSysColor 1", "GetSysColorBrush 1", "GetSystemMenu 2",
    "GetSystemMetrics 1", "GetTabbedTextExtentA*", "GetTopWindow 1", "GetUpdateRect 3", "GetUserObjectInformationA 5",
    "GetUserObjectInformationW*", "GetWindow 2", "GetWindowDC 1", "GetWindowLongA 2", "GetWindowLongW 2",
    "GetWindowPlacement 2", "GetWindowRect 2", "GetWindowRgn*", "GetWindowTextA 3", "GetWindowTextW 3",
    "GetWindowTextLengthA 1", "GetWindowTextLengthW*", "GetWindowThreadProcessId 2", "GrayStringA*", "GrayStringW*",
    "HideCaret*", "InflateRect 3", "InSendMessage*", "InsertMenuA 5", "InsertMenuItemA 4", "InsertMenuItemW 4",
    "IntersectRect 3", "InvalidateRect 3", "InvalidateRgn 3", "InvertRect 2", "IsCharAlphaA*", "IsCharAlphaNumericA*",
    "IsCharLowerA 1", "IsChild 2", "IsClipboardFormatAvailable*", "IsDialogMessageA 2", "IsDialogMessageW 2",
    "IsDlgButtonChecked*", "IsIconic 1", "IsMenu*", "IsRectEmpty 1", "IsWindow 1", "IsWindowEnabled 1",
    "IsWindowUnicode 1", "IsWindowVisible 1", "IsZoomed 1", "keybd_event*", "KillTimer 2", "LoadAcceleratorsA 2",
    "LoadAcceleratorsW 2", "LoadBitmapA 2", "LoadBitmapW*", "LoadCursorA 2", "LoadCursorW 2", "LoadCursorFromFileA 1",
    "LoadIconA 2", "LoadIconW 2", "LoadImageA 6", "LoadImageW*", "LoadKeyboardLayoutA*", "LoadMenuA 2", "LoadMenuW 2",
    "LoadStringA 4", "LoadStringW*", "LockWindowUpdate*", "MapDialogRect*", "MapVirtualKeyA*", "MapWindowPoints*",
    "MessageBeep*", "MessageBoxA 4", "MessageBoxExA 5", "MessageBoxExW 5", "MessageBoxIndirectA*", "MessageBoxW 4",
    "ModifyMenuA 5", "ModifyMenuW*", "MonitorFromPoint 3", "MonitorFromRect 2", "MonitorFromWindow 2", "mouse_event*",
    "MoveWindow 6", "MsgWaitForMultipleObjects 5", "MsgWaitForMultipleObjectsEx*", "OemToCharA 2", "OffsetRect 3",
    "OpenClipboard*", "OpenIcon*", "PeekMessageA 5", "PeekMessageW 5", "PostMessageA 4", "PostMessageW 4",
    "PostQuitMessage 1", "PostThreadMessageA 4", "PostThreadMessageW 4", "PrintWindow*", "PtInRect 3",
    "RealChildWindowFromPoint*", "RedrawWindow 4", "RegisterClassA 1", "RegisterClassW 1", "RegisterClassExA 1",
    "RegisterClassExW 1", "RegisterClipboardFormatA 1", "RegisterClipboardFormatW 1", "RegisterHotKey*",
    "RegisterWindowMessageA 1", "RegisterWindowMessageW 1", "ReleaseCapture 0", "ReleaseDC 2", "RemoveMenu 3",
    "RemovePropA 2", "RemovePropW*", "ReuseDDElParam*", "ScreenToClient 2", "ScrollDC*", "ScrollWindow*",
    "ScrollWindowEx*", "SendDlgItemMessageA 5", "SendDlgItemMessageW*", "SendIMEMessageExA 2", "SendMessageA 4",
    "SendMessageCallbackA*", "SendMessageTimeoutA*", "SendMessageW 4", "SetActiveWindow 1", "SetCapture 1",
    "SetCaretPos*", "SetClassLongA 3", "SetClipboardData*", "SetClipboardViewer 1", "SetCursor 1", "SetCursorPos 2",
    "SetDlgItemInt*", "SetDlgItemTextA 3", "SetDlgItemTextW*", "SetFocus 1", "SetForegroundWindow 1",
    "SetKeyboardState 1", "SetLayeredWindowAttributes*", "SetMenu 2", "SetMenuItemBitmaps*", "SetMenuItemInfoA 4",
    "SetMenuItemInfoW 4", "SetMessageQueue 1", "SetParent 2", "SetPropA 3", "SetPropW*", "SetRect 5",
    "SetRectEmpty 1", "SetScrollInfo 4", "SetScrollPos*", "SetScrollRange*", "SetSysColors*", "SetTimer 4",
    "SetWindowContextHelpId*", "SetWindowLongA 3", "SetWindowLongW 3", "SetWindowPos 7", "SetWindowsHookExA 4",
    "SetWindowsHookExW 4", "SetWindowPlacement*", "SetWindowRgn 3", "SetWindowTextA 2", "SetWindowTextW 2",
    "ShowCaret*", "ShowCursor 1", "ShowOwnedPopups 2", "ShowScrollBar*", "ShowWindow 2", "ShowWindowAsync*",
    "SubtractRect 3", "SwapMouseButton*", "SystemParametersInfoA 4", "SystemParametersInfoW 4", "TabbedTextOutA*",
    "TabbedTextOutW*", "TrackPopupMenu 7", "TrackPopupMenuEx*", "TranslateAcceleratorA 3", "TranslateAcceleratorW 3",
    "TranslateMDISysAccel*", "TranslateMessage 1", "UnhookWindowsHookEx*", "UnionRect 3", "UnpackDDElParam*",
    "UnregisterClassA 2", "UnregisterClassW*", "UnregisterHotKey*", "UpdateWindow 1", "ValidateRect*", "ValidateRgn*",
    "WaitForInputIdle 2", "WaitMessage 0", "WINNLSEnableIME 2", "WindowFromDC*", "WindowFromPoint 2", "WinHelpA*",
    "WinHelpW*", "wsprintfA 2", "wsprintfW 2", "wvsprintfA 3", "wvsprintfW 3",
};

// Rows of the window core, bound from the start.
const char* const CORE_ROWS[] = {
    "_DesktopWindowThreadProc", "BringWindowToTop", "CreateWindowExA", "CreateWindowExW", "DestroyWindow",
    "EnumChildWindows", "EnumThreadWindows", "EnumWindows", "FindWindowA", "FindWindowW", "FindWindowExA",
    "FindWindowExW", "GetClassInfoA", "GetClassInfoExA", "GetClassLongA", "GetClassLongW", "GetClassNameA",
    "GetDesktopWindow", "GetForegroundWindow", "GetLastActivePopup", "GetParent", "GetProcessWindowStation",
    "GetSysColorBrush", "GetTopWindow", "GetUserObjectInformationA", "GetWindow", "GetWindowLongA", "GetWindowLongW",
    "GetWindowTextA", "GetWindowTextW", "GetWindowTextLengthA", "GetWindowThreadProcessId", "IsChild", "IsIconic",
    "IsWindow", "IsWindowEnabled", "IsWindowUnicode", "IsWindowVisible", "IsZoomed", "RegisterClassA",
    "RegisterClassW", "RegisterClassExA", "RegisterClassExW", "SetClassLongA", "SetForegroundWindow", "SetParent",
    "SetWindowLongA", "SetWindowLongW", "SetWindowTextA", "SetWindowTextW", "UnregisterClassA", "WaitForInputIdle",
};

// One parsed entry of ROWS. The tests compare it by position with the module's own table and use
// its count to build a call and work out the expected pop.
struct row_entry {
    std::string name;
    bool bound;      // bound once all areas are in
    // Zero has two meanings: a bound row such as CreateMenu really takes no arguments, while for a
    // starred row the count is just not known. Read it together with bound.
    uint32_t count;  // arguments
};

// Splits each ROWS string into its parts and keeps the order of the list, because a row's index in
// the result is compared with its position in the export table. Sorting or filtering here would
// break the ordinal checks.
std::vector<row_entry> parse_rows()
{
    std::vector<row_entry> rows;
    for (const char* text : ROWS) {
        std::string name = text;
        // back() needs a non-empty string, so ROWS may not hold an empty entry. The star is
        // removed before the name is stored, since the export table and the name lookup hold the
        // bare name.
        if (name.back() == '*') {
            name.pop_back();
            rows.push_back({name, false, 0});
        } else {
            // The first space ends the name: "CreateWindowExA 12" has it at index 15, which gives
            // the name CreateWindowExA and the count 12. An entry with neither star nor count has
            // no space to find; space + 1 then wraps to 0 and std::stoul throws on the letters of
            // the name.
            const size_t space = name.find(' ');
            rows.push_back({name.substr(0, space), true, static_cast<uint32_t>(std::stoul(name.substr(space + 1)))});
        }
    }
    return rows;
}

// Arguments that keep a call away from paths that stop or wait; zeros elsewhere (no window, no class, no process).
const std::map<std::string, std::vector<uint32_t>> SPECIAL = {
    {"SetParent", {2, 0}},   // names no window: 0 and ERROR_INVALID_WINDOW_HANDLE
    {"GetWindow", {2, 0}},
    {"WaitForInputIdle", {0, 0}},
    {"SetWindowsHookExA", {3, 0, 0, 0x7777}}, // names no thread: NULL (thread 0 is refused as unsupported)
    {"SetWindowsHookExW", {3, 0, 0, 0x7777}},
};

// Rows whose implementation with zero arguments waits for a message or stops (an index that is refused).
const char* const NOT_CALLED[] = {"GetMessageA", "GetMessageW", "WaitMessage", "GetUserObjectInformationA"};

// Loads user32 through its register function before each test. The tests then look at it from two
// sides: the host's descriptor table with its function pointers, and the export directory in the
// loaded module, from which guest addresses are taken.
class User32Exports : public ModuleExportFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come before load. A fatal failure inside a called function
        // returns from that function alone, so both calls are wrapped to leave SetUp as well;
        // googletest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(ModuleExportFixture::SetUp());
        // gdi32 is loaded first.
        ASSERT_NO_FATAL_FAILURE(load(ruk::dll::register_user32_module, u"user32.dll"));
    }
};

} // namespace

// Walks ROWS and the descriptor table side by side, then checks the core rows by name, the number
// of bound rows, and the directory made from the table. Adding, removing or binding a row means
// changing ROWS and the totals here together.
TEST_F(User32Exports, RowsStandInTheTableOrderWithTheirOrdinals)
{
    const std::vector<row_entry> rows = parse_rows();
    // Fatal, because rows.size() also serves as the bound of the table walk and as the index of
    // the terminator below.
    ASSERT_EQ(387u, rows.size());
    // The wrapper ends the test if the helper fails fatally, before the descriptor is dereferenced
    // in the loop.
    ASSERT_NO_FATAL_FAILURE(expect_descriptor_with(u"user32.dll", u"gdi32.dll", 12416u));

    uint32_t bound = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const export_row& row = descriptor->table[i];
        // Stops at a table shorter than ROWS: going on would compare a std::string with a null
        // pointer and then read past the terminator.
        ASSERT_NE(nullptr, row.export_name) << i;
        EXPECT_EQ(rows[i].name, row.export_name) << i;
        EXPECT_EQ(THUNK_BLOCK_MAGIC, row.kind) << rows[i].name;
        // The ordinal field holds the same 0xFFFF in every row, so it says nothing about the real
        // ordinal. That follows from the row's position, which the directory checks further down
        // cover.
        EXPECT_EQ(0xFFFF, row.ordinal) << rows[i].name;
        EXPECT_STREQ("user32", row.dll_name);
        // Checks one direction only. A row without a star whose function is null is not reported
        // by name here; it shows up as a bound total that is too low.
        if (!rows[i].bound) {
            EXPECT_EQ(nullptr, row.function) << rows[i].name << " has no host function";
        }
        // Counts what the table really holds and not what ROWS claims, so the total below is a
        // separate check on the two.
        bound += row.function != nullptr ? 1 : 0;
    }
    // A null name ends the table. The search below relies on it to stop when a name is not found.
    EXPECT_EQ(nullptr, descriptor->table[rows.size()].export_name);
    for (const char* name : CORE_ROWS) {
        const export_row* row = descriptor->table;
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        while (row->export_name != nullptr && std::string(row->export_name) != name) {
            ++row;
        }
        EXPECT_NE(nullptr, row->function) << name;
    }
    // Windows, messages, input, procedures, placement, painting, metrics, text, timers, hooks, properties, menus,
    // dialogs, message boxes, icons, cursors, resource loaders and the character calls.
    EXPECT_EQ(259u, bound);

    // The synthesised directory: every row at its position's ordinal.
    EXPECT_EQ(387u, u32(module, 0x1014));
    // The directory counts functions and names separately. Both are 387 because every row is
    // exported by name.
    EXPECT_EQ(387u, u32(module, 0x1018));
    const auto indexes = name_indexes(module);
    // Fatal, since at() in the loop throws for a name that is not there.
    ASSERT_EQ(387u, indexes.size());
    for (uint32_t i = 0; i < rows.size(); ++i) {
        // Indexes start at 0, so the ordinal is i + 1. The table is not in byte order (keybd_event
        // stands before KillTimer), so a position cannot be worked out by sorting the names; it
        // has to be looked up.
        EXPECT_EQ(i, indexes.at(rows[i].name)) << rows[i].name;
    }
    // These two indexes are written out by hand, so a shift made alike in ROWS and in the table is
    // still noticed.
    EXPECT_EQ(4u, indexes.at("AdjustWindowRect")); // ordinal 5
    EXPECT_EQ(0u, indexes.at("_DesktopWindowThreadProc")); // ordinal 1
}

// Calls the bound exports one after another through their guest addresses and compares the bytes
// taken off the stack with the argument count in ROWS. A wrong count in a thunk would leave the
// guest's stack pointer off after the call.
TEST_F(User32Exports, EachBoundThunkPopsItsArguments)
{
    const auto indexes = name_indexes(module);
    uint32_t checked = 0;
    for (const row_entry& entry : parse_rows()) {
        const export_row& row = descriptor->table[indexes.at(entry.name)];
        // std::find compares each C string with entry.name, a std::string, so the match is by
        // text. A starred row that gains a host function would pass this test with a count of 0,
        // so its star must be replaced by the real count when it is bound.
        if (row.function == nullptr || std::find(std::begin(NOT_CALLED), std::end(NOT_CALLED), entry.name) !=
                                           std::end(NOT_CALLED)) {
            continue;
        }
        auto special = SPECIAL.find(entry.name);
        // Without a SPECIAL entry the call gets count zeros: GetWindowLongA gets {0, 0},
        // CreateMenu an empty list.
        const std::vector<uint32_t> words =
            special != SPECIAL.end() ? special->second : std::vector<uint32_t>(entry.count, 0);
        // Guards the SPECIAL entries, whose lists are written by hand: one word too many or too
        // few would make the call differ from what the pop check assumes.
        ASSERT_EQ(entry.count, words.size()) << entry.name;
        const uint32_t popped = run_export(entry.name, export_address(module, indexes.at(entry.name)), words);
        // Under cdecl the caller removes the arguments, as a callee with a variable argument list
        // cannot know how many there are. The wvsprintf pair takes a fixed three and is checked
        // like the other rows.
        const bool cdecl_row = entry.name == "wsprintfA" || entry.name == "wsprintfW";
        // The extra word is the return address: IsWindow with 1 argument pops 8 bytes, CreateMenu
        // with none pops 4, CreateWindowExA with 12 pops 52. The wsprintf rows pop the return
        // address alone, although their count is 2.
        EXPECT_EQ(cdecl_row ? 4u : 4 * (entry.count + 1), popped) << entry.name;
        ++checked;
    }
    // GetUserObjectInformationA is the one core row that is also in NOT_CALLED, hence the minus 1:
    // of 52 core rows at least 51 calls must have been made. This catches a loop that skips nearly
    // everything and so passes without testing.
    EXPECT_GE(checked, std::size(CORE_ROWS) - 1);
    // A call through a thunk reaches its implementation: a handle that names no window.
    EXPECT_EQ(4u * 3, run(export_address(module, indexes.at("GetWindowLongA")), {2, 0xFFFFFFF0}));
    // The pop count alone would also be right for a thunk that never reached its function, so the
    // return value in eax is checked too.
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(4u * 2, run(export_address(module, indexes.at("IsWindow")), {0x3FFE}));
    EXPECT_EQ(0u, cpu.eax);
}

// MessageBeep is starred in ROWS: it has no host function but keeps its place in the export table.
// Its name and address are therefore still found, and the failure comes at the call. If it is ever
// bound, this test needs another starred row.
TEST_F(User32Exports, ImportedUnboundMessageBeepIsAFatalErrorNamingIt)
{
    const auto indexes = name_indexes(module);
    expect_failed_call(export_address(module, indexes.at("MessageBeep")), "user32", "MessageBeep");
}
