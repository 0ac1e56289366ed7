// gdi32's export list: 234 rows in the table's order, which rows are bound, the bytes each bound thunk pops (4 x
// (arguments + 1)), and an imported unbound row (GetBkMode) ending the call through the run loop with "Failed to
// call".
#include "gdi32_test_support.h"

#include "dll/dll_module.h"
#include "dll/gdi32/gdi32.h"
#include "vm/codegen/codegen.h"
#include "vm/module.h"
#include "vm/module_builtin.h"
#include "vm/vm.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace ruk::vm;
using kernel32_test::captured;
namespace gdi32 = ruk::dll::gdi32;

namespace {

// Checks the gdi32 builtin descriptor against two hand-kept tables, ROWS for names, order and
// bindings, and ARGUMENTS for stack sizes. The fixture looks the descriptor up by module id and
// hands its rows to the tests. The first test compares rows by index, the second calls each bound
// row through its thunk, and the third builds the module image and runs an unbound export until it
// raises the fatal error. Binding another export therefore means removing its star, giving it an
// ARGUMENTS entry and raising both totals of 99.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// The table's rows; a star marks a row without a host function.
const char* const ROWS[] = {
    "AbortDoc*",
    "AbortPath*",
    "AddFontResourceA*",
    "AngleArc*",
    "AnimatePalette",
    "Arc*",
    "ArcTo*",
    "BeginPath*",
    "BitBlt",
    "Chord*",
    "CloseEnhMetaFile*",
    "CloseFigure*",
    "CloseMetaFile*",
    "CombineRgn",
    "CombineTransform*",
    "CopyEnhMetaFileA*",
    "CopyMetaFileA*",
    "CreateBitmap",
    "CreateBrushIndirect",
    "CreateCompatibleBitmap",
    "CreateCompatibleDC",
    "CreateDCA",
    "CreateDIBitmap",
    "CreateDIBPatternBrushPt*",
    "CreateDIBSection",
    "CreateEllipticRgn*",
    "CreateEllipticRgnIndirect*",
    "CreateEnhMetaFileA*",
    "CreateEnhMetaFileW*",
    "CreateFontA",
    "CreateFontIndirectA",
    "CreateFontIndirectW",
    "CreateFontW",
    "CreateHalftonePalette",
    "CreateHatchBrush",
    "CreateICA",
    "CreateMetaFileA*",
    "CreatePalette",
    "CreatePatternBrush",
    "CreatePen",
    "CreatePenIndirect",
    "CreatePolygonRgn*",
    "CreateRectRgn",
    "CreateRectRgnIndirect*",
    "CreateRoundRectRgn",
    "CreateSolidBrush",
    "DeleteDC",
    "DeleteEnhMetaFile*",
    "DeleteMetaFile*",
    "DeleteObject",
    "DPtoLP*",
    "Ellipse",
    "EnableEUDC",
    "EndDoc*",
    "EndPage*",
    "EndPath*",
    "EnumEnhMetaFile*",
    "EnumFontFamiliesA",
    "EnumFontFamiliesW*",
    "EnumFontFamiliesExA",
    "EnumFontFamiliesExW*",
    "EnumFontsA",
    "EnumMetaFile*",
    "Escape*",
    "ExcludeClipRect",
    "ExtCreatePen*",
    "ExtCreateRegion*",
    "ExtEscape*",
    "ExtFloodFill*",
    "ExtSelectClipRgn*",
    "ExtTextOutA",
    "ExtTextOutW",
    "FillPath*",
    "FillRgn",
    "FlattenPath*",
    "FrameRgn*",
    "GdiComment*",
    "GdiFlush",
    "GdiSetBatchLimit",
    "GetBitmapBits",
    "GetBkColor",
    "GetBkMode*",
    "GetBrushOrgEx*",
    "GetCharABCWidthsA*",
    "GetCharABCWidthsFloatA*",
    "GetCharABCWidthsW*",
    "GetCharWidthA*",
    "GetCharWidthW*",
    "GetClipBox",
    "GetClipRgn*",
    "GetCurrentObject",
    "GetCurrentPositionEx",
    "GetDCOrgEx*",
    "GetDeviceCaps",
    "GetDIBColorTable",
    "GetDIBits",
    "GetEnhMetaFileA*",
    "GetEnhMetaFileW",
    "GetEnhMetaFileBits*",
    "GetEnhMetaFileDescriptionA*",
    "GetEnhMetaFileHeader*",
    "GetEnhMetaFilePaletteEntries*",
    "GetGlyphOutlineA",
    "GetGlyphOutlineW",
    "GetGraphicsMode*",
    "GetMapMode*",
    "GetMetaFileA*",
    "GetMetaFileW",
    "GetMetaFileBitsEx*",
    "GetNearestColor*",
    "GetNearestPaletteIndex",
    "GetObjectA",
    "GetObjectW*",
    "GetObjectType*",
    "GetOutlineTextMetricsA*",
    "GetPaletteEntries",
    "GetPath*",
    "GetPixel",
    "GetPolyFillMode*",
    "GetRandomRgn*",
    "GetRegionData",
    "GetRgnBox",
    "GetROP2*",
    "GetStockObject",
    "GetStretchBltMode*",
    "GetSystemPaletteEntries",
    "GetSystemPaletteUse*",
    "GetTextAlign*",
    "GetTextCharsetInfo*",
    "GetTextColor*",
    "GetTextFaceW*",
    "GetTextMetricsA",
    "GetTextMetricsW*",
    "GetTextExtentPointA",
    "GetTextExtentPoint32A",
    "GetTextExtentPoint32W",
    "GetTextFaceA*",
    "GetViewportExtEx*",
    "GetViewportOrgEx*",
    "GetWindowExtEx*",
    "GetWindowOrgEx",
    "GetWinMetaFileBits*",
    "GetWorldTransform*",
    "IntersectClipRect",
    "LineTo",
    "LPtoDP*",
    "MaskBlt*",
    "ModifyWorldTransform*",
    "MoveToEx",
    "OffsetClipRgn*",
    "OffsetRgn",
    "OffsetViewportOrgEx*",
    "OffsetWindowOrgEx*",
    "PaintRgn*",
    "PatBlt",
    "Pie*",
    "PlayEnhMetaFile*",
    "PlayEnhMetaFileRecord*",
    "PlayMetaFile*",
    "PlayMetaFileRecord*",
    "PlgBlt*",
    "PolyBezier*",
    "PolyBezierTo*",
    "PolyDraw*",
    "Polygon*",
    "Polyline",
    "PolylineTo*",
    "PolyPolygon*",
    "PolyPolyline*",
    "PtInRegion*",
    "PtVisible*",
    "RealizePalette",
    "Rectangle",
    "RectVisible",
    "RemoveFontResourceA*",
    "ResizePalette",
    "RestoreDC",
    "RoundRect*",
    "SaveDC",
    "ScaleViewportExtEx*",
    "ScaleWindowExtEx*",
    "SelectClipPath*",
    "SelectClipRgn*",
    "SelectObject",
    "SelectPalette",
    "SetAbortProc*",
    "SetArcDirection*",
    "SetBitmapBits",
    "SetBkColor",
    "SetBkMode",
    "SetBrushOrgEx*",
    "SetColorAdjustment*",
    "SetDIBColorTable",
    "SetDIBits",
    "SetDIBitsToDevice",
    "SetEnhMetaFileBits*",
    "SetGraphicsMode*",
    "SetICMMode*",
    "SetMapMode",
    "SetMapperFlags",
    "SetMetaFileBitsEx*",
    "SetMetaRgn*",
    "SetMiterLimit*",
    "SetPaletteEntries",
    "SetPixel",
    "SetPixelV*",
    "SetPolyFillMode*",
    "SetRectRgn*",
    "SetROP2",
    "SetStretchBltMode",
    "SetSystemPaletteEntries*",
    "SetSystemPaletteUse",
    "SetTextAlign",
    "SetTextCharacterExtra",
    "SetTextColor",
    "SetTextJustification*",
    "SetViewportExtEx*",
    "SetViewportOrgEx",
    "SetWindowExtEx*",
    "SetWindowOrgEx",
    "SetWinMetaFileBits*",
    "SetWorldTransform*",
    "StartDocA*",
    "StartPage*",
    "StretchBlt",
    "StretchDIBits",
    "StrokeAndFillPath*",
    "StrokePath*",
    "TextOutA",
    "TextOutW",
    "TranslateCharsetInfo*",
    "UnrealizeObject",
    "UpdateColors*",
    "WidenPath*",
};

// Argument counts of the Windows signatures of every export that has a thunk.
const std::map<std::string, uint32_t> ARGUMENTS = {
    {"GdiFlush", 0},
    {"CreateBrushIndirect", 1},
    {"CreateCompatibleDC", 1},
    {"CreateFontIndirectA", 1},
    {"CreateFontIndirectW", 1},
    {"CreateHalftonePalette", 1},
    {"CreatePalette", 1},
    {"CreatePatternBrush", 1},
    {"CreatePenIndirect", 1},
    {"CreateSolidBrush", 1},
    {"DeleteDC", 1},
    {"DeleteObject", 1},
    {"EnableEUDC", 1},
    {"GdiSetBatchLimit", 1},
    {"GetBkColor", 1},
    {"GetEnhMetaFileW", 1},
    {"GetMetaFileW", 1},
    {"GetStockObject", 1},
    {"RealizePalette", 1},
    {"SaveDC", 1},
    {"UnrealizeObject", 1},
    {"CreateHatchBrush", 2},
    {"GetClipBox", 2},
    {"GetCurrentObject", 2},
    {"GetCurrentPositionEx", 2},
    {"GetDeviceCaps", 2},
    {"GetNearestPaletteIndex", 2},
    {"GetRgnBox", 2},
    {"GetTextMetricsA", 2},
    {"GetWindowOrgEx", 2},
    {"RectVisible", 2},
    {"ResizePalette", 2},
    {"RestoreDC", 2},
    {"SelectObject", 2},
    {"SetBkColor", 2},
    {"SetBkMode", 2},
    {"SetDCBrushColor", 2},
    {"SetDCPenColor", 2},
    {"SetMapMode", 2},
    {"SetMapperFlags", 2},
    {"SetROP2", 2},
    {"SetStretchBltMode", 2},
    {"SetSystemPaletteUse", 2},
    {"SetTextAlign", 2},
    {"SetTextCharacterExtra", 2},
    {"SetTextColor", 2},
    {"CreateCompatibleBitmap", 3},
    {"CreatePen", 3},
    {"FillRgn", 3},
    {"GetBitmapBits", 3},
    {"GetObjectA", 3},
    {"GetPixel", 3},
    {"GetRegionData", 3},
    {"LineTo", 3},
    {"OffsetRgn", 3},
    {"Polyline", 3},
    {"SelectPalette", 3},
    {"SetBitmapBits", 3},
    {"AnimatePalette", 4},
    {"CombineRgn", 4},
    {"CreateDCA", 4},
    {"CreateICA", 4},
    {"CreateRectRgn", 4},
    {"EnumFontFamiliesA", 4},
    {"EnumFontsA", 4},
    {"GetDIBColorTable", 4},
    {"GetPaletteEntries", 4},
    {"GetSystemPaletteEntries", 4},
    {"GetTextExtentPoint32A", 4},
    {"GetTextExtentPoint32W", 4},
    {"GetTextExtentPointA", 4},
    {"MoveToEx", 4},
    {"SetDIBColorTable", 4},
    {"SetPaletteEntries", 4},
    {"SetPixel", 4},
    {"SetViewportOrgEx", 4},
    {"SetWindowOrgEx", 4},
    {"CreateBitmap", 5},
    {"Ellipse", 5},
    {"EnumFontFamiliesExA", 5},
    {"ExcludeClipRect", 5},
    {"IntersectClipRect", 5},
    {"Rectangle", 5},
    {"TextOutA", 5},
    {"TextOutW", 5},
    {"CreateDIBSection", 6},
    {"CreateDIBitmap", 6},
    {"CreateRoundRectRgn", 6},
    {"PatBlt", 6},
    {"GetDIBits", 7},
    {"GetGlyphOutlineA", 7},
    {"GetGlyphOutlineW", 7},
    {"SetDIBits", 7},
    {"ExtTextOutA", 8},
    {"ExtTextOutW", 8},
    {"BitBlt", 9},
    {"StretchBlt", 11},
    {"SetDIBitsToDevice", 12},
    {"StretchDIBits", 13},
    {"CreateFontA", 14},
    {"CreateFontW", 14},
};

// Adds the gdi32 descriptor to the shared fixture. The member table is not declared here: it comes
// from the base and is pointed at this descriptor's rows, which the second test then walks.
class Gdi32Exports : public gdi32_test::Gdi32Fixture {
protected:
    Gdi32Exports() : Gdi32Fixture(0x2000) {}

    // The environment variable is set before the base SetUp runs, and the descriptor is looked up
    // after it. A failed assertion here makes googletest skip the test body, so the tests can use
    // descriptor without a null check.
    void SetUp() override
    {
        // The last argument 0 means do not overwrite, so a path already in the environment wins
        // over the build directory's library. The path is joined by literal concatenation, so
        // PONDLE_BINARY_DIR has to be a string literal.
        setenv("PONDLE_OPMILL_PATH", PONDLE_BINARY_DIR "/libopmill.so", 0); // the run loop's handlers
        Gdi32Fixture::SetUp();
        descriptor = win32_get_builtin(gdi32::module_id);
        ASSERT_NE(nullptr, descriptor);
        table = descriptor->table;
    }

    // Borrowed from the builtin registry and not freed here. It is null until SetUp fills it, and
    // googletest builds a new fixture object for each test.
    const builtin_module_descriptor* descriptor = nullptr;
};

// Walks ROWS and the descriptor's table with one index, so an inserted, dropped or swapped export
// shows up as a name mismatch at the first row that moved.
TEST_F(Gdi32Exports, RowsStandInTheTableOrderWithTheirBindings)
{
    EXPECT_EQ(std::u16string(u"gdi32.dll"), std::u16string(descriptor->name));
    EXPECT_EQ(nullptr, descriptor->dependencies);
    constexpr size_t count = sizeof ROWS / sizeof ROWS[0];
    // Guards the test's own list: an accidental edit of ROWS stops here, before the loop reports a
    // long run of shifted names.
    ASSERT_EQ(234u, count);
    // table_size is in bytes and includes the closing row with a null name, so 234 exports need
    // room for 235 rows.
    EXPECT_EQ(sizeof(export_row) * (count + 1), descriptor->table_size);
    uint32_t bound = 0;
    for (size_t i = 0; i < count; ++i) {
        std::string name = ROWS[i];
        // The star belongs to the test's notation and has to come off before the comparison:
        // "GetBkMode*" sets starred and leaves "GetBkMode", while "BitBlt" stays as it is.
        const bool starred = name.back() == '*';
        if (starred) {
            name.pop_back();
        }
        const export_row& row = descriptor->table[i];
        // An assertion rather than an expectation: if the table were shorter than ROWS, the loop
        // would stop at the null-named closing row instead of reading beyond it.
        ASSERT_NE(nullptr, row.export_name) << i;
        EXPECT_EQ(name, row.export_name) << i;
        // Bound and unbound rows must have the same kind, so the kind cannot tell whether a row
        // has a host function. Only the function pointer does.
        EXPECT_EQ(THUNK_BLOCK_MAGIC, row.kind) << name;
        EXPECT_EQ(0xFFFF, row.ordinal) << name;
        // The row's module name has no ".dll", unlike the descriptor's name. The fatal message
        // checked in the last test names the module in this short form too.
        EXPECT_STREQ("gdi32", row.dll_name);
        // The check goes one way. An unstarred row whose function is null passes this loop and
        // shows up in the total of bound rows below.
        if (starred) {
            EXPECT_EQ(nullptr, row.function) << name << " has no host function";
        }
        bound += row.function != nullptr ? 1 : 0;
    }
    // The null name ends the table. The searches and walks that take no count, here and in the
    // next test, rely on it to stop.
    EXPECT_EQ(nullptr, descriptor->table[count].export_name);
    EXPECT_EQ(99u, bound);
    // The object and DC rows are bound from the start.
    for (const char* name : {"SelectObject", "DeleteObject", "GetStockObject", "GetObjectA", "GetCurrentObject",
                             "CreateCompatibleDC", "CreateDCA", "CreateICA", "DeleteDC", "SaveDC", "RestoreDC",
                             "GetDeviceCaps", "SetBkColor", "GetBkColor", "SetMapMode"}) {
        const export_row* row = descriptor->table;
        // The null test comes first because strcmp must not be given the closing row's null name.
        while (row->export_name != nullptr && std::strcmp(row->export_name, name) != 0) {
            ++row;
        }
        EXPECT_NE(nullptr, row->function) << name;
    }
    // SetDCBrushColor and SetDCPenColor have no row.
    for (size_t i = 0; i < count; ++i) {
        // ARGUMENTS does list these two names, with two arguments each. The next test looks up
        // from table to ARGUMENTS, so entries without a row go unnoticed there, and their absence
        // from the table is checked here.
        EXPECT_STRNE("SetDCBrushColor", descriptor->table[i].export_name);
        EXPECT_STRNE("SetDCPenColor", descriptor->table[i].export_name);
    }
}

// Drives the test from the table rather than from ARGUMENTS, so a newly bound export without an
// argument count fails by name instead of being passed over.
TEST_F(Gdi32Exports, EachBoundThunkPopsItsArguments)
{
    // Arguments that keep each call away from the paths that stop; 0 elsewhere.
    const uint32_t display = text("DISPLAY");
    // Each list must be as long as the export's argument count, which is asserted before the call.
    // With zeros, CreateDCA would get a null driver name, and that raises the fatal error.
    const std::map<std::string, std::vector<uint32_t>> special = {
        {"CreateDCA", {display, 0, 0, 0}},
        {"CreateICA", {display, 0, 0, 0}},
        {"GetDeviceCaps", {0, 2}},
    };
    uint32_t checked = 0;
    for (const export_row* row = table; row->export_name != nullptr; ++row) {
        if (row->function == nullptr) {
            continue;
        }
        auto n = ARGUMENTS.find(row->export_name);
        // Has to be an assertion, because the lines below read through n and the end iterator must
        // not be dereferenced.
        ASSERT_NE(ARGUMENTS.end(), n) << row->export_name << " has a thunk but no row in the Part's count table";
        auto s = special.find(row->export_name);
        // The parentheses matter: (n, 0) makes n zero words, whereas braces would make a list of
        // the two values n and 0. GdiFlush takes no arguments and gets an empty list.
        std::vector<uint32_t> words = s != special.end() ? s->second : std::vector<uint32_t>(n->second, 0);
        ASSERT_EQ(n->second, words.size());
        // Starts at a value that cannot pass, since even a thunk without arguments has to pop 4
        // bytes.
        uint32_t popped = 0;
        captured([&] { popped = call(row->export_name, words); });
        // The callee removes its arguments and the return address, as stdcall requires. GdiFlush
        // pops 4 bytes, BitBlt with 9 arguments pops 40 and CreateFontA with 14 pops 60. A wrong
        // count would leave the guest caller's ESP off after the call.
        EXPECT_EQ(4 * (n->second + 1), popped) << row->export_name;
        ++checked;
    }
    // Shows that the loop really made its calls. An empty table or rows that lost their functions
    // would otherwise pass without a single check.
    EXPECT_EQ(99u, checked);
    // A call through a thunk reaches the implementation: SelectObject hands back the old pen.
    uint32_t dc = gdi32::_CreateCompatibleDC(0);
    // The DC comes from a direct call to the implementation and is then used through thunks, so
    // both routes must work on the same handles. A new DC starts with BLACK_PEN, which is why that
    // is the pen handed back.
    const uint32_t null_pen = gdi32::gdi32_stock_object(process, gdi32::NULL_PEN);
    EXPECT_EQ(gdi32::gdi32_stock_object(process, gdi32::BLACK_PEN), api("SelectObject", {dc, null_pen}));
    // Type 1 is OBJ_PEN in the Windows headers, so this reads back the pen just selected.
    EXPECT_EQ(null_pen, api("GetCurrentObject", {dc, 1}));
    EXPECT_EQ(1u, api("DeleteDC", {dc}));
}

// Builds the module as an importer would see it, then enters the export at its guest address with
// a hand-made stack, because this row has no host function for a direct call to reach.
TEST_F(Gdi32Exports, ImportedUnboundGetBkModeIsAFatalErrorNamingIt)
{
    module_context* module = nullptr;
    captured([&] {
        module = module_create_builtin(process_get_heap(process), descriptor, base, nullptr, nullptr, nullptr);
    });
    // Asserted outside the lambda, since an assertion inside it would leave only the lambda and
    // let the test go on with a null module.
    ASSERT_NE(nullptr, module);
    // The export resolves: its block is in the image.
    const uint32_t address = module_get_proc_address(module, "GetBkMode");
    // An unbound export still resolves to a non-zero address, so the failure comes when the
    // function is called, not when it is looked up.
    ASSERT_NE(0u, address);
    // Lays out a stdcall frame: a return address of 0 at esp and the DC argument at esp + 4. The
    // run is expected to throw, so the return address should not be used.
    uint32_t esp = guest(block + 0xE00);
    cpu_write_u32(&cpu, esp, 0);
    cpu_write_u32(&cpu, esp + 4, gdi32::gdi32_screen_dc());
    cpu.esp = esp;
    // Run as a plain host caller (no guest thread bound), so the fatal error reaches the test.
    thread_get_binding() = {nullptr, nullptr};
    captured([&] {
        EXPECT_THROW(codegen_run(process_get_codegen(process), &cpu, address, 0xBADADD12), vm_fatal_exception);
    });
    // Puts the fixture's binding back. EXPECT_THROW records a missing or different exception
    // without leaving the test, so this line is reached in those cases too.
    thread_get_binding() = {process, thread};
    // The message is read after the exception was caught, so it has to outlive the throw.
    // Searching for a part of it leaves the surrounding text free to change.
    EXPECT_NE(std::string::npos, std::string(vm_get_fatal_message()).find("Failed to call gdi32.GetBkMode"))
        << vm_get_fatal_message();
}

} // namespace
