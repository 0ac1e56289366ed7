// user32: system metrics, SystemParametersInfo, system colours, display settings, the virtual monitor and the
// clipboard, caret and scroll-bar stubs.
//
// The desktop is the one display: W x H pixels at the configured depth, 60 Hz, and the one monitor 0x12345678 covers
// it. The caption, border, frame and menu metrics are 0 because windows have no non-client area. Guest structures are
// read and written through guest_ptr for their whole length; a NULL one fails with ERROR_INVALID_PARAMETER and one
// that does not lie in guest memory with ERROR_NOACCESS.
#include "dll/user32/user32_metrics.h"

#include "devices/font/font.h"
#include "dll/guest_args.h"
#include "platform/libc.h"
#include "ruk/win32/layout.h"
#include "vm/call.h"
#include "vm/config.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/atom.h"

#include <cstring>
#include <string>

namespace ruk::dll::user32 {

namespace {

// Most calls here follow one of two paths. Metric and SystemParametersInfo numbers are looked up
// in constant tables whose rows name a kind of answer, which a switch turns into a value or a
// write to the guest. The display and monitor calls check the caller's size field first, then the
// whole structure, and fill it from the configured desktop size. No state is kept between calls,
// so a "set" action or a mode change never alters what a later query returns. The remaining entry
// points log a line and return a fixed or passed-in value.
constexpr int32_t DISP_CHANGE_SUCCESSFUL = 0;
constexpr int32_t DISP_CHANGE_FAILED = -1;
constexpr uint32_t CDS_UPDATEREGISTRY = 0x1;
constexpr uint32_t CDS_FULLSCREEN = 0x4;
constexpr uint32_t CDS_NORESET = 0x10000000;
constexpr uint32_t DM_BITSPERPEL = 0x40000;
constexpr uint32_t DM_PELSWIDTH = 0x80000;
constexpr uint32_t DM_PELSHEIGHT = 0x100000;
// The five bits 0x40000 to 0x400000 added together: depth, width, height, display flags and
// frequency, the same five fields _EnumDisplaySettingsA writes at the end of the structure.
constexpr uint32_t DM_DISPLAY_FIELDS = 0x7C0000;
constexpr uint32_t ENUM_CURRENT_SETTINGS = 0xFFFFFFFF;
constexpr uint32_t ENUM_REGISTRY_SETTINGS = 0xFFFFFFFE;
constexpr uint32_t DISPLAY_FREQUENCY = 60;

constexpr uint32_t MONITOR_DEFAULTTONULL = 0;
constexpr uint32_t MONITOR_DEFAULTTOPRIMARY = 1;
constexpr uint32_t MONITOR_DEFAULTTONEAREST = 2;
// 4 bytes of size, two 16-byte rectangles and 4 bytes of flags make 40; the EXA form adds a
// 32-byte device name, which makes 72.
constexpr uint32_t MONITORINFO_SIZE = 40;
constexpr uint32_t MONITORINFOEXA_SIZE = 72;
constexpr uint32_t MONITORINFOF_PRIMARY = 1;

// DEVMODEA up to dmDisplayFrequency, the part these calls read and write.
struct devmodea_head {
    char device_name[32];
    uint16_t spec_version;
    uint16_t driver_version;
    uint16_t size;
    uint16_t driver_extra;
    uint32_t fields;
    // Kept as raw bytes because no call here looks inside it; it only holds the following fields
    // at their offsets.
    uint8_t union_part[16];
    int16_t color;
    int16_t duplex;
    int16_t y_resolution;
    int16_t tt_option;
    int16_t collate;
    char form_name[32];
    // Sits at offset 102, so the 32-bit fields after it start at 104 without padding.
    uint16_t log_pixels;
    uint32_t bits_per_pel;
    uint32_t pels_width;
    uint32_t pels_height;
    uint32_t display_flags;
    uint32_t display_frequency;
};
// The structure is copied to and from guest memory as raw bytes, so a changed or added field would
// shift what the guest sees. The asserts pin the offsets: 32 bytes of name and four 16-bit words
// put fields at 40, and five 32-bit values from 104 on end at 124.
static_assert(offsetof(devmodea_head, fields) == 40);
static_assert(offsetof(devmodea_head, bits_per_pel) == 104);
static_assert(offsetof(devmodea_head, display_frequency) == 120);
static_assert(sizeof(devmodea_head) == 124);

// 4 bytes of size, a 32-byte name and a 128-byte description put the state flags at 164; the flags
// and two more 128-byte texts bring the total to 424.
constexpr uint32_t DISPLAY_DEVICEA_SIZE = 424;
constexpr uint32_t DISPLAY_DEVICE_STATE_FLAGS_OFFSET = 164;
constexpr uint32_t DISPLAY_DEVICE_STATE = 0x15; // attached to the desktop, primary, VGA compatible

using rect32 = win32::rect;

// Right and bottom are exclusive, as usual for a Win32 rectangle: an 800x600 desktop gives {0, 0,
// 800, 600}.
rect32 desktop_rect()
{
    return {0, 0, vm::config_get_desktop_width(), vm::config_get_desktop_height()};
}

// ---- GetSystemMetrics ----

enum class metric_value { width, height, zero, one, two, four, sixteen, thirty_two };

// Pairs a metric index with a kind of answer instead of a number, so the table can be constant
// while width and height are still read from the configuration at the time of the call.
struct metric_row {
    int32_t index;
    metric_value value;
};

// Searched from the front, so an index must appear once; a second row for it would never be
// reached. The zero rows matter although an unlisted index also yields 0: they mark the index as
// known and keep _GetSystemMetrics from logging a note.
constexpr metric_row metrics[] = {
    {0, metric_value::width},       {16, metric_value::width},      {59, metric_value::width},
    {61, metric_value::width},      {78, metric_value::width},      {1, metric_value::height},
    {17, metric_value::height},     {60, metric_value::height},     {62, metric_value::height},
    {79, metric_value::height},     {2, metric_value::one},         {3, metric_value::one},
    {19, metric_value::one},        {20, metric_value::one},        {21, metric_value::one},
    {42, metric_value::one},        {75, metric_value::one},        {43, metric_value::two},
    {45, metric_value::four},       {46, metric_value::four},       {49, metric_value::sixteen},
    {50, metric_value::sixteen},    {51, metric_value::sixteen},    {11, metric_value::thirty_two},
    {12, metric_value::thirty_two}, {4, metric_value::zero},        {5, metric_value::zero},
    {6, metric_value::zero},        {7, metric_value::zero},        {8, metric_value::zero},
    {15, metric_value::zero},       {23, metric_value::zero},       {30, metric_value::zero},
    {31, metric_value::zero},       {32, metric_value::zero},       {33, metric_value::zero},
    {54, metric_value::zero},       {55, metric_value::zero},       {67, metric_value::zero},
    {74, metric_value::zero},       {76, metric_value::zero},       {77, metric_value::zero},
    {86, metric_value::zero},       {87, metric_value::zero},       {0x1000, metric_value::zero},
};

// A new metric_value needs its own case here; without one it falls through to the final 0.
int32_t metric(metric_value value)
{
    switch (value) {
    case metric_value::width:
        return vm::config_get_desktop_width();
    case metric_value::height:
        return vm::config_get_desktop_height();
    case metric_value::zero:
        return 0;
    case metric_value::one:
        return 1;
    case metric_value::two:
        return 2;
    case metric_value::four:
        return 4;
    case metric_value::sixteen:
        return 16;
    case metric_value::thirty_two:
        return 32;
    }
    return 0;
}

// ---- The system font of SystemParametersInfo ----

// Fills a LOGFONTW or LOGFONTA (already zeroed, `size` bytes) with the system font.
void fill_system_font(uint8_t* font, bool wide)
{
    int32_t height = SYSTEM_FONT_HEIGHT;
    int32_t weight = SYSTEM_FONT_WEIGHT;
    // Height, weight, character set and face name lie at offsets 0, 16, 23 and 28 in both LOGFONT
    // forms. The forms differ only in the 32-character name, which gives 28 + 64 = 92 bytes wide
    // and 28 + 32 = 60 bytes ANSI.
    libc::memcpy(font + 0, &height, 4);
    libc::memcpy(font + 16, &weight, 4);
    font[23] = SYSTEM_FONT_CHARSET;
    const char16_t* face = vm::font_get_face_name(SYSTEM_FONT_FACE_INDEX);
    // Without a face the name stays as the caller zeroed it, an empty string; height, weight and
    // character set are already in place.
    if (face == nullptr) {
        return;
    }
    uint8_t* name = font + 28;
    uint32_t length = vm::i18n_wcslen(face);
    // At most 31 of the 32 units are copied, so the last one keeps the zero from the caller's
    // memset and terminates the name.
    if (length > 31) {
        length = 31;
    }
    if (wide) {
        libc::memcpy(name, face, length * sizeof(char16_t));
        return;
    }
    // The 32-byte ANSI field, terminated; a face that does not fit is cut at a whole character.
    char converted[32] = {};
    uint32_t written = 0;
    for (uint32_t i = 0; i < length; ++i) {
        char bytes[4];
        uint32_t count = 0;
        // Each unit is converted alone so that its byte count is known before it is appended. With
        // 30 bytes written, a two-byte character would make 32, which is over 31, so the loop
        // stops and the name ends after 30 bytes. A unit that cannot be converted ends the name in
        // the same way.
        if (vm::i18n_utf16_char_to_ansi(&count, bytes, sizeof bytes, face + i, 1) <= 0 || written + count > 31) {
            break;
        }
        libc::memcpy(converted + written, bytes, count);
        written += count;
    }
    // Only the converted bytes are copied; the terminator is the zero already in the guest
    // structure.
    libc::memcpy(name, converted, written);
}

// The stub line every listed action logs before it answers.
void log_stub(const char* api, const char* action, bool result)
{
    // The result is used for the text of the line alone; the caller still has to return its own
    // value.
    LOG_W("%s: [STUB] return %s (%s)\n", api, result ? "TRUE" : "FALSE", action);
}

// Stores a 32-bit value at pvParam; FALSE with the error set when pvParam is not a writable word.
uint32_t store_word(guest_ptr<void> pv, uint32_t value)
{
    // The whole word is checked before anything is written, so a failing call leaves guest memory
    // untouched. checked_argument has set the last error by then.
    uint8_t* out = checked_argument(pv, 4);
    if (out == nullptr) {
        return 0;
    }
    libc::memcpy(out, &value, 4);
    return 1;
}

// Fills one LOGFONT at pv. The character width alone fixes the size, 92 or 60 bytes; a different
// uiParam is logged and otherwise ignored, so the buffer must hold the full structure whatever the
// caller passed.
uint32_t icon_title_font(const char* api, uint32_t ui_param, guest_ptr<void> pv, bool wide)
{
    const uint32_t size = wide ? LOGFONTW_SIZE : LOGFONTA_SIZE;
    log_stub(api, "SPI_GETICONTITLELOGFONT", true);
    if (ui_param != size) {
        LOG_W("uiParam=%u->%u\n", ui_param, size);
    }
    uint8_t* font = checked_argument(pv, size);
    if (font == nullptr) {
        return 0;
    }
    // fill_system_font relies on this: it leaves the other fields alone and writes no terminator
    // after the face name.
    libc::memset(font, 0, size);
    fill_system_font(font, wide);
    return 1;
}

// NONCLIENTMETRICS: cbSize bytes (at most the full structure) are zeroed, cbSize is written back and every font that
// lies wholly within cbSize is filled; nothing is written past cbSize.
uint32_t nonclient_metrics(const char* api, uint32_t ui_param, guest_ptr<void> pv, bool wide)
{
    // Offsets of the five LOGFONTs. Gaps between them hold integer metrics: the first wide font
    // ends at 24 + 92 = 116 and two 4-byte values follow, so the next one starts at 124. The
    // integers stay 0.
    static constexpr uint32_t wide_fonts[5] = {24, 124, 224, 316, 408};
    static constexpr uint32_t ansi_fonts[5] = {24, 92, 160, 220, 280};
    const uint32_t full = wide ? NONCLIENTMETRICSW_SIZE : NONCLIENTMETRICSA_SIZE;
    const uint32_t font_size = wide ? LOGFONTW_SIZE : LOGFONTA_SIZE;
    log_stub(api, "SPI_GETNONCLIENTMETRICS", true);
    // The structure carries its own length, so its first word has to be checked and read before
    // the length of the second check is known.
    const uint8_t* head = checked_argument(pv, 4);
    if (head == nullptr) {
        return 0;
    }
    uint32_t cb_size;
    libc::memcpy(&cb_size, head, 4);
    // A disagreement between uiParam, cbSize and the full size is only logged; from here on cbSize
    // decides.
    if (ui_param != full || ui_param != cb_size) {
        LOG_W("uiParam=%u->%u\n", ui_param, cb_size);
    }
    // A structure shorter than its own size field could not take the write-back of cbSize below.
    if (cb_size < 4) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A cbSize above the full size is cut for checking and writing, yet the caller's own number is
    // what goes back into the structure.
    const uint32_t length = cb_size < full ? cb_size : full;
    uint8_t* metrics_block = checked_argument(pv, length);
    if (metrics_block == nullptr) {
        return 0;
    }
    libc::memset(metrics_block, 0, length);
    // The memset has just cleared the size field, so the value saved earlier is put back.
    libc::memcpy(metrics_block, &cb_size, 4);
    for (uint32_t offset : wide ? wide_fonts : ansi_fonts) {
        // A font that would be cut off is left zeroed. With a wide cbSize of 500, which lacks the
        // last 4-byte field, the final font ends at 408 + 92 = 500 and is still filled; with 316
        // the third font ends exactly there and the last two are skipped.
        if (offset + font_size <= length) {
            fill_system_font(metrics_block + offset, wide);
        }
    }
    return 1;
}

// One action that needs neither uiParam nor the character width. The effect says what is written
// at pvParam: nothing at all, a 32-bit 1 or 0, or the work-area rectangle. first_word_zero touches
// just the first 4 bytes of a larger structure.
struct spi_row {
    uint32_t action;
    const char* name;
    enum { nothing, store_true, store_false, store_one, work_area, first_word_zero } effect;
};

// The SET actions succeed without storing their value, so the matching GET keeps giving the fixed
// answer: after SPI_SETBEEP, SPI_GETBEEP still stores 1.
constexpr spi_row spi_rows[] = {
    {1, "SPI_GETBEEP", spi_row::store_true},
    {2, "SPI_SETBEEP", spi_row::nothing},
    {16, "SPI_GETSCREENSAVEACTIVE", spi_row::store_false},
    {17, "SPI_SETSCREENSAVEACTIVE", spi_row::nothing},
    {48, "SPI_GETWORKAREA", spi_row::work_area},
    {66, "SPI_GETHIGHCONTRAST", spi_row::first_word_zero},
    {74, "SPI_GETFONTSMOOTHING", spi_row::store_true},
    {75, "SPI_SETFONTSMOOTHING", spi_row::nothing},
    {83, "SPI_GETLOWPOWERACTIVE", spi_row::store_false},
    {84, "SPI_GETPOWEROFFACTIVE", spi_row::store_false},
    {85, "SPI_SETLOWPOWERACTIVE", spi_row::nothing},
    {86, "SPI_SETPOWEROFFACTIVE", spi_row::nothing},
    {97, "SPI_SETSCREENSAVERRUNNING", spi_row::nothing},
    {104, "SPI_GETWHEELSCROLLLINES", spi_row::store_one},
    {110, "SPI_GETSHOWIMEUI", spi_row::store_false},
};

constexpr uint32_t SPI_GETICONTITLELOGFONT = 31;
constexpr uint32_t SPI_GETNONCLIENTMETRICS = 41;
constexpr uint32_t SPI_GETFONTSMOOTHINGTYPE = 0x200A;

// Shared body of the A and W calls. The two font actions come first because they depend on uiParam
// and on the character width, and the smoothing type is refused outright; other actions go through
// the table, and one found nowhere is noted and fails with ERROR_INVALID_PARAMETER.
uint32_t system_parameters(const char* api, uint32_t action, uint32_t ui_param, guest_ptr<void> pv, bool wide)
{
    if (action == SPI_GETICONTITLELOGFONT) {
        return icon_title_font(api, ui_param, pv, wide);
    }
    if (action == SPI_GETNONCLIENTMETRICS) {
        return nonclient_metrics(api, ui_param, pv, wide);
    }
    if (action == SPI_GETFONTSMOOTHINGTYPE) {
        log_stub(api, "SPI_GETFONTSMOOTHINGTYPE", false);
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const spi_row& row : spi_rows) {
        if (row.action != action) {
            continue;
        }
        log_stub(api, row.name, true);
        // Each effect returns from inside the switch, so a matched row never reaches the
        // unknown-action code after the loop. A new effect must do the same.
        switch (row.effect) {
        case spi_row::nothing:
            return 1;
        case spi_row::store_true:
        case spi_row::store_one:
            return store_word(pv, 1);
        case spi_row::store_false:
        case spi_row::first_word_zero:
            return store_word(pv, 0);
        case spi_row::work_area: {
            uint8_t* out = checked_argument(pv, sizeof(rect32));
            if (out == nullptr) {
                return 0;
            }
            // With no taskbar or other reserved strip, the work area is the whole desktop.
            const rect32 area = desktop_rect();
            libc::memcpy(out, &area, sizeof area);
            return 1;
        }
        }
    }
    TODO_NOTE(todo_for{api}, "uiAction=0x%04x\n", action);
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
}

// A guest text for a log line (at most 256 bytes); "(unreadable)" when it cannot be read.
std::string log_text(guest_ptr<const char> text)
{
    uint32_t length = 0;
    const char* bytes = guest_strlen(text, &length, 256) ? text.get(length) : nullptr;
    return bytes != nullptr ? std::string(bytes, length) : std::string("(unreadable)");
}

// Common answer of the MonitorFrom calls. The point, rectangle or window plays no part; the flags
// alone choose between 0 and the one monitor, and any other flag value aborts.
uint32_t monitor_by_flags(uint32_t flags)
{
    if (flags == MONITOR_DEFAULTTONULL) {
        return 0;
    }
    if (flags == MONITOR_DEFAULTTOPRIMARY || flags == MONITOR_DEFAULTTONEAREST) {
        return VIRTUAL_MONITOR;
    }
    vm::win32_abort(__FILE__, __LINE__);
}

} // namespace

// Zero is both a valid metric and the answer for an unknown index, so the caller cannot tell them
// apart; the note in the log can.
int32_t _GetSystemMetrics(int32_t nIndex)
{
    for (const metric_row& row : metrics) {
        if (row.index == nIndex) {
            return metric(row.value);
        }
    }
    TODO_NOTE("unknown index %d\n", nIndex);
    return 0;
}

uint32_t _SystemParametersInfoW(uint32_t uiAction, uint32_t uiParam, guest_ptr<void> pvParam, uint32_t fWinIni)
{
    return system_parameters("_SystemParametersInfoW", uiAction, uiParam, pvParam, true);
}

// Only the two font actions have a layout that depends on the character width. The others are
// handed to the W call, so their log lines carry the W name.
uint32_t _SystemParametersInfoA(uint32_t uiAction, uint32_t uiParam, guest_ptr<void> pvParam, uint32_t fWinIni)
{
    if (uiAction == SPI_GETICONTITLELOGFONT || uiAction == SPI_GETNONCLIENTMETRICS) {
        return system_parameters("_SystemParametersInfoA", uiAction, uiParam, pvParam, false);
    }
    return _SystemParametersInfoW(uiAction, uiParam, pvParam, fWinIni);
}

uint32_t _GetSysColor(int32_t nIndex)
{
    return vm::win32_get_sys_color(nIndex);
}

// Never switches anything: it reports whether the requested mode is the one already in force. On
// an 800x600 desktop, a request for 640x480 with both size bits set fails and one for 800x600
// succeeds.
int32_t _ChangeDisplaySettingsA(guest_ptr<const void> lpDevMode, uint32_t dwFlags)
{
    // With no flags the call succeeds before lpDevMode is looked at, so even NULL is accepted
    // here.
    if (dwFlags == 0) {
        return DISP_CHANGE_SUCCESSFUL;
    }
    if (lpDevMode.is_null()) {
        TODO_NOTE("lpDevMode=NULL\n");
        return DISP_CHANGE_FAILED;
    }
    // A full-screen request is refused before the mode is read unless the configuration has full
    // screen enabled.
    if ((dwFlags & CDS_FULLSCREEN) != 0 && vm::config_get_fullscreen() == 0) {
        TODO_NOTE("failed to change to fullscreen mode\n");
        return DISP_CHANGE_FAILED;
    }
    const uint8_t* bytes = checked_argument(lpDevMode, sizeof(devmodea_head));
    if (bytes == nullptr) {
        return DISP_CHANGE_FAILED;
    }
    // Works on a copy, so the tests below use one snapshot of the guest's structure, and its
    // alignment in guest memory does not matter.
    devmodea_head mode;
    libc::memcpy(&mode, bytes, sizeof mode);
    // A dimension counts only when its bit in fields is set; a caller that leaves both bits clear
    // passes whatever the numbers say.
    if (((mode.fields & DM_PELSWIDTH) != 0 &&
         mode.pels_width != static_cast<uint32_t>(vm::config_get_desktop_width())) ||
        ((mode.fields & DM_PELSHEIGHT) != 0 &&
         mode.pels_height != static_cast<uint32_t>(vm::config_get_desktop_height()))) {
        return DISP_CHANGE_FAILED;
    }
    // A different depth is tolerated with a note, unlike a different size, which fails the call.
    if ((mode.fields & DM_BITSPERPEL) != 0 && mode.bits_per_pel != vm::config_get_bpp()) {
        TODO_NOTE("lpDevMode->dmBitsPerPel(%u) != %u\n", mode.bits_per_pel,
                  static_cast<uint32_t>(vm::config_get_bpp()));
    }
    if ((dwFlags & CDS_UPDATEREGISTRY) != 0 && (dwFlags & CDS_NORESET) != 0) {
        TODO_STOP("dwFlags=0x%08x\n", dwFlags);
    }
    return DISP_CHANGE_SUCCESSFUL;
}

uint32_t _EnumDisplaySettingsA(guest_ptr<const char> lpszDeviceName, uint32_t iModeNum, guest_ptr<void> lpDevMode)
{
    if (!lpszDeviceName.is_null()) {
        TODO_STOP("lpszDeviceName=\"%s\"\n", log_text(lpszDeviceName).c_str());
    }
    // The mode list has the single entry 0, and the current and registry modes are that same
    // entry. A program counting up from 0 gets one mode and then 0 at index 1, which ends its
    // loop.
    if (iModeNum != 0 && iModeNum != ENUM_CURRENT_SETTINGS && iModeNum != ENUM_REGISTRY_SETTINGS) {
        TODO_NOTE("iModeNum=%u\n", iModeNum);
        return 0;
    }
    uint8_t* bytes = checked_argument(lpDevMode, sizeof(devmodea_head));
    if (bytes == nullptr) {
        return 0;
    }
    // Fields are written in place, and those not assigned below, such as the version and size
    // words, keep the caller's values.
    auto* mode = reinterpret_cast<devmodea_head*>(bytes);
    libc::memset(mode->device_name, 0, sizeof mode->device_name);
    // The name has 26 characters, 27 bytes with its terminator. A name longer than 31 characters
    // would run past the 32-byte field into the words after it.
    libc::memcpy(mode->device_name, DISPLAY_DEVICE_NAME, libc::strlen(DISPLAY_DEVICE_NAME) + 1);
    mode->fields = DM_DISPLAY_FIELDS;
    mode->bits_per_pel = vm::config_get_bpp() & 0xFFu;
    mode->pels_width = static_cast<uint32_t>(vm::config_get_desktop_width());
    mode->pels_height = static_cast<uint32_t>(vm::config_get_desktop_height());
    mode->display_flags = 0;
    mode->display_frequency = DISPLAY_FREQUENCY;
    return 1;
}

uint32_t _EnumDisplayDevicesA(guest_ptr<const char> lpDevice, uint32_t iDevNum, guest_ptr<void> lpDisplayDevice,
                              uint32_t dwFlags)
{
    // Ends an enumeration: device 0 is the only one. The test comes first, so a program asking for
    // device 1 gets its 0 without a note or any check of the other arguments.
    if (iDevNum != 0) {
        return 0;
    }
    TODO_NOTE("lpDevice=\"%s\", iDevNum=%u, dwFlags=0x%08x\n",
              lpDevice.is_null() ? "(null)" : log_text(lpDevice).c_str(), iDevNum, dwFlags);
    if (dwFlags != 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    const uint8_t* head = checked_argument(lpDisplayDevice, 4);
    if (head == nullptr) {
        return 0;
    }
    uint32_t cb;
    libc::memcpy(&cb, head, 4);
    // Only the full 424-byte form is accepted; a shorter structure gets a note and 0, and is not
    // written to.
    if (cb != DISPLAY_DEVICEA_SIZE) {
        TODO_NOTE("lpDisplayDevice->cb=%u\n", cb);
        return 0;
    }
    uint8_t* device = checked_argument(lpDisplayDevice, DISPLAY_DEVICEA_SIZE);
    if (device == nullptr) {
        return 0;
    }
    // Clearing the structure makes its texts empty strings and also wipes the size, which is
    // restored from the copy read above.
    libc::memset(device, 0, DISPLAY_DEVICEA_SIZE);
    libc::memcpy(device, &cb, 4);
    const uint32_t state = DISPLAY_DEVICE_STATE;
    libc::memcpy(device + DISPLAY_DEVICE_STATE_FLAGS_OFFSET, &state, 4);
    return 1;
}

// Calls the guest's callback once, with the monitor handle, the hdc as passed, the address of the
// monitor rectangle and dwData. The callback's result is not used, since there is no second
// monitor to go on to.
uint32_t _EnumDisplayMonitors(uint32_t hdc, guest_ptr<const int32_t> lprcClip, uint32_t lpfnEnum, uint32_t dwData)
{
    TODO_NOTE("hdc=0x%08x, lpfnEnum=0x%08x, dwData=0x%08x\n", hdc, lpfnEnum, dwData);
    if (!lprcClip.is_null()) {
        const int32_t* clip = checked_argument(lprcClip, 4);
        if (clip == nullptr) {
            return 0;
        }
        rect32 r;
        libc::memcpy(&r, clip, sizeof r);
        TODO_STOP("lprcClip: left=%d, top=%d, right=%d, bottom=%d\n", r.left, r.top, r.right, r.bottom);
    }
    if (lpfnEnum == 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    vm::thread_context* thread = vm::thread_get_current();
    // The callback runs as guest code and can only follow guest addresses, so the rectangle is
    // placed on the guest stack rather than in a host variable, and its address is translated
    // before the call.
    auto* scratch = static_cast<rect32*>(vm::thread_stack_alloc(thread, sizeof(rect32)));
    if (scratch == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    *scratch = desktop_rect();
    uint8_t* base = vm::process_get_base(vm::thread_get_process(thread));
    vm::call_guest_stdcall(thread, lpfnEnum, 4, uint64_t{VIRTUAL_MONITOR}, uint64_t{hdc},
                           uint64_t{vm::host_to_guest(base, scratch)}, uint64_t{dwData});
    return 1;
}

// Handle 0 yields 0 before lpmi is looked at. After that the caller's cbSize picks the 40-byte or
// the 72-byte form and with it the length that is checked and cleared.
uint32_t _GetMonitorInfoA(uint32_t hMonitor, guest_ptr<void> lpmi)
{
    if (hMonitor == 0) {
        return 0;
    }
    if (hMonitor != VIRTUAL_MONITOR) {
        TODO_STOP("hMonitor=0x%08x\n", hMonitor);
    }
    const uint8_t* head = checked_argument(lpmi, 4);
    if (head == nullptr) {
        return 0;
    }
    uint32_t cb_size;
    libc::memcpy(&cb_size, head, 4);
    if (cb_size != MONITORINFO_SIZE && cb_size != MONITORINFOEXA_SIZE) {
        TODO_STOP("lpmi->cbSize=%u\n", cb_size);
    }
    uint8_t* info = checked_argument(lpmi, cb_size);
    if (info == nullptr) {
        return 0;
    }
    libc::memset(info, 0, cb_size);
    libc::memcpy(info, &cb_size, 4);
    const rect32 area = desktop_rect();
    // The monitor rectangle at offset 4 and the work rectangle at 20 are equal, as nothing is
    // reserved at the screen edges. The flags follow at 36, and in the 72-byte form the device
    // name after them stays empty.
    libc::memcpy(info + 4, &area, sizeof area);
    libc::memcpy(info + 20, &area, sizeof area);
    const uint32_t flags = MONITORINFOF_PRIMARY;
    libc::memcpy(info + 36, &flags, 4);
    return 1;
}

uint32_t _MonitorFromPoint(int32_t x, int32_t y, uint32_t dwFlags)
{
    TODO_NOTE("x=%d, y=%d, dwFlags=0x%08x\n", x, y, dwFlags);
    return monitor_by_flags(dwFlags);
}

// The rectangle is read for the log line, not for the choice of monitor, but one that cannot be
// read gives 0 whatever the flags say.
uint32_t _MonitorFromRect(guest_ptr<const int32_t> lprc, uint32_t dwFlags)
{
    const int32_t* bytes = checked_argument(lprc, 4);
    if (bytes == nullptr) {
        return 0;
    }
    rect32 r;
    libc::memcpy(&r, bytes, sizeof r);
    TODO_NOTE("lprc={%d,%d,%d,%d}, dwFlags=0x%08x\n", r.left, r.top, r.right, r.bottom, dwFlags);
    return monitor_by_flags(dwFlags);
}

uint32_t _MonitorFromWindow(uint32_t hwnd, uint32_t dwFlags)
{
    TODO_NOTE("hwnd=0x%08x, dwFlags=0x%08x\n", hwnd, dwFlags);
    return monitor_by_flags(dwFlags);
}

// A clipboard format is an atom here, and the atom's number is the format number. The argument
// arrives already fetched from the guest; if that failed, its recorded error becomes the last
// error and 0 is returned.
uint32_t _RegisterClipboardFormatA(const guest_text<char, 0xFFFF>& lpszFormat)
{
    if (!lpszFormat.ok()) {
        set_last_error(lpszFormat.error());
        return 0;
    }
    LOG_D("%s: lpszFormat=\"%s\"\n", "_RegisterClipboardFormatA", lpszFormat.c_str());
    return vm::win32_add_atom(lpszFormat.c_str(), vm::WIN32_ATOM_STRING_FIRST);
}

// Passes the same first string atom as the A call, so formats registered through either come from
// one range of numbers.
uint32_t _RegisterClipboardFormatW(const guest_text<char16_t, 0xFFFF>& lpszFormat)
{
    if (!lpszFormat.ok()) {
        set_last_error(lpszFormat.error());
        return 0;
    }
    LOG_D("%s: lpszFormat=\"%S\"\n", "_RegisterClipboardFormatW", lpszFormat.c_str());
    return vm::win32_add_atom_w(lpszFormat.c_str(), vm::WIN32_ATOM_STRING_FIRST);
}

// No viewer chain is kept; the result is simply the handle that was passed in.
uint32_t _SetClipboardViewer(uint32_t hWndNewViewer)
{
    LOG_W("%s: [STUB] return 0x%08x (hWndNewViewer=0x%08x)\n", "_SetClipboardViewer", hWndNewViewer, hWndNewViewer);
    return hWndNewViewer;
}

// Reports success so that the program carries on, but no caret is created.
uint32_t _CreateCaret(uint32_t hWnd, uint32_t hBitmap, int32_t nWidth, int32_t nHeight)
{
    LOG_W("%s: [STUB] return TRUE (hWnd=0x%04x, hBitmap=0x%08x, nWidth=%d, nHeight=%d)\n", "_CreateCaret", hWnd,
          hBitmap, nWidth, nHeight);
    return 1;
}

int32_t _GetScrollPos(uint32_t hWnd, int32_t nBar)
{
    LOG_W("%s: [STUB] return 0 (hWnd=0x%08x, nBar=%d)\n", "_GetScrollPos", hWnd, nBar);
    return 0;
}

// lpsi is never read, so its contents or an invalid pointer make no difference, and a following
// _GetScrollPos still gives 0.
int32_t _SetScrollInfo(uint32_t hwnd, int32_t fnBar, guest_ptr<const void> lpsi, uint32_t fRedraw)
{
    LOG_W("%s: [STUB] return 0 (hwnd=0x%08x, fnBar=%d, fRedraw=%d)\n", "_SetScrollInfo", hwnd, fnBar, fRedraw);
    return 0;
}

} // namespace ruk::dll::user32
