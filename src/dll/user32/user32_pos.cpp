// user32: window placement (SetWindowPos and its users MoveWindow, the deferred form and ShowWindow's maximise), the
// show commands, the coordinate conversions, WindowFromPoint and the window DCs' origins.
//
// SetWindowPos sends WM_WINDOWPOSCHANGING with a WINDOWPOS on the calling thread's guest stack and reads all of it
// back, so the procedure may change the values; WM_WINDOWPOSCHANGED is posted, and its WINDOWPOS is a copy in the
// process heap that belongs to the queued message: it is freed once the message has been dispatched (or with its
// window). Moving or sizing repaints nothing; children move with their parent because their rectangles are relative.
#include "dll/user32/user32_pos.h"

#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_rect.h"
#include "vm/display.h"
#include "vm/call.h"
#include "vm/config.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ruk::dll::user32 {

namespace {

// Three 4-byte fields, two 8-byte points and a 16-byte rectangle: 12 + 16 + 16 = 44.
constexpr uint32_t WINDOWPLACEMENT_SIZE = 44;
constexpr uint32_t DEFER_FREE_FILL = 0xFEEEFEEE;
// Bounds the recursion of set_origins and find_child on the host stack. The first call has depth
// 0, so levels 0 to 64 are handled and anything nested deeper is ignored.
constexpr int MAX_TREE_DEPTH = 64;

// A WINDOWPOS copy travelling with a posted WM_WINDOWPOSCHANGED.
struct windowpos_copy {
    // Kept because the copy may be freed while another process is current, and the address means
    // something only relative to this process's base.
    vm::process_context* process;
    uint32_t hwnd;
    uint32_t address;
};
// Guards windowpos_copies. It is held for the list work alone; blocks are allocated and freed
// outside it.
std::mutex windowpos_mutex;
std::vector<windowpos_copy> windowpos_copies;

// The blocks BeginDeferWindowPos handed out and EndDeferWindowPos has not freed.
std::mutex defer_mutex;
// Guest addresses, which double as the HDWP values handed to the guest. Guarded by defer_mutex.
std::vector<uint32_t> defer_blocks;

// The entry must already be off windowpos_copies, or a later sweep or dispatch would free the
// block a second time. The address is converted with the base of the copy's own process, not the
// current one.
void free_windowpos_copy(const windowpos_copy& copy)
{
    vm::process_free(copy.process, vm::guest_to_host(vm::process_get_base(copy.process), copy.address));
}

// A new WINDOWPOS copy for a posted message (0 when the heap is full). Copies left behind by windows that are gone
// are freed on the way.
uint32_t new_windowpos_copy(uint32_t hwnd, const guest_windowpos& values)
{
    vm::process_context* process = vm::process_get_current();
    std::vector<windowpos_copy> stale;
    {
        std::lock_guard<std::mutex> guard(windowpos_mutex);
        // Entries whose window still exists move to the front in their old order; the tail from
        // `gone` on is what gets freed. With windows A (alive), B (gone), C (alive) the list
        // becomes A, C and `stale` receives B.
        auto gone = std::stable_partition(windowpos_copies.begin(), windowpos_copies.end(),
                                          [](const windowpos_copy& c) { return is_window(c.hwnd); });
        stale.assign(gone, windowpos_copies.end());
        windowpos_copies.erase(gone, windowpos_copies.end());
    }
    for (const windowpos_copy& copy : stale) {
        free_windowpos_copy(copy);
    }
    auto* block = static_cast<guest_windowpos*>(vm::process_alloc(process, sizeof(guest_windowpos)));
    if (block == nullptr) {
        return 0;
    }
    *block = values;
    const uint32_t address = vm::process_host_to_guest(block);
    std::lock_guard<std::mutex> guard(windowpos_mutex);
    // The block is registered before the caller posts the message, so the copy can already be
    // found when the message is dispatched.
    windowpos_copies.push_back({process, hwnd, address});
    return address;
}

// Finds and removes the entry under one lock, so a copy is handed to a single caller, which then
// has to free it. Both window and address must match, since equal guest addresses can occur in
// different processes. False means the address was not registered for this window, as with a
// message that the guest posted with a pointer of its own.
bool take_windowpos_copy(uint32_t hwnd, uint32_t address, windowpos_copy* out)
{
    std::lock_guard<std::mutex> guard(windowpos_mutex);
    auto found = std::find_if(windowpos_copies.begin(), windowpos_copies.end(), [&](const windowpos_copy& c) {
        return c.hwnd == hwnd && c.address == address;
    });
    if (found == windowpos_copies.end()) {
        return false;
    }
    *out = *found;
    windowpos_copies.erase(found);
    return true;
}

// Packs two values into an lParam, low word first, keeping the low 16 bits of each. 640 and 480
// give 0x01E00280; a position of -5, 10 gives 0x000AFFFB, where the mask stops the sign bits of
// the low value from spilling into the high word.
uint32_t size_word(int32_t low, int32_t high)
{
    return (static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFF);
}

// The window's screen rectangle; false (1400) for a handle that names no window.
bool screen_rect(uint32_t hwnd, int32_t r[4])
{
    if (!get_window_rect_screen(hwnd, r)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

// Also false when the window has no owner thread to report, so a false result does not prove the
// handle valid; check that separately.
bool belongs_to_other_process(uint32_t hwnd)
{
    vm::thread_context* owner = get_window_thread(hwnd);
    return owner != nullptr && vm::thread_get_process(owner) != vm::process_get_current();
}

// Gives the window's DCs its current screen position, then does the same for its children. The
// descendants must be visited because their rectangles are relative to the parent while DC origins
// are absolute: moving the parent changes their origins too. The caller holds the user32 lock, as
// the walk follows raw window_object pointers.
void set_origins(const window_object* window, int depth)
{
    if (depth > MAX_TREE_DEPTH) {
        return;
    }
    int32_t r[4] = {};
    get_window_rect_screen(window->self, r);
    gdi32::dc_set_origin(window->client_dc, r[0], r[1]);
    // Both fields may name the same DC, which then needs setting just once.
    if (window->window_dc != window->client_dc) {
        gdi32::dc_set_origin(window->window_dc, r[0], r[1]);
    }
    if (window->own_dc != 0) {
        gdi32::dc_set_origin(window->own_dc, r[0], r[1]);
    }
    for (const window_object* c = get_window_object(window->first_child); c != nullptr;
         c = get_window_object(c->next_sibling)) {
        set_origins(c, depth + 1);
    }
}

// The child under a point given in the coordinates of `window`, or 0. The first match in sibling
// order wins. The caller holds the user32 lock.
uint32_t find_child(const window_object* window, int32_t x, int32_t y, int depth)
{
    if (depth > MAX_TREE_DEPTH) {
        return 0;
    }
    for (const window_object* c = get_window_object(window->first_child); c != nullptr;
         c = get_window_object(c->next_sibling)) {
        // A hidden or disabled child is skipped together with its descendants, so the point falls
        // through to a later sibling or, failing that, to the parent. Right and bottom edges are
        // exclusive: a child at {10, 20, 110, 70} contains x = 109 but not x = 110.
        const bool qualifies = (c->style & WS_VISIBLE) != 0 && (c->style & WS_DISABLED) == 0;
        if (!qualifies || x < c->rect[0] || x >= c->rect[2] || y < c->rect[1] || y >= c->rect[3]) {
            continue;
        }
        if (c->first_child != 0) {
            // The point is rebased to the child before descending: (15, 25) in the parent is (5,
            // 5) in a child placed at (10, 20).
            if (const uint32_t found = find_child(c, x - c->rect[0], y - c->rect[1], depth + 1)) {
                return found;
            }
        }
        return c->self;
    }
    return 0;
}

// One row of the show command table: the logged name, the new style and whether the command activates.
struct show_command {
    // Ends in a newline, since _ShowWindow logs it with a bare "%s".
    const char* name;
    uint32_t clear;
    uint32_t set;
    bool activates;
};

// Fills the row for a command; the new style is (old & ~clear) | set. SW_RESTORE on a window with
// WS_VISIBLE | WS_MINIMIZE clears the minimise bit and leaves WS_VISIBLE. SW_MINIMIZE does not
// touch WS_VISIBLE, so a hidden window stays hidden. False for a value without a row, in which
// case `out` is left alone.
bool map_show_command(int32_t command, show_command* out)
{
    constexpr uint32_t MIN_MAX = WS_MINIMIZE | WS_MAXIMIZE;
    switch (command) {
    // The activate flag has no effect in this row, because _ShowWindow also requires the new style
    // to be visible.
    case SW_HIDE: *out = {"SW_HIDE\n", WS_VISIBLE, 0, true}; return true;
    case SW_SHOWNORMAL: *out = {"SW_SHOWNORMAL\n", MIN_MAX, WS_VISIBLE, true}; return true;
    case SW_SHOWMINIMIZED: *out = {"SW_SHOWMINIMIZED\n", WS_MAXIMIZE, WS_VISIBLE | WS_MINIMIZE, true}; return true;
    case SW_SHOWMAXIMIZED: *out = {"SW_SHOWMAXIMIZED\n", WS_MINIMIZE, WS_VISIBLE | WS_MAXIMIZE, true}; return true;
    case SW_SHOWNOACTIVATE: *out = {"SW_SHOWNOACTIVATE\n", MIN_MAX, WS_VISIBLE, false}; return true;
    case SW_SHOW: *out = {"SW_SHOW\n", 0, WS_VISIBLE, true}; return true;
    case SW_MINIMIZE: *out = {"SW_MINIMIZE\n", WS_MAXIMIZE, WS_MINIMIZE, true}; return true;
    case SW_SHOWMINNOACTIVE: *out = {"SW_SHOWMINNOACTIVE\n", WS_MAXIMIZE, WS_VISIBLE | WS_MINIMIZE, false}; return true;
    case SW_SHOWNA: *out = {"SW_SHOWNA\n", 0, WS_VISIBLE, false}; return true;
    case SW_RESTORE: *out = {"SW_RESTORE\n", MIN_MAX, WS_VISIBLE, true}; return true;
    case SW_FORCEMINIMIZE: *out = {"SW_FORCEMINIMIZE\n", WS_VISIBLE | WS_MAXIMIZE, WS_MINIMIZE, false}; return true;
    default: return false;
    }
}

// The HDWP's entries: a heap block of the calling process that BeginDeferWindowPos made, or null.
guest_windowpos* defer_entries(uint32_t hdwp, uint32_t* count)
{
    {
        std::lock_guard<std::mutex> guard(defer_mutex);
        // The handle comes from the guest, so it is looked up before being turned into a host
        // pointer.
        if (hdwp == 0 || std::find(defer_blocks.begin(), defer_blocks.end(), hdwp) == defer_blocks.end()) {
            return nullptr;
        }
    }
    vm::process_context* process = vm::process_get_current();
    void* block = vm::guest_to_host(vm::process_get_base(process), hdwp);
    // The entry count is not stored anywhere; it follows from the size of the heap block, with any
    // partial entry rounded away. A size of zero or less gives no entries.
    const int64_t size = vm::process_block_size(process, block);
    *count = size > 0 ? static_cast<uint32_t>(size / sizeof(guest_windowpos)) : 0;
    return static_cast<guest_windowpos*>(block);
}

} // namespace

// ---- Rectangles and coordinates ----

uint32_t _GetWindowRect(uint32_t hWnd, guest_ptr<gdi_rect> lpRect)
{
    int32_t r[4] = {};
    // The handle is tested before the pointer, so a bad handle decides the last error when both
    // are wrong.
    if (!screen_rect(hWnd, r)) {
        return 0;
    }
    gdi_rect* out = checked_argument(lpRect);
    if (out == nullptr) {
        return 0;
    }
    *out = {r[0], r[1], r[2], r[3]};
    return 1;
}

// The window's size moved to the origin: a local rectangle of {10, 20, 110, 70} gives {0, 0, 100,
// 50}. The whole window counts as client area. Empty, with the last error set, for a handle that
// names no window.
std::optional<gdi_rect> client_rect(uint32_t hwnd)
{
    int32_t r[4] = {};
    if (!get_window_rect_local(hwnd, r)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return std::nullopt;
    }
    return gdi_rect{0, 0, r[2] - r[0], r[3] - r[1]};
}

uint32_t _GetClientRect(uint32_t hWnd, guest_ptr<gdi_rect> lpRect)
{
    const std::optional<gdi_rect> rect = client_rect(hWnd);
    if (!rect) {
        return 0;
    }
    gdi_rect* out = checked_argument(lpRect);
    if (out == nullptr) {
        return 0;
    }
    *out = *rect;
    return 1;
}

// Shared by both conversions: `sign` is 1 to add the window's screen origin and -1 to subtract it.
// For a window at (100, 50), client point (5, 5) becomes (105, 55) and back. The window origin
// serves as the client origin because there is no frame between them.
static uint32_t move_point(uint32_t hwnd, guest_ptr<guest_point> lpPoint, int32_t sign)
{
    int32_t r[4] = {};
    if (!screen_rect(hwnd, r)) {
        return 0;
    }
    guest_point* point = checked_argument(lpPoint);
    if (point == nullptr) {
        return 0;
    }
    point->x += sign * r[0];
    point->y += sign * r[1];
    return 1;
}

uint32_t _ClientToScreen(uint32_t hWnd, guest_ptr<guest_point> lpPoint)
{
    return move_point(hWnd, lpPoint, 1);
}

uint32_t _ScreenToClient(uint32_t hWnd, guest_ptr<guest_point> lpPoint)
{
    return move_point(hWnd, lpPoint, -1);
}

uint32_t _GetWindowPlacement(uint32_t hWnd, guest_ptr<guest_windowplacement> lpwndpl)
{
    // A null handle reports ERROR_INVALID_HANDLE, while a non-null handle that names no window
    // reports ERROR_INVALID_WINDOW_HANDLE below.
    if (hWnd == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    int32_t r[4] = {};
    if (!get_window_rect_local(hWnd, r)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    guest_windowplacement* placement = checked_argument(lpwndpl);
    if (placement == nullptr) {
        return 0;
    }
    // The caller must fill in `length` beforehand; with any other value nothing is written to the
    // structure.
    if (placement->length != WINDOWPLACEMENT_SIZE) {
        TODO_NOTE("lpwndpl->length=%u\n", placement->length);
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    placement->showCmd = SW_SHOWNORMAL;
    placement->ptMinPosition = {0, 0};
    placement->ptMaxPosition = {0, 0};
    // This is the local rectangle, so for a child window it is relative to the parent and not to
    // the screen.
    placement->rcNormalPosition = {r[0], r[1], r[2], r[3]};
    return 1;
}

uint32_t _AdjustWindowRect(guest_ptr<gdi_rect> lpRect, uint32_t dwStyle, uint32_t bMenu)
{
    // No non-client area: the client rectangle is the window rectangle.
    (void)lpRect;
    LOG_W("%s: [STUB] return TRUE (dwStyle=0x%08x, bMenu=%d)\n", "_AdjustWindowRect", dwStyle, bMenu);
    return 1;
}

uint32_t _AdjustWindowRectEx(guest_ptr<gdi_rect> lpRect, uint32_t dwStyle, uint32_t bMenu, uint32_t dwExStyle)
{
    (void)lpRect;
    LOG_W("%s: [STUB] return TRUE (dwStyle=0x%08x, bMenu=%d, dwExStyle=0x%08x)\n", "_AdjustWindowRectEx", dwStyle,
          bMenu, dwExStyle);
    return 1;
}

// Picks the first visible top-level window in list order that contains the point, then lets
// find_child look for a deeper match. The window itself is the answer when no child qualifies, and
// 0 when no top-level window is hit.
uint32_t _WindowFromPoint(int32_t x, int32_t y)
{
    uint32_t result = 0;
    {
        // Keeps the window list and its pointers stable for the walk; just the resulting handle
        // leaves the block.
        user32_guard lock;
        for (const window_object* w = get_window_object(get_first_top_level_window()); w != nullptr;
             w = get_window_object(w->next_sibling)) {
            if ((w->style & WS_VISIBLE) == 0 || x < w->rect[0] || x >= w->rect[2] || y < w->rect[1] ||
                y >= w->rect[3]) {
                continue;
            }
            result = find_child(w, x - w->rect[0], y - w->rect[1], 0);
            if (result == 0) {
                result = w->self;
            }
            // Windows further down the list are covered at this point, so the search ends with the
            // first hit.
            break;
        }
    }
    LOG_D("%s: x=%d, y=%d -> hWnd=0x%08x\n", "_WindowFromPoint", x, y, result);
    return result;
}

// Has to run after a window's rectangle changes, since its DCs draw at the origin stored in them.
// Takes the user32 lock that set_origins relies on, and does nothing for a handle that names no
// window.
void update_dc_origins(uint32_t hwnd)
{
    user32_guard lock;
    if (const window_object* window = get_window_object(hwnd)) {
        set_origins(window, 0);
    }
}

// ---- SetWindowPos and its users ----

uint32_t _SetWindowPos(uint32_t hWnd, uint32_t hWndInsertAfter, int32_t X, int32_t Y, int32_t cx, int32_t cy,
                       uint32_t uFlags)
{
    TODO_NOTE("hWnd=0x%08x, x=%d, y=%d, cx=%d, cy=%d, uFlags=0x%08x\n", hWnd, X, Y, cx, cy, uFlags);
    int32_t old[4] = {};
    // The old rectangle is read before any message goes out. It supplies the values kept by
    // SWP_NOSIZE and SWP_NOMOVE and is what the new rectangle is compared with later.
    if (hWnd == 0 || !get_window_rect_local(hWnd, old)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The WINDOWPOS addresses mean nothing in another process's memory.
    if (belongs_to_other_process(hWnd)) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    const bool unicode = _IsWindowUnicode(hWnd) != 0;
    // The procedure reads the structure through a guest address, so it cannot live on the host
    // stack.
    auto* pos =
        static_cast<guest_windowpos*>(vm::thread_stack_alloc(vm::thread_get_current(), sizeof(guest_windowpos)));
    if (pos == nullptr) {
        return 0;
    }
    *pos = {hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
    send_in_form(unicode, hWnd, WM_WINDOWPOSCHANGING, 0, vm::process_host_to_guest(pos));
    // From here on the values the procedure left behind count, flags included, and not the
    // arguments. The target stays hWnd, whatever the structure's hwnd now says.
    guest_windowpos values = *pos;

    if ((values.flags & SWP_NOZORDER) == 0) {
        TODO_NOTE("hWndInsertAfter=0x%08x\n", values.hwndInsertAfter);
        const uint32_t after = values.hwndInsertAfter;
        if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
            LOG_W("%s: [STUB] return FALSE (hWnd=0x%08x)\n", "_SetForegroundWindow", hWnd);
            if ((values.flags & SWP_NOACTIVATE) == 0) {
                _SetActiveWindow(hWnd);
            }
        }
    }
    // Replaces whatever size the caller or the procedure supplied. With an old rectangle of {10,
    // 20, 110, 70} this gives cx = 100 and cy = 50, so the comparison below finds no change and
    // sends no WM_SIZE.
    if ((values.flags & SWP_NOSIZE) != 0) {
        values.cx = old[2] - old[0];
        values.cy = old[3] - old[1];
    }
    if ((values.flags & SWP_NOMOVE) != 0) {
        values.x = old[0];
        values.y = old[1];
    }
    // A window exactly as large as the desktop is pinned to the top left corner. Because this
    // follows the flag handling, it applies to a kept size too and overrides a position kept by
    // SWP_NOMOVE.
    if (values.cx == vm::config_get_desktop_width() && values.cy == vm::config_get_desktop_height()) {
        values.x = 0;
        values.y = 0;
    }
    const int32_t rect[4] = {values.x, values.y, values.x + values.cx, values.y + values.cy};
    // Stored before WM_SIZE and WM_MOVE are sent, so a procedure that asks for its rectangle while
    // handling them gets the new one.
    set_window_rect_local(hWnd, rect);
    if (values.cx != old[2] - old[0] || values.cy != old[3] - old[1]) {
        send_in_form(unicode, hWnd, WM_SIZE, 0, size_word(values.cx, values.cy));
    }
    if (values.x != old[0] || values.y != old[1]) {
        send_in_form(unicode, hWnd, WM_MOVE, 0, size_word(values.x, values.y));
    }
    update_dc_origins(hWnd);

    // With both flags set, `show` equals neither value and the visibility is left alone.
    const uint32_t show = values.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW);
    if (show == SWP_SHOWWINDOW) {
        // _ShowWindow may call back into _SetWindowPos for a maximised window; that call passes no
        // show flag, which keeps the two from chasing each other.
        _ShowWindow(hWnd, (values.flags & SWP_NOACTIVATE) != 0 ? SW_SHOWNOACTIVATE : SW_SHOW);
    } else if (show == SWP_HIDEWINDOW) {
        _ShowWindow(hWnd, SW_HIDE);
    }

    // WM_WINDOWPOSCHANGED is dispatched after this call has returned: it carries a copy of its own.
    const uint32_t copy = new_windowpos_copy(hWnd, values);
    // The window has already been placed, so failing to allocate or post the copy still counts as
    // success. A copy that was made but not posted is taken off the list and freed here, as no
    // dispatch will do it.
    if (copy == 0 || post_in_form(unicode, hWnd, WM_WINDOWPOSCHANGED, 0, copy) == 0) {
        TODO_NOTE("failed to post WM_WINDOWPOSCHANGED to 0x%08x\n", hWnd);
        windowpos_copy taken{};
        if (copy != 0 && take_windowpos_copy(hWnd, copy, &taken)) {
            free_windowpos_copy(taken);
        }
    }
    return 1;
}

// Frees the WINDOWPOS that came with a dispatched WM_WINDOWPOSCHANGED. Call it after the procedure
// has returned, because the procedure reads the block through lParam. A message whose lParam is
// not a registered copy for that window is left alone.
void release_dispatched_message(const guest_msg& msg)
{
    if (msg.message != WM_WINDOWPOSCHANGED) {
        return;
    }
    windowpos_copy copy{};
    if (take_windowpos_copy(msg.hwnd, msg.lParam, &copy)) {
        free_windowpos_copy(copy);
    }
}

uint32_t _MoveWindow(uint32_t hWnd, int32_t X, int32_t Y, int32_t nWidth, int32_t nHeight, uint32_t bRepaint)
{
    // SWP_NOZORDER is needed with the 0 passed as hWndInsertAfter: that value is HWND_TOP and
    // would otherwise activate the window.
    const uint32_t result = _SetWindowPos(hWnd, 0, X, Y, nWidth, nHeight, SWP_NOZORDER);
    if (bRepaint != 0) {
        _UpdateWindow(hWnd);
    }
    return result;
}

uint32_t _BeginDeferWindowPos(int32_t nNumWindows)
{
    if (nNumWindows < 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // At least one slot is allocated, since _DeferWindowPos grows a block by doubling and zero
    // slots would stay zero. The product is formed in 64 bits: 200,000,000 entries of 28 bytes
    // exceed what 32 bits can hold.
    const uint64_t size = uint64_t{static_cast<uint32_t>(nNumWindows > 0 ? nNumWindows : 1)} * sizeof(guest_windowpos);
    void* block = vm::process_alloc(vm::process_get_current(), size);
    if (block == nullptr) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // An entry with hwnd 0 marks a free slot, so the block must start out zeroed.
    libc::memset(block, 0, size);
    const uint32_t address = vm::process_host_to_guest(block);
    std::lock_guard<std::mutex> guard(defer_mutex);
    defer_blocks.push_back(address);
    return address;
}

// Records one placement without applying it and returns the handle to use from then on, which
// differs from hWinPosInfo when the block had to grow. On failure it returns 0 and the old block
// stays registered with its entries.
uint32_t _DeferWindowPos(uint32_t hWinPosInfo, uint32_t hWnd, uint32_t hWndInsertAfter, int32_t x, int32_t y,
                         int32_t cx, int32_t cy, uint32_t uFlags)
{
    uint32_t count = 0;
    guest_windowpos* entries = defer_entries(hWinPosInfo, &count);
    if (entries == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Besides rejecting dead windows, this ensures that a stored entry has a non-zero hwnd and
    // cannot be mistaken for a free slot.
    if (hWnd == 0 || !is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const guest_windowpos values = {hWnd, hWndInsertAfter, x, y, cx, cy, uFlags};
    for (uint32_t i = 0; i < count; ++i) {
        if (entries[i].hwnd == 0) {
            entries[i] = values;
            return hWinPosInfo;
        }
    }
    // A full block grows into a new one twice its size; the handle changes.
    vm::process_context* process = vm::process_get_current();
    const uint64_t grown_size = uint64_t{count} * 2 * sizeof(guest_windowpos);
    auto* grown = static_cast<guest_windowpos*>(vm::process_alloc(process, grown_size));
    if (grown == nullptr) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // For a full block of 2, the new one has 4 slots: 0 and 1 are copied, the new entry goes to 2,
    // and 3 stays zero and therefore free.
    libc::memset(grown, 0, grown_size);
    libc::memcpy(grown, entries, uint64_t{count} * sizeof(guest_windowpos));
    grown[count] = values;
    const uint32_t address = vm::process_host_to_guest(grown);
    {
        std::lock_guard<std::mutex> guard(defer_mutex);
        // The new address takes the old one's place in the list before the old block is freed, so
        // a listed handle does not point at released memory.
        std::replace(defer_blocks.begin(), defer_blocks.end(), hWinPosInfo, address);
    }
    vm::process_free(process, entries, 1, DEFER_FREE_FILL);
    return address;
}

// Applies the recorded placements in the order they were added and uses up the handle, whatever
// the outcome. Returns 0 when the block holds no entries.
uint32_t _EndDeferWindowPos(uint32_t hWinPosInfo)
{
    uint32_t count = 0;
    guest_windowpos* entries = defer_entries(hWinPosInfo, &count);
    if (entries == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(defer_mutex);
        // Unregistered before any window procedure runs, so a nested call with the same handle is
        // refused.
        defer_blocks.erase(std::find(defer_blocks.begin(), defer_blocks.end(), hWinPosInfo));
    }
    // The entries are copied first: the procedures called meanwhile cannot change them.
    const std::vector<guest_windowpos> copy(entries, entries + count);
    vm::process_free(vm::process_get_current(), entries, 1, DEFER_FREE_FILL);
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const guest_windowpos& e = copy[i];
        TODO_NOTE("entry[%d]: hwnd=0x%08x, hwndInsertAfter=0x%08x, x=%d, y=%d, cx=%d, cy=%d, flags=0x%08x\n",
                  static_cast<int32_t>(i), e.hwnd, e.hwndInsertAfter, e.x, e.y, e.cx, e.cy, e.flags);
        if (e.hwnd == 0) {
            continue;
        }
        result = _SetWindowPos(e.hwnd, e.hwndInsertAfter, e.x, e.y, e.cx, e.cy, e.flags);
        // The first failure ends the loop. If the second of three windows has been destroyed, the
        // first keeps its new place, the third is not moved and the result is 0.
        if (result == 0) {
            break;
        }
    }
    return result;
}

// ---- Show state ----

uint32_t _ShowWindow(uint32_t hWnd, int32_t nCmdShow)
{
    if (hWnd == 0) {
        LOG_E("hWnd == NULL\n");
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (nCmdShow == SW_SHOWDEFAULT) {
        TODO_NOTE("get nCmdShow from STARTUPINFO\n");
        nCmdShow = SW_SHOWNORMAL;
    }
    show_command command{};
    // An unmapped command returns before the style is touched and sets no last error.
    if (!map_show_command(nCmdShow, &command)) {
        TODO_NOTE("nCmdShow=%d\n", nCmdShow);
        return 0;
    }
    LOG_D("%s", command.name);
    const bool unicode = _IsWindowUnicode(hWnd) != 0;
    const uint32_t old_style = get_window_style(hWnd);
    const uint32_t style = (old_style & ~command.clear) | command.set;
    const bool was_visible = (old_style & WS_VISIBLE) != 0;
    const bool visible = (style & WS_VISIBLE) != 0;
    // The style is stored before any message is sent, so the procedure and the calls below already
    // see the new state.
    set_window_style(hWnd, style);
    if (visible && !vm::win32_is_system_process(vm::process_get_current())) {
        // An app's window is to be seen: the display opens now if nothing has opened it yet
        // (the System process's desktop is shown with the first app window).
        vm::display_open();
    }

    // Tests the resulting style and not the command, so SW_SHOW on a window that still has
    // WS_MAXIMIZE also sizes it to the desktop.
    if ((style & WS_MAXIMIZE) != 0) {
        _SetWindowPos(hWnd, 0, 0, 0, vm::config_get_desktop_width(), vm::config_get_desktop_height(), SWP_NOZORDER);
    }
    if (nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_SHOWNOACTIVATE) {
        // The procedure's answer has no meaning.
        send_in_form(unicode, hWnd, WM_SHOWWINDOW, visible ? 1 : 0, 0);
    }
    // The visibility test keeps SW_HIDE, and SW_MINIMIZE on a hidden window, from activating; a
    // window that ends up minimised is not activated either.
    if (command.activates && visible && (style & WS_MINIMIZE) == 0) {
        _SetActiveWindow(hWnd);
    }
    if (visible) {
        // Only the change from hidden to visible announces size and position. The rectangle is
        // read here, after a possible maximise, so the posted values are the final ones.
        if (!was_visible) {
            int32_t r[4] = {};
            get_window_rect_local(hWnd, r);
            if (post_in_form(unicode, hWnd, WM_SIZE, 0, size_word(r[2] - r[0], r[3] - r[1])) == 0) {
                TODO_NOTE("failed to send WM_SIZE to 0x%08x\n", hWnd);
            }
            if (post_in_form(unicode, hWnd, WM_MOVE, 0, size_word(r[0], r[1])) == 0) {
                TODO_NOTE("failed to send WM_MOVE to 0x%08x\n", hWnd);
            }
        }
        // Runs even if the window was visible already: each successful show marks the whole window
        // for erasing and painting.
        invalidate_rect(hWnd, nullptr, true);
        return was_visible ? 1 : 0;
    }
    int32_t covered[4] = {};
    // The procedure may have destroyed the window while handling WM_SHOWWINDOW; the lookup then
    // fails and no area is repainted.
    if (get_window_rect_screen(hWnd, covered)) {
        repaint_uncovered_area(covered);
    }
    return was_visible ? 1 : 0;
}

// Repaints the part of each visible top-level window that lies in a screen rectangle. A window
// being hidden must have lost WS_VISIBLE before this is called, or it would be painted again
// itself.
void repaint_uncovered_area(const int32_t screen[4])
{
    const gdi_rect area = {screen[0], screen[1], screen[2], screen[3]};
    struct target {
        // A handle instead of a window_object pointer, since the list is used after the lock has
        // been released.
        uint32_t hwnd;
        gdi_rect local;
    };
    std::vector<target> targets;
    {
        user32_guard lock;
        // The walk to the end finds the last window, from which the next loop goes backwards.
        // Windows later in the list are thus painted first and those in front draw over them.
        const window_object* last = nullptr;
        for (const window_object* w = get_window_object(get_first_top_level_window()); w != nullptr;
             w = get_window_object(w->next_sibling)) {
            last = w;
        }
        for (const window_object* w = last; w != nullptr; w = get_window_object(w->prev_sibling)) {
            const gdi_rect r = {w->rect[0], w->rect[1], w->rect[2], w->rect[3]};
            gdi_rect part{};
            if ((w->style & WS_VISIBLE) != 0 && rect_intersect(area, r, &part)) {
                // The overlap is converted from screen to window coordinates. An area of {100,
                // 100, 300, 200} and a window at {50, 50, 250, 150} overlap in {100, 100, 250,
                // 150}, which becomes {50, 50, 200, 100}.
                targets.push_back({w->self, {part.left - r.left, part.top - r.top, part.right - r.left,
                                             part.bottom - r.top}});
            }
        }
    }
    // Each repaint may run guest code: the windows were copied first.
    for (const target& t : targets) {
        // Painting an earlier window may have run code that destroyed this one.
        if (is_window(t.hwnd)) {
            redraw_window(t.hwnd, &t.local, 0, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        }
    }
}

uint32_t _ShowOwnedPopups(uint32_t hWnd, uint32_t fShow)
{
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LOG_D("%s: hWnd=0x%08x, fShow=%d\n", "_ShowOwnedPopups", hWnd, fShow);
    std::vector<uint32_t> popups;
    {
        user32_guard lock;
        for (const window_object* w = get_window_object(get_first_top_level_window()); w != nullptr;
             w = get_window_object(w->next_sibling)) {
            const bool visible = (w->style & WS_VISIBLE) != 0;
            // Selects only the popups whose visibility differs from the wanted state, so those
            // already right receive no messages.
            if (w->owner == hWnd && (w->style & WS_POPUP) != 0 && visible != (fShow != 0)) {
                popups.push_back(w->self);
            }
        }
    }
    // Done after the lock is released, because _ShowWindow sends messages to window procedures.
    // SW_SHOWNA shows the popups without activating them.
    for (uint32_t popup : popups) {
        _ShowWindow(popup, fShow != 0 ? SW_SHOWNA : SW_HIDE);
    }
    return 1;
}

} // namespace ruk::dll::user32
