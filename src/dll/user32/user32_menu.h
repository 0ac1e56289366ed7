// user32: menus.
//
// A menu is the payload of a USER object of type 28 (`menu_context`, host memory); its handle is the HMENU. Its items
// are host records in a doubly linked list; an item with a submenu names it by handle only, so a submenu destroyed on
// its own never leaves a dangling pointer behind. Menu records are read and written under the user32 lock; nothing
// here calls guest code while holding it.
//
// Menu bars are stored (SetMenu, GetMenu, a window's class menu) but never drawn: windows have no non-client area.
// TrackPopupMenu shows a menu as a 640 x 480 list window of class "#32768" at (0, 0) with 12 rows of 40 pixels (row 0
// scrolls up, rows 1 to 10 show up to ten items, row 11 scrolls down) and runs its own message loop until an item is
// chosen or the list is dismissed.
#pragma once

#include "dll/guest_args.h"
#include "ruk/win32/error.h"

#include <cstdint>

namespace ruk::dll::user32 {

// Menu flags (MF_) and MENUITEMINFO types (MFT_) and states (MFS_).
constexpr uint32_t MF_GRAYED = 0x0001;
constexpr uint32_t MF_DISABLED = 0x0002;
constexpr uint32_t MF_BITMAP = 0x0004;
constexpr uint32_t MF_CHECKED = 0x0008;
constexpr uint32_t MF_POPUP = 0x0010;
constexpr uint32_t MF_END = 0x0080;
constexpr uint32_t MF_OWNERDRAW = 0x0100;
constexpr uint32_t MF_BYPOSITION = 0x0400;
constexpr uint32_t MF_SEPARATOR = 0x0800;
constexpr uint32_t MENU_TYPE_MASK = 0x4964;  // MF_BITMAP, MF_MENUBARBREAK, MF_MENUBREAK, MF_OWNERDRAW, MF_SEPARATOR,
                                             // MF_RIGHTJUSTIFY
constexpr uint32_t MENU_STATE_MASK = 0x108B; // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_HILITE, MF_DEFAULT
constexpr uint32_t MENU_NOT_TEXT = MF_BITMAP | MF_OWNERDRAW;

// MENUITEMINFO masks.
constexpr uint32_t MIIM_STATE = 0x0001;
constexpr uint32_t MIIM_ID = 0x0002;
constexpr uint32_t MIIM_SUBMENU = 0x0004;
constexpr uint32_t MIIM_TYPE = 0x0010;
constexpr uint32_t MIIM_STRING = 0x0040;
constexpr uint32_t MIIM_FTYPE = 0x0100;

// TrackPopupMenu flags.
constexpr uint32_t TPM_NONOTIFY = 0x0080;
constexpr uint32_t TPM_RETURNCMD = 0x0100;

// An item text holds at most 63 units and its terminator.
constexpr uint32_t MENU_TEXT_UNITS = 64;

// Pop-up geometry.
constexpr int32_t POPUP_WIDTH = 640;
constexpr int32_t POPUP_HEIGHT = 480;
constexpr int32_t POPUP_ROW_HEIGHT = 40;
constexpr int32_t POPUP_ITEM_ROWS = 10;

// One item (host memory).
struct menu_item {
    uint32_t type;  // MFT_ bits (flags & MENU_TYPE_MASK)
    uint32_t state; // MFS_ bits (flags & MENU_STATE_MASK)
    uint32_t id;    // the command id; for an item appended with MF_POPUP the submenu's handle
    char16_t text[MENU_TEXT_UNITS]; // always terminated
    uint32_t submenu;               // 0 for none
    menu_item* prev;
    menu_item* next;
};

// One menu: the payload of its USER object. The pop-up fields belong to the TrackPopupMenu showing this menu and are
// reset by each call: the list it shows (this menu, or a submenu reached by a click), the index of its first visible
// item and the last mouse position in the list window.
struct menu_context {
    uint32_t self;           // the menu's handle; 0 once it is destroyed
    uint8_t done;            // the pop-up loop is to end
    int32_t mouse_x;
    int32_t mouse_y;
    int32_t count;
    menu_item* first_item;
    menu_item* last_item;
    uint8_t has_selection;   // an item was chosen; its id is `selected_id`
    uint32_t selected_id;
    uint32_t shown_menu;     // the menu whose items the list shows
    int32_t first_visible;   // index into the shown menu's items
};

// MENUITEMINFOA / MENUITEMINFOW as the guest passes them (44 bytes before hbmpItem).
struct guest_menuiteminfo {
    uint32_t cbSize;
    uint32_t fMask;
    uint32_t fType;
    uint32_t fState;
    uint32_t wID;
    uint32_t hSubMenu;
    uint32_t hbmpChecked;
    uint32_t hbmpUnchecked;
    uint32_t dwItemData;
    uint32_t dwTypeData;
    uint32_t cch;
    uint32_t hbmpItem;
};
static_assert(sizeof(guest_menuiteminfo) == 48);
constexpr uint32_t MENUITEMINFO_BASE_SIZE = 44;

// The menu record behind a handle, or null (no log line, no last error). Callers hold the user32 lock.
menu_context* get_menu_context(uint32_t hmenu);
bool is_menu(uint32_t hmenu);
// A new empty menu; fatal when the object table is full.
uint32_t create_menu_context();

uint32_t _CreatePopupMenu();
uint32_t _CreateMenu();
uint32_t _DestroyMenu(uint32_t hMenu);
uint32_t _AppendMenuW(uint32_t hMenu, uint32_t uFlags, uint32_t uIDNewItem, uint32_t lpNewItem);
uint32_t _AppendMenuA(uint32_t hMenu, uint32_t uFlags, uint32_t uIDNewItem, uint32_t lpNewItem);
uint32_t _InsertMenuItemW(uint32_t hMenu, uint32_t uItem, uint32_t fByPosition,
                          guest_ptr<const guest_menuiteminfo> lpmii);
uint32_t _InsertMenuItemA(uint32_t hMenu, uint32_t uItem, uint32_t fByPosition,
                          guest_ptr<const guest_menuiteminfo> lpmii);
uint32_t _InsertMenuA(uint32_t hMenu, uint32_t uPosition, uint32_t uFlags, uint32_t uIDNewItem, uint32_t lpNewItem);
uint32_t _DeleteMenu(uint32_t hMenu, uint32_t uPosition, uint32_t uFlags);
uint32_t _RemoveMenu(uint32_t hMenu, uint32_t uPosition, uint32_t uFlags);
uint32_t _CheckMenuItem(uint32_t hMenu, uint32_t uIDCheckItem, uint32_t uCheck);
uint32_t _CheckMenuRadioItem(uint32_t hMenu, uint32_t idFirst, uint32_t idLast, uint32_t idCheck, uint32_t uFlags);
uint32_t _EnableMenuItem(uint32_t hMenu, uint32_t uIDEnableItem, uint32_t uEnable);
uint32_t _GetMenuState(uint32_t hMenu, uint32_t uId, uint32_t uFlags);
int32_t _GetMenuItemCount(uint32_t hMenu);
uint32_t _GetMenuItemID(uint32_t hMenu, int32_t nPos);
uint32_t _GetSubMenu(uint32_t hMenu, int32_t nPos);
int32_t _GetMenuStringA(uint32_t hMenu, uint32_t uIDItem, guest_ptr<char> lpString, int32_t nMaxCount, uint32_t uFlag);
uint32_t _GetMenuItemInfoA(uint32_t hMenu, uint32_t uItem, uint32_t fByPosition, guest_ptr<guest_menuiteminfo> lpmii);
uint32_t _SetMenuItemInfoW(uint32_t hMenu, uint32_t uItem, uint32_t fByPosition,
                           guest_ptr<const guest_menuiteminfo> lpmii);
uint32_t _SetMenuItemInfoA(uint32_t hMenu, uint32_t uItem, uint32_t fByPosition,
                           guest_ptr<const guest_menuiteminfo> lpmii);
uint32_t _ModifyMenuA(uint32_t hMenu, uint32_t uPosition, uint32_t uFlags, uint32_t uIDNewItem, uint32_t lpNewItem);
uint32_t _DrawMenuBar(uint32_t hWnd);
uint32_t _GetMenu(uint32_t hWnd);
uint32_t _SetMenu(uint32_t hWnd, uint32_t hMenu);
uint32_t _GetSystemMenu(uint32_t hWnd, uint32_t bRevert);
// lpMenuName: a resource id (0xFFFF or less) or the guest address of a name.
uint32_t _LoadMenuW(uint32_t hInstance, const guest_name<char16_t>& lpMenuName);
uint32_t _LoadMenuA(uint32_t hInstance, const guest_name<char>& lpMenuName);
uint32_t _TrackPopupMenu(uint32_t hMenu, uint32_t uFlags, int32_t x, int32_t y, int32_t nReserved, uint32_t hWnd,
                         uint32_t prcRect);
// The window procedures of "#32768".
uint32_t __MenuWndProcW(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t __MenuWndProcA(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);

} // namespace ruk::dll::user32
