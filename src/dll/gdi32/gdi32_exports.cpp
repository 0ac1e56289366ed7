// gdi32.dll: export list and registration.
//
// 234 rows in the table's own order (alphabetical ignoring case, with a few names out of place); the image builder
// sorts the names for the export directory. Every export is stdcall and none carries an ordinal. A row written
// EXPORT_UNBOUND has no host function and a call of it is the run loop's "Failed to call"; where the export is to get
// one, the comment gives its argument count. SetDCBrushColor and SetDCPenColor have no row: comctl32 calls them
// directly.
#include "dll/dll_module.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/gdi32/gdi32_pen.h"
#include "dll/gdi32/gdi32_palette.h"
#include "dll/gdi32/gdi32_region.h"

namespace ruk::dll::gdi32 {

// Supplies the gdi32.dll module as data and hands it to the emulator's module registry. Each table
// row joins an export name to its host function or marks it unbound, and the table ends with the
// EXPORT_END row. The descriptor ties that table to the module name and to gdi32_module_entry, and
// register_gdi32_module passes the descriptor on together with this id. The table and descriptor
// are local to this source, while the id has external linkage so other gdi32 sources can refer to
// it. It is zero until something assigns it, so code that needs the id has to run after
// registration.
uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND(gdi32, AbortDoc),
    EXPORT_UNBOUND(gdi32, AbortPath),
    EXPORT_UNBOUND(gdi32, AddFontResourceA),
    EXPORT_UNBOUND(gdi32, AngleArc),
    EXPORT_STDCALL(gdi32, AnimatePalette),
    EXPORT_UNBOUND(gdi32, Arc),
    EXPORT_UNBOUND(gdi32, ArcTo),
    EXPORT_UNBOUND(gdi32, BeginPath),
    EXPORT_STDCALL(gdi32, BitBlt),
    EXPORT_UNBOUND(gdi32, Chord),
    EXPORT_UNBOUND(gdi32, CloseEnhMetaFile),
    EXPORT_UNBOUND(gdi32, CloseFigure),
    EXPORT_UNBOUND(gdi32, CloseMetaFile),
    EXPORT_STDCALL(gdi32, CombineRgn),
    EXPORT_UNBOUND(gdi32, CombineTransform),
    EXPORT_UNBOUND(gdi32, CopyEnhMetaFileA),
    EXPORT_UNBOUND(gdi32, CopyMetaFileA),
    EXPORT_STDCALL(gdi32, CreateBitmap),
    EXPORT_STDCALL(gdi32, CreateBrushIndirect),
    EXPORT_STDCALL(gdi32, CreateCompatibleBitmap),
    EXPORT_STDCALL(gdi32, CreateCompatibleDC),
    EXPORT_STDCALL(gdi32, CreateDCA),
    EXPORT_STDCALL(gdi32, CreateDIBitmap),
    EXPORT_UNBOUND(gdi32, CreateDIBPatternBrushPt),
    EXPORT_STDCALL(gdi32, CreateDIBSection),
    EXPORT_UNBOUND(gdi32, CreateEllipticRgn),
    EXPORT_UNBOUND(gdi32, CreateEllipticRgnIndirect),
    EXPORT_UNBOUND(gdi32, CreateEnhMetaFileA),
    EXPORT_UNBOUND(gdi32, CreateEnhMetaFileW),
    EXPORT_UNBOUND(gdi32, CreateFontA), // (14)
    EXPORT_UNBOUND(gdi32, CreateFontIndirectA), // (1)
    EXPORT_UNBOUND(gdi32, CreateFontIndirectW), // (1)
    EXPORT_UNBOUND(gdi32, CreateFontW), // (14)
    EXPORT_STDCALL(gdi32, CreateHalftonePalette),
    EXPORT_STDCALL(gdi32, CreateHatchBrush),
    EXPORT_STDCALL(gdi32, CreateICA),
    EXPORT_UNBOUND(gdi32, CreateMetaFileA),
    EXPORT_STDCALL(gdi32, CreatePalette),
    EXPORT_STDCALL(gdi32, CreatePatternBrush),
    EXPORT_STDCALL(gdi32, CreatePen),
    EXPORT_STDCALL(gdi32, CreatePenIndirect),
    EXPORT_UNBOUND(gdi32, CreatePolygonRgn),
    EXPORT_STDCALL(gdi32, CreateRectRgn),
    EXPORT_UNBOUND(gdi32, CreateRectRgnIndirect),
    EXPORT_STDCALL(gdi32, CreateRoundRectRgn),
    EXPORT_STDCALL(gdi32, CreateSolidBrush),
    EXPORT_STDCALL(gdi32, DeleteDC),
    EXPORT_UNBOUND(gdi32, DeleteEnhMetaFile),
    EXPORT_UNBOUND(gdi32, DeleteMetaFile),
    EXPORT_STDCALL(gdi32, DeleteObject),
    EXPORT_UNBOUND(gdi32, DPtoLP),
    EXPORT_STDCALL(gdi32, Ellipse),
    EXPORT_UNBOUND(gdi32, EnableEUDC), // (1)
    EXPORT_UNBOUND(gdi32, EndDoc),
    EXPORT_UNBOUND(gdi32, EndPage),
    EXPORT_UNBOUND(gdi32, EndPath),
    EXPORT_UNBOUND(gdi32, EnumEnhMetaFile),
    EXPORT_UNBOUND(gdi32, EnumFontFamiliesA), // (4)
    EXPORT_UNBOUND(gdi32, EnumFontFamiliesW),
    EXPORT_UNBOUND(gdi32, EnumFontFamiliesExA), // (5)
    EXPORT_UNBOUND(gdi32, EnumFontFamiliesExW),
    EXPORT_UNBOUND(gdi32, EnumFontsA), // (4)
    EXPORT_UNBOUND(gdi32, EnumMetaFile),
    EXPORT_UNBOUND(gdi32, Escape),
    EXPORT_STDCALL(gdi32, ExcludeClipRect),
    EXPORT_UNBOUND(gdi32, ExtCreatePen),
    EXPORT_UNBOUND(gdi32, ExtCreateRegion),
    EXPORT_UNBOUND(gdi32, ExtEscape),
    EXPORT_UNBOUND(gdi32, ExtFloodFill),
    EXPORT_UNBOUND(gdi32, ExtSelectClipRgn),
    EXPORT_UNBOUND(gdi32, ExtTextOutA), // (8)
    EXPORT_UNBOUND(gdi32, ExtTextOutW), // (8)
    EXPORT_UNBOUND(gdi32, FillPath),
    EXPORT_STDCALL(gdi32, FillRgn),
    EXPORT_UNBOUND(gdi32, FlattenPath),
    EXPORT_UNBOUND(gdi32, FrameRgn),
    EXPORT_UNBOUND(gdi32, GdiComment),
    EXPORT_STDCALL(gdi32, GdiFlush),
    EXPORT_STDCALL(gdi32, GdiSetBatchLimit),
    EXPORT_STDCALL(gdi32, GetBitmapBits),
    EXPORT_STDCALL(gdi32, GetBkColor),
    EXPORT_UNBOUND(gdi32, GetBkMode),
    EXPORT_UNBOUND(gdi32, GetBrushOrgEx),
    EXPORT_UNBOUND(gdi32, GetCharABCWidthsA),
    EXPORT_UNBOUND(gdi32, GetCharABCWidthsFloatA),
    EXPORT_UNBOUND(gdi32, GetCharABCWidthsW),
    EXPORT_UNBOUND(gdi32, GetCharWidthA),
    EXPORT_UNBOUND(gdi32, GetCharWidthW),
    EXPORT_STDCALL(gdi32, GetClipBox),
    EXPORT_UNBOUND(gdi32, GetClipRgn),
    EXPORT_STDCALL(gdi32, GetCurrentObject),
    EXPORT_STDCALL(gdi32, GetCurrentPositionEx),
    EXPORT_UNBOUND(gdi32, GetDCOrgEx),
    EXPORT_STDCALL(gdi32, GetDeviceCaps),
    EXPORT_STDCALL(gdi32, GetDIBColorTable),
    EXPORT_STDCALL(gdi32, GetDIBits),
    EXPORT_UNBOUND(gdi32, GetEnhMetaFileA),
    EXPORT_UNBOUND(gdi32, GetEnhMetaFileW), // (1)
    EXPORT_UNBOUND(gdi32, GetEnhMetaFileBits),
    EXPORT_UNBOUND(gdi32, GetEnhMetaFileDescriptionA),
    EXPORT_UNBOUND(gdi32, GetEnhMetaFileHeader),
    EXPORT_UNBOUND(gdi32, GetEnhMetaFilePaletteEntries),
    EXPORT_UNBOUND(gdi32, GetGlyphOutlineA), // (7)
    EXPORT_UNBOUND(gdi32, GetGlyphOutlineW), // (7)
    EXPORT_UNBOUND(gdi32, GetGraphicsMode),
    EXPORT_UNBOUND(gdi32, GetMapMode),
    EXPORT_UNBOUND(gdi32, GetMetaFileA),
    EXPORT_UNBOUND(gdi32, GetMetaFileW), // (1)
    EXPORT_UNBOUND(gdi32, GetMetaFileBitsEx),
    EXPORT_UNBOUND(gdi32, GetNearestColor),
    EXPORT_STDCALL(gdi32, GetNearestPaletteIndex),
    EXPORT_STDCALL(gdi32, GetObjectA),
    EXPORT_UNBOUND(gdi32, GetObjectW),
    EXPORT_UNBOUND(gdi32, GetObjectType),
    EXPORT_UNBOUND(gdi32, GetOutlineTextMetricsA),
    EXPORT_STDCALL(gdi32, GetPaletteEntries),
    EXPORT_UNBOUND(gdi32, GetPath),
    EXPORT_STDCALL(gdi32, GetPixel),
    EXPORT_UNBOUND(gdi32, GetPolyFillMode),
    EXPORT_UNBOUND(gdi32, GetRandomRgn),
    EXPORT_STDCALL(gdi32, GetRegionData),
    EXPORT_STDCALL(gdi32, GetRgnBox),
    EXPORT_UNBOUND(gdi32, GetROP2),
    EXPORT_STDCALL(gdi32, GetStockObject),
    EXPORT_UNBOUND(gdi32, GetStretchBltMode),
    EXPORT_STDCALL(gdi32, GetSystemPaletteEntries),
    EXPORT_UNBOUND(gdi32, GetSystemPaletteUse),
    EXPORT_UNBOUND(gdi32, GetTextAlign),
    EXPORT_UNBOUND(gdi32, GetTextCharsetInfo),
    EXPORT_UNBOUND(gdi32, GetTextColor),
    EXPORT_UNBOUND(gdi32, GetTextFaceW),
    EXPORT_UNBOUND(gdi32, GetTextMetricsA), // (2)
    EXPORT_UNBOUND(gdi32, GetTextMetricsW),
    EXPORT_UNBOUND(gdi32, GetTextExtentPointA), // (4)
    EXPORT_UNBOUND(gdi32, GetTextExtentPoint32A), // (4)
    EXPORT_UNBOUND(gdi32, GetTextExtentPoint32W), // (4)
    EXPORT_UNBOUND(gdi32, GetTextFaceA),
    EXPORT_UNBOUND(gdi32, GetViewportExtEx),
    EXPORT_UNBOUND(gdi32, GetViewportOrgEx),
    EXPORT_UNBOUND(gdi32, GetWindowExtEx),
    EXPORT_STDCALL(gdi32, GetWindowOrgEx),
    EXPORT_UNBOUND(gdi32, GetWinMetaFileBits),
    EXPORT_UNBOUND(gdi32, GetWorldTransform),
    EXPORT_STDCALL(gdi32, IntersectClipRect),
    EXPORT_STDCALL(gdi32, LineTo),
    EXPORT_UNBOUND(gdi32, LPtoDP),
    EXPORT_UNBOUND(gdi32, MaskBlt),
    EXPORT_UNBOUND(gdi32, ModifyWorldTransform),
    EXPORT_STDCALL(gdi32, MoveToEx),
    EXPORT_UNBOUND(gdi32, OffsetClipRgn),
    EXPORT_STDCALL(gdi32, OffsetRgn),
    EXPORT_UNBOUND(gdi32, OffsetViewportOrgEx),
    EXPORT_UNBOUND(gdi32, OffsetWindowOrgEx),
    EXPORT_UNBOUND(gdi32, PaintRgn),
    EXPORT_STDCALL(gdi32, PatBlt),
    EXPORT_UNBOUND(gdi32, Pie),
    EXPORT_UNBOUND(gdi32, PlayEnhMetaFile),
    EXPORT_UNBOUND(gdi32, PlayEnhMetaFileRecord),
    EXPORT_UNBOUND(gdi32, PlayMetaFile),
    EXPORT_UNBOUND(gdi32, PlayMetaFileRecord),
    EXPORT_UNBOUND(gdi32, PlgBlt),
    EXPORT_UNBOUND(gdi32, PolyBezier),
    EXPORT_UNBOUND(gdi32, PolyBezierTo),
    EXPORT_UNBOUND(gdi32, PolyDraw),
    EXPORT_UNBOUND(gdi32, Polygon),
    EXPORT_STDCALL(gdi32, Polyline),
    EXPORT_UNBOUND(gdi32, PolylineTo),
    EXPORT_UNBOUND(gdi32, PolyPolygon),
    EXPORT_UNBOUND(gdi32, PolyPolyline),
    EXPORT_UNBOUND(gdi32, PtInRegion),
    EXPORT_UNBOUND(gdi32, PtVisible),
    EXPORT_STDCALL(gdi32, RealizePalette),
    EXPORT_STDCALL(gdi32, Rectangle),
    EXPORT_STDCALL(gdi32, RectVisible),
    EXPORT_UNBOUND(gdi32, RemoveFontResourceA),
    EXPORT_STDCALL(gdi32, ResizePalette),
    EXPORT_STDCALL(gdi32, RestoreDC),
    EXPORT_UNBOUND(gdi32, RoundRect),
    EXPORT_STDCALL(gdi32, SaveDC),
    EXPORT_UNBOUND(gdi32, ScaleViewportExtEx),
    EXPORT_UNBOUND(gdi32, ScaleWindowExtEx),
    EXPORT_UNBOUND(gdi32, SelectClipPath),
    EXPORT_UNBOUND(gdi32, SelectClipRgn),
    EXPORT_STDCALL(gdi32, SelectObject),
    EXPORT_STDCALL(gdi32, SelectPalette),
    EXPORT_UNBOUND(gdi32, SetAbortProc),
    EXPORT_UNBOUND(gdi32, SetArcDirection),
    EXPORT_STDCALL(gdi32, SetBitmapBits),
    EXPORT_STDCALL(gdi32, SetBkColor),
    EXPORT_STDCALL(gdi32, SetBkMode),
    EXPORT_UNBOUND(gdi32, SetBrushOrgEx),
    EXPORT_UNBOUND(gdi32, SetColorAdjustment),
    EXPORT_STDCALL(gdi32, SetDIBColorTable),
    EXPORT_STDCALL(gdi32, SetDIBits),
    EXPORT_STDCALL(gdi32, SetDIBitsToDevice),
    EXPORT_UNBOUND(gdi32, SetEnhMetaFileBits),
    EXPORT_UNBOUND(gdi32, SetGraphicsMode),
    EXPORT_UNBOUND(gdi32, SetICMMode),
    EXPORT_STDCALL(gdi32, SetMapMode),
    EXPORT_UNBOUND(gdi32, SetMapperFlags), // (2)
    EXPORT_UNBOUND(gdi32, SetMetaFileBitsEx),
    EXPORT_UNBOUND(gdi32, SetMetaRgn),
    EXPORT_UNBOUND(gdi32, SetMiterLimit),
    EXPORT_STDCALL(gdi32, SetPaletteEntries),
    EXPORT_STDCALL(gdi32, SetPixel),
    EXPORT_UNBOUND(gdi32, SetPixelV),
    EXPORT_UNBOUND(gdi32, SetPolyFillMode),
    EXPORT_UNBOUND(gdi32, SetRectRgn),
    EXPORT_STDCALL(gdi32, SetROP2),
    EXPORT_STDCALL(gdi32, SetStretchBltMode),
    EXPORT_UNBOUND(gdi32, SetSystemPaletteEntries),
    EXPORT_STDCALL(gdi32, SetSystemPaletteUse),
    EXPORT_STDCALL(gdi32, SetTextAlign),
    EXPORT_UNBOUND(gdi32, SetTextCharacterExtra), // (2)
    EXPORT_STDCALL(gdi32, SetTextColor),
    EXPORT_UNBOUND(gdi32, SetTextJustification),
    EXPORT_UNBOUND(gdi32, SetViewportExtEx),
    EXPORT_STDCALL(gdi32, SetViewportOrgEx),
    EXPORT_UNBOUND(gdi32, SetWindowExtEx),
    EXPORT_STDCALL(gdi32, SetWindowOrgEx),
    EXPORT_UNBOUND(gdi32, SetWinMetaFileBits),
    EXPORT_UNBOUND(gdi32, SetWorldTransform),
    EXPORT_UNBOUND(gdi32, StartDocA),
    EXPORT_UNBOUND(gdi32, StartPage),
    EXPORT_STDCALL(gdi32, StretchBlt),
    EXPORT_STDCALL(gdi32, StretchDIBits),
    EXPORT_UNBOUND(gdi32, StrokeAndFillPath),
    EXPORT_UNBOUND(gdi32, StrokePath),
    EXPORT_UNBOUND(gdi32, TextOutA), // (5)
    EXPORT_UNBOUND(gdi32, TextOutW), // (5)
    EXPORT_UNBOUND(gdi32, TranslateCharsetInfo),
    EXPORT_STDCALL(gdi32, UnrealizeObject),
    EXPORT_UNBOUND(gdi32, UpdateColors),
    EXPORT_UNBOUND(gdi32, WidenPath),
    EXPORT_END(gdi32),
};
// clang-format on

const vm::builtin_module_descriptor descriptor = {u"gdi32.dll", gdi32_module_entry, 0,
                                                  nullptr,      sizeof exports,     exports};

} // namespace

} // namespace ruk::dll::gdi32

// Returns the registration macro's result unchanged, so success or failure is for the caller to
// judge. The definition uses a qualified name outside the namespace, which compiles only because a
// header has already declared it in ruk::dll. It can still reach the descriptor in the unnamed
// namespace, since both are in the same translation unit. Moving the table elsewhere would break
// that access unless the descriptor got external linkage.
int ruk::dll::register_gdi32_module()
{
    // The descriptor and its table have static storage, so pointers to them stay valid for the
    // life of the process. The size field in the descriptor is sizeof exports: a length in bytes,
    // not a number of rows, and it includes the EXPORT_END row. It follows the table by itself, so
    // adding a row needs no other change here.
    return REGISTER_BUILTIN_MODULE(gdi32::descriptor, gdi32::module_id);
}
