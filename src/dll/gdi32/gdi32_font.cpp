// gdi32: fonts and text (see gdi32_font.h).
#include "dll/gdi32/gdi32_font.h"

#include "devices/font/font.h"
#include "devices/surface/surface.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/gdi32/gdi32_region.h"
#include "dll/guest_args.h"
#include "platform/libc.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <cstring>

namespace ruk::dll::gdi32 {

namespace {

// Longer texts than this are refused (ERROR_INVALID_PARAMETER) rather than converted and measured.
constexpr uint32_t TEXT_LIMIT = 0x100000;
// The largest scratch surface (bytes) a text is rendered into.
constexpr int64_t TEXT_BOX_LIMIT = 0x7FFFFFFF;
// Fonts are made up to this many pixels high and wide; a larger size is refused (ERROR_INVALID_PARAMETER).
constexpr int32_t FONT_SIZE_LIMIT = 0x4000;
// GetDeviceCaps indices for pixels per logical inch. _GetTextMetricsA reads both to fill in the
// digitized aspect.
constexpr int32_t LOGPIXELSX = 88;
constexpr int32_t LOGPIXELSY = 90;
// The character set reported by _EnumFontFamiliesA and _EnumFontsA, whose callers have no way to
// ask for one. _EnumFontFamiliesExA reports the requested set instead.
constexpr uint8_t SHIFTJIS_CHARSET = 128;
// Passed to the enumeration callbacks as the font type, whatever the face.
constexpr uint32_t TRUETYPE_FONTTYPE = 4;

// The face index the family bits pick when no face name is given.
int32_t face_of_family(uint32_t pitch_and_family)
{
    // The mask drops the pitch bits, so 0x12 (variable pitch, roman) becomes 0x10 and picks face
    // 4. Families without a case here, such as script and decorative, end in the stop.
    switch (pitch_and_family & 0xF0) {
    case 0x00: // FF_DONTCARE
    case 0x30: // FF_MODERN
        return 0;
    case 0x10: // FF_ROMAN
        return 4;
    case 0x20: // FF_SWISS
        return 1;
    default:
        TODO_STOP("fdwPitchAndFamily=0x%02x\n", pitch_and_family);
    }
}

// The font context of a DC's font for the measuring calls; a DC without one is a stop.
vm::font_context* dc_font_context(uint32_t hdc)
{
    // Callers run dc_checked_record first, so a zero handle here means a DC without a font, not a
    // bad DC argument.
    const uint32_t hfont = _GetCurrentObject(hdc, OBJ_FONT);
    if (hfont == 0) {
        LOG_E("failed to get font handle\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // This is NULL both for a handle that is not a font and for a font whose host object has been
    // released.
    vm::font_context* font = font_get_context(hfont);
    if (font == nullptr) {
        LOG_E("failed to get font object\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return font;
}

// The widest advance of a font. A font made with width 0 keeps the face's own proportions, so its widest advance is
// the one at its height (the font manager's width term alone would give 0).
int32_t font_widest_advance(vm::font_context* font)
{
    // An explicit width is already in the context, so the font manager's own answer holds.
    if (font->width != 0) {
        return vm::font_get_max_width(font);
    }
    // The change is made on a local copy because the context belongs to the font object; writing
    // the width there would alter later drawing. For height 16 and width 0 the copy is measured as
    // 16 by 16. The copy must not be passed to font_destroy, which is for the original.
    vm::font_context sized = *font;
    sized.width = sized.height;
    return vm::font_get_max_width(&sized);
}

// A guest text of `count` units; NULL (ERROR_INVALID_PARAMETER) when it does not lie wholly in guest memory or is
// longer than the limit. A count of 0 needs no readable text.
template <typename Char>
const Char* read_text(guest_ptr<const Char> text, uint32_t count)
{
    // A non-null pointer for the empty text, so callers can take NULL to mean failure alone.
    static const Char empty[1] = {};
    if (count == 0) {
        return empty;
    }
    // The limit is tested before the address is translated, so an oversized count never reaches
    // get(). A count of exactly 0x100000 still passes.
    const Char* host = count <= TEXT_LIMIT ? text.get(count) : nullptr;
    if (host == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
    }
    return host;
}

// An ANSI text of `count` bytes as a new UTF-16 string (i18n heap), or NULL.
char16_t* ansi_text_to_utf16(guest_ptr<const char> text, uint32_t count)
{
    // read_text has already set the last error when this is NULL.
    const char* host = read_text(text, count);
    if (host == nullptr) {
        return nullptr;
    }
    // The count is given explicitly because guest text need not end in a zero. Callers find the
    // converted length with i18n_wcslen, and they own the string until they pass it to free_text.
    char16_t* wide = vm::i18n_ansi_to_utf16_dup(host, static_cast<int32_t>(count));
    if (wide == nullptr) {
        LOG_E("failed to allocate string buffer\n");
        set_last_error(ERROR_INVALID_PARAMETER);
    }
    return wide;
}

// Releases strings made by the i18n conversions above and by filter_name_of. The enumerations also
// call it with NULL when no filter name was given, so i18n_free has to go on accepting NULL.
void free_text(char16_t* text)
{
    vm::i18n_free(text);
}

// The face name of a LOGFONTW: at most 32 units of the name, the rest zero.
void set_face_name(gdi_logfontw& font, const char16_t* name)
{
    // Clearing first zeroes the tail of a short name. A name of 32 units or more fills the array
    // and leaves no terminator, so readers must copy it into a larger buffer before treating it as
    // a string.
    libc::memset(font.face_name, 0, sizeof font.face_name);
    // The index is tested before the unit is read, so a name in a 32-unit array without a
    // terminator is not overrun.
    for (size_t i = 0; i < 32 && name[i] != u'\0'; ++i) {
        font.face_name[i] = name[i];
    }
}

// The same for a name in the ANSI code page.
void set_ansi_face_name(gdi_logfontw& font, const char* name)
{
    // A length of -1 converts up to the terminator, so the name passed in must have one.
    char16_t* wide = vm::i18n_ansi_to_utf16_dup(name, -1);
    if (wide == nullptr) {
        LOG_E("failed to allocate string buffer\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    set_face_name(font, wide);
    free_text(wide);
}

// Clip test of ETO_CLIPPED: the rectangle (DC coordinates) first, then the DC's own clip region.
struct rect_clip {
    gdi_rect rect;
    // May be null, in which case the rectangle alone decides.
    vm::surface_clip_fn dc_clip;
    // Handed back unchanged to dc_clip as its context.
    void* dc_context;
};

// Has the signature of a surface clip function, so ext_text_out can put it in place of the DC's
// own. It returns 0 for a pixel to be left alone.
uint8_t rect_clip_test(void* context, int32_t x, int32_t y, const vm::surface_origin* origin)
{
    const auto* clip = static_cast<const rect_clip*>(context);
    // Pixels arrive in surface coordinates, and subtracting the DC origin brings them back to
    // those of the rectangle. With origin 100, x 110 becomes 10, which is inside a rectangle whose
    // left is 10 and outside one whose right is 10. The subtraction is done in 64 bits so that it
    // cannot overflow.
    const int64_t dx = origin != nullptr ? int64_t{x} - origin->x : x;
    const int64_t dy = origin != nullptr ? int64_t{y} - origin->y : y;
    if (dx < clip->rect.left || dx >= clip->rect.right || dy < clip->rect.top || dy >= clip->rect.bottom) {
        return 0;
    }
    // The DC's own test gets the original x, y and origin, since it does its own translation.
    return clip->dc_clip != nullptr ? clip->dc_clip(clip->dc_context, x, y, origin) : 1;
}

// The records the font enumerations hand their callback.
struct gdi_enumlogfonta {
    // The member order and sizes are the guest's layout, because these structs are copied byte for
    // byte into guest memory.
    gdi_logfonta font;
    char full_name[64];
    char style[32];
};
// 60 bytes of LOGFONTA, 64 of full name and 32 of style.
static_assert(sizeof(gdi_enumlogfonta) == 156);
// Starts with the smaller record, which itself starts with the LOGFONTA. enumerate_faces relies on
// this: it fills one object of this type and copies as long a prefix as the caller's kind needs.
struct gdi_enumlogfontexa {
    gdi_enumlogfonta base;
    char script[32];
};
static_assert(sizeof(gdi_enumlogfontexa) == 188);
// Starts with the plain text metrics for the same reason, so a shorter copy yields a valid
// TEXTMETRICA.
struct gdi_newtextmetrica {
    gdi_textmetrica metrics;
    uint32_t flags;
    uint32_t size_em;
    uint32_t cell_height;
    uint32_t avg_width;
};
static_assert(sizeof(gdi_newtextmetrica) == 72);

// Selects the record lengths a callback receives; the walk over the faces is the same for the
// three kinds.
enum class enum_kind { families, families_ex, fonts };

// The body of the three enumerations. `filter_name` (UTF-16) keeps only the face of that name, ignoring ASCII case;
// `filter_ansi` only the face whose ANSI name is those bytes. The last callback result, 0 when no face was reported.
int32_t enumerate_faces(enum_kind kind, const char16_t* filter_name, const char* filter_ansi, uint8_t char_set,
                        uint32_t callback, uint32_t lParam)
{
    vm::thread_context* thread = vm::thread_get_current();
    // 156 bytes for families, 188 for families_ex and 60 for fonts.
    const uint32_t record_size = kind == enum_kind::families      ? sizeof(gdi_enumlogfonta)
                                 : kind == enum_kind::families_ex ? sizeof(gdi_enumlogfontexa)
                                                                  : sizeof(gdi_logfonta);
    const uint32_t metrics_size = kind == enum_kind::fonts ? sizeof(gdi_textmetrica) : sizeof(gdi_newtextmetrica);
    // The records are on the guest thread's stack because the callback is guest code and needs
    // addresses it can read.
    auto* record = static_cast<uint8_t*>(vm::thread_stack_alloc(thread, record_size));
    auto* metrics = static_cast<uint8_t*>(vm::thread_stack_alloc(thread, metrics_size));
    // Callers can't tell this 0 from the result of an enumeration that reported no face.
    if (record == nullptr || metrics == nullptr) {
        return 0;
    }
    const uint32_t record_address = vm::process_host_to_guest(record);
    const uint32_t metrics_address = vm::process_host_to_guest(metrics);
    int32_t result = 0;
    // Walks the font manager's face indices 0 to 4, skipping those without a name.
    for (int32_t face = 0; face < 5; ++face) {
        const char16_t* name = vm::font_get_face_name(face);
        if (name == nullptr) {
            continue;
        }
        if (filter_name != nullptr && vm::i18n_wcsicmp(filter_name, name) != 0) {
            continue;
        }
        // At most 31 bytes are converted, so the zero in the last byte survives and the strcmp
        // below stays within the array.
        char ansi[32] = {};
        uint32_t written = 0;
        if (vm::i18n_utf16_to_ansi(&written, ansi, sizeof ansi - 1, name, -1) < 0) {
            LOG_E("failed to convert face name to UTF-16\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
        ansi[sizeof ansi - 1] = '\0';
        // An empty name filters nothing. Unlike the UTF-16 filter, this comparison is
        // case-sensitive.
        if (filter_ansi != nullptr && filter_ansi[0] != '\0' && libc::strcmp(filter_ansi, ansi) != 0) {
            continue;
        }
        // Faces 0 and 3 are reported as fixed pitch and the others as variable.
        const bool fixed = face == 0 || face == 3;
        // Starts from zero, so fields not set below, such as weight and script, reach the guest as
        // 0 and not as leftover stack bytes.
        gdi_enumlogfontexa font{};
        // A nominal size, the same for each face; nothing is measured during the enumeration.
        font.base.font.height = 16;
        font.base.font.width = 8;
        font.base.font.char_set = char_set;
        font.base.font.pitch_and_family = fixed ? 1 : 2;
        libc::memcpy(font.base.font.face_name, ansi, sizeof font.base.font.face_name);
        if (kind != enum_kind::fonts) {
            libc::memcpy(font.base.full_name, ansi, sizeof ansi);
            // Seven bytes: six letters and the terminator.
            libc::memcpy(font.base.style, "Normal", 7);
        }
        gdi_newtextmetrica text{};
        text.metrics.default_char = 0x80;
        text.metrics.char_set = char_set;
        text.metrics.pitch_and_family = fixed ? 5 : 4;
        // Copied afresh for each face, because the callback may have written to the records during
        // the previous call.
        libc::memcpy(record, &font, record_size);
        libc::memcpy(metrics, &text, metrics_size);
        // The callback is a stdcall guest function of four arguments. Its result decides whether
        // the walk goes on, and the last one becomes the result of the enumeration.
        result = static_cast<int32_t>(
            vm::call_guest_stdcall(thread, callback, 4, record_address, metrics_address, TRUETYPE_FONTTYPE, lParam));
        if (result == 0) {
            break;
        }
    }
    return result;
}

// The UTF-16 form of an optional ANSI name for the enumeration filters; `*ok` false when the name is unreadable.
char16_t* filter_name_of(guest_ptr<const char> name, bool* ok)
{
    *ok = true;
    // No name means no filter, which is success. Callers must therefore look at *ok and not at the
    // returned pointer.
    if (name.is_null()) {
        return nullptr;
    }
    const char* text = guest_string(name, 4096);
    char16_t* wide = text != nullptr ? vm::i18n_ansi_to_utf16_dup(text, -1) : nullptr;
    // Reached when the name could not be read within 4096 units and also when the conversion
    // failed; both are reported as a bad parameter.
    if (wide == nullptr) {
        *ok = false;
        set_last_error(ERROR_INVALID_PARAMETER);
    }
    return wide;
}

} // namespace

// ---- Font objects ----

void font_select(uint32_t hdc, uint32_t hfont)
{
    dc_set_font(hdc, hfont);
}

// The destroy handler given to create_gdi_object. It frees the host font and then clears the
// stored pointer, so a later font_get_context on the handle gives NULL and not a dangling pointer.
// A second call finds 0 and does nothing.
void font_object_destroy(uint32_t hfont)
{
    auto* font = reinterpret_cast<vm::font_context*>(static_cast<uintptr_t>(gdi_get_host_object(hfont)));
    if (font != nullptr) {
        vm::font_destroy(font);
        gdi_set_host_object(hfont, 0);
    }
}

// Lends the host font to the caller; the GDI object keeps ownership.
vm::font_context* font_get_context(uint32_t hfont)
{
    // The host object field is an untyped integer. Without this check the pointer of some other
    // kind of object, a bitmap for one, would be cast to a font.
    if (gdi_object_type(hfont) != OBJ_FONT) {
        return nullptr;
    }
    return reinterpret_cast<vm::font_context*>(static_cast<uintptr_t>(gdi_get_host_object(hfont)));
}

// The common end of the CreateFont family. It makes the host font first, wraps it in a GDI object
// and then stores the LOGFONTW as the object's data. The width is doubled for the font manager
// without its sign, while the height keeps its own: width -8 and height -16 reach font_create as
// 16 and -16.
uint32_t create_font_object(const gdi_logfontw& request)
{
    // Both limits themselves are accepted. The range also protects the arithmetic below: the most
    // negative 32-bit width could not be negated, and an unbounded one could overflow when
    // doubled.
    if (request.height < -FONT_SIZE_LIMIT || request.height > FONT_SIZE_LIMIT || request.width < -FONT_SIZE_LIMIT ||
        request.width > FONT_SIZE_LIMIT) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A copy, because the default face name is written into it and the request may lie in guest
    // memory.
    gdi_logfontw font = request;
    if (font.face_name[0] == u'\0') {
        // If the font manager has no name for that face, the name stays empty and font_create gets
        // an empty string.
        if (const char16_t* name = vm::font_get_face_name(face_of_family(font.pitch_and_family))) {
            set_face_name(font, name);
        }
    }
    // One unit longer than the field, since a 32-unit name has no terminator of its own.
    char16_t face[33] = {};
    libc::memcpy(face, font.face_name, sizeof font.face_name);
    // The width's sign says nothing about the size.
    vm::font_context* context = vm::font_create(face, 2 * (font.width < 0 ? -font.width : font.width), font.height);
    // The caller then gets the shared stock font, not a new object, so the requested size and face
    // are not honoured.
    if (context == nullptr) {
        LOG_W("failed to create font (use system font)\n");
        return gdi32_stock_object(vm::process_get_current(), SYSTEM_FONT);
    }
    // On success the object takes over the context, and font_object_destroy releases it. On
    // failure it still belongs to this function.
    const uint32_t handle = create_gdi_object(OBJ_FONT, sizeof font, reinterpret_cast<uintptr_t>(context),
                                              font_select, font_object_destroy);
    if (handle == 0) {
        LOG_E("failed to create gdi32 font object\n");
        vm::font_destroy(context);
        return 0;
    }
    void* payload = gdi_get_object_data(handle);
    if (payload == nullptr) {
        LOG_E("failed to create font object\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The stored record has the face name filled in but keeps the width as requested, neither
    // doubled nor made positive.
    libc::memcpy(payload, &font, sizeof font);
    return handle;
}

namespace {

// The LOGFONTW of CreateFont's arguments, without a face name.
gdi_logfontw logfont_of(int32_t nHeight, int32_t nWidth, int32_t nEscapement, int32_t nOrientation, int32_t fnWeight,
                        uint32_t fdwItalic, uint32_t fdwUnderline, uint32_t fdwStrikeOut, uint32_t fdwCharSet,
                        uint32_t fdwOutputPrecision, uint32_t fdwClipPrecision, uint32_t fdwQuality,
                        uint32_t fdwPitchAndFamily)
{
    // The zeroed face name matters: if the caller adds none, create_font_object sees it as empty
    // and chooses a face from the family bits.
    gdi_logfontw font{};
    font.height = nHeight;
    font.width = nWidth;
    font.escapement = nEscapement;
    font.orientation = nOrientation;
    font.weight = fnWeight;
    // The byte-sized fields keep just the low 8 bits of their argument, so 0x100 is stored as 0.
    font.italic = static_cast<uint8_t>(fdwItalic);
    font.underline = static_cast<uint8_t>(fdwUnderline);
    font.strike_out = static_cast<uint8_t>(fdwStrikeOut);
    font.char_set = static_cast<uint8_t>(fdwCharSet);
    font.out_precision = static_cast<uint8_t>(fdwOutputPrecision);
    font.clip_precision = static_cast<uint8_t>(fdwClipPrecision);
    font.quality = static_cast<uint8_t>(fdwQuality);
    font.pitch_and_family = static_cast<uint8_t>(fdwPitchAndFamily);
    return font;
}

} // namespace

uint32_t _CreateFontW(int32_t nHeight, int32_t nWidth, int32_t nEscapement, int32_t nOrientation, int32_t fnWeight,
                      uint32_t fdwItalic, uint32_t fdwUnderline, uint32_t fdwStrikeOut, uint32_t fdwCharSet,
                      uint32_t fdwOutputPrecision, uint32_t fdwClipPrecision, uint32_t fdwQuality,
                      uint32_t fdwPitchAndFamily, guest_ptr<const char16_t> lpszFace)
{
    gdi_logfontw font = logfont_of(nHeight, nWidth, nEscapement, nOrientation, fnWeight, fdwItalic, fdwUnderline,
                                   fdwStrikeOut, fdwCharSet, fdwOutputPrecision, fdwClipPrecision, fdwQuality,
                                   fdwPitchAndFamily);
    // A NULL name is valid and leaves the choice to the family bits. A name that is given but
    // can't be read fails the call.
    if (!lpszFace.is_null()) {
        const char16_t* face = guest_wstring(lpszFace, 4096);
        if (face == nullptr) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
        set_face_name(font, face);
    }
    return create_font_object(font);
}

uint32_t _CreateFontA(int32_t nHeight, int32_t nWidth, int32_t nEscapement, int32_t nOrientation, int32_t fnWeight,
                      uint32_t fdwItalic, uint32_t fdwUnderline, uint32_t fdwStrikeOut, uint32_t fdwCharSet,
                      uint32_t fdwOutputPrecision, uint32_t fdwClipPrecision, uint32_t fdwQuality,
                      uint32_t fdwPitchAndFamily, guest_ptr<const char> lpszFace)
{
    gdi_logfontw font = logfont_of(nHeight, nWidth, nEscapement, nOrientation, fnWeight, fdwItalic, fdwUnderline,
                                   fdwStrikeOut, fdwCharSet, fdwOutputPrecision, fdwClipPrecision, fdwQuality,
                                   fdwPitchAndFamily);
    if (!lpszFace.is_null()) {
        const char* face = guest_string(lpszFace, 4096);
        if (face == nullptr) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // A failed conversion stops the emulator inside this call, so there is no error to handle
        // here.
        set_ansi_face_name(font, face);
    }
    return create_font_object(font);
}

uint32_t _CreateFontIndirectW(guest_ptr<const gdi_logfontw> lplf)
{
    const gdi_logfontw* font = lplf.get();
    if (font == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The guest's record is passed by reference and is not written to, as create_font_object works
    // on its own copy.
    return create_font_object(*font);
}

uint32_t _CreateFontIndirectA(guest_ptr<const gdi_logfonta> lplf)
{
    const gdi_logfonta* narrow = lplf.get();
    if (narrow == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    gdi_logfontw font{};
    libc::memcpy(&font, narrow, offsetof(gdi_logfonta, face_name)); // 5 words and 8 bytes alike
    // The narrow field may hold 32 bytes without a zero; the extra byte guarantees one for the
    // conversion.
    char face[33] = {};
    libc::memcpy(face, narrow->face_name, sizeof narrow->face_name);
    // Skipping the conversion leaves the zeroed name in place, which selects a face by family.
    if (face[0] != '\0') {
        set_ansi_face_name(font, face);
    }
    return create_font_object(font);
}

// ---- Enumeration ----

int32_t _EnumFontFamiliesA(uint32_t hdc, guest_ptr<const char> lpszFamily, uint32_t lpEnumFontFamProc, uint32_t lParam)
{
    (void)hdc;
    bool ok = false;
    char16_t* filter = filter_name_of(lpszFamily, &ok);
    // A missing callback is refused here, before guest code would be called at address 0. The
    // filter may already be allocated at this point, so it is released first.
    if (!ok || lpEnumFontFamProc == 0) {
        free_text(filter);
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int32_t result =
        enumerate_faces(enum_kind::families, filter, nullptr, SHIFTJIS_CHARSET, lpEnumFontFamProc, lParam);
    free_text(filter);
    return result;
}

// Filters on the ANSI bytes of the name inside the LOGFONTA, so there is no converted string to
// free. The requested character set does not narrow the search; it is repeated in the records
// handed to the callback.
int32_t _EnumFontFamiliesExA(uint32_t hdc, guest_ptr<const gdi_logfonta> lpLogfont, uint32_t lpEnumFontFamExProc,
                             uint32_t lParam, uint32_t dwFlags)
{
    (void)hdc;
    (void)dwFlags;
    const gdi_logfonta* request = lpLogfont.get();
    if (request == nullptr || lpEnumFontFamExProc == 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char face[33] = {};
    libc::memcpy(face, request->face_name, sizeof request->face_name);
    return enumerate_faces(enum_kind::families_ex, nullptr, face, request->char_set, lpEnumFontFamExProc, lParam);
}

// Differs from _EnumFontFamiliesA in the record kind: its callback gets a bare LOGFONTA and
// TEXTMETRICA.
int32_t _EnumFontsA(uint32_t hdc, guest_ptr<const char> lpFaceName, uint32_t lpFontFunc, uint32_t lParam)
{
    (void)hdc;
    bool ok = false;
    char16_t* filter = filter_name_of(lpFaceName, &ok);
    if (!ok || lpFontFunc == 0) {
        free_text(filter);
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int32_t result = enumerate_faces(enum_kind::fonts, filter, nullptr, SHIFTJIS_CHARSET, lpFontFunc, lParam);
    free_text(filter);
    return result;
}

// ---- Text output ----

namespace {

// ExtTextOutW's body over a host text of cbCount units (NULL when the guest text was unreadable).
uint32_t ext_text_out(uint32_t hdc, int32_t X, int32_t Y, uint32_t fuOptions, guest_ptr<const gdi_rect> lprc,
                      const char16_t* text, uint32_t cbCount, guest_ptr<const int32_t> lpDx)
{
    // Explicit character spacing is not supported, so a non-null array stops here whatever it
    // contains.
    if (!lpDx.is_null()) {
        const int32_t* dx = lpDx.get();
        TODO_STOP("*lpDx=%d\n", dx != nullptr ? *dx : 0);
    }
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    // Stays zero when no rectangle is given. Later steps test lprc for NULL, because a zero
    // rectangle is also a legal argument.
    gdi_rect rect{};
    if (!lprc.is_null()) {
        const gdi_rect* given = lprc.get();
        if (given == nullptr) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
        rect = *given;
    }
    // The last error was set when the text was read. The test comes after those of the DC and the
    // rectangle, so a failure of theirs can replace that error.
    if (text == nullptr) {
        return 0;
    }
    // A DC without a font fails the call, while a font without its host object below is an
    // inconsistent state and aborts.
    const uint32_t hfont = dc_get_font(hdc);
    if (hfont == 0) {
        LOG_E("failed to get gdi32 font handle\n");
        return 0;
    }
    vm::font_context* font = font_get_context(hfont);
    if (font == nullptr) {
        LOG_E("failed to get vm font handle\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    const uint32_t hbm = dc_get_bitmap(hdc);
    if (hbm == 0) {
        LOG_E("failed to get gdi32 bitmap handle\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    vm::surface_context* surface = get_bitmap_surface(hbm);
    if (surface == nullptr) {
        LOG_E("failed to get vm surface\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    int32_t width = 0;
    int32_t height = 0;
    // The extent serves twice: it shifts the reference point for alignment and it is the size of
    // the box drawn.
    if (vm::font_get_text_extent(font, text, static_cast<int32_t>(cbCount), &width, &height, 0) != 0) {
        LOG_E("failed to get text extent\n");
        vm::win32_abort(__FILE__, __LINE__);
    }

    // The reference point: X by the horizontal alignment, Y by the vertical one (the top of the text box, its
    // baseline at the font's ascent, or its bottom).
    // Computed in 64 bits; a text box whose corner lies beyond the 32-bit coordinates is not drawn.
    const uint32_t align = dc_get_text_align(hdc);
    // With X 100 and a text 31 wide, right alignment gives 69 and centring gives 85. With Y 50,
    // height 16 and descent 3, bottom alignment gives 34 and baseline gives 37.
    int64_t left = X;
    int64_t top = Y;
    // The masked value is compared as a whole, because TA_CENTER contains the bit of TA_RIGHT and
    // a plain bit test would take centred text for right-aligned.
    if ((align & 6) == TA_RIGHT) {
        left -= width;
    } else if ((align & 6) == TA_CENTER) {
        left -= width / 2;
    }
    // Here too the field is compared whole: TA_BASELINE includes the bit of TA_BOTTOM.
    if ((align & 0x18) == TA_BOTTOM) {
        top -= height;
    } else if ((align & 0x18) == TA_BASELINE) {
        top -= int64_t{vm::font_get_height(font)} - vm::font_get_descent(font);
    }

    bool transparent = false;
    const int32_t mode = dc_get_bk_mode(hdc);
    if (mode == TRANSPARENT) {
        transparent = true;
    } else if (mode != OPAQUE) {
        LOG_E("invalid bk mode: %d\n", mode);
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Clipping needs a rectangle; without one, the zeroed rect would reject each pixel.
    if ((fuOptions & ETO_CLIPPED) != 0 && lprc.is_null()) {
        TODO_STOP("ETO_CLIPPED\n");
    }
    if ((fuOptions & ~(ETO_CLIPPED | ETO_OPAQUE)) != 0) {
        TODO_STOP("options=0x%08x\n", fuOptions);
    }
    const uint32_t text_color = dc_get_text_color(hdc);
    const uint32_t bk_color = dc_get_bk_color(hdc);
    if ((fuOptions & ETO_OPAQUE) != 0) {
        if (!lprc.is_null()) {
            // The rectangle is filled; the text box is then drawn as the background mode says.
            if (rect.right > rect.left && rect.bottom > rect.top &&
                fill_surface_rect(hdc, bk_color, surface, rect.left, rect.top, int64_t{rect.right} - rect.left,
                                  int64_t{rect.bottom} - rect.top) != 0) {
                LOG_E("failed to draw text\n");
                vm::win32_abort(__FILE__, __LINE__);
            }
        } else {
            // ETO_OPAQUE without a rectangle fills the text's own box, even if the DC's background
            // mode is TRANSPARENT.
            transparent = false;
        }
    }
    // This comes after the opaque fill on purpose: a call with an empty text and a rectangle still
    // paints the rectangle. The casts detect a corner that does not survive the conversion to 32
    // bits.
    if (width <= 0 || height <= 0 || left != static_cast<int32_t>(left) || top != static_cast<int32_t>(top)) {
        return 1; // nothing to draw
    }
    X = static_cast<int32_t>(left);
    Y = static_cast<int32_t>(top);

    // Colours carry red in the low byte, so 0x00FF8040 is red 0x40, green 0x80 and blue 0xFF. They
    // are stored in the font context, which DCs sharing the font have in common, and so must be
    // set before each draw.
    vm::font_set_color(font, text_color & 0xFF, (text_color >> 8) & 0xFF, (text_color >> 16) & 0xFF);
    vm::font_set_background(font, transparent ? 1 : 0, bk_color & 0xFF, (bk_color >> 8) & 0xFF,
                            (bk_color >> 16) & 0xFF);
    vm::surface_origin origin{};
    dc_get_origin(hdc, &origin.x, &origin.y);
    rect_clip clipped{};
    // Writes the DC's clip context straight into the rect_clip, where rect_clip_test will look for
    // it if it is installed below.
    vm::surface_clip_fn clip = dc_get_clip_fn(hdc, &clipped.dc_context);
    void* clip_context = clipped.dc_context;
    if ((fuOptions & ETO_CLIPPED) != 0) {
        clipped.rect = rect;
        clipped.dc_clip = clip;
        clip = rect_clip_test;
        // Points to a local, so the drawing has to finish before this function returns.
        clip_context = &clipped;
    }
    // The text is rendered into a scratch surface of its box first: a box no surface can hold is refused, and so is
    // one whose scratch surface cannot be had (the font manager logs why).
    if (int64_t{width} * height * 4 > TEXT_BOX_LIMIT ||
        vm::font_draw_text(font, text, static_cast<int32_t>(cbCount), surface, X, Y, width, height, &origin, clip,
                           clip_context) != 0) {
        // The size test counts 4 bytes for each pixel: a box of 32768 by 16384 needs 0x80000000
        // bytes, one more than the limit, and ends here without a draw.
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return 1;
}

} // namespace

uint32_t _ExtTextOutW(uint32_t hdc, int32_t X, int32_t Y, uint32_t fuOptions, guest_ptr<const gdi_rect> lprc,
                      guest_ptr<const char16_t> lpString, uint32_t cbCount, guest_ptr<const int32_t> lpDx)
{
    // Passes NULL on when the text can't be read, leaving ext_text_out to check the DC and
    // rectangle before it gives up.
    return ext_text_out(hdc, X, Y, fuOptions, lprc, read_text(lpString, cbCount), cbCount, lpDx);
}

uint32_t _ExtTextOutA(uint32_t hdc, int32_t X, int32_t Y, uint32_t fuOptions, guest_ptr<const gdi_rect> lprc,
                      guest_ptr<const char> lpString, uint32_t cbCount, guest_ptr<const int32_t> lpDx)
{
    char16_t* wide = ansi_text_to_utf16(lpString, cbCount);
    if (wide == nullptr) {
        return 0;
    }
    // The length is taken from the converted text, as cbCount is in bytes: two double-byte
    // characters are 4 bytes but 2 units.
    const uint32_t result = ext_text_out(hdc, X, Y, fuOptions, lprc, wide, vm::i18n_wcslen(wide), lpDx);
    free_text(wide);
    return result;
}

uint32_t _TextOutW(uint32_t hdc, int32_t nXStart, int32_t nYStart, guest_ptr<const char16_t> lpString,
                   int32_t cchString)
{
    // Must come before the cast below, which would turn -1 into 0xFFFFFFFF.
    if (cchString < 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With no options and no rectangle, the background mode alone decides whether the text box is
    // filled.
    return _ExtTextOutW(hdc, nXStart, nYStart, 0, guest_ptr<const gdi_rect>(), lpString,
                        static_cast<uint32_t>(cchString), guest_ptr<const int32_t>());
}

uint32_t _TextOutA(uint32_t hdc, int32_t nXStart, int32_t nYStart, guest_ptr<const char> lpString, int32_t cchString)
{
    if (cchString < 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return _ExtTextOutA(hdc, nXStart, nYStart, 0, guest_ptr<const gdi_rect>(), lpString,
                        static_cast<uint32_t>(cchString), guest_ptr<const int32_t>());
}

// ---- Measuring ----

namespace {

// GetTextExtentPoint32W's body over a host text (NULL when the guest text was unreadable).
uint32_t text_extent(uint32_t hdc, const char16_t* text, int32_t c, guest_ptr<gdi_size> lpSize)
{
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    gdi_size* size = lpSize.get();
    // Tested before the font is looked up, so a bad argument returns an error and does not reach
    // the aborts in dc_font_context.
    if (text == nullptr || size == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    vm::font_context* font = dc_font_context(hdc);
    int32_t width = 0;
    int32_t height = 0;
    // A count of 0 gets this far with an empty text and is measured like the rest.
    if (vm::font_get_text_extent(font, text, c, &width, &height, 0) != 0) {
        LOG_E("failed to get text extent\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    *size = gdi_size{width, height};
    return 1;
}

} // namespace

uint32_t _GetTextExtentPoint32W(uint32_t hdc, guest_ptr<const char16_t> lpString, int32_t c,
                                guest_ptr<gdi_size> lpSize)
{
    // A negative count becomes a NULL text, which text_extent reports as a bad parameter once the
    // DC has been checked.
    return text_extent(hdc, c >= 0 ? read_text(lpString, static_cast<uint32_t>(c)) : nullptr, c, lpSize);
}

uint32_t _GetTextExtentPoint32A(uint32_t hdc, guest_ptr<const char> lpString, int32_t c, guest_ptr<gdi_size> lpSize)
{
    if (c < 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char16_t* wide = ansi_text_to_utf16(lpString, static_cast<uint32_t>(c));
    if (wide == nullptr) {
        return 0;
    }
    // Measures the converted units, since c counts bytes and would be too large for double-byte
    // text.
    const uint32_t result = text_extent(hdc, wide, static_cast<int32_t>(vm::i18n_wcslen(wide)), lpSize);
    free_text(wide);
    return result;
}

// Forwards unchanged, so the older function gives the same extents as the newer one.
uint32_t _GetTextExtentPointA(uint32_t hdc, guest_ptr<const char> lpString, int32_t c, guest_ptr<gdi_size> lpSize)
{
    return _GetTextExtentPoint32A(hdc, lpString, c, lpSize);
}

uint32_t _GetTextMetricsA(uint32_t hdc, guest_ptr<gdi_textmetrica> lptm)
{
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    gdi_textmetrica* out = lptm.get();
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    vm::font_context* font = dc_font_context(hdc);
    gdi_textmetrica metrics{};
    metrics.height = vm::font_get_height(font);
    metrics.descent = vm::font_get_descent(font);
    // Height is ascent plus descent: a font 16 high with descent 3 has ascent 13.
    metrics.ascent = metrics.height - metrics.descent;
    // The average is reported as the widest advance, so a guest that sizes a field from it gets
    // room enough rather than too little.
    metrics.ave_char_width = font_widest_advance(font);
    metrics.max_char_width = metrics.ave_char_width;
    metrics.weight = 400;
    metrics.digitized_aspect_x = _GetDeviceCaps(hdc, LOGPIXELSX);
    metrics.digitized_aspect_y = _GetDeviceCaps(hdc, LOGPIXELSY);
    metrics.first_char = 0x1E;
    metrics.last_char = 0xFF;
    metrics.default_char = 0xA5;
    metrics.break_char = 0x20;
    metrics.pitch_and_family = 0x04;
    metrics.char_set = 1;
    libc::memcpy(out, &metrics, TEXTMETRICA_USED); // the padding is not the font's
    return 1;
}

// ---- Glyphs ----

uint32_t _GetGlyphOutlineW(uint32_t hdc, uint32_t uChar, uint32_t uFormat, guest_ptr<gdi_glyphmetrics> lpgm,
                           uint32_t cbBuffer, guest_ptr<void> lpvBuffer, guest_ptr<const gdi_mat2> lpmat2)
{
    if (dc_checked_record(hdc) == nullptr) {
        return GDI_ERROR;
    }
    // The metrics pointer is optional. NULL skips that output, while an address that can't be
    // written fails the call.
    gdi_glyphmetrics* metrics_out = nullptr;
    if (!lpgm.is_null() && (metrics_out = lpgm.get()) == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return GDI_ERROR;
    }
    // No matrix means no scaling.
    const gdi_mat2* matrix = nullptr;
    if (!lpmat2.is_null() && (matrix = lpmat2.get()) == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return GDI_ERROR;
    }
    vm::font_context* font = dc_font_context(hdc);
    int32_t width = vm::font_get_max_width(font);
    int32_t height = vm::font_get_height(font);
    if (matrix != nullptr) {
        // Converts 16.16 fixed point: value 1 with fract 0x8000 is 1.5.
        auto value = [](gdi_fixed f) { return static_cast<double>(f.value) + static_cast<double>(f.fract) / 65536.0; };
        const double m11 = value(matrix->m11);
        const double m12 = value(matrix->m12);
        const double m21 = value(matrix->m21);
        const double m22 = value(matrix->m22);
        // Accepts positive scaling along the axes alone; rotation, shear and mirroring stop.
        if (m11 <= 0 || m12 != 0 || m21 != 0 || m22 <= 0) {
            TODO_STOP("matrix={{%f, %f}, {%f, %f}}\n", m11, m12, m21, m22);
        }
        // Fractions are cut off, so a width of 15 scaled by 1.5 becomes 22.
        width = static_cast<int32_t>(width * m11);
        height = static_cast<int32_t>(height * m22);
    }
    int32_t bits = 0;
    switch (uFormat) {
    case GGO_METRICS:
        // Dropping the buffer keeps the copy below from running. bits stays 0 as well, which makes
        // the row size and the returned size 0.
        cbBuffer = 0;
        lpvBuffer = guest_ptr<void>();
        break;
    case GGO_BITMAP:
        bits = 1;
        break;
    case GGO_GRAY2_BITMAP:
    case GGO_GRAY4_BITMAP:
    case GGO_GRAY8_BITMAP:
        // The grey formats use one byte for each pixel.
        bits = 8;
        break;
    default:
        TODO_STOP("uFormat=%u\n", uFormat);
    }
    // The last argument is 1 for GGO_BITMAP, whose rows are copied below as packed bits; the other
    // formats need a byte of coverage for each pixel.
    vm::font_glyph glyph = vm::font_load_glyph(font, uChar, width, height, uFormat == GGO_BITMAP ? 1 : 0);
    if (glyph == nullptr) {
        LOG_E("failed to load glyph (code=0x%04x)\n", uChar);
        vm::win32_abort(__FILE__, __LINE__);
    }
    const int32_t glyph_width = vm::font_glyph_width(glyph);
    const int32_t glyph_rows = vm::font_glyph_rows(glyph);
    gdi_glyphmetrics metrics{};
    // The reported box is at least 3 wide and 1 high, so a blank glyph such as a space still has a
    // size above 0 in the bitmap formats.
    metrics.black_box_x = static_cast<uint32_t>(glyph_width < 3 ? 3 : glyph_width);
    metrics.black_box_y = static_cast<uint32_t>(glyph_rows < 1 ? 1 : glyph_rows);
    metrics.origin_x = vm::font_glyph_left(glyph);
    metrics.origin_y = vm::font_glyph_top(glyph);
    metrics.cell_inc_x = static_cast<int16_t>(vm::font_glyph_advance_x(glyph));
    metrics.cell_inc_y = static_cast<int16_t>(vm::font_glyph_advance_y(glyph));
    // Rows are padded to 4 bytes. Nine pixels take 4 bytes at 1 bit, as (9 + 31) >> 3 is 5 and
    // rounds down to 4, and 12 bytes at 8 bits.
    const uint32_t row_size = ((static_cast<uint32_t>(bits) * metrics.black_box_x + 31) >> 3) & ~3u;
    const uint32_t size = metrics.black_box_y * row_size;
    if (metrics_out != nullptr) {
        *metrics_out = metrics;
    }
    // A NULL or too small buffer is no error: the copy is skipped and the needed size is returned,
    // which lets the guest ask first and allocate afterwards.
    if (!lpvBuffer.is_null() && cbBuffer >= size && size > 0) {
        auto* out = static_cast<uint8_t*>(lpvBuffer.get(cbBuffer));
        if (out == nullptr) {
            // The glyph must be freed on this early return too.
            vm::font_free_glyph(glyph);
            set_last_error(ERROR_INVALID_PARAMETER);
            return GDI_ERROR;
        }
        if (uFormat == GGO_GRAY2_BITMAP) {
            TODO_STOP("uFormat=%u\n", uFormat);
        }
        // Clears the row padding and the columns or rows added by the minimum box, which the loop
        // below does not write.
        libc::memset(out, 0, cbBuffer);
        const uint8_t* source = vm::font_glyph_buffer(glyph);
        const int32_t pitch = vm::font_glyph_pitch(glyph);
        // Runs over the glyph's real rows, not the enlarged box, and not at all if the glyph has
        // no pixels.
        for (int32_t row = 0; source != nullptr && row < glyph_rows; ++row) {
            // The product is signed, so a negative pitch steps backwards through the source.
            const uint8_t* line = source + static_cast<intptr_t>(row) * pitch;
            uint8_t* target = out + static_cast<size_t>(row) * row_size;
            if (uFormat == GGO_BITMAP) {
                // Copies just the bytes that hold pixels: 9 pixels need 2 of the 4 bytes in the
                // row.
                libc::memcpy(target, line, static_cast<size_t>((glyph_width + 7) / 8));
                continue;
            }
            for (int32_t x = 0; x < glyph_width; ++x) {
                const uint8_t coverage = line[x];
                // GGO_GRAY4_BITMAP has levels 0 to 16 and GGO_GRAY8_BITMAP 0 to 64. The shift
                // alone would end at 15 and 63, so full coverage is raised to the top level; 254
                // still gives 15 and 63.
                target[x] = uFormat == GGO_GRAY4_BITMAP ? (coverage == 255 ? 16 : coverage >> 4)
                                                        : (coverage == 255 ? 64 : coverage >> 2);
            }
        }
    }
    vm::font_free_glyph(glyph);
    return size;
}

uint32_t _GetGlyphOutlineA(uint32_t hdc, uint32_t uChar, uint32_t uFormat, guest_ptr<gdi_glyphmetrics> lpgm,
                           uint32_t cbBuffer, guest_ptr<void> lpvBuffer, guest_ptr<const gdi_mat2> lpmat2)
{
    char bytes[2];
    uint32_t length = 1;
    // A value of 256 or more is a double-byte character with the lead byte high: 0x82A0 becomes
    // the bytes 0x82, 0xA0.
    if (uChar < 256) {
        bytes[0] = static_cast<char>(uChar);
    } else {
        bytes[0] = static_cast<char>(uChar >> 8);
        bytes[1] = static_cast<char>(uChar);
        length = 2;
    }
    char16_t wide[2] = {};
    uint32_t units = 0;
    // A code with no conversion is drawn as a space, so the guest gets a blank glyph and not an
    // error.
    if (vm::i18n_ansi_char_to_utf16(&units, wide, 2, bytes, length) <= 0 || units == 0) {
        LOG_W("failed to get UTF-16 character code (uChar=0x%04x)\n", uChar);
        wide[0] = u' ';
    }
    return _GetGlyphOutlineW(hdc, wide[0], uFormat, lpgm, cbBuffer, lpvBuffer, lpmat2);
}

// ---- Stubs ----

uint32_t _EnableEUDC(uint32_t fEnableEUDC)
{
    // Reports success without changing anything.
    LOG_W("%s: [STUB] return TRUE (fEnableEUDC=%d)\n", "_EnableEUDC", static_cast<int32_t>(fEnableEUDC));
    return 1;
}

uint32_t _SetMapperFlags(uint32_t hdc, uint32_t dwFlag)
{
    LOG_W("%s: [STUB] return 0 (hdc=0x%08x, dwFlag=0x%08x)\n", "_SetMapperFlags", hdc, dwFlag);
    return 0;
}

int32_t _SetTextCharacterExtra(uint32_t hdc, int32_t nCharExtra)
{
    LOG_W("%s: [STUB] return 0 (hdc=0x%08x, nCharExtra=0x%08x)\n", "_SetTextCharacterExtra", hdc,
          static_cast<uint32_t>(nCharExtra));
    // The function returns the previous spacing, and 0 fits because no extra spacing is ever
    // stored here.
    return 0;
}

namespace {

// Shared by the two metafile openers. The zero handle tells the guest that the file could not be
// opened.
uint32_t metafile_stub(const char* name, guest_ptr<const char16_t> file)
{
    // A missing or unreadable name is logged as an empty string, since %S needs a valid pointer.
    const char16_t* text = file.is_null() ? nullptr : guest_wstring(file, 4096);
    LOG_W("%s: [STUB] return NULL (lpName=\"%S\")\n", name, text != nullptr ? text : u"");
    return 0;
}

} // namespace

uint32_t _GetEnhMetaFileW(guest_ptr<const char16_t> lpszMetaFile)
{
    return metafile_stub("_GetEnhMetaFileW", lpszMetaFile);
}

uint32_t _GetMetaFileW(guest_ptr<const char16_t> lpszMetaFile)
{
    return metafile_stub("_GetMetaFileW", lpszMetaFile);
}

} // namespace ruk::dll::gdi32
