// user32: menu objects and their items, the menu calls, menus loaded from MENU resources, and TrackPopupMenu with the
// window procedure of its "#32768" list window.
//
// Guest input is read with bounded lengths: an item text is read up to 63 units (anything longer is cut), a MENU
// resource against its size (an entry running past the end fails the load with ERROR_INVALID_DATA), and MENUITEMINFO
// structures for the size they have. A handle that is no menu gives FALSE, -1 or 0 (by the call's result type) with
// ERROR_INVALID_MENU_HANDLE.
#include "dll/user32/user32_menu.h"

#include "devices/font/font.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_font.h"
#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_metrics.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_proc.h"
#include "dll/user32/user32_resource.h"
#include "dll/user32/user32_string.h"
#include "platform/libc.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace ruk::dll::user32 {

namespace {

// The standard resource type number of a MENU resource. load_menu hands it to find_module_resource
// together with the name.
constexpr uintptr_t RT_MENU = 4;
// free_item writes this over an item before it deletes it, so a pointer kept too long reads an
// obvious pattern instead of plausible links and ids.
constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
// Nesting deeper than this in a MENU resource is refused as broken data.
constexpr uint32_t MAX_TEMPLATE_DEPTH = 64;
// Flags InsertMenuA and ModifyMenuA understand (MF_BYPOSITION aside).
constexpr uint32_t KNOWN_MENU_FLAGS = 0x59FF;
// The MENUITEMINFO masks SetMenuItemInfo applies.
constexpr uint32_t SETTABLE_MASK = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE | MIIM_STRING | MIIM_FTYPE;

// System colour indexes of the pop-up list.
constexpr int32_t COLOR_MENU = 4;
constexpr int32_t COLOR_MENUTEXT = 7;
constexpr int32_t COLOR_HIGHLIGHTTEXT = 14;
constexpr int32_t COLOR_BTNSHADOW = 16;
constexpr int32_t COLOR_GRAYTEXT = 17;
constexpr int32_t COLOR_BTNHIGHLIGHT = 20;
// The background of the row under the pointer. It goes with COLOR_HIGHLIGHTTEXT as the text
// colour, and list_painter::background picks the two together.
constexpr int32_t COLOR_MENUHILIGHT = 29;

// The arrows label the first and the last row of the list, which scroll it by one item. The
// submenu mark stands at the right edge of an item that opens another menu.
constexpr char16_t UP_ARROW[] = u"\u25B2";
constexpr char16_t DOWN_ARROW[] = u"\u25BC";
constexpr char16_t SUBMENU_MARK[] = u"\u25BA";

// The face the list window draws with.
constexpr int32_t MENU_FACE_INDEX = 2;
constexpr int32_t MENU_FONT_HEIGHT = 20;

// A change of an item as the API calls describe it, in host form.
struct item_change {
    uint32_t mask = 0; // MIIM_ bits that apply
    // Applied when the mask has MIIM_TYPE or MIIM_FTYPE. The values here are copied from the
    // caller whether or not the mask names them, so a reader must test the mask first.
    uint32_t type = 0;
    uint32_t state = 0;
    uint32_t id = 0;
    // A zero handle with MIIM_SUBMENU set takes the submenu off an existing item in set_item. For
    // a new item in insert_item it simply means no submenu.
    uint32_t submenu = 0;
    // Kept apart from `text` because an empty text is a change of its own: true with an empty
    // `text` clears the item's text, false leaves it as it is.
    bool has_text = false;
    std::u16string text;
};

// Guest addresses are 32-bit offsets into the current process's memory. This base is what turns
// them into host pointers through guest_ptr.
uint8_t* process_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// For handles that come straight from the app: it sets the last error, which get_menu_context
// leaves alone. Callers hold the user32 lock and may use the returned record only while they keep
// it.
menu_context* checked_menu(uint32_t hmenu)
{
    menu_context* menu = get_menu_context(hmenu);
    if (menu == nullptr) {
        set_last_error(ERROR_INVALID_MENU_HANDLE);
    }
    return menu;
}

// ---- Guest text ----

// The text at guest `address`, read one unit at a time up to its terminator or `limit` units (the rest is not
// read); false when a unit before that cannot be read.
template <typename Unit>
bool read_guest_units(uint32_t address, uint32_t limit, std::basic_string<Unit>* out)
{
    // On failure `out` still holds the units read so far, so callers drop it when the result is
    // false.
    out->clear();
    uint8_t* base = process_base();
    for (uint32_t i = 0; i < limit; ++i) {
        // Each unit is checked on its own, so a short text that ends right before unreadable
        // memory is still accepted. Asking for `limit` units at once would refuse it.
        const Unit* unit = guest_ptr<const Unit>(base, address + i * static_cast<uint32_t>(sizeof(Unit))).get(1);
        if (unit == nullptr) {
            return false;
        }
        if (*unit == 0) {
            return true;
        }
        out->push_back(*unit);
    }
    // No terminator within the limit is no error: the text is cut there and the call succeeds.
    return true;
}

// An item text from the guest, UTF-16 or ANSI, cut to what an item keeps; false when it cannot be read.
bool read_item_text(uint32_t address, bool ansi, std::u16string* out)
{
    // One unit of the item's array stays free for the terminator, which gives the 63 units an item
    // can show.
    constexpr uint32_t keep = MENU_TEXT_UNITS - 1;
    if (!ansi) {
        return read_guest_units<char16_t>(address, keep, out);
    }
    // One ANSI character gives one unit and takes at most two bytes.
    std::string bytes;
    // For 63 units this reads up to 2 * 63 + 2 = 128 bytes, enough for 63 characters of two bytes
    // each. Single-byte text can therefore come out longer than an item holds and is cut further
    // down.
    if (!read_guest_units<char>(address, 2 * keep + 2, &bytes)) {
        return false;
    }
    // No character takes less than one byte, so the byte count is an upper bound for the units.
    // The extra unit leaves room for a terminator.
    std::u16string wide(bytes.size() + 1, u'\0');
    uint32_t units = 0;
    vm::i18n_ansi_to_utf16(&units, wide.data(), static_cast<uint32_t>(wide.size()), bytes.c_str(),
                           static_cast<int32_t>(bytes.size()));
    // The converter's count is limited to the byte count, so resize can only shrink the buffer and
    // the spare last unit never becomes part of the text.
    wide.resize(units < bytes.size() + 1 ? units : bytes.size());
    if (wide.size() > keep) {
        wide.resize(keep);
    }
    *out = wide;
    return true;
}

// The whole array is zeroed first, so the text ends in a terminator whatever its length and no
// tail of a longer earlier text survives. Anything past 63 units is dropped, which matters for
// resource texts, where the reader can deliver 64.
void set_item_text(menu_item* item, const std::u16string& text)
{
    libc::memset(item->text, 0, sizeof item->text);
    for (size_t i = 0; i < text.size() && i < MENU_TEXT_UNITS - 1; ++i) {
        item->text[i] = text[i];
    }
}

// The ANSI form of an item text.
std::string ansi_text(const char16_t* text)
{
    // Two bytes are reserved for each UTF-16 unit, the most a double-byte code page needs, and two
    // more for the end. A text of 10 units gets a buffer of 22 bytes, which is then shrunk to the
    // bytes really produced.
    const uint32_t length = vm::i18n_wcslen(text);
    std::string out(length * 2 + 2, '\0');
    uint32_t bytes = 0;
    vm::i18n_utf16_to_ansi(&bytes, out.data(), static_cast<uint32_t>(out.size()), text, static_cast<int32_t>(length));
    out.resize(bytes < out.size() ? bytes : out.size());
    return out;
}

// Writes as much of `text` as `capacity` bytes hold, terminator included, into the guest buffer; the bytes written
// before the terminator, or -1 when the buffer cannot be written.
int32_t write_ansi(uint32_t address, int32_t capacity, const std::string& text)
{
    // `capacity` must be at least 1, since 0 would wrap to a huge unsigned number; both callers
    // rule that out. One byte is set aside for the terminator, so a capacity of 5 leaves at most 4
    // bytes of text.
    const uint32_t used = ansi_fitting_bytes(text, static_cast<uint32_t>(capacity) - 1);
    // Access is asked for the bytes about to be written, not for the whole capacity. An app that
    // claims a larger buffer than it has still succeeds when the text fits.
    char* out = guest_ptr<char>(process_base(), address).get(used + 1);
    if (out == nullptr) {
        return -1;
    }
    libc::memcpy(out, text.data(), used);
    out[used] = '\0';
    return static_cast<int32_t>(used);
}

// ---- Items ----

void free_item(menu_item* item)
{
    // The fill goes word by word and stops before a word that would cross the end of the item.
    // Links, id and submenu handle are gone afterwards, so callers read what they still need and
    // take the item out of its list, or give up the list, before calling.
    for (uint32_t* word = reinterpret_cast<uint32_t*>(item);
         word + 1 <= reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(item) + sizeof *item); ++word) {
        *word = FREED_FILL;
    }
    delete item;
}

// Puts `item` before `before`, or at the end of the list when `before` is null. `before` must be
// an item of this same menu, otherwise the first and last pointers and the count of two menus get
// mixed up; insert_item passes the holder from its search for that reason.
void link_before(menu_context* menu, menu_item* item, menu_item* before)
{
    if (before == nullptr) {
        item->prev = menu->last_item;
        item->next = nullptr;
        if (menu->last_item != nullptr) {
            menu->last_item->next = item;
        } else {
            menu->first_item = item;
        }
        menu->last_item = item;
    } else {
        item->prev = before->prev;
        item->next = before;
        if (before->prev != nullptr) {
            before->prev->next = item;
        } else {
            menu->first_item = item;
        }
        before->prev = item;
    }
    // item_at and the scroll limits trust this count, so it changes together with the links here
    // and in unlink_item.
    ++menu->count;
}

// Takes the item out of the list without freeing it. `menu` must be the menu that holds the item,
// which can be a submenu of the one the app named.
void unlink_item(menu_context* menu, menu_item* item)
{
    if (item->prev != nullptr) {
        item->prev->next = item->next;
    } else {
        menu->first_item = item->next;
    }
    if (item->next != nullptr) {
        item->next->prev = item->prev;
    } else {
        menu->last_item = item->prev;
    }
    item->prev = nullptr;
    item->next = nullptr;
    --menu->count;
}

// Null for a position at or past the end. Signed positions arrive here converted to unsigned, so
// -1 becomes 0xFFFFFFFF and fails the same test.
menu_item* item_at(menu_context* menu, uint32_t position)
{
    if (position >= static_cast<uint32_t>(menu->count)) {
        return nullptr;
    }
    menu_item* item = menu->first_item;
    for (uint32_t i = 0; i < position && item != nullptr; ++i) {
        item = item->next;
    }
    return item;
}

// The item at `position` of hmenu for GetMenuItemID / GetSubMenu, the caller holding the lock; null (logged) for a
// handle that is no menu or a position past its end.
const menu_item* logged_item_at(uint32_t hmenu, int32_t position)
{
    menu_context* menu = checked_menu(hmenu);
    if (menu == nullptr) {
        LOG_E("invalid menu handle: 0x%08x\n", hmenu);
        return nullptr;
    }
    const menu_item* item = item_at(menu, static_cast<uint32_t>(position));
    if (item == nullptr) {
        LOG_E("failed to get menu item (nPos=%d)\n", position);
    }
    return item;
}

// Walks the tree depth first in item order and returns the first match, writing `*holder` only
// then. `visited` collects each menu entered during the search, not just the current path, so a
// cycle ends and a submenu shared by two items is searched once.
menu_item* find_by_command(uint32_t hmenu, uint32_t id, uint32_t* holder, std::vector<uint32_t>* visited)
{
    for (uint32_t seen : *visited) {
        if (seen == hmenu) {
            return nullptr; // a menu that holds itself somewhere below
        }
    }
    visited->push_back(hmenu);
    menu_context* menu = get_menu_context(hmenu);
    if (menu == nullptr) {
        return nullptr;
    }
    for (menu_item* item = menu->first_item; item != nullptr; item = item->next) {
        // An item with a living submenu is entered and its own id is not compared, so such an item
        // can be found by position but not by command. Once its submenu has been destroyed it
        // counts as a plain item and is matched by id.
        if (item->submenu != 0 && get_menu_context(item->submenu) != nullptr) {
            if (menu_item* found = find_by_command(item->submenu, id, holder, visited)) {
                return found;
            }
        } else if (item->id == id) {
            *holder = hmenu;
            return item;
        }
    }
    return nullptr;
}

// The item a key names, by position in hmenu or by command anywhere below it, with the menu that holds it. Callers
// hold the user32 lock.
menu_item* find_menu_item(uint32_t hmenu, uint32_t key, bool by_position, uint32_t* holder)
{
    *holder = 0;
    menu_context* menu = get_menu_context(hmenu);
    if (menu == nullptr) {
        return nullptr;
    }
    // A position is looked up in hmenu alone, without going into submenus. A command search covers
    // the whole tree, so `*holder` may differ from hmenu.
    if (by_position) {
        menu_item* item = item_at(menu, key);
        if (item != nullptr) {
            *holder = hmenu;
        }
        return item;
    }
    std::vector<uint32_t> visited;
    return find_by_command(hmenu, key, holder, &visited);
}

// The item a query names, under the user32 lock: NULL with *is_menu false after the E line
// (and 1401) when the handle is no menu, NULL with *is_menu true when the menu has no such
// item.
menu_item* queried_item(uint32_t hmenu, uint32_t key, bool by_position, bool* is_menu)
{
    *is_menu = checked_menu(hmenu) != nullptr;
    // The two null results must stay apart, because callers such as _CheckMenuItem return -1 for a
    // bad handle but 0 for a missing item.
    if (!*is_menu) {
        LOG_E("invalid menu handle: 0x%08x\n", hmenu);
        return nullptr;
    }
    uint32_t holder = 0;
    return find_menu_item(hmenu, key, by_position, &holder);
}

// Destroys a menu with its items and, below them, every submenu still alive. Callers hold the user32 lock.
void destroy_menu_tree(uint32_t hmenu)
{
    // A list of pending handles replaces recursion, so deeply nested menus do not use up the host
    // stack.
    std::vector<uint32_t> pending{hmenu};
    while (!pending.empty()) {
        const uint32_t handle = pending.back();
        pending.pop_back();
        menu_context* menu = get_menu_context(handle);
        // A submenu reached twice, through a shared handle or a cycle, or one the app destroyed
        // earlier, no longer passes get_menu_context and is skipped here.
        if (menu == nullptr) {
            continue; // destroyed already
        }
        for (menu_item* item = menu->first_item; item != nullptr;) {
            // The link is saved first because free_item overwrites the item. The submenu handle is
            // queued before that for the same reason.
            menu_item* next = item->next;
            if (item->submenu != 0) {
                pending.push_back(item->submenu);
            }
            free_item(item);
            item = next;
        }
        menu->~menu_context();
        // Zeroing clears `self`, and that is what makes get_menu_context refuse the handle from
        // now on, even if something else still keeps the object alive. It has to happen before the
        // release, while the memory still belongs to this object.
        libc::memset(static_cast<void*>(menu), 0, sizeof *menu);
        if (vm::win32_release_object(handle) != 0) {
            LOG_E("failed to destroy user32 menu context\n");
        }
    }
}

// Adds an item at the end of hmenu as AppendMenu describes it; false (last error set) for a handle that is no menu
// or a pop-up whose submenu is none.
bool append_item(uint32_t hmenu, uint32_t flags, uint32_t id, const std::u16string* text)
{
    user32_guard lock;
    menu_context* menu = checked_menu(hmenu);
    if (menu == nullptr) {
        LOG_E("failed to get menu context of 0x%08x\n", hmenu);
        return false;
    }
    // With MF_POPUP the id argument is a submenu handle. It is checked before an item is
    // allocated, so a refused call has nothing to undo.
    if ((flags & MF_POPUP) != 0 && get_menu_context(id) == nullptr) {
        LOG_E("failed to get menu context of 0x%08x\n", id);
        set_last_error(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    auto* item = new (std::nothrow) menu_item{};
    if (item == nullptr) {
        LOG_E("failed to allocate menu item\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // For a pop-up this is the submenu handle, so `id` and `submenu` hold the same value in an
    // item made here.
    item->id = id;
    // One flags word carries both kinds of bits, and the two masks split it into the item's type
    // and state.
    item->type = flags & MENU_TYPE_MASK;
    item->state = flags & MENU_STATE_MASK;
    item->submenu = (flags & MF_POPUP) != 0 ? id : 0;
    if (text != nullptr && (flags & (MENU_NOT_TEXT | MF_SEPARATOR)) == 0) {
        set_item_text(item, *text);
    }
    link_before(menu, item, nullptr);
    return true;
}

// The text of an AppendMenu / ModifyMenu argument; false (ERROR_NOACCESS) when it cannot be read. No text for a
// null pointer or for flags whose argument is not a text.
bool menu_text_argument(uint32_t flags, uint32_t address, bool ansi, std::u16string* text, bool* has_text)
{
    *has_text = false;
    text->clear();
    // A missing text is a success with `*has_text` false. When the flags say the argument is no
    // text, the address is not touched at all, since it may be some other value.
    if (address == 0 || (flags & (MENU_NOT_TEXT | MF_SEPARATOR)) != 0) {
        return true;
    }
    if (!read_item_text(address, ansi, text)) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    *has_text = true;
    return true;
}

// AppendMenuA / AppendMenuW with the item's text in the call's characters.
uint32_t append_menu(uint32_t hmenu, uint32_t flags, uint32_t id, uint32_t text_address, bool ansi)
{
    // A null handle gets ERROR_INVALID_HANDLE, while a non-null handle that is no menu fails later
    // in append_item with ERROR_INVALID_MENU_HANDLE.
    if (hmenu == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The text is copied from the guest before append_item takes the user32 lock, so an unreadable
    // address fails the call with the menu untouched.
    std::u16string text;
    bool has_text = false;
    if (!menu_text_argument(flags, text_address, ansi, &text, &has_text)) {
        return 0;
    }
    return append_item(hmenu, flags, id, has_text ? &text : nullptr) ? 1 : 0;
}

// Reads a MENUITEMINFO for its size (44 bytes, 48 with hbmpItem); false when it cannot be read.
bool read_item_info(guest_ptr<const guest_menuiteminfo> info, guest_menuiteminfo* out)
{
    *out = {};
    // The size field is read alone first, because it decides how many of the following bytes the
    // app really has.
    const uint32_t* size = guest_ptr<const uint32_t>(info.memory_base(), info.address()).get(1);
    if (size == nullptr) {
        return false;
    }
    // A size of at least the full structure reads the full structure, and a smaller one reads the
    // 44-byte base form. With a stated size of 60, 48 bytes are read; with 44, hbmpItem keeps the
    // zero set above.
    const uint32_t bytes = *size >= sizeof(guest_menuiteminfo) ? sizeof(guest_menuiteminfo) : MENUITEMINFO_BASE_SIZE;
    const uint8_t* raw = guest_ptr<const uint8_t>(info.memory_base(), info.address()).get(bytes);
    if (raw == nullptr) {
        return false;
    }
    libc::memcpy(out, raw, bytes);
    return true;
}

// A MENUITEMINFO as a change; false (ERROR_NOACCESS) when it or its text cannot be read. The text counts when the
// mask has MIIM_STRING, or MIIM_TYPE for a type whose data is a text; MIIM_STRING with no text clears it.
bool change_from_info(guest_ptr<const guest_menuiteminfo> lpmii, bool ansi, item_change* change)
{
    guest_menuiteminfo info;
    if (!read_item_info(lpmii, &info)) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    // The fields are taken over as they are, including those the mask does not name. insert_item
    // and set_item test the mask before they use them.
    change->mask = info.fMask;
    change->type = info.fType;
    change->state = info.fState;
    change->id = info.wID;
    change->submenu = info.hSubMenu;
    // MIIM_TYPE covers type and data in one bit, so the type decides whether dwTypeData is a text.
    // For a bitmap or separator it must not be read as one.
    const bool string_type =
        (info.fMask & MIIM_TYPE) != 0 && (info.fType & (MENU_NOT_TEXT | MF_SEPARATOR)) == 0;
    if ((info.fMask & MIIM_STRING) != 0 || string_type) {
        if (info.dwTypeData != 0) {
            if (!read_item_text(info.dwTypeData, ansi, &change->text)) {
                set_last_error(ERROR_NOACCESS);
                return false;
            }
            change->has_text = true;
        } else if ((info.fMask & MIIM_STRING) != 0) {
            // With MIIM_STRING a null text is a request to clear the text. With MIIM_TYPE alone a
            // null text leaves has_text false, and the item keeps what it has.
            change->has_text = true;
        }
    }
    return true;
}

// The common body of InsertMenuItem: a new item before the one (key, by position) names, or at the end of hmenu.
uint32_t insert_item(uint32_t hmenu, uint32_t key, bool by_position, const item_change& change)
{
    user32_guard lock;
    menu_context* menu = checked_menu(hmenu);
    if (menu == nullptr) {
        LOG_E("hMenu=0x%08x\n", hmenu);
        return 0;
    }
    const bool has_submenu = (change.mask & MIIM_SUBMENU) != 0 && change.submenu != 0;
    // Checked before the allocation and before anything is linked, so failure leaves the menu
    // unchanged and no item to free.
    if (has_submenu && get_menu_context(change.submenu) == nullptr) {
        LOG_E("failed to get menu context of 0x%08x\n", change.submenu);
        set_last_error(ERROR_INVALID_MENU_HANDLE);
        return 0;
    }
    auto* item = new (std::nothrow) menu_item{};
    if (item == nullptr) {
        LOG_E("failed to allocate menu item\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The new item starts zeroed, so whatever the mask leaves out stays 0 rather than undefined.
    if ((change.mask & (MIIM_TYPE | MIIM_FTYPE)) != 0) {
        item->type = change.type;
    }
    if ((change.mask & MIIM_STATE) != 0) {
        item->state = change.state;
    }
    if ((change.mask & MIIM_ID) != 0) {
        item->id = change.id;
    }
    if (has_submenu) {
        item->submenu = change.submenu;
    }
    if (change.has_text) {
        set_item_text(item, change.text);
    }
    uint32_t holder = 0;
    // By command the item found may sit in a submenu, and the new one then goes into that submenu,
    // not into hmenu. When nothing matches it is added at the end of hmenu, so position 0xFFFFFFFF
    // by position is a plain append.
    menu_item* before = find_menu_item(hmenu, key, by_position, &holder);
    if (before != nullptr) {
        link_before(get_menu_context(holder), item, before);
    } else {
        link_before(menu, item, nullptr);
    }
    return 1;
}

// The item DeleteMenu, RemoveMenu and ModifyMenuA name (by position with MF_BYPOSITION in `flags`, else by command)
// and the menu holding it, the caller holding the user32 lock; null (logged) when hmenu is no menu or has no such
// item.
menu_item* flagged_item(uint32_t hmenu, uint32_t position, uint32_t flags, uint32_t* holder)
{
    // A bad handle sets the last error through checked_menu. A missing item is logged and leaves
    // the last error as it was.
    if (checked_menu(hmenu) == nullptr) {
        LOG_E("hMenu=0x%08x\n", hmenu);
        return nullptr;
    }
    menu_item* item = find_menu_item(hmenu, position, (flags & MF_BYPOSITION) != 0, holder);
    if (item == nullptr) {
        LOG_E("failed to get menu item (uPosition=0x%04x, uFlags=0x%08x)\n", position, flags);
    }
    return item;
}

// DeleteMenu and RemoveMenu.
uint32_t remove_item(uint32_t hmenu, uint32_t position, uint32_t flags, bool destroy_submenu)
{
    user32_guard lock;
    uint32_t holder = 0;
    menu_item* item = flagged_item(hmenu, position, flags, &holder);
    if (item == nullptr) {
        return 0;
    }
    // Read now because free_item overwrites the item. The item is also out of its list before the
    // submenu tree is destroyed, so that walk cannot meet a freed item even if the tree leads back
    // to the holder.
    const uint32_t submenu = item->submenu;
    unlink_item(get_menu_context(holder), item);
    free_item(item);
    if (destroy_submenu && submenu != 0) {
        destroy_menu_tree(submenu);
    }
    return 1;
}

// The common body of SetMenuItemInfo: applies the whole change, or nothing and FALSE.
uint32_t set_item(uint32_t hmenu, uint32_t key, uint32_t by_position, const item_change& change)
{
    // Unsupported mask bits are refused before the lock and before any lookup, so the app gets a
    // clear failure instead of a change applied in part.
    if ((change.mask & ~SETTABLE_MASK) != 0) {
        // Check marks, item data and bitmaps are not kept: such a change cannot be applied.
        TODO_NOTE(todo_for{"_SetMenuItemInfoW"}, "hMenu=0x%08x, uItem=0x%08x, fByPosition=%d\n", hmenu, key,
                  by_position);
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    user32_guard lock;
    if (checked_menu(hmenu) == nullptr) {
        LOG_E("hMenu=0x%08x\n", hmenu);
        return 0;
    }
    uint32_t holder = 0;
    menu_item* item = find_menu_item(hmenu, key, by_position != 0, &holder);
    if (item == nullptr) {
        LOG_E("failed to get menu item (uItem=0x%08x, fByPosition=%d)\n", key, by_position);
        return 0;
    }
    // The last check that can fail. Everything after it is plain assignment, which is what makes
    // the change all or nothing.
    if ((change.mask & MIIM_SUBMENU) != 0 && change.submenu != 0 && get_menu_context(change.submenu) == nullptr) {
        LOG_E("failed to get menu context of 0x%08x\n", change.submenu);
        set_last_error(ERROR_INVALID_MENU_HANDLE);
        return 0;
    }
    if ((change.mask & (MIIM_TYPE | MIIM_FTYPE)) != 0) {
        item->type = change.type;
    }
    if ((change.mask & MIIM_STATE) != 0) {
        item->state = change.state;
    }
    if ((change.mask & MIIM_ID) != 0) {
        item->id = change.id;
    }
    // Replaces or clears the handle and leaves the former submenu alive, unlike _ModifyMenuA,
    // which destroys a submenu the item no longer opens.
    if ((change.mask & MIIM_SUBMENU) != 0) {
        item->submenu = change.submenu;
    }
    if (change.has_text) {
        set_item_text(item, change.text);
    }
    return 1;
}

// ---- MENU resources ----

struct template_reader {
    // Points into guest memory that was checked for `size` bytes. The reader does not own it.
    const uint8_t* data;
    uint32_t size;
    // Offset of the next unread byte. load_menu sets it from a value in the resource, so it may
    // lie past `size`; word() copes with that.
    uint32_t position;

    bool word(uint16_t* out)
    {
        // The first test has to come first: at position 12 of a 10-byte resource, size - position
        // would wrap to a huge number and pass the second. Subtracting also avoids the overflow
        // that position + 2 could have.
        if (position > size || size - position < 2) {
            return false;
        }
        // Copied bytewise, since the header's offset can be odd and put the entries at unaligned
        // addresses.
        libc::memcpy(out, data + position, 2);
        position += 2;
        return true;
    }

    // A zero-terminated UTF-16 text; false when it has no terminator before the end.
    bool text(std::u16string* out)
    {
        out->clear();
        for (;;) {
            uint16_t unit = 0;
            if (!word(&unit)) {
                return false;
            }
            if (unit == 0) {
                return true;
            }
            // Units beyond the kept length are still consumed, so the position ends just behind
            // the terminator and the next entry starts where it should.
            if (out->size() < MENU_TEXT_UNITS) {
                out->push_back(static_cast<char16_t>(unit));
            }
        }
    }
};

// Reads the entries of one level into `menu`; false when an entry runs past the end of the resource.
bool load_menu_items(uint32_t menu, template_reader* reader, uint32_t depth)
{
    if (depth > MAX_TEMPLATE_DEPTH) {
        LOG_E("menu template nested too deeply\n");
        return false;
    }
    // A level ends at its MF_END entry or where the data ends exactly between two entries. A
    // single leftover byte is no end: the flags word fails to read and the whole load fails.
    while (reader->position < reader->size) {
        uint16_t flags = 0;
        std::u16string text;
        if (!reader->word(&flags)) {
            return false;
        }
        // A pop-up entry has no id word: it is flags, text and then the entries of its submenu. A
        // plain entry is flags, id and text, so reading the wrong form would shift everything that
        // follows.
        if ((flags & MF_POPUP) != 0) {
            if (!reader->text(&text)) {
                return false;
            }
            const uint32_t submenu = create_menu_context();
            // The submenu must exist before its parent item, because append_item checks the
            // handle. If the append fails nothing refers to the new menu yet, so it is destroyed
            // right here.
            if (!append_item(menu, flags & ~MF_END, submenu, &text)) {
                LOG_E("failed to append popup menu\n");
                user32_guard lock;
                destroy_menu_tree(submenu);
                return false;
            }
            // No cleanup on this path: the submenu already hangs below `menu`, and load_menu
            // destroys the whole tree from the top when the load fails.
            if (!load_menu_items(submenu, reader, depth + 1)) {
                LOG_E("failed to load sub menu items\n");
                return false;
            }
        } else {
            uint16_t id = 0;
            if (!reader->word(&id) || !reader->text(&text)) {
                return false;
            }
            uint32_t item_flags = flags & ~MF_END;
            // An entry without flags, id and text is a separator. The words 0x0080, 0, 0 are the
            // last separator of a level: MF_END (0x80) is masked off first, which leaves zeros.
            if (item_flags == 0 && id == 0 && text.empty()) {
                item_flags |= MF_SEPARATOR;
            }
            if (!append_item(menu, item_flags, id, &text)) {
                LOG_E("failed to append menu item\n");
                return false;
            }
        }
        // Tested on the original flags, since the item itself was stored without MF_END. For a
        // pop-up this comes after its submenu was read, so the mark ends the level that holds the
        // pop-up and not the one inside it.
        if ((flags & MF_END) != 0) {
            return true;
        }
    }
    return true;
}

// LoadMenuW's body.
uint32_t load_menu(uint32_t hInstance, const resource_name& name)
{
    vm::process_context* process = vm::process_get_current();
    vm::module_context* module = vm::process_find_module_by_address(process, hInstance);
    if (module == nullptr) {
        // Bad input, not a missing feature: no menu, as for a module without the resource.
        LOG_E("failed to find module (hInstance=0x%08x)\n", hInstance);
        set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    uint32_t address = 0;
    uint32_t size = 0;
    if (!find_module_resource(module, RT_MENU, name, &address, &size)) {
        LOG_E("failed to find resource\n");
        set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // The resource lies in the module image, guest memory the app can reach: it is read through the guest pointer
    // for its whole size and never past it.
    const uint8_t* data = size != 0 ? guest_ptr<const uint8_t>(process_base(), address).get(size) : nullptr;
    template_reader reader{data, size, 0};
    uint16_t version = 0;
    uint16_t offset = 0;
    if (data == nullptr || !reader.word(&version) || !reader.word(&offset)) {
        LOG_E("failed to load menu\n");
        set_last_error(ERROR_INVALID_DATA);
        return 0;
    }
    if (version != 0) {
        TODO_NOTE(todo_for{"_LoadMenuW"}, "versionNumber=0x%04x\n", version);
    }
    // The offset counts from the end of the 4-byte header, so 0 starts reading at byte 4 and 4 at
    // byte 8. With an offset at or past the end of the data there is no entry to read and the menu
    // stays empty.
    reader.position = 4u + offset;
    // create_menu_context aborts rather than return 0, so the handle needs no check.
    const uint32_t menu = _CreateMenu();
    if (!load_menu_items(menu, &reader, 0)) {
        LOG_E("failed to load menu\n");
        user32_guard lock;
        // Takes down the items and submenus loaded so far. The last error is set afterwards, so
        // nothing done during the cleanup can replace it.
        destroy_menu_tree(menu);
        set_last_error(ERROR_INVALID_DATA);
        return 0;
    }
    return menu;
}

// LoadMenuA / LoadMenuW: the name as a resource id or a guest string, ANSI or UTF-16.
template <typename Char>
uint32_t load_named_menu(uint32_t hInstance, const guest_name<Char>& lpMenuName)
{
    // The name was already read from the guest when `lpMenuName` was built. A failure there is
    // reported here, before any module or resource is looked up.
    if (!lpMenuName.ok()) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return load_menu(hInstance, resource_name(lpMenuName));
}

// ---- The pop-up list window ----

// One row of the list as painted.
struct list_row {
    std::u16string text;
    bool separator = false;
    bool grayed = false;
    bool has_submenu = false;
};

// What a paint shows, copied under the lock.
struct list_view {
    bool up_active = false;
    bool down_active = false;
    // -1 means the pointer has not been over the list yet. Rows start at 0, so none is drawn
    // highlighted.
    int32_t mouse_y = -1;
    std::vector<list_row> rows;
};

// The painting code works from this copy and does not hold the user32 lock while it draws. The
// scroll position and pointer belong to hmenu, the menu being tracked, while the rows come from
// whichever menu is currently shown in the list.
list_view copy_list_view(uint32_t hmenu)
{
    list_view view;
    user32_guard lock;
    menu_context* state = get_menu_context(hmenu);
    if (state == nullptr) {
        return view;
    }
    view.mouse_y = state->mouse_y;
    // The shown menu may have been destroyed while the list is open. The view then has no rows and
    // both arrows are inactive.
    menu_context* shown = get_menu_context(state->shown_menu);
    if (shown == nullptr) {
        return view;
    }
    // Both conditions are the ones click_list scrolls by, so an arrow is drawn active exactly when
    // a click on it moves the list. With three more items than rows, first_visible runs from 0 to
    // 3: the up arrow is inactive at 0, the down arrow at 3.
    view.up_active = state->first_visible > 0;
    view.down_active = state->first_visible + POPUP_ITEM_ROWS < shown->count;
    menu_item* item = item_at(shown, static_cast<uint32_t>(state->first_visible));
    for (int32_t i = 0; i < POPUP_ITEM_ROWS && item != nullptr; ++i, item = item->next) {
        list_row row;
        row.text = item->text;
        row.separator = (item->type & MF_SEPARATOR) != 0;
        row.grayed = (item->state & (MF_GRAYED | MF_DISABLED)) != 0;
        // A handle whose menu is gone gets no mark, in line with click_list, which then treats the
        // item as an ordinary command.
        row.has_submenu = item->submenu != 0 && get_menu_context(item->submenu) != nullptr;
        view.rows.push_back(row);
    }
    return view;
}

// Draws the rows of the list through the paint DC.
class list_painter {
public:
    explicit list_painter(uint32_t hdc) : hdc_(hdc)
    {
        // Brushes and colours are fetched once for each paint. System colour brushes belong to the
        // system, so there is no destructor that deletes them.
        menu_brush_ = _GetSysColorBrush(COLOR_MENU);
        hot_brush_ = _GetSysColorBrush(COLOR_MENUHILIGHT);
        shadow_brush_ = _GetSysColorBrush(COLOR_BTNSHADOW);
        light_brush_ = _GetSysColorBrush(COLOR_BTNHIGHLIGHT);
        text_color_ = _GetSysColor(COLOR_MENUTEXT);
        hot_text_color_ = _GetSysColor(COLOR_HIGHLIGHTTEXT);
        gray_color_ = _GetSysColor(COLOR_GRAYTEXT);
    }

    // Fills the row's rectangle and picks its text colour: grey when inactive, else the highlight pair when hot.
    void background(int32_t top, bool active, bool hot)
    {
        // Besides filling the row this sets the DC's text colour, so it has to run before the
        // row's text is drawn. An inactive row keeps the menu colour even under the pointer.
        fill(0, top, POPUP_WIDTH, top + POPUP_ROW_HEIGHT, active && hot ? hot_brush_ : menu_brush_);
        gdi32::_SetTextColor(hdc_, !active ? gray_color_ : hot ? hot_text_color_ : text_color_);
    }

    // Clears the row, then draws a dark line with a light line directly below it, each one pixel
    // high and 4 pixels short of both edges, which gives an engraved look.
    void separator(int32_t top)
    {
        fill(0, top, POPUP_WIDTH, top + POPUP_ROW_HEIGHT, menu_brush_);
        fill(4, top + 19, POPUP_WIDTH - 4, top + 20, shadow_brush_);
        fill(4, top + 20, POPUP_WIDTH - 4, top + 21, light_brush_);
    }

    void empty(int32_t top) { fill(0, top, POPUP_WIDTH, top + POPUP_ROW_HEIGHT, menu_brush_); }

    // The text at x (right-aligned to x when `right`), vertically centred in the row.
    void text(const std::u16string& text, int32_t x, int32_t top, bool right)
    {
        const std::u16string_view shown(text.data(), text.size() < MENU_TEXT_UNITS ? text.size() : MENU_TEXT_UNITS);
        // If the text cannot be measured its size counts as 0 by 0, and it is still drawn,
        // starting at x and at the middle of the row.
        const gdi32::gdi_size size = gdi32::text_extent(hdc_, shown).value_or(gdi32::gdi_size{0, 0});
        // A right-aligned text ends at x: with x at 200 and a width of 12 it starts at 188.
        const int32_t left = right ? x - size.cx : x;
        gdi32::text_out(hdc_, left, top + (POPUP_ROW_HEIGHT - size.cy) / 2, shown);
    }

private:
    void fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t brush)
    {
        fill_rect(hdc_, gdi_rect{left, top, right, bottom}, brush);
    }

    uint32_t hdc_;
    uint32_t menu_brush_ = 0;
    uint32_t hot_brush_ = 0;
    uint32_t shadow_brush_ = 0;
    uint32_t light_brush_ = 0;
    uint32_t text_color_ = 0;
    uint32_t hot_text_color_ = 0;
    uint32_t gray_color_ = 0;
};

void paint_popup_menu(uint32_t hwnd, uint32_t hmenu)
{
    // The copy is taken and the lock released before painting begins, because the paint calls
    // below run without the user32 lock.
    const list_view view = copy_list_view(hmenu);
    guest_paintstruct paint{};
    const uint32_t hdc = begin_paint(hwnd, &paint);
    // Without a DC there was no paint to end, so end_paint is left out on this path.
    if (hdc == 0) {
        return;
    }
    gdi32::_SetBkMode(hdc, gdi32::TRANSPARENT);
    list_painter painter(hdc);
    // The bottom edge is excluded, so a pointer exactly on a border belongs to the lower row alone
    // and two rows are never hot together.
    auto hot = [&](int32_t top) { return view.mouse_y >= top && view.mouse_y < top + POPUP_ROW_HEIGHT; };

    painter.background(0, view.up_active, hot(0));
    painter.text(UP_ARROW, 4, 0, false);
    for (int32_t row = 1; row <= POPUP_ITEM_ROWS; ++row) {
        const int32_t top = row * POPUP_ROW_HEIGHT;
        // A menu shorter than the list leaves rows over. They are filled with the menu colour
        // because the list is invalidated without erasing and would otherwise keep old content,
        // for example after opening a shorter submenu.
        if (static_cast<size_t>(row - 1) >= view.rows.size()) {
            painter.empty(top);
            continue;
        }
        const list_row& item = view.rows[static_cast<size_t>(row - 1)];
        if (item.separator) {
            painter.separator(top);
            continue;
        }
        painter.background(top, !item.grayed, hot(top));
        painter.text(item.text, 4, top, false);
        if (item.has_submenu) {
            painter.text(SUBMENU_MARK, POPUP_WIDTH - 4, top, true);
        }
    }
    const int32_t bottom_top = (POPUP_ITEM_ROWS + 1) * POPUP_ROW_HEIGHT;
    painter.background(bottom_top, view.down_active, hot(bottom_top));
    painter.text(DOWN_ARROW, 4, bottom_top, false);
    end_paint(hwnd, &paint);
}

// The background need not be erased, since paint_popup_menu fills each row itself. _UpdateWindow
// brings the change to the screen at once instead of waiting for the next WM_PAINT. Callers have
// left the user32 lock, which the paint takes again for its copy.
void redraw_list(uint32_t hwnd)
{
    invalidate_rect(hwnd, nullptr, false);
    _UpdateWindow(hwnd);
}

// A left click on the list: scrolls, opens a submenu or chooses an item.
void click_list(uint32_t hmenu, int32_t y)
{
    // Needed because integer division rounds toward zero: a release just above the window would
    // otherwise count as row 0 and scroll up.
    if (y < 0) {
        return;
    }
    const int32_t row = y / POPUP_ROW_HEIGHT;
    user32_guard lock;
    menu_context* state = get_menu_context(hmenu);
    menu_context* shown = state != nullptr ? get_menu_context(state->shown_menu) : nullptr;
    if (shown == nullptr) {
        return;
    }
    // Row 0 is the up arrow, rows 1 to POPUP_ITEM_ROWS are items and the row after them is the
    // down arrow, the same order paint_popup_menu draws.
    if (row == 0) {
        if (state->first_visible > 0) {
            --state->first_visible;
        }
    } else if (row == POPUP_ITEM_ROWS + 1) {
        if (state->first_visible + POPUP_ITEM_ROWS < shown->count) {
            ++state->first_visible;
        }
    } else if (row <= POPUP_ITEM_ROWS) {
        // Row 1 shows the item at first_visible, hence the -1: with first_visible at 3, a click on
        // row 2 picks position 4. Rows past the last item give null.
        menu_item* item = item_at(shown, static_cast<uint32_t>(state->first_visible + row - 1));
        if (item == nullptr || (item->state & (MF_GRAYED | MF_DISABLED)) != 0) {
            return;
        }
        // A submenu opens in the same window by replacing the shown menu and starting at its top.
        // The tracked menu keeps the state, so the handle the window carries does not change.
        if (item->submenu != 0 && get_menu_context(item->submenu) != nullptr) {
            state->shown_menu = item->submenu;
            state->first_visible = 0;
        } else if ((item->type & MF_SEPARATOR) == 0) {
            state->has_selection = 1;
            state->selected_id = item->id;
            // Ends the loop in _TrackPopupMenu, which reads the selection from this record. The
            // selected id is stored before that, under the same lock.
            state->done = 1;
        }
    }
}

void create_list_font(uint32_t hwnd)
{
    gdi32::gdi_logfontw request{};
    request.height = MENU_FONT_HEIGHT;
    request.weight = 400;
    request.char_set = 1;
    if (const char16_t* face = vm::font_get_face_name(MENU_FACE_INDEX)) {
        // At most 31 units are copied into the zeroed request, so a long face name still ends in a
        // terminator. Without a face name the field stays empty.
        for (size_t i = 0; i < 31 && face[i] != u'\0'; ++i) {
            request.face_name[i] = face[i];
        }
    }
    const uint32_t font = gdi32::create_font_object(request);
    const uint32_t dc = get_window_dc(hwnd, true, false);
    if (font == 0 || dc == 0) {
        return;
    }
    // Selecting the new font returns the one the DC used before. It is deleted here because
    // nothing selects it again.
    const uint32_t previous = gdi32::_SelectObject(dc, font);
    if (previous != 0) {
        gdi32::_DeleteObject(previous);
    }
    // The DC keeps the font until it is deselected.
    gdi32::_DeleteObject(font);
}

uint32_t menu_window_proc(uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam, bool unicode)
{
    // _TrackPopupMenu creates the list with the tracked menu as its window menu, and that is how
    // the messages find their state. Each case looks the record up again, since the menu can be
    // destroyed between two messages.
    const uint32_t hmenu = get_window_menu(hwnd);
    // Both halves are signed 16-bit coordinates: lParam 0xFFFB0010 gives x = 16 and y = -5.
    // Without the int16_t step a point above the window would become a large positive y.
    const auto x = static_cast<int32_t>(static_cast<int16_t>(lParam & 0xFFFF));
    const auto y = static_cast<int32_t>(static_cast<int16_t>(lParam >> 16));
    switch (msg) {
    case WM_CREATE:
        create_list_font(hwnd);
        return 0;
    case WM_PAINT:
        paint_popup_menu(hwnd, hmenu);
        return 0;
    case WM_CLOSE:
    // A right click cancels just as closing does. The window is not destroyed here: `done` ends
    // the loop in _TrackPopupMenu, which then destroys it.
    case WM_RBUTTONUP: {
        user32_guard lock;
        if (menu_context* state = get_menu_context(hmenu)) {
            state->has_selection = 0;
            state->done = 1;
        }
        return 0;
    }
    case WM_MOUSEMOVE: {
        bool moved_row = false;
        {
            user32_guard lock;
            if (menu_context* state = get_menu_context(hmenu)) {
                // Comparing rows instead of pixels avoids a repaint for each small move, since the
                // picture depends only on the row under the pointer.
                moved_row = state->mouse_y / POPUP_ROW_HEIGHT != y / POPUP_ROW_HEIGHT;
                state->mouse_x = x;
                state->mouse_y = y;
            }
        }
        // Drawn after the inner block has released the lock, because the repaint runs the window
        // procedure and takes the lock for its own copy.
        if (moved_row) {
            redraw_list(hwnd);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        {
            user32_guard lock;
            if (menu_context* state = get_menu_context(hmenu)) {
                // The position is stored before the click is handled, so the redraw below
                // highlights the row that was clicked even if no move message came first.
                state->mouse_x = x;
                state->mouse_y = y;
            }
        }
        click_list(hmenu, y);
        redraw_list(hwnd);
        return 0;
    }
    default:
        TODO_NOTE(todo_for{unicode ? "__MenuWndProcW" : "__MenuWndProcA"}, "hWnd=0x%08x, Msg=0x%04x\n", hwnd, msg);
        return unicode ? _DefWindowProcW(hwnd, msg, wParam, lParam) : _DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace

// ---- Records ----

menu_context* get_menu_context(uint32_t hmenu)
{
    // The returned pointer is good only while the caller holds the user32 lock, because another
    // thread may destroy the menu as soon as it is released. No error is set, so it also serves to
    // test whether a submenu handle is still alive.
    if (hmenu == 0 || hmenu >= vm::WIN32_USER_SLOTS) {
        return nullptr;
    }
    vm::win32_object* object = vm::win32_get_object(hmenu);
    // Handles of other USER objects come from the same table, so type and payload size are checked
    // before the memory is read as a menu.
    if (object == nullptr || object->type != vm::WIN32_OBJECT_MENU || object->payload_size < sizeof(menu_context)) {
        return nullptr;
    }
    // The record lies directly behind the object's header.
    auto* menu = reinterpret_cast<menu_context*>(object + 1);
    // A record whose menu was destroyed while something else still held the object reads as no menu.
    return menu->self == hmenu ? menu : nullptr;
}

// The answer holds for the moment of the check: the lock is released on return, so code that needs
// the record takes the lock and calls get_menu_context itself.
bool is_menu(uint32_t hmenu)
{
    user32_guard lock;
    return get_menu_context(hmenu) != nullptr;
}

uint32_t create_menu_context()
{
    const uint32_t handle =
        vm::win32_create_object(vm::WIN32_OBJECT_MENU, sizeof(menu_context), nullptr, nullptr, nullptr);
    // Running out of handles ends the program, so callers can use the result without testing it
    // for 0.
    if (handle == 0) {
        LOG_E("failed to create user32 menu context\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    user32_guard lock;
    // The record is built in place inside the object's payload, which is why destroy_menu_tree
    // calls its destructor by hand rather than delete.
    auto* menu = new (vm::win32_get_object(handle) + 1) menu_context{};
    menu->self = handle;
    menu->mouse_y = -1;
    return handle;
}

// ---- Creation and destruction ----

uint32_t _CreatePopupMenu()
{
    // Pop-up menus and menu bars are the same kind of record here, so _CreateMenu returns the same
    // thing.
    return create_menu_context();
}

uint32_t _CreateMenu()
{
    LOG_W("%s: [STUB] call CreatePopupMenu()\n", "_CreateMenu");
    return create_menu_context();
}

uint32_t _DestroyMenu(uint32_t hMenu)
{
    user32_guard lock;
    if (checked_menu(hMenu) == nullptr) {
        LOG_E("failed to get menu context of 0x%08x\n", hMenu);
        return 0;
    }
    // Submenus still attached go too. An app that wants to keep one takes it off first with
    // _RemoveMenu.
    destroy_menu_tree(hMenu);
    return 1;
}

// ---- Items ----

uint32_t _AppendMenuW(uint32_t hMenu, uint32_t uFlags, uint32_t uIDNewItem, uint32_t lpNewItem)
{
    return append_menu(hMenu, uFlags, uIDNewItem, lpNewItem, false);
}

uint32_t _AppendMenuA(uint32_t hMenu, uint32_t uFlags, uint32_t uIDNewItem, uint32_t lpNewItem)
{
    return append_menu(hMenu, uFlags, uIDNewItem, lpNewItem, true);
}

uint32_t _InsertMenuItemW(uint32_t hMenu, uint32_t uItem, uint32_t fByPosition,
                          guest_ptr<const guest_menuiteminfo> lpmii)
{
    item_change change;
    // The structure and its text are read before insert_item takes the lock. If either cannot be
    // read the menu is not touched. The false asks for UTF-16 text; the ANSI call differs in that
    // argument alone.
    return change_from_info(lpmii, false, &change) ? insert_item(hMenu, uItem, fByPosition != 0, change) : 0;
}

uint32_t _InsertMenuItemA(uint32_t hMenu, uint32_t uItem, uint32_t fByPosition,
                          guest_ptr<const guest_menuiteminfo> lpmii)
{
    item_change change;
    return change_from_info(lpmii, true, &change) ? insert_item(hMenu, uItem, fByPosition != 0, change) : 0;
}

uint32_t _InsertMenuA(uint32_t hMenu, uint32_t uPosition, uint32_t uFlags, uint32_t uIDNewItem, uint32_t lpNewItem)
{
    if ((uFlags & ~(KNOWN_MENU_FLAGS | MF_BYPOSITION)) != 0) {
        TODO_STOP("uFlags=0x%08x\n", uFlags);
    }
    // The flags are turned into the same form a MENUITEMINFO gives, so both kinds of insert share
    // insert_item. With MF_POPUP the new-item argument is a submenu handle and the item's id stays
    // 0; otherwise it is the command id.
    item_change change;
    change.mask = MIIM_STATE | MIIM_TYPE;
    change.type = uFlags & MENU_TYPE_MASK;
    change.state = uFlags & MENU_STATE_MASK;
    if ((uFlags & MF_POPUP) != 0) {
        change.mask |= MIIM_SUBMENU;
        change.submenu = uIDNewItem;
    } else {
        change.mask |= MIIM_ID;
        change.id = uIDNewItem;
    }
    if (!menu_text_argument(uFlags, lpNewItem, true, &change.text, &change.has_text)) {
        return 0;
    }
    if (change.has_text) {
        change.mask |= MIIM_STRING;
    }
    return insert_item(hMenu, uPosition, (uFlags & MF_BYPOSITION) != 0, change);
}

uint32_t _DeleteMenu(uint32_t hMenu, uint32_t uPosition, uint32_t uFlags)
{
    // The last argument is the whole difference between the two calls: _DeleteMenu destroys the
    // item's submenu with it, while _RemoveMenu leaves the submenu alive for the app to use again
    // or destroy.
    return remove_item(hMenu, uPosition, uFlags, true);
}

uint32_t _RemoveMenu(uint32_t hMenu, uint32_t uPosition, uint32_t uFlags)
{
    return remove_item(hMenu, uPosition, uFlags, false);
}

uint32_t _ModifyMenuA(uint32_t hMenu, uint32_t uPosition, uint32_t uFlags, uint32_t uIDNewItem, uint32_t lpNewItem)
{
    // Unknown flags are refused before anything is read or changed.
    if ((uFlags & ~(KNOWN_MENU_FLAGS | MF_BYPOSITION)) != 0) {
        TODO_NOTE("uFlags=0x%08x\n", uFlags);
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text;
    bool has_text = false;
    if (!menu_text_argument(uFlags, lpNewItem, true, &text, &has_text)) {
        return 0;
    }
    user32_guard lock;
    uint32_t holder = 0;
    menu_item* item = flagged_item(hMenu, uPosition, uFlags, &holder);
    if (item == nullptr) {
        return 0;
    }
    // With MF_POPUP the argument is a submenu handle, and 0 there means an item without a submenu.
    // A handle that is no menu is rejected before the first field is written, so the old item
    // stays whole.
    const uint32_t submenu = (uFlags & MF_POPUP) != 0 ? uIDNewItem : 0;
    if (submenu != 0 && get_menu_context(submenu) == nullptr) {
        LOG_E("failed to get menu context of 0x%08x\n", submenu);
        set_last_error(ERROR_INVALID_MENU_HANDLE);
        return 0;
    }
    // The item is replaced as a whole; a submenu it opened before and opens no more goes with it.
    const uint32_t old_submenu = item->submenu;
    item->type = uFlags & MENU_TYPE_MASK;
    item->state = uFlags & MENU_STATE_MASK;
    item->id = uIDNewItem;
    item->submenu = submenu;
    // No text argument empties the item's text, because this call replaces the item rather than
    // updating parts of it.
    set_item_text(item, has_text ? text : std::u16string());
    // The comparison keeps a submenu that the changed item opens again from being destroyed under
    // it.
    if (old_submenu != 0 && old_submenu != submenu) {
        destroy_menu_tree(old_submenu);
    }
    return 1;
}

uint32_t _SetMenuItemInfoW(uint32_t hMenu, uint32_t uItem, uint32_t fByPosition,
                           guest_ptr<const guest_menuiteminfo> lpmii)
{
    item_change change;
    return change_from_info(lpmii, false, &change) ? set_item(hMenu, uItem, fByPosition, change) : 0;
}

uint32_t _SetMenuItemInfoA(uint32_t hMenu, uint32_t uItem, uint32_t fByPosition,
                           guest_ptr<const guest_menuiteminfo> lpmii)
{
    item_change change;
    return change_from_info(lpmii, true, &change) ? set_item(hMenu, uItem, fByPosition, change) : 0;
}

// ---- Queries and states ----

uint32_t _CheckMenuItem(uint32_t hMenu, uint32_t uIDCheckItem, uint32_t uCheck)
{
    user32_guard lock;
    bool is_menu = false;
    menu_item* item = queried_item(hMenu, uIDCheckItem, (uCheck & MF_BYPOSITION) != 0, &is_menu);
    if (!is_menu) {
        return 0xFFFFFFFFu;
    }
    if (item == nullptr) {
        LOG_E("failed to get menu item (uIDCheckItem=0x%08x)\n", uIDCheckItem);
        return 0;
    }
    // Taken before the change, since the call answers with the earlier mark. For a checked item
    // and a uCheck without MF_CHECKED it returns MF_CHECKED and leaves the item unchecked.
    const uint32_t previous = item->state & MF_CHECKED;
    if ((uCheck & MF_CHECKED) != 0) {
        item->state |= MF_CHECKED;
    } else {
        item->state &= ~MF_CHECKED;
    }
    return previous;
}

uint32_t _CheckMenuRadioItem(uint32_t hMenu, uint32_t idFirst, uint32_t idLast, uint32_t idCheck, uint32_t uFlags)
{
    LOG_W("%s: [STUB] return FALSE (hMenu=0x%08x, idFirst=%u, idLast=%u, idCheck=%u, uFlags=0x%08x)\n",
          "_CheckMenuRadioItem", hMenu, idFirst, idLast, idCheck, uFlags);
    return 0;
}

uint32_t _EnableMenuItem(uint32_t hMenu, uint32_t uIDEnableItem, uint32_t uEnable)
{
    user32_guard lock;
    bool is_menu = false;
    menu_item* item = queried_item(hMenu, uIDEnableItem, (uEnable & MF_BYPOSITION) != 0, &is_menu);
    if (!is_menu) {
        return 0;
    }
    if (item == nullptr) {
        return 0;
    }
    // Just the two bits about availability are replaced, so a check mark survives. Passing neither
    // bit enables the item.
    item->state = (item->state & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    return 1;
}

uint32_t _GetMenuState(uint32_t hMenu, uint32_t uId, uint32_t uFlags)
{
    user32_guard lock;
    bool is_menu = false;
    menu_item* item = queried_item(hMenu, uId, (uFlags & MF_BYPOSITION) != 0, &is_menu);
    if (!is_menu) {
        return 0xFFFFFFFFu;
    }
    if (item == nullptr) {
        LOG_E("failed to get menu item (uId=%d)\n", static_cast<int32_t>(uId));
        // -1 here as for a bad handle, because 0 is a valid state: an enabled, unchecked item.
        return 0xFFFFFFFFu;
    }
    return item->state;
}

int32_t _GetMenuItemCount(uint32_t hMenu)
{
    user32_guard lock;
    menu_context* menu = checked_menu(hMenu);
    if (menu == nullptr) {
        LOG_E("invalid menu handle: 0x%08x\n", hMenu);
        return -1;
    }
    return menu->count;
}

uint32_t _GetMenuItemID(uint32_t hMenu, int32_t nPos)
{
    user32_guard lock;
    const menu_item* item = logged_item_at(hMenu, nPos);
    // The handle or position error was handled in logged_item_at. For a pop-up item made by
    // append_item this is the submenu handle.
    return item != nullptr ? item->id : 0xFFFFFFFFu;
}

uint32_t _GetSubMenu(uint32_t hMenu, int32_t nPos)
{
    user32_guard lock;
    const menu_item* item = logged_item_at(hMenu, nPos);
    // 0 stands for a missing item as well as for an item that opens no submenu.
    return item != nullptr ? item->submenu : 0;
}

int32_t _GetMenuStringA(uint32_t hMenu, uint32_t uIDItem, guest_ptr<char> lpString, int32_t nMaxCount, uint32_t uFlag)
{
    // The text is copied out under the lock and written to the guest after it is released, so
    // access to app memory does not happen while other threads wait for the menus.
    std::string text;
    {
        user32_guard lock;
        bool is_menu = false;
        menu_item* item = queried_item(hMenu, uIDItem, (uFlag & MF_BYPOSITION) != 0, &is_menu);
        if (!is_menu) {
            return 0;
        }
        if (item == nullptr) {
            LOG_E("failed to get menu item (uIDItem=%d)\n", static_cast<int32_t>(uIDItem));
            return 0;
        }
        text = ansi_text(item->text);
    }
    if (lpString.is_null() || nMaxCount <= 0) {
        // Nothing is written; the answer is the length a buffer needs.
        return static_cast<int32_t>(text.size());
    }
    // nMaxCount is at least 1 here, as write_ansi requires, and includes the terminator. With 5,
    // the text "Open file" arrives as "Open" and the result is 4.
    const int32_t written = write_ansi(lpString.address(), nMaxCount, text);
    if (written < 0) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return written;
}

uint32_t _GetMenuItemInfoA(uint32_t hMenu, uint32_t uItem, uint32_t fByPosition, guest_ptr<guest_menuiteminfo> lpmii)
{
    guest_menuiteminfo info;
    // The structure is input as well as output: its mask says what is wanted, and dwTypeData and
    // cch describe the app's text buffer.
    if (!read_item_info(guest_ptr<const guest_menuiteminfo>(lpmii.memory_base(), lpmii.address()), &info)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // The item's values are copied so that the lock can be released before the guest buffers are
    // written. The item itself may be gone by then.
    uint32_t type = 0;
    uint32_t state = 0;
    uint32_t id = 0;
    std::string text;
    {
        user32_guard lock;
        bool is_menu = false;
        menu_item* item = queried_item(hMenu, uItem, fByPosition != 0, &is_menu);
        if (!is_menu) {
            return 0;
        }
        if (item == nullptr) {
            LOG_E("failed to get menu item (nPos=%d)\n", static_cast<int32_t>(uItem));
            return 0;
        }
        type = item->type;
        state = item->state;
        id = item->id;
        text = ansi_text(item->text);
    }
    if ((info.fMask & ~(MIIM_STATE | MIIM_ID | MIIM_TYPE)) != 0) {
        TODO_STOP("lpmii->fMask=0x%08x\n", info.fMask);
    }
    if ((info.fMask & MIIM_TYPE) != 0 && type != 0 && type != 0x200 && type != MF_SEPARATOR) {
        TODO_STOP("item->type=0x%08x\n", type);
    }
    if ((info.fMask & MIIM_STATE) != 0) {
        info.fState = state;
    }
    if ((info.fMask & MIIM_ID) != 0) {
        info.wID = id;
    }
    if ((info.fMask & MIIM_TYPE) != 0) {
        info.fType = type;
        // Type 0 is a plain text item. For the other types the text buffer and cch are left as the
        // app gave them.
        if (type == 0) {
            if (info.dwTypeData == 0 || info.cch == 0) {
                info.cch = static_cast<uint32_t>(text.size()); // the length a buffer needs
            } else {
                // write_ansi takes a signed capacity, so a count such as 0xFFFFFFFF is lowered to
                // 0x7FFFFFFF instead of turning negative. Zero was handled above.
                const uint32_t capacity = info.cch < 0x7FFFFFFFu ? info.cch : 0x7FFFFFFFu;
                const int32_t written = write_ansi(info.dwTypeData, static_cast<int32_t>(capacity), text);
                if (written < 0) {
                    set_last_error(ERROR_NOACCESS);
                    return 0;
                }
                // On return cch holds the bytes copied without the terminator, so for a cut text
                // it is the cut length.
                info.cch = static_cast<uint32_t>(written);
            }
        }
    }
    // Only the 44-byte base part is written back, because the app's structure may end there.
    // Fields the mask did not ask for get back the values read at the start.
    auto* out = guest_ptr<uint8_t>(lpmii.memory_base(), lpmii.address()).get(MENUITEMINFO_BASE_SIZE);
    if (out == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    libc::memcpy(out, &info, MENUITEMINFO_BASE_SIZE);
    return 1;
}

// ---- Menus of windows ----

uint32_t _DrawMenuBar(uint32_t hWnd)
{
    LOG_W("%s: [STUB] return TRUE (hWnd=0x%08x)\n", "_DrawMenuBar", hWnd);
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return 1;
}

uint32_t _GetMenu(uint32_t hWnd)
{
    if (hWnd == 0) {
        LOG_E("%s: hWnd=NULL\n", "_GetMenu");
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return get_window_menu(hWnd);
}

uint32_t _SetMenu(uint32_t hWnd, uint32_t hMenu)
{
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A zero handle is allowed and leaves the window without a menu. Any other value has to be a
    // living menu, so that _GetMenu does not hand out a handle that was bad from the start.
    if (hMenu != 0 && !is_menu(hMenu)) {
        set_last_error(ERROR_INVALID_MENU_HANDLE);
        return 0;
    }
    set_window_menu(hWnd, hMenu);
    return 1;
}

uint32_t _GetSystemMenu(uint32_t hWnd, uint32_t bRevert)
{
    TODO_NOTE("hWnd=0x%08x, bRevert=%d\n", hWnd, bRevert);
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (bRevert != 0) {
        return 0;
    }
    return create_menu_context();
}

// ---- Resources ----

uint32_t _LoadMenuW(uint32_t hInstance, const guest_name<char16_t>& lpMenuName)
{
    return load_named_menu(hInstance, lpMenuName);
}

uint32_t _LoadMenuA(uint32_t hInstance, const guest_name<char>& lpMenuName)
{
    return load_named_menu(hInstance, lpMenuName);
}

// ---- TrackPopupMenu ----

uint32_t _TrackPopupMenu(uint32_t hMenu, uint32_t uFlags, int32_t x, int32_t y, int32_t nReserved, uint32_t hWnd,
                         uint32_t prcRect)
{
    (void)x;
    (void)y;
    (void)nReserved;
    (void)prcRect;
    {
        user32_guard lock;
        menu_context* menu = checked_menu(hMenu);
        if (menu == nullptr) {
            LOG_E("failed to get menu context of 0x%08x\n", hMenu);
            return 0;
        }
        // The tracking state lives in the menu's record and outlasts a call, so the previous
        // choice, scroll position and pointer are cleared. Without that an old `done` would end
        // the loop before the user sees the list.
        menu->done = 0;
        menu->has_selection = 0;
        menu->selected_id = 0;
        menu->shown_menu = hMenu;
        menu->first_visible = 0;
        menu->mouse_x = -1;
        menu->mouse_y = -1;
    }
    vm::thread_context* thread = vm::thread_get_current();
    uint8_t* base = process_base();
    // _GetMessageW and the dispatch calls take guest addresses, so the message must lie in guest
    // memory, here on the thread's own stack. `msg` is the host view of the same bytes that
    // msg_pointer and `dispatched` name.
    auto* msg = static_cast<guest_msg*>(vm::thread_stack_alloc(thread, sizeof(guest_msg)));
    if (msg == nullptr) {
        return 0;
    }
    const guest_ptr<guest_msg> msg_pointer(base, vm::host_to_guest(base, msg));
    const guest_ptr<const guest_msg> dispatched(base, msg_pointer.address());

    const uint32_t instance = is_window(hWnd) ? get_window_instance(hWnd) : 0;
    // hMenu becomes the window menu of the list, and menu_window_proc gets to the tracking state
    // through it. hWnd is passed along as the parent, and its instance is used when it is a
    // window.
    const uint32_t list = create_window(1, ATOM_POPUP_MENU_CLASS, u"Menu", WS_POPUP | WS_VISIBLE, 0, 0, 0,
                                        POPUP_WIDTH, POPUP_HEIGHT, hWnd, hMenu, instance, 0);
    if (list == 0) {
        LOG_E("failed to create menu window\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The list is painted once before the loop waits, so it is visible without any input.
    invalidate_rect(list, nullptr, true);
    _UpdateWindow(list);

    // A modal loop: it takes the thread's messages without a filter, so the app's other windows
    // keep working while the list is open. The lock covers just the check of `done` and is
    // released before waiting or dispatching, since the window procedure needs it to set that
    // flag.
    for (;;) {
        {
            user32_guard lock;
            menu_context* menu = get_menu_context(hMenu);
            // A handler may destroy the menu while it is tracked. That ends the loop too, and the
            // call then returns 0 because no record is left to read a choice from.
            if (menu == nullptr || menu->done != 0) {
                break;
            }
        }
        // _GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the tracking.
        if (!is_window(list) || _GetMessageW(msg_pointer, 0, 0, 0) != 1) {
            break;
        }
        // The dispatch form follows the window that gets the message, which need not be the list.
        if (_IsWindowUnicode(msg->hwnd) != 0) {
            _DispatchMessageW(dispatched);
        } else {
            _DispatchMessageA(dispatched);
        }
    }
    // Tested again because a dispatched message may already have destroyed the list.
    if (is_window(list)) {
        _DestroyWindow(list);
    }

    bool chosen = false;
    uint32_t id = 0;
    {
        user32_guard lock;
        if (menu_context* menu = get_menu_context(hMenu)) {
            chosen = menu->has_selection != 0;
            id = menu->selected_id;
        }
    }
    // Covers a cancelled list, a loop that ended early and a menu that no longer exists.
    if (!chosen) {
        return 0;
    }
    // The command is posted, not sent, so the owner handles it after this call has returned.
    // TPM_NONOTIFY suppresses it, whether or not TPM_RETURNCMD is set.
    if ((uFlags & TPM_NONOTIFY) == 0) {
        if (_IsWindowUnicode(hWnd) != 0) {
            _PostMessageW(hWnd, WM_COMMAND, id, 0);
        } else {
            _PostMessageA(hWnd, WM_COMMAND, id, 0);
        }
    }
    // With TPM_RETURNCMD a chosen item whose id is 0 gives the same result as no choice.
    return (uFlags & TPM_RETURNCMD) != 0 ? id : 1;
}

uint32_t __MenuWndProcW(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    // The flag selects the Unicode or ANSI default procedure for messages the list does not
    // handle. The list's own cases are the same for both.
    return menu_window_proc(hWnd, Msg, wParam, lParam, true);
}

uint32_t __MenuWndProcA(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return menu_window_proc(hWnd, Msg, wParam, lParam, false);
}

} // namespace ruk::dll::user32
