// gdi32: fonts and text. A font handle's host object is a font manager context (devices/font) and its payload the
// LOGFONTW the app asked for; the font manager knows five faces, each under the Windows face name of the app's font
// alias list, and a name it does not know falls back to its first face. Text is drawn into the surface of the DC's
// bitmap through the DC origin and clip region; the text and background colours are set in the font context anew
// before every drawing, so two DCs sharing a font each draw in their own colours.
#pragma once

#include "dll/gdi32/gdi32.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ruk::vm {
struct font_context;
}

namespace ruk::dll::gdi32 {

// ExtTextOut options.
constexpr uint32_t ETO_OPAQUE = 2;
constexpr uint32_t ETO_CLIPPED = 4;

// Text alignment (SetTextAlign).
constexpr uint32_t TA_UPDATECP = 1;
constexpr uint32_t TA_RIGHT = 2;
constexpr uint32_t TA_CENTER = 6;
constexpr uint32_t TA_BOTTOM = 8;
constexpr uint32_t TA_BASELINE = 0x18;

// Background modes.
constexpr int32_t TRANSPARENT = 1;
constexpr int32_t OPAQUE = 2;

// GetGlyphOutline formats.
constexpr uint32_t GGO_METRICS = 0;
constexpr uint32_t GGO_BITMAP = 1;
constexpr uint32_t GGO_GRAY2_BITMAP = 4;
constexpr uint32_t GGO_GRAY4_BITMAP = 5;
constexpr uint32_t GGO_GRAY8_BITMAP = 6;
constexpr uint32_t GDI_ERROR = 0xFFFFFFFFu;

// TEXTMETRICA: 53 meaningful bytes, 56 with the padding.
struct gdi_textmetrica {
    int32_t height;
    int32_t ascent;
    int32_t descent;
    int32_t internal_leading;
    int32_t external_leading;
    int32_t ave_char_width;
    int32_t max_char_width;
    int32_t weight;
    int32_t overhang;
    int32_t digitized_aspect_x;
    int32_t digitized_aspect_y;
    uint8_t first_char;
    uint8_t last_char;
    uint8_t default_char;
    uint8_t break_char;
    uint8_t italic;
    uint8_t underlined;
    uint8_t struck_out;
    uint8_t pitch_and_family;
    uint8_t char_set;
};
static_assert(sizeof(gdi_textmetrica) == 56);
constexpr uint32_t TEXTMETRICA_USED = 53;

struct gdi_size {
    int32_t cx;
    int32_t cy;
};
static_assert(sizeof(gdi_size) == 8);

struct gdi_glyphmetrics {
    uint32_t black_box_x;
    uint32_t black_box_y;
    int32_t origin_x;
    int32_t origin_y;
    int16_t cell_inc_x;
    int16_t cell_inc_y;
};
static_assert(sizeof(gdi_glyphmetrics) == 20);

// A FIXED value is value + fract / 65536.
struct gdi_fixed {
    uint16_t fract;
    int16_t value;
};
struct gdi_mat2 {
    gdi_fixed m11;
    gdi_fixed m12;
    gdi_fixed m21;
    gdi_fixed m22;
};
static_assert(sizeof(gdi_mat2) == 16);

// Select and destroy callbacks of font objects.
void font_select(uint32_t hdc, uint32_t hfont);
void font_object_destroy(uint32_t hfont);
// A font object for a LOGFONTW (the face name as given, or picked by the family bits when empty); the handle, the
// SYSTEM_FONT stock handle when the font manager has no context to give, or 0. The stock fonts are made with it.
uint32_t create_font_object(const gdi_logfontw& request);
// The font context behind a font handle, or NULL.
vm::font_context* font_get_context(uint32_t hfont);

// ---- APIs ----

uint32_t _CreateFontW(int32_t nHeight, int32_t nWidth, int32_t nEscapement, int32_t nOrientation, int32_t fnWeight,
                      uint32_t fdwItalic, uint32_t fdwUnderline, uint32_t fdwStrikeOut, uint32_t fdwCharSet,
                      uint32_t fdwOutputPrecision, uint32_t fdwClipPrecision, uint32_t fdwQuality,
                      uint32_t fdwPitchAndFamily, guest_ptr<const char16_t> lpszFace);
uint32_t _CreateFontA(int32_t nHeight, int32_t nWidth, int32_t nEscapement, int32_t nOrientation, int32_t fnWeight,
                      uint32_t fdwItalic, uint32_t fdwUnderline, uint32_t fdwStrikeOut, uint32_t fdwCharSet,
                      uint32_t fdwOutputPrecision, uint32_t fdwClipPrecision, uint32_t fdwQuality,
                      uint32_t fdwPitchAndFamily, guest_ptr<const char> lpszFace);
uint32_t _CreateFontIndirectW(guest_ptr<const gdi_logfontw> lplf);
uint32_t _CreateFontIndirectA(guest_ptr<const gdi_logfonta> lplf);

int32_t _EnumFontFamiliesA(uint32_t hdc, guest_ptr<const char> lpszFamily, uint32_t lpEnumFontFamProc,
                           uint32_t lParam);
int32_t _EnumFontFamiliesExA(uint32_t hdc, guest_ptr<const gdi_logfonta> lpLogfont, uint32_t lpEnumFontFamExProc,
                             uint32_t lParam, uint32_t dwFlags);
int32_t _EnumFontsA(uint32_t hdc, guest_ptr<const char> lpFaceName, uint32_t lpFontFunc, uint32_t lParam);

// The host forms of ExtTextOutW, TextOutW, TextOutA and GetTextExtentPoint32W, which the exports read their guest
// arguments into and other DLLs call: `rect` null for none, the ANSI text converted as TextOutA converts it. They fail
// as the exports do for the same values (0 or no extent, last error set).
uint32_t ext_text_out(uint32_t hdc, int32_t x, int32_t y, uint32_t options, const gdi_rect* rect,
                      std::u16string_view text);
uint32_t text_out(uint32_t hdc, int32_t x, int32_t y, std::u16string_view text);
uint32_t text_out(uint32_t hdc, int32_t x, int32_t y, std::string_view text);
std::optional<gdi_size> text_extent(uint32_t hdc, std::u16string_view text);

uint32_t _ExtTextOutW(uint32_t hdc, int32_t X, int32_t Y, uint32_t fuOptions, guest_ptr<const gdi_rect> lprc,
                      guest_ptr<const char16_t> lpString, uint32_t cbCount, guest_ptr<const int32_t> lpDx);
uint32_t _ExtTextOutA(uint32_t hdc, int32_t X, int32_t Y, uint32_t fuOptions, guest_ptr<const gdi_rect> lprc,
                      guest_ptr<const char> lpString, uint32_t cbCount, guest_ptr<const int32_t> lpDx);
uint32_t _TextOutW(uint32_t hdc, int32_t nXStart, int32_t nYStart, guest_ptr<const char16_t> lpString,
                   int32_t cchString);
uint32_t _TextOutA(uint32_t hdc, int32_t nXStart, int32_t nYStart, guest_ptr<const char> lpString, int32_t cchString);

uint32_t _GetTextExtentPoint32W(uint32_t hdc, guest_ptr<const char16_t> lpString, int32_t c,
                                guest_ptr<gdi_size> lpSize);
uint32_t _GetTextExtentPoint32A(uint32_t hdc, guest_ptr<const char> lpString, int32_t c, guest_ptr<gdi_size> lpSize);
uint32_t _GetTextExtentPointA(uint32_t hdc, guest_ptr<const char> lpString, int32_t c, guest_ptr<gdi_size> lpSize);
uint32_t _GetTextMetricsA(uint32_t hdc, guest_ptr<gdi_textmetrica> lptm);

uint32_t _GetGlyphOutlineW(uint32_t hdc, uint32_t uChar, uint32_t uFormat, guest_ptr<gdi_glyphmetrics> lpgm,
                           uint32_t cbBuffer, guest_ptr<void> lpvBuffer, guest_ptr<const gdi_mat2> lpmat2);
uint32_t _GetGlyphOutlineA(uint32_t hdc, uint32_t uChar, uint32_t uFormat, guest_ptr<gdi_glyphmetrics> lpgm,
                           uint32_t cbBuffer, guest_ptr<void> lpvBuffer, guest_ptr<const gdi_mat2> lpmat2);

uint32_t _EnableEUDC(uint32_t fEnableEUDC);
uint32_t _SetMapperFlags(uint32_t hdc, uint32_t dwFlag);
int32_t _SetTextCharacterExtra(uint32_t hdc, int32_t nCharExtra);

// Metafile names that are bound only to answer NULL.
uint32_t _GetEnhMetaFileW(guest_ptr<const char16_t> lpszMetaFile);
uint32_t _GetMetaFileW(guest_ptr<const char16_t> lpszMetaFile);

} // namespace ruk::dll::gdi32
