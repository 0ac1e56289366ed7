/*
 * Sample app "Lights Out": a small windowed game on user32 and gdi32. A 5 x 5 grid of
 * lights; a click on a light (or Space on the one with the frame, moved with the arrow
 * keys) switches it and its four neighbours. Switch every light off to finish a level.
 * A right click opens the game's menu (start the level again, about, leave); a message
 * box tells the moves a level took, and the fewest moves of each level are kept in the registry
 * (HKEY_CURRENT_USER\Software\pondle\Lights Out, "Level <n>"). Escape leaves too.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#define GRID 5
#define CELL 64
#define GAP 8
#define MARGIN 16
#define HEADER_HEIGHT 32
#define STATUS_HEIGHT 40
#define BOARD_SIZE (GRID * CELL)
#define BOARD_TOP (MARGIN + HEADER_HEIGHT)
/* With these values the client area is 352 x 424 and the board starts at (16, 48). paint and the
   hit test in game_proc both rely on this layout. */
#define CLIENT_WIDTH (2 * MARGIN + BOARD_SIZE)
#define CLIENT_HEIGHT (BOARD_TOP + BOARD_SIZE + MARGIN + STATUS_HEIGHT)

#define IDM_RESTART 101
#define IDM_EXIT 102
#define IDM_ABOUT 201

static const char class_name[] = "PondleLightsOut";
static const char registry_key[] = "Software\\pondle\\Lights Out";

/* Each level is the board that these presses make from a dark one; pressing the same
   lights again solves it, so every level can be finished in that many moves. */
static const char *const levels[] = {
    "2,2",
    "0,0 4,4 0,4 4,0",
    "1,1 3,1 2,3",
    "0,2 2,0 4,2 2,4 2,2",
    "0,0 1,2 2,4 3,1 4,3 2,2",
};
/* The cast to int suits the %d in the status text and the signed arithmetic on level. */
#define LEVEL_COUNT (int)(sizeof levels / sizeof levels[0])

/* Indexed by row first, lights[y][x], while the functions take x before y. */
static int lights[GRID][GRID];
static int level;
static int moves;
/* A copy of the registry's value for the current level, where 0 stands for none; start_level
   refreshes it. */
static int best;
static int cursor_x = GRID / 2, cursor_y = GRID / 2;
static HMENU game_menu;

/* Switches the light itself, the first entry of the offsets, and its four neighbours. Neighbours
   beyond the edge are skipped, not wrapped, so a corner switches three lights. Doing it twice
   restores the board, which is why repeating a level's presses solves it. */
static void toggle(int x, int y)
{
    static const int dx[5] = {0, 1, -1, 0, 0}, dy[5] = {0, 0, 0, 1, -1};
    int i;
    for (i = 0; i < 5; ++i) {
        int nx = x + dx[i], ny = y + dy[i];
        if (nx >= 0 && nx < GRID && ny >= 0 && ny < GRID)
            lights[ny][nx] = !lights[ny][nx];
    }
}

static int all_dark(void)
{
    int x, y;
    for (y = 0; y < GRID; ++y)
        for (x = 0; x < GRID; ++x)
            if (lights[y][x])
                return 0;
    return 1;
}

/* Callers pass the level counted from 1, while levels[] and level count from 0. The name needs at
   most 18 bytes, and both callers give 32. */
static void level_value_name(char *name, int number)
{
    wsprintfA(name, "Level %d", number);
}

/* The fewest moves kept for the level, or 0 when it was never finished. */
static int read_best(int number)
{
    HKEY key;
    DWORD value = 0, size = sizeof value, type = 0;
    char name[32];
    level_value_name(name, number);
    if (RegOpenKeyExA(HKEY_CURRENT_USER, registry_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    /* A value of another type counts as no record, and one too long for the four bytes makes the
       query fail, so both end as 0. */
    if (RegQueryValueExA(key, name, NULL, &type, (BYTE *)&value, &size) != ERROR_SUCCESS || type != REG_DWORD)
        value = 0;
    RegCloseKey(key);
    return (int)value;
}

static void write_best(int number, int value)
{
    HKEY key;
    DWORD data = (DWORD)value;
    char name[32];
    level_value_name(name, number);
    /* Opens the key or creates it on first use. If that fails the record is simply not kept, and
       the game goes on. */
    if (RegCreateKeyExA(HKEY_CURRENT_USER, registry_key, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&data, sizeof data);
    RegCloseKey(key);
}

static void start_level(int number)
{
    /* Each press takes exactly three characters, a digit, a comma and a digit, with spaces between
       presses. "1,1 3,1 2,3" is read as three presses, x before y; coordinates of two digits would
       not fit this reading. */
    const char *press = levels[number];
    int x, y;
    for (y = 0; y < GRID; ++y)
        for (x = 0; x < GRID; ++x)
            lights[y][x] = 0;
    while (*press) {
        x = press[0] - '0';
        y = press[2] - '0';
        toggle(x, y);
        press += 3;
        while (*press == ' ')
            ++press;
    }
    level = number;
    moves = 0;
    /* Read again at every start, so a record that press has just written shows when the level
       comes round again. */
    best = read_best(number + 1);
}

/* Leaves half the gap on each side of a cell, so the drawn square is 56 pixels wide: cell (0, 0)
   spans 20 to 76 across and 52 to 108 down. */
static void cell_rect(int x, int y, RECT *rect)
{
    rect->left = MARGIN + x * CELL + GAP / 2;
    rect->top = BOARD_TOP + y * CELL + GAP / 2;
    rect->right = rect->left + CELL - GAP;
    rect->bottom = rect->top + CELL - GAP;
}

static void paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client, status;
    HBRUSH ground = CreateSolidBrush(RGB(0x18, 0x1C, 0x30));
    HBRUSH lit = CreateSolidBrush(RGB(0xFF, 0xD8, 0x40));
    HBRUSH dark = CreateSolidBrush(RGB(0x38, 0x40, 0x60));
    HPEN rim = CreatePen(PS_SOLID, 1, RGB(0x90, 0x98, 0xC0));
    HPEN frame = CreatePen(PS_SOLID, 1, RGB(0xFF, 0xFF, 0xFF));
    HGDIOBJ old_brush, old_pen;
    char text[96];
    int x, y, length;

    GetClientRect(window, &client);
    /* The whole client area has to be filled here, because WM_ERASEBKGND erases nothing and the
       repaint requests pass FALSE for erasing. */
    FillRect(dc, &client, ground);
    old_pen = SelectObject(dc, rim);
    old_brush = SelectObject(dc, dark);
    for (y = 0; y < GRID; ++y) {
        for (x = 0; x < GRID; ++x) {
            RECT cell;
            cell_rect(x, y, &cell);
            SelectObject(dc, lights[y][x] ? lit : dark);
            if (lights[y][x])
                Ellipse(dc, cell.left, cell.top, cell.right, cell.bottom);
            else
                Rectangle(dc, cell.left + 6, cell.top + 6, cell.right - 6, cell.bottom - 6);
        }
    }
    /* The keyboard's frame round the chosen cell. */
    {
        RECT cell;
        cell_rect(cursor_x, cursor_y, &cell);
        SelectObject(dc, frame);
        /* The hollow brush keeps the cell's light visible inside the frame. The two rectangles,
           one pixel apart, make a line two pixels thick that stays within the gap round the cell. */
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, cell.left - 4, cell.top - 4, cell.right + 4, cell.bottom + 4);
        Rectangle(dc, cell.left - 3, cell.top - 3, cell.right + 3, cell.bottom + 3);
    }
    /* The original brush and pen go back in before the DC is released, since GDI objects must not
       be deleted while selected. Every paint creates its own five objects, so each needs its
       DeleteObject below. */
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);

    SetBkMode(dc, TRANSPARENT);
    status.left = MARGIN;
    status.top = MARGIN;
    status.right = CLIENT_WIDTH - MARGIN;
    status.bottom = MARGIN + HEADER_HEIGHT - 8;
    SetTextColor(dc, RGB(0xFF, 0xD8, 0x40));
    DrawTextA(dc, "LIGHTS OUT", -1, &status, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    SetTextColor(dc, RGB(0x90, 0x98, 0xC0));
    DrawTextA(dc, "right click: menu", -1, &status, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);

    status.top = BOARD_TOP + BOARD_SIZE + 8;
    status.bottom = CLIENT_HEIGHT - 8;
    if (best > 0)
        length = wsprintfA(text, "Level %d of %d    Moves: %d    Best: %d", level + 1, LEVEL_COUNT, moves, best);
    else
        length = wsprintfA(text, "Level %d of %d    Moves: %d", level + 1, LEVEL_COUNT, moves);
    SetTextColor(dc, RGB(0xE0, 0xE4, 0xF0));
    DrawTextA(dc, text, length, &status, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(window, &ps);

    DeleteObject(frame);
    DeleteObject(rim);
    DeleteObject(dark);
    DeleteObject(lit);
    DeleteObject(ground);
}

/* Mouse and keyboard both make their moves through here. A click also brings the keyboard's frame
   to the clicked cell. */
static void press(HWND window, int x, int y)
{
    char text[128];
    toggle(x, y);
    ++moves;
    cursor_x = x;
    cursor_y = y;
    InvalidateRect(window, NULL, FALSE);
    if (!all_dark())
        return;
    /* InvalidateRect only marks the window for painting. Painting at once shows the dark board
       behind the message box. */
    UpdateWindow(window);
    /* best still holds the earlier record here, so the first finish or a lower count is stored,
       and an equal count is not. */
    if (best == 0 || moves < best) {
        write_best(level + 1, moves);
        wsprintfA(text, "Level %d: every light is off after %d move%s. That is your best yet!", level + 1, moves,
                  moves == 1 ? "" : "s");
    } else {
        wsprintfA(text, "Level %d: every light is off after %d move%s (your best: %d).", level + 1, moves,
                  moves == 1 ? "" : "s", best);
    }
    MessageBoxA(window, text, "Lights Out", MB_OK | MB_ICONINFORMATION);
    /* The next level is set up after the box is closed, so the finished board stays in view until
       then. After the last level, (4 + 1) % 5 leads back to the first. */
    start_level((level + 1) % LEVEL_COUNT);
    InvalidateRect(window, NULL, FALSE);
}

/* Leaves the game: the board is painted once more and stays on the screen as the process
   ends. */
static void leave(HWND window)
{
    UpdateWindow(window);
    /* The window is not destroyed; WM_QUIT makes GetMessageA return 0, which ends the loop in
       WinMain with exit code 0. */
    PostQuitMessage(0);
}

static LRESULT CALLBACK game_proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_PAINT:
        paint(window);
        return 0;
    case WM_ERASEBKGND:
        return 1; /* WM_PAINT fills everything */
    case WM_LBUTTONDOWN: {
        /* The casts to short keep the sign of the coordinates. The range is checked before
           dividing because -5 / 64 is 0 in C and would count as the first column. A click at (150,
           120) gives 134 and 72, so cell (2, 1); the gaps belong to the cells too. */
        int x = (short)LOWORD(l) - MARGIN, y = (short)HIWORD(l) - BOARD_TOP;
        if (x >= 0 && y >= 0 && x < BOARD_SIZE && y < BOARD_SIZE)
            press(window, x / CELL, y / CELL);
        return 0;
    }
    case WM_RBUTTONUP: {
        POINT at;
        at.x = (short)LOWORD(l);
        at.y = (short)HIWORD(l);
        /* The message gives client coordinates, but TrackPopupMenu wants screen coordinates. The
           chosen item comes back as WM_COMMAND. */
        ClientToScreen(window, &at);
        TrackPopupMenu(game_menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window, NULL);
        return 0;
    }
    case WM_KEYDOWN:
        switch (w) {
        /* Adding GRID - 1 steps back without a negative remainder: from 0 it gives 4, so the frame
           wraps to the other side. */
        case VK_LEFT: cursor_x = (cursor_x + GRID - 1) % GRID; break;
        case VK_RIGHT: cursor_x = (cursor_x + 1) % GRID; break;
        case VK_UP: cursor_y = (cursor_y + GRID - 1) % GRID; break;
        case VK_DOWN: cursor_y = (cursor_y + 1) % GRID; break;
        case VK_SPACE:
        /* Returns directly, since press asks for the repaint itself. */
        case VK_RETURN: press(window, cursor_x, cursor_y); return 0;
        case VK_ESCAPE: leave(window); return 0;
        default: return 0;
        }
        InvalidateRect(window, NULL, FALSE);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(w)) {
        case IDM_RESTART:
            start_level(level);
            InvalidateRect(window, NULL, FALSE);
            break;
        case IDM_EXIT:
            leave(window);
            break;
        case IDM_ABOUT:
            MessageBoxA(window,
                        "Lights Out, a sample app of pondle.\n\n"
                        "Switch every light off: a click switches a light and its neighbours.",
                        "About Lights Out", MB_OK | MB_ICONINFORMATION);
            break;
        }
        return 0;
    case WM_CLOSE:
        /* Handled without DefWindowProcA, whose default for WM_CLOSE is to destroy the window. */
        leave(window);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

static HMENU make_menu(void)
{
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, IDM_RESTART, "Restart level");
    AppendMenuA(menu, MF_STRING, IDM_ABOUT, "About Lights Out");
    AppendMenuA(menu, MF_SEPARATOR, 0, NULL);
    AppendMenuA(menu, MF_STRING, IDM_EXIT, "Exit");
    return menu;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    static WNDCLASSEXA wc; /* static: zeroed */
    RECT frame = {0, 0, CLIENT_WIDTH, CLIENT_HEIGHT};
    HWND window;
    MSG msg;
    int width, height;

    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = game_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hIcon = LoadIconA(NULL, (LPCSTR)IDI_APPLICATION);
    wc.lpszClassName = class_name;
    if (!RegisterClassExA(&wc))
        return 1;

    /* The board must be set up before the window exists, because the first WM_PAINT already reads
       it. */
    start_level(0);
    game_menu = make_menu();
    /* Grows the client size by the border and caption, so that the client area comes out as the
       layout expects. The FALSE says there is no menu bar; the menu is a popup. */
    AdjustWindowRect(&frame, style, FALSE);
    width = frame.right - frame.left;
    height = frame.bottom - frame.top;
    window = CreateWindowExA(0, class_name, "Lights Out", style, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                             (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, NULL, NULL,
                             instance, NULL);
    if (!window)
        return 2;
    ShowWindow(window, show);
    UpdateWindow(window);

    /* The comparison with 0 stops the loop on WM_QUIT and also on -1, which GetMessageA returns
       for an error. */
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return (int)msg.wParam;
}
