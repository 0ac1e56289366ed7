// comctl32's export list read back from the synthesised export table: 84 rows in the table's order at their fixed
// ordinals (17 is InitCommonControls), the window procedures on the free ordinals in table order, which rows are
// bound, the bytes each bound thunk pops through the run loop (4 x (arguments + 1)), and an unbound row ending the
// call with "Failed to call".
#include "export_table_support.h"

#include "dll/comctl32/comctl32.h"

#include <map>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

struct row_entry {
    const char* name;
    uint16_t ordinal;   // the ordinal the directory gives it
    bool fixed;         // the row carries that ordinal itself
    int32_t arguments;  // -1: no host function once every area is bound
};

// The rows in table order.
const row_entry ROWS[] = {
    {"MenuHelp", 2, true, -1},
    {"ShowHideMenuCtl", 3, true, -1},
    {"GetEffectiveClientRect", 4, true, -1},
    {"DrawStatusTextA", 5, true, -1},
    {"CreateStatusWindowA", 6, true, 4},
    {"CreateToolbar", 7, true, -1},
    {"CreateMappedBitmap", 8, true, -1},
    {"DPA_LoadStream", 9, true, -1},
    {"DPA_SaveStream", 10, true, -1},
    {"DPA_Merge", 11, true, -1},
    {"CreatePropertySheetPage", 12, true, -1},
    {"MakeDragList", 13, true, -1},
    {"LBItemFromPt", 14, true, -1},
    {"DrawInsert", 15, true, -1},
    {"CreateUpDownControl", 16, true, -1},
    {"InitCommonControls", 17, true, 0},
    {"CreatePropertySheetPageA", 18, true, -1},
    {"CreatePropertySheetPageW", 19, true, -1},
    {"CreateStatusWindow", 20, true, -1},
    {"CreateStatusWindowW", 21, true, -1},
    {"CreateToolbarEx", 22, true, -1},
    {"DestroyPropertySheetPage", 23, true, -1},
    {"DllGetVersion", 24, true, -1},
    {"DrawStatusText", 25, true, -1},
    {"DrawStatusTextW", 26, true, -1},
    {"FlatSB_EnableScrollBar", 27, true, -1},
    {"FlatSB_GetScrollInfo", 28, true, -1},
    {"FlatSB_GetScrollPos", 29, true, 2},
    {"FlatSB_GetScrollProp", 30, true, -1},
    {"FlatSB_GetScrollRange", 31, true, -1},
    {"FlatSB_SetScrollInfo", 32, true, 4},
    {"FlatSB_SetScrollPos", 33, true, -1},
    {"FlatSB_SetScrollProp", 34, true, 4},
    {"FlatSB_SetScrollRange", 35, true, -1},
    {"FlatSB_ShowScrollBar", 36, true, -1},
    {"GetMUILanguage", 37, true, -1},
    {"ImageList_Add", 38, true, -1},
    {"ImageList_AddIcon", 39, true, -1},
    {"ImageList_AddMasked", 40, true, -1},
    {"ImageList_BeginDrag", 41, true, -1},
    {"ImageList_Copy", 42, true, -1},
    {"ImageList_Create", 43, true, -1},
    {"ImageList_Destroy", 44, true, -1},
    {"ImageList_DragEnter", 45, true, -1},
    {"ImageList_DragLeave", 46, true, -1},
    {"ImageList_DragMove", 47, true, -1},
    {"ImageList_DragShowNolock", 48, true, -1},
    {"ImageList_Draw", 49, true, -1},
    {"ImageList_DrawEx", 50, true, -1},
    {"ImageList_EndDrag", 53, true, -1},
    {"ImageList_GetBkColor", 54, true, -1},
    {"ImageList_GetDragImage", 55, true, -1},
    {"ImageList_GetIcon", 57, true, -1},
    {"ImageList_GetIconSize", 58, true, 3},
    {"ImageList_GetImageCount", 59, true, -1},
    {"ImageList_GetImageInfo", 60, true, -1},
    {"ImageList_Read", 66, true, 1},
    {"ImageList_Remove", 67, true, -1},
    {"ImageList_Replace", 68, true, -1},
    {"ImageList_ReplaceIcon", 69, true, -1},
    {"ImageList_SetBkColor", 70, true, -1},
    {"ImageList_SetDragCursorImage", 75, true, -1},
    {"ImageList_SetIconSize", 78, true, -1},
    {"ImageList_Write", 81, true, -1},
    {"InitCommonControlsEx", 82, true, 1},
    {"InitMUILanguage", 83, true, -1},
    {"InitializeFlatSB", 84, true, 1},
    {"PropertySheet", 85, true, -1},
    {"PropertySheetA", 86, true, -1},
    {"PropertySheetW", 87, true, -1},
    {"RegisterClassNameW", 88, true, -1},
    {"UninitializeFlatSB", 89, true, -1},
    {"_TrackMouseEvent", 90, true, -1},
    {"_WndProc_Button", 1, false, 4},
    {"_WndProc_ComboBox", 51, false, 4},
    {"_WndProc_Edit", 52, false, 4},
    {"_WndProc_ListBox", 56, false, 4},
    {"_WndProc_ListView", 61, false, 4},
    {"_WndProc_Progress", 62, false, 4},
    {"_WndProc_Static", 63, false, 4},
    {"_WndProc_StatusBar", 64, false, 4},
    {"_WndProc_Tab", 65, false, 4},
    {"_WndProc_Tooltips", 71, false, 4},
    {"_WndProc_TrackBar", 72, false, 4},
};

// Rows bound with this module itself; the edit, combo box, tab control and image-list rows bind with their areas.
const char* const CORE_ROWS[] = {
    "CreateStatusWindowA", "InitCommonControls", "FlatSB_GetScrollPos", "FlatSB_SetScrollInfo",
    "FlatSB_SetScrollProp", "InitCommonControlsEx", "InitializeFlatSB", "_WndProc_Button", "_WndProc_ListBox",
    "_WndProc_ListView", "_WndProc_Progress", "_WndProc_Static", "_WndProc_StatusBar", "_WndProc_Tooltips",
    "_WndProc_TrackBar",
};

// Rows whose implementation needs user32's process records (a window is created) or a stream to read.
const char* const NOT_CALLED[] = {"CreateStatusWindowA", "ImageList_Read"};

class Comctl32Exports : public ModuleExportFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ModuleExportFixture::SetUp());
        // user32 is loaded first.
        ASSERT_NO_FATAL_FAILURE(load(ruk::dll::register_comctl32_module, u"comctl32.dll"));
    }
};

bool listed(const char* const* begin, const char* const* end, const std::string& name)
{
    for (const char* const* p = begin; p != end; ++p) {
        if (name == *p) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(Comctl32Exports, RowsStandAtTheirOrdinals)
{
    constexpr size_t ROW_COUNT = sizeof ROWS / sizeof ROWS[0];
    ASSERT_EQ(84u, ROW_COUNT);
    ASSERT_NO_FATAL_FAILURE(expect_descriptor_with(u"comctl32.dll", u"user32.dll", 2720u));

    for (size_t i = 0; i < ROW_COUNT; ++i) {
        const export_row& row = descriptor->table[i];
        ASSERT_NE(nullptr, row.export_name) << i;
        EXPECT_STREQ(ROWS[i].name, row.export_name) << i;
        EXPECT_EQ(THUNK_BLOCK_MAGIC, row.kind) << ROWS[i].name;
        EXPECT_EQ(ROWS[i].fixed ? ROWS[i].ordinal : 0xFFFF, row.ordinal) << ROWS[i].name;
        EXPECT_STREQ("comctl32", row.dll_name);
        if (ROWS[i].arguments < 0) {
            EXPECT_EQ(nullptr, row.function) << ROWS[i].name << " has no host function";
        }
        if (listed(std::begin(CORE_ROWS), std::end(CORE_ROWS), ROWS[i].name)) {
            EXPECT_NE(nullptr, row.function) << ROWS[i].name;
        }
    }
    EXPECT_EQ(nullptr, descriptor->table[ROW_COUNT].export_name);
    size_t bound = 0;
    for (size_t i = 0; i < ROW_COUNT; ++i) {
        bound += descriptor->table[i].function != nullptr ? 1 : 0;
    }
    EXPECT_EQ(20u, bound);

    // The directory: the address table reaches ordinal 90, every name maps to its ordinal's entry, and the entry of
    // ordinal 17 is InitCommonControls' thunk block.
    EXPECT_EQ(90u, u32(module, 0x1014));
    EXPECT_EQ(84u, u32(module, 0x1018));
    const auto indexes = name_indexes(module);
    ASSERT_EQ(84u, indexes.size());
    for (const row_entry& entry : ROWS) {
        EXPECT_EQ(entry.ordinal - 1, indexes.at(entry.name)) << entry.name;
    }
    EXPECT_EQ(export_address(module, 16), export_address(module, "InitCommonControls"));
}

TEST_F(Comctl32Exports, EachBoundThunkPopsItsArguments)
{
    const auto indexes = name_indexes(module);
    uint32_t checked = 0;
    for (const row_entry& entry : ROWS) {
        const export_row& row = descriptor->table[&entry - ROWS];
        if (row.function == nullptr || listed(std::begin(NOT_CALLED), std::end(NOT_CALLED), entry.name)) {
            continue;
        }
        ASSERT_GE(entry.arguments, 0) << entry.name;
        const std::vector<uint32_t> words(static_cast<size_t>(entry.arguments), 0);
        const uint32_t popped = run_export(entry.name, export_address(module, indexes.at(entry.name)), words);
        EXPECT_EQ(4 * (static_cast<uint32_t>(entry.arguments) + 1), popped) << entry.name;
        ++checked;
    }
    EXPECT_GE(checked, std::size(CORE_ROWS) - std::size(NOT_CALLED));

    // Calls reach their implementations: the stubs' answers and their log lines.
    std::string log = captured([&] { run(export_address(module, indexes.at("InitCommonControlsEx")), {0}); });
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_NE(std::string::npos, log.find("_InitCommonControlsEx: [STUB] return TRUE")) << log;
    log = captured([&] { run(export_address(module, indexes.at("InitializeFlatSB")), {0x1234}); });
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_NE(std::string::npos, log.find("_InitializeFlatSB: [STUB] return FALSE (hwnd=0x00001234)")) << log;
    log = captured([&] { run(export_address(module, 16), {}); });
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_NE(std::string::npos, log.find("_InitCommonControls: [TODO] need to register window classes")) << log;
    // An address outside guest memory is only logged: the structure is never read.
    log = captured([&] { run(export_address(module, indexes.at("FlatSB_SetScrollInfo")), {2, 1, 0xFFFFFFF0, 1}); });
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_NE(std::string::npos, log.find("_FlatSB_SetScrollInfo: [STUB] return FALSE (hwnd=0x00000002, fnBar=1, "
                                          "fRedraw=1)"))
        << log;
}

TEST_F(Comctl32Exports, UnboundRowIsAFatalErrorNamingIt)
{
    const auto indexes = name_indexes(module);
    expect_failed_call(export_address(module, indexes.at("CreateToolbar")), "comctl32", "CreateToolbar");
}
