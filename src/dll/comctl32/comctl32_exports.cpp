// comctl32.dll: export list and registration. The rows stand at their fixed ordinals; the window procedures of the
// control classes take the free ordinals in table order. The image-list rows are bound with the image lists.
#include "dll/comctl32/comctl32.h"
#include "dll/comctl32/comctl32_imagelist.h"
#include "dll/dll_module.h"

namespace ruk::dll::comctl32 {

// Describes comctl32.dll to the module loader and registers it. A table pairs export names with
// ordinals, a descriptor joins that table to the DLL name, the entry function and the dependency
// list, and the registration function at the end hands the descriptor over together with this id.
// The table, the list and the descriptor are private to the file, while the id has external
// linkage and starts at zero, being a global without an initialiser. Control runs only through the
// registration function; the rest is constant data.
uint32_t module_id;

namespace {

// A row carries the name the app sees, and the host function behind a bound row has one more
// leading underscore: ImageList_Read leads to _ImageList_Read, and _WndProc_Button to
// __WndProc_Button. An unbound row keeps its name and ordinal in the table without giving a host
// function. The numbers have gaps, for example 51, 52 and 56, so an ordinal can't be worked out
// from a row's position. The window procedures carry no number, so their order matters: moving one
// or putting a new one between them can change the ordinals of others.
const vm::export_row exports[] = {
    EXPORT_UNBOUND_ORDINAL(comctl32, MenuHelp, 2),
    EXPORT_UNBOUND_ORDINAL(comctl32, ShowHideMenuCtl, 3),
    EXPORT_UNBOUND_ORDINAL(comctl32, GetEffectiveClientRect, 4),
    EXPORT_UNBOUND_ORDINAL(comctl32, DrawStatusTextA, 5),
    EXPORT_STDCALL_ORDINAL(comctl32, CreateStatusWindowA, 6),
    EXPORT_UNBOUND_ORDINAL(comctl32, CreateToolbar, 7),
    EXPORT_UNBOUND_ORDINAL(comctl32, CreateMappedBitmap, 8),
    EXPORT_UNBOUND_ORDINAL(comctl32, DPA_LoadStream, 9),
    EXPORT_UNBOUND_ORDINAL(comctl32, DPA_SaveStream, 10),
    EXPORT_UNBOUND_ORDINAL(comctl32, DPA_Merge, 11),
    EXPORT_UNBOUND_ORDINAL(comctl32, CreatePropertySheetPage, 12),
    EXPORT_UNBOUND_ORDINAL(comctl32, MakeDragList, 13),
    EXPORT_UNBOUND_ORDINAL(comctl32, LBItemFromPt, 14),
    EXPORT_UNBOUND_ORDINAL(comctl32, DrawInsert, 15),
    EXPORT_UNBOUND_ORDINAL(comctl32, CreateUpDownControl, 16),
    EXPORT_STDCALL_ORDINAL(comctl32, InitCommonControls, 17),
    EXPORT_UNBOUND_ORDINAL(comctl32, CreatePropertySheetPageA, 18),
    EXPORT_UNBOUND_ORDINAL(comctl32, CreatePropertySheetPageW, 19),
    EXPORT_UNBOUND_ORDINAL(comctl32, CreateStatusWindow, 20),
    EXPORT_UNBOUND_ORDINAL(comctl32, CreateStatusWindowW, 21),
    EXPORT_UNBOUND_ORDINAL(comctl32, CreateToolbarEx, 22),
    EXPORT_UNBOUND_ORDINAL(comctl32, DestroyPropertySheetPage, 23),
    EXPORT_UNBOUND_ORDINAL(comctl32, DllGetVersion, 24),
    EXPORT_UNBOUND_ORDINAL(comctl32, DrawStatusText, 25),
    EXPORT_UNBOUND_ORDINAL(comctl32, DrawStatusTextW, 26),
    EXPORT_UNBOUND_ORDINAL(comctl32, FlatSB_EnableScrollBar, 27),
    EXPORT_UNBOUND_ORDINAL(comctl32, FlatSB_GetScrollInfo, 28),
    EXPORT_STDCALL_ORDINAL(comctl32, FlatSB_GetScrollPos, 29),
    EXPORT_UNBOUND_ORDINAL(comctl32, FlatSB_GetScrollProp, 30),
    EXPORT_UNBOUND_ORDINAL(comctl32, FlatSB_GetScrollRange, 31),
    EXPORT_STDCALL_ORDINAL(comctl32, FlatSB_SetScrollInfo, 32),
    EXPORT_UNBOUND_ORDINAL(comctl32, FlatSB_SetScrollPos, 33),
    EXPORT_STDCALL_ORDINAL(comctl32, FlatSB_SetScrollProp, 34),
    EXPORT_UNBOUND_ORDINAL(comctl32, FlatSB_SetScrollRange, 35),
    EXPORT_UNBOUND_ORDINAL(comctl32, FlatSB_ShowScrollBar, 36),
    EXPORT_UNBOUND_ORDINAL(comctl32, GetMUILanguage, 37),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_Add, 38),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_AddIcon, 39),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_AddMasked, 40),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_BeginDrag, 41),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_Copy, 42),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_Create, 43),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_Destroy, 44),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_DragEnter, 45),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_DragLeave, 46),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_DragMove, 47),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_DragShowNolock, 48),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_Draw, 49),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_DrawEx, 50),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_EndDrag, 53),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_GetBkColor, 54),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_GetDragImage, 55),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_GetIcon, 57),
    EXPORT_STDCALL_ORDINAL(comctl32, ImageList_GetIconSize, 58),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_GetImageCount, 59),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_GetImageInfo, 60),
    EXPORT_STDCALL_ORDINAL(comctl32, ImageList_Read, 66),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_Remove, 67),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_Replace, 68),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_ReplaceIcon, 69),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_SetBkColor, 70),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_SetDragCursorImage, 75),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_SetIconSize, 78),
    EXPORT_UNBOUND_ORDINAL(comctl32, ImageList_Write, 81),
    EXPORT_STDCALL_ORDINAL(comctl32, InitCommonControlsEx, 82),
    EXPORT_UNBOUND_ORDINAL(comctl32, InitMUILanguage, 83),
    EXPORT_STDCALL_ORDINAL(comctl32, InitializeFlatSB, 84),
    EXPORT_UNBOUND_ORDINAL(comctl32, PropertySheet, 85),
    EXPORT_UNBOUND_ORDINAL(comctl32, PropertySheetA, 86),
    EXPORT_UNBOUND_ORDINAL(comctl32, PropertySheetW, 87),
    EXPORT_UNBOUND_ORDINAL(comctl32, RegisterClassNameW, 88),
    EXPORT_UNBOUND_ORDINAL(comctl32, UninitializeFlatSB, 89),
    EXPORT_UNBOUND_ORDINAL(comctl32, _TrackMouseEvent, 90),
    // The window procedures take the free ordinals in table order.
    EXPORT_STDCALL(comctl32, _WndProc_Button),
    EXPORT_STDCALL(comctl32, _WndProc_ComboBox),
    EXPORT_STDCALL(comctl32, _WndProc_Edit),
    EXPORT_STDCALL(comctl32, _WndProc_ListBox),
    EXPORT_STDCALL(comctl32, _WndProc_ListView),
    EXPORT_STDCALL(comctl32, _WndProc_Progress),
    EXPORT_STDCALL(comctl32, _WndProc_Static),
    EXPORT_STDCALL(comctl32, _WndProc_StatusBar),
    EXPORT_STDCALL(comctl32, _WndProc_Tab),
    EXPORT_STDCALL(comctl32, _WndProc_Tooltips),
    EXPORT_STDCALL(comctl32, _WndProc_TrackBar),
    EXPORT_END(comctl32),
};
// The 84 is made up of 73 rows with a written ordinal and 11 window procedures; the closing
// EXPORT_END row is not counted. Adding or removing a row means changing this number too, while
// turning an unbound row into a bound one leaves it alone.
EXPORT_COUNT(exports, 84);

// The list ends at the null pointer, since the descriptor holds no length for it; a further DLL
// name goes before that null.
const char16_t* const dependencies[] = {u"user32.dll", nullptr};
// The table's size is given in bytes, not rows, and includes the EXPORT_END row. The sizeof works
// only because exports is a true array here; applied to a pointer it would give the size of the
// pointer.
const vm::builtin_module_descriptor descriptor = {u"comctl32.dll", comctl32_module_entry, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::comctl32

// Defined with its qualified name outside the namespace blocks, so a header must already declare
// it in ruk::dll. It can still reach the descriptor in the unnamed namespace because it stands in
// the same source file.
int ruk::dll::register_comctl32_module()
{
    // The descriptor and the arrays it points to have static storage, so their addresses stay
    // valid after this call returns. The result goes back to the caller unchanged.
    return REGISTER_BUILTIN_MODULE(comctl32::descriptor, comctl32::module_id);
}
