// The font manager. Five faces are shared by every font context; FreeType's per-face size
// and glyph slot are shared state, so every FreeType step runs under one font-wide lock.
// The lock is never held while a destination surface is locked (that may be the display
// lock), only while measuring and rendering into the private temporary surface.
#include "devices/font/font.h"

#include "devices/draw/draw.h"
#include "devices/font/font_internal.h"
#include "devices/surface/surface.h"
#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/host/host_beneath.h"
#include "vm/fs/zipfile/zip_extract.h"
#include "vm/i18n.h"
#include "platform/log.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <mutex>
#include <unordered_map>
#include <vector>

namespace ruk::vm {

struct font_face {
    int32_t index;
    FT_Face face;
    char16_t* name;
};

namespace {

constexpr int FACE_COUNT = 5;
constexpr size_t PATH_SIZE = 1024;
constexpr int LINE_SIZE = 1024;

const char* const face_keys[FACE_COUNT] = {"sans_m", "sans_p", "sans_ui", "serif_m", "serif_p"};
const char* const face_files[FACE_COUNT] = {"_fonts/sans_m.ttf", "_fonts/sans_p.ttf", "_fonts/sans_ui.ttf",
                                            "_fonts/serif_m.ttf", "_fonts/serif_p.ttf"};
const char* const alias_file = "_fonts/alias.txt";

font_face faces[FACE_COUNT];
FT_Library library;
std::recursive_mutex font_lock;

void close_faces()
{
    for (int i = 0; i < FACE_COUNT; ++i) {
        if (faces[i].face != nullptr) {
            FT_Done_Face(faces[i].face);
        }
        libc::free(faces[i].name);
        faces[i] = {i, nullptr, nullptr};
    }
}

// A UTF-8 face name as a new UTF-16 string (host memory), or none. Malformed bytes become
// U+FFFD; characters beyond the BMP become surrogate pairs.
char16_t* utf16_name(const char* text)
{
    size_t length = libc::strlen(text);
    auto* name = static_cast<char16_t*>(libc::malloc((2 * length + 1) * sizeof(char16_t)));
    if (name == nullptr) {
        return nullptr;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = p + length;
    size_t out = 0;
    while (p < end) {
        uint32_t c = *p++;
        int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : c < 0x80 ? 0 : -1;
        if (extra > 0) {
            c &= 0x3F >> extra;
            for (int i = 0; i < extra; ++i) {
                if (p >= end || (*p & 0xC0) != 0x80) {
                    extra = -1;
                    break;
                }
                c = (c << 6) | (*p++ & 0x3F);
            }
        }
        if (extra < 0 || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
            c = 0xFFFD;
        }
        if (c >= 0x10000) {
            name[out++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            name[out++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            name[out++] = static_cast<char16_t>(c);
        }
    }
    name[out] = 0;
    return name;
}

// Splits one alias.txt line into its face index and name; -1 for a line to skip.
int parse_alias_line(char* line, const char** name)
{
    char* equals = libc::strchr(line, '=');
    if (equals == nullptr) {
        return -1;
    }
    *equals = '\0';
    int index = -1;
    for (int i = 0; i < FACE_COUNT; ++i) {
        if (libc::strcmp(line, face_keys[i]) == 0) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return -1;
    }
    char* value = equals + 1;
    char* end = libc::strchr(value, '\r');
    if (end == nullptr) {
        end = libc::strchr(value, '\n');
    }
    if (end != nullptr) {
        *end = '\0';
    }
    *name = value;
    return index;
}

bool open_face(int index, const char* path)
{
    if (faces[index].face != nullptr) {
        FT_Done_Face(faces[index].face);
        faces[index].face = nullptr;
    }
    return FT_New_Face(library, path, 0, &faces[index].face) == 0;
}

void set_name(int index, const char* name)
{
    libc::free(faces[index].name);
    faces[index].name = utf16_name(name);
}

// Reads alias.txt from an open stream; for each face key, names the face and opens its
// file below the folder, calling retry(index) when the file does not open.
template <typename Retry> void read_aliases(FILE* stream, const char* folder, Retry&& retry,
                                            bool own_folder = false)
{
    char line[LINE_SIZE];
    while (libc::fgets(line, LINE_SIZE, stream) != nullptr) {
        const char* name = nullptr;
        int index = parse_alias_line(line, &name);
        if (index < 0) {
            continue;
        }
        set_name(index, name);
        char path[PATH_SIZE];
        libc::snprintf(path, sizeof path, "%s/%s", folder, face_files[index]);
        if (own_folder && host_beneath_check(folder, path) != 0) {
            LOG_E("\"%s\" leads out of its folder: refused\n", path);
            continue;
        }
        if (!open_face(index, path)) {
            retry(index, path);
        }
    }
}

FT_Error request_size(const font_context* font)
{
    FT_Size_RequestRec request = {};
    request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    request.width = static_cast<FT_Long>(font->width) * 64;
    request.height = static_cast<FT_Long>(font->height) * 64;
    return FT_Request_Size(font->face->face, &request);
}

// Loads the glyph of one character into the face's slot with FT_Get_Glyph as a check;
// the glyph copy is returned for the caller to free.
FT_Glyph load_character(FT_Face face, char16_t character)
{
    FT_UInt index = FT_Get_Char_Index(face, character);
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP) != 0) {
        return nullptr;
    }
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(face->glyph, &glyph) != 0) {
        return nullptr;
    }
    return glyph;
}

// What measuring and drawing need of one character of one face at one size, kept so that a text drawn again (the
// usual case: labels, scores, dialog text) neither loads nor renders its glyphs anew. The advances are the ones the
// loaded glyph gives; each render mode keeps its own bitmap rows (pitch bytes apart). Guarded by the font lock.
struct cached_glyph {
    bool loaded = false;
    int32_t advance = 0;  // advance.x >> 6
    int32_t vertical = 0; // metrics.vertAdvance >> 6
    struct image {
        bool made = false;
        bool failed = false;
        int32_t left = 0;
        int32_t top = 0;
        uint32_t rows = 0;
        int32_t pitch = 0;
        std::vector<uint8_t> bits;
    } images[2]; // [0] gray (light hinting), [1] monochrome
};

// The key: face index, pixel width and height of the request, character.
struct glyph_key {
    int32_t face;
    int32_t width;
    int32_t height;
    char16_t character;
    bool operator==(const glyph_key&) const = default;
};
struct glyph_key_hash {
    size_t operator()(const glyph_key& k) const
    {
        uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(k.width)) << 32) ^
                     static_cast<uint32_t>(k.height) ^ (static_cast<uint64_t>(k.character) << 40) ^
                     (static_cast<uint64_t>(k.face) << 58);
        return std::hash<uint64_t>{}(h);
    }
};

// Beyond this many characters the cache starts afresh (a few hundred kilobytes at most).
constexpr size_t GLYPH_CACHE_LIMIT = 4096;
std::unordered_map<glyph_key, cached_glyph, glyph_key_hash> glyph_cache;

// The cached character at the font's size, loading it when it is new. The size must have been requested.
cached_glyph& cached_character(const font_context* font, char16_t character)
{
    const glyph_key key{font->face->index, font->width, font->height, character};
    auto found = glyph_cache.find(key);
    if (found != glyph_cache.end()) {
        return found->second;
    }
    if (glyph_cache.size() >= GLYPH_CACHE_LIMIT) {
        glyph_cache.clear();
    }
    cached_glyph& entry = glyph_cache[key];
    FT_Face face = font->face->face;
    if (FT_Glyph glyph = load_character(face, character)) {
        entry.loaded = true;
        entry.advance = static_cast<int32_t>(face->glyph->advance.x >> 6);
        entry.vertical = static_cast<int32_t>(face->glyph->metrics.vertAdvance >> 6);
        FT_Done_Glyph(glyph);
    }
    return entry;
}

// The bitmap of the cached character (`entry`, from cached_character) in a render mode, rendering it once. NULL
// when the glyph does not load or render.
const cached_glyph::image* cached_image(const font_context* font, cached_glyph& entry, char16_t character, bool mono)
{
    cached_glyph::image& image = entry.images[mono ? 1 : 0];
    if (!entry.loaded || image.failed) {
        return nullptr;
    }
    if (image.made) {
        return &image;
    }
    FT_Face face = font->face->face;
    FT_Glyph glyph = load_character(face, character);
    if (glyph == nullptr) {
        image.failed = true;
        return nullptr;
    }
    FT_GlyphSlot slot = face->glyph;
    if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_LIGHT) != 0) {
        FT_Done_Glyph(glyph);
        image.failed = true;
        return nullptr;
    }
    const FT_Bitmap& bitmap = slot->bitmap;
    image.pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
    image.rows = bitmap.rows;
    image.left = slot->bitmap_left;
    image.top = slot->bitmap_top;
    image.bits.assign(bitmap.buffer, bitmap.buffer + static_cast<size_t>(image.pitch) * bitmap.rows);
    image.made = true;
    FT_Done_Glyph(glyph);
    return &image;
}

int measure(font_context* font, const char16_t* text, int32_t length, int32_t* width, int32_t* height, bool wrap)
{
    if (request_size(font) != 0) {
        LOG_E("failed to call FT_Request_Size(w=%d, h=%d)\n", font->width, font->height);
        return -1;
    }
    FT_Face face = font->face->face;
    // Text is drawn with its baseline at the face's ascent, so a character's box reaches at least the face's
    // descent below that line: the vertical advance alone (often the EM size) would cut descenders off.
    const int64_t ppem = face->size->metrics.y_ppem;
    const int32_t below_baseline = static_cast<int32_t>((-static_cast<int64_t>(face->descender) * ppem +
                                                         face->units_per_EM - 1) /
                                                        face->units_per_EM);
    const int32_t box_height =
        static_cast<int32_t>(static_cast<int64_t>(face->ascender) * ppem / face->units_per_EM) + below_baseline;
    int32_t limit = *width;
    int32_t max_width = 0;
    int32_t total_height = 0;
    int32_t line_width = 0;
    int32_t line_height = 0;
    int32_t line_count = 0;
    int32_t i = 0;
    while (i < length) {
        int32_t advance = 0;
        int32_t vertical = 0;
        const cached_glyph& glyph = cached_character(font, text[i]);
        if (glyph.loaded) {
            advance = glyph.advance;
            vertical = glyph.vertical < box_height ? box_height : glyph.vertical;
        }
        ++i;
        if (!wrap) {
            max_width += advance;
            total_height = vertical > total_height ? vertical : total_height;
            continue;
        }
        int32_t previous_height = line_height;
        line_width += advance;
        line_height = vertical > line_height ? vertical : line_height;
        ++line_count;
        bool next_breaks = i < length && (text[i] == u'\r' || text[i] == u'\n');
        if (line_width < limit && !next_breaks) {
            continue;
        }
        if (line_width > limit && line_count > 1) {
            // The character that overflowed starts the next line.
            line_width -= advance;
            line_height = previous_height;
            --i;
        }
        max_width = line_width > max_width ? line_width : max_width;
        total_height += line_height;
        if (i < length && text[i] == u'\r') {
            ++i;
        }
        if (i < length && text[i] == u'\n') {
            ++i;
        }
        line_width = 0;
        line_height = 0;
        line_count = 0;
    }
    if (wrap && line_count > 0) {
        max_width = line_width > max_width ? line_width : max_width;
        total_height += line_height;
    }
    *width = max_width;
    *height = total_height;
    return 0;
}

// Renders the text into the temporary surface (cleared, w x h) at the baseline.
void render_text(font_context* font, const char16_t* text, int32_t length, surface_context* target, bool mono)
{
    FT_Face face = font->face->face;
    int32_t w = target->width;
    int32_t h = target->height;
    int32_t baseline =
        static_cast<int32_t>(static_cast<int64_t>(face->ascender) * face->size->metrics.y_ppem / face->units_per_EM);
    const uint8_t* color = font->text_color;
    int32_t pen = 0;
    for (int32_t n = 0; n < length; ++n) {
        cached_glyph& glyph = cached_character(font, text[n]);
        const cached_glyph::image* image = cached_image(font, glyph, text[n], mono);
        if (image == nullptr) {
            continue;
        }
        const int32_t pitch = image->pitch;
        for (uint32_t r = 0; r < image->rows; ++r) {
            int32_t ty = baseline - image->top + static_cast<int32_t>(r);
            if (ty < 0) {
                continue;
            }
            if (ty >= h) {
                break;
            }
            const uint8_t* source = image->bits.data() + static_cast<intptr_t>(r) * pitch;
            uint8_t* row = target->pixels + static_cast<intptr_t>(ty) * target->pitch;
            for (int32_t byte = 0; byte < pitch; ++byte) {
                if (mono) {
                    for (int32_t bit = 0; bit < 8; ++bit) {
                        int32_t tx = pen + image->left + byte * 8 + bit;
                        if ((source[byte] & (0x80 >> bit)) != 0 && tx >= 0 && tx < w) {
                            row[tx >> 3] = static_cast<uint8_t>(row[tx >> 3] | (0x80 >> (tx & 7)));
                        }
                    }
                } else {
                    int32_t tx = pen + image->left + byte;
                    if (tx >= 0 && tx < w) {
                        uint8_t* pixel = row + 4 * tx;
                        pixel[0] = color[2];
                        pixel[1] = color[1];
                        pixel[2] = color[0];
                        pixel[3] = source[byte];
                    }
                }
            }
        }
        pen += glyph.advance;
    }
}

} // namespace

namespace font {

int load_faces(const char* folder, bool own_folder)
{
    char path[PATH_SIZE];
    libc::snprintf(path, sizeof path, "%s/%s", folder, alias_file);
    FILE* stream = own_folder ? host_beneath_fopen(folder, path, "r") : libc::fopen(path, "r");
    if (stream == nullptr) {
        LOG_E("libc::fopen(\"%s\") failed.\n", path);
        return -1;
    }
    read_aliases(
        stream, folder, [](int, const char* face_path) { LOG_W("FT_New_Face(\"%s\") failed.\n", face_path); },
        own_folder);
    libc::fclose(stream);
    return 0;
}

int load_faces_from_package(const char* cache_folder, const char* base_folder)
{
    char path[PATH_SIZE];
    libc::snprintf(path, sizeof path, "%s/_fonts", cache_folder);
    libc::mkdir(path, 0755);
    libc::snprintf(path, sizeof path, "%s/%s", cache_folder, alias_file);
    FILE* stream = libc::fopen(path, "r");
    if (stream == nullptr) {
        if (extract_file(cache_folder, base_folder, alias_file) == 0) {
            stream = libc::fopen(path, "r");
        }
        if (stream == nullptr) {
            LOG_E("libc::fopen(\"%s\") failed.\n", path);
            return -1;
        }
    }
    read_aliases(stream, cache_folder, [&](int index, const char* face_path) {
        if (extract_file(cache_folder, base_folder, face_files[index]) != 0) {
            return;
        }
        if (!open_face(index, face_path)) {
            LOG_W("FT_New_Face(\"%s\") failed.\n", face_path);
        }
    });
    libc::fclose(stream);
    return 0;
}

int extract_file(const char* cache_folder, const char* base_folder, const char* name)
{
    char path[PATH_SIZE];
    libc::snprintf(path, sizeof path, "%s/%s", cache_folder, name);
    return zip_extract_entry(base_folder, name, path);
}

void reset()
{
    std::lock_guard<std::recursive_mutex> guard(font_lock);
    glyph_cache.clear();
    close_faces();
    if (library != nullptr) {
        FT_Done_FreeType(library);
        library = nullptr;
    }
}

} // namespace font

int font::start()
{
    reset();
    if (FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        LOG_E("failed to initialize freetype\n");
        return -1;
    }
    return 0;
}

int font_init()
{
    if (font::start() != 0) {
        return -1;
    }
    const char* cache = platform::platform_get_cache_path();
    const char* base = platform::platform_get_base_path();
    const char* root = platform::platform_get_root_path();
    int loaded = -1;
    if (cache != nullptr && base != nullptr) {
        // The cache holds what was extracted from the package; a face file missing there
        // (an interrupted extraction) is extracted again rather than left missing.
        char path[PATH_SIZE];
        libc::snprintf(path, sizeof path, "%s/%s", cache, alias_file);
        if (libc::access(path, 0) == 0) {
            loaded = font::load_faces_from_package(cache, base);
        }
    }
    if (loaded != 0 && base != nullptr) {
        char path[PATH_SIZE];
        libc::snprintf(path, sizeof path, "%s/%s", base, alias_file);
        if (libc::access(path, 0) == 0) {
            loaded = font::load_faces(base, true);
        }
    }
    if (loaded != 0 && root != nullptr) {
        char path[PATH_SIZE];
        libc::snprintf(path, sizeof path, "%s/%s", root, alias_file);
        if (libc::access(path, 0) == 0) {
            loaded = font::load_faces(root);
        }
    }
    if (loaded != 0 && cache != nullptr && base != nullptr) {
        loaded = font::load_faces_from_package(cache, base);
    }
    if (loaded != 0) {
        LOG_E("failed to load font files\n");
        return -1;
    }
    for (int i = 0; i < FACE_COUNT; ++i) {
        if (faces[i].face == nullptr) {
            if (i == 0) {
                LOG_E("Sans-serif(mono) font must be specified.\n");
                return -1;
            }
            continue;
        }
        if (FT_Select_Charmap(faces[i].face, FT_ENCODING_UNICODE) != 0) {
            LOG_E("FT_Select_Charmap(FT_ENCODING_UNICODE) failed. (i=%d)\n", i);
            return -1;
        }
    }
    return 0;
}

font_context* font_create(const char16_t* face_name, int32_t width, int32_t height)
{
    // Host memory: the record points at a face, so it never lies where guest code could
    // rewrite it. gdi32 keeps the record's host address, never a guest one.
    auto* font = static_cast<font_context*>(libc::calloc(1, sizeof(font_context)));
    if (font == nullptr) {
        LOG_E("failed to allocate font context\n");
        return nullptr;
    }
    font_face* chosen = nullptr;
    for (int i = 0; i < FACE_COUNT && face_name != nullptr; ++i) {
        if (faces[i].name != nullptr && faces[i].face != nullptr && i18n_wcsicmp(faces[i].name, face_name) == 0) {
            chosen = &faces[i];
            break;
        }
    }
    if (chosen == nullptr) {
        LOG_E("failed to find font face \"%S\"\n", face_name != nullptr ? face_name : u"");
        chosen = &faces[0];
    }
    font->face = chosen;
    font->width = width;
    font->height = height < 0 ? -height : height;
    return font;
}

void font_destroy(font_context* font)
{
    libc::free(font);
}

void font_set_color(font_context* font, uint8_t r, uint8_t g, uint8_t b)
{
    font->text_color[0] = r;
    font->text_color[1] = g;
    font->text_color[2] = b;
    font->text_color[3] = 0xFF;
}

void font_set_background(font_context* font, uint8_t transparent, uint8_t r, uint8_t g, uint8_t b)
{
    font->background_color[0] = r;
    font->background_color[1] = g;
    font->background_color[2] = b;
    font->background_color[3] = transparent ? 0 : 0xFF;
}

const char16_t* font_get_face_name(int32_t index)
{
    return index >= 0 && index < FACE_COUNT ? faces[index].name : nullptr;
}

int font_get_text_extent(font_context* font, const char16_t* text, int32_t length, int32_t* width, int32_t* height,
                         uint8_t wrap)
{
    std::lock_guard<std::recursive_mutex> guard(font_lock);
    return measure(font, text, length, width, height, wrap != 0);
}

int font_draw_text(font_context* font, const char16_t* text, int32_t length, surface_context* destination, int32_t x,
                   int32_t y, int32_t width, int32_t height, const surface_origin* origin, surface_clip_fn clip,
                   void* clip_context)
{
    bool mono = destination->format >= SURFACE_FORMAT_INDEX1 && destination->format <= SURFACE_FORMAT_INDEX8;
    surface_context* temporary = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(font_lock);
        int32_t w = 0;
        int32_t h = 0;
        if (measure(font, text, length, &w, &h, false) != 0) {
            LOG_E("failed to get text extent\n");
            return -1;
        }
        temporary = surface_create(w, h, mono ? SURFACE_FORMAT_INDEX1 : SURFACE_FORMAT_ARGB8888, 1, 0);
        if (temporary == nullptr) {
            LOG_E("failed to create surface\n");
            return -1;
        }
        if (mono) {
            surface_color entry;
            libc::memcpy(&entry, font->background_color, 4);
            if (surface_set_palette_entry(temporary, 0, &entry) != 0) {
                LOG_E("failed to set palette color (index 0)\n");
                surface_destroy(temporary);
                return -1;
            }
            libc::memcpy(&entry, font->text_color, 4);
            if (surface_set_palette_entry(temporary, 1, &entry) != 0) {
                LOG_E("failed to set palette color (index 1)\n");
                surface_destroy(temporary);
                return -1;
            }
        }
        if (temporary->pixels != nullptr) {
            libc::memset(temporary->pixels, 0, static_cast<size_t>(temporary->pitch) * temporary->height);
            render_text(font, text, length, temporary, mono);
        }
    }
    int result = 0;
    if (font->background_color[3] != 0) {
        surface_color background;
        libc::memcpy(&background, font->background_color, 4);
        if (surface_fill_rect(destination, x, y, width, height, origin, clip, clip_context, &background) != 0) {
            LOG_E("failed to fill background\n");
            result = -1;
        }
    }
    if (result == 0 &&
        surface_alpha_blit(destination, x, y, temporary, 0, 0, width, height, origin, clip, clip_context) != 0) {
        LOG_E("failed to blit\n");
        result = -1;
    }
    surface_destroy(temporary);
    return result;
}

int32_t font_get_height(font_context* font)
{
    FT_Face face = font->face->face;
    if (face == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(static_cast<float>(face->height) / static_cast<float>(face->units_per_EM) *
                                static_cast<float>(font->height));
}

int32_t font_get_descent(font_context* font)
{
    FT_Face face = font->face->face;
    if (face == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(-(static_cast<float>(face->descender) / static_cast<float>(face->units_per_EM)) *
                                static_cast<float>(font->height));
}

int32_t font_get_max_width(font_context* font)
{
    FT_Face face = font->face->face;
    if (face == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(static_cast<float>(face->max_advance_width) / static_cast<float>(face->units_per_EM) *
                                static_cast<float>(font->width));
}

font_glyph font_load_glyph(font_context* font, uint32_t character, int32_t pixel_width, int32_t pixel_height,
                           uint8_t mono)
{
    std::lock_guard<std::recursive_mutex> guard(font_lock);
    FT_Face face = font->face->face;
    if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(pixel_width), static_cast<FT_UInt>(pixel_height)) != 0) {
        LOG_E("failed to set pixel size (w=%d, h=%d)\n", pixel_width, pixel_height);
        return nullptr;
    }
    FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_MONOCHROME : 0);
    if (FT_Load_Char(face, static_cast<uint16_t>(character), flags) != 0) {
        LOG_E("failed to load character\n");
        return nullptr;
    }
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(face->glyph, &glyph) != 0) {
        LOG_E("failed to get glyph\n");
        return nullptr;
    }
    return glyph;
}

void font_free_glyph(font_glyph glyph)
{
    if (glyph != nullptr) {
        FT_Done_Glyph(static_cast<FT_Glyph>(glyph));
    }
}

namespace {

FT_BitmapGlyph bitmap_glyph(font_glyph glyph) { return reinterpret_cast<FT_BitmapGlyph>(static_cast<FT_Glyph>(glyph)); }

} // namespace

int32_t font_glyph_advance_x(font_glyph glyph)
{
    return static_cast<int32_t>(static_cast<FT_Glyph>(glyph)->advance.x >> 16);
}

int32_t font_glyph_advance_y(font_glyph glyph)
{
    return static_cast<int32_t>(static_cast<FT_Glyph>(glyph)->advance.y >> 16);
}

int32_t font_glyph_left(font_glyph glyph) { return bitmap_glyph(glyph)->left; }
int32_t font_glyph_top(font_glyph glyph) { return bitmap_glyph(glyph)->top; }
int32_t font_glyph_rows(font_glyph glyph) { return static_cast<int32_t>(bitmap_glyph(glyph)->bitmap.rows); }
int32_t font_glyph_width(font_glyph glyph) { return static_cast<int32_t>(bitmap_glyph(glyph)->bitmap.width); }
int32_t font_glyph_pitch(font_glyph glyph) { return bitmap_glyph(glyph)->bitmap.pitch; }
const uint8_t* font_glyph_buffer(font_glyph glyph) { return bitmap_glyph(glyph)->bitmap.buffer; }

} // namespace ruk::vm
