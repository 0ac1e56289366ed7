// The font manager with Debian's DejaVu faces standing in for an app's "_fonts": alias.txt
// handling, face lookup, metrics, measuring (wrapped and not), drawing into true-colour and
// indexed surfaces, glyphs, and loading the faces out of the app package.
#include "devices/draw/draw.h"
#include "devices/font/font.h"
#include "devices/font/font_internal.h"
#include "devices/surface/surface.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "vm/memory/memory.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace ruk::vm;
namespace fs = std::filesystem;

namespace {

// Every character of the mono face has the same advance, so the tests can expect widths as exact
// multiples of one measured character. The serif face is proportional and has strokes that hang
// below or left of their box, which the clipping tests need.
const char* const mono_font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char* const serif_font = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// Runs once before the first test of the program. The configuration is reset before guest memory
// is set up, and the surfaces the tests draw into live in that memory, so no test could create one
// without this.
class MemoryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        config_reset();
        ASSERT_EQ(memory_init(), 0);
    }
};
// Registration happens while globals are initialised, before the tests run. The variable exists
// only to trigger the call: googletest takes ownership of the environment and deletes it, so
// nothing here may free it.
const testing::Environment* const memory_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// Creates the missing parent folders and replaces a file that is already there. Binary mode keeps
// line ends exactly as given, which matters for the alias text with CR LF.
void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class FontTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep test processes running at the same time out of
        // each other's folders. An id can come round again, so a folder left by an earlier run is
        // removed before anything is created.
        root = fs::temp_directory_path() / ("font_test_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        base = root / "app";
        cache = base / ".cache";
        fs::create_directories(cache);
        // font_init takes no arguments, so the folders it searches must be set here before a test
        // calls it: root stands for the apps folder, base for the app's own folder inside it.
        ruk::platform::platform_set_paths_for_test(root.c_str(), base.c_str(), false, nullptr);
    }
    void TearDown() override
    {
        // The loaded faces are shared by the whole process, so they are dropped before their files
        // go and before the next test starts. Holders in the test body have already destroyed
        // their fonts, because TearDown runs after the body has ended.
        font::reset();
        fs::remove_all(root);
    }

    // The usual app layout: alias.txt and two faces in the app's base folder.
    void install_base_fonts()
    {
        // The comment line, the unknown key "bogus" and the CR LF ends must all be tolerated. The
        // key decides the index: sans_m becomes face 0 and serif_p face 4, whatever the order of
        // lines in the file.
        write_file(base / "_fonts/alias.txt",
                   "# faces\r\nsans_m=MS Gothic\r\nbogus=Nothing\r\nserif_p=Times New Roman\r\n");
        fs::copy_file(mono_font, base / "_fonts/sans_m.ttf");
        fs::copy_file(serif_font, base / "_fonts/serif_p.ttf");
    }

    fs::path root, base, cache;
};

struct SurfaceHolder {
    SurfaceHolder(int32_t width, int32_t height, int32_t format) : surface(surface_create(width, height, format, 0, 0))
    {
        // Clears whole rows, padding included, so that a pixel no drawing call touched reads as 0.
        // The tests rely on this to tell drawn pixels from untouched ones.
        std::memset(surface->pixels, 0, static_cast<size_t>(surface->pitch) * surface->height);
    }
    ~SurfaceHolder() { surface_destroy(surface); }
    surface_context* surface;
};

// Takes ownership of the font and destroys it at the end of the scope. A test that calls
// font::reset or font_init again keeps its holders in an inner scope or declares them after that
// call.
struct FontHolder {
    explicit FontHolder(font_context* f) : font(f) {}
    ~FontHolder() { font_destroy(font); }
    font_context* font;
};

int32_t extent_width(font_context* font, const char16_t* text, int32_t limit = 0, uint8_t wrap = 0,
                     int32_t* height = nullptr)
{
    // The width goes in as the wrapping limit and comes back as the measured width, so one
    // variable serves for both. A failed call is recorded with EXPECT, and the caller still gets
    // whatever the variable holds.
    int32_t w = limit, h = 0;
    EXPECT_EQ(
        font_get_text_extent(font, text, static_cast<int32_t>(std::char_traits<char16_t>::length(text)), &w, &h, wrap),
        0);
    if (height != nullptr) {
        *height = h;
    }
    return w;
}

TEST_F(FontTest, AliasNamesFacesAndLookupIgnoresCase)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    EXPECT_EQ(std::u16string(font_get_face_name(0)), u"MS Gothic");
    EXPECT_EQ(std::u16string(font_get_face_name(4)), u"Times New Roman"); // CR LF removed
    // Index 1 lies between the two loaded faces, 5 just above them and -1 below the range. All
    // give null instead of a name, so a caller has to check before it builds a string from the
    // result.
    EXPECT_EQ(font_get_face_name(1), nullptr);
    EXPECT_EQ(font_get_face_name(5), nullptr);
    EXPECT_EQ(font_get_face_name(-1), nullptr);

    FontHolder gothic(font_create(u"ms gothic", 0, -16));
    FontHolder times(font_create(u"TIMES NEW ROMAN", 0, 16));
    FontHolder arial(font_create(u"Arial", 0, 16)); // unknown: face 0 with an E line
    ASSERT_NE(gothic.font, nullptr);
    ASSERT_NE(times.font, nullptr);
    ASSERT_NE(arial.font, nullptr);
    // The font was asked for with height -16 and the other two with 16; the sign is dropped and
    // only the size is kept.
    EXPECT_EQ(gothic.font->height, 16);
    EXPECT_EQ(arial.font->face, gothic.font->face);
    EXPECT_NE(times.font->face, gothic.font->face);
    // The fourth byte of the text colour is 0 until font_set_color is called, which makes it 0xFF.
    // For the background the first argument decides: 1 means transparent and stores 0, 0 means
    // opaque and stores 0xFF. The colour bytes are kept in either case.
    EXPECT_EQ(gothic.font->text_color[3], 0);
    font_set_color(gothic.font, 1, 2, 3);
    font_set_background(gothic.font, 1, 4, 5, 6);
    EXPECT_EQ(std::memcmp(gothic.font->text_color, "\x01\x02\x03\xFF", 4), 0);
    EXPECT_EQ(std::memcmp(gothic.font->background_color, "\x04\x05\x06\x00", 4), 0);
    font_set_background(gothic.font, 0, 4, 5, 6);
    EXPECT_EQ(gothic.font->background_color[3], 0xFF);
}

TEST_F(FontTest, MissingMonoSansFaceStopsStartUp)
{
    // The face file itself is good, but it is listed under sans_p only. Face 0 comes from sans_m
    // and is what unknown names fall back to, so start-up has to fail without it.
    write_file(base / "_fonts/alias.txt", "sans_p=Arial\n");
    fs::copy_file(mono_font, base / "_fonts/sans_p.ttf");
    EXPECT_EQ(font_init(), -1);
}

TEST_F(FontTest, NoAliasAnywhereFails) { EXPECT_EQ(font_init(), -1); }

TEST_F(FontTest, RootFolderServesWhenBaseHasNoAlias)
{
    // The app's base folder has no "_fonts" here, so the name "Root Face" can only come from the
    // apps folder.
    write_file(root / "_fonts/alias.txt", "sans_m=Root Face\n");
    fs::copy_file(mono_font, root / "_fonts/sans_m.ttf");
    ASSERT_EQ(font_init(), 0);
    EXPECT_EQ(std::u16string(font_get_face_name(0)), u"Root Face");
}

// The app's own "_fonts" is never followed when it is a link, nor a face file that leads
// out of it: the apps folder's faces serve instead.
TEST_F(FontTest, LinkedFontsOfTheAppAreRefused)
{
    // The folder lies beside the app within the test's root: it is out of the app's reach, yet
    // TearDown still removes it. Each alias.txt gives its face another name, so the name of face 0
    // tells which folder served.
    const fs::path outside = root / "outside";
    write_file(outside / "alias.txt", "sans_m=Outside Face\n");
    fs::copy_file(mono_font, outside / "sans_m.ttf");
    write_file(root / "_fonts/alias.txt", "sans_m=Root Face\n");
    fs::copy_file(mono_font, root / "_fonts/sans_m.ttf");

    fs::create_directory_symlink(outside, base / "_fonts");
    ASSERT_EQ(font_init(), 0);
    EXPECT_EQ(std::u16string(font_get_face_name(0)), u"Root Face");
    // Faces from the first half are dropped, so that "Root Face" cannot answer for the second
    // half.
    font::reset();

    // A real "_fonts" whose face file is a link out of the app folder.
    fs::remove(base / "_fonts");
    // The remove call above deleted the link and not the folder it points to, so this creates a
    // real "_fonts" in the app instead of writing into the outside folder.
    write_file(base / "_fonts/alias.txt", "sans_m=Base Face\n");
    fs::create_symlink(outside / "sans_m.ttf", base / "_fonts/sans_m.ttf");
    // Loading from the one folder directly leaves out the search that font_init does, so the apps
    // folder cannot step in. Loading succeeds because alias.txt is a real file; the refused face
    // file shows only when text is measured.
    ASSERT_EQ(font::start(), 0);
    ASSERT_EQ(font::load_faces(base.c_str(), true), 0);
    FontHolder font(font_create(u"Base Face", 0, 16));
    int32_t w = 0, h = 0;
    EXPECT_NE(font_get_text_extent(font.font, u"x", 1, &w, &h, 0), 0); // no face was opened
}

TEST_F(FontTest, MetricsComeFromDesignUnits)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    // Width and height differ on purpose: the maximum width must scale with 10, the line height
    // and descent with 16. A mix-up of the two would go unnoticed with equal values.
    FontHolder font(font_create(u"MS Gothic", 10, 16));
    FT_Library library;
    FT_Face face;
    // A separate FreeType library reads the installed file, so the expected values do not depend
    // on the font manager's own state. The face is released before its library, as FreeType
    // requires.
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, mono_font, 0, &face), 0);
    float em = static_cast<float>(face->units_per_EM);
    // The division comes first, then the scaling, and the cast cuts off the fraction: a face
    // height of 1.2 em at 16 pixels gives 19.2 and so 19. Another order or rounding could differ
    // by a pixel.
    EXPECT_EQ(font_get_height(font.font), static_cast<int32_t>(face->height / em * 16.0f));
    // FreeType gives the descender as a negative number below the baseline, so the sign is turned
    // to get a positive descent.
    EXPECT_EQ(font_get_descent(font.font), static_cast<int32_t>(-(face->descender / em) * 16.0f));
    EXPECT_EQ(font_get_max_width(font.font), static_cast<int32_t>(face->max_advance_width / em * 10.0f));
    EXPECT_GT(font_get_height(font.font), 16);
    EXPECT_GT(font_get_descent(font.font), 0);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

// Guest code can write anywhere in guest memory. Every writable committed guest page is
// overwritten with a byte that makes any pointer read from there non-canonical, and put
// back when the scope ends (the surface heap lives there too).
class GuestMemoryScribble {
public:
    explicit GuestMemoryScribble(uint8_t value)
    {
        // The page size follows from the shift, a shift of 12 giving 4096 bytes, and the loop
        // visits the usable space one page at a time.
        uint64_t page_size = uint64_t{1} << g_memory_page_view.page_shift;
        for (uint64_t offset = 0; offset < g_memory_page_view.usable_size; offset += page_size) {
            uint8_t* page = memory_get_base() + offset;
            // Pages that are not committed or not writable are skipped, since the memset below
            // would fault on them.
            if (memory_is_accessible(page, static_cast<uint32_t>(page_size), true)) {
                // The copy is taken before the page is overwritten and is held in a vector on the
                // host heap, outside guest memory, so the scribbling cannot reach it.
                saved.emplace_back(page, std::vector<uint8_t>(page, page + page_size));
                std::memset(page, value, page_size);
            }
        }
    }
    ~GuestMemoryScribble()
    {
        for (auto& [page, bytes] : saved) {
            std::memcpy(page, bytes.data(), bytes.size());
        }
    }
    // A copy would put the pages back a second time when it ended, wiping out whatever had been
    // written to guest memory since the first restore.
    GuestMemoryScribble(const GuestMemoryScribble&) = delete;
    GuestMemoryScribble& operator=(const GuestMemoryScribble&) = delete;
    size_t pages() const { return saved.size(); }

private:
    std::vector<std::pair<uint8_t*, std::vector<uint8_t>>> saved;
};

TEST_F(FontTest, GarbageInGuestMemoryLeavesFontsWorking)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    // A surface first, so that guest memory surely holds pages to overwrite.
    SurfaceHolder target(8, 8, SURFACE_FORMAT_ARGB8888);
    // A plain pointer is used because the font must also be destroyed while guest memory is
    // overwritten. A holder declared here would end after the scribble and destroy the font with
    // the memory already restored.
    font_context* font = font_create(u"Times New Roman", 12, -20);
    ASSERT_NE(font, nullptr);
    font_set_color(font, 1, 2, 3);
    font_set_background(font, 0, 4, 5, 6);
    int32_t height = font_get_height(font);
    int32_t descent = font_get_descent(font);
    int32_t max_width = font_get_max_width(font);
    int32_t text_height = 0;
    int32_t text_width = extent_width(font, u"abc", 0, 0, &text_height);
    // Loaded before the overwrite but read and freed after it, so a glyph already handed out is
    // tested as well as a newly loaded one.
    font_glyph reference = font_load_glyph(font, 'g', 0, 20, 0);
    ASSERT_NE(reference, nullptr);

    // Declared after the surface, so it ends first: the pages are back in place when the surface
    // is given back to the heap that lives in them.
    GuestMemoryScribble scribble(0xA5);
    // Without a single overwritten page the checks below would pass while proving nothing.
    ASSERT_GT(scribble.pages(), 0u);
    EXPECT_EQ(font_get_height(font), height);
    EXPECT_EQ(font_get_descent(font), descent);
    EXPECT_EQ(font_get_max_width(font), max_width);
    int32_t h = 0;
    EXPECT_EQ(extent_width(font, u"abc", 0, 0, &h), text_width);
    EXPECT_EQ(h, text_height);
    EXPECT_EQ(std::memcmp(font->text_color, "\x01\x02\x03\xFF", 4), 0);
    EXPECT_EQ(std::memcmp(font->background_color, "\x04\x05\x06\xFF", 4), 0);
    font_glyph glyph = font_load_glyph(font, 'g', 0, 20, 0);
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(font_glyph_rows(glyph), font_glyph_rows(reference));
    EXPECT_EQ(font_glyph_top(glyph), font_glyph_top(reference));
    EXPECT_EQ(font_glyph_advance_x(glyph), font_glyph_advance_x(reference));
    font_free_glyph(glyph);
    font_free_glyph(reference);
    font_destroy(font);
}

TEST_F(FontTest, MeasuringOnOneLineAndWrapped)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    FontHolder font(font_create(u"MS Gothic", 0, 16));
    int32_t v = 0;
    int32_t a = extent_width(font.font, u"a", 0, 0, &v);
    ASSERT_GT(a, 0);
    ASSERT_GT(v, 0);
    int32_t h = -1;
    // Empty text measures 0 by 0, not one line high.
    EXPECT_EQ(extent_width(font.font, u"", 0, 0, &h), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(extent_width(font.font, u"abcd", 1000, 0, &h), 4 * a); // the limit is ignored
    EXPECT_EQ(h, v);
    // A limit below one advance: one character per line.
    EXPECT_EQ(extent_width(font.font, u"abc", 1, 1, &h), a);
    EXPECT_EQ(h, 3 * v);
    // Line breaks end a line; CR LF is skipped.
    EXPECT_EQ(extent_width(font.font, u"abc\r\nd", 1000, 1, &h), 3 * a);
    // The two lines are "abc" and "d": the width is that of the longest line, while the height
    // counts both.
    EXPECT_EQ(h, 2 * v);
    // A limit of two and a half advances: the third character moves to the next line.
    EXPECT_EQ(extent_width(font.font, u"abcde", 2 * a + a / 2, 1, &h), 2 * a);
    // With an advance of 10 the limit is 25, so the lines are "ab", "cd" and "e": three lines, the
    // widest 20.
    EXPECT_EQ(h, 3 * v);
    // A line break at the start of the text is measured as a character.
    int32_t w_break = extent_width(font.font, u"\nab", 1000, 1, &h);
    EXPECT_EQ(w_break, extent_width(font.font, u"\nab", 1000, 0));
}

TEST_F(FontTest, DrawTextIntoTrueColourSurface)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    FontHolder font(font_create(u"MS Gothic", 0, 16));
    // White text on a transparent background over a cleared surface means that any colour other
    // than 0 is ink from the glyph.
    font_set_color(font.font, 255, 255, 255);
    font_set_background(font.font, 1, 0, 0, 0);
    SurfaceHolder target(64, 32, SURFACE_FORMAT_XRGB8888);
    int32_t w = 0, h = 0;
    ASSERT_EQ(font_get_text_extent(font.font, u"H", 1, &w, &h, 0), 0);
    ASSERT_EQ(font_draw_text(font.font, u"H", 1, target.surface, 10, 5, w, h, nullptr, nullptr, nullptr), 0);
    int lit = 0;
    for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            surface_color c = 0;
            surface_get_pixel(target.surface, x, y, &c);
            // The box is half open: with w of 10 the columns 10 to 19 belong to it and column 20
            // does not. Ink outside it would mean that drawing ignores the rectangle it was given.
            bool inside = x >= 10 && x < 10 + w && y >= 5 && y < 5 + h;
            // The top byte carries no colour in this format, so it is masked off before the
            // comparison.
            if ((c & 0xFFFFFF) != 0) {
                EXPECT_TRUE(inside) << x << "," << y;
                ++lit;
            }
        }
    }
    // Across the middle of H: two stems, each at least one strongly covered pixel, with a
    // gap between them (the bar lies higher or lower only by hinting, so use a stem row).
    EXPECT_GT(lit, 20);
    std::string row;
    for (int32_t x = 10; x < 10 + w; ++x) {
        surface_color c = 0;
        // The row lies in the upper part of the letter: a height of 19 gives 5 + 4 + 2, so row 11,
        // above the bar of the H. Pixels covered by at least half count as lit.
        surface_get_pixel(target.surface, x, 5 + h / 4 + 2, &c);
        row += (c & 0xFF) >= 0x80 ? '#' : '.';
    }
    // The first pattern is the right edge of a stem, the second a left edge. An empty row has
    // neither, and a row with one lit pixel fails the last check, since its first and last lit
    // pixel are the same.
    EXPECT_NE(row.find("#."), std::string::npos) << row;
    EXPECT_NE(row.find(".#"), std::string::npos) << row;
    EXPECT_NE(row.find_first_of('#'), row.find_last_of('#')) << row;
}

TEST_F(FontTest, OpaqueBackgroundFillsTheRectangle)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    FontHolder font(font_create(u"MS Gothic", 0, 12));
    font_set_color(font.font, 0, 0, 0);
    font_set_background(font.font, 0, 0, 0, 255);
    SurfaceHolder target(40, 20, SURFACE_FORMAT_ABGR8888);
    // Two spaces leave no ink, so only the background shows. The rectangle starts at 2,3 and is 30
    // by 10, so its last pixel is 31,12; the checks below take both corners and the pixels just
    // right and left of it.
    ASSERT_EQ(font_draw_text(font.font, u"  ", 2, target.surface, 2, 3, 30, 10, nullptr, nullptr, nullptr), 0);
    surface_color c = 0;
    surface_get_pixel(target.surface, 2, 3, &c);
    // ABGR keeps alpha in the top byte and blue in the next one, so opaque blue reads as
    // 0xFFFF0000.
    EXPECT_EQ(c, 0xFFFF0000u);
    surface_get_pixel(target.surface, 31, 12, &c);
    EXPECT_EQ(c, 0xFFFF0000u);
    surface_get_pixel(target.surface, 32, 12, &c);
    EXPECT_EQ(c, 0u);
    surface_get_pixel(target.surface, 1, 3, &c);
    EXPECT_EQ(c, 0u);
}

// No Japanese face is installed here: characters the face lacks measure and draw as its
// missing-glyph box, like any other glyph.
TEST_F(FontTest, CharactersMissingFromTheFaceUseItsMissingGlyph)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    FontHolder font(font_create(u"MS Gothic", 0, 16));
    EXPECT_EQ(extent_width(font.font, u"\u65E5\u672C"), 2 * extent_width(font.font, u"\u65E5"));
    // The doubled width above would also hold if missing characters measured nothing, so the width
    // itself must be above zero.
    EXPECT_GT(extent_width(font.font, u"\u65E5"), 0);
}

TEST_F(FontTest, EmptyTextDrawsOnlyTheBackground)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    FontHolder font(font_create(u"MS Gothic", 0, 16));
    font_set_background(font.font, 0, 9, 9, 9);
    SurfaceHolder target(8, 8, SURFACE_FORMAT_ABGR8888);
    // The 2 by 2 rectangle at 1,1 ends at 2,2, so 3,3 must stay untouched. Equal colour parts make
    // the expected value independent of the channel order.
    ASSERT_EQ(font_draw_text(font.font, u"", 0, target.surface, 1, 1, 2, 2, nullptr, nullptr, nullptr), 0);
    surface_color c = 0;
    surface_get_pixel(target.surface, 2, 2, &c);
    EXPECT_EQ(c, 0xFF090909u);
    surface_get_pixel(target.surface, 3, 3, &c);
    EXPECT_EQ(c, 0u);
}

TEST_F(FontTest, IndexedDestinationReceivesOnlyThePaletteColours)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    FontHolder font(font_create(u"MS Gothic", 0, 16));
    font_set_color(font.font, 255, 255, 255);
    font_set_background(font.font, 0, 0, 0, 255);
    SurfaceHolder target(32, 20, SURFACE_FORMAT_INDEX8);
    // Entry 1 is the white of the text and entry 2 the blue of the background. All entries from 3
    // up share a green that neither uses, so a pixel given any other index fails the check below.
    const surface_color entries[] = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00};
    for (int i = 0; i < 256; ++i) {
        surface_set_palette_entry(target.surface, static_cast<uint8_t>(i), &entries[i < 4 ? i : 3]);
    }
    int32_t w = 0, h = 0;
    ASSERT_EQ(font_get_text_extent(font.font, u"Hi", 2, &w, &h, 0), 0);
    ASSERT_EQ(font_draw_text(font.font, u"Hi", 2, target.surface, 0, 0, w, h, nullptr, nullptr, nullptr), 0);
    int text = 0, background = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t index = target.surface->pixels[y * target.surface->pitch + x];
            EXPECT_TRUE(index == 1 || index == 2) << x << "," << y << " " << int(index);
            // Each pixel is counted as text or background. Partly covered edge pixels must fall to
            // one of the two as well, since a palette surface has no place for a blend. Thin
            // strokes leave more background than text.
            text += index == 1;
            background += index == 2;
        }
    }
    EXPECT_GT(text, 10);
    EXPECT_GT(background, text);
}

TEST_F(FontTest, DescendersFitInTheMeasuredBox)
{
    // The serif file is installed under sans_m, so it becomes face 0 and start-up succeeds with
    // this one face.
    write_file(base / "_fonts/alias.txt", "sans_m=Serif\n");
    fs::copy_file(serif_font, base / "_fonts/sans_m.ttf");
    ASSERT_EQ(font_init(), 0);
    FontHolder font(font_create(u"Serif", 0, 40));
    font_set_color(font.font, 255, 255, 255);
    font_set_background(font.font, 1, 0, 0, 0);
    // The lowest inked row of a text drawn into its own measured box, in a taller target.
    auto lowest_ink = [&](const char16_t* text) {
        SurfaceHolder target(80, 120, SURFACE_FORMAT_ABGR8888);
        int32_t w = 0, h = 0;
        EXPECT_EQ(font_get_text_extent(font.font, text, 1, &w, &h, 0), 0);
        EXPECT_EQ(font_draw_text(font.font, text, 1, target.surface, 0, 0, w, h, nullptr, nullptr, nullptr), 0);
        int32_t lowest = -1;
        for (int32_t y = 0; y < 120; ++y) {
            for (int32_t x = 0; x < 80; ++x) {
                surface_color c = 0;
                surface_get_pixel(target.surface, x, y, &c);
                // Rows are visited from top to bottom, so the last row with ink wins. Without any
                // ink the result stays -1, which the check on "o" catches.
                lowest = (c & 0xFFFFFFu) != 0 ? y : lowest;
            }
        }
        return lowest;
    };
    // The tail of "g" hangs well below the bottom of "o" (about a quarter of the EM at this face).
    const int32_t o = lowest_ink(u"o");
    const int32_t g = lowest_ink(u"g");
    ASSERT_GT(o, 0);
    // A quarter of 40 pixels is 10 rows, and asking for 6 leaves room for hinting. If the measured
    // box cut off the tail, the difference would shrink below that.
    EXPECT_GE(g - o, 6);
}

TEST_F(FontTest, KeptGlyphsBelongToTheirSizeAndFace)
{
    write_file(base / "_fonts/alias.txt", "sans_m=Face\n");
    fs::copy_file(mono_font, base / "_fonts/sans_m.ttf");
    ASSERT_EQ(font_init(), 0);
    int32_t small = 0, large = 0, again = 0;
    {
        // Both sizes are alive at once and measured in turn, 16, 32, then 16 again, so a glyph
        // kept under the wrong size would show in one of the results. The inner scope ends both
        // fonts before the faces are loaded anew.
        FontHolder font16(font_create(u"Face", 0, 16));
        FontHolder font32(font_create(u"Face", 0, 32));
        small = extent_width(font16.font, u"Hello");
        large = extent_width(font32.font, u"Hello");
        again = extent_width(font16.font, u"Hello");
    }
    EXPECT_GT(large, small + small / 2); // twice the size, not the glyphs kept for 16 pixels
    EXPECT_EQ(again, small);
    // The faces loaded anew (another file under the same name) measure with their own glyphs.
    write_file(base / "_fonts/alias.txt", "sans_m=Face\n");
    // copy_file refuses to overwrite an existing file, so the mono face has to be removed first.
    fs::remove(base / "_fonts/sans_m.ttf");
    fs::copy_file(serif_font, base / "_fonts/sans_m.ttf");
    ASSERT_EQ(font_init(), 0);
    FontHolder serif(font_create(u"Face", 0, 16));
    // In a fixed-width face five "i" are as wide as five "W". The inequality shows that the serif
    // face is measured, not glyphs kept from the mono face.
    EXPECT_NE(extent_width(serif.font, u"iiiii"), 5 * extent_width(serif.font, u"W"));
    EXPECT_NE(extent_width(serif.font, u"Hello"), small);
}

TEST_F(FontTest, GlyphLeftOfTheTextIsCutNotWrittenOutside)
{
    write_file(base / "_fonts/alias.txt", "sans_m=Serif\n");
    fs::copy_file(serif_font, base / "_fonts/sans_m.ttf");
    ASSERT_EQ(font_init(), 0);
    FontHolder font(font_create(u"Serif", 0, 40));
    font_set_color(font.font, 255, 255, 255);
    font_set_background(font.font, 1, 0, 0, 0);
    SurfaceHolder target(80, 60, SURFACE_FORMAT_ABGR8888);
    int32_t w = 0, h = 0;
    ASSERT_EQ(font_get_text_extent(font.font, u"j", 1, &w, &h, 0), 0);
    // The "j" reaches left of its origin in this face. Drawing at column 20 leaves 20 columns on
    // the surface where such a spill would land and be seen, so the loop expects them untouched
    // over the full height.
    ASSERT_EQ(font_draw_text(font.font, u"j", 1, target.surface, 20, 0, w, h, nullptr, nullptr, nullptr), 0);
    for (int32_t y = 0; y < 60; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            surface_color c = 0;
            surface_get_pixel(target.surface, x, y, &c);
            EXPECT_EQ(c, 0u) << x << "," << y;
        }
    }
}

TEST_F(FontTest, GlyphsForOutlineQueries)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    FontHolder font(font_create(u"MS Gothic", 0, 16));
    font_glyph gray = font_load_glyph(font.font, 'A', 0, 20, 0);
    ASSERT_NE(gray, nullptr);
    EXPECT_GT(font_glyph_advance_x(gray), 5);
    EXPECT_LT(font_glyph_advance_x(gray), 20);
    EXPECT_EQ(font_glyph_advance_y(gray), 0);
    EXPECT_GT(font_glyph_rows(gray), 5);
    EXPECT_GT(font_glyph_top(gray), 5);
    EXPECT_GT(font_glyph_width(gray), 3);
    // A grey glyph has one byte per pixel, so a row cannot be shorter than the width.
    EXPECT_GE(font_glyph_pitch(gray), font_glyph_width(gray));
    EXPECT_NE(font_glyph_buffer(gray), nullptr);
    font_glyph mono = font_load_glyph(font.font, 'A', 0, 20, 1);
    ASSERT_NE(mono, nullptr);
    // A monochrome glyph has one bit per pixel, rounded up to whole bytes and then to an even
    // number of them: a width of 13 gives 2 bytes, a width of 17 gives 3 and so 4.
    EXPECT_EQ(font_glyph_pitch(mono), (font_glyph_width(mono) + 7) / 8 + ((font_glyph_width(mono) + 7) / 8) % 2);
    font_free_glyph(gray);
    font_free_glyph(mono);
}

// The faces' size and glyph slot are shared: text from several threads at different sizes
// must come out as it does on one thread.
TEST_F(FontTest, ConcurrentDrawingMatchesSingleThreadedResult)
{
    install_base_fonts();
    ASSERT_EQ(font_init(), 0);
    // Each call makes its own font and surface, so the faces are what the threads share. The
    // pixels are copied out before the surface is destroyed at the end of the call.
    auto draw = [](int32_t size, std::vector<uint8_t>* out) {
        FontHolder font(font_create(u"MS Gothic", 0, size));
        font_set_color(font.font, 255, 255, 255);
        font_set_background(font.font, 1, 0, 0, 0);
        SurfaceHolder target(120, 40, SURFACE_FORMAT_ARGB8888);
        int32_t w = 0, h = 0;
        font_get_text_extent(font.font, u"Wxyz", 4, &w, &h, 0);
        font_draw_text(font.font, u"Wxyz", 4, target.surface, 0, 0, w, h, nullptr, nullptr, nullptr);
        out->assign(target.surface->pixels, target.surface->pixels + target.surface->pitch * 40);
    };
    std::vector<uint8_t> expected_small, expected_large;
    draw(12, &expected_small);
    draw(28, &expected_large);
    // If both sizes gave the same picture, a mix-up between threads could not be seen.
    ASSERT_NE(expected_small, expected_large);
    std::vector<std::vector<uint8_t>> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // The index is captured by value because the loop goes on changing it. The results vector
        // already has its final size, so each thread writes to its own element without moving the
        // others.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 20; ++n) {
                draw(t % 2 ? 28 : 12, &results[t]);
                // A thread stops at its first wrong picture and leaves it in place. The main
                // thread compares after all joins, so a single bad run out of 20 is not
                // overwritten by a later good one.
                if (results[t] != (t % 2 ? expected_large : expected_small)) {
                    return;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < results.size(); ++t) {
        EXPECT_EQ(results[t], t % 2 ? expected_large : expected_small) << t;
    }
}

void make_package(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, file] : entries) {
        // Start 0 and length -1 take the whole file. libzip reads it when the archive is closed,
        // so the source files have to exist until zip_close returns.
        zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

TEST_F(FontTest, FacesComeOutOfThePackage)
{
    write_file(root / "alias_source.txt", "sans_m=Packed Face\n");
    // The package lies beside the app folder and carries its name plus ".zip". The odd case of the
    // first entry must not matter: it is found and stored under the lower-case name. Its source
    // lies outside any "_fonts", so it cannot be picked up directly.
    make_package(root / "app.zip",
                 {{"_FONTS/Alias.TXT", (root / "alias_source.txt").string()}, {"_fonts/sans_m.ttf", mono_font}});
    ASSERT_EQ(font::start(), 0);
    ASSERT_EQ(font::load_faces_from_package(cache.c_str(), base.c_str()), 0);
    EXPECT_TRUE(fs::exists(cache / "_fonts/alias.txt"));
    EXPECT_EQ(fs::file_size(cache / "_fonts/sans_m.ttf"), fs::file_size(mono_font));
    ASSERT_NE(font_get_face_name(0), nullptr);
    EXPECT_EQ(std::u16string(font_get_face_name(0)), u"Packed Face");
}

// A cache holding alias.txt but not the face files gets the faces extracted again.
TEST_F(FontTest, StaleCacheTakesMissingFacesFromThePackage)
{
    write_file(cache / "_fonts/alias.txt", "sans_m=Cached\n");
    // The package has no alias.txt, so the names can only come from the cache, and the face only
    // from the package.
    make_package(root / "app.zip", {{"_fonts/sans_m.ttf", mono_font}});
    ASSERT_EQ(font::start(), 0);
    ASSERT_EQ(font::load_faces_from_package(cache.c_str(), base.c_str()), 0);
    EXPECT_TRUE(fs::exists(cache / "_fonts/sans_m.ttf"));
    FontHolder font(font_create(u"cached", 0, 16));
    int32_t w = 0, h = 0;
    EXPECT_EQ(font_get_text_extent(font.font, u"x", 1, &w, &h, 0), 0);
    EXPECT_GT(w, 0);
}

TEST_F(FontTest, PackageFailuresAreReported)
{
    ASSERT_EQ(font::start(), 0);
    EXPECT_EQ(font::extract_file(cache.c_str(), base.c_str(), "_fonts/alias.txt"), -1); // no archive
    make_package(root / "app.zip", {{"_fonts/sans_m.ttf", mono_font}});
    EXPECT_EQ(font::extract_file(cache.c_str(), base.c_str(), "_fonts/alias.txt"), -1); // no entry
    // The package now holds a face but no alias.txt, and the cache is empty, so there is nothing
    // that could name the faces.
    EXPECT_EQ(font::load_faces_from_package(cache.c_str(), base.c_str()), -1);
    EXPECT_EQ(font::load_faces(base.c_str()), -1);
}

} // namespace
